/*
 * Builds the host parameters of the synth and the functions that turn their values into text and
 * typed text back into values. addCoreParameters appends everything to one layout, going through
 * small helpers that give each kind of parameter its range, label and text reader. A range that
 * needs a skew is built by hand or by makeTimeParameter, because addFloat only takes start, end
 * and step. Each float range passes through exactAtDefault together with the same default that the
 * parameter gets, so the two must be changed together. A display function that scales or re-words
 * the value needs a reader that undoes it.
 */
#include "core/ParameterLayout.h"
#include "making/ShapeSettings.h"
#include "platform/ExactDefaultRange.h"
#include "platform/NumberReading.h"
#include <cmath>
#include <limits>

namespace vt
{
const std::array<const char*, 12> noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// Clamps first, so the table index stays within 0 to 11. Octaves start at -2: note 0 is "C-2", 60
// is "C3" (60 / 12 - 2) and 127 is "G8".
juce::String noteName (int note)
{
    note = juce::jlimit (0, 127, note);
    return juce::String (noteNames[(size_t) (note % 12)]) + juce::String (note / 12 - 2);
}

juce::String secondsToText (float v, int)
{
    return juce::String (v, 3) + " s";
}

// The value is an exponent of two: -1 reads "x0.50", 0 reads "x1.00" and 4 reads "x16.00".
juce::String speedToText (float v, int)
{
    return "x" + juce::String (std::pow (2.0, (double) v), 2);
}

juce::String panToText (float v, int)
{
    // Rounding comes before the side is chosen, so -0.4 reads "C" and never "L0". The letter
    // carries the sign, so -35 reads "L35".
    const long n = std::lround (v);
    if (n == 0)
        return "C";
    return (n < 0 ? "L" : "R") + juce::String (std::labs (n));
}

float textToPan (const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    if (t.isEmpty() || t == "C")
        return 0.0f;
    // The letter alone decides the side and a sign after it is dropped, so "L30" and "L-30" both
    // give -30. Without a letter the sign counts. The result is not limited to the pan range here.
    if (t.startsWithChar ('L'))
        return -std::abs (textToNumber (t.substring (1)));
    if (t.startsWithChar ('R'))
        return std::abs (textToNumber (t.substring (1)));
    return textToNumber (t);
}

// The text shows the factor 2^v.
float textToSpeed (const juce::String& text)
{
    const auto read = readTextValue (text);
    // Text without a number gives 0, which is the factor x1.
    if (! read.found)
        return 0.0f;
    // The logarithm of zero is minus infinity and that of a negative number is not a number. Both
    // are answered with the lowest finite float, which lies below the start of the speed range.
    if (read.number <= 0.0)
        return -std::numeric_limits<float>::max();
    return finiteFloat (std::log2 (read.number));
}

// The text shows the fade in seconds (2 s at 100 %); a typed "%" gives the percentage itself.
float textToFade (const juce::String& text)
{
    const auto read = readTextValue (text);
    // A plain number counts as seconds: "1 s" gives 1 / 0.02 = 50, the same value as "50 %".
    return finiteFloat (read.unit.startsWith ("%") ? read.number : read.number / fadeSecondsPerPercent);
}

juce::String cutoffToText (float v, int)
{
    // The unit switch tests the unrounded value, so 999.7 reads "1000 Hz".
    if (v >= 1000.0f)
        return juce::String (v / 1000.0f, 2) + " kHz";
    return juce::String (std::lround (v)) + " Hz";
}

juce::String signedPercentToText (float v, int)
{
    // The sign is chosen from the rounded number, so 0.4 reads "0" and not "+0". Negative numbers
    // bring their own minus.
    const long n = std::lround (v);
    return (n >= 1 ? "+" : "") + juce::String (n);
}

juce::String gainDbToText (float v, int)
{
    // Rounds to a tenth before looking at the sign: -0.04 becomes a negative zero, which the next
    // test turns into "0.0 dB" rather than "-0.0 dB".
    const double a = std::round (10.0 * (double) v) / 10.0;
    if (std::abs (a) < 0.05)
        return "0.0 dB";
    return (a > 0.0 ? "+" : "") + juce::String (a, 1) + " dB";
}

juce::String lfoRateToText (float v, int)
{
    // Decimals shrink as the rate grows: "2.00 Hz", "12.3 Hz", "100 Hz". The limits test the
    // unrounded value, so 9.999 still gets two decimals and reads "10.00 Hz".
    if (v >= 100.0f)
        return juce::String (std::lround (v)) + " Hz";
    return juce::String (v, v >= 10.0f ? 1 : 2) + " Hz";
}

juce::String smoothToText (float v, int)
{
    return juce::String (v, 2) + " s";
}

juce::String fadeToText (float v, int)
{
    return juce::String (v * (float) fadeSecondsPerPercent, 2) + " s";
}

// The skew puts centre at half of the control's travel: with 0 to 10 s and a centre of 1 s, the
// lower half covers the first second. The centre must lie strictly between start and end. The skew
// is set before the range is handed to exactAtDefault, since the parameter is built from what that
// call returns.
std::unique_ptr<juce::AudioParameterFloat> makeTimeParameter (const juce::String& id, const juce::String& name,
                                                              float start, float end, float defaultValue, float centre)
{
    juce::NormalisableRange<float> range (start, end, 0.001f);
    range.setSkewForCentre (centre);
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, exactAtDefault (range, defaultValue), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel ("s").withStringFromValueFunction (secondsToText).withValueFromStringFunction (textToNumber));
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;

// JUCE uses the second member, the version hint, when it orders Audio Unit parameters. It is 1
// here as in makeTimeParameter.
juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

using TextToValue = float (*) (const juce::String&);

// The reader is applied last and replaces any text reader already in attributes, so a special one
// must come in as the last argument. A step of 0 makes the range continuous.
void addFloat (Layout& layout, const juce::String& id, const juce::String& name, float start, float end, float step,
               float defaultValue, FloatAttributes attributes = {}, TextToValue reader = textToNumber)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, exactAtDefault ({ start, end, step }, defaultValue), defaultValue,
        attributes.withValueFromStringFunction (reader)));
}

