#include "making/BandAnalysis.h"
#include "making/MovementAnalysis.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;
constexpr int hop = 240;
constexpr int longSize = 4096;

struct Channels
{
    std::vector<float> mid, side;
    int length() const { return (int) mid.size(); }
};

// left and right give the two channels' samples at sample i.
Channels stereoOf (double seconds, const std::function<std::pair<double, double> (int)>& leftRight)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto [l, r] = leftRight (i);
        buffer.setSample (0, i, (float) l);
        buffer.setSample (1, i, (float) r);
    }
    Channels c;
    vt::splitMidSide (buffer, c.mid, c.side);
    return c;
}

Channels monoOf (double seconds, const std::function<double (int)>& sample)
{
    return stereoOf (seconds, [&] (int i) { const double v = sample (i); return std::make_pair (v, v); });
}

// Six harmonics of the phase given in cycles.
double harmonicTone (double cycles)
{
    double v = 0.0;
    for (int h = 1; h <= 6; ++h)
        v += 0.15 / h * std::sin (twoPi * h * cycles);
    return v;
}

vt::MovementAnalysis analyse (const Channels& c, double f0, int threads = 2)
{
    vt::AnalysisWorkers workers (threads);
    return vt::analyseMovement (c.mid.data(), c.side.data(), c.length(), rate, vt::makeBandEdges (rate), f0, workers);
}

int analysisFrames (int length) { return (length - longSize) / hop + 1; }

bool allFinite (const vt::MovementAnalysis& m)
{
    auto finite = [] (const auto& values) { return std::all_of (values.begin(), values.end(), [] (auto v) { return std::isfinite (v); }); };
    return std::isfinite (m.movementRateHz) && finite (m.envelope) && finite (m.pitchCents) && finite (m.stereoShare)
        && finite (m.frozenLevelRatios) && finite (m.movingLevelRatios);
}
} // namespace

// 5 Hz is a period of 40 frames of 5 ms, and 220 Hz fits 44 whole cycles into it, so the band levels
// repeat exactly every 40 frames.
TEST (MovementAnalysis, TremoloRateAndWholePeriodsInTheLoop)
{
    const auto c = monoOf (3.0, [] (int i)
    {
        const double t = i / rate;
        return (1.0 + 0.5 * std::sin (twoPi * 5.0 * t)) * harmonicTone (220.0 * t);
    });
    const auto m = analyse (c, 0.0);
    const int bands = (int) vt::makeBandEdges (rate).size() - 1;

    EXPECT_DOUBLE_EQ (m.frameSeconds, 0.005);
    EXPECT_NEAR (m.movementRateHz, 5.0, 1e-9);
    EXPECT_GT (m.numFrames, 0);
    EXPECT_EQ (m.numFrames % 40, 0) << m.numFrames;
    EXPECT_LE (m.numFrames, analysisFrames (c.length()) - 1);
    ASSERT_EQ (m.envelope.size(), (size_t) m.numFrames * (size_t) bands);
    EXPECT_TRUE (m.pitchCents.empty());
    EXPECT_TRUE (m.stereoShare.empty()) << "a mono sound does not move in stereo";
    EXPECT_EQ (m.frozenLevelRatios.size(), (size_t) bands);
    EXPECT_EQ (m.movingLevelRatios.size(), (size_t) bands);

    // The band holding 220 Hz swings with the tremolo, at unit RMS over the loop and never above 16.
    const int band = vt::bandOfFrequency (220.0, vt::makeBandEdges (rate));
    double squares = 0.0;
    float lowest = 16.0f, highest = 0.0f;
    for (int j = 0; j < m.numFrames; ++j)
    {
        const float v = m.envelope[(size_t) j * bands + band];
        squares += (double) v * v;
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
    }
    EXPECT_NEAR (std::sqrt (squares / m.numFrames), 1.0, 1e-4);
    // Amplitude 0.5 .. 1.5 around its mean, as seen through a 46 ms window.
    EXPECT_GT (highest / lowest, 2.0);
    EXPECT_LE (highest, 16.0f);
}

