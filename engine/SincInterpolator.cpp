/*
 * Interpolates stereo loops at fractional positions with a windowed-sinc filter, reading them
 * through a small ring of source samples. A table built once holds filter rows for 128 bandwidths;
 * a caller passes one of its levels to a reader together with the ring and a description of the
 * sources. The reader mixes the source samples its window still lacks into the ring, then blends
 * two neighbouring phase rows and convolves them with both channels. The ring carries the state
 * between calls: the caller moves readPosition and must reset the ring when its samples no longer
 * fit the source.
 */
#include "engine/SincInterpolator.h"

#include <algorithm>
#include <cmath>

#ifndef VT_SINC_SSE
 #if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  // SSE2 belongs to every x86-64 target, so no runtime check is needed. A build that defines
  // VT_SINC_SSE as 0 itself gets the scalar lanes on such a target too.
  #define VT_SINC_SSE 1
 #else
  #define VT_SINC_SSE 0
 #endif
#endif
#if VT_SINC_SSE
 #include <emmintrin.h>
#endif

namespace vt
{
double besselI0 (double x) noexcept
{
    constexpr int maxTerms = 63;
    constexpr double relativeStop = 1e-12;

    // Term k is the one before it times (x/2) squared over k squared, which avoids factorials and
    // powers. For x = 2, a is 1 and the terms run 1, 1, 0.25, 0.0278, so the sum nears 2.2796.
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

// Samples one windowed sinc finely, then stretches it to each level's bandwidth by reading it at
// scaled distances. The levels are laid out in a pass of their own so that coefficients has its
// final size before the row pointers into it are taken; resizing it later would leave them
// dangling.
SincKernels::SincKernels()
{
    constexpr double pi = 3.14159265358979323846;
    constexpr int lastPoint = pointsPerZeroCrossing * zeroCrossings; // prototype index of the 16th crossing

    const double windowNorm = besselI0 (windowBeta);
    prototype.assign ((size_t) prototypeSize, 0.0f);
    for (int i = 0; i < prototypeSize; ++i)
    {
        const double x = (double) i / pointsPerZeroCrossing;
        // The last two entries, at 16 crossings and just past them, stay zero. Skipping them keeps
        // 1 - r * r from going negative under the root, and entry 8192 still serves as the upper
        // neighbour when the rows are interpolated.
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
        // Levels are evenly spaced over three octaves: level 0 gives 1, level 127 gives 1/8. The
        // kernel widens as the band narrows, so the half-width grows from 17 to 129 and the taps
        // from 34 to 258.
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
                // Distance from tap k to the read point, in prototype entries. Tap halfWidth - 1
                // sits on the sample at or just before the read point. In level 0, row 32 has
                // fraction 0.5, so taps 16 and 17 both land on entry 256.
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

// Rewinds the write index below the widest window, so the next read fills its whole window again:
// for position 10.5 feeding starts at source index -120. The old samples need no clearing, as
// those in the window are overwritten before they are read.
void SincRing::reset (double position) noexcept
{
    readPosition = position;
    writeIndex = (int64_t) std::floor (position) - resetLead;
}

namespace
{
struct Sums
{
    float weight, left, right;
};

// The blended kernel against both channels' windows, with its own sum for the normalisation. Eight
// lanes of partial sums (two groups of four) keep the window in vector registers; compilers turn plain
// lane arrays into ordered scalar reductions here, so x86-64 gets the SSE form written out and other
// targets the same lanes in scalar code.
inline Sums blendAndConvolve (const float* row0, const float* row1, float w, const float* left,
                              const float* right, int taps) noexcept
{
    constexpr int block = 8;
    int t = 0;
    alignas (16) float k[4], l[4], r[4];
#if VT_SINC_SSE
    const __m128 wv = _mm_set1_ps (w);
    __m128 k0 = _mm_setzero_ps(), k1 = k0, l0 = k0, l1 = k0, r0 = k0, r1 = k0;
    for (; t + block <= taps; t += block)
    {
        const __m128 a0 = _mm_loadu_ps (row0 + t);
        const __m128 a1 = _mm_loadu_ps (row0 + t + 4);
        const __m128 kt0 = _mm_add_ps (a0, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (row1 + t), a0), wv));
        const __m128 kt1 = _mm_add_ps (a1, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (row1 + t + 4), a1), wv));
        k0 = _mm_add_ps (k0, kt0);
        k1 = _mm_add_ps (k1, kt1);
        l0 = _mm_add_ps (l0, _mm_mul_ps (kt0, _mm_loadu_ps (left + t)));
        l1 = _mm_add_ps (l1, _mm_mul_ps (kt1, _mm_loadu_ps (left + t + 4)));
        r0 = _mm_add_ps (r0, _mm_mul_ps (kt0, _mm_loadu_ps (right + t)));
        r1 = _mm_add_ps (r1, _mm_mul_ps (kt1, _mm_loadu_ps (right + t + 4)));
    }
    _mm_store_ps (k, _mm_add_ps (k0, k1));
    _mm_store_ps (l, _mm_add_ps (l0, l1));
    _mm_store_ps (r, _mm_add_ps (r0, r1));
#else
    float k0[4] {}, k1[4] {}, l0[4] {}, l1[4] {}, r0[4] {}, r1[4] {};
    for (; t + block <= taps; t += block)
    {
        for (int j = 0; j < 4; ++j)
        {
            const float kt0 = row0[t + j] + (row1[t + j] - row0[t + j]) * w;
            const float kt1 = row0[t + 4 + j] + (row1[t + 4 + j] - row0[t + 4 + j]) * w;
            k0[j] += kt0;
            k1[j] += kt1;
            l0[j] += kt0 * left[t + j];
            l1[j] += kt1 * left[t + 4 + j];
            r0[j] += kt0 * right[t + j];
            r1[j] += kt1 * right[t + 4 + j];
        }
    }
    for (int j = 0; j < 4; ++j)
    {
        k[j] = k0[j] + k1[j];
        l[j] = l0[j] + l1[j];
        r[j] = r0[j] + r1[j];
    }
#endif
    Sums s { (k[0] + k[2]) + (k[1] + k[3]), (l[0] + l[2]) + (l[1] + l[3]), (r[0] + r[2]) + (r[1] + r[3]) };
    // The tap count need not be a multiple of eight: 34 taps make four blocks and leave two for
    // this loop.
    for (; t < taps; ++t)
    {
        const float kt = row0[t] + (row1[t] - row0[t]) * w;
        s.weight += kt;
        s.left += kt * left[t];
        s.right += kt * right[t];
    }
    return s;
}

// Shared by all readers: feed the ring up to the window's end, then read through the blended kernel.
template <typename Feed>
inline void readRing (SincRing& ring, const SincKernels::Level& level, int32_t length, const Feed& feed,
                      float& outLeft, float& outRight) noexcept
{
    constexpr float minWeightSum = 1e-6f;

    // The window covers source indices d - h + 1 to d + h, which puts the read point between its
    // two middle samples.
    const int64_t d = (int64_t) std::floor (ring.readPosition);
    const int h = level.halfWidth;
    const int64_t last = d + h;

    if (ring.writeIndex <= last)
    {
        // Samples older than the ring's reach would be overwritten before any window needs them.
        ring.writeIndex = std::max (ring.writeIndex, last + 1 - SincRing::size);

        if (length > 0)
        {
            // The remainder keeps the sign of the index: -130 in a loop of 100 samples gives -30,
            // which becomes 70. The division is done once per fill; the loop below wraps by
            // comparison.
            int32_t s = (int32_t) (ring.writeIndex % length);
            if (s < 0)
                s += length;
            for (; ring.writeIndex <= last; ++ring.writeIndex)
            {
                float l, r;
                feed (s, l, r);
                // The second copy, 512 entries further on, lets a window that starts near the
                // ring's end run on without wrapping: it starts at 511 at most and has at most 258
                // taps, which stays within the 1024 entries.
                const auto p = (size_t) (ring.writeIndex & SincRing::mask);
                ring.left[p] = ring.left[p + SincRing::size] = l;
                ring.right[p] = ring.right[p + SincRing::size] = r;
                if (++s == length)
                    s = 0;
            }
        }
        else
        {
            // Without a source the ring takes silence, so the write index still keeps up and no
            // stale samples enter the window.
            for (; ring.writeIndex <= last; ++ring.writeIndex)
            {
                const auto p = (size_t) (ring.writeIndex & SincRing::mask);
                ring.left[p] = ring.left[p + SincRing::size] = 0.0f;
                ring.right[p] = ring.right[p + SincRing::size] = 0.0f;
            }
        }
    }

    const double f = ring.readPosition - (double) d;
    // On a whole source position the full-band kernel is 1 at that sample and 0 at its neighbours,
    // so the sample is returned as it is. Narrower levels still have to filter here.
    if (level.cutoff >= 1.0 && f == 0.0)
    {
        const auto p = (size_t) (d & SincRing::mask);
        outLeft = ring.left[p];
        outRight = ring.right[p];
        return;
    }

    // For f = 0.3, q is 19.2, so rows 19 and 20 are blended with w = 0.2. A tiny negative position
    // can make f round to 1; the limit to row 63 then gives w = 1, which selects row 64, the last
    // one.
    const double q = f * SincKernels::numPhases;
    const int g = std::min (SincKernels::numPhases - 1, (int) q);
    const auto w = (float) (q - g);
    const auto start = (size_t) ((d - h + 1) & SincRing::mask);

    const Sums s = blendAndConvolve (level.row (g), level.row (g + 1), w, ring.left + start, ring.right + start,
                                     level.taps);
    // The rows are not scaled for bandwidth, so their sum grows to about 8 at the narrowest level;
    // dividing by it gives a constant input unity gain at any level and phase. A sum near zero
    // yields silence instead of a huge quotient.
    if (s.weight <= minWeightSum)
    {
        outLeft = outRight = 0.0f;
        return;
    }
    outLeft = s.left / s.weight;
    outRight = s.right / s.weight;
}

// One ring sample from up to 48 bands. Four partial sums per channel keep the additions from waiting
// on one another: a single running sum makes every band wait for the one before.
template <bool withSecond, bool skipSilent>
inline void sumBands (const BandFeed& feed, int bands, const float* gainLeft, const float* gainRight, int32_t s,
                      float& outLeft, float& outRight) noexcept
{
    constexpr int lanes = 4;
    float l[lanes] {}, r[lanes] {};
    const auto add = [&] (int lane, int b) noexcept
    {
        const float gl = gainLeft[b];
        const float gr = gainRight[b];
        // Testing the left gain alone is enough where both sides share their gains, as in
        // readOnsetRing. A zero, negative or NaN gain drops the band before its samples are
        // touched.
        if constexpr (skipSilent)
            if (! (gl > 0.0f))
                return;
        if constexpr (withSecond)
        {
            l[lane] += (feed.left[b][s] + feed.secondGain * feed.secondLeft[b][s]) * gl;
            r[lane] += (feed.right[b][s] + feed.secondGain * feed.secondRight[b][s]) * gr;
        }
        else
        {
            l[lane] += feed.left[b][s] * gl;
            r[lane] += feed.right[b][s] * gr;
        }
    };
    int b = 0;
    for (; b + lanes <= bands; b += lanes)
        for (int j = 0; j < lanes; ++j)
            add (j, b + j);
    for (; b < bands; ++b)
        add (0, b);
    outLeft = (l[0] + l[2]) + (l[1] + l[3]);
    outRight = (r[0] + r[2]) + (r[1] + r[3]);
}

// Up to 48 bands of two channels (four with second loops) are read side by side, more streams than a
// processor's prefetcher follows; asking for each band's lines a little ahead hides the misses.
constexpr int32_t prefetchAhead = 64;    // source samples: four cache lines
constexpr int32_t samplesPerLine = 16;

inline void prefetch (const float* p) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch (p);
#else
    (void) p;
#endif
}

