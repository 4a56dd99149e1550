// The attack model's fixed rules: how deep and wide the harmonics are cut out of the attack noise, how far the
// steady loop may be scaled up in the attack, how much of a band the noise may carry, and the shape of the
// pitch track's hand-over to the loop.
#include "making/OnsetModel.h"
#include "making/LoopBuildingBlocks.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
constexpr int attackFrames = 20;  // of 240 samples: 4800 samples, one hundred 1 ms frames

juce::AudioBuffer<float> noiseWithSine (double seconds, double sineHz, float sineLevel)
{
    const int length = (int) (seconds * makeRate);
    juce::AudioBuffer<float> buffer (1, length);
    juce::Random random (41);
    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, (float) (0.1 * (random.nextDouble() * 2.0 - 1.0)
                                         + sineLevel * std::sin (fixtureTwoPi * sineHz * i / makeRate)));
    return buffer;
}

struct Snippet
{
    std::vector<float> mid, side;
    std::vector<double> edges;
    BandFrames frames;
    int length() const { return (int) mid.size(); }
};

Snippet analyse (const juce::AudioBuffer<float>& audio, AnalysisWorkers& workers)
{
    Snippet s;
    splitMidSide (audio, s.mid, s.side);
    s.edges = makeBandEdges (makeRate);
    s.frames = analyseBandFrames (s.mid.data(), s.side.data(), s.length(), makeRate, s.edges, workers);
    return s;
}

Onset model (const Snippet& s, const BandFrames& frames, int attack, double f0, AnalysisWorkers& workers)
{
    RealFFT fft;
    uint64_t state = makeRandomSeed;
    return buildOnsetModel (attack, frames, s.mid.data(), s.side.data(), s.length(), makeRate, s.edges, f0, fft, state,
                            workers);
}
} // namespace

// The same noise attack with and without a pitch: the pitched noise keeps notch[k] of each bin, 0 within 0.8
// of a harmonic's half width and rising linearly to 1 at the half width. The half width is three bins of the
// attack's resolution, or 1.5 % of the harmonic's place when that is more, but never above 0.45 of the pitch.
TEST (OnsetModelConstants, HarmonicNotchesInTheAttackNoise)
{
    constexpr double f0 = 500.0;
    AnalysisWorkers workers (2);
    const auto s = analyse (noiseWithSine (0.3, f0, 0.0f), workers);
    const auto pitched = model (s, s.frames, attackFrames, f0, workers);
    const auto unpitched = model (s, s.frames, attackFrames, 0.0, workers);
    ASSERT_EQ (pitched.length, 65536);
    const double binsPerPitch = f0 * 65536 / makeRate;  // 682.67

    struct Row
    {
        int harmonic;
        double halfWidth;  // bins
    };
    const Row rows[] {
        { 1, 3.0 * 65536 / 4800 },          // 40.96: 1.5 % would be 10.2
        { 10, 0.015 * 10 * binsPerPitch },  // 102.4
        { 40, 0.45 * binsPerPitch },        // 307.2: 1.5 % would be 409.6
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.harmonic);
        const double centre = row.harmonic * binsPerPitch;
        int compared = 0;
        for (auto k = (int) std::ceil (centre - 1.1 * row.halfWidth); k <= (int) (centre + 1.1 * row.halfWidth); ++k)
        {
            const float whole = std::abs (unpitched.recipe.mid[(size_t) k]);
            if (whole < 1e-4f)
                continue;
            const double notch = std::clamp ((std::abs (k - centre) / row.halfWidth - 0.8) / 0.2, 0.0, 1.0);
            ASSERT_NEAR (std::abs (pitched.recipe.mid[(size_t) k]) / whole, notch, 1e-4) << "bin " << k;
            ++compared;
        }
        EXPECT_GT (compared, (int) (2.0 * row.halfWidth));
    }
}

