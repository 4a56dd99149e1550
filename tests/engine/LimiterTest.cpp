/*
 * Sends generated stereo signals through the limiter and compares the output with the input sample
 * by sample. In most tests a signal is built, runLimiter feeds a copy through in blocks, and the
 * output is read one window later than the input that caused it, because the limiter delays by
 * getLatencySamples(). prepare has to come before processing, since it sets that window from the
 * sample rate. The limiter keeps state between calls: a second run on the same object continues
 * where the first ended, and takeLowestGain clears what it reports.
 */
#include "engine/Limiter.h"
#include "support/AllocationCounter.h"
#include <gtest/gtest.h>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
// Room for float rounding when a delayed sample is multiplied by an averaged gain.
constexpr float ceilingTolerance = 1.0e-6f;

struct Stereo
{
    std::vector<float> left, right;
};

// Runs the signal through the limiter in blocks of uneven sizes, as hosts deliver them.
Stereo runLimiter (vt::Limiter& limiter, Stereo signal)
{
    // The sizes add up to 1927 samples, so block borders land at changing places in the window. At
    // 44100 Hz the window is 441, which makes some blocks shorter and others longer than the
    // delay.
    const int blockSizes[] { 512, 1, 333, 64, 1000, 17 };
    const int total = (int) signal.left.size();
    int start = 0;
    for (int b = 0; start < total; ++b)
    {
        // The last block is cut to what is left, which keeps the channel pointers inside the
        // vectors.
        const int n = std::min (blockSizes[b % 6], total - start);
        float* channels[] { signal.left.data() + start, signal.right.data() + start };
        limiter.process (channels, 2, n);
        start += n;
    }
    return signal;
}

// The right channel runs 0.3 radians ahead, so the channels peak at different samples and a shared
// gain has to follow the louder one.
Stereo sine (double rate, double frequency, float amplitude, int length)
{
    Stereo s { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (int i = 0; i < length; ++i)
    {
        s.left[(size_t) i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * frequency * i / rate);
        s.right[(size_t) i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * frequency * i / rate + 0.3);
    }
    return s;
}

struct RateRow
{
    double rate;
    int window;
};

// The window is a hundredth of the rate: 48000 gives 480.
const RateRow rates[] { { 44100.0, 441 }, { 48000.0, 480 }, { 8000.0, 80 } };
} // namespace

TEST (Limiter, WindowIsTenMillisecondsAndCeilingIsMinusPointThreeDb)
{
    for (const auto& row : rates)
    {
        vt::Limiter limiter;
        limiter.prepare (row.rate);
        EXPECT_EQ (limiter.getLatencySamples(), row.window) << row.rate;
        // -0.3 dB is 10^(-0.3 / 20) = 0.96605.
        EXPECT_NEAR (limiter.getCeiling(), 0.96605f, 1.0e-5f);
    }
    // A rate of zero yields no window length, so the expected result is the 441 samples of 44100
    // Hz.
    vt::Limiter unknownRate;
    unknownRate.prepare (0.0);
    EXPECT_EQ (unknownRate.getLatencySamples(), 441);
}

TEST (Limiter, LoudSineComesOutWindowLateAndBelowTheCeiling)
{
    for (const auto& row : rates)
    {
        vt::Limiter limiter;
        limiter.prepare (row.rate);
        // 12 dB is a factor of about 3.98, so the steady gain has to settle near 0.96605 / 3.98 =
        // 0.243.
        const float amplitude = std::pow (10.0f, 12.0f / 20.0f);
        const auto in = sine (row.rate, 997.0, amplitude, (int) row.rate);
        const auto out = runLimiter (limiter, in);
        const int n = row.window;

        float loudest = 0.0f;
        for (size_t i = 0; i < out.left.size(); ++i)
            loudest = std::max ({ loudest, std::abs (out.left[i]), std::abs (out.right[i]) });
        EXPECT_LE (loudest, limiter.getCeiling() + ceilingTolerance) << row.rate;
        // The lower bound catches a limiter that stays under the ceiling merely by turning the
        // signal down too far.
        EXPECT_GT (loudest, 0.95f * limiter.getCeiling()) << row.rate;

        // Each output sample is the input of exactly `window` samples earlier times a gain in (0, 1].
        for (size_t i = 0; i < (size_t) n; ++i)
            ASSERT_EQ (out.left[i], 0.0f) << row.rate << " sample " << i;
        for (size_t i = (size_t) n; i < out.left.size(); ++i)
        {
            // Near a zero crossing the division would magnify rounding errors, or divide by zero,
            // so those samples are skipped.
            const float source = in.left[i - (size_t) n];
            if (std::abs (source) < 1.0e-3f)
                continue;
            const float ratio = out.left[i] / source;
            ASSERT_GT (ratio, 0.0f) << row.rate << " sample " << i;
            ASSERT_LE (ratio, 1.0f) << row.rate << " sample " << i;
            ASSERT_NEAR (out.right[i] / in.right[i - (size_t) n], ratio, 1.0e-5f) << "both channels share one gain";
        }

        // The steady gain brings the peak exactly to the ceiling, and is what the meter sees.
        EXPECT_NEAR (limiter.takeLowestGain(), limiter.getCeiling() / amplitude, 1.0e-3f) << row.rate;
        EXPECT_EQ (limiter.takeLowestGain(), 1.0f) << "taking the lowest gain resets it";
    }
}

