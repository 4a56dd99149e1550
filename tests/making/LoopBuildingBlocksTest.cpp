// The operations MAKE turns measured spectra into loop spectra with: the repeatable random stream and its
// phases, the stereo alignment, the level correction, the folding and the harmonic reshaping.
#include "making/BandAnalysis.h"
#include "making/LoopBuildingBlocks.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cmath>
#include <numbers>

namespace vt
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr uint64_t mask48 = (1ull << 48) - 1;

uint64_t stepOneByOne (uint64_t state, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        state = (state * 25214903917ull + 11ull) & mask48;
    return state;
}

Spectrum noiseSpectrum (size_t bins, juce::int64 seed, float level = 1.0f)
{
    juce::Random random (seed);
    Spectrum s (bins);
    for (auto& z : s)
        z = { level * (random.nextFloat() * 2.0f - 1.0f), level * (random.nextFloat() * 2.0f - 1.0f) };
    return s;
}

double phaseOf (std::complex<float> z)
{
    return std::atan2 ((double) z.imag(), (double) z.real());
}

double wrapped (double angle)
{
    return std::remainder (angle, twoPi);
}
} // namespace

//==============================================================================
TEST (RandomStream, TestVectorsFromTheMakeSeed)
{
    // Worked out independently with exact integers.
    struct Row
    {
        uint64_t steps, state;
        double draw;
    };
    const Row rows[] {
        { 1, 2791549806047ull, 0.009917577030137181 },
        { 2, 199353928120830ull, 0.708247427130118 },
        { 3, 79210142606641ull, 0.28141095698811114 },
    };

    uint64_t state = makeRandomSeed;
    for (const auto& row : rows)
    {
        EXPECT_EQ (drawRandom48 (state), row.draw) << "draw " << row.steps;
        EXPECT_EQ (state, row.state) << "draw " << row.steps;
        EXPECT_EQ (stepRandom48 (makeRandomSeed, row.steps), row.state) << "steps " << row.steps;
    }

    EXPECT_EQ (stepRandom48 (makeRandomSeed, 65536), 149849647229092ull);
    EXPECT_EQ (stepRandom48 (makeRandomSeed, 131072), 233470878492836ull);
}

TEST (RandomStream, JumpingAheadEqualsSteppingOneByOne)
{
    const uint64_t starts[] { 0, makeRandomSeed, mask48, 123456789012345ull };
    const uint64_t counts[] { 0, 1, 2, 3, 7, 1000, 65535, 65536, 131073 };
    for (auto start : starts)
        for (auto count : counts)
            EXPECT_EQ (stepRandom48 (start, count), stepOneByOne (start, count)) << start << " + " << count;

    // Only the low 48 bits are the state.
    EXPECT_EQ (stepRandom48 ((1ull << 60) | makeRandomSeed, 5), stepRandom48 (makeRandomSeed, 5));
    // A full cycle of the generator is 2^48 steps.
    EXPECT_EQ (stepRandom48 (makeRandomSeed, 1ull << 48), makeRandomSeed);
}

TEST (RandomStream, RandomPhasesTakeOneDrawPerBinAboveZero)
{
    for (size_t bins : { size_t (0), size_t (1), size_t (2), size_t (5), size_t (65537) })
    {
        uint64_t state = makeRandomSeed;
        const std::vector<float> magnitudes (bins, 0.5f);
        const auto spectrum = randomPhases (magnitudes, state);
        ASSERT_EQ (spectrum.size(), bins);
        EXPECT_EQ (state, stepRandom48 (makeRandomSeed, bins > 0 ? bins - 1 : 0)) << bins << " bins";
        if (bins > 0)
        {
            EXPECT_EQ (spectrum[0], std::complex<float> (0.5f, 0.0f)) << "bin 0 keeps phase 0 and takes no draw";
        }
    }

    // The spectrum of a 131072-point loop: the side channel's stream starts where the mid's ended.
    uint64_t state = makeRandomSeed;
    randomPhases (std::vector<float> (65537, 1.0f), state);
    EXPECT_EQ (state, 149849647229092ull);

    // Bin k takes the phase 2 pi u of draw k, rounded to a float, and keeps its magnitude.
    const std::vector<float> magnitudes { 2.0f, 3.0f, 0.25f, 1.0f };
    const double draws[] { 0.009917577030137181, 0.708247427130118, 0.28141095698811114 };
    state = makeRandomSeed;
    const auto spectrum = randomPhases (magnitudes, state);
    for (size_t k = 1; k < magnitudes.size(); ++k)
    {
        const auto phase = (float) (twoPi * draws[k - 1]);
        EXPECT_EQ (spectrum[k], std::complex<float> (magnitudes[k] * std::cos (phase), magnitudes[k] * std::sin (phase)))
            << "bin " << k;
    }
}

