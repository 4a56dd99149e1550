/*
 * Builds small recordings in memory, passes them through vt::makeProcessedSource with a reverse
 * flag and normalise settings, and checks single samples of what comes back. makeSet supplies an
 * empty set with recognisable details, a test adds its audio as named entries, and sampleAt reads
 * the result by entry name. With a rate of 1000 Hz, a time in seconds times 1000 is a sample
 * index, so expected values can be worked out by hand. The two selection tests share one fixture
 * and one table, read forwards and backwards.
 */
#include "core/SourceProcessing.h"
#include <gtest/gtest.h>

namespace
{
// A new AudioBuffer of this kind does not zero its samples, so each channel is filled before the
// buffer is handed out.
std::shared_ptr<juce::AudioBuffer<float>> constantBuffer (int channels, int samples, float value)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer->getWritePointer (ch), value, samples);
    return buffer;
}

// The set comes without entries and the caller must add them, with as many samples as given here.
// The details are set to recognisable values so that a copy that drops one of them fails a
// comparison.
std::shared_ptr<vt::SourceSet> makeSet (double rate, int samples)
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = "/recordings/take.wav";
    set->sampleRate = rate;
    set->length = samples;
    set->truncated = true;
    set->serial = 4711;
    set->modelName = "model";
    set->deviceName = "CPU";
    set->separationSeconds = 2.5;
    return set;
}

// The entry must exist in the set, because the result of find is dereferenced unchecked.
float sampleAt (const vt::SourceSet& set, const char* entry, int channel, int index)
{
    return set.find (entry)->getSample (channel, index);
}

TEST (SourceProcessing, NothingToDoReturnsTheLoadedSet)
{
    auto set = makeSet (1000.0, 100);
    set->entries.push_back ({ "original", constantBuffer (1, 100, 0.5f) });

    // Comparing shared pointers tests identity: the very same set must come back, and an equal
    // copy would fail.
    EXPECT_EQ (vt::makeProcessedSource (set, false, {}), set);
    // A selection that ends where it starts is no selection.
    EXPECT_EQ (vt::makeProcessedSource (set, false, { false, 0.05, 0.05 }), set);
    // A missing set gives a null result even when both reversal and normalising are asked for.
    EXPECT_EQ (vt::makeProcessedSource (nullptr, true, { true, 0, 0 }), nullptr);
}

TEST (SourceProcessing, ReverseKeepsIdentityAndLeavesTheLoadedAudioAlone)
{
    auto set = makeSet (1000.0, 50);
    auto original = std::make_shared<juce::AudioBuffer<float>> (2, 50);
    for (int i = 0; i < 50; ++i)
    {
        // The channels hold opposite signs, so swapped or mixed channels show up as well as a
        // wrong order. Whole numbers this small are exact in float, which allows EXPECT_EQ.
        original->setSample (0, i, (float) i);
        original->setSample (1, i, (float) -i);
    }
    set->entries.push_back ({ "original", original });

    const auto reversed = vt::makeProcessedSource (set, true, {});
    ASSERT_NE (reversed, set);
    EXPECT_EQ (reversed->serial, 4711u);
    EXPECT_EQ (reversed->name, set->name);
    EXPECT_EQ (reversed->sampleRate, 1000.0);
    EXPECT_EQ (reversed->length, 50);
    EXPECT_TRUE (reversed->truncated);
    EXPECT_EQ (reversed->modelName, "model");
    EXPECT_EQ (reversed->deviceName, "CPU");
    EXPECT_EQ (reversed->separationSeconds, 2.5);

    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ (sampleAt (*reversed, "original", 0, i), (float) (49 - i)) << i;
        EXPECT_EQ (sampleAt (*reversed, "original", 1, i), (float) -(49 - i)) << i;
        // The loaded buffer must keep its rising order, which a reversal in place would destroy.
        EXPECT_EQ (original->getSample (0, i), (float) i) << i;
    }
}

TEST (SourceProcessing, WholeNormaliseUsesTheLoudestEntryForAll)
{
    auto set = makeSet (1000.0, 100);
    auto original = constantBuffer (2, 100, 0.1f);
    // The original's peak is negative, so the level must be taken from the magnitude. Alone it
    // would give a gain of 1 / 0.25 = 4; the vocals' peak of 0.5 sets the gain of 2 for all
    // entries, taking this sample to -0.5.
    original->setSample (1, 30, -0.25f);
    auto vocals = constantBuffer (2, 100, 0.05f);
    vocals->setSample (0, 70, 0.5f);
    auto silent = std::make_shared<juce::AudioBuffer<float>> (2, 100);
    silent->clear();
    set->entries = { { "original", original }, { "vocals", vocals }, { "drums", silent } };

    const auto processed = vt::makeProcessedSource (set, false, { true, 0, 0 });
    EXPECT_FLOAT_EQ (sampleAt (*processed, "original", 1, 30), -0.5f);
    EXPECT_FLOAT_EQ (sampleAt (*processed, "original", 0, 0), 0.2f);
    EXPECT_FLOAT_EQ (sampleAt (*processed, "vocals", 0, 70), 1.0f);
    EXPECT_FLOAT_EQ (sampleAt (*processed, "vocals", 1, 99), 0.1f);
    EXPECT_EQ (processed->find ("drums")->getMagnitude (0, 100), 0.0f);
    EXPECT_EQ (processed->serial, set->serial);

    // A silent recording is left at its level.
    auto quiet = makeSet (1000.0, 100);
    // With a peak of 0 there is no usable gain: 1 / 0 is infinite, and infinity times a zero
    // sample is NaN.
    quiet->entries = { { "original", silent } };
    const auto unchanged = vt::makeProcessedSource (quiet, false, { true, 0, 0 });
    EXPECT_EQ (unchanged->find ("original")->getMagnitude (0, 100), 0.0f);
}

