// The movement and pitch section: MOVEMENT and its two sync-length stand-ins, SYNC and EVEN, the root row.
#include "editor/VizidazoziEditor.h"
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include "engine/EngineParams.h"
#include "engine/MusicalTables.h"
#include "engine/RootNote.h"
#include "making/LoopSet.h"

#include <cmath>

namespace
{
// Turns the chosen method's movement into lengths in seconds and musical time, and turns clicks
// and typed lengths back into parameters. The natural cycle is frames times frame length; free
// running divides it by the speed, while SYNC takes a row of the length table at the host tempo.
// MOVEMENT and the two sync-length knobs share one place, and refreshMovementSection decides which
// is visible. Edits go through setParameter, and the display catches up at the next refresh. The
// hooks must be wired before that refresh, since it calls them.
constexpr int lastSyncRow = (int) vt::syncLengthTable.size() - 1;
constexpr int fallbackSyncRow = 4; // "1 BAR"
// A hair above 4 so that a ratio of exactly 16 passes despite rounding; 17, about 4.09 octaves, is
// refused.
constexpr double widestSpeedOctaves = 4.000001;

const vt::Method& chosenMethod (const vt::LoopSet& sound, const vt::EngineParams& params)
{
    return sound.methods[(size_t) juce::jlimit (0, vt::numLoopMethods - 1, (int) params.method)];
}

// The snapshot's method when its movement can be measured (banded, at least two frames), else null.
const vt::Method* movingMethod (const vt::LoopSet* sound, const vt::EngineParams& params)
{
    if (sound == nullptr)
        return nullptr;
    const auto& m = chosenMethod (*sound, params);
    return m.banded && m.numFrames >= 2 ? &m : nullptr;
}

// Gives quarter notes. A length of 2 counted in bars is 6 quarters in 3/4 but 8 in 4/4, while a
// length not counted in bars ignores the meter.
double rowBeats (int row, double barQuarters)
{
    const auto& entry = vt::syncLengthTable[(size_t) juce::jlimit (0, lastSyncRow, row)];
    return entry.inBars ? entry.length * barQuarters : entry.length;
}
} // namespace

//==================================================================================================
// Length arithmetic

VizidazoziEditor::LengthInfo VizidazoziEditor::lengthInfoFor (const vt::LoopSet* sound, const vt::EngineParams& params)
{
    // Returned with valid unset when there is no movement to measure, so callers test that flag
    // before using the numbers.
    LengthInfo info;
    const auto* m = movingMethod (sound, params);
    if (m == nullptr)
        return info;

    info.valid = true;
    info.synced = params.sync;
    // The length at speed 1, kept apart from the played length because typed seconds are converted
    // against it. 200 frames of 0.02 s make 4 s.
    info.cycleSeconds = m->numFrames * m->frameSeconds;
    // The floor of 1 BPM keeps the division by tempo below from meeting zero.
    const double tempo = std::max (params.hostBpm, 1.0), bar = params.barQuarters;
    if (info.synced)
    {
        const int row = juce::jlimit (0, lastSyncRow, (int) params.syncLength);
        info.musicalText = vt::syncLengthTable[(size_t) row].label;
        info.seconds = rowBeats (row, bar) * 60.0 / tempo;
    }
    else
    {
        // A 4 s cycle at speed 2 lasts 2 s, which at 120 BPM is 4 beats and in 4/4 reads "1.00
        // BARS".
        info.seconds = info.cycleSeconds / params.speed;
        const double beats = info.seconds * tempo / 60.0;
        // The margin of 0.005 matches two-decimal rounding: 3.996 beats in 4/4 reads as a bar, not
        // as "4.00 BEATS".
        info.musicalText =
            beats >= bar - 0.005 ? juce::String (beats / bar, 2) + " BARS" : juce::String (beats, 2) + " BEATS";
    }
    info.secondsText = juce::String (info.seconds, 2) + " s";
    return info;
}

