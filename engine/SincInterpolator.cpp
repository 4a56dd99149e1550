#include "engine/SincInterpolator.h"

#include <algorithm>
#include <cmath>

namespace vt
{
double besselI0 (double x) noexcept
{
    constexpr int maxTerms = 63;
    constexpr double relativeStop = 1e-12;

    const double a = x * x / 4.0;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= maxTerms; ++k)
    {
        term = term * a / ((double) k * (double) k);
        sum += term;
        if (term < sum * relativeStop)
            break;
    }
    return sum;
}

SincKernels::SincKernels()
{
    constexpr double pi = 3.14159265358979323846;
    constexpr int lastPoint = pointsPerZeroCrossing * zeroCrossings; // prototype index of the 16th crossing

    const double windowNorm = besselI0 (windowBeta);
    prototype.assign ((size_t) prototypeSize, 0.0f);
    for (int i = 0; i < prototypeSize; ++i)
    {
        const double x = (double) i / pointsPerZeroCrossing;
        if (x >= zeroCrossings)
            continue;
        const double sinc = x < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double r = x / zeroCrossings;
        prototype[(size_t) i] = (float) (sinc * besselI0 (windowBeta * std::sqrt (1.0 - r * r)) / windowNorm);
    }

    int64_t total = 0;
    for (int i = 0; i < numLevels; ++i)
    {
        auto& lv = levels[(size_t) i];
        lv.cutoff = std::exp2 (-3.0 * i / (numLevels - 1));
        lv.halfWidth = (int32_t) std::ceil (zeroCrossings / lv.cutoff) + 1;
        lv.taps = 2 * lv.halfWidth;
        lv.offset = total;
        total += (int64_t) numRows * lv.taps;
    }

    coefficients.assign ((size_t) total, 0.0f);
    for (auto& lv : levels)
    {
        lv.rows = coefficients.data() + lv.offset;
        for (int j = 0; j < numRows; ++j)
        {
            float* row = coefficients.data() + lv.offset + (int64_t) j * lv.taps;
            const double fraction = (double) j / numPhases;
            for (int k = 0; k < lv.taps; ++k)
            {
                const double t = std::abs ((double) (k - lv.halfWidth + 1) - fraction) * lv.cutoff * pointsPerZeroCrossing;
                const int index = (int) t;
                if (index >= lastPoint)
                    continue;
                const double p0 = prototype[(size_t) index];
                const double p1 = prototype[(size_t) index + 1];
                row[k] = (float) (p0 + (p1 - p0) * (t - index));
            }
        }
    }
}

const SincKernels& sincKernels()
{
    static const SincKernels table;
    return table;
}

void SincRing::reset (double position) noexcept
{
    readPosition = position;
    writeIndex = (int64_t) std::floor (position) - resetLead;
}

