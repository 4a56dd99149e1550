// The moving harmonics' lines and the noise cut around them: each line carries its harmonic's phase at the
// middle of the remainder, and the cut around a harmonic is never wider than 0.45 of the harmonic spacing.
#include "making/BandAnalysis.h"
#include "making/FrozenToneMethods.h"
#include "making/HarmonicMethods.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
// 600 loop bins per harmonic.
constexpr double f0 = 600.0 * makeRate / movingLoopLength;
constexpr int length = 24000;

struct Partial
{
    int harmonic;
    double amplitude, phase;  // of a cosine, at sample 0
};
constexpr Partial partials[] { { 1, 0.3, 0.4 }, { 2, 0.2, -2.1 }, { 3, 0.1, 2.9 } };

struct Made
{
    FoldedAnalysis analysis;
    HarmonicSpectra spectra;
};

// Three partials of f0 over faint noise, through method 1's analysis into method 3's spectra.
Made makeSpectra()
{
    std::vector<float> mid ((size_t) length), side ((size_t) length, 0.0f);
    juce::Random random (7);
    for (int i = 0; i < length; ++i)
    {
        double v = 0.001 * (random.nextDouble() * 2.0 - 1.0);
        for (const auto& p : partials)
            v += p.amplitude * std::cos (fixtureTwoPi * p.harmonic * f0 * i / makeRate + p.phase);
        mid[(size_t) i] = (float) v;
    }
    juce::AudioBuffer<float> remainder (2, length);
    remainder.clear();
    const auto edges = makeBandEdges (makeRate);
    const MovementAnalysis movement;
    AnalysisWorkers workers (2);
    const MethodSource source { remainder, mid, side, makeRate, edges, f0, movement, workers };

    Made made;
    uint64_t state = makeRandomSeed;
    makeMovingFrozenToneSpectra (source, state, made.analysis);
    made.spectra = makeMovingHarmonicsSpectra (source, made.analysis, state);
    return made;
}

const Made& sharedSpectra()
{
    static const Made made = makeSpectra();
    return made;
}
} // namespace

TEST (MovingHarmonicsLines, EachLineHasItsHarmonicsPhaseAtTheMiddleOfTheRemainder)
{
    const auto& made = sharedSpectra();
    ASSERT_EQ (made.spectra.spacing, 600);
    ASSERT_EQ (made.analysis.ratio, 1);
    const double middle = (length - 1) * 0.5;
    for (const auto& p : partials)
    {
        SCOPED_TRACE (p.harmonic);
        const auto line = made.spectra.linesMid[(size_t) (p.harmonic * made.spectra.spacing)];
        ASSERT_GT (std::abs (line), 0.0f);
        const double expected = p.phase + fixtureTwoPi * p.harmonic * f0 * middle / makeRate;
        EXPECT_NEAR (std::remainder (std::arg (line) - expected, fixtureTwoPi), 0.0, 2e-3);
    }
}

// With one analysis bin per loop bin, the noise keeps the share mask[i] of each analysis bin's magnitude: 0 within
// 0.8 of a harmonic's half width, rising to 1 at the half width. The half width is 1.5 % of the harmonic's place
// (at least three bins of the remainder's resolution) but never above 0.45 of the spacing, which it reaches above
// the 30th harmonic.
TEST (MovingHarmonicsLines, NoiseIsCutAroundEachHarmonicUpToItsHalfWidth)
{
    const auto& made = sharedSpectra();
    const auto& noise = made.spectra.noiseMid;
    const auto& analysed = made.analysis.mid;
    ASSERT_EQ (made.analysis.ratio, 1);

    struct Row
    {
        int harmonic;
        double halfWidth;  // analysis bins
    };
    const Row rows[] {
        { 5, 0.015 * 5 * 600 },  // 45 bins, wider than three bins of resolution (16.4)
        { 45, 0.45 * 600 },      // 1.5 % would be 405 bins
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.harmonic);
        const double centre = row.harmonic * 600.0;
        int compared = 0;
        for (auto i = (int) std::ceil (centre - 1.1 * row.halfWidth); i <= (int) (centre + 1.1 * row.halfWidth); ++i)
        {
            const float measured = std::abs (analysed[(size_t) i]);
            if (measured < 1e-3f)
                continue;
            const double share = std::clamp ((std::abs (i - centre) / row.halfWidth - 0.8) / 0.2, 0.0, 1.0);
            ASSERT_NEAR (std::abs (noise[(size_t) i]) / measured, share, 1e-4) << "bin " << i;
            ++compared;
        }
        EXPECT_GT (compared, (int) (2.0 * row.halfWidth));
    }
}
} // namespace vt::test
