/*
 * Models the attack of a sound as a grid of 1 ms frames by bands, so that it can be replayed
 * before a steady loop. Band energies are measured first and divided by the level each band
 * settles to afterwards, which gives the shape factors. What the capped factors cannot reach goes
 * to a noise layer, made from the attack's own spectrum with the harmonics cut out. The noise
 * gains need both the leftover energies and the notched spectra, and the band loops need the
 * gains, so these steps run in that order. With a known f0, the pitch deviation is tracked last on
 * the same frame grid.
 */
#include "making/OnsetModel.h"

#include "making/BandLoops.h"
#include "making/PitchDetection.h"
#include "making/RecipeBuilding.h"
#include "making/RunTasks.h"
#include "making/LoopBuildingBlocks.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// At 48 kHz the hop is 48 samples, and the window limits are 139 and 2208 samples before they are
// rounded to powers of two.
constexpr double fineHopSeconds = 0.001;
constexpr double smallestWindowSeconds = 0.0029;
constexpr double largestWindowSeconds = 0.046;
// A band's window holds about this many periods of a tone as high as the band is wide.
constexpr double periodsPerWindow = 4.0;
// A fixed task size keeps the split of frames independent of the number of workers.
constexpr int framesPerTask = 32;

constexpr double steadyTailSeconds = 0.023;
constexpr double taperSeconds = 0.3;
constexpr int smallestNoiseSize = 65536;

// A band this far below the loudest steady band has no steady loop to scale.
constexpr double silentReferenceShare = 1e-6;
// Strong bands may swell about 30 dB above their steady level during the attack, weak ones about 12 dB.
constexpr double strongReferenceShare = 1e-4;
constexpr double strongShapeCap = 31.6;
constexpr double weakShapeCap = 4.0;

constexpr double notchTopMarginHz = 200.0;
// Below half the harmonic spacing, so the cuts of neighbouring harmonics cannot meet and some of
// the spectrum between them survives.
constexpr double notchMaxSpacingShare = 0.45;
constexpr double notchWidthShare = 0.015;
constexpr double notchResolutionBins = 3.0;
constexpr double notchCore = 0.8;
constexpr double notchFade = 0.2;

// The search range runs from about -617 to +583 cents around f0, which leaves out the octaves on
// both sides.
constexpr double lowestPitchRatio = 0.7;
constexpr double highestPitchRatio = 1.4;
constexpr double pitchPeriods = 3.0;
constexpr double pitchFrameSeconds = 0.01;
constexpr double voicedAperiodicity = 0.1;
constexpr double voicedLevelShare = 0.25;
constexpr double largestDeviationCents = 100.0;
constexpr double smallestDeviationCents = 1.0;

int roundToInt (double x) { return (int) std::lround (x); }

// How far bin position k lies inside a harmonic's cut: 0 within notchCore of its half width, rising
// linearly to 1 at the half width.
double notchDepth (double k, double centre, double halfWidth)
{
    // At 0.9 of the half width this gives (0.9 - 0.8) / 0.2 = 0.5. halfWidth must be above zero.
    return std::clamp ((std::abs (k - centre) / halfWidth - notchCore) / notchFade, 0.0, 1.0);
}

double median3 (double a, double b, double c)
{
    return std::max (std::min (a, b), std::min (std::max (a, b), c));
}
} // namespace

