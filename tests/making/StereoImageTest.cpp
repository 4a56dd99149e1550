// The stereo image of a made sound: where the right channel lags the left, every method's loops and the attack
// noise keep that lag; the side channel's random phases are drawn apart from the mid's; and the stereo envelopes
// never boost a side by more than four times.
#include "making/MakeLoops.h"
#include "making/MethodNames.h"
#include "making/LoopBuildingBlocks.h"
#include "LoopFixtures.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
std::shared_ptr<LoopSet> makeOrFail (const juce::AudioBuffer<float>& snippet, double attackEndByHand,
                                     const juce::AudioBuffer<float>* measuring = nullptr)
{
    juce::String error;
    auto sound = makeLoops (snippet, makeRate, nullptr, &error, nullptr, 2, attackEndByHand, measuring);
    EXPECT_NE (sound, nullptr) << error;
    return sound;
}

// Left and right summed over the bands' first versions.
struct StereoLoop
{
    std::vector<float> left, right;
};

StereoLoop summedBands (const BandLoopTable& table)
{
    StereoLoop loop;
    for (const auto& band : table)
    {
        const auto& v = band.front();
        loop.left.resize ((size_t) v.getNumSamples(), 0.0f);
        loop.right.resize ((size_t) v.getNumSamples(), 0.0f);
        for (int i = 0; i < v.getNumSamples(); ++i)
        {
            loop.left[(size_t) i] += v.getSample (0, i);
            loop.right[(size_t) i] += v.getSample (1, i);
        }
    }
    return loop;
}

struct Lag
{
    int samples = 0;
    double correlation = 0.0;
};

// The circular lag of the right channel behind the left that lines the two up best.
Lag bestLag (const StereoLoop& loop, int widest)
{
    const auto n = loop.left.size();
    double ll = 0.0, rr = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        ll += (double) loop.left[i] * loop.left[i];
        rr += (double) loop.right[i] * loop.right[i];
    }
    Lag best { 0, -2.0 };
    for (int lag = -widest; lag <= widest; ++lag)
    {
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            sum += (double) loop.left[i] * loop.right[(i + n + (size_t) lag) % n];
        const double c = sum / std::sqrt (std::max (1e-30, ll * rr));
        if (c > best.correlation)
            best = { lag, c };
    }
    return best;
}

// The share of the recipe's bins from 300 Hz to 4 kHz in which the right channel (mid - side) lags the left
// (mid + side) by `delay` samples, within 0.05 radians. Bin by bin, this holds for the noise between the
// harmonic lines as much as for the lines, which carry most of the whole loop's power.
double shareLagging (const Recipe& recipe, double rate, int delay)
{
    int lagging = 0, compared = 0;
    for (size_t k = 0; k < recipe.mid.size(); ++k)
    {
        const double hz = (double) k * rate / recipe.length;
        const auto left = recipe.mid[k] + recipe.side[k], right = recipe.mid[k] - recipe.side[k];
        if (hz < 300.0 || hz > 4000.0 || std::abs (left) < 1e-9f || std::abs (right) < 1e-9f)
            continue;
        const double turn = std::arg (right) - std::arg (left) + juce::MathConstants<double>::twoPi * hz * delay / rate;
        lagging += std::abs (std::remainder (turn, juce::MathConstants<double>::twoPi)) < 0.05 ? 1 : 0;
        ++compared;
    }
    return compared > 1000 ? (double) lagging / compared : 0.0;
}
} // namespace

// A plucked note with a little noise under it, heard first on the left and five samples later on the right.
TEST (StereoImage, RightChannelLagIsKeptByEveryMethodAndTheAttackNoise)
{
    constexpr int delay = 5;
    const auto note = pluckedNote (220.0, 0.6);
    juce::Random random (3);
    std::vector<float> mono ((size_t) note.getNumSamples());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = note.getSample (0, (int) i) + 0.02f * (random.nextFloat() * 2.0f - 1.0f);
    juce::AudioBuffer<float> snippet (2, (int) mono.size());
    snippet.clear();
    for (size_t i = 0; i < mono.size(); ++i)
    {
        snippet.setSample (0, (int) i, mono[i]);
        if (i >= (size_t) delay)
            snippet.setSample (1, (int) i, mono[i - (size_t) delay]);
    }

    const auto sound = makeOrFail (snippet, 0.1);
    ASSERT_NE (sound, nullptr);
    ASSERT_TRUE (sound->onset.available);

    for (int index = 0; index < numLoopMethods; ++index)
    {
        SCOPED_TRACE (methodDisplayName (index).toStdString());
        const auto& method = sound->methods[(size_t) index];
        ASSERT_TRUE (method.available);
        const auto lag = bestLag (summedBands (method.bandLoops), 3 * delay);
        EXPECT_EQ (lag.samples, delay);
        EXPECT_GT (lag.correlation, 0.9);
        EXPECT_GT (shareLagging (method.recipe, method.sampleRate, delay), 0.98);
    }

    SCOPED_TRACE ("attack noise");
    const auto lag = bestLag (summedBands (sound->onset.bandLoops), 3 * delay);
    EXPECT_EQ (lag.samples, delay);
    EXPECT_GT (lag.correlation, 0.9);
    EXPECT_GT (shareLagging (sound->onset.recipe, makeRate, delay), 0.98);
}

