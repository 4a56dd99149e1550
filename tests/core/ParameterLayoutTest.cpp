/*
 * Holds the plugin's parameters to written-out tables, so that a change to an ID, position, range,
 * default or text fails here before it reaches a host or a saved state. Two tables describe the
 * core parameters and the SHAPE ones that follow them, and their rows are checked against a fresh
 * processor. The other tests go through the same processor for curves, for texts in both
 * directions, for stored defaults and for completing a state that lacks parameters. Values pass
 * between a plain form, such as 632 Hz, and the 0 to 1 form hosts use, and the helpers convert
 * between them.
 */
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include "making/ShapeSettings.h"
#include <gtest/gtest.h>

namespace
{
// The texts a switch shows at off and on: the framework's own, as no switch has texts of its own.
constexpr const char* onOff = "Off|On";

// One row states what a host sees of a core parameter. The row's place in the table is also its
// expected place in the host's list.
struct ParameterRow
{
    const char* id;
    const char* name;
    // In plain units, not 0 to 1. For a choice these are positions counted from 0: "method" has
    // the default 1, which is "Moving frozen tone".
    float start, end, defaultValue;
    bool automatable;
    const char* label;
    // 0 means that the value moves without steps, as for "speed" and "cutoff".
    float step;
    const char* texts; // a choice's names or a switch's off and on texts, joined by "|"
};

// Every core parameter in host order: id, name, plain range, default, unit and step.
const ParameterRow coreParameters[] {
    { "method", "Method", 0, 3, 1, true, "", 1, "Frozen tone|Moving frozen tone|Harmonics + remainder|Moving harmonics" },
    { "speed", "Movement speed", -4, 4, 0, true, "", 0, "" },
    { "phase", "Phase", 0, 100, 0, true, "%", 1, "" },
    { "onset", "Onset", 0, 100, 100, true, "%", 1, "" },
    { "steady", "Steady", 0, 100, 100, true, "%", 1, "" },
    { "coarse", "Coarse", -24, 24, 0, true, "st", 1, "" },
    { "fine", "Fine", -100, 100, 0, true, "cents", 1, "" },
    { "snap", "Snap", 0, 1, 0, true, "", 1, onOff },
    { "rootAuto", "Root auto", 0, 1, 1, true, "", 1, onOff },
    { "rootNote", "Root note", 0, 127, 60, true, "", 1, "" },
    { "attack", "Attack", 0, 10, 0, true, "s", 0.001f, "" },
    { "decay", "Decay", 0.001f, 20, 0.5f, true, "s", 0.001f, "" },
    { "sustain", "Sustain", 0, 100, 80, true, "%", 1, "" },
    { "release", "Release", 0.01f, 20, 1, true, "s", 0.001f, "" },
    { "velocity", "Velocity", 0, 100, 50, true, "%", 1, "" },
    { "pan", "Pan", -100, 100, 0, true, "", 1, "" },
    { "spread", "Spread", 0, 100, 0, true, "%", 1, "" },
    { "analog", "Analog", 0, 100, 0, true, "%", 1, "" },
    { "fluctuations", "Fluctuations", 0, 100, 0, true, "%", 1, "" },
    { "unison", "Unison", 1, 8, 1, true, "", 1, "" },
    { "voices", "Voices", 1, 32, 16, false, "", 1, "" },
    { "volume", "Volume", -48, 12, -3, true, "dB", 0.1f, "" },
    { "filterOn", "Filter", 0, 1, 0, true, "", 1, onOff },
    { "filterType", "Filter type", 0, 3, 0, true, "", 1, "Low-pass|Band-pass|High-pass|Notch" },
    { "filterSlope", "Filter slope", 0, 1, 1, true, "", 1, "12 dB|24 dB" },
    { "cutoff", "Cutoff", 20, 20000, 20000, true, "Hz", 0, "" },
    { "resonance", "Resonance", 0, 100, 0, true, "%", 1, "" },
    { "envAmount", "Filter env amount", -100, 100, 0, true, "%", 1, "" },
    { "filterVelocity", "Filter velocity", 0, 100, 50, true, "%", 1, "" },
    { "keyTrack", "Key track", 0, 2, 1, true, "", 1, "0|0.5|1" },
    { "fAttack", "Filter attack", 0, 10, 0, true, "s", 0.001f, "" },
    { "fDecay", "Filter decay", 0.001f, 20, 0.5f, true, "s", 0.001f, "" },
    { "fSustain", "Filter sustain", 0, 100, 80, true, "%", 1, "" },
    { "fRelease", "Filter release", 0.01f, 20, 1, true, "s", 0.001f, "" },
    { "sync", "Movement sync", 0, 1, 0, true, "", 1, onOff },
    { "syncLength", "Movement sync length", 0, 16, 4, true, "", 1, "16 BARS|8 BARS|4 BARS|2 BARS|1 BAR|1/2D|1/2|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/16T" },
    { "syncEven", "Movement sync even", 0, 1, 0, true, "", 1, onOff },
    { "syncEvenLength", "Movement sync even length", 0, 8, 4, true, "", 1, "16 BARS|8 BARS|4 BARS|2 BARS|1 BAR|1/2|1/4|1/8|1/16" },
    { "eqBass", "EQ bass", -12, 12, 0, true, "dB", 0.1f, "" },
    { "eqMid", "EQ mid", -12, 12, 0, true, "dB", 0.1f, "" },
    { "eqTreble", "EQ treble", -12, 12, 0, true, "dB", 0.1f, "" },
    { "lfo1Wave", "LFO 1 wave", 0, 6, 0, true, "", 1, "Sine|Tri|Saw|Ramp|Square|S&H|Random" },
    { "lfo1Rate", "LFO 1 rate", 0.01f, 120, 2, true, "Hz", 0, "" },
    { "lfo1Smooth", "LFO 1 smooth", 0, 1, 0, true, "s", 0.001f, "" },
    { "lfo1Fade", "LFO 1 fade", 0, 100, 0, true, "%", 0.1f, "" },
    { "lfo1Retrig", "LFO 1 retrig", 0, 1, 0, true, "", 1, onOff },
    { "lfo1Sync", "LFO 1 sync", 0, 1, 0, true, "", 1, onOff },
    { "lfo1Div", "LFO 1 sync rate", 0, 22, 11, true, "", 1, "8 bars|6 bars|5 bars|4 bars|3 bars|2 bars|1.5 bars|1 bar|1/2|1/2D|1/2T|1/4|1/4D|1/4T|1/8|1/8D|1/8T|1/16|1/16D|1/16T|1/32|1/32D|1/32T" },
    { "lfo2Wave", "LFO 2 wave", 0, 6, 0, true, "", 1, "Sine|Tri|Saw|Ramp|Square|S&H|Random" },
    { "lfo2Rate", "LFO 2 rate", 0.01f, 120, 2, true, "Hz", 0, "" },
    { "lfo2Smooth", "LFO 2 smooth", 0, 1, 0, true, "s", 0.001f, "" },
    { "lfo2Fade", "LFO 2 fade", 0, 100, 0, true, "%", 0.1f, "" },
    { "lfo2Retrig", "LFO 2 retrig", 0, 1, 0, true, "", 1, onOff },
    { "lfo2Sync", "LFO 2 sync", 0, 1, 0, true, "", 1, onOff },
    { "lfo2Div", "LFO 2 sync rate", 0, 22, 11, true, "", 1, "8 bars|6 bars|5 bars|4 bars|3 bars|2 bars|1.5 bars|1 bar|1/2|1/2D|1/2T|1/4|1/4D|1/4T|1/8|1/8D|1/8T|1/16|1/16D|1/16T|1/32|1/32D|1/32T" },
    { "lfo3Wave", "LFO 3 wave", 0, 6, 0, true, "", 1, "Sine|Tri|Saw|Ramp|Square|S&H|Random" },
    { "lfo3Rate", "LFO 3 rate", 0.01f, 120, 2, true, "Hz", 0, "" },
    { "lfo3Smooth", "LFO 3 smooth", 0, 1, 0, true, "s", 0.001f, "" },
    { "lfo3Fade", "LFO 3 fade", 0, 100, 0, true, "%", 0.1f, "" },
    { "lfo3Retrig", "LFO 3 retrig", 0, 1, 0, true, "", 1, onOff },
    { "lfo3Sync", "LFO 3 sync", 0, 1, 0, true, "", 1, onOff },
    { "lfo3Div", "LFO 3 sync rate", 0, 22, 11, true, "", 1, "8 bars|6 bars|5 bars|4 bars|3 bars|2 bars|1.5 bars|1 bar|1/2|1/2D|1/2T|1/4|1/4D|1/4T|1/8|1/8D|1/8T|1/16|1/16D|1/16T|1/32|1/32D|1/32T" },
};

// Differs from the core row in two ways: it gives the text shown at the default, and it has no
// automatable field, since the test wants that of all of these.
struct ShapeRow
{
    const char* id;
    const char* name;
    float start, end, defaultValue;
    const char* label;
    // Pins the sign, the decimals and the unit together: 70 shows as "+70 %" for the comb
    // feedback, while the drive's 40 shows as "40 %".
    const char* defaultText;
    float step;
    const char* texts;
};

// The SHAPE parameters follow the core ones, in host order, each with its unit, default text and step.
const ShapeRow shapeParameters[] {
    { "shapeEqOn", "Shape EQ", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeTilt", "Shape tilt", -12, 12, 6, "dB", "+6.0 dB", 0.1f, "" },
    { "shapeVowel", "Shape vowel", 0, 5, 0, "", "OFF", 1, "OFF|AH|EH|EE|OH|OO" },
    { "shapeDriveOn", "Shape drive", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeDrive", "Shape drive amount", 0, 100, 40, "%", "40 %", 1, "" },
    { "shapeSymmetry", "Shape symmetry", 0, 100, 20, "%", "20 %", 1, "" },
    { "shapeFoldOn", "Shape fold", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeFolds", "Shape folds", 1, 8, 2.5f, "", "2.50", 0.01f, "" },
    { "shapeBias", "Shape bias", -100, 100, 0, "%", "0 %", 1, "" },
    { "shapeCrushOn", "Shape crush", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeBits", "Shape bits", 1, 16, 4, "", "4.0", 0.1f, "" },
    { "shapeRate", "Shape rate", 500, 48000, 4000, "Hz", "4.00 kHz", 0, "" },
    { "shapeExciteOn", "Shape excite", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeExcite", "Shape excite amount", 0, 100, 50, "%", "50 %", 1, "" },
    { "shapeExciteFrom", "Shape excite from", 500, 8000, 2000, "Hz", "2.00 kHz", 0, "" },
    { "shapeCombOn", "Shape comb", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeCombTune", "Shape comb tune", -24, 24, 12, "st", "+12 st", 1, "" },
    { "shapeCombFeedback", "Shape comb feedback", -95, 95, 70, "%", "+70 %", 1, "" },
    { "shapeCombSweep", "Shape comb sweep", 0, 100, 0, "%", "0 %", 1, "" },
    { "shapeBellOn", "Shape bell", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeRing", "Shape ring", 0, 4, 1.41f, "", "x1.41", 0.01f, "" },
    { "shapeShift", "Shape shift", 0, 500, 0, "Hz", "0 Hz", 1, "" },
    { "shapeChopOn", "Shape chop", 0, 1, 0, "", "Off", 1, onOff },
    { "shapeChopRate", "Shape chop rate", 0, 7, 5, "", "1/16", 1, "1/2|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32" },
    { "shapeChopDepth", "Shape chop depth", 0, 100, 100, "%", "100 %", 1, "" },
};

juce::RangedAudioParameter& parameter (VizidazoziProcessor& p, const juce::String& id)
{
    auto* found = p.parameters.getParameter (id);
    // An unknown ID throws, which fails the one test and names the ID, where using a null pointer
    // would bring down the whole run.
    if (found == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());
    return *found;
}

// Takes a plain value, such as 632 for "cutoff". The conversion to 0 to 1 snaps it to the
// parameter's step first, so the text is that of the nearest value the parameter can hold. The 100
// is a length limit, far above these texts.
juce::String textOf (VizidazoziProcessor& p, const juce::String& id, float plain)
{
    auto& param = parameter (p, id);
    return param.getText (param.convertTo0to1 (plain), 100);
}

// The text a choice or a switch shows at each of its positions, joined by "|"; empty for the others.
juce::String positionTexts (const juce::RangedAudioParameter& p)
{
    // Other parameters have no short list of positions, and their rows hold an empty text to
    // match.
    if (dynamic_cast<const juce::AudioParameterChoice*> (&p) == nullptr && dynamic_cast<const juce::AudioParameterBool*> (&p) == nullptr)
        return {};
    juce::StringArray texts;
    const auto& range = p.getNormalisableRange();
    // Steps through the plain positions with the end included: a range of 0 to 3 gives four texts,
    // a switch gives two. Small whole numbers are exact in a float, so the last one is not missed.
    for (float index = range.start; index <= range.end; index += 1.0f)
        texts.add (p.getText (p.convertTo0to1 (index), 100));
    return texts.joinIntoString ("|");
}

// Shared by both table tests. The messages carry the parameter's ID, since a line number in here
// would not tell which row failed.
void expectUnitStepAndTexts (const juce::RangedAudioParameter& p, const char* label, float step, const char* texts)
{
    EXPECT_EQ (p.getLabel(), label) << p.getParameterID();
    EXPECT_FLOAT_EQ (p.getNormalisableRange().interval, step) << p.getParameterID();
    EXPECT_EQ (positionTexts (p), texts) << p.getParameterID();
}
} // namespace

TEST (ParameterLayout, CoreParametersInHostOrderWithRangesAndDefaults)
{
    VizidazoziProcessor processor;
    const auto& all = processor.getParameters();
    // The loop below indexes the processor's list by table row, so a list that is too short has to
    // stop the test first.
    ASSERT_GE (all.size(), (int) std::size (coreParameters));
    // Adding a core parameter without adding its row stops the build.
    static_assert (std::size (coreParameters) == vt::numCoreParameters);

    for (size_t i = 0; i < std::size (coreParameters); ++i)
    {
        const auto& row = coreParameters[i];
        // The processor hands out a base type without ID or range, so each entry is cast to the
        // type that has them.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[(int) i]);
        ASSERT_NE (ranged, nullptr) << row.id;
        EXPECT_EQ (ranged->getParameterID(), row.id) << "position " << i;
        EXPECT_EQ (ranged->getName (100), row.name) << row.id;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, row.start) << row.id;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, row.end) << row.id;
        // getDefaultValue gives the 0 to 1 form. Converting it to plain units can round, hence the
        // tolerance; the stored defaults are compared exactly in a test of their own.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue, 1e-3) << row.id;
        // "voices" is the one core row that expects false.
        EXPECT_EQ (ranged->isAutomatable(), row.automatable) << row.id;
        expectUnitStepAndTexts (*ranged, row.label, row.step, row.texts);
        EXPECT_FALSE (ranged->isMetaParameter()) << row.id;
        // JUCE's Audio Unit wrapper sorts parameters by this hint first, so a changed hint can
        // move a parameter in such a host.
        EXPECT_EQ (ranged->getVersionHint(), 1) << row.id;
    }
}

TEST (ParameterLayout, ShapeParametersFollowTheCoreOnes)
{
    VizidazoziProcessor processor;
    const auto& all = processor.getParameters();
    static_assert (std::size (shapeParameters) == vt::numShapeParameters);
    // An exact count, where the core test asks only for a minimum: a parameter added after the
    // SHAPE ones fails here.
    ASSERT_EQ (all.size(), vt::numCoreParameters + vt::numShapeParameters);

    for (size_t i = 0; i < std::size (shapeParameters); ++i)
    {
        const auto& row = shapeParameters[i];
        // SHAPE rows count on from the core ones: with 62 core parameters, row 0 is at host
        // position 62.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[vt::numCoreParameters + (int) i]);
        ASSERT_NE (ranged, nullptr) << row.id;
        EXPECT_EQ (ranged->getParameterID(), row.id) << "position " << vt::numCoreParameters + (int) i;
        EXPECT_EQ (ranged->getName (100), row.name) << row.id;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, row.start) << row.id;
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, row.end) << row.id;
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue, 1e-3) << row.id;
        // The processor is new and nothing has been set, so the current value is the default.
        EXPECT_EQ (ranged->getCurrentValueAsText(), row.defaultText) << row.id;
        expectUnitStepAndTexts (*ranged, row.label, row.step, row.texts);
        EXPECT_TRUE (ranged->isAutomatable()) << row.id;
        EXPECT_EQ (ranged->getVersionHint(), 1) << row.id;
    }
}

// Compares without a tolerance. A default that had gone to 0 to 1 and back could return a little
// off, such as 1.41 as 1.4099999, and a saved state would then hold that.
TEST (ParameterLayout, FreshInstanceStoresEveryDefaultExactly)
{
    VizidazoziProcessor processor;
    const auto stored = processor.parameters.copyState();
    const auto expectStored = [&] (const char* id, float defaultValue)
    {
        const auto child = stored.getChildWithProperty ("id", id);
        // A failed ASSERT leaves only the lambda, so the loops below go on and report the other
        // parameters as well.
        ASSERT_TRUE (child.hasProperty ("value")) << id;
        // Through the text a saved state holds, as a host or a later session reads it.
        const auto text = child.getProperty ("value").toString();
        EXPECT_EQ ((float) text.getDoubleValue(), defaultValue) << id << " stored as " << text;
        // The raw value is in plain units, like the table, and is what the running plugin reads.
        EXPECT_EQ (processor.parameters.getRawParameterValue (id)->load(), defaultValue) << id;
    };
    for (const auto& row : coreParameters)
        expectStored (row.id, row.defaultValue);
    for (const auto& row : shapeParameters)
        expectStored (row.id, row.defaultValue);
}

TEST (ParameterLayout, ShapeRanges)
{
    VizidazoziProcessor processor;
    auto& shift = parameter (processor, "shapeShift").getNormalisableRange();
    EXPECT_FLOAT_EQ (shift.convertFrom0to1 (0.5f), 125.0f); // 500 p^2
    // The step is 1 Hz, so 100.4 goes to the nearest whole number.
    EXPECT_FLOAT_EQ (shift.snapToLegalValue (100.4f), 100.0f);

    const struct { const char* id; float start, end; } logarithmic[] { { "shapeRate", 500, 48000 }, { "shapeExciteFrom", 500, 8000 } };
    for (const auto& row : logarithmic)
    {
        auto& range = parameter (processor, row.id).getNormalisableRange();
        // On a logarithmic range the middle of the travel is the geometric mean of the ends:
        // sqrt(500 * 8000) = 2000 Hz for "shapeExciteFrom" and about 4899 Hz for "shapeRate".
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), std::sqrt (row.start * row.end), 0.01f) << row.id;
        // The way back, by the same law: for "shapeExciteFrom", log(2000 / 500) / log(8000 / 500)
        // = log 4 / log 16 = 0.5.
        EXPECT_NEAR (range.convertTo0to1 (2000.0f), std::log (2000.0f / row.start) / std::log (row.end / row.start), 1e-6f) << row.id;
        EXPECT_FLOAT_EQ (range.snapToLegalValue (1234.5f), 1234.5f) << row.id << ": no step";
        // Values beyond either end are held at that end. This matters on the low side too, where a
        // logarithm of 0 or less has no use.
        EXPECT_FLOAT_EQ (range.snapToLegalValue (row.end * 2), row.end) << row.id;
        EXPECT_FLOAT_EQ (range.snapToLegalValue (1.0f), row.start) << row.id;
    }
    // The step is 0.1, so 4.04 goes down to 4.0.
    EXPECT_FLOAT_EQ (parameter (processor, "shapeBits").getNormalisableRange().snapToLegalValue (4.04f), 4.0f);
    EXPECT_EQ (textOf (processor, "shapeRate", 12000.0f), "12.0 kHz");
    // The lowest position reads as a word, not as "x0.00".
    EXPECT_EQ (textOf (processor, "shapeRing", 0.0f), "OFF");
    EXPECT_EQ (textOf (processor, "shapeBias", -20.0f), "-20 %");
    EXPECT_EQ (textOf (processor, "shapeCombTune", -5.0f), "-5 st");
    EXPECT_EQ (textOf (processor, "shapeTilt", -3.5f), "-3.5 dB");
}