// A 2.5 Hz vibrato of +/-20 cents: one average cycle of it, repeated over the loop. The 85 ms pitch window
// smooths the peaks a little.
TEST (MovementAnalysis, VibratoFoldsIntoOneCycleOfPitchOffsets)
{
    constexpr double f0 = 220.0;
    double phase = 0.0;
    const auto c = monoOf (4.0, [&] (int i)
    {
        const double v = harmonicTone (phase);
        phase += f0 * std::pow (2.0, 20.0 * std::sin (twoPi * 2.5 * i / rate) / 1200.0) / rate;
        return v;
    });
    const auto m = analyse (c, f0);

    ASSERT_EQ (m.pitchCents.size(), (size_t) m.numFrames);
    const auto [low, high] = std::minmax_element (m.pitchCents.begin(), m.pitchCents.end());
    EXPECT_NEAR (*high, 20.0, 3.0);
    EXPECT_NEAR (*low, -20.0, 3.0);

    // Whole cycles of 80 frames over the loop: the loop's start and end meet.
    EXPECT_NEAR (m.pitchCents.front(), m.pitchCents.back(), 4.0);
    EXPECT_TRUE (allFinite (m));

    // Without a pitch there is no pitch track.
    EXPECT_TRUE (analyse (c, 0.0).pitchCents.empty());
}

// A pitch frame over silence finds no period: it is unvoiced and neither pulls the track to the edge of
// the search range nor breaks the wobble around it. The tone fades out and in over 40 ms around 0.3 s of
// silence; the few frames whose window catches only the edge of the tone still go astray, so the snippet
// is long enough for them not to hide the wobble.
TEST (MovementAnalysis, SilentGapInAVibratoIsUnvoiced)
{
    constexpr double f0 = 220.0;
    constexpr int gapStart = 96000, gapEnd = 110400, fade = 1920;
    auto gapGain = [] (int i)
    {
        const int outside = std::max (gapStart - i, i - gapEnd);
        if (outside >= fade)
            return 1.0;
        return outside <= 0 ? 0.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * outside / fade);
    };
    double phase = 0.0;
    const auto c = monoOf (8.0, [&] (int i)
    {
        const double v = gapGain (i) * harmonicTone (phase);
        phase += f0 * std::pow (2.0, 20.0 * std::sin (twoPi * 2.5 * i / rate) / 1200.0) / rate;
        return v;
    });
    const auto m = analyse (c, f0);
    ASSERT_EQ (m.pitchCents.size(), (size_t) m.numFrames);
    const auto [low, high] = std::minmax_element (m.pitchCents.begin(), m.pitchCents.end());
    EXPECT_NEAR (*high, 20.0, 4.0);
    EXPECT_NEAR (*low, -20.0, 4.0);
    EXPECT_TRUE (allFinite (m));
}

// A damaged sample does not make any result non-finite.
TEST (MovementAnalysis, NonFiniteSamplesGiveFiniteResults)
{
    auto c = monoOf (1.0, [] (int i) { return harmonicTone (220.0 * i / rate); });
    c.mid[20000] = std::numeric_limits<float>::quiet_NaN();
    c.side[30000] = std::numeric_limits<float>::infinity();
    EXPECT_TRUE (allFinite (analyse (c, 220.0)));
}

