/*
 * Holds the spectral steps from which the loops are made: repeatable random phases, side-to-mid
 * phase alignment, band level correction, folding onto a shorter loop, flattening of harmonic
 * regions and the phase layer. The random generator can jump ahead any number of draws, so chunks
 * of a spectrum can be filled side by side with the same result as one pass. Mid phases have to be
 * final before the side is aligned or split, and the phase layer is made from the finished loop.
 * Overloads without workers pass a single-worker set to the parallel version, apart from
 * randomPhases, which has its own plain pass.
 */
#include "making/LoopBuildingBlocks.h"

#include "making/RunTasks.h"

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vt
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr uint64_t randomMultiplier = 25214903917ull;
constexpr uint64_t randomIncrement = 11ull;
// Keeps the state modulo 2^48. Products may wrap at 64 bits without harm, as the low 48 bits stay
// exact.
constexpr uint64_t randomMask = (1ull << 48) - 1;

// Squares in double, since the square of a large or tiny float can leave the range of float.
double magnitude (std::complex<float> z) noexcept
{
    const double re = z.real(), im = z.imag();
    return std::sqrt (re * re + im * im);
}

double magnitude (std::complex<double> z) noexcept
{
    return std::sqrt (z.real() * z.real() + z.imag() * z.imag());
}

std::complex<double> widen (std::complex<float> z) noexcept
{
    return { (double) z.real(), (double) z.imag() };
}

std::complex<float> narrow (std::complex<double> z) noexcept
{
    return { (float) z.real(), (float) z.imag() };
}

// Fades a harmonic out from 0.8 of its half width to the half width: 0 in the core, 1 outside.
double harmonicFade (double distance, double halfWidth) noexcept
{
    return std::clamp ((distance / halfWidth - 0.8) / 0.2, 0.0, 1.0);
}
} // namespace

//==============================================================================
uint64_t stepRandom48 (uint64_t state, uint64_t count) noexcept
{
    // Composes the affine step with itself by squaring: the same state as count single steps.
    uint64_t totalMul = 1, totalAdd = 0;
    // mul and add describe the jump for the current bit of count: 1 step, then 2, 4, 8 and so on.
    // For count = 5, binary 101, the jumps of 1 and 4 are combined, so the work grows with the
    // number of bits and not with count.
    uint64_t mul = randomMultiplier, add = randomIncrement;
    while (count > 0)
    {
        if ((count & 1) != 0)
        {
            totalMul = (totalMul * mul) & randomMask;
            totalAdd = (totalAdd * mul + add) & randomMask;
        }
        // Applying x * mul + add twice gives x * mul^2 + (mul + 1) * add. The new add needs the
        // old mul, so it has to be worked out first.
        add = ((mul + 1) * add) & randomMask;
        mul = (mul * mul) & randomMask;
        count >>= 1;
    }
    return (totalMul * (state & randomMask) + totalAdd) & randomMask;
}

double drawRandom48 (uint64_t& state) noexcept
{
    // The state advances before it is read, so n draws leave the same state as stepRandom48
    // (state, n). The upper 32 of the 48 bits give a value from 0 up to but not including 1.
    state = (state * randomMultiplier + randomIncrement) & randomMask;
    return (double) (state >> 16) / 4294967296.0;
}

namespace
{
// Bins [from, to) of randomPhases, from >= 1, with the state as it was before bin 1's draw.
void randomPhasesOf (const std::vector<float>& magnitudes, uint64_t startState, size_t from, size_t to, Spectrum& out)
{
    // Bin k uses draw number k, so a chunk starting at bin 65536 skips 65535 draws. With from = 0
    // the subtraction would wrap round, which is why callers begin at 1.
    uint64_t state = stepRandom48 (startState, (uint64_t) from - 1);
    for (size_t k = from; k < to; ++k)
    {
        const auto phase = (float) (twoPi * drawRandom48 (state));
        out[k] = { magnitudes[k] * std::cos (phase), magnitudes[k] * std::sin (phase) };
    }
}

// Changes how the work is divided, not the values: the chunked steps give a bin the same result
// wherever the borders fall.
constexpr int64_t chunkBins = 65536;
} // namespace