namespace
{
// Eight independent partial sums per quantity let the compiler keep the whole window in vector registers.
constexpr int sumLanes = 8;

struct Sums
{
    float weight, left, right;
};

inline Sums blendAndConvolve (const float* row0, const float* row1, float w, const float* left,
                              const float* right, int taps) noexcept
{
    float k[sumLanes] {}, l[sumLanes] {}, r[sumLanes] {};
    int t = 0;
    for (; t + sumLanes <= taps; t += sumLanes)
    {
        for (int j = 0; j < sumLanes; ++j)
        {
            const float kt = row0[t + j] + (row1[t + j] - row0[t + j]) * w;
            k[j] += kt;
            l[j] += kt * left[t + j];
            r[j] += kt * right[t + j];
        }
    }
    for (int j = 0; t < taps; ++t, ++j)
    {
        const float kt = row0[t] + (row1[t] - row0[t]) * w;
        k[j] += kt;
        l[j] += kt * left[t];
        r[j] += kt * right[t];
    }

    Sums s { 0.0f, 0.0f, 0.0f };
    for (int j = 0; j < sumLanes; ++j)
    {
        s.weight += k[j];
        s.left += l[j];
        s.right += r[j];
    }
    return s;
}

// Shared by all readers: feed the ring up to the window's end, then read through the blended kernel.
template <typename Feed>
inline void readRing (SincRing& ring, const SincKernels::Level& level, int32_t length, const Feed& feed,
                      float& outLeft, float& outRight) noexcept
{
    constexpr float minWeightSum = 1e-6f;

    const int64_t d = (int64_t) std::floor (ring.readPosition);
    const int h = level.halfWidth;
    const int64_t last = d + h;

    if (ring.writeIndex <= last)
    {
        // Samples older than the ring's reach would be overwritten before any window needs them.
        ring.writeIndex = std::max (ring.writeIndex, last + 1 - SincRing::size);

        if (length > 0)
        {
            int32_t s = (int32_t) (ring.writeIndex % length);
            if (s < 0)
                s += length;
            for (; ring.writeIndex <= last; ++ring.writeIndex)
            {
                float l, r;
                feed (s, l, r);
                const auto p = (size_t) (ring.writeIndex & SincRing::mask);
                ring.left[p] = ring.left[p + SincRing::size] = l;
                ring.right[p] = ring.right[p + SincRing::size] = r;
                if (++s == length)
                    s = 0;
            }
        }
        else
        {
            for (; ring.writeIndex <= last; ++ring.writeIndex)
            {
                const auto p = (size_t) (ring.writeIndex & SincRing::mask);
                ring.left[p] = ring.left[p + SincRing::size] = 0.0f;
                ring.right[p] = ring.right[p + SincRing::size] = 0.0f;
            }
        }
    }

    const double f = ring.readPosition - (double) d;
    if (level.cutoff >= 1.0 && f == 0.0)
    {
        const auto p = (size_t) (d & SincRing::mask);
        outLeft = ring.left[p];
        outRight = ring.right[p];
        return;
    }

    const double q = f * SincKernels::numPhases;
    const int g = std::min (SincKernels::numPhases - 1, (int) q);
    const auto w = (float) (q - g);
    const auto start = (size_t) ((d - h + 1) & SincRing::mask);

    const Sums s = blendAndConvolve (level.row (g), level.row (g + 1), w, ring.left + start, ring.right + start,
                                     level.taps);
    if (s.weight <= minWeightSum)
    {
        outLeft = outRight = 0.0f;
        return;
    }
    outLeft = s.left / s.weight;
    outRight = s.right / s.weight;
}

template <bool withSecond>
void readBandRingWith (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, const float* gainLeft,
                       const float* gainRight, float& outLeft, float& outRight) noexcept
{
    const int bands = std::min (feed.numBands, (int32_t) BandFeed::maxBands);
    readRing (ring, level, feed.length, [&] (int32_t s, float& l, float& r) noexcept {
        float sumL = 0.0f, sumR = 0.0f;
        for (int b = 0; b < bands; ++b)
        {
            if constexpr (withSecond)
            {
                sumL += (feed.left[b][s] + feed.secondGain * feed.secondLeft[b][s]) * gainLeft[b];
                sumR += (feed.right[b][s] + feed.secondGain * feed.secondRight[b][s]) * gainRight[b];
            }
            else
            {
                sumL += feed.left[b][s] * gainLeft[b];
                sumR += feed.right[b][s] * gainRight[b];
            }
        }
        l = sumL;
        r = sumR;
    }, outLeft, outRight);
}
} // namespace

void readLoopRing (SincRing& ring, const SincKernels::Level& level, const LoopFeed& feed, float& outLeft,
                   float& outRight) noexcept
{
    if (feed.secondLeft != nullptr && feed.secondRight != nullptr)
    {
        readRing (ring, level, feed.length, [&] (int32_t s, float& l, float& r) noexcept {
            l = feed.left[s] + feed.secondGain * feed.secondLeft[s];
            r = feed.right[s] + feed.secondGain * feed.secondRight[s];
        }, outLeft, outRight);
        return;
    }
    readRing (ring, level, feed.length, [&] (int32_t s, float& l, float& r) noexcept {
        l = feed.left[s];
        r = feed.right[s];
    }, outLeft, outRight);
}

void readBandRingLR (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, float& outLeft,
                     float& outRight) noexcept
{
    if (feed.secondLeft != nullptr && feed.secondRight != nullptr)
        readBandRingWith<true> (ring, level, feed, feed.gainLeft, feed.gainRight, outLeft, outRight);
    else
        readBandRingWith<false> (ring, level, feed, feed.gainLeft, feed.gainRight, outLeft, outRight);
}

void readBandRing (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, float& outLeft,
                   float& outRight) noexcept
{
    if (feed.secondLeft != nullptr && feed.secondRight != nullptr)
        readBandRingWith<true> (ring, level, feed, feed.gain, feed.gain, outLeft, outRight);
    else
        readBandRingWith<false> (ring, level, feed, feed.gain, feed.gain, outLeft, outRight);
}

void readOnsetRingLR (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, float& outLeft,
                      float& outRight) noexcept
{
    readBandRingWith<false> (ring, level, feed, feed.gainLeft, feed.gainRight, outLeft, outRight);
}

void readOnsetRing (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, float& outLeft,
                    float& outRight) noexcept
{
    const int bands = std::min (feed.numBands, (int32_t) BandFeed::maxBands);
    readRing (ring, level, feed.length, [&] (int32_t s, float& l, float& r) noexcept {
        float sumL = 0.0f, sumR = 0.0f;
        for (int b = 0; b < bands; ++b)
        {
            // Silent attack bands are common and cost a cache miss each, so they are skipped.
            const float g = feed.gain[b];
            if (g > 0.0f)
            {
                sumL += feed.left[b][s] * g;
                sumR += feed.right[b][s] * g;
            }
        }
        l = sumL;
        r = sumR;
    }, outLeft, outRight);
}
} // namespace vt