// A skew that puts a chosen value at half travel is log(0.5) / log((centre - start) / (end -
// start)). For "attack", with 1 s in a range of 0 to 10 s, that is log 0.5 / log 0.1 = 0.3010.
TEST (ParameterLayout, SkewsPutTheCentreAtMidTravel)
{
    VizidazoziProcessor processor;
    const struct { const char* id; float centre; float skew; } rows[] {
        { "attack", 1.0f, 0.3010f }, { "decay", 1.0f, 0.2313f }, { "release", 2.0f, 0.3004f },
        { "fAttack", 1.0f, 0.3010f }, { "fRelease", 2.0f, 0.3004f }, { "cutoff", 632.0f, 0.1989f },
    };
    for (auto& row : rows)
    {
        auto& range = parameter (processor, row.id).getNormalisableRange();
        EXPECT_NEAR (range.skew, row.skew, 1e-3) << row.id;
        // One percent of the centre is allowed, so "cutoff" may be about 6 Hz away from 632.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), row.centre, row.centre * 0.01f) << row.id;
    }
    // The LFO rates are not built around a centre. Their skew is 0.3 itself, which puts about 11.9
    // Hz at half travel.
    EXPECT_FLOAT_EQ (parameter (processor, "lfo2Rate").getNormalisableRange().skew, 0.3f);
    EXPECT_FLOAT_EQ (parameter (processor, "attack").getNormalisableRange().interval, 0.001f);
}