void addPercent (Layout& layout, const juce::String& id, const juce::String& name, float defaultValue)
{
    addFloat (layout, id, name, 0.0f, 100.0f, 1.0f, defaultValue, FloatAttributes().withLabel ("%"));
}

// As in addFloat, a text reader set in attributes would be replaced, here by readLeadingInt.
void addInt (Layout& layout, const juce::String& id, const juce::String& name, int low, int high, int defaultValue,
             juce::AudioParameterIntAttributes attributes = {})
{
    layout.add (std::make_unique<juce::AudioParameterInt> (pid (id), name, low, high, defaultValue,
                                                           attributes.withValueFromStringFunction (readLeadingInt)));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id), name, defaultValue));
}

// The value is the index into choices, and hosts see it as a fraction of the last index: 1 of 4
// choices is 1/3. Reordering or adding choices therefore changes what existing automation selects.
void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id), name, choices, defaultIndex));
}

// The choice index equals the row in syncLengthTable.
juce::StringArray syncLabels()
{
    juce::StringArray labels;
    for (auto& row : syncLengthTable)
        labels.add (row.label);
    return labels;
}

// Here the choice index is a position in syncEvenRows, which holds the table row. It must be
// looked up there first and not used on syncLengthTable directly.
juce::StringArray syncEvenLabels()
{
    juce::StringArray labels;
    for (int row : syncEvenRows)
        labels.add (syncLengthTable[(size_t) row].label);
    return labels;
}
} // namespace

