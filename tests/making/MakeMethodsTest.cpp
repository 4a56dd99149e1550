// What each of the four methods makes of a snippet: seamless loops at the root the method defines, harmonic
// lines where the harmonic methods put them, movement only in the moving methods; and the display arrays.
#include "making/HarmonicMethods.h"
#include "making/MakeLoops.h"
#include "making/MethodDisplay.h"
#include "making/MethodNames.h"
#include "support/LoopSetBuilder.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <numeric>

namespace vt::test
{
namespace
{
// The checks here are EXPECT, since gtest's ASSERT macros cannot be used in a function that
// returns a value. A failed make therefore still returns null, and every caller has to ASSERT_NE
// before it dereferences the result.
std::shared_ptr<LoopSet> makeOrFail (const juce::AudioBuffer<float>& snippet)
{
    juce::String error;
    auto sound = makeLoops (snippet, makeRate, nullptr, &error, nullptr, 4, -1.0, nullptr);
    EXPECT_NE (sound, nullptr) << error;
    return sound;
}

// The step across the loop's wrap measured against the steps inside it: a loop that does not join would
// jump there.
double wrapStepRatio (const std::vector<float>& loop)
{
    // A result below 1 means the wrap is a smaller step than the steepest one inside the loop. For
    // example, samples 0, 0.5, 0.2 have a largest inner step of 0.5 and a wrap step of 0.2, which
    // gives 0.4. The loop must not be empty, because front and back are read unconditionally.
    double largestInside = 0.0;
    for (size_t i = 1; i < loop.size(); ++i)
        largestInside = std::max (largestInside, (double) std::abs (loop[i] - loop[i - 1]));
    // The tiny floor keeps a constant loop from dividing zero by zero; such a loop gives 0.
    return std::abs (loop.front() - loop.back()) / std::max (1e-30, largestInside);
}

double power (std::complex<float> x)
{
    // Casting the first factor makes each product a double, so small bins are not rounded to float
    // before they are summed.
    return (double) x.real() * x.real() + (double) x.imag() * x.imag();
}
} // namespace

TEST (MakeMethods, LoopsJoinAndSoundAtTheRootEachMethodDefines)
{
    const double hz = 220.0;
    const auto sound = makeOrFail (pluckedNote (hz, 1.0));
    ASSERT_NE (sound, nullptr);
    // The rows below expect roots derived from the measured pitch, not from the nominal 220 Hz, so
    // an error of a cent or two in the measurement does not fail the exact root comparison.
    const double pitch = sound->measured.pitchHz;
    EXPECT_NEAR (1200.0 * std::log2 (pitch / hz), 0.0, 3.0);

    struct Row
    {
        int method;
        double rootHz;
    };
    const int staticLength = sound->methods[0].length;
    EXPECT_EQ (staticLength, 131072) << "a remainder under 131072 samples";
    // The frozen tones keep the measured pitch as their root. The harmonic methods round it to a
    // whole number of loop bins, so that every harmonic completes whole cycles in the loop, and
    // their root is that bin count times the bin width.
    const Row rows[] {
        { 0, pitch },
        { 1, pitch },
        { 2, harmonicSpacing (staticLength, pitch, makeRate) * makeRate / staticLength },
        { 3, harmonicSpacing (131072, pitch, makeRate) * makeRate / 131072 },
    };
    for (const auto& row : rows)
    {
        const auto& method = sound->methods[(size_t) row.method];
        SCOPED_TRACE (methodDisplayName (row.method).toStdString());
        ASSERT_TRUE (method.available);
        EXPECT_DOUBLE_EQ (method.rootHz, row.rootHz);
        // This is looser than the 3 cents allowed for the measured pitch, which leaves room for
        // the rounding to a whole bin.
        EXPECT_NEAR (1200.0 * std::log2 (method.rootHz / hz), 0.0, 5.0) << "within a few cents of the note";
        for (int level : { 0, 1 })
            for (int ch : { 0, 1 })
                EXPECT_LT (wrapStepRatio (summedLoop (method, level, ch)), 1.0) << "level " << level << " channel " << ch;

        // Only the frozen tones of a pitched snippet carry a phase layer.
        const bool frozen = row.method < 2;
        EXPECT_EQ (method.recipe.hasPhaseLayer(), frozen);
        EXPECT_EQ (method.phaseBandLoops.size(), frozen ? method.bandLoops.size() : 0u);
    }

    // Spacing: halves go to the even neighbour, and never below one bin.
    EXPECT_EQ (harmonicSpacing (131072, 440.0, 48000.0), 1201);
    // 440 Hz lies at bin 1201.49, so it rounds down to 1201, and the root that sounds is 1201 bins
    // of 48000 / 131072 Hz.
    EXPECT_DOUBLE_EQ (harmonicSpacing (131072, 440.0, 48000.0) * 48000.0 / 131072, 439.8193359375);
    // With 8 samples a bin is 6000 Hz wide, so these two pitches sit at exactly 2.5 and 3.5 bins.
    EXPECT_EQ (harmonicSpacing (8, 2.5 * 6000.0, 48000.0), 2);
    EXPECT_EQ (harmonicSpacing (8, 3.5 * 6000.0, 48000.0), 4);
    // 0.1 Hz is 0.27 of a bin and would round to 0.
    EXPECT_EQ (harmonicSpacing (131072, 0.1, 48000.0), 1);
}

TEST (MakeMethods, HarmonicMethodsPutTheEnergyOnTheirLines)
{
    // A plain harmonic tone without attack: almost all of its energy is harmonic.
    const auto sound = makeOrFail (tremoloTone (220.0, 1.0, 0.0));
    ASSERT_NE (sound, nullptr);
    for (int index : { 2, 3 })
    {
        const auto& method = sound->methods[(size_t) index];
        SCOPED_TRACE (methodDisplayName (index).toStdString());
        ASSERT_TRUE (method.available);
        // This inverts root = spacing * rate / length; rounding removes the floating-point error,
        // so the modulo below tests the exact bins.
        const int spacing = (int) std::lround (method.rootHz * method.length / method.sampleRate);
        double onLines = 0.0, total = 0.0;
        // Bin 0 is skipped because 0 is a multiple of every spacing, and any DC would count as
        // harmonic energy.
        for (size_t k = 1; k < method.recipe.mid.size(); ++k)
        {
            const double p = power (method.recipe.mid[k]);
            total += p;
            if (k % (size_t) spacing == 0)
                onLines += p;
        }
        EXPECT_GT (onLines / total, 0.95);
        // The first six harmonics carry the tone; the display sees them near the top.
        ASSERT_GE (method.harmonicDb.size(), 6u);
        for (int h = 0; h < 6; ++h)
            EXPECT_GT (method.harmonicDb[(size_t) h], -30.0f) << "harmonic " << h + 1;
    }
}

TEST (MakeMethods, OnlyTheMovingMethodsMove)
{
    const auto sound = makeOrFail (tremoloTone (220.0, 1.2, 5.0));
    ASSERT_NE (sound, nullptr);
    EXPECT_NEAR (sound->measured.movementRateHz, 5.0, 0.3);

    for (int index = 0; index < numLoopMethods; ++index)
    {
        const auto& method = sound->methods[(size_t) index];
        SCOPED_TRACE (methodDisplayName (index).toStdString());
        ASSERT_TRUE (method.available);
        // The bands' lower edges must ascend for the binary search below, which picks the last
        // edge at or below 220 Hz.
        const int bands = (int) method.bandLowHz.size();
        // The envelope is stored frame by frame: the value of band b in frame f is at f * bands +
        // b.
        ASSERT_EQ (method.envelope.size(), (size_t) method.numFrames * (size_t) bands);

        // The band holding the fundamental swings with the tremolo in a moving method.
        const auto band = (size_t) (std::upper_bound (method.bandLowHz.begin(), method.bandLowHz.end(), 220.0f)
                                    - method.bandLowHz.begin() - 1);
        float lowest = 1e9f, highest = 0.0f;
        for (int f = 0; f < method.numFrames; ++f)
        {
            lowest = std::min (lowest, method.envelope[(size_t) f * (size_t) bands + band]);
            highest = std::max (highest, method.envelope[(size_t) f * (size_t) bands + band]);
        }

        if (index == 1 || index == 3)
        {
            EXPECT_GT (method.numFrames, 1);
            EXPECT_EQ (method.length, 131072);
            EXPECT_GT (highest / lowest, 2.0f);
        }
        else
        {
            EXPECT_EQ (method.numFrames, 1);
            // all_of also passes on an empty range; the size check above rules that out as long as
            // there are bands.
            EXPECT_TRUE (std::all_of (method.envelope.begin(), method.envelope.end(), [] (float v) { return v == 1.0f; }));
            EXPECT_TRUE (method.pitchCents.empty());
        }
    }
}

TEST (MethodDisplay, LevelsAreRelativeToTheLoudestAndHarmonicsStopBelowNyquist)
{
    struct Row
    {
        double rootHz;
        size_t harmonics;
    };
    // 100 Hz: all 64 harmonics fit; 1000 Hz: 23, since 24 x 1000 is not below 24000 - 100.
    for (const Row row : { Row { 100.0, 64 }, Row { 1000.0, 23 }, Row { 0.0, 0 } })
    {
        SCOPED_TRACE (row.rootHz);
        MethodSpec methodSpec;
        methodSpec.bands = 4;
        methodSpec.rootHz = row.rootHz;
        auto sound = LoopSetBuilder().sampleRate (48000.0).loopLength (4096).method (0, methodSpec).build();
        auto& method = sound->methods[0];
        RealFFT fft;
        buildMethodDisplay (method, fft);

        // A root of 0 must give no harmonics, while the band levels and the spectrum are still
        // filled.
        EXPECT_EQ (method.harmonicDb.size(), row.harmonics);
        ASSERT_EQ (method.bandLevelDb.size(), 4u);
        // The loudest band is its own reference, a ratio of 1, so its level is exactly 0 dB and
        // can be compared without a tolerance.
        EXPECT_EQ (*std::max_element (method.bandLevelDb.begin(), method.bandLevelDb.end()), 0.0f);
        ASSERT_EQ (method.spectrumDb.size(), 256u);
        EXPECT_EQ (*std::max_element (method.spectrumDb.begin(), method.spectrumDb.end()), 0.0f);
        EXPECT_TRUE (std::all_of (method.spectrumDb.begin(), method.spectrumDb.end(), [] (float v) { return v >= -120.0f; }));
    }
}

TEST (MethodDisplay, SilentAndUnavailableMethods)
{
    MethodSpec silent;
    // With no signal there is no loudest level to measure against; the arrays must read the -120
    // dB floor, not NaN or minus infinity.
    silent.amplitude = 0.0f;
    auto sound = LoopSetBuilder().loopLength (4096).method (0, silent).unavailable (1, "none").build();
    RealFFT fft;

    buildMethodDisplay (sound->methods[0], fft);
    const auto& m = sound->methods[0];
    EXPECT_TRUE (std::all_of (m.bandLevelDb.begin(), m.bandLevelDb.end(), [] (float v) { return v == -120.0f; }));
    ASSERT_EQ (m.spectrumDb.size(), 256u);
    EXPECT_TRUE (std::all_of (m.spectrumDb.begin(), m.spectrumDb.end(), [] (float v) { return v == -120.0f; }));

    // An unavailable method can be passed in as well, and its display arrays stay empty.
    buildMethodDisplay (sound->methods[1], fft);
    EXPECT_TRUE (sound->methods[1].bandLevelDb.empty());
    EXPECT_TRUE (sound->methods[1].spectrumDb.empty());
    EXPECT_TRUE (sound->methods[1].harmonicDb.empty());
}
} // namespace vt::test