Spectrum randomPhases (const std::vector<float>& magnitudes, uint64_t& state)
{
    Spectrum out (magnitudes.size());
    if (out.empty())
        return out;

    // Bin 0 stays real and uses no draw, so a spectrum of 65537 bins moves the state on by 65536.
    // Callers rely on this count when they work out where the side's draws begin.
    out[0] = { magnitudes[0], 0.0f };
    randomPhasesOf (magnitudes, state, 1, out.size(), out);
    state = stepRandom48 (state, (uint64_t) out.size() - 1);
    return out;
}

Spectrum randomPhases (const std::vector<float>& magnitudes, uint64_t& state, AnalysisWorkers& workers)
{
    Spectrum out (magnitudes.size());
    if (out.empty())
        return out;

    out[0] = { magnitudes[0], 0.0f };
    // All chunks jump from this same state; the caller's state is moved on once, after they have
    // run.
    const uint64_t start = state;
    forChunks (workers, (int64_t) out.size(), chunkBins, [&] (int64_t from, int64_t to)
    {
        randomPhasesOf (magnitudes, start, (size_t) std::max<int64_t> (1, from), (size_t) to, out);
    });
    state = stepRandom48 (state, (uint64_t) out.size() - 1);
    return out;
}

//==============================================================================
std::vector<float> applyWindow (const float* channel, int n, const std::vector<float>& window)
{
    jassert (n <= (int) window.size());
    // Samples beyond the window's end stay 0, and a negative n gives an empty result.
    std::vector<float> out ((size_t) std::max (0, n), 0.0f);
    const int used = std::min (n, (int) window.size());
    for (int t = 0; t < used; ++t)
        out[(size_t) t] = channel[t] * window[(size_t) t];
    return out;
}

void alignSidePhases (Spectrum& sideOut, const Spectrum& midOut, const Spectrum& midAnalysis,
                      const Spectrum& sideAnalysis)
{
    AnalysisWorkers callingThread (1);
    alignSidePhases (sideOut, midOut, midAnalysis, sideAnalysis, callingThread);
}

void alignSidePhases (Spectrum& sideOut, const Spectrum& midOut, const Spectrum& midAnalysis,
                      const Spectrum& sideAnalysis, AnalysisWorkers& workers)
{
    const size_t bins = std::min ({ sideOut.size(), midOut.size(), midAnalysis.size(), sideAnalysis.size() });
    forChunks (workers, (int64_t) bins, chunkBins, [&] (int64_t from, int64_t to)
    {
        for (auto k = (size_t) from; k < (size_t) to; ++k)
        {
            const double a = magnitude (sideOut[k]);
            const double b = magnitude (midOut[k]);
            // The phase of this product is the side's measured phase minus the mid's.
            const auto cross = widen (sideAnalysis[k]) * std::conj (widen (midAnalysis[k]));
            const double c = magnitude (cross);
            // Keeps the side's magnitude and sets its phase to the mid's new phase plus the
            // measured difference: mid at 30 degrees and a difference of 90 put the side at 120.
            // If one of the three magnitudes is 0 there is no phase to go by, and the bin keeps
            // the one it has.
            if (a > 0.0 && b > 0.0 && c > 0.0)
                sideOut[k] = narrow (a * (widen (midOut[k]) / b) * (cross / c));
        }
    });
}

