/*
 * Separates a pitched remainder into harmonics and noise and puts both on a loop, once on the long
 * static loop and once on the shorter moving one. The energy around a harmonic is gathered into a
 * single bin at a multiple of a whole-number spacing, so that the loop closes on whole periods.
 * What the mask leaves outside the harmonic cores becomes noise with random phases, its side tied
 * to its mid. The moving variant makes no transform of its own but reads method 1's
 * FoldedAnalysis, so that stage must have run first. Both finishing stages report the pitch of the
 * rounded spacing as the root.
 */
#include "making/HarmonicMethods.h"

#include "making/BandAnalysis.h"
#include "making/RunTasks.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double topMarginHz = 200.0;
constexpr double regionWidthShare = 0.015;
// Counted in bins of the unpadded transform; the code multiplies by transform size over length to
// get padded bins.
constexpr double resolutionBins = 3.0;
constexpr double maxSpacingShare = 0.45;
constexpr float lineCore = 0.8f;
constexpr float lineFade = 0.2f;

// 1 outside a line's region, falling to 0 within lineCore of its half width.
float noiseShare (int bin, double centre, double halfWidth)
{
    // With a half width of 10 bins, a bin 9 away lies at 0.9 and keeps about half its magnitude;
    // up to 8 away it keeps nothing.
    const auto x = (float) (std::abs (bin - centre) / halfWidth);
    return std::clamp ((x - lineCore) / lineFade, 0.0f, 1.0f);
}

double powerOf (std::complex<float> x)
{
    const double re = x.real(), im = x.imag();
    return re * re + im * im;
}

void addInto (Spectrum& sum, const Spectrum& other)
{
    // Bins beyond the shorter spectrum are left as they are in sum.
    for (size_t k = 0; k < std::min (sum.size(), other.size()); ++k)
        sum[k] += other[k];
}
} // namespace

int harmonicSpacing (int loopSize, double f0, double sampleRate) noexcept
{
    // Nearest, halves to the even neighbour; spelt out so no rounding mode left behind can change it.
    const double x = (double) loopSize * f0 / sampleRate;
    // For 440 Hz at 48000 Hz on 131072 samples, x is about 1201.49 and the spacing 1201. Exact
    // halves go to the even side: 2.5 becomes 2 and 3.5 becomes 4.
    double nearest = std::floor (x);
    const double fraction = x - nearest;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (nearest, 2.0) != 0.0))
        nearest += 1.0;
    // At least 1, or the harmonics would all fall on bin 0.
    return nearest < 1.0 ? 1 : (int) nearest;
}

