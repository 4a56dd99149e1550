// Band edges, the time grid and the band-energy frames that every MAKE analysis measures with.
#include "making/BandAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

namespace vt
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

// The phase comes from the sample index and isn't added up, so no error builds up along the
// signal. All channels are equal, so a stereo sine has no side signal.
juce::AudioBuffer<float> sine (double hz, double rate, int length, int channels = 1, float amplitude = 1.0f)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (twoPi * hz * i / rate));
    return buffer;
}

// One generator fills the channels in turn, so they are unrelated to each other but the same on
// every run.
juce::AudioBuffer<float> noise (int channels, int length, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// Takes a buffer through the whole path: mid and side, band edges for the rate, then the frames.
// The workers are made anew in each call, so a test can change the number of threads alone.
BandFrames analyse (const juce::AudioBuffer<float>& buffer, double rate, int threads)
{
    std::vector<float> mid, side;
    splitMidSide (buffer, mid, side);
    AnalysisWorkers workers (threads);
    return analyseBandFrames (mid.data(), side.data(), buffer.getNumSamples(), rate, makeBandEdges (rate), workers);
}

bool sameBits (const BandFrames& a, const BandFrames& b)
{
    // The sizes are compared first, and a mismatch ends the test before memcmp could read past the
    // shorter array.
    return a.numFrames == b.numFrames && a.numBands == b.numBands && a.hop == b.hop
           && a.energies.size() == b.energies.size()
           && std::memcmp (a.energies.data(), b.energies.data(), a.energies.size() * sizeof (double)) == 0;
}
} // namespace

TEST (BandAnalysis, EdgesHopAndWindowSizesPerRate)
{
    struct Row
    {
        double rate;
        int bands;
        double fourthEdge, secondToLast, last;
        int hop, longSize, shortSize;
    };
    // The last edge is half the rate plus 1 Hz, so half the rate itself still falls inside the
    // last band. The hop is 5 ms, rounded: 220.5 samples at 44100 Hz become 221. The short size is
    // a quarter of the long one.
    const Row rows[] {
        { 8000.0, 15, 251.98, 3200.0, 4001.0, 40, 512, 128 },
        { 44100.0, 23, 251.98, 20318.73, 22051.0, 221, 2048, 512 },
        { 48000.0, 23, 251.98, 20318.73, 24001.0, 240, 4096, 1024 },
        { 96000.0, 26, 251.98, 40637.47, 48001.0, 480, 8192, 2048 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.rate) + " Hz");
        const auto edges = makeBandEdges (row.rate);
        // The edges enclose the bands, so there is one more edge than bands.
        ASSERT_EQ ((int) edges.size(), row.bands + 1);
        EXPECT_EQ (edges[0], 0.0);
        EXPECT_EQ (edges[1], 100.0);
        EXPECT_EQ (edges[2], 200.0);
        EXPECT_NEAR (edges[3], row.fourthEdge, 0.005);
        EXPECT_NEAR (edges[edges.size() - 2], row.secondToLast, 0.005);
        EXPECT_EQ (edges.back(), row.last);
        // From 200 Hz up the edges are a third of an octave apart, so 200 is followed by 251.98.
        // The last edge is left out because it follows the rate, not this ratio.
        for (size_t i = 3; i + 1 < edges.size(); ++i)
            EXPECT_NEAR (edges[i] / edges[i - 1], std::cbrt (2.0), 1e-12) << "edge " << i;

        const auto sizes = bandFrameSizes (row.rate);
        EXPECT_EQ (sizes.hop, row.hop);
        EXPECT_EQ (sizes.longSize, row.longSize);
        EXPECT_EQ (sizes.shortSize, row.shortSize);
    }
}