void splitSideByHarmonic (Spectrum& sideOut, const Spectrum& midOut, const Spectrum& midAnalysis,
                          const Spectrum& sideAnalysis, int ratio, const std::vector<float>* weights)
{
    constexpr int64_t highestBin = 65536;
    const int64_t d = std::max (1, ratio);
    const int64_t half = d / 2;
    const auto analysisBins = (int64_t) std::min (midAnalysis.size(), sideAnalysis.size());
    // Bins above the limit keep their random phases; bin 0 is left alone too.
    const int64_t last = std::min ((int64_t) std::min (sideOut.size(), midOut.size()) - 1, highestBin);

    for (int64_t i = 1; i <= last; ++i)
    {
        const auto side = widen (sideOut[(size_t) i]);
        const auto mid = widen (midOut[(size_t) i]);
        const double sideMag = magnitude (side), midMag = magnitude (mid);
        if (! (sideMag > 0.0 && midMag > 0.0))
            continue;

        double pm = 0.0, ps = 0.0;
        std::complex<double> cross;
        // The same grouping as in decimateMagnitudes, so the statistics come from the bins that
        // were folded into this one: with a ratio of 4, loop bin 10 covers analysis bins 38 to 41.
        const int64_t from = std::max<int64_t> (0, d * i - half);
        const int64_t to = std::min (d * (i + 1) - half, analysisBins);
        for (int64_t j = from; j < to; ++j)
        {
            // Squared because the weights are shares of magnitude while the sums are of power;
            // bins beyond the weights count fully.
            double m = 1.0;
            if (weights != nullptr && j < (int64_t) weights->size())
                m = (double) (*weights)[(size_t) j] * (double) (*weights)[(size_t) j];
            const auto x = widen (midAnalysis[(size_t) j]);
            const auto y = widen (sideAnalysis[(size_t) j]);
            pm += m * std::norm (x);
            ps += m * std::norm (y);
            cross += m * y * std::conj (x);
        }

        const double crossMag = magnitude (cross);
        if (! (pm > 0.0 && ps > 0.0 && crossMag > 0.0))
            continue;

        // The part of the side's power that follows the mid. With pm = 4, ps = 9 and |cross| = 3
        // it is 2.25, leaving 6.75 as the side's own. In exact arithmetic it cannot exceed ps, but
        // rounding can push it over, and the root below would then be NaN. A group of one bin with
        // weight 1 is fully coherent.
        const double coherent = std::min (crossMag * crossMag / pm, ps);
        const auto moving = std::sqrt (coherent) * (mid / midMag) * (cross / crossMag);
        const auto own = std::sqrt (ps - coherent) * (side / sideMag);
        // The two parts have powers adding up to ps, so for unrelated phases the bin keeps its
        // magnitude on average; a single bin can come out louder or softer.
        sideOut[(size_t) i] = narrow ((sideMag / std::sqrt (ps)) * (moving + own));
    }
}

void correctBandLevels (Spectrum& mid, Spectrum& side, int n, double sampleRate, const std::vector<double>& edges,
                        std::span<const double> levelRatios)
{
    AnalysisWorkers callingThread (1);
    correctBandLevels (mid, side, n, sampleRate, edges, levelRatios, callingThread);
}

void correctBandLevels (Spectrum& mid, Spectrum& side, int n, double sampleRate, const std::vector<double>& edges,
                        std::span<const double> levelRatios, AnalysisWorkers& workers)
{
    // Each bin's gain depends on its frequency alone, so the bins are corrected in chunks side by side.
    constexpr double lowestHz = 20.0;
    constexpr double largestLogGain = 2.3;

    const size_t bands = edges.size() < 2 ? 0 : edges.size() - 1;
    // The spectra stay untouched when the ratios do not match the bands one to one.
    if (bands == 0 || levelRatios.size() != bands || n <= 0)
        return;

    std::vector<double> centre (bands), gain (bands);
    for (size_t b = 0; b < bands; ++b)
    {
        // An edge at 0 Hz would have no finite logarithm, so the lower edge is raised to 20 Hz and
        // the upper kept at least 1 Hz above it. The centre is the middle on a logarithmic scale:
        // 200 Hz for a band from 100 to 400.
        const double lo = std::max (edges[b], lowestHz);
        const double hi = std::max (edges[b + 1], lo + 1.0);
        centre[b] = (std::log (lo) + std::log (hi)) / 2.0;
        // The ratios are of power, so half the logarithm gives the gain in amplitude: a ratio of 4
        // doubles it. The limits allow a factor of about 10 either way and also catch a ratio of
        // 0, whose logarithm is minus infinity.
        gain[b] = std::clamp (0.5 * std::log (levelRatios[b]), -largestLogGain, largestLogGain);
    }

    forChunks (workers, (int64_t) mid.size(), chunkBins, [&] (int64_t from, int64_t to)
    {
        size_t below = 0;  // the centre at or below x, for x between the first and the last centre
        for (auto k = (size_t) std::max<int64_t> (1, from); k < (size_t) to; ++k)
        {
            const double x = std::log (std::max ((double) k * sampleRate / n, lowestHz));
            double d;
            if (x <= centre.front())
                d = gain.front();
            else if (x >= centre.back())
                d = gain.back();
            else
            {
                // Frequency rises with k, so the search carries on from the last position; this
                // needs the edges in ascending order. Between centres at 200 and 800 Hz with gain
                // factors 1 and 2, a bin at 400 Hz lies halfway and gets about 1.41.
                while (below + 1 < bands && centre[below + 1] <= x)
                    ++below;
                const double span = centre[below + 1] - centre[below];
                d = span > 0.0 ? gain[below] + (gain[below + 1] - gain[below]) * (x - centre[below]) / span
                               : gain[below + 1];
            }

            const auto factor = (float) std::exp (d);
            mid[k] *= factor;
            if (k < side.size())
                side[k] *= factor;
        }
    });
}

