#include "making/AttackDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vt
{
namespace
{
// Bands quieter than this share of the loudest band take no part in a comparison.
constexpr double bandFloor = 1e-5;
// Added to every energy, relative to the loudest, so that silent bands give finite levels.
constexpr double levelFloor = 1e-6;
constexpr double noWindow = 1e9;

constexpr double shortestSnippetSeconds = 0.2;
constexpr int fewestFrames = 16;
constexpr double unusedTailSeconds = 0.023;
constexpr double steadyWindowSeconds = 0.3;
constexpr double steadyWindowShare = 0.5;
constexpr double shortestWindowShare = 0.25;
constexpr int windowSteps = 8;
constexpr double steadyDriftDb = 2.0;
constexpr double typicalPercentile = 0.95;
constexpr double loudFrameDb = 3.0;
constexpr double attackStandsOutDb = 6.0;
constexpr double shortestAttackSeconds = 0.01;
constexpr double longestAttackSeconds = 0.5;
constexpr double settleWindowSeconds = 0.02;
constexpr double settledDb = 1.0;
// The attack never reaches where the note's level, over 50 ms, has fallen this far under its loudest 50 ms: on
// a fading note the loop, made from what follows the attack, would otherwise come from the quiet, dull end.
constexpr double fadedDb = 15.0;
constexpr double fadeWindowSeconds = 0.05;

double energyAt (const BandFrames& frames, int frame, int band) noexcept
{
    return frames.energies[(size_t) frame * (size_t) frames.numBands + (size_t) band];
}

// The mean spectrum the opening frames are compared with.
struct Reference
{
    std::vector<double> mean;
    double loudest = 0.0;
};

Reference meanSpectrum (const BandFrames& frames, int first, int end)
{
    Reference ref;
    ref.mean.assign ((size_t) frames.numBands, 0.0);
    first = std::max (0, first);
    end = std::min (frames.numFrames, end);
    for (int f = first; f < end; ++f)
        for (int b = 0; b < frames.numBands; ++b)
            ref.mean[(size_t) b] += energyAt (frames, f, b);

    const int count = end - first;
    const double divisor = count >= 2 ? (double) count : 1.0;
    for (auto& m : ref.mean)
    {
        m /= divisor;
        ref.loudest = std::max (ref.loudest, m);
    }
    return ref;
}

double frameDistanceDb (const BandFrames& frames, int frame, const Reference& ref)
{
    if (ref.loudest <= 0.0)
        return 0.0;

    const double floor = levelFloor * ref.loudest;
    const double threshold = bandFloor * ref.loudest;
    double sum = 0.0;
    int used = 0;
    for (int b = 0; b < frames.numBands; ++b)
    {
        const double e = energyAt (frames, frame, b), r = ref.mean[(size_t) b];
        if (r < threshold && e < threshold)
            continue;
        const double db = 10.0 * std::log10 ((e + floor) / (r + floor));
        sum += db * db;
        ++used;
    }
    return used > 0 ? std::sqrt (sum / used) : 0.0;
}

// The first frame after the loudest stretch of `window` frames from which the next `window` frames lie fadedDb
// under it; `end` when none does before it.
int firstFadedFrame (const BandFrames& frames, int end, int window)
{
    end = std::min (end, frames.numFrames);
    window = std::max (1, window);
    if (end <= window)
        return std::max (0, end);
    std::vector<double> sums ((size_t) end + 1, 0.0); // sums[f]: the energy of frames [0, f)
    for (int f = 0; f < end; ++f)
    {
        double total = 0.0;
        for (int b = 0; b < frames.numBands; ++b)
            total += energyAt (frames, f, b);
        sums[(size_t) f + 1] = sums[(size_t) f] + total;
    }
    const auto stretch = [&] (int f) { return sums[(size_t) f + (size_t) window] - sums[(size_t) f]; };
    int loudest = 0;
    for (int f = 1; f + window <= end; ++f)
        if (stretch (f) > stretch (loudest))
            loudest = f;
    const double faded = stretch (loudest) * std::pow (10.0, -fadedDb / 10.0);
    for (int f = loudest + 1; f + window <= end; ++f)
        if (stretch (f) < faded)
            return f;
    return end;
}

double typicalDistanceDb (const BandFrames& frames, int first, int end, const Reference& ref)
{
    first = std::max (0, first);
    end = std::min (frames.numFrames, end);
    if (end <= first)
        return 0.0;

    std::vector<double> distances;
    distances.reserve ((size_t) (end - first));
    for (int f = first; f < end; ++f)
        distances.push_back (frameDistanceDb (frames, f, ref));
    std::sort (distances.begin(), distances.end());
    return distances[(size_t) (typicalPercentile * (double) (distances.size() - 1))];
}

// How far the next 20 ms from a frame lie from everything after it, over the usable frames. The sums of
// everything after each frame are made once, so each question costs a pass over the bands and the window.
class SettleMeasure
{
public:
    SettleMeasure (const BandFrames& f, int usable, int window)
        : frames (f), usableFrames (std::min (usable, f.numFrames)), windowFrames (window)
    {
        const auto bands = (size_t) frames.numBands;
        after.assign (((size_t) usableFrames + 1) * bands, 0.0);
        for (int i = usableFrames - 1; i >= 0; --i)
            for (size_t b = 0; b < bands; ++b)
                after[(size_t) i * bands + b] = after[((size_t) i + 1) * bands + b] + energyAt (frames, i, (int) b);
    }

    double distanceDb (int frame) const
    {
        if (frame < 0 || frame >= usableFrames)
            return 0.0;

        const auto bands = (size_t) frames.numBands;
        const double remaining = (double) (usableFrames - frame);
        double loudest = 0.0;
        for (size_t b = 0; b < bands; ++b)
            loudest = std::max (loudest, after[(size_t) frame * bands + b] / remaining);
        if (loudest <= 0.0)
            return 0.0;

        const double floor = levelFloor * loudest;
        const int windowEnd = std::min (frame + windowFrames, usableFrames);
        double sum = 0.0;
        int used = 0;
        for (size_t b = 0; b < bands; ++b)
        {
            const double rest = after[(size_t) frame * bands + b] / remaining;
            if (rest < bandFloor * loudest)
                continue;

            double next = 0.0;
            for (int i = frame; i < windowEnd; ++i)
                next += energyAt (frames, i, (int) b);
            // Always over the whole window, so a window cut short by the end reads as quieter.
            next /= (double) windowFrames;

            const double db = 10.0 * std::log10 ((next + floor) / (rest + floor));
            sum += db * db;
            ++used;
        }
        return used > 0 ? std::sqrt (sum / used) : 0.0;
    }

private:
    const BandFrames& frames;
    int usableFrames;
    int windowFrames;
    std::vector<double> after; // per frame, the band sums from that frame to the usable end; zero row at the end
};

bool framesAreWhole (const BandFrames& frames) noexcept
{
    return frames.numFrames > 0 && frames.numBands > 0 && frames.hop > 0
        && frames.energies.size() >= (size_t) frames.numFrames * (size_t) frames.numBands;
}
} // namespace

double windowSteadinessDb (const BandFrames& frames, int start, int end)
{
    start = std::max (0, start);
    end = std::min (frames.numFrames, end);
    const int n = end - start;
    if (n <= 0 || ! framesAreWhole (frames))
        return noWindow;

    const auto window = meanSpectrum (frames, start, end);
    // meanSpectrum divides a single frame by 1, which is its mean too.
    const double loudest = window.loudest;
    if (loudest <= 0.0)
        return noWindow;

    const double centre = (n - 1) * 0.5;
    double spread = 0.0;
    for (int k = 0; k < n; ++k)
        spread += (k - centre) * (k - centre);

    std::vector<double> levels ((size_t) n);
    double sum = 0.0;
    int used = 0;
    for (int b = 0; b < frames.numBands; ++b)
    {
        if (window.mean[(size_t) b] < bandFloor * loudest)
            continue;

        double meanLevel = 0.0;
        for (int k = 0; k < n; ++k)
        {
            levels[(size_t) k] = 10.0 * std::log10 (levelFloor * loudest + energyAt (frames, start + k, b));
            meanLevel += levels[(size_t) k];
        }
        meanLevel /= n;

        double slope = 0.0;
        if (spread > 0.0)
        {
            double covariance = 0.0;
            for (int k = 0; k < n; ++k)
                covariance += (levels[(size_t) k] - meanLevel) * (k - centre);
            slope = covariance / spread;
        }

        const double change = slope * (n - 1);
        sum += change * change;
        ++used;
    }
    return used > 0 ? std::sqrt (sum / used) : noWindow;
}

AttackAndSteady findAttackAndSteady (const BandFrames& frames, int length, double sampleRate)
{
    AttackAndSteady result;
    const int F = frames.numFrames, H = frames.hop;
    const double sr = sampleRate;

    if (! framesAreWhole (frames) || ! (sr > 0.0) || length < (int64_t) (sr * shortestSnippetSeconds)
        || F < fewestFrames)
        return result;

    const int64_t L = length;
    const int usable = std::max (2, F - (int) std::ceil (sr * unusedTailSeconds / H));

    // The steady search window: a good share of the snippet, at most 0.3 s unless a quarter of it is longer.
    const int quarter = (int) ((int64_t) ((double) L * shortestWindowShare) / H);
    int wanted = (int) std::lround (std::min ((double) L * steadyWindowShare, sr * steadyWindowSeconds) / H);
    wanted = std::max (wanted, quarter);
    const int window = wanted < 2 ? 2 : std::min (usable, wanted);

    int bestStart = -1;
    double bestDrift = 0.0;
    if (window <= usable)
    {
        const int step = std::max (1, window / windowSteps);
        for (int u = 0; u + window <= usable; u += step)
        {
            const double drift = windowSteadinessDb (frames, u, u + window);
            if (bestStart < 0 || drift < bestDrift)
            {
                bestStart = u;
                bestDrift = drift;
            }
        }
    }

    const bool steadyFound = bestStart >= 0 && bestDrift <= steadyDriftDb;
    int r0 = 0, r1 = 0;
    if (steadyFound)
    {
        result.steadyStartFrame = bestStart;
        result.steadyEndFrame = bestStart + window;
        r0 = result.steadyStartFrame;
        r1 = result.steadyEndFrame;
    }
    else
    {
        // Nothing holds still: compare with the middle of the snippet, from one half to three quarters.
        r0 = (int) ((int64_t) ((double) L * 0.5) / H);
        r1 = r0 + 1;
        const int threeQuarters = (int) ((int64_t) ((double) L * 0.75) / H);
        if (threeQuarters >= r0 + 1)
            r1 = std::min (usable, threeQuarters);
    }

    const auto ref = meanSpectrum (frames, r0, r1);
    if (ref.loudest <= 0.0)
        return result;

    const double typical = typicalDistanceDb (frames, r0, r1, ref);

    // At least min(half the snippet, half a second) stays after the attack, and it never reaches the reference.
    const int64_t keep = std::min (L / 2, (int64_t) (sr * longestAttackSeconds));
    const int maxAttack = (int) ((L - keep) / H);
    const int candidates = std::min (maxAttack, r0);
    const int64_t shortestAttack = (int64_t) (sr * shortestAttackSeconds);
    if ((int64_t) H * candidates < shortestAttack)
        return result;

    int lastLoud = -1;
    double peak = 0.0;
    for (int i = 0; i < candidates; ++i)
    {
        const double d = frameDistanceDb (frames, i, ref);
        if (d > typical + loudFrameDb)
            lastLoud = i;
        peak = std::max (peak, d);
    }

    // The attack must stand out by more than 6 dB somewhere; then it reaches to the last frame 3 dB out.
    if (peak <= typical + attackStandsOutDb || lastLoud < 0)
        return result;

    const int faded = firstFadedFrame (frames, usable, (int) std::lround (sr * fadeWindowSeconds / H));
    const int attackEnd = std::min (lastLoud + 1, std::max (1, faded));
    result.onsetSettled = steadyFound && attackEnd < candidates;

    const int settleWindow = std::max (1, (int) std::lround (sr * settleWindowSeconds / H));
    const SettleMeasure settle (frames, usable, settleWindow);
    const int limit = std::min ({ usable - settleWindow, std::max (attackEnd, maxAttack), std::max (attackEnd, faded) });

    int end = attackEnd;
    int closestFrame = -1;
    double closest = 0.0;
    bool settled = false;
    for (int f = attackEnd; f <= limit; ++f)
    {
        const double d = settle.distanceDb (f);
        if (closestFrame < 0 || d < closest)
        {
            closest = d;
            closestFrame = f;
        }
        if (d <= settledDb)
        {
            end = f;
            settled = true;
            break;
        }
    }
    if (! settled && closestFrame >= 0)
        end = closestFrame;

    result.attackFrames = (int64_t) end * H < shortestAttack ? 0 : end;
    return result;
}
} // namespace vt