TEST (BandAnalysis, FrequencyToBand)
{
    const auto edges = makeBandEdges (48000.0);
    const int last = (int) edges.size() - 2;
    struct Row
    {
        double hz;
        int band;
    };
    // A band owns its lower edge: 100 Hz is in band 1 and 99.999 Hz in band 0, and the value just
    // below edge 5 is in band 4. Frequencies below zero or past the last edge go to the nearest
    // band.
    const Row rows[] {
        { -5.0, 0 }, { 0.0, 0 }, { 99.999, 0 }, { 100.0, 1 }, { 150.0, 1 }, { 200.0, 2 },
        { edges[5], 5 }, { std::nextafter (edges[5], 0.0), 4 }, { edges[(size_t) last], last },
        { 23999.0, last }, { 24001.0, last }, { 1.0e9, last },
    };
    for (const auto& row : rows)
        EXPECT_EQ (bandOfFrequency (row.hz, edges), row.band) << row.hz << " Hz";
}

TEST (BandAnalysis, SmallHelpers)
{
    const std::pair<int, int> powers[] { { -3, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 2208, 4096 },
                                         { 4096, 4096 }, { 4097, 8192 }, { (1 << 20) + 1, 1 << 21 } };
    for (auto [n, expected] : powers)
        EXPECT_EQ (nextPowerOfTwo (n), expected) << "n = " << n;

    // A window of one point needs its own case, as the symmetric formula divides by the length
    // less one.
    EXPECT_EQ (hannWindow (1), std::vector<float> { 1.0f });
    EXPECT_TRUE (hannWindow (0).empty());
    const auto w = hannWindow (5);
    const std::vector<float> expected { 0.0f, 0.5f, 1.0f, 0.5f, 0.0f };
    for (size_t i = 0; i < w.size(); ++i)
        EXPECT_NEAR (w[i], expected[i], 1e-7f) << "i = " << i;

    juce::AudioBuffer<float> stereo (2, 3);
    const float left[] { 1.0f, -0.5f, 0.25f }, right[] { 0.5f, 0.5f, -0.25f };
    for (int i = 0; i < 3; ++i)
    {
        stereo.setSample (0, i, left[i]);
        stereo.setSample (1, i, right[i]);
    }
    // The stale 9 in mid must be replaced, not added to.
    std::vector<float> mid { 9.0f }, side;
    splitMidSide (stereo, mid, side);
    // Mid is half the sum and side half the difference: 1.0 and 0.5 give 0.75 and 0.25.
    EXPECT_EQ (mid, (std::vector<float> { 0.75f, 0.0f, 0.0f }));
    EXPECT_EQ (side, (std::vector<float> { 0.25f, -0.5f, 0.25f }));

    juce::AudioBuffer<float> mono (1, 3);
    mono.copyFrom (0, 0, left, 3);
    // Uses the same vectors again, so the side values of the stereo buffer must give way to zeros.
    splitMidSide (mono, mid, side);
    EXPECT_EQ (mid, (std::vector<float> { 1.0f, -0.5f, 0.25f }));
    EXPECT_EQ (side, std::vector<float> (3, 0.0f));
}

// A unit sine has the power 0.5; every frame, the first and last included, must give it to the sine's
// band alone, whether the band is measured with the long or the short transform.
TEST (BandAnalysis, UnitSineEnergyLandsInItsBand)
{
    struct Row
    {
        double rate, hz;
    };
    const Row rows[] { { 48000.0, 450.0 }, { 48000.0, 5700.0 }, { 44100.0, 450.0 },
                       { 44100.0, 14400.0 }, { 8000.0, 450.0 }, { 8000.0, 3550.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.hz) + " Hz at " + juce::String (row.rate) + " Hz");
        const int length = (int) (row.rate * 0.5);
        const auto frames = analyse (sine (row.hz, row.rate, length), row.rate, 4);
        const auto edges = makeBandEdges (row.rate);
        const int band = bandOfFrequency (row.hz, edges);

        // A frame starts at each hop inside the signal: 24000 samples with a hop of 240 give 23999
        // / 240 + 1 = 100 frames.
        ASSERT_EQ (frames.numFrames, (length - 1) / frames.hop + 1);
        ASSERT_EQ (frames.numBands, (int) edges.size() - 1);
        for (int f = 0; f < frames.numFrames; ++f)
        {
            double elsewhere = 0.0;
            for (int b = 0; b < frames.numBands; ++b)
                if (b != band)
                    elsewhere += frames.energy (f, b);
            ASSERT_NEAR (frames.energy (f, band), 0.5, 0.01) << "frame " << f;
            // All other bands together may hold a thousandth of the power of the sine.
            ASSERT_LT (elsewhere, 0.5e-3) << "frame " << f;
        }
    }
}