TEST (Limiter, IsolatedSpikesComeOutAtTheCeilingWindowLate)
{
    for (const auto& row : rates)
    {
        vt::Limiter limiter;
        limiter.prepare (row.rate);
        const int n = row.window;
        const int length = (int) row.rate * 2;
        // The background peaks at 0.2, far below the ceiling, so any gain reduction comes from the
        // spikes.
        auto in = sine (row.rate, 220.0, 0.2f, length);
        std::vector<int> spikes;
        // The spikes are 0.37 s apart, about 2960 samples at 8000 Hz against a window of 80, so no
        // two share a window. Stopping n before the end leaves room for the delayed copy of the
        // last one.
        for (int s = 1000; s < length - n; s += (int) (row.rate * 0.37))
        {
            in.left[(size_t) s] = 2.0f;
            in.right[(size_t) s] = -2.0f;
            spikes.push_back (s);
        }
        const auto out = runLimiter (limiter, in);

        std::vector<int> loud;
        for (int i = 0; i < length; ++i)
        {
            ASSERT_LE (std::abs (out.left[(size_t) i]), limiter.getCeiling() + ceilingTolerance) << row.rate << " at " << i;
            ASSERT_LE (std::abs (out.right[(size_t) i]), limiter.getCeiling() + ceilingTolerance) << row.rate << " at " << i;
            // 0.5 lies between the background and a limited spike at 0.966. Subtracting n turns
            // the output position back into an input position, so equal lists prove the delay and
            // rule out lost or extra peaks.
            if (std::abs (out.left[(size_t) i]) > 0.5f)
                loud.push_back (i - n);
        }
        EXPECT_EQ (loud, spikes) << row.rate;
        for (int s : spikes)
        {
            EXPECT_NEAR (out.left[(size_t) (s + n)], limiter.getCeiling(), 1.0e-5f) << row.rate << " spike at " << s;
            // The gain falls across the window before the spike instead of stepping.
            const float before = out.left[(size_t) (s + n - 1)] / in.left[(size_t) (s - 1)];
            const float earlier = out.left[(size_t) (s + n - n / 2)] / in.left[(size_t) (s - n / 2)];
            EXPECT_LT (before, earlier) << row.rate << " spike at " << s;
            // A spike of 2.0 needs a gain of 0.96605 / 2 = 0.483, so less than 0.45 just before it
            // would be too much reduction.
            EXPECT_GT (before, 0.45f) << row.rate << " spike at " << s;
        }
    }
}