// Equal-power panning at 4 Hz keeps every band's level but moves its balance: the period comes from the
// stereo movement alone (50 frames), and the shares sweep between the sides.
TEST (MovementAnalysis, StereoMovementGivesSharesAndItsRate)
{
    const auto c = stereoOf (3.0, [] (int i)
    {
        const double t = i / rate;
        const double angle = juce::MathConstants<double>::pi * (0.25 + 0.2 * std::sin (twoPi * 4.0 * t));
        const double v = harmonicTone (250.0 * t);
        return std::make_pair (v * std::cos (angle), v * std::sin (angle));
    });
    const auto m = analyse (c, 0.0);
    const int bands = (int) vt::makeBandEdges (rate).size() - 1;

    EXPECT_NEAR (m.movementRateHz, 4.0, 1e-9);
    EXPECT_EQ (m.numFrames % 50, 0);
    ASSERT_EQ (m.stereoShare.size(), (size_t) m.numFrames * (size_t) bands);

    const int band = vt::bandOfFrequency (250.0, vt::makeBandEdges (rate));
    float lowest = 1.0f, highest = 0.0f;
    for (int j = 0; j < m.numFrames; ++j)
    {
        const float share = m.stereoShare[(size_t) j * bands + band];
        lowest = std::min (lowest, share);
        highest = std::max (highest, share);
    }
    // cos^2 of 0.05 pi .. 0.45 pi, smoothed by the window: well to the left and well to the right.
    EXPECT_GT (highest, 0.8f);
    EXPECT_LT (lowest, 0.2f);
    for (float share : m.stereoShare)
        EXPECT_TRUE (share == -1.0f || (share >= 0.0f && share <= 1.0f)) << share;
}

TEST (MovementAnalysis, SilenceAndMonoKeepTheDefaults)
{
    const auto silence = monoOf (1.0, [] (int) { return 0.0; });
    const int bands = (int) vt::makeBandEdges (rate).size() - 1;

    // A pitch to follow but nothing to hear: every pitch frame is unvoiced, and nothing is NaN.
    const auto quiet = analyse (silence, 220.0);
    EXPECT_EQ (quiet.movementRateHz, 0.0);
    EXPECT_EQ (quiet.numFrames, analysisFrames (silence.length()) - 1);
    EXPECT_TRUE (std::all_of (quiet.envelope.begin(), quiet.envelope.end(), [] (float v) { return v == 1.0f; }));
    EXPECT_EQ (quiet.envelope.size(), (size_t) quiet.numFrames * (size_t) bands);
    EXPECT_EQ (quiet.frozenLevelRatios, std::vector<double> ((size_t) bands, 1.0));
    EXPECT_EQ (quiet.movingLevelRatios, std::vector<double> ((size_t) bands, 1.0));
    EXPECT_TRUE (quiet.stereoShare.empty());
    EXPECT_TRUE (quiet.pitchCents.empty());

    // A held mono tone: both channels alike, and envelopes that stay flat. (The window's tiny ripple
    // against the tone's phase may still show a period; it moves nothing audible.)
    const auto tone = monoOf (1.0, [] (int i) { return harmonicTone (330.0 * i / rate); });
    const auto held = analyse (tone, 330.0);
    EXPECT_TRUE (held.stereoShare.empty());
    EXPECT_TRUE (held.pitchCents.empty());
    const auto edges = vt::makeBandEdges (rate);
    for (int h = 1; h <= 6; ++h)
    {
        const int band = vt::bandOfFrequency (330.0 * h, edges);
        for (int j = 0; j < held.numFrames; ++j)
            ASSERT_NEAR (held.envelope[(size_t) j * bands + band], 1.0f, 0.01f) << "harmonic " << h;
    }
    EXPECT_TRUE (allFinite (held));
}

