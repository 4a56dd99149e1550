// Rules of the movement analysis that shape what the moving methods play: the level ratios weigh each frame by
// the square of a Hann window over the remainder, a steady fade is taken out of the band envelopes so the loop
// joins, and no envelope value rises above 16.
#include "making/BandAnalysis.h"
#include "making/MovementAnalysis.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

vt::MovementAnalysis analyse (double seconds, const std::function<double (double)>& sampleAt)
{
    std::vector<float> mid ((size_t) (seconds * rate)), side (mid.size(), 0.0f);
    for (size_t i = 0; i < mid.size(); ++i)
        mid[i] = (float) sampleAt (i / rate);
    vt::AnalysisWorkers workers (2);
    return vt::analyseMovement (mid.data(), side.data(), (int) mid.size(), rate, vt::makeBandEdges (rate), 0.0, workers);
}

std::vector<float> bandEnvelope (const vt::MovementAnalysis& m, double hz)
{
    const auto edges = vt::makeBandEdges (rate);
    const auto bands = edges.size() - 1;
    const auto band = (size_t) vt::bandOfFrequency (hz, edges);
    std::vector<float> values;
    for (size_t j = 0; j < (size_t) m.numFrames; ++j)
        values.push_back (m.envelope[j * bands + band]);
    return values;
}
} // namespace

// A tone swelling as sin (pi t / T) over the remainder: each frame's energy goes as sin^2 at its centre. The
// ratio is the plain mean of those energies over their mean weighted by the squared Hann window at each frame
// centre (0.627 here, where unsquared weights would give 0.696).
TEST (MovementRules, LevelRatiosWeighFramesByTheSquaredHannWindow)
{
    constexpr double seconds = 2.0;
    const auto m = analyse (seconds, [] (double t) { return std::sin (juce::MathConstants<double>::pi * t / seconds) * std::sin (twoPi * 220.0 * t); });
    const auto band = (size_t) vt::bandOfFrequency (220.0, vt::makeBandEdges (rate));
    ASSERT_FALSE (m.frozenLevelRatios.empty());

    constexpr int n = (int) (seconds * rate), longWindow = 4096, hop = 240;
    double plain = 0.0, weighted = 0.0, weights = 0.0;
    const int frames = (n - longWindow) / hop + 1;
    for (int j = 0; j < frames; ++j)
    {
        const double centre = j * hop + longWindow / 2;
        const double energy = std::pow (std::sin (juce::MathConstants<double>::pi * centre / n), 2.0);
        const double weight = std::pow (0.5 - 0.5 * std::cos (twoPi * centre / (n - 1)), 2.0);
        plain += energy / frames;
        weighted += energy * weight;
        weights += weight;
    }
    EXPECT_NEAR (m.frozenLevelRatios[band], plain / (weighted / weights), 0.005);
}

// A tone fading at a steady rate has a straight falling log level: with the drift taken out, every frame of its
// band envelopes reads 1, so the loop neither fades nor jumps back up where it wraps.
TEST (MovementRules, SteadyFadeIsTakenOutOfTheEnvelopes)
{
    const auto m = analyse (2.0, [] (double t)
    {
        return std::exp (-t / 0.6) * (0.4 * std::sin (twoPi * 220.0 * t) + 0.2 * std::sin (twoPi * 660.0 * t));
    });
    ASSERT_GT (m.numFrames, 100);
    for (double hz : { 220.0, 660.0 })
    {
        const auto envelope = bandEnvelope (m, hz);
        const auto [low, high] = std::minmax_element (envelope.begin(), envelope.end());
        EXPECT_NEAR (*low, 1.0f, 0.05f) << hz << " Hz";
        EXPECT_NEAR (*high, 1.0f, 0.05f) << hz << " Hz";
    }
}

// A 2 ms burst at 12 kHz in three seconds of silence: relative to its band's RMS over the loop the burst frame
// would read about 19; it reads 16.
TEST (MovementRules, EnvelopeNeverRisesAboveSixteen)
{
    const auto m = analyse (3.0, [] (double t)
    {
        const double inBurst = (t - 1.0) / 0.002;
        if (inBurst < 0.0 || inBurst > 1.0)
            return 0.0;
        return 0.5 * std::sin (juce::MathConstants<double>::pi * inBurst) * std::sin (twoPi * 12000.0 * t);
    });
    const auto envelope = bandEnvelope (m, 12000.0);
    EXPECT_EQ (*std::max_element (envelope.begin(), envelope.end()), 16.0f);
    EXPECT_LE (*std::max_element (m.envelope.begin(), m.envelope.end()), 16.0f);
}