TEST (ParameterLayout, ValueTexts)
{
    VizidazoziProcessor processor;
    // Rows sit where a text changes form. The cutoff's unit is chosen before rounding, so 999.7
    // shows as "1000 Hz" and 1000 as "1.00 kHz". Speed is a power of two: -1 is x0.50 and 4 is
    // x16.00. Pan snaps to whole steps first, so -0.4 is the centre and 0.5 becomes R1. A rounded
    // zero has no sign, and an LFO fade of 100 % reads as 2.00 s.
    const struct { const char* id; float plain; const char* text; } rows[] {
        { "cutoff", 999.7f, "1000 Hz" }, { "cutoff", 1000.0f, "1.00 kHz" }, { "cutoff", 632.0f, "632 Hz" },
        { "cutoff", 20000.0f, "20.00 kHz" },
        { "speed", -1.0f, "x0.50" }, { "speed", 0.0f, "x1.00" }, { "speed", 4.0f, "x16.00" },
        { "pan", -0.4f, "C" }, { "pan", 0.5f, "R1" }, { "pan", -30.0f, "L30" }, { "pan", 30.0f, "R30" },
        { "eqMid", 0.04f, "0.0 dB" }, { "eqMid", -0.06f, "-0.1 dB" }, { "eqBass", 3.5f, "+3.5 dB" },
        { "eqTreble", -12.0f, "-12.0 dB" },
        { "lfo1Fade", 50.0f, "1.00 s" }, { "lfo1Fade", 100.0f, "2.00 s" },
        { "lfo2Rate", 2.0f, "2.00 Hz" }, { "lfo2Rate", 12.5f, "12.5 Hz" }, { "lfo2Rate", 120.0f, "120 Hz" },
        { "lfo3Smooth", 0.25f, "0.25 s" },
        { "envAmount", 25.0f, "+25" }, { "envAmount", -25.0f, "-25" }, { "envAmount", 0.0f, "0" },
        { "decay", 0.5f, "0.500 s" }, { "fRelease", 2.0f, "2.000 s" },
    };
    for (auto& row : rows)
        EXPECT_EQ (textOf (processor, row.id, row.plain), row.text) << row.id << " at " << row.plain;
}

