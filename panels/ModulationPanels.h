// Where the route overlay and the hover summary go over their host (the editor) and what the summary lists:
// the overlay beside its knob and inside the host, the summary above its knob. Message thread only.
#pragma once

#include "panels/ZavikModOverlay.h"
#include "panels/ZavikModSummary.h"

namespace vt
{
namespace ModulationPanels
{
juce::Rectangle<int> overlayBounds (juce::Rectangle<int> anchor, int hostWidth, int hostHeight, int height);
juce::Rectangle<int> summaryBounds (juce::Rectangle<int> anchor, int hostWidth, int rowCount);
std::vector<ZavikModSummary::Row> summaryRows (const std::vector<ModRoute>& routes, int target);
} // namespace ModulationPanels
} // namespace vt
