/*
 * Measures how a sound's band levels, stereo balance and pitch move over time, and shapes that
 * movement into curves that repeat without a step. Overlapping frames are transformed on the
 * workers into matrices of frames by bands, and the steps after that read these matrices.
 * Autocorrelation of the levels, joined by the balance when that moves, finds a period, which sets
 * how many frames the loop holds. The envelope, the stereo shares and the pitch wobble are then
 * all fitted to that one frame count, so the period has to be settled before any of them is built.
 */
#include "making/MovementAnalysis.h"

#include "making/BandAnalysis.h"
#include "making/PitchDetection.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>

namespace vt
{
namespace
{
// At 48000 Hz the long window of 2208 samples becomes 4096 and the short one of 557 becomes 1024,
// with a hop of 240. Long windows separate low bands better, short ones follow fast changes
// better.
constexpr double longWindowSeconds = 0.046;
constexpr double shortWindowSeconds = 0.0116;
constexpr double hopSeconds = 0.005;
constexpr double trebleFromHz = 2000.0;
constexpr int framesPerTask = 32;
constexpr double tiny = 1e-30;

// Shares of energy: a band more than 80 dB under the loudest one is left still, and a frame more
// than 60 dB under its band's average takes the band's mean balance.
constexpr double activeBandShare = 1e-8;
constexpr double audibleStereoShare = 1e-6;
constexpr double stereoMovesBy = 1e-4;

constexpr double pitchFrameSeconds = 0.01;
constexpr double trackPeriods = 3.0;
// The range stays above half of f0 and below twice f0, so the lag search cannot jump a whole
// octave.
constexpr double trackLowest = 0.7;   // of f0
constexpr double trackHighest = 1.4;  // of f0
constexpr double largestTrackCents = 200.0;

constexpr double shortestPeriodSeconds = 0.05;
constexpr double clearPeak = 0.3;
// A movement that repeats every 40 frames also matches at 80 and 120. Taking the first peak within
// 85 % of the best one picks 40 even when a multiple scores slightly higher.
constexpr double nearPeak = 0.85;
constexpr float loudestEnvelope = 16.0f;

constexpr double smallestWobbleCents = 1.0;
constexpr double wobbleExplained = 0.6;

using Matrix = std::vector<double>; // frames x bands, frame after frame

// Per bin k = 0 .. size / 2, the band that holds its frequency.
std::vector<int> binBands (int size, double sampleRate, const std::vector<double>& edges)
{
    std::vector<int> map ((size_t) size / 2 + 1);
    for (int k = 0; k <= size / 2; ++k)
        map[(size_t) k] = bandOfFrequency ((double) k * sampleRate / size, edges);
    return map;
}

// Raises a task's exception again on the calling thread, before the caller reads results that task
// may have left half filled.
void rethrowFailure (const AnalysisWorkers::Outcome& outcome)
{
    if (! outcome.succeeded() && outcome.firstFailure)
        std::rethrow_exception (outcome.firstFailure);
}

// Normalised autocorrelation of one or two frame series (frames x width values each) at lags
// minLag .. maxLag; lags outside that range read 0. Each sum runs in a fixed order, so the result does not
// depend on anything but the data.
std::vector<double> autocorrelation (const std::vector<const Matrix*>& series, int frames, int width, int minLag, int maxLag)
{
    // One entry more than maxLag needs, so that a caller may look at the right-hand neighbour of
    // the last lag.
    std::vector<double> ac ((size_t) std::max (0, maxLag) + 2, 0.0);
    if (maxLag < minLag || frames < 2)
        return ac;

    const size_t total = (size_t) frames * (size_t) width;
    // before[i] holds the energy of the first i values and after[i] that of the values from i on,
    // over all series together. With them each lag finds its two energies without summing again.
    std::vector<double> before (total + 1, 0.0), after (total + 1, 0.0);
    for (const auto* s : series)
    {
        const double* x = s->data();
        std::vector<double> head (total + 1, 0.0), tail (total + 1, 0.0);
        for (size_t i = 0; i < total; ++i)
            head[i + 1] = head[i] + x[i] * x[i];
        for (size_t i = total; i-- > 0;)
            tail[i] = tail[i + 1] + x[i] * x[i];
        for (size_t i = 0; i <= total; ++i)
        {
            before[i] += head[i];
            after[i] += tail[i];
        }
    }

    for (int lag = minLag; lag <= maxLag && lag < frames; ++lag)
    {
        // Shifting by whole frames compares each band with itself: with 100 frames of 10 bands,
        // lag 7 shifts by 70 values and leaves 930 pairs.
        const size_t shift = (size_t) lag * (size_t) width;
        const size_t count = total - shift;
        double product = 0.0;
        for (const auto* s : series)
        {
            const double* x = s->data();
            // Four running sums in a fixed order: quicker than one, and the same bits every time.
            double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
            size_t i = 0;
            for (; i + 4 <= count; i += 4)
            {
                p0 += x[i] * x[i + shift];
                p1 += x[i + 1] * x[i + 1 + shift];
                p2 += x[i + 2] * x[i + 2 + shift];
                p3 += x[i + 3] * x[i + 3 + shift];
            }
            for (; i < count; ++i)
                p0 += x[i] * x[i + shift];
            product += (p0 + p1) + (p2 + p3);
        }
        // The energies of the two overlapping stretches, not of the whole series, so a long lag is
        // not marked down for having fewer pairs. A silent stretch gives 0 instead of a division
        // by zero.
        const double power0 = before[count], power1 = after[shift];
        ac[(size_t) lag] = power0 > 0.0 && power1 > 0.0 ? product / std::sqrt (power0 * power1) : 0.0;
    }
    return ac;
}

// The first lag from minLag on where the series stops resembling itself, and the height of the best
// resemblance after it; nothing when it never turns negative.
struct Turn
{
    int firstNegative = -1;
    double peak = 0.0;
};

// Neighbouring frames resemble each other whatever the period is, so the high values at short lags
// say nothing. The peak is looked for after the first negative value. The caller's series must
// reach maxLag.
Turn findTurn (const std::vector<double>& ac, int minLag, int maxLag)
{
    Turn turn;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (ac[(size_t) lag] < 0.0)
        {
            turn.firstNegative = lag;
            break;
        }
    if (turn.firstNegative < 0)
        return turn;

    for (int lag = turn.firstNegative; lag <= maxLag; ++lag)
        turn.peak = std::max (turn.peak, ac[(size_t) lag]);
    return turn;
}

// Reads between two bins of a closed cycle, so the last bin leads back to the first: with 4 bins,
// position 3.5 lies halfway between bin 3 and bin 0. The double remainder keeps the index valid
// for negative positions too.
double circularValue (const std::vector<double>& bins, double position)
{
    const int K = (int) bins.size();
    const double whole = std::floor (position);
    const int i = ((int) whole % K + K) % K;
    const double f = position - whole;
    return bins[(size_t) i] * (1.0 - f) + bins[(size_t) ((i + 1) % K)] * f;
}

double fraction (double x) { return x - std::floor (x); }

// True when the lag search would look at anything: a constant stretch (silence) matches itself at every
// lag, and too short a stretch is not searched at all. Such a frame has no pitch.
bool lagSearchFindsPitch (const float* samples, int count, double sampleRate, double lowestHz, double highestHz)
{
    constexpr int longestSearchWindow = 65536;
    constexpr int fewestSearchSamples = 16;
    const int longestLag = (int) (sampleRate / lowestHz);
    const int shortestLag = (int) (sampleRate / highestHz);
    // A stretch and its copy shifted by the longest lag must both fit into the samples, so that
    // lag is taken off first.
    const int window = std::min (count - longestLag, longestSearchWindow);
    if (window < fewestSearchSamples || shortestLag >= longestLag)
        return false;

    return ! std::all_of (samples + 1, samples + count, [first = samples[0]] (float v) { return v == first; });
}

// The pitch of each 10 ms pitch frame in cents from f0, smoothed by a median of three and spread over the
// analysis frames. A frame whose lag search finds nothing is unvoiced: it is left out of its neighbours'
// medians, and a stretch with no voiced frame reads 0 cents.
std::vector<double> trackPitch (const float* mid, int n, double sampleRate, double f0, int frames, int hop,
                                double frameSeconds, int longWindow, AnalysisWorkers& workers)
{
    // Three periods of the lowest pitch searched must fit. At 48000 Hz an f0 of 30 Hz needs 6858
    // samples, more than the long window of 4096; an f0 of 100 Hz needs 2058, so there the long
    // window decides.
    const int win = std::max (longWindow, (int) std::ceil (trackPeriods * sampleRate / (trackLowest * f0)));
    if (n < win)
        return {};

    // With analysis frames 5 ms apart, one pitch frame serves two of them; Q is rounded up so that
    // the last frames are covered.
    const int dec = std::max (1, (int) std::lround (pitchFrameSeconds / frameSeconds));
    const int Q = (frames + dec - 1) / dec;
    std::vector<double> raw ((size_t) Q, 0.0);
    std::vector<char> voiced ((size_t) Q, 0);

    const double lowest = trackLowest * f0, highest = trackHighest * f0;
    const auto outcome = workers.run (Q, [&] (int q, RealFFT&)
    {
        // The pitch window is centred on the long window of the analysis frame it stands for, then
        // pushed back inside the samples at either end. Without this the pitch curve would lie
        // beside the level curves in time.
        int64_t start = (int64_t) hop * dec * q + longWindow / 2 - win / 2;
        start = start < 0 ? 0 : std::min ((int64_t) (n - win), start);
        const float* samples = mid + start;
        if (! lagSearchFindsPitch (samples, win, sampleRate, lowest, highest))
            return;

        const double hz = searchPitchLag (samples, win, sampleRate, lowest, highest, nullptr);
        const double cents = 1200.0 * std::log2 (hz / f0);
        // A pitch of 0 gives minus infinity cents, so both values are tested before the frame
        // counts as voiced. Each task writes its own slot.
        if (hz > 0.0 && std::isfinite (cents))
        {
            raw[(size_t) q] = cents;
            voiced[(size_t) q] = 1;
        }
    });
    rethrowFailure (outcome);

    std::vector<double> smooth ((size_t) Q, 0.0);
    for (int q = 0; q < Q; ++q)
    {
        // The median drops a single stray frame: voiced neighbours of 10, 300 and 12 cents give
        // 12.
        double values[3];
        int count = 0;
        for (int i = std::max (0, q - 1); i <= std::min (Q - 1, q + 1); ++i)
            if (voiced[(size_t) i] != 0)
                values[count++] = raw[(size_t) i];

        for (int i = 1; i < count; ++i)
            for (int k = i; k > 0 && values[k - 1] > values[k]; --k)
                std::swap (values[k - 1], values[k]);
        // Of two values (at the ends) the larger, of three the middle.
        smooth[(size_t) q] = count == 0 ? 0.0 : values[count / 2];
    }

    std::vector<double> track ((size_t) frames);
    for (int j = 0; j < frames; ++j)
    {
        // Straight lines join the pitch frames: with dec = 2, frame 5 lies halfway between pitch
        // frames 2 and 3. After the last pitch frame its value is held.
        const double t = (double) j / dec;
        const int a = std::min ((int) std::floor (t), Q - 1);
        const int b = std::min (a + 1, Q - 1);
        const double value = smooth[(size_t) a] + (smooth[(size_t) b] - smooth[(size_t) a]) * (t - a);
        track[(size_t) j] = std::clamp (value, -largestTrackCents, largestTrackCents);
    }
    return track;
}

// One average cycle of the track's wobble, laid over the loop's frames as a whole number of cycles; empty
// when the wobble is too small or too irregular.
std::vector<float> foldWobble (const std::vector<double>& track, int loopFrames, int minLag)
{
    const int F = (int) track.size();

    // The straight line fitted by least squares is drift, not wobble.
    const double centreX = (F - 1) * 0.5;
    double meanY = 0.0;
    for (double y : track)
        meanY += y;
    meanY /= F;
    double sxy = 0.0, sxx = 0.0;
    for (int j = 0; j < F; ++j)
    {
        sxy += (j - centreX) * (track[(size_t) j] - meanY);
        sxx += (j - centreX) * (j - centreX);
    }
    const double slope = sxx > 0.0 ? sxy / sxx : 0.0;
    const double intercept = meanY - slope * centreX;

    Matrix d ((size_t) F);
    for (int j = 0; j < F; ++j)
        d[(size_t) j] = track[(size_t) j] - intercept - slope * j;

    // Lags stop at half the track, so a period is accepted when the track holds at least two of
    // it.
    const int maxLag = (F - 1) / 2;
    const auto ac = autocorrelation ({ &d }, F, 1, minLag, maxLag);
    const auto turn = findTurn (ac, minLag, maxLag);
    if (turn.firstNegative < 0 || ! (turn.peak > clearPeak))
        return {};

    int m = -1;
    // Lags below minLag read 0 and would make minLag look like a peak, so the search starts one
    // later. It ends before maxLag because the step below needs a measured value on both sides.
    for (int lag = std::max (turn.firstNegative, minLag + 1); lag < maxLag; ++lag)
    {
        const double here = ac[(size_t) lag];
        if (here >= ac[(size_t) lag - 1] && here >= ac[(size_t) lag + 1] && here >= nearPeak * turn.peak)
        {
            m = lag;
            break;
        }
    }
    if (m < 0)
        return {};

    // A parabola through the peak and its neighbours places the period between whole frames:
    // heights 0.8, 0.9 and 0.85 give a curvature of -0.15 and an offset of about 0.17. A flat top
    // keeps the whole lag.
    const double curvature = ac[(size_t) m - 1] - 2.0 * ac[(size_t) m] + ac[(size_t) m + 1];
    const double offset = curvature < 0.0
        ? std::clamp (0.5 * (ac[(size_t) m - 1] - ac[(size_t) m + 1]) / curvature, -0.5, 0.5)
        : 0.0;
    const double p = m + offset;
    if (! (p >= 2.0))
        return {};

    const int K = std::max (2, (int) std::lround (p));
    // Whole cycles are used, so that a partial one cannot pull the mean: 110 frames with a period
    // of 12.5 hold 8 cycles, which is 100 frames.
    const int used = (int) (std::floor (F / p) * p);
    double mean = 0.0;
    for (int j = 0; j < used; ++j)
        mean += d[(size_t) j];
    mean /= std::max (1, used);

    std::vector<double> bins ((size_t) K, 0.0), weights ((size_t) K, 0.0);
    for (int j = 0; j < used; ++j)
    {
        // Each frame is shared between the two bins around its place in the cycle. With p = 12.5
        // and K = 13, frame 20 lies at 7.8, giving 0.2 of its value to bin 7 and 0.8 to bin 8.
        const double x = fraction (j / p) * K;
        const double whole = std::floor (x);
        const int i = (int) whole % K;
        const double f = x - whole;
        const double value = d[(size_t) j] - mean;
        bins[(size_t) i] += value * (1.0 - f);
        weights[(size_t) i] += 1.0 - f;
        bins[(size_t) ((i + 1) % K)] += value * f;
        weights[(size_t) ((i + 1) % K)] += f;
    }
    double largest = 0.0;
    for (int i = 0; i < K; ++i)
    {
        // The floor lets a bin that received nothing stay 0.
        bins[(size_t) i] /= std::max (1e-9, weights[(size_t) i]);
        largest = std::max (largest, std::abs (bins[(size_t) i]));
    }

    // How much of the track's energy the average cycle reproduces. A wobble whose cycles differ
    // much averages out and falls under the limit.
    double fitted = 0.0, whole = 0.0;
    for (int j = 0; j < used; ++j)
    {
        const double y = circularValue (bins, fraction (j / p) * K);
        const double value = d[(size_t) j] - mean;
        fitted += y * y;
        whole += value * value;
    }
    const double explained = whole > 0.0 ? fitted / whole : 0.0;
    if (largest < smallestWobbleCents || explained < wobbleExplained)
        return {};

    // The period is stretched slightly to close the loop: 104 frames with a period of 12.5 hold 8
    // cycles of 13 frames each, so the frame after the last would be at the cycle's start again.
    const int cycles = std::max (1, (int) std::lround (loopFrames / p));
    std::vector<float> cents ((size_t) loopFrames);
    for (int j = 0; j < loopFrames; ++j)
        cents[(size_t) j] = (float) circularValue (bins, fraction ((double) j * cycles / loopFrames) * K);
    return cents;
}
} // namespace

// Ratios of powers, not amplitudes: a reference of 4 and a measured 2 give 0.5. A band that is
// practically silent on either side keeps 1, and the shorter list sets the length.
std::vector<double> levelRatios (const std::vector<double>& reference, const std::vector<double>& measured)
{
    std::vector<double> ratios (std::min (reference.size(), measured.size()), 1.0);
    for (size_t b = 0; b < ratios.size(); ++b)
        if (reference[b] > tiny && measured[b] > tiny)
            ratios[b] = measured[b] / reference[b];
    return ratios;
}

// mid must hold n samples, and so must side unless it is null, which counts as silence. A snippet
// too short to analyse returns early with one gain of 1 per band. A failure inside a worker task
// leaves here as an exception.
MovementAnalysis analyseMovement (const float* mid, const float* side, int n, double sampleRate,
                                  const std::vector<double>& edges, double f0, AnalysisWorkers& workers)
{
    MovementAnalysis result;
    const double sr = sampleRate;
    const int bands = std::max (0, (int) edges.size() - 1);
    const int longSize = nextPowerOfTwo ((int) std::lround (longWindowSeconds * sr));
    const int shortSize = nextPowerOfTwo ((int) std::lround (shortWindowSeconds * sr));
    const int hop = std::max (1, (int) std::lround (hopSeconds * sr));

    result.frameSeconds = hop / sr;
    result.envelope.assign ((size_t) bands, 1.0f);
    // The length test guarantees at least three frames, so the loop has at least two and the
    // divisions by F and C below are never by zero.
    if (mid == nullptr || bands < 1 || n < longSize + 2 * hop)
        return result;

    // The last long window still ends inside the samples: 48000 of them at 48000 Hz give 183
    // frames.
    const int F = (n - longSize) / hop + 1;
    const auto B = (size_t) bands;
    const size_t cells = (size_t) F * B;

    // Low bands are measured with the long window, high bands with the short one.
    const auto longMap = binBands (longSize, sr, edges);
    const auto shortMap = binBands (shortSize, sr, edges);
    const auto longWindow = hannWindow (longSize);
    const auto shortWindow = hannWindow (shortSize);
    std::vector<char> high (B);
    for (size_t b = 0; b < B; ++b)
        high[b] = edges[b] >= trebleFromHz ? 1 : 0;

    // EL keeps the long window's energy of every band; E, Left and Right take each band from its own size.
    Matrix EL (cells, 0.0), E (cells, 0.0), Left (cells, 0.0), Right (cells, 0.0);

    // Tasks take 32 frames each and add to the rows of those frames alone, so they need no lock
    // and their number does not change the sums.
    const int tasks = (F + framesPerTask - 1) / framesPerTask;
    const auto outcome = workers.run (tasks, [&] (int task, RealFFT& fft)
    {
        // Sized for the long window and used again for the short one.
        std::vector<float> frame ((size_t) longSize);
        std::vector<std::complex<float>> midSpectrum, sideSpectrum;

        auto measure = [&] (int start, int size, const std::vector<float>& window, const std::vector<int>& map,
                            bool isLong, size_t row)
        {
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = mid[start + i] * window[(size_t) i];
            fft.forward (frame.data(), size, size, midSpectrum);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = side != nullptr ? side[start + i] * window[(size_t) i] : 0.0f;
            fft.forward (frame.data(), size, size, sideSpectrum);

            for (int k = 1; k <= size / 2; ++k)
            {
                // A negative entry marks a bin that belongs to no band.
                if (map[(size_t) k] < 0)
                    continue;
                const auto b = (size_t) map[(size_t) k];
                const std::complex<double> m (midSpectrum[(size_t) k]), s (sideSpectrum[(size_t) k]);
                const double power = std::norm (m) + std::norm (s);
                if (isLong)
                    EL[row + b] += power;
                // A low band takes its values from the long window and a high band from the short
                // one. Without this test both windows would be added into the same cell.
                if ((high[b] != 0) != isLong)
                {
                    E[row + b] += power;
                    Left[row + b] += std::norm (m + s);
                    Right[row + b] += std::norm (m - s);
                }
            }
        };

        const int first = task * framesPerTask, end = std::min (F, first + framesPerTask);
        for (int j = first; j < end; ++j)
        {
            const size_t row = (size_t) j * B;
            const int start = j * hop;
            measure (start, longSize, longWindow, longMap, true, row);
            // The short window sits in the middle of the long one, 1536 samples in for sizes 4096
            // and 1024, so both describe the same moment.
            measure (start + (longSize - shortSize) / 2, shortSize, shortWindow, shortMap, false, row);
        }
    });
    rethrowFailure (outcome);

    // Hann weights at each frame's centre over the whole remainder, as the frozen spectra see it.
    std::vector<double> weights ((size_t) F);
    double weightSum = 0.0;
    for (int j = 0; j < F; ++j)
    {
        const double h = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) (j * hop + longSize / 2)
                                                / std::max (1, n - 1));
        // Squared because the weights are applied to energies, while a window scales amplitudes.
        weights[(size_t) j] = h * h;
        weightSum += weights[(size_t) j];
    }

    std::vector<double> weighted (B, 0.0), plain (B, 0.0);
    for (size_t b = 0; b < B; ++b)
    {
        // The weighted mean favours the middle of the sound, the plain one treats all frames
        // alike. A band that is loud mainly in the middle therefore gets a ratio below 1.
        double w = 0.0, p = 0.0;
        for (int j = 0; j < F; ++j)
        {
            w += EL[(size_t) j * B + b] * weights[(size_t) j];
            p += EL[(size_t) j * B + b];
        }
        weighted[b] = w / std::max (tiny, weightSum);
        plain[b] = p / F;
    }
    result.frozenLevelRatios = levelRatios (weighted, plain);
    result.movingLevelRatios = result.frozenLevelRatios;

    // Log amplitude of each active band relative to its mean.
    std::vector<double> bandMean (B, 0.0);
    double loudestMean = 0.0;
    for (size_t b = 0; b < B; ++b)
    {
        for (int j = 0; j < F; ++j)
            bandMean[b] += E[(size_t) j * B + b];
        bandMean[b] /= F;
        loudestMean = std::max (loudestMean, bandMean[b]);
    }
    std::vector<bool> active (B, false);
    // In complete silence the comparison is 0 > 0, so no band is active and the gains all stay 1.
    for (size_t b = 0; b < B; ++b)
        active[b] = bandMean[b] > activeBandShare * loudestMean;

    Matrix g (cells, 0.0);
    for (size_t b = 0; b < B; ++b)
        if (active[b])
            for (int j = 0; j < F; ++j)
                g[(size_t) j * B + b] = 0.5 * std::log ((E[(size_t) j * B + b] + tiny) / (bandMean[b] + tiny));

    // Stereo: each band's left share of its power and its log balance, frame by frame.
    Matrix share (cells, -1.0), balance (cells, 0.0);
    bool stereoMoves = false;
    for (size_t b = 0; b < B; ++b)
    {
        if (! active[b])
            continue;
        double totalLeft = 0.0, totalRight = 0.0;
        for (int j = 0; j < F; ++j)
        {
            totalLeft += Left[(size_t) j * B + b];
            totalRight += Right[(size_t) j * B + b];
        }
        const double both = totalLeft + totalRight;
        if (! (both > 0.0))
            continue;

        const double meanShare = totalLeft / both;
        // In a nearly silent frame the balance is mostly noise. Such a frame gets the band's mean,
        // so it can neither suggest stereo movement nor disturb the period search.
        const double threshold = audibleStereoShare * both / F;
        const double meanBalance = 0.5 * std::log ((totalLeft + tiny) / (totalRight + tiny));
        for (int j = 0; j < F; ++j)
        {
            const size_t i = (size_t) j * B + b;
            const double l = Left[i], r = Right[i];
            if (l + r > threshold)
            {
                share[i] = l / (l + r);
                balance[i] = 0.5 * std::log ((l + tiny) / (r + tiny));
            }
            else
            {
                share[i] = meanShare;
                balance[i] = meanBalance;
            }
            if (std::abs (share[i] - meanShare) > stereoMovesBy)
                stereoMoves = true;
        }
    }

    std::vector<double> track;
    if (f0 > 0.0 && std::isfinite (f0))
        track = trackPitch (mid, n, sr, f0, F, hop, result.frameSeconds, longSize, workers);

    // The period of the band movement (and of the balance, when that moves).
    auto centred = [&] (const Matrix& values)
    {
        // Without its mean taken off, a band with a constant offset would match itself at every
        // lag and hide the period. Inactive bands stay 0 and add nothing.
        Matrix out (cells, 0.0);
        for (size_t b = 0; b < B; ++b)
        {
            if (! active[b])
                continue;
            double mean = 0.0;
            for (int j = 0; j < F; ++j)
                mean += values[(size_t) j * B + b];
            mean /= F;
            for (int j = 0; j < F; ++j)
                out[(size_t) j * B + b] = values[(size_t) j * B + b] - mean;
        }
        return out;
    };
    const Matrix cg = centred (g);
    Matrix cc;
    // Levels and balance are correlated together, so one period serves both.
    std::vector<const Matrix*> series { &cg };
    if (stereoMoves)
    {
        cc = centred (balance);
        series.push_back (&cc);
    }

    // With frames 5 ms apart this is 10 frames, the shortest period looked for.
    const int minLag = std::max (2, (int) std::lround (shortestPeriodSeconds / result.frameSeconds));
    const int maxLag = (F - 1) / 2;
    const auto ac = autocorrelation (series, F, bands, minLag, maxLag);
    const auto turn = findTurn (ac, minLag, maxLag);

    int period = 0;
    if (turn.firstNegative >= 0 && turn.peak > clearPeak)
    {
        for (int m = std::max (turn.firstNegative, minLag + 1); m <= maxLag; ++m)
        {
            const double here = ac[(size_t) m];
            if (here >= ac[(size_t) m - 1] && (m == maxLag || here >= ac[(size_t) m + 1]) && here >= nearPeak * turn.peak)
            {
                period = m;
                break;
            }
        }
    }

    // The loop holds as many whole periods as fit in F - 1 frames, so frame C would repeat frame 0.
    int C = F - 1;
    if (period > 0)
    {
        // With 183 frames and a period of 40, C goes from 182 to 160, and the rate is 5 Hz. A
        // period is at most half of F - 1, so C is never cut to 0.
        C -= C % period;
        result.movementRateHz = 1.0 / (period * result.frameSeconds);
    }
    result.numFrames = C;

    std::vector<double> plainLoop (B, 0.0);
    for (size_t b = 0; b < B; ++b)
    {
        // Averaged again over the loop's frames, since those left out by the shortening no longer
        // count.
        for (int j = 0; j < C; ++j)
            plainLoop[b] += EL[(size_t) j * B + b];
        plainLoop[b] /= C;
    }
    result.movingLevelRatios = levelRatios (weighted, plainLoop);

    // Each band's gains with their drift removed, so that the loop joins without a step.
    result.envelope.assign ((size_t) C * B, 1.0f);
    std::vector<double> v ((size_t) C);
    for (size_t b = 0; b < B; ++b)
    {
        if (! active[b])
            continue;
        // Frame C still exists in g because C is at most F - 1. Taking off a straight line brings
        // it level with frame 0, where the loop starts over.
        const double drift = (g[(size_t) C * B + b] - g[b]) / C;
        double squares = 0.0;
        for (int j = 0; j < C; ++j)
        {
            v[(size_t) j] = std::exp (g[(size_t) j * B + b] - j * drift);
            squares += v[(size_t) j] * v[(size_t) j];
        }
        // Dividing by the root mean square gives the gains an average power of 1, so the movement
        // does not change the band's level. The cap of 16 comes afterwards and can lower that
        // average.
        const double rms = std::sqrt (std::max (tiny, squares / C));
        for (int j = 0; j < C; ++j)
            result.envelope[(size_t) j * B + b] = std::min (loudestEnvelope, (float) (v[(size_t) j] / rms));
    }

    if (stereoMoves)
    {
        result.stereoShare.assign ((size_t) C * B, -1.0f);
        for (size_t b = 0; b < B; ++b)
        {
            // A measured band has a share in all its frames, so frame 0 speaks for the whole band.
            if (share[b] < 0.0)
                continue;
            const double drift = (share[(size_t) C * B + b] - share[b]) / C;
            // Removing the drift can push a share slightly past either end, hence the clamp.
            for (int j = 0; j < C; ++j)
                result.stereoShare[(size_t) j * B + b] = (float) std::clamp (share[(size_t) j * B + b] - j * drift, 0.0, 1.0);
        }
    }

    // The wobble is laid over the same C frames but keeps its own period, so its number of cycles
    // may differ from that of the levels.
    if (! track.empty())
        result.pitchCents = foldWobble (track, C, minLag);

    return result;
}
} // namespace vt