TEST (ParameterLayout, PanTextParsing)
{
    // The letter decides the side and the number only how far, so "l 25" and "L-25" both give -25.
    // A bare number keeps its own sign. A letter without a number, an empty text and an unknown
    // one all give the centre.
    const struct { const char* text; float plain; } rows[] {
        { "l 25", -25.0f }, { "L-25", -25.0f }, { "r", 0.0f }, { "R40", 40.0f }, { "-40", -40.0f },
        { "C", 0.0f }, { "  c ", 0.0f }, { "", 0.0f }, { "xyz", 0.0f },
    };
    for (auto& row : rows)
        EXPECT_FLOAT_EQ (vt::textToPan (row.text), row.plain) << "'" << row.text << "'";
}

TEST (ParameterLayout, EveryValueTextReadsBackToItsValue)
{
    VizidazoziProcessor processor;
    // 62 core and 25 SHAPE parameters. Written as a number, so that a change in either count has
    // to be made here as well.
    ASSERT_EQ (processor.getParameters().size(), 87);
    // A host's generic editor types a parameter's own text back: it must land in the same display step, so
    // that it shows the same text again.
    for (auto* base : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        ASSERT_NE (p, nullptr);
        // Both ends, the default and uneven points between them, as a text that is too coarse for
        // its curve goes wrong at some positions and not at others.
        for (const float position : { 0.0f, 0.03f, 0.1f, 0.27f, 0.37f, 0.5f, 0.64f, 0.81f, 0.93f, 1.0f, p->getDefaultValue() })
        {
            // Going to plain units and back puts the position on the parameter's step, so the text
            // belongs to a value the parameter can really hold.
            const float snapped = p->convertTo0to1 (p->convertFrom0to1 (position));
            const auto text = p->getText (snapped, 100);
            const float back = p->getValueForText (text);
            // The texts are compared, not the values: rounding for display loses digits, so the
            // value read back may differ slightly as long as it shows the same.
            EXPECT_EQ (p->getText (back, 100), text) << p->getParameterID() << " at " << p->convertFrom0to1 (snapped)
                                                      << " reads back as " << p->convertFrom0to1 (back);
        }
    }

    // The texts that landed elsewhere, and typed forms of them.
    const struct { const char* id; const char* text; float plain; } rows[] {
        { "speed", "x6.87", 2.780310f }, { "speed", "6.87", 2.780310f }, { "speed", "x0", -4.0f },
        { "cutoff", "11.25 kHz", 11250.0f }, { "cutoff", "632 Hz", 632.0f }, { "cutoff", "2k", 2000.0f },
        { "lfo1Fade", "1.44 s", 72.0f }, { "lfo2Fade", "1.44 s", 72.0f }, { "lfo3Fade", "1.44 s", 72.0f },
        { "lfo1Fade", "30 %", 30.0f },
        { "shapeRate", "4.00 kHz", 4000.0f }, { "shapeRate", "12.5 kHz", 12500.0f }, { "shapeRate", "800 Hz", 800.0f },
        { "shapeExciteFrom", "2.50 kHz", 2500.0f },
        { "shapeRing", "x3.44", 3.44f }, { "shapeRing", "OFF", 0.0f },
        { "volume", "-3.0", -3.0f }, { "eqBass", "+3.5 dB", 3.5f }, { "decay", "0.500 s", 0.5f },
        { "volume", "1e4294967297", 0.0f }, // no number (not 1e1, where an int exponent wraps): 0 dB
    };
    // Speed is read as a power of two: log2(6.87) = 2.7803, and "x0" ends at the range's start,
    // -4. A fade of "1.44 s" is 72 %, as 2.00 s is 100 %, while "30 %" is taken as it stands. A
    // "k" multiplies by 1000, also without "Hz".
    for (const auto& row : rows)
    {
        auto& p = parameter (processor, row.id);
        // The tolerance is a thousandth of the value, but not less than 0.001: 11250 Hz may be
        // 11.25 Hz off, 0.5 s only 0.001 s.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (row.text)), row.plain, 1.0e-3f * std::max (1.0f, std::abs (row.plain)))
            << row.id << " '" << row.text << "'";
    }
}

