// The LFO strip: one LFO's controls at a time, chosen by the tab keys; the choice lives in the processor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"
#include "engine/EngineParams.h"
#include "engine/MusicalTables.h"
#include "ui/look/PopupMenus.h"

#include <cmath>

namespace
{
// Keeps the strip's controls and the LFO parameters in step, with one LFO's controls on show.
// Clicks and typed values go out as parameter writes, while the refresh reads a fresh snapshot and
// sets the controls from it without notifications, so a refresh does not trigger another write.
// The page index is held by the processor; showLfoPage stores it before calling updateLfoControls,
// which reads it back. SYNC decides both whether the rate knob or the division key appears and
// whether fade reads in seconds or beats.
constexpr int lastDivisionRow = (int) vt::lfoDivisionTable.size() - 1;
constexpr double fadeFullSeconds = 2.0;
constexpr double fadeFullBeats = 4.0; // shown as a bar
constexpr double fadeSecondsPerPercent = fadeFullSeconds / 100.0;
constexpr double fadeBeatsPerPercent = fadeFullBeats / 100.0;

// Parameter ids count from one while the arrays count from zero, so index 0 gives "lfo1" and, with
// a suffix, "lfo1Wave".
juce::String lfoPrefix (int lfo)
{
    return "lfo" + juce::String (lfo + 1);
}
} // namespace

// At 50 percent this gives "1.00 s" unsynced and "2.00 beats" synced; 25 percent synced gives
// "1.00 beat".
juce::String VizidazoziEditor::fadeText (float fadePercent, bool synced)
{
    if (! synced)
        return juce::String (fadePercent * fadeSecondsPerPercent, 2) + " s";
    const double beats = fadePercent * fadeBeatsPerPercent;
    // The limit sits just under 4 so that rounding in the multiplication cannot turn a full fade
    // into "4.00 beats".
    if (beats >= 3.9999)
        return "1 bar";
    return juce::String (beats, 2) + (std::abs (beats - 1.0) < 0.0001 ? " beat" : " beats");
}

juce::String VizidazoziEditor::fadeEditText (float fadePercent, bool synced)
{
    return juce::String (fadePercent * (synced ? fadeBeatsPerPercent : fadeSecondsPerPercent), 2);
}

// Inverse of fadeEditText: 1.5 becomes 75 percent in seconds but 37.5 percent in beats. An entry
// beyond the full fade, such as 3 s, gives an empty result and is not clamped.
std::optional<float> VizidazoziEditor::fadeFromEntry (double typed, bool synced)
{
    const double percent = typed / (synced ? fadeFullBeats : fadeFullSeconds) * 100.0;
    if (percent < -0.000001 || percent > 100.000001)
        return {};
    return (float) percent;
}

juce::PopupMenu VizidazoziEditor::divisionMenu (int currentRow)
{
    juce::PopupMenu menu;
    // Item ids start at 1 because a JUCE menu reports 0 when it is dismissed; divisionMenuResult
    // takes the 1 off again.
    for (int row = 0; row <= lastDivisionRow; ++row)
        menu.addItem (row + 1, vt::lfoDivisionTable[(size_t) row].label, true, row == currentRow);
    return menu;
}

void VizidazoziEditor::showDivisionMenu (int lfo)
{
    const auto params = takeSnapshot();
    vt::showMenuAt (divisionMenu (params.lfos[(size_t) lfo].division), lfoControls[(size_t) lfo].divisionKey,
            [self = juce::Component::SafePointer<VizidazoziEditor> (this), prefix = lfoPrefix (lfo)] (int r) {
                // The choice can arrive after the editor has been deleted, hence the SafePointer
                // and the prefix held by value.
                if (self != nullptr)
                    self->divisionMenuResult (prefix, r);
            });
}

void VizidazoziEditor::divisionMenuResult (const juce::String& prefix, int itemId)
{
    if (itemId > 0)
        setParameter (prefix + "Div", (float) (itemId - 1));
}

