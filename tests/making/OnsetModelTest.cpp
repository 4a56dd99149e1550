// The attack model: its 1 ms frames, hand-over taper, noise size, band shape against the steady level and
// the attack's pitch track.
#include "making/OnsetModel.h"
#include "making/LoopBuildingBlocks.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>

namespace vt::test
{
namespace
{
struct Analysed
{
    std::vector<float> mid, side;
    std::vector<double> edges;
    BandFrames frames;
};

Analysed analyse (const juce::AudioBuffer<float>& snippet, AnalysisWorkers& workers)
{
    Analysed a;
    splitMidSide (snippet, a.mid, a.side);
    a.edges = makeBandEdges (makeRate);
    a.frames = analyseBandFrames (a.mid.data(), a.side.data(), snippet.getNumSamples(), makeRate, a.edges, workers);
    return a;
}

Onset model (const Analysed& a, int attackFrames, double f0, AnalysisWorkers& workers, uint64_t& state)
{
    RealFFT fft;
    return buildOnsetModel (attackFrames, a.frames, a.mid.data(), a.side.data(), (int) a.mid.size(), makeRate, a.edges,
                            f0, fft, state, workers);
}
} // namespace

TEST (OnsetModel, FramesTaperAndNoiseSizeFollowTheAttackLength)
{
    AnalysisWorkers workers (2);
    const auto a = analyse (pluckedNote (220.0, 4.0), workers);
    struct Row
    {
        int attackFrames;  // of 240 samples
        int fineFrames, taperFrames, noiseSize;
    };
    const Row rows[] {
        { 1, 5, 2, 65536 },            // 240 samples: five 1 ms frames
        { 100, 500, 250, 65536 },      // shorter than 600 frames: half of them hand over
        { 120, 600, 300, 65536 },      // 0.3 s x 48000 / 48 = 300
        { 300, 1500, 300, 131072 },    // 72000 samples need the next power of two
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.attackFrames);
        uint64_t state = makeRandomSeed;
        const auto onset = model (a, row.attackFrames, 220.0, workers, state);
        ASSERT_TRUE (onset.available);
        EXPECT_EQ (onset.numFrames, row.fineFrames);
        EXPECT_EQ (onset.taperFrames, row.taperFrames);
        EXPECT_EQ (onset.length, row.noiseSize);
        EXPECT_EQ (onset.recipe.length, row.noiseSize);
        EXPECT_DOUBLE_EQ (onset.frameSeconds, 48.0 / makeRate);
        EXPECT_DOUBLE_EQ (onset.seconds, row.attackFrames * 240 / makeRate);
        EXPECT_TRUE (onset.recipe.isValid());
        EXPECT_TRUE (onset.recipe.powerOne);
        EXPECT_EQ (onset.shape.size(), (size_t) row.fineFrames * 23);
        EXPECT_EQ (onset.gains.size(), (size_t) row.fineFrames * 23);
        EXPECT_EQ (state, stepRandom48 (makeRandomSeed, (uint64_t) row.noiseSize)) << "N draws: N/2 per channel";
    }
}

TEST (OnsetModel, ShapeFollowsTheSteadyLevel)
{
    AnalysisWorkers workers (3);
    // A steady tone with no attack of its own: the first frames are the steady level, so the shape reads
    // about 1 where the tone has energy, and the harmonics leave little for the noise.
    const auto a = analyse (tremoloTone (220.0, 1.0, 0.0), workers);
    uint64_t state = makeRandomSeed;
    const auto onset = model (a, 40, 220.0, workers, state);
    const int bands = (int) a.edges.size() - 1;
    const int band = bandOfFrequency (220.0, a.edges);
    const int frame = onset.numFrames - 1;
    EXPECT_NEAR (onset.shape[(size_t) (frame * bands + band)], 1.0f, 0.15f);
    EXPECT_LT (onset.gains[(size_t) (frame * bands + band)], 0.1f * std::sqrt ((float) a.frames.energy (100, band)));
    EXPECT_TRUE (onset.cents.empty()) << "a steady pitch leaves no pitch track";
    EXPECT_EQ (onset.maxCents, 0.0f);
}