// 1 kHz makes the 5 ms ramps 5 samples long: selection 0.1..0.2 s covers samples 100..199.
struct RampRow
{
    // Index on the loaded timeline, which the reversed test turns into 999 - sample.
    int sample;
    float expected;
};

// The peak in the selection is 0.5, so the gain inside is 2. The ramps lie outside it: the gain is
// 1 at sample 95 and grows by 0.2 a sample, so 96 gives 0.1 * 1.2 = 0.12 and 100 gives 0.2. After
// 199 it falls the same way, back to 1 at 204.
const RampRow selectionRows[] {
    { 0, 0.1f },     { 94, 0.1f },   { 95, 0.1f },    { 96, 0.12f },  { 99, 0.18f },  { 100, 0.2f },
    { 150, 1.0f },   { 199, 0.2f },  { 200, 0.18f },  { 203, 0.12f }, { 204, 0.1f },  { 205, 0.1f },
    { 400, 0.9f },   { 999, 0.1f },
};

std::shared_ptr<vt::SourceSet> selectionFixture()
{
    auto set = makeSet (1000.0, 1000);
    auto original = constantBuffer (2, 1000, 0.1f);
    original->setSample (0, 150, 0.5f);
    original->setSample (1, 150, 0.5f);
    original->setSample (0, 400, 0.9f); // louder, but outside the selection
    original->setSample (1, 400, 0.9f);
    set->entries = { { "original", original } };
    return set;
}

TEST (SourceProcessing, SelectionNormaliseRampsAtTheirSamples)
{
    const auto set = selectionFixture();
    const auto processed = vt::makeProcessedSource (set, false, { false, 0.1, 0.2 });

    for (const auto& row : selectionRows)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (sampleAt (*processed, "original", ch, row.sample), row.expected, 1e-6f)
                << "sample " << row.sample << " channel " << ch;
}

TEST (SourceProcessing, ReversedSelectionIsNormalisedOnTheLoadedTimeline)
{
    const auto set = selectionFixture();
    const auto processed = vt::makeProcessedSource (set, true, { false, 0.1, 0.2 });

    // The selection's samples 100..199 end up at 899..800 of the reversed copy. Sample 150, for
    // example, is read at 849 and must still be 1.0.
    for (const auto& row : selectionRows)
        EXPECT_NEAR (sampleAt (*processed, "original", 0, 999 - row.sample), row.expected, 1e-6f) << "sample " << row.sample;
}

TEST (SourceProcessing, SelectionGainComesFromEveryStemInRange)
{
    auto set = makeSet (1000.0, 400);
    auto original = constantBuffer (1, 400, 0.1f);
    auto bass = constantBuffer (1, 400, 0.1f);
    // The loudest sample in range sets the gain, 1 / 0.4 = 2.5, for both entries: the original
    // goes from 0.1 to 0.25 and this sample to -1. Measuring the original alone would give a gain
    // of 10.
    bass->setSample (0, 120, -0.4f);
    bass->setSample (0, 300, 1.0f); // outside the range
    set->entries = { { "original", original }, { "bass", bass } };

    const auto processed = vt::makeProcessedSource (set, false, { false, 0.1, 0.2 });
    EXPECT_NEAR (sampleAt (*processed, "original", 0, 150), 0.25f, 1e-6f);
    EXPECT_NEAR (sampleAt (*processed, "bass", 0, 120), -1.0f, 1e-6f);
    EXPECT_NEAR (sampleAt (*processed, "bass", 0, 300), 1.0f, 1e-6f);
    EXPECT_NEAR (sampleAt (*processed, "original", 0, 50), 0.1f, 1e-6f);
}

TEST (SourceProcessing, SelectionAtTheEdgesAndOutOfRange)
{
    // The recording lasts 0.4 s, and loudSample lies inside the clamped range in the first three
    // rows, where 0.5 is doubled. The infinite end has to be limited before it becomes a sample
    // index, since converting infinity to an integer is undefined in C++.
    struct Row
    {
        double from, to;
        int loudSample;
        float loudAfter;
    };
    const Row rows[] {
        { -5.0, 0.05, 10, 1.0f },                                  // clamped to the start
        { 0.35, 9.0, 390, 1.0f },                                  // clamped to the end
        { 0.0, std::numeric_limits<double>::infinity(), 390, 1.0f }, // an infinite end reaches the end
        { 2.0, 3.0, 390, 0.5f },                                   // wholly past the end: nothing to measure
    };

    for (const auto& row : rows)
    {
        auto set = makeSet (1000.0, 400);
        auto original = constantBuffer (1, 400, 0.1f);
        original->setSample (0, row.loudSample, 0.5f);
        set->entries = { { "original", original } };

        const auto processed = vt::makeProcessedSource (set, false, { false, row.from, row.to });
        EXPECT_NEAR (sampleAt (*processed, "original", 0, row.loudSample), row.loudAfter, 1e-6f)
            << row.from << ".." << row.to;
    }
}
} // namespace