// The steady level of each band is set by hand in the 5 ms frames, against the fine attack energies E of a noise
// attack with a loud sine at 3000 Hz. With m the loudest steady level, a band at 2e-4 m (a strong band) may rise
// to 31.6 times its steady amplitude, one at 5e-6 m (a weak band) to 4 times, and one below 1e-6 m has no loop
// to scale. What the scaled loop leaves goes to the noise, which never carries more than the band's share off
// the harmonics of the pitch (1500 Hz here): next to nothing in the band of the sine.
TEST (OnsetModelConstants, ShapeCapsAndTheNoiseShare)
{
    constexpr double f0 = 1500.0;
    AnalysisWorkers workers (2);
    const auto s = analyse (noiseWithSine (0.3, 2.0 * f0, 0.5f), workers);
    const int bands = (int) s.edges.size() - 1;
    const int attackLength = attackFrames * s.frames.hop;
    const auto fine = analyseOnsetBands (s.mid.data(), s.side.data(), attackLength, s.length(), makeRate, s.edges, workers);
    ASSERT_EQ (fine.numFrames, 100);

    const int strong = bandOfFrequency (450.0, s.edges), uncapped = bandOfFrequency (560.0, s.edges),
              weak = bandOfFrequency (700.0, s.edges), silent = bandOfFrequency (900.0, s.edges),
              sine = bandOfFrequency (2.0 * f0, s.edges);
    double quietestStrong = 1e300;
    for (int f = 0; f < fine.numFrames; ++f)
        quietestStrong = std::min (quietestStrong, fine.energy (f, strong));
    const double loudest = 2.0 * quietestStrong;

    std::vector<double> steady ((size_t) bands, loudest);
    steady[(size_t) strong] = 2e-4 * loudest;
    steady[(size_t) weak] = 5e-6 * loudest;
    steady[(size_t) silent] = 5e-7 * loudest;
    steady[(size_t) sine] = 0.0;
    BandFrames frames;
    frames.numFrames = s.frames.numFrames;
    frames.numBands = bands;
    frames.hop = s.frames.hop;
    frames.energies.resize ((size_t) frames.numFrames * (size_t) bands);
    for (int f = 0; f < frames.numFrames; ++f)
        for (int b = 0; b < bands; ++b)
            frames.energies[(size_t) (f * bands + b)] = steady[(size_t) b];

    const auto onset = model (s, frames, attackFrames, f0, workers);
    ASSERT_EQ (onset.numFrames, fine.numFrames);
    for (int f = 0; f < onset.numFrames; ++f)
    {
        SCOPED_TRACE (f);
        const auto at = [&] (const std::vector<float>& v, int b) { return v[(size_t) (f * bands + b)]; };
        const auto energy = [&] (int b) { return fine.energy (f, b); };

        EXPECT_FLOAT_EQ (at (onset.shape, strong), 31.6f);
        EXPECT_NEAR (at (onset.gains, strong), std::sqrt (energy (strong) - 31.6 * 31.6 * steady[(size_t) strong]),
                     1e-5 * std::sqrt (energy (strong)));

        EXPECT_FLOAT_EQ (at (onset.shape, uncapped), (float) std::sqrt (energy (uncapped) / loudest));
        EXPECT_LT (at (onset.gains, uncapped), 1e-5 * std::sqrt (energy (uncapped))) << "the loop explains it all";

        EXPECT_FLOAT_EQ (at (onset.shape, weak), 4.0f);

        EXPECT_EQ (at (onset.shape, silent), 0.0f);
        EXPECT_NEAR (at (onset.gains, silent), std::sqrt (energy (silent)), 1e-5 * std::sqrt (energy (silent)))
            << "no harmonic in this band: the noise takes all of it";

        EXPECT_EQ (at (onset.shape, sine), 0.0f);
        EXPECT_LT (at (onset.gains, sine), 0.1 * std::sqrt (energy (sine))) << "the sine is a harmonic, not noise";
    }
}

// An attack held 50 cents sharp all through: the pitch track reads 50 cents until the last taperFrames, then
// hands over to the loop along half a cosine, 1 - (0.5 - 0.5 cos (pi x)) over x = 0 .. 1.
TEST (OnsetModelConstants, PitchTrackHandsOverAlongHalfACosine)
{
    constexpr double f0 = 220.0;
    const double hz = f0 * std::pow (2.0, 50.0 / 1200.0);
    const int length = (int) (0.8 * makeRate);
    juce::AudioBuffer<float> snippet (1, length);
    for (int i = 0; i < length; ++i)
    {
        const double phase = fixtureTwoPi * hz * i / makeRate;
        snippet.setSample (0, i, (float) (0.3 * std::sin (phase) + 0.15 * std::sin (2.0 * phase)));
    }
    AnalysisWorkers workers (2);
    const auto s = analyse (snippet, workers);
    const auto onset = model (s, s.frames, 40, f0, workers);  // 200 fine frames

    ASSERT_EQ (onset.numFrames, 200);
    ASSERT_EQ (onset.taperFrames, 100);
    ASSERT_EQ (onset.cents.size(), 200u);
    const int handOver = onset.numFrames - onset.taperFrames;
    double held = 0.0;
    for (int i = 0; i < handOver; ++i)
    {
        EXPECT_NEAR (onset.cents[(size_t) i], 50.0f, 1.0f) << "frame " << i;
        held += onset.cents[(size_t) i];
    }
    held /= handOver;

    for (int i = handOver; i < onset.numFrames; ++i)
    {
        const double x = (double) (i - handOver) / onset.taperFrames;
        const double expected = held * (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * x));
        EXPECT_NEAR (onset.cents[(size_t) i], expected, 0.5) << "frame " << i;
    }
}
} // namespace vt::test
