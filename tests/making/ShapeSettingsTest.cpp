// The SHAPE parameter record, its card order property and its value texts.
#include "making/ShapeSettings.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>

namespace
{
// The least processor a parameter tree needs.
class TreeOwner : public juce::AudioProcessor
{
public:
    // AudioProcessorValueTreeState needs a processor to attach its parameters to, and these are
    // the functions a concrete one must define. The tree keeps a reference to it, so the tests
    // declare the owner before the tree and it is destroyed after it.
    const juce::String getName() const override { return "tree"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // One program rather than none, as JUCE advises, because some hosts cope badly with zero.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// The real parameters with their real ranges, for tests of defaults and of the order property. A
// layout can be moved but not copied, so it is built anew for each tree.
juce::AudioProcessorValueTreeState::ParameterLayout shapeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    vt::addShapeParameters (layout);
    return layout;
}

// Plain floats under SHAPE IDs, so raw values the real ranges would snap can be set.
juce::AudioProcessorValueTreeState::ParameterLayout looseLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // As floats the switches can hold 0.5 and 0.51, which shows where off turns into on; a bool
    // parameter would snap to 0 or 1 first.
    for (const char* id : { "shapeEqOn", "shapeDriveOn" })
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
    // The range reaches beyond the valid choices on both sides, so that clamping can be observed,
    // for example with -3 or 7.6.
    for (const char* id : { "shapeVowel", "shapeChopRate", "shapeBits" })
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                 juce::NormalisableRange<float> (-10.0f, 20.0f), 0.0f));
    return layout;
}

void setRaw (juce::AudioProcessorValueTreeState& tree, const char* id, float raw)
{
    // getParameter returns null for an ID the tree lacks, so id must belong to the layout in use.
    auto* p = tree.getParameter (id);
    // A parameter is set by its position from 0 to 1 in its range: in the loose layout 5.7 becomes
    // (5.7 + 10) / 30 = 0.523 and reads back as 5.7, up to float rounding.
    p->setValueNotifyingHost (p->convertTo0to1 (raw));
}

// Joins the card numbers without separators. This stays unambiguous because the numbers have one
// digit.
std::string text (const vt::ShapeOrder& order)
{
    std::string s;
    for (int card : order)
        s += std::to_string (card);
    return s;
}
} // namespace