//==============================================================================
TEST (LoopBuildingBlocks, ApplyWindowAndDecimate)
{
    const float channel[] { 1.0f, -2.0f, 4.0f, 8.0f, 3.0f };
    EXPECT_EQ (applyWindow (channel, 5, hannWindow (5)), (std::vector<float> { 0.0f, -1.0f, 4.0f, 4.0f, 0.0f }));

    std::vector<double> powers (33);
    for (size_t j = 0; j < powers.size(); ++j)
        powers[j] = (double) j;

    const auto same = decimateMagnitudes (powers, 1, 64);
    ASSERT_EQ (same.size(), 33u);
    EXPECT_EQ (same[0], 0.0f);
    for (size_t i = 1; i < same.size(); ++i)
        EXPECT_FLOAT_EQ (same[i], std::sqrt ((float) i)) << i;

    // D = 4: entry i gathers analysis bins 4i - 2 .. 4i + 1, cut at the end of the powers.
    const auto folded = decimateMagnitudes (powers, 4, 16);
    ASSERT_EQ (folded.size(), 9u);
    EXPECT_EQ (folded[0], 0.0f);
    EXPECT_FLOAT_EQ (folded[1], std::sqrt (2.0f + 3 + 4 + 5));
    EXPECT_FLOAT_EQ (folded[7], std::sqrt (26.0f + 27 + 28 + 29));
    EXPECT_FLOAT_EQ (folded[8], std::sqrt (30.0f + 31 + 32));
}

TEST (LoopBuildingBlocks, AlignSidePhasesKeepsMagnitudesAndTakesTheMeasuredDifference)
{
    const Spectrum midOut { { 1.0f, 0.0f }, { 0.0f, 2.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f }, { -1.0f, 0.5f } };
    const Spectrum midA { { 1.0f, 0.0f }, { 1.0f, 1.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f }, { 0.3f, -0.7f } };
    const Spectrum sideA { { 0.0f, 1.0f }, { -1.0f, 1.0f }, { 1.0f, 0.0f }, { 1.0f, 0.0f }, { -0.2f, 0.9f } };
    const Spectrum sideBefore { { 3.0f, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 2.0f, 0.0f }, { 0.1f, 0.4f } };

    auto side = sideBefore;
    alignSidePhases (side, midOut, midA, sideA);

    EXPECT_EQ (side[1], sideBefore[1]) << "a silent side bin stays";
    EXPECT_EQ (side[2], sideBefore[2]) << "a silent mid output leaves the bin alone";
    EXPECT_EQ (side[3], sideBefore[3]) << "no measured cross term leaves the bin alone";
    for (size_t k : { size_t (0), size_t (4) })
    {
        EXPECT_NEAR (std::abs (side[k]), std::abs (sideBefore[k]), 1e-6) << k;
        EXPECT_NEAR (wrapped (phaseOf (side[k]) - (phaseOf (midOut[k]) + phaseOf (sideA[k]) - phaseOf (midA[k]))), 0.0, 1e-6) << k;
    }

    // Only the bins all four spectra hold are touched.
    auto longer = sideBefore;
    longer.push_back ({ 5.0f, 0.0f });
    alignSidePhases (longer, midOut, midA, sideA);
    EXPECT_EQ (longer.back(), std::complex<float> (5.0f, 0.0f));
}

TEST (LoopBuildingBlocks, SplitSideByHarmonic)
{
    // Side analysis = a fixed complex multiple of the mid: all of the side moves with the mid, turned by the
    // measured phase difference; with D = 2 each loop bin gathers analysis bins 2i - 1 and 2i.
    const Spectrum midA = noiseSpectrum (41, 1);
    const std::complex<float> turn (0.0f, 0.5f);
    Spectrum sideA (midA.size());
    for (size_t j = 0; j < midA.size(); ++j)
        sideA[j] = turn * midA[j];

    const Spectrum midOut = noiseSpectrum (21, 2);
    const Spectrum sideBefore = noiseSpectrum (21, 3);
    auto side = sideBefore;
    splitSideByHarmonic (side, midOut, midA, sideA, 2, nullptr);
    EXPECT_EQ (side[0], sideBefore[0]) << "bin 0 is left alone";
    for (size_t i = 1; i < side.size(); ++i)
    {
        EXPECT_NEAR (std::abs (side[i]), std::abs (sideBefore[i]), 1e-5) << i;
        EXPECT_NEAR (wrapped (phaseOf (side[i]) - phaseOf (midOut[i]) - std::numbers::pi / 2), 0.0, 1e-5) << i;
    }

    // Unrelated channels over D = 8 bins: little of the side moves with the mid, so it mostly keeps its own
    // phase.
    const Spectrum unrelatedMid = noiseSpectrum (161, 4), unrelatedSide = noiseSpectrum (161, 12);
    side = sideBefore;
    splitSideByHarmonic (side, midOut, unrelatedMid, unrelatedSide, 8, nullptr);
    int closeToOwn = 0;
    for (size_t i = 1; i < side.size(); ++i)
        closeToOwn += std::abs (wrapped (phaseOf (side[i]) - phaseOf (sideBefore[i]))) < std::numbers::pi / 2 ? 1 : 0;
    EXPECT_GT (closeToOwn, 15);

    // Zero weights leave no mid power to measure: nothing changes.
    const std::vector<float> zeros (midA.size(), 0.0f);
    side = sideBefore;
    splitSideByHarmonic (side, midOut, midA, sideA, 2, &zeros);
    EXPECT_EQ (side, sideBefore);
}