// The snippet's mid is silent, so nothing aligns the side to it: every side bin keeps the phase of its own
// draw. The mid's draws come first, one per bin above bin 0, so the side's draws start half a loop further on
// in the stream. A pitch measured on the measuring buffer makes all four methods.
TEST (StereoImage, SideTakesTheDrawsAfterTheMidsInEveryMethod)
{
    const auto snippet = antiPhaseNoise (0.5);
    const auto measuring = tremoloTone (220.0, 0.5, 0.0);
    const auto sound = makeOrFail (snippet, 0.0, &measuring);
    ASSERT_NE (sound, nullptr);
    ASSERT_FALSE (sound->onset.available);

    uint64_t state = makeRandomSeed;
    for (int index = 0; index < numLoopMethods; ++index)
    {
        SCOPED_TRACE (methodDisplayName (index).toStdString());
        const auto& method = sound->methods[(size_t) index];
        ASSERT_TRUE (method.available);
        const auto& side = method.recipe.side;
        // The harmonic methods' lines sit on multiples of their spacing and carry a measured phase.
        const int spacing = index >= 2 ? (int) std::lround (method.rootHz * method.length / method.sampleRate) : 0;

        uint64_t draws = stepRandom48 (state, (uint64_t) method.length / 2);
        int compared = 0;
        for (size_t k = 1; k <= 3000 && k < side.size(); ++k)
        {
            const double phase = juce::MathConstants<double>::twoPi * drawRandom48 (draws);
            if (std::abs (side[k]) < 1e-12f || (spacing > 0 && k % (size_t) spacing == 0))
                continue;
            const double difference = std::remainder (std::arg (side[k]) - phase, juce::MathConstants<double>::twoPi);
            ASSERT_NEAR (difference, 0.0, 1e-3) << "bin " << k;
            ++compared;
        }
        EXPECT_GT (compared, 2500);
        state = stepRandom48 (state, (uint64_t) method.length);
    }
}

// A band loop with almost nothing on one side cannot be brought to an even balance: the gain that side would
// need is limited to 4, the other side's gain follows the measured share.
TEST (StereoImage, SideGainIsLimitedToFour)
{
    constexpr double rate = 48000.0;
    const auto edges = makeBandEdges (rate);
    const int bands = (int) edges.size() - 1;
    const int frames = 3;
    AnalysisWorkers workers (4);
    const auto remainder = noiseBuffer (2, 20000, 5, 0.05f);
    const std::vector<float> envelope ((size_t) (frames * bands), 0.5f);
    const std::vector<float> evenShare ((size_t) (frames * bands), 0.5f);
    const std::vector<double> unitRatios ((size_t) bands, 1.0);
    // The loop's own left share is taken no closer to 0 or 1 than this.
    const double own = 1e-6;

    struct Row
    {
        const char* loop;
        float sideSign;  // side = sign x mid: +1 puts everything on the left, -1 on the right
        double leftGain, rightGain;
    };
    const Row rows[] {
        { "all on the right", -1.0f, 4.0, std::sqrt (0.5 / (1.0 - own)) },
        { "all on the left", 1.0f, std::sqrt (0.5 / (1.0 - own)), 4.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.loop);
        uint64_t state = makeRandomSeed;
        LoopSpectra spectra;
        spectra.mid = loopSpectrum (movingLoopLength, rate, state);
        spectra.side = spectra.mid;
        for (auto& z : spectra.side)
            z *= row.sideSign;

        Method method;
        ASSERT_EQ (buildMovingRecipe (method, spectra, rate, edges, { frames, 0.005, envelope, {}, evenShare, unitRatios },
                                      workers, remainder),
                   juce::String());
        ASSERT_EQ (method.envelopeLeft.size(), envelope.size());
        ASSERT_EQ (method.envelopeRight.size(), envelope.size());
        for (size_t i = 0; i < envelope.size(); ++i)
        {
            ASSERT_NEAR (method.envelopeLeft[i], envelope[i] * row.leftGain, 1e-5) << "cell " << i;
            ASSERT_NEAR (method.envelopeRight[i], envelope[i] * row.rightGain, 1e-5) << "cell " << i;
        }
    }
}
} // namespace vt::test
