// The opening, placing and closing of the route overlay and the hover summary over a host component
// (the editor): at most one of each, the summary never beside the overlay, and a knob that asks for the
// overlay while another knob's is open replaces it. Message thread only.
#pragma once

#include "panels/ZavikModOverlay.h"
#include "panels/ZavikModSummary.h"
#include "ui/widgets/ZavikKnob.h"

namespace vt
{
class ModulationPanels
{
public:
    ModulationPanels (juce::Component& host, ModulationModel& model, const ZavikLook& look);
    ~ModulationPanels();

    // Opens the overlay of the target next to the anchor (a component inside the host), closing any other.
    void showOverlay (int target, juce::Component* anchor);
    void closeOverlay();
    // Shows the summary of the target above the anchor, or removes it (hover false, overlay open, no routes).
    void showSummary (int target, juce::Component* anchor, bool hover);

    // Gives the knob the right-click and hover hooks for the target (the badge click stays the host's).
    void attach (ZavikKnob& knob, int target);

    ZavikModOverlay* getOverlay() const noexcept { return overlay.get(); }
    ZavikModSummary* getSummary() const noexcept { return summary.get(); }

    static juce::Rectangle<int> overlayBounds (juce::Rectangle<int> anchor, int hostWidth, int hostHeight, int height);
    static juce::Rectangle<int> summaryBounds (juce::Rectangle<int> anchor, int hostWidth, int rowCount);
    static std::vector<ZavikModSummary::Row> summaryRows (const std::vector<ModRoute>& routes, int target);

private:
    juce::Rectangle<int> anchorArea (juce::Component& anchor) const;

    juce::Component& host;
    ModulationModel& model;
    const ZavikLook& look;
    std::unique_ptr<ZavikModOverlay> overlay;
    std::unique_ptr<ZavikModSummary> summary;
};
} // namespace vt
