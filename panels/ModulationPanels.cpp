#include "panels/ModulationPanels.h"
#include <algorithm>

namespace vt
{
namespace
{
constexpr int overlayWidth = 452;
} // namespace

ModulationPanels::ModulationPanels (juce::Component& h, ModulationModel& m, const ZavikLook& l) : host (h), model (m), look (l)
{
}

ModulationPanels::~ModulationPanels()
{
    closeOverlay();
    showSummary (-1, nullptr, false);
}

juce::Rectangle<int> ModulationPanels::anchorArea (juce::Component& anchor) const
{
    return host.getLocalArea (anchor.getParentComponent(), anchor.getBounds());
}

juce::Rectangle<int> ModulationPanels::overlayBounds (juce::Rectangle<int> a, int hostWidth, int hostHeight, int h)
{
    int x = a.getX() + a.getWidth() / 2 - overlayWidth / 2;
    x = x < 8 ? 8 : std::min (x, hostWidth - overlayWidth - 8);
    int y = a.getBottom() + 6;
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
        row.name = r.source >= 0 && r.source < numModSources ? modSourceLabels[(size_t) r.source] : "";
        row.depthText = modulationDepthText (r);
        row.polarityText = r.bipolar ? "BIP" : "UNI";
        row.muted = r.muted;
        rows.push_back (row);
    }
    return rows;
}

void ModulationPanels::attach (ZavikKnob& knob, int target)
{
    knob.onRightClick = [this, target, &knob] { showOverlay (target, &knob); };
    knob.onHover = [this, target, &knob] (bool hover) { showSummary (target, &knob, hover); };
}

void ModulationPanels::showOverlay (int target, juce::Component* anchor)
{
    closeOverlay();
    showSummary (target, anchor, false);
    if (anchor == nullptr || target < 0 || target >= numModTargets)
        return;

    overlay = std::make_unique<ZavikModOverlay> (model, look, target);
    overlay->setBounds (overlayBounds (anchorArea (*anchor), host.getWidth(), host.getHeight(), overlay->wantedHeight()));
    overlay->onClose = [this] { closeOverlay(); };
    host.addAndMakeVisible (*overlay);
    overlay->toFront (false);
    overlay->grabKeyboardFocus();
}

void ModulationPanels::closeOverlay()
{
    if (overlay == nullptr)
        return;
    host.removeChildComponent (overlay.get());
    overlay.reset();
}

void ModulationPanels::showSummary (int target, juce::Component* anchor, bool hover)
{
    const auto routes = model.copyRoutes();
    auto rows = summaryRows (routes, target);
    if (! hover || overlay != nullptr || rows.empty() || anchor == nullptr)
    {
        if (summary != nullptr)
            host.removeChildComponent (summary.get());
        summary.reset();
        return;
    }
    auto made = std::make_unique<ZavikModSummary> (look);
    made->title = target >= 0 && target < numModTargets ? modTargetLabels[(size_t) target] : "";
    made->setBounds (summaryBounds (anchorArea (*anchor), host.getWidth(), (int) rows.size()));
    made->rows = std::move (rows);
    if (summary != nullptr)
        host.removeChildComponent (summary.get());
    summary = std::move (made);
    host.addAndMakeVisible (*summary);
    summary->toFront (false);
}
} // namespace vt