std::vector<float> decimateMagnitudes (const std::vector<double>& powers, int ratio, int loopSize)
{
    // Bin 0 stays 0, so the folded loop has no constant offset.
    std::vector<float> out ((size_t) std::max (0, loopSize / 2 + 1), 0.0f);
    const int64_t d = std::max (1, ratio);
    const int64_t half = d / 2;
    for (int64_t i = 1; i < (int64_t) out.size(); ++i)
    {
        // With a ratio of 4, loop bin 10 sums analysis bins 38 to 41. At the top the group is cut
        // off at the end of powers, and with a ratio of 1 it is the bin itself.
        const int64_t from = std::max<int64_t> (0, d * i - half);
        const int64_t to = std::min (d * (i + 1) - half, (int64_t) powers.size());
        double sum = 0.0;
        for (int64_t j = from; j < to; ++j)
            sum += powers[(size_t) j];
        out[(size_t) i] = (float) std::sqrt (sum);
    }
    return out;
}

//==============================================================================
void flattenHarmonicRegions (Spectrum& spectrum, int n, double sampleRate, double f0)
{
    AnalysisWorkers callingThread (1);
    flattenHarmonicRegions (spectrum, n, sampleRate, f0, callingThread);
}

void flattenHarmonicRegions (Spectrum& spectrum, int n, double sampleRate, double f0, AnalysisWorkers& workers)
{
    constexpr int iterations = 10;
    constexpr double tiny = 1e-30;

    if (! (f0 > 0.0) || n <= 0)
        return;

    const auto bins = (int64_t) spectrum.size();
    // A bin belongs to the nearest harmonic. With bins 1 Hz apart and f0 = 100, the first region
    // is bins 50 to 149, and bins below half of f0 are left as they are.
    const auto harmonicOf = [&] (int64_t bin) { return std::round ((double) bin * sampleRate / n / f0); };

    // The regions (first and last bin) are found first; each is then an independent task that reads and
    // writes only its own bins, so the result does not depend on the number of threads.
    std::vector<std::pair<int64_t, int64_t>> regions;
    for (auto start = (int64_t) std::ceil (f0 * 0.5 * n / sampleRate); start < bins;)
    {
        const double harmonic = harmonicOf (start);
        int64_t end = start;
        while (end + 1 < bins && harmonicOf (end + 1) == harmonic)
            ++end;
        // A single bin has a constant envelope already.
        if (end > start)
            regions.emplace_back (start, end);
        start = end + 1;
    }

    runTasks (workers, (int) regions.size(), [&] (int task, RealFFT& transforms)
    {
        const auto [start, end] = regions[(size_t) task];
        const auto length = (int) (end - start + 1);
        std::vector<float> target ((size_t) length);
        double total = 0.0;
        for (int j = 0; j < length; ++j)
            total += target[(size_t) j] = (float) magnitude (spectrum[(size_t) (start + j)]);
        if (! (total > 0.0))
            return;

        // At least four times the region's length, so the envelope between its peaks is sampled
        // finely: 100 bins use 512 points.
        int size = 2;
        while (size < 4 * length)
            size <<= 1;
        const auto& fft = transforms.fftOfSize (size);

        std::vector<std::complex<float>> region (spectrum.begin() + start, spectrum.begin() + end + 1);
        std::vector<juce::dsp::Complex<float>> work ((size_t) size), result ((size_t) size);

        // Goes back and forth between two demands: a constant level in time, and the original
        // magnitudes in frequency. Only the phases are free to settle, and the harmonic's envelope
        // gets steadier. The last step restores the magnitudes, so the spectrum's levels stay the
        // same.
        for (int it = 0; it < iterations; ++it)
        {
            std::fill (work.begin(), work.end(), juce::dsp::Complex<float> {});
            std::copy (region.begin(), region.end(), work.begin());
            fft.perform (work.data(), result.data(), true);

            double power = 0.0;
            for (const auto& y : result)
                power += std::norm (widen (y));
            const double level = std::sqrt (power / size);
            for (auto& y : result)
            {
                const double m = magnitude (y);
                // A sample near 0 has no usable phase to divide out, so it gets the level with
                // phase 0.
                y = m <= tiny ? std::complex<float> ((float) level, 0.0f) : narrow (level * widen (y) / m);
            }

            fft.perform (result.data(), work.data(), false);
            for (int j = 0; j < length; ++j)
            {
                const auto y = widen (work[(size_t) j]);
                const double m = magnitude (y);
                // Only the phase of y is used, so the scaling of the two transforms does not
                // matter.
                region[(size_t) j] = m <= tiny ? std::complex<float> (target[(size_t) j], 0.0f)
                                               : narrow ((double) target[(size_t) j] * y / m);
            }
        }

        std::copy (region.begin(), region.end(), spectrum.begin() + start);
    });
}