void VizidazoziEditor::wireLfoStrip()
{
    for (int i = 0; i < (int) lfoControls.size(); ++i)
    {
        auto& set = lfoControls[(size_t) i];
        const auto prefix = lfoPrefix (i);
        set.waveKey->onWaveChosen = [this, prefix] (int wave) { setParameter (prefix + "Wave", (float) wave); };

        // Read anew at every call, so the fade texts and typed entries follow SYNC as it stands
        // then, not as it was at wiring.
        auto fadeState = [this, i] {
            const auto params = takeSnapshot();
            return std::pair { params.lfos[(size_t) i].fade, params.lfos[(size_t) i].sync };
        };
        set.fadeKnob->valueToText = [fadeState] {
            const auto [fade, synced] = fadeState();
            return fadeText (fade, synced);
        };
        set.fadeKnob->valueToEditText = [fadeState] {
            const auto [fade, synced] = fadeState();
            return fadeEditText (fade, synced);
        };
        set.fadeKnob->textToValue = [fadeState] (double typed) { return fadeFromEntry (typed, fadeState().second); };

        set.divisionKey.onClick = [this, i] { showDivisionMenu (i); };
        set.retrigKey.onClick = [this, i, prefix] {
            toggleParameter (prefix + "Retrig", takeSnapshot().lfos[(size_t) i].retrig);
        };
        set.syncKey.onClick = [this, i, prefix] {
            toggleParameter (prefix + "Sync", takeSnapshot().lfos[(size_t) i].sync);
        };
    }
}

void VizidazoziEditor::showLfoPage (int index)
{
    index = juce::jlimit (0, (int) lfoControls.size() - 1, index); // a restored project may carry any number
    processor->lfoTab = index;
    for (int i = 0; i < (int) lfoControls.size(); ++i)
    {
        auto& set = lfoControls[(size_t) i];
        const bool shown = i == index;
        lfoTabKeys[(size_t) i].setToggleState (shown, juce::dontSendNotification);
        // The rate knob and division key are left out because their visibility also depends on
        // SYNC, which updateLfoControls settles below.
        for (juce::Component* c : std::initializer_list<juce::Component*> {
                 set.waveKey.get(), set.smoothKnob.get(), set.fadeKnob.get(), &set.retrigKey, &set.syncKey })
            c->setVisible (shown);
    }
    // An open route editor may belong to a knob that has just been hidden.
    closeModulationOverlay();
    updateLfoControls();
}

void VizidazoziEditor::updateLfoControls()
{
    const auto params = takeSnapshot();
    const int shown = processor->lfoTab;
    // Hidden LFOs are refreshed too, so a page is already correct when its tab is chosen.
    for (int i = 0; i < (int) lfoControls.size(); ++i)
    {
        auto& set = lfoControls[(size_t) i];
        const auto& lfo = params.lfos[(size_t) i];
        const int wave = juce::jlimit (0, vt::ZavikLfoWaveKey::numWaves - 1, (int) lfo.wave);
        if (wave != set.waveKey->wave)
        {
            set.waveKey->wave = wave;
            set.waveKey->repaint();
        }
        set.retrigKey.setToggleState (lfo.retrig, juce::dontSendNotification);
        set.syncKey.setToggleState (lfo.sync, juce::dontSendNotification);
        set.rateKnob->setVisible (i == shown && ! lfo.sync);
        set.divisionKey.setVisible (i == shown && lfo.sync);
        set.divisionKey.setButtonText (
            vt::lfoDivisionTable[(size_t) juce::jlimit (0, lastDivisionRow, (int) lfo.division)].label);
        // It reads beats or seconds by SYNC; this runs every tick, so only a change repaints it.
        if (set.fadeTextSync != (int) lfo.sync)
        {
            set.fadeTextSync = (int) lfo.sync;
            set.fadeKnob->repaint();
        }
    }
}