VizidazoziEditor::LengthInfo VizidazoziEditor::lengthText() const
{
    const auto sound = processor->getCurrentSound();
    return lengthInfoFor (sound.get(), takeSnapshot());
}

int VizidazoziEditor::nearestSyncLength (double lengthInBeats, double barQuarters)
{
    // The negated test also catches NaN, and a zero length, as from a host tempo of 0, ends here
    // before the logarithm.
    if (! (lengthInBeats > 0.0))
        return fallbackSyncRow;
    // Distance is measured in octaves, so half and double are equally far away. For 3 quarters, a
    // length of 4 (0.42 octaves) beats one of 2 (0.58).
    const double target = std::log2 (lengthInBeats);
    double best = 1.0e9;
    int result = 0;
    // Strictly nearer only, so a tie keeps the longer row (in 2/4, "1 BAR" before "1/2").
    for (int row = 0; row <= lastSyncRow; ++row)
        if (const double d = std::abs (std::log2 (rowBeats (row, barQuarters)) - target); d < best)
        {
            best = d;
            result = row;
        }
    return result;
}

// The result is an index into syncEvenRows, the value "syncEvenLength" takes, and not a row of the
// full table.
int VizidazoziEditor::nearestEvenLength (int syncRow, double barQuarters)
{
    const double target = std::log2 (rowBeats (syncRow, barQuarters));
    double best = std::min (std::abs (std::log2 (rowBeats (vt::syncEvenRows[0], barQuarters)) - target), 1.0e9);
    int result = 0;
    // A shorter length has to be nearer by more than rounding, so exact ties keep the longer one.
    for (int i = 1; i < (int) vt::syncEvenRows.size(); ++i)
        if (const double d = std::abs (std::log2 (rowBeats (vt::syncEvenRows[(size_t) i], barQuarters)) - target);
            best - 1.0e-9 > d)
        {
            best = d;
            result = i;
        }
    return result;
}

// Uses the movement's natural length, ignoring the current speed: 4 s at 120 BPM looks for the row
// nearest 8 quarters.
int VizidazoziEditor::syncLengthNearMovement() const
{
    const auto sound = processor->getCurrentSound();
    const auto params = takeSnapshot();
    const auto* m = movingMethod (sound.get(), params);
    if (m == nullptr)
        return fallbackSyncRow;
    // The recording's own tempo says best how long its movement is meant to last.
    const double tempo = processor->sourceBpm > 0.0 ? processor->sourceBpm : params.hostBpm;
    const double beats = m->numFrames * m->frameSeconds * std::max (tempo, 1.0) / 60.0;
    return nearestSyncLength (beats, params.barQuarters);
}

int VizidazoziEditor::effectiveRootNote (const vt::LoopSet* sound, const vt::EngineParams& params)
{
    // Without a sound there is no method to ask, so AUTO can use just the suggested root, and a
    // negative one falls back on the stored note.
    if (sound == nullptr)
        return params.rootAuto && params.suggestedRoot >= 0 ? (int) params.suggestedRoot : (int) params.rootNote;
    return vt::rootNoteFor (chosenMethod (*sound, params), params);
}

//==================================================================================================
// Parameter writes

vt::EngineParams VizidazoziEditor::takeSnapshot() const
{
    // Every call reads the processor again, so code whose decisions must agree with each other
    // takes one snapshot and keeps it.
    vt::EngineParams params;
    processor->snapshotEngineParams (params);
    return params;
}

// Takes the value in the parameter's own units; an unknown id is silently ignored. Snapping to a
// legal value comes before the conversion to the 0 to 1 scale that JUCE expects.
void VizidazoziEditor::setParameter (const juce::String& parameterId, float plainValue)
{
    auto* parameter = processor->parameters.getParameter (parameterId);
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    // The begin and end calls must stay paired around the write, so that a host sees one complete
    // edit.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
    parameter->endChangeGesture();
}

// Takes the present state, not the wanted one, and writes the opposite.
void VizidazoziEditor::toggleParameter (const juce::String& parameterId, bool isOn)
{
    setParameter (parameterId, isOn ? 0.0f : 1.0f);
}