TEST (OnsetModel, AttackBeforeSilenceGoesWhollyToTheNoise)
{
    // A 50 ms pluck, then digital silence up to the end of a 150 ms attack and beyond: no band has a steady
    // level, so nothing scales the loop and the noise carries the attack.
    AnalysisWorkers workers (2);
    const auto a = analyse (noteThenSilence (220.0, 0.05, 0.5), workers);
    const int attackFrames = 30;
    const int n = (int) a.mid.size();
    const auto fine = analyseOnsetBands (a.mid.data(), a.side.data(), attackFrames * a.frames.hop, n, makeRate,
                                         a.edges, workers);
    const int bands = (int) a.edges.size() - 1;

    for (const double f0 : { 0.0, 220.0 })
    {
        SCOPED_TRACE (f0);
        uint64_t state = makeRandomSeed;
        const auto onset = model (a, attackFrames, f0, workers, state);
        ASSERT_EQ (onset.numFrames, fine.numFrames);
        ASSERT_EQ (onset.gains.size(), (size_t) (fine.numFrames * bands));
        double attackEnergy = 0.0, noiseEnergy = 0.0;
        for (int f = 0; f < fine.numFrames; ++f)
        {
            for (int b = 0; b < bands; ++b)
            {
                const size_t i = (size_t) (f * bands + b);
                const double e = fine.energy (f, b);
                const double gain = onset.gains[i];
                ASSERT_EQ (onset.shape[i], 0.0f) << "frame " << f << " band " << b;
                ASSERT_TRUE (std::isfinite (onset.gains[i])) << "frame " << f << " band " << b;
                // Without a pitch nothing is notched, so the noise takes the band's whole energy; with one
                // it takes the off-harmonic share of it.
                if (f0 == 0.0)
                    ASSERT_NEAR (gain * gain, e, 1e-5 * e + 1e-12) << "frame " << f << " band " << b;
                else
                    ASSERT_LE (gain * gain, e * (1.0 + 1e-5) + 1e-12) << "frame " << f << " band " << b;
                attackEnergy += e;
                noiseEnergy += gain * gain;
            }
        }
        EXPECT_GT (attackEnergy, 0.0);
        EXPECT_GT (noiseEnergy, (f0 == 0.0 ? 0.99 : 0.05) * attackEnergy);
    }
}

TEST (OnsetModel, WithoutPitchNothingIsNotchedAndNoPitchIsTracked)
{
    AnalysisWorkers workers (2);
    const auto a = analyse (pluckedNote (220.0, 0.6), workers);
    uint64_t state = makeRandomSeed;
    const auto pitched = model (a, 20, 220.0, workers, state);
    state = makeRandomSeed;
    const auto unpitched = model (a, 20, 0.0, workers, state);

    EXPECT_TRUE (unpitched.cents.empty());
    EXPECT_EQ (unpitched.maxCents, 0.0f);
    // The notches take the harmonics out of the pitched noise only.
    const int bin = (int) std::lround (220.0 * pitched.length / makeRate);
    EXPECT_EQ (std::abs (pitched.recipe.mid[(size_t) bin]), 0.0f);
    EXPECT_GT (std::abs (unpitched.recipe.mid[(size_t) bin]), 0.0f);
}

TEST (OnsetModel, AttackPitchTrackFadesIntoTheLoop)
{
    // The attack starts 60 cents sharp and falls to the note within 100 ms.
    const double hz = 220.0;
    const int length = (int) (0.8 * makeRate);
    juce::AudioBuffer<float> snippet (1, length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / makeRate;
        const double cents = 60.0 * std::max (0.0, 1.0 - t / 0.1);
        phase += fixtureTwoPi * hz * std::pow (2.0, cents / 1200.0) / makeRate;
        snippet.setSample (0, i, (float) (0.3 * (std::sin (phase) + 0.5 * std::sin (2.0 * phase))));
    }
    AnalysisWorkers workers (2);
    const auto a = analyse (snippet, workers);
    uint64_t state = makeRandomSeed;
    const auto onset = model (a, 40, hz, workers, state);  // 200 ms

    ASSERT_EQ (onset.cents.size(), (size_t) onset.numFrames);
    EXPECT_GT (onset.maxCents, 35.0f);
    EXPECT_LT (onset.maxCents, 70.0f);
    EXPECT_EQ (onset.maxCents, *std::max_element (onset.cents.begin(), onset.cents.end()));
    EXPECT_NEAR (onset.cents.back(), 0.0f, 0.05f) << "handed over to the loop at the measured pitch";
}
} // namespace vt::test
