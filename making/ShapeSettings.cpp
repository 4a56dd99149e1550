/*
 * Registers the shaping parameters of the plug-in, converts their values to and from text, and
 * gathers the current ones into a plain settings struct. Registration and gathering are joined by
 * the parameter id strings alone. The order of the cards is not a parameter: it is kept as text in
 * the parameters' state tree and checked whenever it is read.
 */
#include "making/ShapeSettings.h"
#include "platform/ExactDefaultRange.h"
#include "platform/NumberReading.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace vt
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;
using TextFunction = juce::String (*) (float, int);
using TextToValue = float (*) (const juce::String&);

// The key under which the order is stored; a tree that holds it under another name reads as the
// default order.
const juce::Identifier shapeOrderProperty { "shapeOrder" };

// Ties to even, as the value texts round.
long roundEven (float v) noexcept { return std::lrint (v); }

void addLinear (Layout& layout, const juce::String& id, const juce::String& name, float start, float end, float step,
                float defaultValue, const juce::String& label, TextFunction text, TextToValue reader = textToNumber)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, exactAtDefault ({ start, end, step }, defaultValue), defaultValue,
        FloatAttributes().withLabel (label).withStringFromValueFunction (text).withValueFromStringFunction (reader)));
}

// start * (end / start)^p, without a step; snapping only clamps.
void addLogarithmic (Layout& layout, const juce::String& id, const juce::String& name, float start, float end,
                     float defaultValue)
{
    // Equal steps of p multiply the frequency by equal factors: from 500 to 8000, p = 0.5 reads
    // 500 * 16^0.5 = 2000 Hz. The second function must stay the inverse of the first, and start
    // must be above 0 for the logarithm.
    juce::NormalisableRange<float> range (
        start, end,
        [] (float low, float high, float p) { return low * std::pow (high / low, p); },
        [] (float low, float high, float v) { return std::log (v / low) / std::log (high / low); },
        [] (float low, float high, float v) { return juce::jlimit (low, high, v); });
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, exactAtDefault (range, defaultValue), defaultValue,
        FloatAttributes().withLabel ("Hz").withStringFromValueFunction (formatFrequency).withValueFromStringFunction (textToFrequency)));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
}

// An id with no parameter gives 0 instead of failing, so a misspelt one shows up as a switch that
// stays off or a value stuck at 0. Each load stands alone: values changed together may be seen
// partly old and partly new.
float rawValue (const juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto* value = parameters.getRawParameterValue (id);
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

bool switchOn (const juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    return rawValue (parameters, id) > 0.5f;
}

// std::lround has no dependable result for NaN or infinity, hence the test before it. With highest
// 5, 2.6 gives 3, 9 gives 5 and -1 gives 0.
int roundedIndex (float v, int highest)
{
    if (! std::isfinite (v))
        return 0;
    return (int) std::clamp (std::lround (v), 0L, (long) highest);
}
} // namespace

// The position in this list is the number shapeEq uses as its table row, so entries cannot be
// reordered on their own.
const juce::StringArray& shapeVowelNames()
{
    static const juce::StringArray names { "OFF", "AH", "EH", "EE", "OH", "OO" };
    return names;
}

const juce::StringArray& shapeChopRateNames()
{
    static const juce::StringArray names { "1/2", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32" };
    return names;
}

juce::String formatTilt (float v, int)
{
    // Halves round away from zero here, unlike the other texts.
    const double a = std::round ((double) v * 10.0) / 10.0;
    // Also catches the negative zero left by small negative values: -0.04 rounds to -0.0 and reads
    // "0 dB".
    if (std::abs (a) < 0.05)
        return "0 dB";
    return (a > 0.0 ? "+" : "") + juce::String (a, 1) + " dB";
}

juce::String formatPercent (float v, int)
{
    return juce::String (roundEven (v)) + " %";
}

// The sign is chosen after rounding, so 0.4 reads "0 %" and 0.6 reads "+1 %"; a minus comes with
// the number itself.
juce::String formatSignedPercent (float v, int)
{
    const long r = roundEven (v);
    return (r >= 1 ? "+" : "") + juce::String (r) + " %";
}

juce::String formatSemitones (float v, int)
{
    const long r = roundEven (v);
    return (r >= 1 ? "+" : "") + juce::String (r) + " st";
}

// 1234 reads "1.23 kHz" and 12345 reads "12.3 kHz". The number of decimals follows the unrounded
// value too, so 9999 reads "10.00 kHz".
juce::String formatFrequency (float v, int)
{
    // The unit switch tests the unrounded value, so 999.6 reads "1000 Hz".
    if (v >= 1000.0f)
        return juce::String (v / 1000.0f, v < 10000.0f ? 2 : 1) + " kHz";
    return juce::String (roundEven (v)) + " Hz";
}

juce::String formatOneDecimal (float v, int)
{
    return juce::String (v, 1);
}

juce::String formatTwoDecimals (float v, int)
{
    return juce::String (v, 2);
}

// Uses the same limit as shapeBell, so OFF is shown exactly when the ring stage is skipped.
juce::String formatRing (float v, int)
{
    if (v < 0.01f)
        return "OFF";
    return "x" + juce::String (v, 2);
}

// A unit starting with k or K multiplies by 1000, so 2.5 with kHz gives 2500; other units, or
// none, are taken as Hz.
float textToFrequency (const juce::String& text)
{
    const auto read = readTextValue (text);
    return finiteFloat (read.unit.startsWithIgnoreCase ("k") ? read.number * 1000.0 : read.number);
}

// Accepts the word formatRing writes, in upper or lower case and with spaces around it, before the
// text is treated as a number.
float textToRing (const juce::String& text)
{
    if (text.trim().equalsIgnoreCase ("OFF"))
        return 0.0f;
    return textToNumber (text);
}

void addShapeSwitch (Layout& layout, const juce::String& id, const juce::String& name)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
}