TEST (Limiter, MatchesTheWindowedDefinitionOnLongDecaysAndBursts)
{
    // A decay above the ceiling makes every sample need a little less than the one before, so the
    // sliding minimum holds a whole window of entries; the result must still follow the definition:
    // gain = the lowest need of the last window + 1 samples (instant attack, 150 ms release), averaged
    // over the last window of gains, applied to the input one window earlier.
    constexpr double rate = 8000.0;
    vt::Limiter limiter;
    limiter.prepare (rate);
    const int n = limiter.getLatencySamples();
    const float ceiling = limiter.getCeiling();

    const int length = 20 * n;
    Stereo in { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    // The fixed seed gives the same burst in each run, so a failing sample index can be
    // reproduced.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int i = 0; i < length; ++i)
    {
        float x = 0.0f;
        if (i < 4 * n)
            x = 4.0f * std::exp (-(float) i / (1.5f * (float) n)); // 4.0 down to below the ceiling
        else if (i < 8 * n)
            x = 3.0f * uniform (random);
        else if (i > 10 * n && i < 12 * n)
            x = 1.5f * std::sin (0.05f * (float) i);
        in.left[(size_t) i] = x;
        // Half of the left channel, so the left one sets the peak while both channels receive the
        // gain.
        in.right[(size_t) i] = 0.5f * x;
    }
    const auto out = runLimiter (limiter, in);

    // The share of the remaining distance covered per sample: 1 - exp(-1 / 1200), about 0.00083 at
    // 8000 Hz.
    const float release = (float) (1.0 - std::exp (-1.0 / (0.15 * rate)));
    std::vector<float> need ((size_t) length), gains ((size_t) length);
    float gain = 1.0f;
    for (int i = 0; i < length; ++i)
    {
        const float peak = std::max (std::abs (in.left[(size_t) i]), std::abs (in.right[(size_t) i]));
        // At the first sample the peak is 4.0, so the need is 0.96605 / 4 = 0.2415; a peak at or
        // below the ceiling needs no reduction.
        need[(size_t) i] = peak > ceiling ? ceiling / peak : 1.0f;
        float lowest = 1.0f;
        // Looking back n samples keeps each gain at or below the need of the sample n earlier. The
        // gains averaged below, i - n + 1 to i, therefore all cover the sample that leaves the
        // delay at i, which is what holds it under the ceiling.
        for (int k = std::max (0, i - n); k <= i; ++k)
            lowest = std::min (lowest, need[(size_t) k]);
        gain = gain > lowest ? lowest : gain + (lowest - gain) * release;
        // The release approaches 1 by ever smaller steps; snapping the last bit gives a gain of
        // exactly 1.
        if (gain > 0.9999999f)
            gain = 1.0f;
        gains[(size_t) i] = gain;

        double sum = 0.0;
        // Positions before the start count as gain 1, the state of a freshly prepared limiter.
        for (int k = i - n + 1; k <= i; ++k)
            sum += k >= 0 ? gains[(size_t) k] : 1.0;
        const double averaged = std::min (1.0, sum / n);
        const float delayed = i >= n ? in.left[(size_t) (i - n)] : 0.0f;
        ASSERT_NEAR (out.left[(size_t) i], delayed * averaged, 1.0e-6) << "sample " << i;
        ASSERT_LE (std::abs (out.left[(size_t) i]), ceiling + ceilingTolerance) << "sample " << i;
    }
}

TEST (Limiter, SilenceStaysExactlyZeroAndQuietSignalPassesUntouched)
{
    vt::Limiter limiter;
    limiter.prepare (48000.0);
    const auto silent = runLimiter (limiter, Stereo { std::vector<float> (20000), std::vector<float> (20000) });
    for (size_t i = 0; i < silent.left.size(); ++i)
        ASSERT_TRUE (silent.left[i] == 0.0f && silent.right[i] == 0.0f) << i;
    EXPECT_EQ (limiter.takeLowestGain(), 1.0f);

    // 0.9 is below the ceiling of 0.966, so the gain must be exactly 1 and the delayed samples are
    // compared without tolerance.
    const auto in = sine (48000.0, 440.0, 0.9f, 20000);
    const auto out = runLimiter (limiter, in);
    for (size_t i = 480; i < out.left.size(); ++i)
        ASSERT_EQ (out.left[i], in.left[i - 480]) << i;
}

TEST (Limiter, NonFiniteInputDoesNotPoisonTheOutput)
{
    vt::Limiter limiter;
    limiter.prepare (48000.0);
    auto in = sine (48000.0, 440.0, 3.0f, 48000);
    // NaN and both infinities are placed in a loud signal, while gain reduction is active and a
    // bad value could enter the running gain.
    in.left[1000] = std::numeric_limits<float>::quiet_NaN();
    in.right[1001] = std::numeric_limits<float>::infinity();
    in.left[5000] = -std::numeric_limits<float>::infinity();
    const auto out = runLimiter (limiter, in);
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
        ASSERT_LE (std::abs (out.left[i]), limiter.getCeiling() + ceilingTolerance) << i;
    }
    // Well after the bad samples the loud sine is limited as before.
    float loudest = 0.0f;
    // Sample 40000 is 35000 samples, or 0.73 s, after the last bad one. That is nearly five
    // release times of 150 ms, enough for the gain to settle again.
    for (size_t i = 40000; i < out.left.size(); ++i)
        loudest = std::max (loudest, std::abs (out.left[i]));
    EXPECT_NEAR (loudest, limiter.getCeiling(), 2.0e-3f);
}

TEST (Limiter, ProcessingAllocatesNothing)
{
    vt::Limiter limiter;
    limiter.prepare (44100.0);
    auto signal = sine (44100.0, 100.0, 4.0f, 44100);
    // Counting starts after prepare and after the signal is built, since both may allocate; the
    // loop itself adds just a stack array.
    const vt::test::AllocationCounter counter;
    // Whole blocks only: 172 of them fit into 44100 samples and the last 68 are left out.
    for (size_t start = 0; start + 256 <= signal.left.size(); start += 256)
    {
        float* channels[] { signal.left.data() + start, signal.right.data() + start };
        limiter.process (channels, 2, 256);
    }
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.deallocations(), 0);
}