// 41 parameters come before the LFO loop and 7 for each of 3 LFOs follow, which makes 62.
// numCoreParameters must change with any addition or removal.
void addCoreParameters (Layout& layout)
{
    addChoice (layout, "method", "Method", { "Frozen tone", "Moving frozen tone", "Harmonics + remainder", "Moving harmonics" }, 1);
    // The range runs from 2^-4 (a sixteenth) to 2^4 (16 times), with 0 as normal speed in the
    // middle.
    addFloat (layout, "speed", "Movement speed", -4.0f, 4.0f, 0.0f, 0.0f, FloatAttributes().withStringFromValueFunction (speedToText), textToSpeed);
    addPercent (layout, "phase", "Phase", 0.0f);
    addPercent (layout, "onset", "Onset", 100.0f);
    addPercent (layout, "steady", "Steady", 100.0f);
    addInt (layout, "coarse", "Coarse", -24, 24, 0, juce::AudioParameterIntAttributes().withLabel ("st"));
    addFloat (layout, "fine", "Fine", -100.0f, 100.0f, 1.0f, 0.0f, FloatAttributes().withLabel ("cents"));
    addBool (layout, "snap", "Snap", false);
    addBool (layout, "rootAuto", "Root auto", true);
    addInt (layout, "rootNote", "Root note", 0, 127, 60);
    layout.add (makeTimeParameter ("attack", "Attack", 0.0f, 10.0f, 0.0f, 1.0f));
    layout.add (makeTimeParameter ("decay", "Decay", 0.001f, 20.0f, 0.5f, 1.0f));
    addPercent (layout, "sustain", "Sustain", 80.0f);
    layout.add (makeTimeParameter ("release", "Release", 0.01f, 20.0f, 1.0f, 2.0f));
    addPercent (layout, "velocity", "Velocity", 50.0f);
    addFloat (layout, "pan", "Pan", -100.0f, 100.0f, 1.0f, 0.0f,
              FloatAttributes().withStringFromValueFunction (panToText), textToPan);
    addPercent (layout, "spread", "Spread", 0.0f);
    addPercent (layout, "analog", "Analog", 0.0f);
    addPercent (layout, "fluctuations", "Fluctuations", 0.0f);
    addInt (layout, "unison", "Unison", 1, 8, 1);
    // The one parameter here that is marked as not automatable.
    addInt (layout, "voices", "Voices", 1, 32, 16, juce::AudioParameterIntAttributes().withAutomatable (false));
    addFloat (layout, "volume", "Volume", -48.0f, 12.0f, 0.1f, -3.0f, FloatAttributes().withLabel ("dB"));
    addBool (layout, "filterOn", "Filter", false);
    addChoice (layout, "filterType", "Filter type", { "Low-pass", "Band-pass", "High-pass", "Notch" }, 0);
    addChoice (layout, "filterSlope", "Filter slope", { "12 dB", "24 dB" }, 1);
    {
        juce::NormalisableRange<float> range (20.0f, 20000.0f, 0.0f);
        // 632 is close to the geometric mean of 20 and 20000, so half of the travel lies below it
        // and half above, near to an even spread over octaves.
        range.setSkewForCentre (632.0f);
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            pid ("cutoff"), "Cutoff", exactAtDefault (range, 20000.0f), 20000.0f,
            FloatAttributes().withLabel ("Hz").withStringFromValueFunction (cutoffToText).withValueFromStringFunction (textToFrequency)));
    }
    addPercent (layout, "resonance", "Resonance", 0.0f);
    addFloat (layout, "envAmount", "Filter env amount", -100.0f, 100.0f, 1.0f, 0.0f,
              FloatAttributes().withLabel ("%").withStringFromValueFunction (signedPercentToText));
    addPercent (layout, "filterVelocity", "Filter velocity", 50.0f);
    addChoice (layout, "keyTrack", "Key track", { "0", "0.5", "1" }, 1);
    layout.add (makeTimeParameter ("fAttack", "Filter attack", 0.0f, 10.0f, 0.0f, 1.0f));
    layout.add (makeTimeParameter ("fDecay", "Filter decay", 0.001f, 20.0f, 0.5f, 1.0f));
    addPercent (layout, "fSustain", "Filter sustain", 80.0f);
    layout.add (makeTimeParameter ("fRelease", "Filter release", 0.01f, 20.0f, 1.0f, 2.0f));
    addBool (layout, "sync", "Movement sync", false);
    addChoice (layout, "syncLength", "Movement sync length", syncLabels(), 4);
    addBool (layout, "syncEven", "Movement sync even", false);
    addChoice (layout, "syncEvenLength", "Movement sync even length", syncEvenLabels(), 4);
    // The step of 0.1 matches the single decimal that gainDbToText shows.
    for (auto [id, name] : { std::pair { "eqBass", "EQ bass" }, std::pair { "eqMid", "EQ mid" }, std::pair { "eqTreble", "EQ treble" } })
        addFloat (layout, id, name, -12.0f, 12.0f, 0.1f, 0.0f, FloatAttributes().withLabel ("dB").withStringFromValueFunction (gainDbToText));

    // Filled once and shared by the three LFOs. A choice index is the row in the table it came
    // from.
    juce::StringArray waves, divisions;
    for (auto* w : lfoWaveNames)
        waves.add (w);
    for (auto& d : lfoDivisionTable)
        divisions.add (d.label);

    // The number is part of the ID, as in "lfo1Wave". Counted from zero, LFO n begins at position
    // 41 + 7 * (n - 1), so the second begins at 48.
    for (int n = 1; n <= 3; ++n)
    {
        const juce::String id = "lfo" + juce::String (n), name = "LFO " + juce::String (n);
        addChoice (layout, id + "Wave", name + " wave", waves, 0);
        // The skew is given directly here: half travel is 0.01 + 119.99 * 0.5^(1 / 0.3), about
        // 11.9 Hz.
        juce::NormalisableRange<float> rateRange (0.01f, 120.0f, 0.0f, 0.3f);
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            pid (id + "Rate"), name + " rate", exactAtDefault (rateRange, 2.0f), 2.0f,
            FloatAttributes().withLabel ("Hz").withStringFromValueFunction (lfoRateToText).withValueFromStringFunction (textToNumber)));
        addFloat (layout, id + "Smooth", name + " smooth", 0.0f, 1.0f, 0.001f, 0.0f,
                  FloatAttributes().withLabel ("s").withStringFromValueFunction (smoothToText));
        // The value is a percentage but its text is in seconds, so the plain number reader would
        // not undo the scaling; textToFade does.
        addFloat (layout, id + "Fade", name + " fade", 0.0f, 100.0f, 0.1f, 0.0f,
                  FloatAttributes().withLabel ("%").withStringFromValueFunction (fadeToText), textToFade);
        addBool (layout, id + "Retrig", name + " retrig", false);
        addBool (layout, id + "Sync", name + " sync", false);
        // The default index of 11 needs at least twelve rows in lfoDivisionTable.
        addChoice (layout, id + "Div", name + " sync rate", divisions, 11);
    }
}
} // namespace vt