// Returns what has to be added to the loop to replace its harmonic cores with single lines of
// measured phase: the lines minus the masked loop. The lines sit on the loop's whole-number
// spacing, while their energy is gathered around the true frequency. Without a pitch or a usable
// size the layer is all zeros.
Spectrum makePhaseLayer (const Spectrum& loop, const Spectrum& analysis, int loopSize, int analysisSize,
                         double sampleRate, double f0, int windowLength)
{
    constexpr double topMarginHz = 200.0;
    constexpr double widestShare = 0.45;
    constexpr double widthShare = 0.015;

    const auto bins = (int64_t) loop.size();
    Spectrum layer (loop.size());
    if (! (f0 > 0.0) || loopSize <= 0 || analysisSize <= 0 || bins == 0)
        return layer;

    std::vector<float> mask (loop.size(), 0.0f);
    const int spacing = std::max (1, (int) std::nearbyint ((double) loopSize * f0 / sampleRate));
    const double top = sampleRate * 0.5 - topMarginHz;
    // Three unpadded bins in units of loop bins, but no less than 1.5, which matters when the
    // window is longer than the loop.
    const double narrowest = std::max (3.0 * loopSize / std::max (1, windowLength), 1.5);

    struct Harmonic
    {
        int64_t line;
        // The harmonic's exact, fractional position on the loop; line is the whole bin it is moved
        // to.
        double place;
        int64_t from, to;
    };
    std::vector<Harmonic> harmonics;

    if (f0 < top)
    {
        for (int64_t m = 1; (int64_t) spacing * m < loopSize / 2; ++m)
        {
            const double t = (double) m * f0 * loopSize / sampleRate;
            const double w = std::min (widestShare * f0 * loopSize / sampleRate, std::max (widthShare * t, narrowest));
            const auto from = std::max<int64_t> (1, (int64_t) std::floor (t - w));
            const auto to = std::min ((int64_t) std::ceil (t + w) + 1, bins);
            // The mask is 1 in the core and 0 outside, and overlapping regions keep the larger
            // value so that it never exceeds 1.
            for (int64_t i = from; i < to; ++i)
                mask[(size_t) i] = std::max (mask[(size_t) i],
                                             (float) (1.0 - harmonicFade (std::abs ((double) i - t), w)));
            harmonics.push_back ({ spacing * m, t, from, to });

            if (! (top > (double) (m + 1) * f0))
                break;
        }
    }

    const int fold = analysisSize / loopSize >= 2 ? analysisSize / loopSize : 1;
    const double centreShift = twoPi * ((windowLength - 1) * 0.5) / analysisSize;
    for (const auto& h : harmonics)
    {
        double energy = 0.0;
        // The weights match what the last loop takes away, so a line carries the energy removed in
        // its region.
        for (int64_t i = h.from; i < h.to; ++i)
            energy += std::norm (widen (loop[(size_t) i])) * (double) mask[(size_t) i] * (double) mask[(size_t) i];

        // The phase is read from the finer analysis: with a fold of 4, a harmonic at loop position
        // 100.3 is read at bin 401. As in makeMovingHarmonicsSpectra, it is then turned to the
        // middle of the window.
        const auto u = std::clamp<int64_t> ((int64_t) std::round (fold * h.place), 0,
                                            std::max<int64_t> (0, (int64_t) analysis.size() - 1));
        const auto measured = analysis.empty() ? std::complex<float> {} : analysis[(size_t) u];
        const double phase = (double) std::atan2 (measured.imag(), measured.real()) + (double) u * centreShift;
        if (h.line < bins)
            layer[(size_t) h.line] += narrow (std::sqrt (energy) * std::complex<double> (std::cos (phase), std::sin (phase)));
    }

    for (size_t i = 0; i < layer.size(); ++i)
        layer[i] -= mask[i] * loop[i];
    return layer;
}
} // namespace vt
