// The knobs' modulation hooks: badges, the route overlay and the summary.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"
#include "engine/ModulationEvaluation.h"
#include "panels/ModulationPanels.h"

#include <algorithm>

// Ties knobs to modulation targets and shows what the routes do to them, as badges, a hover
// summary or the route overlay. The wiring builds a table indexed by target number, which the
// badge refresh and the anchor lookup then use, so it has to run first. Target 0 is special: its
// knob can be replaced on screen by one of two sync-length knobs, so these get the same hooks and
// badge, and panels are placed beside whichever is visible. Summary and overlay exclude each
// other: opening the overlay removes the summary, and no summary is built while an overlay exists.
void VizidazoziEditor::wireKnobModulation()
{
    // Each knob goes to the target its parameter is; knobs whose parameter is no target get no hooks.
    std::vector<vt::ZavikKnob*> knobs { movementKnob.get(), phaseKnob.get(), onsetKnob.get(), steadyKnob.get(),
                                        coarseKnob.get(), fineKnob.get(), fluctuationsKnob.get(), analogKnob.get() };
    for (auto& knob : amplitudeKnobs)
        knobs.push_back (knob.get());
    for (auto& knob : filterKnobs)
        knobs.push_back (knob.get());
    for (auto& set : lfoControls)
        for (auto* knob : { set.rateKnob.get(), set.fadeKnob.get() })
            knobs.push_back (knob);

    // Targets without a knob here stay null, which the readers of this table check for.
    modulationKnobs.fill (nullptr);
    for (auto* knob : knobs)
    {
        if (knob == nullptr || knob->getParameter() == nullptr)
            continue;
        const auto id = knob->getParameter()->getParameterID();
        // The comparison is by text, and the position found in the list is the target number
        // itself.
        const auto found = std::find_if (vt::modTargetIds.begin(), vt::modTargetIds.end(),
                                         [&id] (const char* targetId) { return id == targetId; });
        if (found != vt::modTargetIds.end())
            modulationKnobs[(size_t) (found - vt::modTargetIds.begin())] = knob;
    }

    const auto hook = [this] (vt::ZavikKnob* knob, int target)
    {
        if (knob == nullptr)
            return;
        knob->onRightClick = [this, target] { showModulationOverlay (target); };
        knob->onBadgeClick = [this, target]
        {
            processor->modulation.toggleTargetMute (target);
            // Refreshed at once so that the badge shows the new mute state without waiting for
            // another refresh.
            refreshModulationBadges();
        };
        knob->onHover = [this, target] (bool hover) { showModulationSummary (target, hover); };
    };
    for (int t = 0; t < vt::numModTargets; ++t)
        hook (modulationKnobs[(size_t) t], t);
    // Whichever MOVEMENT knob SYNC shows acts on "speed".
    hook (syncLengthKnob.get(), 0);
    hook (syncEvenLengthKnob.get(), 0);
}

void VizidazoziEditor::refreshModulationBadges()
{
    // A host may replace the list on another thread, so it is read only as a copy taken under the lock.
    const auto routes = processor->modulation.copyRoutes();
    for (int t = 0; t < vt::numModTargets; ++t)
    {
        auto* knob = modulationKnobs[(size_t) t];
        if (knob == nullptr)
            continue;
        int count = 0;
        bool anyUnmuted = false;
        for (const auto& route : routes)
            if (route.target == t)
            {
                ++count;
                anyUnmuted = anyUnmuted || ! route.muted;
            }
        const bool allMuted = count > 0 && ! anyUnmuted;
        const float amount = count > 0 ? vt::targetModulation (processor->modulation, routes, t) : 0.0f;
        knob->setModulation (count, allMuted, amount);
        // The sync-length knobs are not in the table, so they are given target 0's values here.
        if (t == 0)
            for (auto* stand : { syncLengthKnob.get(), syncEvenLengthKnob.get() })
                if (stand != nullptr)
                    stand->setModulation (count, allMuted, amount);
    }
}

vt::ZavikKnob* VizidazoziEditor::visibleSyncKnob() const
{
    for (auto* knob : { syncEvenLengthKnob.get(), syncLengthKnob.get() })
        if (knob != nullptr && knob->isVisible())
            return knob;
    return nullptr;
}

// Null means there is nothing to place a panel beside, and callers have to check for it.
vt::ZavikKnob* VizidazoziEditor::modulationAnchor (int target) const
{
    if (target < 0 || target >= vt::numModTargets)
        return nullptr;
    if (target == 0)
        if (auto* stand = visibleSyncKnob())
            return stand;
    return modulationKnobs[(size_t) target];
}

void VizidazoziEditor::showModulationSummary (int target, bool hover)
{
    auto rows = hover && modulationOverlay == nullptr
                    ? vt::ModulationPanels::summaryRows (processor->modulation.copyRoutes(), target)
                    : std::vector<vt::ZavikModSummary::Row> {};
    // Ending the hover, an open overlay and a target without routes all arrive here and remove the
    // summary.
    if (rows.empty())
    {
        modulationSummary.reset();
        return;
    }
    auto* anchor = modulationAnchor (target);
    if (anchor == nullptr)
        return;

    auto summary = std::make_unique<vt::ZavikModSummary> (look);
    summary->title = vt::modTargetLabels[(size_t) target];
    // The knob's area is converted to editor coordinates because the summary becomes a child of
    // the editor. The row count has to be read here, before the rows are moved away below.
    summary->setBounds (vt::ModulationPanels::summaryBounds (getLocalArea (anchor, anchor->getLocalBounds()),
                                                             getWidth(), (int) rows.size()));
    summary->rows = std::move (rows);
    modulationSummary = std::move (summary);
    addAndMakeVisible (*modulationSummary);
    modulationSummary->toFront (false);
}

void VizidazoziEditor::showModulationOverlay (int target)
{
    closeModulationOverlay();
    // Passing false for hover takes the path that removes the summary, so it does not stay under
    // the overlay.
    showModulationSummary (target, false);
    auto* anchor = modulationAnchor (target);
    if (anchor == nullptr)
        return;

    auto overlay = std::make_unique<vt::ZavikModOverlay> (processor->modulation, look, target);
    // The overlay is built before it is placed because its own wanted height goes into the bounds.
    overlay->setBounds (vt::ModulationPanels::overlayBounds (getLocalArea (anchor, anchor->getLocalBounds()),
                                                             getWidth(), getHeight(), overlay->wantedHeight()));
    overlay->onClose = [this] { closeModulationOverlay(); };
    modulationOverlay = std::move (overlay);
    addAndMakeVisible (*modulationOverlay);
    modulationOverlay->toFront (false);
    // Comes last because JUCE gives keyboard focus to a component only once it is showing.
    modulationOverlay->grabKeyboardFocus();
}