template <bool withSecond>
inline void prefetchBands (const BandFeed& feed, int bands, int32_t s) noexcept
{
    // One request per 16-sample line is enough. Near the loop's end none is made, so the addresses
    // stay inside the loop.
    if ((s & (samplesPerLine - 1)) != 0 || s + prefetchAhead >= feed.length)
        return;
    for (int b = 0; b < bands; ++b)
    {
        prefetch (feed.left[b] + s + prefetchAhead);
        prefetch (feed.right[b] + s + prefetchAhead);
        if constexpr (withSecond)
        {
            prefetch (feed.secondLeft[b] + s + prefetchAhead);
            prefetch (feed.secondRight[b] + s + prefetchAhead);
        }
    }
}

// Gains are applied as samples enter the ring, so a gain change reaches only samples fed after it;
// those already in the window keep the old gains.
template <bool withSecond>
void readBandRingWith (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, const float* gainLeft,
                       const float* gainRight, float& outLeft, float& outRight) noexcept
{
    const int bands = std::min (feed.numBands, (int32_t) BandFeed::maxBands);
    readRing (ring, level, feed.length, [&] (int32_t s, float& l, float& r) noexcept {
        prefetchBands<withSecond> (feed, bands, s);
        sumBands<withSecond, false> (feed, bands, gainLeft, gainRight, s, l, r);
    }, outLeft, outRight);
}
} // namespace

void readLoopRing (SincRing& ring, const SincKernels::Level& level, const LoopFeed& feed, float& outLeft,
                   float& outRight) noexcept
{
    // Both loops are read at the same index, so the second must be as long as the first. If just
    // one of its two pointers is set, the second loop is left out.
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

// The two sides can have different gains here, so silent bands are not skipped: the test on the
// left gain would also drop a band heard only on the right.
void readOnsetRingLR (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, float& outLeft,
                      float& outRight) noexcept
{
    readBandRingWith<false> (ring, level, feed, feed.gainLeft, feed.gainRight, outLeft, outRight);
}

void readOnsetRing (SincRing& ring, const SincKernels::Level& level, const BandFeed& feed, float& outLeft,
                    float& outRight) noexcept
{
    // Silent attack bands are common and cost a cache miss each, so they are skipped.
    const int bands = std::min (feed.numBands, (int32_t) BandFeed::maxBands);
    readRing (ring, level, feed.length, [&] (int32_t s, float& l, float& r) noexcept {
        sumBands<false, true> (feed, bands, feed.gain, feed.gain, s, l, r);
    }, outLeft, outRight);
}
} // namespace vt