LoopSpectra makeHarmonicsPlusRemainderSpectra (const MethodSource& source, uint64_t& randomState)
{
    const int n = source.length();
    const double sr = source.sampleRate, f0 = source.f0;
    const int size = staticLoopLength (n);
    const int spacing = harmonicSpacing (size, f0, sr);
    const double smallestHalfWidth = resolutionBins * size / n;
    const auto window = hannWindow (n);
    const uint64_t states[2] { randomState, stepRandom48 (randomState, (uint64_t) size / 2) };

    Spectrum analysis[2], lines[2], noise[2];
    runTasks (source.workers, 2, [&] (int c, RealFFT& fft)
    {
        auto& x = analysis[c];
        {
            const auto windowed = applyWindow (c == 0 ? source.mid.data() : source.side.data(), n, window);
            fft.forward (windowed.data(), n, size, x);
        }
        const int bins = (int) x.size();
        lines[c].assign ((size_t) bins, {});
        std::vector<float> mask ((size_t) bins, 1.0f);

        for (int h = 1;; ++h)
        {
            const int64_t line = (int64_t) h * spacing;
            // The bin test keeps the line and its narrowest region below the last bin, so the line
            // is always a valid index. The frequency test stops short of the Nyquist frequency.
            if (! ((double) (bins - 1) > (double) line + smallestHalfWidth && sr * 0.5 - topMarginHz > h * f0))
                break;
            // The region is centred on the rounded line, not on h * f0. Rounding puts the spacing
            // off by at most half a bin and so line h by at most h / 2 bins; 1.5 % of the line's
            // bin number covers that once the spacing is 34 or more.
            const double halfWidth = std::max (regionWidthShare * (double) line, smallestHalfWidth);
            const int from = std::max (1, (int) std::floor ((double) line - halfWidth));
            const int to = std::min ((int) std::ceil ((double) line + halfWidth) + 1, bins);
            double energy = 0.0;
            for (int i = from; i < to; ++i)
                energy += powerOf (x[(size_t) i]);
            // Bins of magnitude 1, 2 and 2 become one line of magnitude 3, the same energy in a
            // single bin. The phase is the one measured at the line.
            lines[c][(size_t) line] = std::polar ((float) std::sqrt (energy), std::arg (x[(size_t) line]));
            // Where regions overlap the smaller share stands, so a later harmonic cannot bring
            // back what an earlier one has taken out.
            for (int i = from; i < to; ++i)
                mask[(size_t) i] = std::min (mask[(size_t) i], noiseShare (i, (double) line, halfWidth));
        }

        std::vector<float> magnitudes ((size_t) bins);
        for (int i = 0; i < bins; ++i)
            magnitudes[(size_t) i] = std::abs (x[(size_t) i]) * mask[(size_t) i];
        uint64_t state = states[c];
        noise[c] = randomPhases (magnitudes, state, source.workers);
    });
    randomState = stepRandom48 (randomState, (uint64_t) size);

    // Only the noise needs aligning: the lines already carry the measured phase of their own
    // channel.
    alignSidePhases (noise[1], noise[0], analysis[0], analysis[1], source.workers);
    // Not needed any more, and as long as the transform, so their memory is given back before the
    // sums.
    analysis[0] = {};
    analysis[1] = {};

    for (int c = 0; c < 2; ++c)
        addInto (lines[c], noise[c]);
    // The phase layers stay empty, since the harmonics have their measured phases in the loop
    // itself.
    return { std::move (lines[0]), std::move (lines[1]), {}, {} };
}

void finishHarmonicsPlusRemainder (Method& method, LoopSpectra spectra, const MethodSource& source)
{
    const double sr = source.sampleRate;
    const int size = staticLoopLength (source.length());
    correctBandLevels (spectra.mid, spectra.side, size, sr, source.edges, source.movement.frozenLevelRatios,
                       source.workers);
    throwIfFailed (buildRecipe (method, std::move (spectra), size, sr, source.edges, source.workers, source.remainder));
    // The pitch the loop really plays, not the measured one: in the example of spacing 1201 it is
    // about 439.82 Hz for a measured 440 Hz.
    method.rootHz = harmonicSpacing (size, source.f0, sr) * sr / size;
}