// The ids must match those in shapeSettingsFromParameters letter for letter. The card switches
// start off, while the controls behind them already hold usable defaults.
void addShapeParameters (Layout& layout)
{
    addShapeSwitch (layout, "shapeEqOn", "Shape EQ");
    addLinear (layout, "shapeTilt", "Shape tilt", -12.0f, 12.0f, 0.1f, 6.0f, "dB", formatTilt);
    addChoice (layout, "shapeVowel", "Shape vowel", shapeVowelNames(), 0);

    addShapeSwitch (layout, "shapeDriveOn", "Shape drive");
    addLinear (layout, "shapeDrive", "Shape drive amount", 0.0f, 100.0f, 1.0f, 40.0f, "%", formatPercent);
    addLinear (layout, "shapeSymmetry", "Shape symmetry", 0.0f, 100.0f, 1.0f, 20.0f, "%", formatPercent);

    addShapeSwitch (layout, "shapeFoldOn", "Shape fold");
    addLinear (layout, "shapeFolds", "Shape folds", 1.0f, 8.0f, 0.01f, 2.5f, {}, formatTwoDecimals);
    addLinear (layout, "shapeBias", "Shape bias", -100.0f, 100.0f, 1.0f, 0.0f, "%", formatSignedPercent);

    addShapeSwitch (layout, "shapeCrushOn", "Shape crush");
    addLinear (layout, "shapeBits", "Shape bits", 1.0f, 16.0f, 0.1f, 4.0f, {}, formatOneDecimal);
    addLogarithmic (layout, "shapeRate", "Shape rate", 500.0f, 48000.0f, 4000.0f);

    addShapeSwitch (layout, "shapeExciteOn", "Shape excite");
    addLinear (layout, "shapeExcite", "Shape excite amount", 0.0f, 100.0f, 1.0f, 50.0f, "%", formatPercent);
    addLogarithmic (layout, "shapeExciteFrom", "Shape excite from", 500.0f, 8000.0f, 2000.0f);

    addShapeSwitch (layout, "shapeCombOn", "Shape comb");
    addLinear (layout, "shapeCombTune", "Shape comb tune", -24.0f, 24.0f, 1.0f, 12.0f, "st", formatSemitones);
    addLinear (layout, "shapeCombFeedback", "Shape comb feedback", -95.0f, 95.0f, 1.0f, 70.0f, "%", formatSignedPercent);
    addLinear (layout, "shapeCombSweep", "Shape comb sweep", 0.0f, 100.0f, 1.0f, 0.0f, "%", formatPercent);

    addShapeSwitch (layout, "shapeBellOn", "Shape bell");
    addLinear (layout, "shapeRing", "Shape ring", 0.0f, 4.0f, 0.01f, 1.41f, {}, formatRing, textToRing);
    {
        // Skew 0.5: a position p reads 500 p^2 Hz.
        constexpr float shiftSkew = 0.5f;
        // The skew gives low shifts more of the travel: the first half covers 0 to 125 Hz.
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { "shapeShift", 1 }, "Shape shift", exactAtDefault ({ 0.0f, 500.0f, 1.0f, shiftSkew }, 0.0f),
            0.0f, FloatAttributes().withLabel ("Hz").withStringFromValueFunction (formatFrequency).withValueFromStringFunction (textToFrequency)));
    }

    addShapeSwitch (layout, "shapeChopOn", "Shape chop");
    addChoice (layout, "shapeChopRate", "Shape chop rate", shapeChopRateNames(), 5);
    addLinear (layout, "shapeChopDepth", "Shape chop depth", 0.0f, 100.0f, 1.0f, 100.0f, "%", formatPercent);
}