// Gives each band one window size, short for wide bands and long for narrow ones, then makes one
// pass per size that fills only the bands of that size. Each cell ends up as the band's mean
// square, mid and side added. side may be null. A band too narrow to hold a bin keeps energy 0.
BandFrames analyseOnsetBands (const float* mid, const float* side, int attackLength, int n, double sampleRate,
                              const std::vector<double>& edges, AnalysisWorkers& workers)
{
    BandFrames fine;
    fine.numBands = std::max (0, (int) edges.size() - 1);
    fine.hop = std::max (1, roundToInt (fineHopSeconds * sampleRate));
    // Rounded up so that a partial last hop gets a frame: with a hop of 48, 4800 samples give 100
    // frames and 4801 give 101. An empty attack still has one.
    fine.numFrames = std::max (1, (attackLength + fine.hop - 1) / fine.hop);
    fine.energies.assign ((size_t) fine.numFrames * (size_t) fine.numBands, 0.0);
    if (fine.numBands == 0)
        return fine;

    const int smallest = nextPowerOfTwo (roundToInt (smallestWindowSeconds * sampleRate));
    const int largest = nextPowerOfTwo (roundToInt (largestWindowSeconds * sampleRate));

    std::vector<int> bandSize ((size_t) fine.numBands);
    for (int b = 0; b < fine.numBands; ++b)
    {
        // A 500 Hz wide band at 48 kHz asks for 4 * 48000 / 500 = 384 samples, so 512. The floor
        // of 1 Hz below covers bands that are empty or start above Nyquist, where the width would
        // be zero or negative.
        const double width = std::min (sampleRate / 2.0, edges[(size_t) b + 1]) - edges[(size_t) b];
        const int size = nextPowerOfTwo ((int) std::ceil (periodsPerWindow * sampleRate / std::max (width, 1.0)));
        // Both limits are powers of two, so the clamped size is one the doubling loop below
        // visits, and the band is measured in exactly one pass.
        bandSize[(size_t) b] = std::clamp (size, smallest, largest);
    }

    const float* const channels[] { mid, side };
    const int tasks = (fine.numFrames + framesPerTask - 1) / framesPerTask;

    for (int size = smallest; size <= largest; size *= 2)
    {
        // -1 marks bins whose band belongs to another window size. Bin 0 stays unassigned, so DC
        // counts towards no band.
        std::vector<int> binBand ((size_t) size / 2 + 1, -1);
        bool used = false;
        for (int k = 1; k <= size / 2; ++k)
        {
            const int band = bandOfFrequency (k * sampleRate / size, edges);
            if (bandSize[(size_t) band] == size)
            {
                binBand[(size_t) k] = band;
                used = true;
            }
        }
        if (! used)
            continue;

        const auto window = hannWindow (size);
        // Tasks add only to the rows of their own frames, so they need no lock. They hold
        // references to window and binBand, which end with this pass, so all tasks must be done
        // before the loop moves on.
        runTasks (workers, tasks, [&] (int task, RealFFT& fft)
        {
            std::vector<float> frame ((size_t) size);
            std::vector<std::complex<float>> spectrum;
            const int firstFrame = task * framesPerTask;
            const int endFrame = std::min (fine.numFrames, firstFrame + framesPerTask);

            for (int f = firstFrame; f < endFrame; ++f)
            {
                // Not moved inside the signal: the attack's first frames see silence before the snippet.
                const int start = f * fine.hop - size / 2;
                // Only the part of the window that lies over the signal counts. Frame 0 is half
                // outside, and dividing by the full window power would make it read too quiet.
                double windowPower = 0.0;
                for (int i = 0; i < size; ++i)
                    if (start + i >= 0 && start + i < n)
                        windowPower += (double) window[(size_t) i] * (double) window[(size_t) i];
                // The frame sees no signal, so its cells stay 0 and the division below is avoided.
                if (windowPower == 0.0)
                    continue;

                // By Parseval, twice the sum over the positive bins divided by size is the energy
                // of the windowed frame. Dividing by the window power as well makes it a mean
                // square, so bands measured with different window sizes can be compared.
                const double scale = 2.0 / ((double) size * windowPower);
                double* cell = fine.energies.data() + (size_t) f * (size_t) fine.numBands;
                for (const float* channel : channels)
                {
                    if (channel == nullptr)
                        continue;
                    for (int i = 0; i < size; ++i)
                    {
                        const int t = start + i;
                        frame[(size_t) i] = t >= 0 && t < n ? channel[t] * window[(size_t) i] : 0.0f;
                    }
                    fft.forward (frame.data(), size, size, spectrum);
                    for (int k = 1; k <= size / 2; ++k)
                    {
                        const int band = binBand[(size_t) k];
                        if (band < 0)
                            continue;
                        const double re = spectrum[(size_t) k].real(), im = spectrum[(size_t) k].imag();
                        cell[band] += (re * re + im * im) * scale;
                    }
                }
            }
        });
    }
    return fine;
}

int onsetNoiseLength (int attackLength) noexcept
{
    // The transform must hold the whole attack: 100000 samples give 131072, while short attacks
    // are zero-padded to 65536.
    return std::max (smallestNoiseSize, nextPowerOfTwo (attackLength));
}