TEST (ParameterLayout, NoteNamesAndSeconds)
{
    // The octave is the key divided by 12, less 2: 57 is 4 * 12 + 9, so A in octave 2. Keys
    // outside 0 to 127 are named as the nearest end.
    const struct { int note; const char* name; } rows[] {
        { 60, "C3" }, { 61, "C#3" }, { 0, "C-2" }, { 127, "G8" }, { -5, "C-2" }, { 200, "G8" }, { 57, "A2" },
    };
    for (auto& row : rows)
        EXPECT_EQ (vt::noteName (row.note), row.name) << row.note;
    // Two decimals, also for whole seconds.
    EXPECT_EQ (vt::formatSeconds (1.25), "1.25 s");
    EXPECT_EQ (vt::formatSeconds (20.0), "20.00 s");
}

TEST (ParameterLayout, SharedTables)
{
    EXPECT_EQ (vt::syncLengthTable[4].label, juce::String ("1 BAR"));
    // Entry 8 is "1/2T", a half note triplet. Its length is in quarter notes: 2 * 2 / 3 = 4 / 3.
    EXPECT_DOUBLE_EQ (vt::syncLengthTable[8].length, 4.0 / 3.0);
    // The first five entries of the list are whole bars and entry 5, "1/2D", is the first note
    // value, so the flag has to change here.
    EXPECT_FALSE (vt::syncLengthTable[5].inBars);
    EXPECT_EQ (vt::lfoDivisionTable[11].label, juce::String ("1/4"));
    // The LFO table gives its lengths in bars, note values included: a quarter note is 0.25, a
    // quarter of a 4/4 bar. The other table counts in quarter notes, so their figures cannot be
    // exchanged.
    EXPECT_FLOAT_EQ (vt::lfoDivisionTable[11].bars, 0.25f);
    EXPECT_EQ (vt::lfoWaveNames[5], juce::String ("S&H"));

    VizidazoziProcessor processor;
    auto* even = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, "syncEvenLength"));
    ASSERT_NE (even, nullptr);
    // A state holds a choice as its position, so reordering these names would change what saved
    // values mean.
    EXPECT_EQ (even->choices.joinIntoString (","), "16 BARS,8 BARS,4 BARS,2 BARS,1 BAR,1/2,1/4,1/8,1/16");
}