TEST (ShapeSettings, CardOrderText)
{
    // A valid text has exactly eight pieces, each a plain number from 0 to 7 with optional spaces
    // around it, and no number twice. One bad piece discards the whole text for the default order
    // instead of being repaired. Leading zeros are fine, but a number too large for an int must
    // not wrap into a valid one.
    const struct
    {
        const char* text;
        const char* order;
    } rows[] {
        { "7,6,5,4,3,2,1,0", "76543210" },
        { "3, 1,2,0,4,5,6,7", "31204567" },
        { ",1,2,3,4,5,6,7", "01234567" }, // the empty first piece reads 0
        { " 2 ,0,1,3,4,5,6, 7 ", "20134567" },
        { "1,0,2,3,4,5,6", "01234567" },
        { "1,0,2,3,4,5,6,7,8", "01234567" },
        { "1,1,2,3,4,5,6,7", "01234567" },
        { "8,1,2,3,4,5,6,0", "01234567" },
        { "+1,0,2,3,4,5,6,7", "01234567" },
        { "1a,0,2,3,4,5,6,7", "01234567" },
        { "", "01234567" },
        { ",,,,,,,", "01234567" }, // eight zeros repeat
        { "00000000000000000001,0,2,3,4,5,6,7", "10234567" },
        { "99999999999,0,2,3,4,5,6,7", "01234567" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (text (vt::parseShapeOrder (row.text)), row.order) << "'" << row.text << "'";
}

TEST (ShapeSettings, CardOrderLivesInTheTreeState)
{
    TreeOwner owner;
    juce::AudioProcessorValueTreeState tree (owner, nullptr, "P", shapeLayout());
    // A tree saved without the property must still give a usable order.
    EXPECT_EQ (vt::readShapeOrder (tree), vt::defaultShapeOrder) << "no property";

    int changes = 0;
    struct Counter : juce::ValueTree::Listener
    {
        int& count;
        explicit Counter (int& c) : count (c) {}
        // The comparison adds 1 for the order property and 0 for other properties, so unrelated
        // changes do not disturb the count.
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { count += id == juce::Identifier ("shapeOrder"); }
    } counter { changes };
    tree.state.addListener (&counter);

    std::mt19937 random (7);
    auto order = vt::defaultShapeOrder;
    for (int round = 0; round < 20; ++round)
    {
        std::shuffle (order.begin(), order.end(), random);
        vt::writeShapeOrder (tree, order);
        EXPECT_EQ (vt::readShapeOrder (tree), order);
        // The order must also arrive through the full record, not just through its own reader.
        EXPECT_EQ (vt::shapeSettingsFromParameters (tree).order, order);
    }
    // After the loop, order still holds what was written last, so the next write changes nothing
    // and must not trigger listeners.
    const int before = changes;
    vt::writeShapeOrder (tree, order);
    EXPECT_EQ (changes, before) << "the same order again notifies no one";
    // Eight digits and seven commas make 15 characters: the text is written without spaces,
    // although the parser accepts them.
    EXPECT_EQ (tree.state.getProperty ("shapeOrder").toString().length(), 15);
    // counter is declared after tree and destroyed before it, so the tree would otherwise be left
    // holding a dangling pointer.
    tree.state.removeListener (&counter);
}

TEST (ShapeSettings, RawValuesRoundAndClamp)
{
    TreeOwner owner;
    juce::AudioProcessorValueTreeState tree (owner, nullptr, "P", looseLayout());

    // A switch is on above 0.5, not at it. Indices are rounded first and then clamped: 5.7 rounds
    // to 6 and is held at vowel 5, 7.6 rounds to 8 and is held at rate 7, while 3.6 becomes 4. The
    // column that does not apply to a row's ID is filler.
    const struct
    {
        const char* id;
        float raw;
        bool on;      // for shapeEqOn and shapeDriveOn
        int index;    // for shapeVowel and shapeChopRate
    } rows[] {
        { "shapeEqOn", 0.5f, false, 0 },  { "shapeEqOn", 0.51f, true, 0 },  { "shapeDriveOn", 1.0f, true, 0 },
        { "shapeVowel", 5.7f, false, 5 }, { "shapeVowel", 2.4f, false, 2 }, { "shapeVowel", -3.0f, false, 0 },
        { "shapeChopRate", -1.0f, false, 0 }, { "shapeChopRate", 7.6f, false, 7 }, { "shapeChopRate", 3.6f, false, 4 },
    };
    // The tree keeps the values of earlier rows, so each row checks just the field it has set
    // itself.
    for (const auto& row : rows)
    {
        setRaw (tree, row.id, row.raw);
        const auto s = vt::shapeSettingsFromParameters (tree);
        const juce::String id (row.id);
        if (id == "shapeEqOn")
            EXPECT_EQ (s.eqOn, row.on) << row.raw;
        else if (id == "shapeDriveOn")
            EXPECT_EQ (s.driveOn, row.on) << row.raw;
        else if (id == "shapeVowel")
            EXPECT_EQ (s.vowel, row.index) << row.raw;
        else
            EXPECT_EQ (s.chopRate, row.index) << row.raw;
    }

    // Floats are taken as they stand; parameters the tree lacks read as 0.
    setRaw (tree, "shapeBits", 4.37f);
    const auto s = vt::shapeSettingsFromParameters (tree);
    EXPECT_FLOAT_EQ (s.bits, 4.37f);
    EXPECT_EQ (s.tilt, 0.0f);
    EXPECT_FALSE (s.chopOn);
    EXPECT_EQ (s.chopDepth, 0.0f);
    EXPECT_FALSE (s.normaliseSelection);
}

TEST (ShapeSettings, DefaultsAndEquality)
{
    TreeOwner owner;
    juce::AudioProcessorValueTreeState tree (owner, nullptr, "P", shapeLayout());
    const auto fresh = vt::ShapeSettings {};
    // The parameters' defaults are the record's, up to the ranges' float round trip.
    const auto read = vt::shapeSettingsFromParameters (tree);
    EXPECT_FALSE (read.anyProcessOn());
    EXPECT_EQ (read.vowel, fresh.vowel);
    EXPECT_EQ (read.chopRate, fresh.chopRate);
    EXPECT_EQ (read.order, fresh.order);
    // Pairs of the value read and the record's default, compared in one loop; a failure reports
    // the index in this list.
    const std::pair<float, float> floats[] { { read.tilt, fresh.tilt }, { read.drive, fresh.drive }, { read.symmetry, fresh.symmetry },
                                             { read.folds, fresh.folds }, { read.bias, fresh.bias }, { read.bits, fresh.bits },
                                             { read.rate, fresh.rate }, { read.excite, fresh.excite },
                                             { read.exciteFrom, fresh.exciteFrom }, { read.combTune, fresh.combTune },
                                             { read.combFeedback, fresh.combFeedback }, { read.combSweep, fresh.combSweep },
                                             { read.ring, fresh.ring }, { read.shift, fresh.shift }, { read.chopDepth, fresh.chopDepth } };
    // The tolerance grows with the value: 0.001 up to a size of 1, but 2 for a frequency of 2000,
    // where the trip through 0 to 1 and back loses more.
    for (size_t i = 0; i < std::size (floats); ++i)
        EXPECT_NEAR (floats[i].first, floats[i].second, 1e-3f * std::max (1.0f, std::abs (floats[i].second))) << "field " << i;
    EXPECT_FALSE (fresh.anyProcessOn());

    for (const char* id : { "shapeEqOn", "shapeDriveOn", "shapeFoldOn", "shapeCrushOn", "shapeExciteOn", "shapeCombOn",
                            "shapeBellOn", "shapeChopOn" })
    {
        // One switch at a time, turned off again afterwards, so that a flag missing from
        // anyProcessOn cannot hide behind another.
        setRaw (tree, id, 1.0f);
        EXPECT_TRUE (vt::shapeSettingsFromParameters (tree).anyProcessOn()) << id;
        setRaw (tree, id, 0.0f);
    }

    // Swapping two cards keeps the order a valid permutation, and equality must still notice it.
    auto changed = fresh;
    changed.order[0] = 1;
    changed.order[1] = 0;
    EXPECT_NE (changed, fresh);
    auto nan = fresh;
    nan.ring = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE (nan, nan) << "a NaN setting never equals itself";
    auto normalised = fresh;
    normalised.normaliseSelection = true;
    EXPECT_NE (normalised, fresh);
}

TEST (ShapeSettings, ValueTexts)
{
    using Format = juce::String (*) (float, int);
    // Signs and zeros follow the rounded value: 0.5 % shows as "0 %" without a plus and -0.04 dB
    // as "0 dB". Percentages round halves to even, so 2.5 gives 2 and 3.5 gives 4. The unit and
    // decimals of a frequency follow the value before rounding: 999.6 stays in Hz as "1000 Hz",
    // and 9999 keeps two decimals as "10.00 kHz".
    const struct
    {
        Format format;
        float value;
        const char* text;
    } rows[] {
        { vt::formatTilt, 6.0f, "+6.0 dB" },      { vt::formatTilt, -3.5f, "-3.5 dB" },    { vt::formatTilt, 0.04f, "0 dB" },
        { vt::formatTilt, -0.06f, "-0.1 dB" },    { vt::formatTilt, 0.05f, "+0.1 dB" },    { vt::formatTilt, -0.04f, "0 dB" },
        { vt::formatPercent, 40.0f, "40 %" },     { vt::formatPercent, 2.5f, "2 %" },      { vt::formatPercent, 3.5f, "4 %" },
        { vt::formatSignedPercent, 70.0f, "+70 %" }, { vt::formatSignedPercent, 0.0f, "0 %" },
        { vt::formatSignedPercent, -20.0f, "-20 %" }, { vt::formatSignedPercent, 0.5f, "0 %" },
        { vt::formatSemitones, 12.0f, "+12 st" }, { vt::formatSemitones, -5.0f, "-5 st" }, { vt::formatSemitones, 0.0f, "0 st" },
        { vt::formatFrequency, 4000.0f, "4.00 kHz" }, { vt::formatFrequency, 12000.0f, "12.0 kHz" },
        { vt::formatFrequency, 500.0f, "500 Hz" }, { vt::formatFrequency, 999.6f, "1000 Hz" },
        { vt::formatFrequency, 10000.0f, "10.0 kHz" }, { vt::formatFrequency, 9999.0f, "10.00 kHz" },
        { vt::formatFrequency, 0.0f, "0 Hz" },
        { vt::formatOneDecimal, 4.0f, "4.0" },    { vt::formatTwoDecimals, 2.5f, "2.50" },
        { vt::formatRing, 1.41f, "x1.41" },       { vt::formatRing, 0.009f, "OFF" },       { vt::formatRing, 0.01f, "x0.01" },
    };
    // The second argument is the maximum text length in JUCE's signature for value texts; 100 is
    // far longer than these texts need.
    for (const auto& row : rows)
        EXPECT_EQ (row.format (row.value, 100), row.text) << row.value;
}