void VizidazoziEditor::setSyncLength (int row)
{
    setParameter ("syncLength", (float) row);
}

void VizidazoziEditor::setSyncEvenLength (int index)
{
    setParameter ("syncEvenLength", (float) index);
}

void VizidazoziEditor::stepRootNote (int step)
{
    const auto params = takeSnapshot();
    const auto sound = processor->getCurrentSound();
    // From the note the sound was playing at, not from a "rootNote" that AUTO has been overriding.
    const int from = effectiveRootNote (sound.get(), params);
    // The starting note was worked out above, while AUTO still counted. If AUTO plays 57 and
    // "rootNote" holds 48, a step of 1 gives 58, not 49.
    setParameter ("rootAuto", 0.0f);
    setParameter ("rootNote", (float) juce::jlimit (0, 127, from + step));
}

void VizidazoziEditor::clickSyncKey()
{
    const auto params = takeSnapshot();
    if (params.sync)
    {
        setParameter ("sync", 0.0f);
        return;
    }
    // The length is written before SYNC is switched on, so the lock starts at the length nearest
    // the movement and not at an older setting.
    const int row = syncLengthNearMovement();
    if (params.syncEven)
        setSyncEvenLength (nearestEvenLength (row, params.barQuarters));
    else
        setSyncLength (row);
    setParameter ("sync", 1.0f);
}

void VizidazoziEditor::clickEvenKey()
{
    const auto params = takeSnapshot();
    // The snapshot's row is the starting point in both directions. The length for the other mode
    // is written first and EVEN flipped last, so the new mode does not begin on a stale length.
    const int row = params.syncLength;
    if (params.syncEven)
    {
        setSyncLength (row);
        setParameter ("syncEven", 0.0f);
    }
    else
    {
        setSyncEvenLength (nearestEvenLength (row, params.barQuarters));
        setParameter ("syncEven", 1.0f);
    }
}

//==================================================================================================
// Wiring and refresh

void VizidazoziEditor::wireMovementSection()
{
    // Empty without a movement to measure, so the knob falls back on its parameter's own text.
    auto lengthLine = [this] (juce::String LengthInfo::*line) {
        // The member pointer picks which text to return, and the length is measured anew at each
        // call.
        return [this, line] {
            const auto info = lengthText();
            return info.valid ? info.*line : juce::String();
        };
    };
    movementKnob->valueToText = lengthLine (&LengthInfo::secondsText);
    movementKnob->valueSubText = lengthLine (&LengthInfo::musicalText);
    movementKnob->valueToEditText = [this] {
        const auto info = lengthText();
        // Must offer the same quantity textToValue reads: seconds with a movement to measure,
        // otherwise the speed ratio.
        return juce::String (info.valid ? info.seconds : takeSnapshot().speed, 2);
    };
    movementKnob->textToValue = [this] (double typed) -> std::optional<float> {
        if (typed <= 0.0)
            return {};
        const auto info = lengthText();
        // With a movement to measure the number is the wanted length in seconds, else the ratio itself.
        const double octaves = std::log2 (info.valid ? info.cycleSeconds / typed : typed);
        if (octaves < -widestSpeedOctaves || octaves > widestSpeedOctaves)
            return {};
        return (float) octaves;
    };

    // The reverse of MOVEMENT: the musical length is the main text and the seconds stand below.
    syncLengthKnob->valueToText = lengthLine (&LengthInfo::musicalText);
    syncLengthKnob->valueSubText = lengthLine (&LengthInfo::secondsText);
    syncLengthKnob->valueToEditText = [this] {
        const auto info = lengthText();
        return info.valid ? juce::String (info.seconds, 2) : juce::String();
    };
    // These assignments copy the functions, so they have to come after the full knob's hooks are
    // set.
    syncEvenLengthKnob->valueToText = syncLengthKnob->valueToText;
    syncEvenLengthKnob->valueSubText = syncLengthKnob->valueSubText;
    syncEvenLengthKnob->valueToEditText = syncLengthKnob->valueToEditText;

    // Typed seconds are read at the host's own tempo, not raised to 1 BPM as the texts are.
    auto typedRow = [this] (double seconds) {
        const auto params = takeSnapshot();
        // 2 s at 120 BPM is 4 quarters; a tempo of 0 gives length 0 and so the fallback row.
        return nearestSyncLength (params.hostBpm * seconds / 60.0, params.barQuarters);
    };
    syncLengthKnob->textToValue = [typedRow] (double typed) -> std::optional<float> {
        if (typed <= 0.0)
            return {};
        return (float) typedRow (typed);
    };
    syncEvenLengthKnob->textToValue = [this, typedRow] (double typed) -> std::optional<float> {
        if (typed <= 0.0)
            return {};
        // Goes through the full table first, then to the even length nearest that row.
        return (float) nearestEvenLength (typedRow (typed), takeSnapshot().barQuarters);
    };
    syncLengthKnob->onAltClick = [this] { setSyncLength (syncLengthNearMovement()); };
    syncEvenLengthKnob->onAltClick = [this] {
        setSyncEvenLength (nearestEvenLength (syncLengthNearMovement(), takeSnapshot().barQuarters));
    };

    syncKey.onClick = [this] { clickSyncKey(); };
    evenKey.onClick = [this] { clickEvenKey(); };
    snapKey.onClick = [this] { toggleParameter ("snap", takeSnapshot().snap); };
    autoKey.onClick = [this] { toggleParameter ("rootAuto", takeSnapshot().rootAuto); };
}