TEST (LoopBuildingBlocks, SplitSideByHarmonicStopsAtBin65536)
{
    const size_t bins = 65540;
    const Spectrum midA = noiseSpectrum (bins, 5);
    Spectrum sideA (bins);
    for (size_t j = 0; j < bins; ++j)
        sideA[j] = std::complex<float> (0.0f, 1.0f) * midA[j];
    const Spectrum midOut = noiseSpectrum (bins, 6);
    const Spectrum sideBefore = noiseSpectrum (bins, 7);

    auto side = sideBefore;
    splitSideByHarmonic (side, midOut, midA, sideA, 1, nullptr);
    EXPECT_NE (side[65536], sideBefore[65536]);
    for (size_t i = 65537; i < bins; ++i)
        EXPECT_EQ (side[i], sideBefore[i]) << i;
}

TEST (LoopBuildingBlocks, CorrectBandLevels)
{
    const double rate = 48000.0;
    const int n = 4096;
    const auto edges = makeBandEdges (rate);
    const size_t bands = edges.size() - 1;
    const Spectrum midBefore = noiseSpectrum ((size_t) n / 2 + 1, 8);
    const Spectrum sideBefore = noiseSpectrum ((size_t) n / 2 + 1, 9);

    // A ratio vector not holding one value per band changes nothing, and neither do unit ratios.
    for (const auto& ratios : { std::vector<double> (bands - 1, 4.0), std::vector<double> (bands, 1.0) })
    {
        auto mid = midBefore, side = sideBefore;
        correctBandLevels (mid, side, n, rate, edges, ratios);
        EXPECT_EQ (mid, midBefore) << ratios.size() << " ratios";
        EXPECT_EQ (side, sideBefore) << ratios.size() << " ratios";
    }

    // The gain is limited to e^2.3, and bin 0 is never touched.
    {
        auto mid = midBefore, side = sideBefore;
        correctBandLevels (mid, side, n, rate, edges, std::vector<double> (bands, std::exp (10.0)));
        EXPECT_EQ (mid[0], midBefore[0]);
        for (size_t k = 1; k < mid.size(); ++k)
        {
            ASSERT_NEAR (std::abs (mid[k]) / std::abs (midBefore[k]), std::exp (2.3), 1e-4) << k;
            ASSERT_NEAR (std::abs (side[k]) / std::abs (sideBefore[k]), std::exp (2.3), 1e-4) << k;
        }
    }

    // One band raised by a ratio of e^2 (an amplitude of e): its centre gets e, far bands stay, and the
    // change is smooth in log frequency.
    {
        const size_t raised = 10;
        std::vector<double> ratios (bands, 1.0);
        ratios[raised] = std::exp (2.0);
        auto mid = midBefore, side = sideBefore;
        correctBandLevels (mid, side, n, rate, edges, ratios);

        const double centreHz = std::sqrt (edges[raised] * edges[raised + 1]);
        const auto centreBin = (size_t) std::lround (centreHz * n / rate);
        const double centreBinHz = centreBin * rate / n;
        const double span = std::log (edges[raised + 1] / edges[raised]);
        const double expected = std::exp (1.0 - std::abs (std::log (centreBinHz / centreHz)) / span);
        EXPECT_NEAR (std::abs (mid[centreBin]) / std::abs (midBefore[centreBin]), expected, 1e-3);

        for (size_t k = 1; k < mid.size(); ++k)
        {
            const double hz = std::max (k * rate / n, 20.0);
            if (hz < edges[raised - 1] || hz > edges[raised + 2] * 1.01)
            {
                ASSERT_EQ (mid[k], midBefore[k]) << "bin " << k;
            }
        }
    }
}

