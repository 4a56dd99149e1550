/*
 * Delays the signal by one window while a gain computed from the incoming peaks is prepared for
 * it. Per sample, process turns the peak into a needed gain, takes the sliding minimum, smooths
 * the release, averages the last window gains and applies that average to the delayed sample.
 * prepare sizes the buffers and must not run alongside process, since both use them without a
 * lock.
 */
#include "engine/Limiter.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double defaultRate = 44100.0;
constexpr float ceilingDb = -0.3f;
// A gain this close to 1 counts as released, so the exact-sum reset can take over.
constexpr float unityThreshold = 0.9999999f;
} // namespace

void Limiter::prepare (double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : defaultRate;
    window = std::max (1, (int) std::lround (lookAheadSeconds * rate));
    // -0.3 dB is a factor of about 0.966, so a peak of 1.932 needs a gain of 0.5.
    ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    release = (float) (1.0 - std::exp (-1.0 / (releaseSeconds * rate)));
    for (auto& line : delay)
        line.assign ((size_t) window, 0.0f);
    minValues.assign ((size_t) window + 2, 1.0f);
    minIndices.assign ((size_t) window + 2, 0);
    ring.assign ((size_t) window, 1.0f);
    queueHead = queueTail = 0;
    belowUnity = 0;
    ringPosition = 0;
    sampleCounter = 0;
    ringSum = (double) window;
    gain = 1.0f;
}

void Limiter::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, 2);
    if (numChannels < 1 || window < 1)
        return;

    // The queue holds up to window + 1 entries; the spare slot keeps a full queue distinct from an
    // empty one, where head equals tail.
    const int capacity = window + 2;
    const auto next = [capacity] (int i) noexcept { return i + 1 == capacity ? 0 : i + 1; };
    const auto previous = [capacity] (int i) noexcept { return i == 0 ? capacity - 1 : i - 1; };
    double blockLowest = 1.0;

    for (int j = 0; j < numSamples; ++j)
    {
        float input[2] {};
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            // A non-finite sample enters as silence: it would stay in the delay line and the gain for good.
            const float x = channels[c][j];
            input[c] = std::isfinite (x) ? x : 0.0f;
            // Both channels share one peak and hence one gain, which keeps the stereo balance.
            peak = std::max (peak, std::abs (input[c]));
        }
        const float need = peak > ceiling ? ceiling / peak : 1.0f;

        // Stale entries leave the head first, so the ring never holds more than window + 1 of them.
        const int64_t oldest = sampleCounter - window;
        while (queueHead != queueTail && minIndices[(size_t) queueHead] < oldest)
            queueHead = next (queueHead);
        // Older entries that need no less reduction than this one can never be the minimum again.
        // The queue thus rises from head to tail, and the head is the minimum.
        while (queueHead != queueTail && minValues[(size_t) previous (queueTail)] >= need)
            queueTail = previous (queueTail);
        minValues[(size_t) queueTail] = need;
        minIndices[(size_t) queueTail] = sampleCounter;
        queueTail = next (queueTail);
        const float lowestNeed = minValues[(size_t) queueHead];
        ++sampleCounter;

        if (gain > lowestNeed)
            gain = lowestNeed;
        else
            gain += (lowestNeed - gain) * release;
        if (gain > unityThreshold)
            gain = 1.0f;

        const int k = ringPosition;
        const float leaving = ring[(size_t) k];
        // Counts entries below 1 entering and leaving, so a full window of unity gains is
        // recognised exactly despite rounding in ringSum.
        belowUnity += (gain < 1.0f ? 1 : 0) - (leaving < 1.0f ? 1 : 0);
        ringSum += (double) gain - (double) leaving;
        ring[(size_t) k] = gain;
        double averaged = 1.0;
        if (belowUnity >= 1)
            averaged = ringSum / (double) window;
        else
            ringSum = (double) window; // drops the rounding the running sum gathered

        for (int c = 0; c < numChannels; ++c)
        {
            // Reading the slot before overwriting it gives a delay of exactly window samples. By
            // then the averaged gains all date from after the peak's arrival.
            const float delayed = delay[(size_t) c][(size_t) k];
            delay[(size_t) c][(size_t) k] = input[c];
            channels[c][j] = averaged < 1.0 ? (float) (delayed * averaged) : delayed;
        }

        ringPosition = k + 1 == window ? 0 : k + 1;
        blockLowest = std::min (blockLowest, averaged);
    }

    const auto lowest = (float) blockLowest;
    // Lowers the shared minimum only. If takeLowestGain resets it meanwhile, the failed exchange
    // reloads seen and the comparison runs again.
    float seen = lowestGain.load (std::memory_order_relaxed);
    while (lowest < seen && ! lowestGain.compare_exchange_weak (seen, lowest, std::memory_order_relaxed))
    {
    }
}
} // namespace vt