void VizidazoziEditor::refreshMovementSection (const vt::EngineParams& params, const vt::LoopSet* sound)
{
    snapKey.setToggleState (params.snap, juce::dontSendNotification);
    autoKey.setToggleState (params.rootAuto, juce::dontSendNotification);

    movementKnob->setEnabled (true);
    // SYNC and both sync-length knobs are enabled for methods 1 and 3 alone.
    const bool moving = params.method == 1 || params.method == 3;
    syncKey.setEnabled (moving);
    syncLengthKnob->setEnabled (moving);
    syncEvenLengthKnob->setEnabled (moving);
    syncKey.setToggleState (params.sync, juce::dontSendNotification);

    updateLfoControls();

    evenKey.setEnabled (moving && params.sync);
    evenKey.setToggleState (params.syncEven, juce::dontSendNotification);

    // A frozen method has no movement to lock, so SYNC then leaves MOVEMENT in place.
    const bool showFull = moving && params.sync && ! params.syncEven;
    const bool showEven = moving && params.sync && params.syncEven;
    if (movementKnob->isVisible() == (showFull || showEven) || syncLengthKnob->isVisible() != showFull
        || syncEvenLengthKnob->isVisible() != showEven)
    {
        movementKnob->setVisible (! showFull && ! showEven);
        syncLengthKnob->setVisible (showFull);
        syncEvenLengthKnob->setVisible (showEven);
    }

    // The texts follow the sound and the tempo too, which the knobs' own parameters do not tell them.
    const auto key = movementKnob->valueToText() + "|" + movementKnob->valueSubText();
    if (key != movementTextKey)
    {
        movementTextKey = key;
        for (auto* knob : { movementKnob.get(), syncLengthKnob.get(), syncEvenLengthKnob.get() })
            knob->repaint();
    }

    rootKey.setButtonText (vt::noteName (effectiveRootNote (sound, params)));
    // Either a measured pitch or a suggested root is enough for SNAP. AUTO also stays enabled
    // before there is a sound, when effectiveRootNote can already follow the suggestion.
    const bool pitchKnown =
        sound != nullptr && (chosenMethod (*sound, params).rootHz > 0.0 || params.suggestedRoot >= 0);
    snapKey.setEnabled (pitchKnown);
    autoKey.setEnabled (pitchKnown || sound == nullptr);
}