TEST (LoopBuildingBlocks, FlattenHarmonicRegions)
{
    const double rate = 48000.0;
    const int n = 8192;
    const auto before = noiseSpectrum ((size_t) n / 2 + 1, 10);

    auto unchanged = before;
    flattenHarmonicRegions (unchanged, n, rate, 0.0);
    EXPECT_EQ (unchanged, before) << "no pitch, no change";

    // One bin per harmonic: every region has a single bin and is left alone.
    flattenHarmonicRegions (unchanged, n, rate, rate / n);
    EXPECT_EQ (unchanged, before);

    // A harmonic region keeps its magnitudes and gets a steadier envelope: the inverse transform of the
    // region (its level over the loop) has a lower peak-to-RMS ratio than with random phases.
    const double f0 = 220.0;
    auto flat = before;
    flattenHarmonicRegions (flat, n, rate, f0);
    for (size_t k = 0; k < flat.size(); ++k)
        ASSERT_NEAR (std::abs (flat[k]), std::abs (before[k]), 1e-5f * (1.0f + std::abs (before[k]))) << k;

    auto crest = [&] (const Spectrum& s, int harmonic)
    {
        const double binsPerHarmonic = f0 * n / rate;
        const auto from = (size_t) std::ceil ((harmonic - 0.5) * binsPerHarmonic);
        const auto to = (size_t) std::floor ((harmonic + 0.5) * binsPerHarmonic) + 1;
        const int size = 256;
        juce::dsp::FFT fft (8);
        std::vector<juce::dsp::Complex<float>> in ((size_t) size), out ((size_t) size);
        std::copy (s.begin() + (long) from, s.begin() + (long) to, in.begin());
        fft.perform (in.data(), out.data(), true);
        double peak = 0.0, power = 0.0;
        for (const auto& y : out)
        {
            peak = std::max (peak, (double) std::abs (y));
            power += std::norm (y);
        }
        return peak / std::sqrt (power / size);
    };
    for (int harmonic : { 3, 10, 40 })
        EXPECT_LT (crest (flat, harmonic), 0.8 * crest (before, harmonic)) << "harmonic " << harmonic;
}

// The regions are shared out over the workers; every thread count must give the one-thread bits, for pitches
// whose regions differ in length (and so in transform size) and for a loop long enough for many regions.
TEST (LoopBuildingBlocks, FlattenHarmonicRegionsGivesTheSameBitsOnAnyThreadCount)
{
    const double rate = 48000.0;
    const int n = 65536;
    const auto before = noiseSpectrum ((size_t) n / 2 + 1, 11);

    for (const double f0 : { 97.0, 220.0, 1234.5 })
    {
        auto alone = before;
        flattenHarmonicRegions (alone, n, rate, f0);
        ASSERT_NE (alone, before) << "f0 " << f0 << ": the regions must change";
        for (const int threads : { 2, 3, 8 })
        {
            AnalysisWorkers workers (threads);
            auto shared = before;
            flattenHarmonicRegions (shared, n, rate, f0, workers);
            EXPECT_TRUE (shared == alone) << "f0 " << f0 << ", " << threads << " threads";
        }
    }
}

TEST (LoopBuildingBlocks, PhaseLayerPutsEachHarmonicIntoOneLine)
{
    const double rate = 48000.0, f0 = 440.0;
    const int m = 8192;
    const size_t bins = (size_t) m / 2 + 1;
    const int spacing = 75;  // 8192 x 440 / 48000 = 75.09

    // The first harmonic's core holds energy 9 + 16; the analysis says its phase is pi / 2.
    Spectrum loop (bins);
    loop[74] = { 3.0f, 0.0f };
    loop[75] = { 0.0f, 4.0f };
    Spectrum analysis (bins);
    analysis[75] = { 0.0f, 2.0f };

    const auto layer = makePhaseLayer (loop, analysis, m, m, rate, f0, m);
    ASSERT_EQ (layer.size(), bins);

    const double phase = std::numbers::pi / 2 + 75 * twoPi * ((m - 1) * 0.5) / m;
    const std::complex<double> line = 5.0 * std::complex<double> (std::cos (phase), std::sin (phase));
    for (size_t i = 0; i < bins; ++i)
    {
        const auto sum = loop[i] + layer[i];
        if (i == (size_t) spacing)
        {
            EXPECT_NEAR (sum.real(), line.real(), 1e-5);
            EXPECT_NEAR (sum.imag(), line.imag(), 1e-5);
        }
        else
            ASSERT_NEAR (std::abs (sum), 0.0f, 1e-6f) << "bin " << i;
    }

    // Outside the harmonic regions the layer leaves the loop alone.
    const auto noise = noiseSpectrum (bins, 11);
    const auto noiseLayer = makePhaseLayer (noise, analysis, m, m, rate, f0, m);
    for (double between : { 1.5, 7.5, 20.5 })
        EXPECT_EQ (noiseLayer[(size_t) std::lround (between * f0 * m / rate)], std::complex<float> {}) << between;

    // No harmonic fits below sr / 2 - 200: nothing at all.
    const auto none = makePhaseLayer (noise, analysis, m, m, rate, rate / 2 - 200, m);
    for (const auto& z : none)
        ASSERT_EQ (z, std::complex<float> {});
}
} // namespace vt