// Shorter than the long window plus two hops (4576 samples at 48 kHz): nothing is analysed.
TEST (MovementAnalysis, TooShortARemainderGivesOneFrameOfOnes)
{
    const int bands = (int) vt::makeBandEdges (rate).size() - 1;
    const auto shortTone = monoOf ((longSize + 2 * hop - 1) / rate, [] (int i) { return harmonicTone (220.0 * i / rate); });
    ASSERT_EQ (shortTone.length(), longSize + 2 * hop - 1);

    const auto m = analyse (shortTone, 220.0);
    EXPECT_EQ (m.numFrames, 1);
    EXPECT_DOUBLE_EQ (m.frameSeconds, hop / rate);
    EXPECT_EQ (m.envelope, std::vector<float> ((size_t) bands, 1.0f));
    EXPECT_TRUE (m.frozenLevelRatios.empty());
    EXPECT_TRUE (m.movingLevelRatios.empty());
    EXPECT_TRUE (m.pitchCents.empty());
    EXPECT_TRUE (m.stereoShare.empty());

    // One sample more is analysed: three frames, a loop of two.
    const auto justLongEnough = monoOf ((longSize + 2 * hop) / rate, [] (int i) { return harmonicTone (220.0 * i / rate); });
    ASSERT_EQ (justLongEnough.length(), longSize + 2 * hop);
    const auto n = analyse (justLongEnough, 220.0);
    EXPECT_EQ (n.numFrames, 2);
    EXPECT_EQ (n.frozenLevelRatios.size(), (size_t) bands);
}

// A sound that swells in the middle weighs more through the Hann window over the whole remainder than on
// plain average, so its ratios fall below 1; a level sound's stay at 1.
TEST (MovementAnalysis, LevelRatiosUndoTheHannWeighting)
{
    const auto swell = monoOf (2.0, [] (int i)
    {
        const double t = i / 2.0 / rate;
        return std::sin (juce::MathConstants<double>::pi * t) * harmonicTone (220.0 * i / rate);
    });
    const auto m = analyse (swell, 0.0);
    const int band = vt::bandOfFrequency (220.0, vt::makeBandEdges (rate));
    EXPECT_LT (m.frozenLevelRatios[(size_t) band], 0.9);
    EXPECT_GT (m.frozenLevelRatios[(size_t) band], 0.3);

    const auto level = analyse (monoOf (2.0, [] (int i) { return harmonicTone (220.0 * i / rate); }), 0.0);
    EXPECT_NEAR (level.frozenLevelRatios[(size_t) band], 1.0, 0.01);

    struct Row
    {
        double reference, measured, expected;
    };
    const Row rows[] { { 2.0, 1.0, 0.5 }, { 0.0, 1.0, 1.0 }, { 1.0, 1e-31, 1.0 }, { 1e-30, 1.0, 1.0 }, { 4.0, 8.0, 2.0 } };
    for (const auto& row : rows)
        EXPECT_EQ (vt::levelRatios ({ row.reference }, { row.measured }), std::vector<double> { row.expected })
            << row.reference << " -> " << row.measured;
}

// Tasks write their own frames and the sums run in a fixed order: any number of threads gives the same bits.
TEST (MovementAnalysis, SameBitsForAnyThreadCount)
{
    double phase = 0.0;
    const auto c = stereoOf (2.0, [&] (int i)
    {
        const double t = i / rate;
        const double v = (1.0 + 0.3 * std::sin (twoPi * 3.0 * t)) * harmonicTone (phase);
        phase += 196.0 * std::pow (2.0, 15.0 * std::sin (twoPi * 4.0 * t) / 1200.0) / rate;
        return std::make_pair (v * (0.6 + 0.3 * std::sin (twoPi * 2.0 * t)), v * 0.5);
    });

    const auto one = analyse (c, 196.0, 1);
    const auto four = analyse (c, 196.0, 4);
    auto sameBits = [] (const auto& a, const auto& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (a[0])) == 0;
    };
    EXPECT_FALSE (one.pitchCents.empty());
    EXPECT_FALSE (one.stereoShare.empty());
    EXPECT_EQ (one.numFrames, four.numFrames);
    EXPECT_EQ (one.movementRateHz, four.movementRateHz);
    EXPECT_TRUE (sameBits (one.envelope, four.envelope));
    EXPECT_TRUE (sameBits (one.pitchCents, four.pitchCents));
    EXPECT_TRUE (sameBits (one.stereoShare, four.stereoShare));
    EXPECT_TRUE (sameBits (one.frozenLevelRatios, four.frozenLevelRatios));
    EXPECT_TRUE (sameBits (one.movingLevelRatios, four.movingLevelRatios));
}