// Copies the values one by one into a struct that no longer follows the parameters, so later
// changes do not reach work that already holds it.
ShapeSettings shapeSettingsFromParameters (const juce::AudioProcessorValueTreeState& parameters)
{
    const auto& p = parameters;
    ShapeSettings s;
    s.eqOn = switchOn (p, "shapeEqOn");
    s.tilt = rawValue (p, "shapeTilt");
    s.vowel = roundedIndex (rawValue (p, "shapeVowel"), shapeVowelNames().size() - 1);
    s.driveOn = switchOn (p, "shapeDriveOn");
    s.drive = rawValue (p, "shapeDrive");
    s.symmetry = rawValue (p, "shapeSymmetry");
    s.foldOn = switchOn (p, "shapeFoldOn");
    s.folds = rawValue (p, "shapeFolds");
    s.bias = rawValue (p, "shapeBias");
    s.crushOn = switchOn (p, "shapeCrushOn");
    s.bits = rawValue (p, "shapeBits");
    s.rate = rawValue (p, "shapeRate");
    s.exciteOn = switchOn (p, "shapeExciteOn");
    s.excite = rawValue (p, "shapeExcite");
    s.exciteFrom = rawValue (p, "shapeExciteFrom");
    s.combOn = switchOn (p, "shapeCombOn");
    s.combTune = rawValue (p, "shapeCombTune");
    s.combFeedback = rawValue (p, "shapeCombFeedback");
    s.combSweep = rawValue (p, "shapeCombSweep");
    s.bellOn = switchOn (p, "shapeBellOn");
    s.ring = rawValue (p, "shapeRing");
    s.shift = rawValue (p, "shapeShift");
    s.chopOn = switchOn (p, "shapeChopOn");
    s.chopRate = roundedIndex (rawValue (p, "shapeChopRate"), shapeChopRateNames().size() - 1);
    s.chopDepth = rawValue (p, "shapeChopDepth");
    s.order = readShapeOrder (p);
    // No parameter stands behind this one; a caller that wants it on has to set it afterwards.
    s.normaliseSelection = false;
    return s;
}

// Accepts nothing but a permutation of 0 to 7 and otherwise returns the whole default order, so no
// card is missing or listed twice.
ShapeOrder parseShapeOrder (const juce::String& text)
{
    // Empty pieces between commas are kept, so ",1,2,3,4,5,6,7" has eight pieces.
    const auto pieces = juce::StringArray::fromTokens (text, ",", "");
    if (pieces.size() != numShapeCards)
        return defaultShapeOrder;

    ShapeOrder order {};
    std::array<bool, numShapeCards> seen {};
    for (int i = 0; i < numShapeCards; ++i)
    {
        const auto piece = pieces[i].trim();
        // An empty piece skips the digit loop, keeps this 0 and so counts as card 0.
        int value = 0;
        for (auto c = piece.getCharPointer(); ! c.isEmpty(); ++c)
        {
            if (*c < '0' || *c > '9')
                return defaultShapeOrder;
            // Capping after each digit stops long digit strings from overflowing: 12 goes to 1,
            // then to 8, and is refused. 03 still reads as 3.
            value = std::min (value * 10 + (int) (*c - '0'), numShapeCards); // any value past 7 is refused below
        }
        // Eight values below 8 without a repeat must be 0 to 7 once each, so no further check is
        // needed.
        if (value >= numShapeCards || seen[(size_t) value])
            return defaultShapeOrder;
        seen[(size_t) value] = true;
        order[(size_t) i] = value;
    }
    return order;
}

ShapeOrder readShapeOrder (const juce::AudioProcessorValueTreeState& parameters)
{
    const auto& state = parameters.state;
    if (! state.isValid())
        return defaultShapeOrder;
    return parseShapeOrder (state.getProperty (shapeOrderProperty).toString());
}

// Writes the comma-separated form parseShapeOrder reads. The order is not checked here: one with
// repeats is stored but reads back as the default. The null undo manager keeps the change out of
// any undo history.
void writeShapeOrder (juce::AudioProcessorValueTreeState& parameters, const ShapeOrder& order)
{
    if (! parameters.state.isValid())
        return;
    juce::StringArray pieces;
    for (const int card : order)
        pieces.add (juce::String (card));
    // The tree notifies its listeners only when the text changed.
    parameters.state.setProperty (shapeOrderProperty, pieces.joinIntoString (","), nullptr);
}
} // namespace vt
