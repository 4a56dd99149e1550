/*
 * Works out positions in the host's pixels and the summary's rows from the arguments alone,
 * keeping no state; both bounds centre on the anchor and then shift to stay inside the host.
 */
#include "panels/ModulationPanels.h"
#include <algorithm>

namespace vt
{
namespace
{
constexpr int overlayWidth = 452;
} // namespace

juce::Rectangle<int> ModulationPanels::overlayBounds (juce::Rectangle<int> a, int hostWidth, int hostHeight, int h)
{
    int x = a.getX() + a.getWidth() / 2 - overlayWidth / 2;
    x = x < 8 ? 8 : std::min (x, hostWidth - overlayWidth - 8);
    int y = a.getBottom() + 6;
    // With a host 600 high, h 200 and an anchor from 450 to 500, y starts at 506; 706 passes 592,
    // so it flips to 244.
    if (y + h > hostHeight - 8)
        y = a.getY() - h - 6;
    y = y < 8 ? 8 : std::min (y, std::max (hostHeight - h - 8, 8));
    return { x, y, overlayWidth, h };
}

juce::Rectangle<int> ModulationPanels::summaryBounds (juce::Rectangle<int> a, int hostWidth, int rowCount)
{
    const int w = ZavikModSummary::width, h = ZavikModSummary::heightFor (rowCount);
    int x = a.getX() + a.getWidth() / 2 - w / 2;
    x = x < 4 ? 4 : std::min (x, hostWidth - w - 4);
    return { x, std::max (a.getY() - h - 4, 4), w, h };
}

std::vector<ZavikModSummary::Row> ModulationPanels::summaryRows (const std::vector<ModRoute>& routes, int target)
{
    std::vector<ZavikModSummary::Row> rows;
    for (const auto& r : routes)
    {
        if (r.target != target)
            continue;
        ZavikModSummary::Row row;
        row.source = r.source;
        // A source outside the label table gets an empty name, and its row is still listed.
        row.name = r.source >= 0 && r.source < numModSources ? modSourceLabels[(size_t) r.source] : "";
        row.depthText = modulationDepthText (r);
        row.polarityText = r.bipolar ? "BIP" : "UNI";
        row.muted = r.muted;
        rows.push_back (row);
    }
    return rows;
}
} // namespace vt