// attackFrames counts frames of bandFrames, not the finer ones made here, and bandFrames must use
// the same band edges. fft serves the long transforms on the calling thread, and randomState is
// handed on for mid first, then side.
Onset buildOnsetModel (int attackFrames, const BandFrames& bandFrames, const float* mid, const float* side, int n,
                       double sampleRate, const std::vector<double>& edges, double f0, RealFFT& fft,
                       uint64_t& randomState, AnalysisWorkers& workers)
{
    Onset onset;
    const int bands = std::max (0, (int) edges.size() - 1);
    const int attackLength = std::clamp (attackFrames * bandFrames.hop, 0, n);

    const auto fine = analyseOnsetBands (mid, side, attackLength, n, sampleRate, edges, workers);
    const int frames = fine.numFrames;
    onset.numFrames = frames;
    onset.frameSeconds = fine.hop / sampleRate;
    onset.seconds = attackLength / sampleRate;
    // 0.3 s is 300 frames of 1 ms, but a short attack gives up at most half of its frames: 200
    // frames leave a taper of 100.
    onset.taperFrames = std::max (1, std::min (roundToInt (taperSeconds * sampleRate / fine.hop), frames / 2));

    // The steady level each band settles to: the 5 ms frames after the attack, without the last 23 ms.
    std::vector<double> reference ((size_t) bands, 0.0);
    {
        // With 5 ms frames the tail is 5 frames: of 400 frames and an attack of 100, frames 100 to
        // 394 are averaged. At least one frame is asked for, which keeps the divisor above zero.
        // When the attack reaches the end, nothing is summed and the reference stays 0.
        const int last = std::max (attackFrames + 1,
                                   bandFrames.numFrames - (int) std::ceil (steadyTailSeconds * sampleRate / bandFrames.hop));
        const int end = std::min (last, bandFrames.numFrames);
        for (int f = attackFrames; f < end; ++f)
            for (int b = 0; b < bands; ++b)
                reference[(size_t) b] += bandFrames.energy (f, b);
        for (auto& r : reference)
            r /= (double) (last - attackFrames);
    }
    const double loudest = bands > 0 ? *std::max_element (reference.begin(), reference.end()) : 0.0;

    const size_t cells = (size_t) frames * (size_t) bands;
    onset.shape.assign (cells, 0.0f);
    std::vector<double> unexplained (cells, 0.0);
    for (int f = 0; f < frames; ++f)
    {
        for (int b = 0; b < bands; ++b)
        {
            const size_t i = (size_t) f * (size_t) bands + (size_t) b;
            const double e = fine.energy (f, b);
            const double r = reference[(size_t) b];
            // A band that is silent after the attack (all of them, when digital silence follows) has no steady
            // level to scale: its whole attack goes to the noise.
            double g = 0.0;
            // The test for r > 0 is needed because with a loudest of 0 the second test passes for
            // r = 0 and would lead to a division by zero.
            if (r > 0.0 && r >= silentReferenceShare * loudest)
                g = std::min (std::sqrt (e / r), r >= strongReferenceShare * loudest ? strongShapeCap : weakShapeCap);
            onset.shape[i] = (float) g;
            // Zero up to rounding while the cap does not bite. For a weak band with e = 25 and r =
            // 1, g is cut from 5 to 4 and 25 - 16 = 9 remains for the noise. The max keeps
            // rounding from sending a negative value to the square root later.
            unexplained[i] = std::max (e - g * g * r, 0.0);
        }
    }

    // The attack noise: the attack's own spectrum, harmonics notched out, with random phases.
    const int noiseSize = onsetNoiseLength (attackLength);
    const int bins = noiseSize / 2 + 1;
    const auto attackWindow = hannWindow (attackLength);
    std::vector<double> allPower ((size_t) bands, 0.0), keptPower ((size_t) bands, 0.0);
    std::vector<int> binBand ((size_t) bins, 0);
    for (int k = 1; k < bins; ++k)
        binBand[(size_t) k] = bandOfFrequency (k * sampleRate / noiseSize, edges);

    Spectrum analysis[2], noise[2];
    const float* const channels[] { mid, side };
    for (int c = 0; c < 2; ++c)
    {
        const auto windowed = applyWindow (channels[c], attackLength, attackWindow);
        fft.forward (windowed.data(), attackLength, noiseSize, analysis[c]);

        // A notch of 1 keeps a bin and 0 removes it.
        std::vector<float> magnitude ((size_t) bins), notch ((size_t) bins, 1.0f);
        for (int k = 0; k < bins; ++k)
            magnitude[(size_t) k] = std::abs (analysis[c][(size_t) k]);

        if (f0 > 0.0)
        {
            // At 48 kHz the limit is 23800 Hz, so a 440 Hz tone is notched up to harmonic 54.
            const double top = sampleRate * 0.5 - notchTopMarginHz;
            for (int h = 1; top > h * f0; ++h)
            {
                const double centre = h * f0 * noiseSize / sampleRate;
                // The width is at least three resolution steps of the attack, since the Hann
                // window smears each partial over two to either side. For 440 Hz, 48 kHz and 9600
                // samples that is 15 Hz. From harmonic 3 on, 1.5 % of the frequency is wider, and
                // from harmonic 30 on the spacing cap decides.
                const double halfWidth = std::min (notchMaxSpacingShare * f0 * noiseSize / sampleRate,
                                                   std::max (notchWidthShare * centre,
                                                             notchResolutionBins * noiseSize / attackLength));
                const int from = std::max (1, (int) std::floor (centre - halfWidth));
                const int to = std::min ((int) std::ceil (centre + halfWidth) + 1, bins);
                for (int k = from; k < to; ++k)
                    notch[(size_t) k] = std::min (notch[(size_t) k], (float) notchDepth (k, centre, halfWidth));
            }
        }

        for (int k = 1; k < bins; ++k)
        {
            const double m = magnitude[(size_t) k], keep = notch[(size_t) k];
            const int b = binBand[(size_t) k];
            allPower[(size_t) b] += m * m;
            keptPower[(size_t) b] += m * m * keep * keep;
        }
        // Applied only after both power sums are taken, because they need the uncut magnitudes.
        for (int k = 0; k < bins; ++k)
            magnitude[(size_t) k] *= notch[(size_t) k];
        noise[c] = randomPhases (magnitude, randomState);
    }
    // Reads the original spectra of both channels, so they may be cleared only afterwards.
    alignSidePhases (noise[1], noise[0], analysis[0], analysis[1]);
    analysis[0] = {};
    analysis[1] = {};

    // The noise never carries more of a frame's band energy than the off-harmonic share of the attack.
    onset.gains.assign (cells, 0.0f);
    for (int b = 0; b < bands; ++b)
    {
        // The share of the band's attack power that survived the notches. A band without power
        // gets 1, which avoids dividing by zero.
        const double share = allPower[(size_t) b] > 0.0 ? keptPower[(size_t) b] / allPower[(size_t) b] : 1.0;
        for (int f = 0; f < frames; ++f)
        {
            const size_t i = (size_t) f * (size_t) bands + (size_t) b;
            // With a share of 0.25, an energy of 25 and 9 unexplained, the noise gets min(6.25, 9)
            // = 6.25, a gain of 2.5. Where the shape already explains the energy, the gain is
            // close to 0.
            onset.gains[i] = (float) std::sqrt (std::min (share * fine.energy (f, b), unexplained[i]));
        }
    }
    unexplained = {};

    onset.length = noiseSize;
    onset.bandLowHz.clear();
    for (int b = 0; b < bands; ++b)
        onset.bandLowHz.push_back ((float) edges[(size_t) b]);

    auto& recipe = onset.recipe;
    recipe = {};
    recipe.length = noiseSize;
    // The noise spectra are moved out here and must not be read below.
    recipe.mid = std::move (noise[0]);
    recipe.side = std::move (noise[1]);
    recipe.powerOne = true;
    recipe.firstBin = bandFirstBins (bins, 1, noiseSize, sampleRate, edges);
    recipe.versions = onsetBandVersions (sampleRate, edges);

    BandLoopTable noPhaseLayer;
    // The recipe and the gains must be complete by now, as the loops are built from both. A
    // failure leaves the function as an exception, so no half-built model is returned.
    throwIfFailed (buildBandLoops (recipe, onset.bandLoops, noPhaseLayer, workers, &onset.gains));

    // The attack's pitch against f0, faded out where the loop takes over at the measured pitch.
    if (f0 > 0.0)
    {
        // Three periods of the lowest pitch searched: at 48 kHz and 440 Hz, 3 * 48000 / 308 rounds
        // up to 468 samples. A shorter signal gets no pitch curve.
        const int pitchWindow = (int) std::ceil (pitchPeriods * sampleRate / (lowestPitchRatio * f0));
        const int decimation = std::max (1, roundToInt (pitchFrameSeconds * sampleRate / fine.hop));
        const int tailStart = std::min (attackLength, n - 1);
        double tailPower = 0.0;
        for (int i = std::max (0, tailStart); i < n; ++i)
            tailPower += (double) mid[i] * (double) mid[i];
        const double tailMeanSquare = tailPower / std::max (1, n - tailStart);

        if (n >= pitchWindow)
        {
            const int pitchFrames = (frames + decimation - 1) / decimation;
            std::vector<double> raw ((size_t) pitchFrames, 0.0);
            // char rather than bool, because vector<bool> packs its flags into shared words and
            // tasks writing neighbouring flags would race.
            std::vector<char> voiced ((size_t) pitchFrames, 0);
            runTasks (workers, pitchFrames, [&] (int p, RealFFT&)
            {
                // Centred on the frame but moved inside the signal, since the search reads the
                // samples directly and cannot be given zeros beyond the ends.
                int start = fine.hop * decimation * p - pitchWindow / 2;
                start = start < 0 ? 0 : std::min (n - pitchWindow, start);
                double aperiodicity = 1.0;
                const double hz = searchPitchLag (mid + start, pitchWindow, sampleRate, lowestPitchRatio * f0,
                                                  highestPitchRatio * f0, &aperiodicity);
                raw[(size_t) p] = std::clamp (1200.0 * std::log2 (hz / f0), -largestDeviationCents, largestDeviationCents);
                double power = 0.0;
                for (int i = 0; i < pitchWindow; ++i)
                    power += (double) mid[start + i] * (double) mid[start + i];
                // Voiced needs a clear period and at least a quarter of the mean power after the
                // attack, about 6 dB below it.
                voiced[(size_t) p] = aperiodicity < voicedAperiodicity && power / pitchWindow >= voicedLevelShare * tailMeanSquare;
            });

            const auto firstVoiced = std::find (voiced.begin(), voiced.end(), 1);
            if (firstVoiced != voiced.end())
            {
                const int q = (int) (firstVoiced - voiced.begin());
                // Must run upwards, because each gap copies its already filled predecessor. If
                // only points 2 and 4 of six are voiced, the first four take the value of point 2
                // and the last two that of point 4.
                for (int p = 0; p < pitchFrames; ++p)
                    if (! voiced[(size_t) p])
                        raw[(size_t) p] = p < q ? raw[(size_t) q] : raw[(size_t) p - 1];

                std::vector<double> smooth ((size_t) pitchFrames);
                // The median drops a jump that lasts a single point. It reads raw and writes
                // smooth, so smoothed values do not feed into their neighbours.
                for (int p = 0; p < pitchFrames; ++p)
                    smooth[(size_t) p] = median3 (raw[(size_t) std::max (p - 1, 0)], raw[(size_t) p],
                                                  raw[(size_t) std::min (p + 1, pitchFrames - 1)]);

                onset.cents.resize ((size_t) frames);
                float largest = 0.0f, largestMagnitude = 0.0f;
                for (int i = 0; i < frames; ++i)
                {
                    // With a decimation of 10, frame 25 lies at 2.5, halfway between points 2 and
                    // 3. Frames past the last point hold its value, as a and b are then equal.
                    const double t = (double) i / decimation;
                    const int a = std::min ((int) std::floor (t), pitchFrames - 1);
                    const int b = std::min (a + 1, pitchFrames - 1);
                    const double v = smooth[(size_t) a] + (smooth[(size_t) b] - smooth[(size_t) a]) * (t - a);
                    // Position in the taper: with 1000 frames and a taper of 300, x is 0 at frame
                    // 700 and 0.5 at frame 850, where half the deviation is left.
                    const double x = (double) (i - (frames - onset.taperFrames)) / std::max (1, onset.taperFrames);
                    const double taper = x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x);
                    const auto value = (float) (v * (1.0 - taper));
                    onset.cents[(size_t) i] = value;
                    // The highest upward deviation, not below 0 even if the pitch stays under f0.
                    // The magnitude is kept apart so that a purely downward glide is not mistaken
                    // for no movement.
                    largest = std::max (largest, value);
                    largestMagnitude = std::max (largestMagnitude, std::abs (value));
                }
                onset.maxCents = largest;
                if (largestMagnitude < (float) smallestDeviationCents)
                {
                    // Less than one cent either way is dropped. Both fields are reset together, so
                    // an empty curve goes with a maximum of 0.
                    onset.cents.clear();
                    onset.maxCents = 0.0f;
                }
            }
        }
    }

    onset.available = true;
    return onset;
}
} // namespace vt