HarmonicSpectra makeMovingHarmonicsSpectra (const MethodSource& source, const FoldedAnalysis& analysis,
                                            uint64_t& randomState)
{
    const int n = source.length();
    const double sr = source.sampleRate, f0 = source.f0;
    const int analysisSize = analysis.ratio * movingLoopLength;
    const int loopBins = movingLoopLength / 2 + 1;
    const double smallestHalfWidth = resolutionBins * analysisSize / n;
    // The analysis window's middle is the phase reference of every line.
    const double centreDelay = juce::MathConstants<double>::twoPi * ((n - 1) * 0.5) / analysisSize;
    const uint64_t states[2] { randomState, stepRandom48 (randomState, (uint64_t) movingLoopLength / 2) };

    HarmonicSpectra spectra;
    // Harmonics are measured at their true place in the finer analysis, h * f0, but written at h *
    // spacing on the loop.
    spectra.spacing = harmonicSpacing (movingLoopLength, f0, sr);
    const Spectrum* const analysed[2] { &analysis.mid, &analysis.side };
    Spectrum* const lines[2] { &spectra.linesMid, &spectra.linesSide };
    Spectrum* const noise[2] { &spectra.noiseMid, &spectra.noiseSide };
    std::vector<float> masks[2];

    runTasks (source.workers, 2, [&] (int c, RealFFT&)
    {
        const auto& x = *analysed[c];
        const int bins = (int) x.size();
        lines[c]->assign ((size_t) loopBins, {});
        auto& mask = masks[c];
        mask.assign ((size_t) bins, 1.0f);

        if (f0 < sr * 0.5 - topMarginHz)
        {
            // Stops below the loop's last bin, which keeps h * spacing inside the lines.
            for (int h = 1; (int64_t) h * spectra.spacing < movingLoopLength / 2; ++h)
            {
                const double centre = h * f0 * analysisSize / sr;
                // Capped at 0.45 of the harmonic spacing, so that high harmonics, where 1.5 %
                // grows wide, do not take energy from their neighbours.
                const double halfWidth = std::min (maxSpacingShare * f0 * analysisSize / sr,
                                                   std::max (regionWidthShare * centre, smallestHalfWidth));
                const int from = std::max (1, (int) std::floor (centre - halfWidth));
                const int to = std::min ((int) std::ceil (centre + halfWidth) + 1, bins);
                double energy = 0.0;
                for (int i = from; i < to; ++i)
                    energy += powerOf (x[(size_t) i]);
                const auto nearest = (int) std::clamp (std::lround (centre), 0L, (long) bins - 1);
                // Turns the phase from the first sample to the middle of the window. Measured from
                // the start, the phase changes fast from bin to bin across a peak; measured from
                // the middle of a symmetric window it hardly changes, so taking the nearest whole
                // bin does little harm.
                const double phase = (double) std::arg (x[(size_t) nearest]) + nearest * centreDelay;
                const double amplitude = std::sqrt (energy);
                (*lines[c])[(size_t) (h * spectra.spacing)] = { (float) (amplitude * std::cos (phase)),
                                                                (float) (amplitude * std::sin (phase)) };
                for (int i = from; i < to; ++i)
                    mask[(size_t) i] = std::min (mask[(size_t) i], noiseShare (i, centre, halfWidth));

                // Tests the next harmonic; the first was tested before the loop.
                if (! (sr * 0.5 - topMarginHz > (h + 1) * f0))
                    break;
            }
        }

        std::vector<double> powers ((size_t) bins);
        for (int i = 0; i < bins; ++i)
        {
            // The mask is a share of magnitude, so it enters the power squared: a share of 0.5
            // leaves a quarter of the power.
            const double m = mask[(size_t) i];
            powers[(size_t) i] = powerOf (x[(size_t) i]) * m * m;
        }
        uint64_t state = states[c];
        *noise[c] = randomPhases (decimateMagnitudes (powers, analysis.ratio, movingLoopLength), state);
    });
    // The noise of each channel took movingLoopLength / 2 draws from its own copy of the state.
    randomState = stepRandom48 (randomState, (uint64_t) movingLoopLength);

    // The mid's mask keeps the harmonic cores out of the noise's stereo split.
    splitSideByHarmonic (spectra.noiseSide, spectra.noiseMid, analysis.mid, analysis.side, analysis.ratio, &masks[0]);
    return spectra;
}

void finishMovingHarmonics (Method& method, HarmonicSpectra spectra, const MethodSource& source)
{
    // Lines and noise are kept apart up to this point and become one loop here; the noise spectra
    // are then emptied before the recipe is built.
    addInto (spectra.linesMid, spectra.noiseMid);
    addInto (spectra.linesSide, spectra.noiseSide);
    spectra.noiseMid = {};
    spectra.noiseSide = {};
    throwIfFailed (buildMovingRecipe (method, LoopSpectra { std::move (spectra.linesMid), std::move (spectra.linesSide), {}, {} },
                                      source.sampleRate, source.edges, source.movingEnvelopes(), source.workers,
                                      source.remainder));
    // Follows from the rounded spacing, so it can differ from source.f0 by up to half a loop bin
    // as long as the spacing was not raised to 1.
    method.rootHz = spectra.spacing * source.sampleRate / movingLoopLength;
}
} // namespace vt