TEST (BandAnalysis, ShortAndSilentSignals)
{
    // Shorter than the long window: full frames, normalised by the part of the window inside the signal.
    const double rate = 48000.0;
    const auto frames = analyse (sine (450.0, rate, 1000), rate, 2);
    // 1000 samples give 999 / 240 + 1 = 5 frames, although the long transform alone spans 4096.
    ASSERT_EQ (frames.numFrames, 5);
    for (int f = 0; f < frames.numFrames; ++f)
    {
        double total = 0.0;
        for (int b = 0; b < frames.numBands; ++b)
            total += frames.energy (f, b);
        EXPECT_NEAR (total, 0.5, 0.05) << "frame " << f;
    }

    // Lengths around one hop: 0, 1 and 239 give one frame and 241 gives two. An empty signal still
    // has a frame.
    for (int length : { 0, 1, 239, 241, 30000 })
    {
        juce::AudioBuffer<float> quiet (2, length);
        quiet.clear();
        const auto silent = analyse (quiet, rate, 3);
        EXPECT_EQ (silent.numFrames, std::max (0, length - 1) / 240 + 1) << length;
        // Exact zero also rules out a NaN, which a division by an empty part of the window would
        // give.
        for (double e : silent.energies)
            ASSERT_EQ (e, 0.0) << "length " << length;
    }
}

TEST (BandAnalysis, MonoEqualsStereoWithIdenticalChannels)
{
    const double rate = 44100.0;
    const auto mono = noise (1, 20000, 7);
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());
    // Half the sum of two equal samples is that sample exactly and the side is zero, so even the
    // bits must agree.
    EXPECT_TRUE (sameBits (analyse (mono, rate, 3), analyse (stereo, rate, 3)));

    // A side signal adds its power to the same bands: here left and right are unrelated, so the energy of
    // the pair is mid plus side, about the mean of the two channels' powers.
    auto wide = noise (2, 20000, 11);
    const auto both = analyse (wide, rate, 3);
    auto leftOnly = wide;
    // Copying left over right removes the side signal, so this sum is the power of the left
    // channel alone.
    leftOnly.copyFrom (1, 0, wide, 0, 0, wide.getNumSamples());
    const auto left = analyse (leftOnly, rate, 3);
    double sumBoth = 0.0, sumLeft = 0.0;
    for (size_t i = 0; i < both.energies.size(); ++i)
    {
        sumBoth += both.energies[i];
        sumLeft += left.energies[i];
    }
    // Mid and side power add up to the mean of the two channel powers. Both channels hold noise of
    // the same level, so the ratio is close to 1.
    EXPECT_NEAR (sumBoth / sumLeft, 1.0, 0.05);
}

TEST (BandAnalysis, OneAndEightWorkersGiveTheSameBits)
{
    for (double rate : { 8000.0, 44100.0, 48000.0 })
    {
        // 1.3 seconds at 200 frames a second give about 260 frames, just over the 256 asked for
        // below.
        const auto signal = noise (2, (int) (rate * 1.3), 3);
        const auto one = analyse (signal, rate, 1);
        const auto eight = analyse (signal, rate, 8);
        EXPECT_GT (one.numFrames, 8 * 32) << "enough frames for every thread";
        EXPECT_TRUE (sameBits (one, eight)) << rate << " Hz";
        // Repeats the single-thread run, to tell a result that changes between runs from one that
        // changes with the threads.
        EXPECT_TRUE (sameBits (one, analyse (signal, rate, 1))) << "a second run";
    }
}
} // namespace vt
