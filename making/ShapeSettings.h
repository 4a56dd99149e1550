#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

namespace vt
{
// Card indices, wherever a SHAPE card is named by number.
enum ShapeCard : int
{
    shapeCardEq = 0,
    shapeCardDrive,
    shapeCardFold,
    shapeCardCrush,
    shapeCardExcite,
    shapeCardComb,
    shapeCardBell,
    shapeCardChop
};

inline constexpr int numShapeCards = 8;
inline constexpr int numShapeParameters = 25;

using ShapeOrder = std::array<int, numShapeCards>;
inline constexpr ShapeOrder defaultShapeOrder { 0, 1, 2, 3, 4, 5, 6, 7 };

// The SHAPE parameter set as one record: fields in parameter order, then the card order.
struct ShapeSettings
{
    bool eqOn = false;
    float tilt = 6.0f;
    int vowel = 0;
    bool driveOn = false;
    float drive = 40.0f;
    float symmetry = 20.0f;
    bool foldOn = false;
    float folds = 2.5f;
    float bias = 0.0f;
    bool crushOn = false;
    float bits = 4.0f;
    float rate = 4000.0f;
    bool exciteOn = false;
    float excite = 50.0f;
    float exciteFrom = 2000.0f;
    bool combOn = false;
    float combTune = 12.0f;
    float combFeedback = 70.0f;
    float combSweep = 0.0f;
    bool bellOn = false;
    float ring = 1.41f;
    float shift = 0.0f;
    bool chopOn = false;
    int chopRate = 5;
    float chopDepth = 100.0f;
    ShapeOrder order = defaultShapeOrder;
    // Not a parameter: the chain ends with peak normalisation when the recording is normalised over a selection.
    bool normaliseSelection = false;

    bool anyProcessOn() const noexcept
    {
        return eqOn || driveOn || foldOn || crushOn || exciteOn || combOn || bellOn || chopOn;
    }

    // Exact comparison: NaN never equals anything, so a NaN setting always asks for new SHAPE work.
    bool operator== (const ShapeSettings&) const = default;
};

// The vowel and chop rate choices, built once per process.
const juce::StringArray& shapeVowelNames();
const juce::StringArray& shapeChopRateNames();

juce::String formatTilt (float v, int);
juce::String formatPercent (float v, int);
juce::String formatSignedPercent (float v, int);
juce::String formatSemitones (float v, int);
juce::String formatFrequency (float v, int);
juce::String formatOneDecimal (float v, int);
juce::String formatTwoDecimals (float v, int);
juce::String formatRing (float v, int);
// The frequency texts and the ring's read back to their values ("4.00 kHz" is 4000, "OFF" is 0).
float textToFrequency (const juce::String& text);
float textToRing (const juce::String& text);

// Appends one on/off card switch, default off.
void addShapeSwitch (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                     const juce::String& name);

// Appends the 25 SHAPE parameters after the core ones, in host order.
void addShapeParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

// Reads the raw parameter values and the card order; a missing parameter reads as 0. Leaves
// normaliseSelection false.
ShapeSettings shapeSettingsFromParameters (const juce::AudioProcessorValueTreeState& parameters);

// The card order kept as the state property "shapeOrder"; anything but eight distinct values 0..7 gives 0..7.
ShapeOrder readShapeOrder (const juce::AudioProcessorValueTreeState& parameters);
ShapeOrder parseShapeOrder (const juce::String& text);
void writeShapeOrder (juce::AudioProcessorValueTreeState& parameters, const ShapeOrder& order);
} // namespace vt