TEST (ParameterLayout, MigrationCompletesMissingParameters)
{
    VizidazoziProcessor processor;
    auto complete = processor.parameters.copyState();

    // A ValueTree is a handle to shared data. Without a deep copy, removing children would strip
    // the complete state too, and the child counts below could not be compared.
    auto stripped = complete.createCopy();
    for (auto id : { "keyTrack", "filterVelocity", "cutoff" })
        stripped.removeChild (stripped.getChildWithProperty ("id", id), nullptr);
    // This is a handle to the child inside the stripped state, so setting it changes that state.
    // The value -20 differs from the default of -3, so it shows whether migration keeps what is
    // there.
    auto marker = stripped.getChildWithProperty ("id", "volume");
    marker.setProperty ("value", -20.0f, nullptr);

    const auto migrated = processor.migrateParameterState (stripped);
    EXPECT_EQ (migrated.getNumChildren(), complete.getNumChildren());
    // A missing key track is filled with position 0, not with a new instance's default of 1.
    EXPECT_FLOAT_EQ ((float) migrated.getChildWithProperty ("id", "keyTrack").getProperty ("value"), 0.0f);
    // Filled with 0 as well, where a new instance has 50.
    EXPECT_FLOAT_EQ ((float) migrated.getChildWithProperty ("id", "filterVelocity").getProperty ("value"), 0.0f);
    // Missing in the same way, but filled with its ordinary default.
    EXPECT_FLOAT_EQ ((float) migrated.getChildWithProperty ("id", "cutoff").getProperty ("value"), 20000.0f);
    // The type name JUCE's parameter state gives its own children, so an added one has to carry it
    // as well.
    EXPECT_EQ (migrated.getChildWithProperty ("id", "cutoff").getType().toString(), "PARAM");
    EXPECT_FLOAT_EQ ((float) migrated.getChildWithProperty ("id", "volume").getProperty ("value"), -20.0f);

    // The filled-in values have to reach the live parameters too, not just the tree. The "0" read
    // here is the name of key track position 0.
    processor.parameters.replaceState (migrated);
    EXPECT_EQ (processor.parameters.getParameter ("keyTrack")->getCurrentValueAsText(), "0");
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("filterVelocity")->load(), 0.0f);
}
