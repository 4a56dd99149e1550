/*
 * Checks the table of windowed-sinc kernels and the ring readers that resample looped sources
 * through it. A feed describes the source, reset places the ring at a position, and a reader then
 * writes the source samples the kernel needs into the ring and filters them into one stereo output
 * sample. Readers leave readPosition alone, so the tests advance it between calls. Results are
 * held against the source itself, a direct double-precision sum, or the plain loop reader fed with
 * a mix made beforehand.
 */
#include "engine/SincInterpolator.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586476925;

using Kernels = vt::SincKernels;

// The voice's choice: the widest kernel whose pass band stays below the output's Nyquist frequency.
int kernelLevelForRate (double rate)
{
    // The floor of 1e-9 keeps a rate of 0 from dividing by zero; rates up to 1 give b = 1 and need
    // no narrower pass band.
    const double b = std::min (1.0, 1.0 / std::max (rate, 1e-9));
    if (b >= 1.0)
        return 0;
    // The 127 steps above level 0 span three octaves, so the level is log2 (rate) * 127 / 3
    // rounded up: 1.5 gives 24.8 and so level 25, and 8 gives 127. Taking off 1e-9 stops rounding
    // noise from pushing an exact result up a level, and rates above 8 stay at 127.
    return std::clamp ((int) std::ceil (-std::log2 (b) * 127.0 / 3.0 - 1e-9), 0, 127);
}

// The same seed gives the same samples on each run. Callers use different seeds for left and
// right, so swapped channels would fail.
std::vector<float> noise (int length, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v ((size_t) length);
    for (auto& x : v)
        x = dist (gen);
    return v;
}

// A loop of whole sine cycles, so it repeats seamlessly.
std::vector<float> loopSine (int length, int cycles, float amplitude)
{
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (twoPi * cycles * i / length);
    return v;
}

// Keeps bare pointers into both vectors, so they must outlive the feed. The length comes from l
// alone, and r must not be shorter.
vt::LoopFeed loopFeed (const std::vector<float>& l, const std::vector<float>& r)
{
    vt::LoopFeed feed;
    feed.length = (int32_t) l.size();
    feed.left = l.data();
    feed.right = r.data();
    return feed;
}

// The windowed-sinc read written out directly on the periodic source, in double.
double referenceRead (const std::vector<float>& src, const Kernels::Level& level, double position)
{
    const auto length = (int64_t) src.size();
    const auto d = (int64_t) std::floor (position);
    const double f = position - (double) d;
    // With full bandwidth and no fraction the kernel is 1 at one tap and 0 at the rest, so the
    // source sample is returned as it is. The double modulo handles negative positions: in a loop
    // of 300, -1 becomes 299.
    if (level.cutoff >= 1.0 && f == 0.0)
        return src[(size_t) (((d % length) + length) % length)];
    const double q = f * Kernels::numPhases;
    // A tiny negative position can round f up to 1.0. The limit then gives the last pair of rows
    // with w = 1, so g + 1 stays inside the table.
    const int g = std::min (Kernels::numPhases - 1, (int) q);
    const double w = q - g;
    double sum = 0.0, weight = 0.0;
    for (int t = 0; t < level.taps; ++t)
    {
        const double k = level.row (g)[t] + (level.row (g + 1)[t] - level.row (g)[t]) * w;
        // The taps cover d - halfWidth + 1 to d + halfWidth. With a half-width of 17 and d = 0
        // that is -16 to 17, and the tap at index 16 reads d itself.
        const int64_t s = d - level.halfWidth + 1 + t;
        sum += k * src[(size_t) (((s % length) + length) % length)];
        weight += k;
    }
    // Dividing by the summed weights makes a constant source read back as that constant for
    // whatever row blend is used; the threshold avoids dividing by a sum near zero.
    return weight <= 1e-6 ? 0.0 : sum / weight;
}

// The start index must lie below v.size(), or the mean is taken over no samples.
double rms (const std::vector<float>& v, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += (double) v[i] * v[i];
    return std::sqrt (s / (double) (v.size() - from));
}
} // namespace

TEST (SincKernels, TableHasTheDesignedLevels)
{
    const auto& k = vt::sincKernels();
    // Both calls must return the same object, so that the table is shared instead of built per
    // caller.
    EXPECT_EQ (&k, &vt::sincKernels());
    EXPECT_EQ (k.level (0).halfWidth, 17);
    EXPECT_EQ (k.level (127).halfWidth, 129);
    EXPECT_DOUBLE_EQ (k.level (0).cutoff, 1.0);
    // One eighth of full bandwidth suits reading eight times faster than the source, the top of
    // the range in kernelLevelForRate.
    EXPECT_NEAR (k.level (127).cutoff, 0.125, 1e-15);
    EXPECT_EQ (k.coefficients.size(), 923390u);

    // Levels must lie back to back without gaps: each one starts where the numRows * taps
    // coefficients of the one before it end.
    int64_t expectedOffset = 0;
    for (int i = 0; i < Kernels::numLevels; ++i)
    {
        const auto& lv = k.level (i);
        ASSERT_EQ (lv.offset, expectedOffset) << "level " << i;
        ASSERT_EQ (lv.taps, 2 * lv.halfWidth) << "level " << i;
        ASSERT_EQ (lv.rows, k.coefficients.data() + lv.offset) << "level " << i;
        expectedOffset += (int64_t) Kernels::numRows * lv.taps;
    }

    // Level 0, phase 0 is the plain sinc: 1 at the read point, its zero crossings at every other tap.
    const auto& l0 = k.level (0);
    // The 1 sits at index halfWidth - 1, the tap that reads the sample at the whole part of the
    // position.
    for (int t = 0; t < l0.taps; ++t)
        EXPECT_NEAR (l0.row (0)[t], t == l0.halfWidth - 1 ? 1.0f : 0.0f, 1e-6f) << "tap " << t;
    // Phase 64 is phase 0 moved one tap on.
    for (int t = 1; t < l0.taps; ++t)
        EXPECT_NEAR (l0.row (64)[t], l0.row (0)[t - 1], 1e-6f) << "tap " << t;
}

TEST (SincKernels, BesselI0MatchesKnownValues)
{
    const struct
    {
        double x, expected;
    } rows[] { { 0.0, 1.0 }, { 1.0, 1.2660658777520082 }, { 7.0, 168.59390851028964 }, { 8.0, 427.56411572180474 } };
    // The tolerance is relative, as the values grow quickly: at x = 8 it allows about 4.3e-9.
    for (const auto& row : rows)
        EXPECT_NEAR (vt::besselI0 (row.x), row.expected, row.expected * 1e-11) << "x = " << row.x;
}

TEST (SincRing, ConstantSourceReadsBackAtEveryLevelAndFraction)
{
    constexpr float value = 0.7f;
    const std::vector<float> src (1000, value);
    // The opposite sign on the right shows up swapped or shared channels.
    const std::vector<float> srcR (1000, -value);
    const auto& k = vt::sincKernels();
    // Covers a whole position, points on and between the 1/64 steps of the rows, and a point just
    // short of the next sample.
    const double fractions[] { 0.0, 1.0 / 128, 0.25, 0.3333, 0.5, 0.71, 63.5 / 64, 0.9999 };

    for (int level = 0; level < Kernels::numLevels; ++level)
    {
        for (double f : fractions)
        {
            // A new ring per case, so no samples from the previous read can take part.
            vt::SincRing ring;
            ring.reset (321.0 + f);
            float l = 0, r = 0;
            vt::readLoopRing (ring, k.level (level), loopFeed (src, srcR), l, r);
            ASSERT_NEAR (l, value, 1e-6f) << "level " << level << " fraction " << f;
            ASSERT_NEAR (r, -value, 1e-6f) << "level " << level << " fraction " << f;
        }
    }
}

TEST (SincRing, LevelZeroAtIntegerPositionsIsBitExact)
{
    // A loop longer than the ring, read well past several wraps of both.
    const auto l = noise (700, 1), r = noise (700, 2);
    const auto& level = vt::sincKernels().level (0);
    vt::SincRing ring;
    ring.reset (5.0);
    for (int i = 0; i < 3000; ++i)
    {
        float ol = 0, or_ = 0;
        vt::readLoopRing (ring, level, loopFeed (l, r), ol, or_);
        // The position runs to 3004, more than four times round the loop; at i = 695 the expected
        // index is back at 0.
        const auto s = (size_t) ((5 + i) % 700);
        ASSERT_EQ (ol, l[s]) << "sample " << i;
        ASSERT_EQ (or_, r[s]) << "sample " << i;
        // The reader does not move the position itself, so the caller sets the speed through this
        // step.
        ring.readPosition += 1.0;
    }
}

TEST (SincRing, MatchesDirectWindowedSincOnThePeriodicSource)
{
    // Lengths below and above the ring size, steps from slow to several samples, every kind of level.
    const struct
    {
        int length, level;
        double start, step;
    } rows[] {
        { 300, 0, 0.25, 0.37 },  { 300, 40, 17.5, 1.3 },   { 1000, 127, 999.9, 2.71 },
        { 97, 127, 0.0, 0.5 },   { 2048, 90, 3.0, 7.9 },   { 5000, 5, 4000.125, 1.0 },
    };
    const auto& k = vt::sincKernels();
    for (const auto& row : rows)
    {
        const auto l = noise (row.length, 3), r = noise (row.length, 4);
        vt::SincRing ring;
        ring.reset (row.start);
        double worst = 0.0;
        for (int i = 0; i < 1500; ++i)
        {
            float ol = 0, or_ = 0;
            vt::readLoopRing (ring, k.level (row.level), loopFeed (l, r), ol, or_);
            // The reference takes the ring's own position before it is advanced, so rounding that
            // builds up in the steps is the same on both sides.
            worst = std::max (worst, std::abs (ol - referenceRead (l, k.level (row.level), ring.readPosition)));
            worst = std::max (worst, std::abs (or_ - referenceRead (r, k.level (row.level), ring.readPosition)));
            ring.readPosition += row.step;
        }
        EXPECT_LT (worst, 2e-6) << "length " << row.length << " level " << row.level << " step " << row.step;
    }
}

TEST (SincRing, ResetAtTheLoopStartReadsTheLoopEnd)
{
    // Short loops make the first written indices wrap more than once; run under AddressSanitizer too.
    const auto& k = vt::sincKernels();
    // 129, 130 and 131 lie around the 130 samples by which reset starts before the position; a
    // length of 1 maps each index to the same sample.
    for (int length : { 1, 2, 60, 129, 130, 131, 1000 })
    {
        const auto l = noise (length, 5), r = noise (length, 6);
        for (int level : { 0, 64, 127 })
        {
            for (double position : { 0.0, 0.5 })
            {
                vt::SincRing ring;
                ring.reset (position);
                // The first index to write is the whole position minus 130, one more than the
                // widest half-width. That reaches far enough back for any level: at position 0 the
                // widest kernel starts at -128.
                EXPECT_EQ (ring.writeIndex, -130);
                float ol = 0, or_ = 0;
                vt::readLoopRing (ring, k.level (level), loopFeed (l, r), ol, or_);
                EXPECT_NEAR (ol, referenceRead (l, k.level (level), position), 2e-6)
                    << "length " << length << " level " << level << " position " << position;
                EXPECT_NEAR (or_, referenceRead (r, k.level (level), position), 2e-6)
                    << "length " << length << " level " << level << " position " << position;
                // writeIndex is the next index to fill, one past the newest sample the kernel
                // needs: 18 for level 0 at position 0, and 130 for level 127.
                EXPECT_EQ (ring.writeIndex, (int64_t) std::floor (position) + k.level (level).halfWidth + 1);
            }
        }
    }
}

TEST (SincRing, ReadingFasterThanTheSourceRejectsAliasesAndKeepsThePassBand)
{
    constexpr int length = 4096;
    constexpr float amplitude = 0.5f;
    const struct
    {
        // At 1.5 a tone of 1843 cycles in 4096 samples would come out at 0.675 cycles per output
        // sample, above the limit of 0.5, and fold back to 0.325. It has to be filtered out
        // instead.
        double rate;
        int cycles; // per loop: 1843 is 0.9 of the source's Nyquist frequency
        bool passBand;
    } rows[] {
        { 1.5, 1843, false }, { 1.99, 1843, false }, { 1.5, 512, true }, { 1.99, 400, true },
        { 1.0, 1200, true },  { 1.2345, 1300, true }, { 1.5, 1126, true }, { 1.99, 800, true },
    };
    const auto& k = vt::sincKernels();
    for (const auto& row : rows)
    {
        const auto src = loopSine (length, row.cycles, amplitude);
        const int level = kernelLevelForRate (row.rate);
        vt::SincRing ring;
        // The fractional start makes the row with rate 1.0 go through the interpolation too,
        // instead of hitting whole positions where samples are passed on unchanged.
        ring.reset (0.3);
        std::vector<float> out (20000);
        for (auto& o : out)
        {
            float ignored = 0;
            vt::readLoopRing (ring, k.level (level), loopFeed (src, src), o, ignored);
            ring.readPosition += row.rate;
        }
        // A sine's RMS is its amplitude over the square root of 2, so 0 dB means an unchanged
        // level. Counting starts at output 0 because the first read already fills the ring from
        // the loop.
        const double ratioDb = 20.0 * std::log10 (rms (out, 0) / (amplitude / std::sqrt (2.0)));
        if (row.passBand)
            EXPECT_NEAR (ratioDb, 0.0, 0.1) << "rate " << row.rate << " cycles " << row.cycles;
        else
            EXPECT_LT (ratioDb, -60.0) << "rate " << row.rate << " cycles " << row.cycles;
    }
}

TEST (SincRing, FeedsMixTheirSourcesAsTheLoopReaderWould)
{
    // Each band reader must equal the loop reader on the source it mixes; the mix is written out here.
    constexpr int length = 400, bands = 5;
    std::vector<std::vector<float>> l, r, l2, r2;
    std::vector<const float*> pl, pr, pl2, pr2;
    for (int b = 0; b < bands; ++b)
    {
        l.push_back (noise (length, 10u + (unsigned) b));
        r.push_back (noise (length, 20u + (unsigned) b));
        l2.push_back (noise (length, 30u + (unsigned) b));
        r2.push_back (noise (length, 40u + (unsigned) b));
    }
    for (int b = 0; b < bands; ++b)
    {
        pl.push_back (l[(size_t) b].data());
        pr.push_back (r[(size_t) b].data());
        pl2.push_back (l2[(size_t) b].data());
        pr2.push_back (r2[(size_t) b].data());
    }
    // Negative, zero and above-unity gains are mixed, and the three sets differ, so a reader that
    // picks the wrong set fails.
    const float gainL[bands] { 0.5f, -0.25f, 1.0f, 0.0f, 2.0f };
    const float gainR[bands] { 1.5f, 0.75f, -1.0f, 0.3f, 0.0f };
    const float gain[bands] { 0.8f, -0.6f, 0.0f, 1.1f, 0.2f };
    constexpr float second = 0.35f;

    enum class Reader { bandLR, bandLRSecond, band, bandSecond, onsetLR, onset };
    const struct
    {
        Reader reader;
        const char* name;
    } rows[] { { Reader::bandLR, "bandLR" }, { Reader::bandLRSecond, "bandLR+second" }, { Reader::band, "band" },
               { Reader::bandSecond, "band+second" }, { Reader::onsetLR, "onsetLR" }, { Reader::onset, "onset" } };

    const auto& level = vt::sincKernels().level (30);
    for (const auto& row : rows)
    {
        const bool lr = row.reader == Reader::bandLR || row.reader == Reader::bandLRSecond || row.reader == Reader::onsetLR;
        const bool withSecond = row.reader == Reader::bandLRSecond || row.reader == Reader::bandSecond;
        std::vector<float> mixL ((size_t) length), mixR ((size_t) length);
        for (int b = 0; b < bands; ++b)
        {
            const float gl = lr ? gainL[b] : gain[b];
            const float gr = lr ? gainR[b] : gain[b];
            // The single-gain attack reader leaves out bands whose gain is not above 0.
            if (row.reader == Reader::onset && gain[b] <= 0.0f)
                continue;
            for (int s = 0; s < length; ++s)
            {
                const auto i = (size_t) s;
                const auto bi = (size_t) b;
                // The second source joins its band before the band gain, so that gain scales both:
                // band 0 on the left gives (l + 0.35 * l2) * 0.5.
                mixL[i] += (l[bi][i] + (withSecond ? second * l2[bi][i] : 0.0f)) * gl;
                mixR[i] += (r[bi][i] + (withSecond ? second * r2[bi][i] : 0.0f)) * gr;
            }
        }

        // All three gain sets are filled in for each reader, and the reader itself must choose
        // between the pair and the single gain.
        vt::BandFeed feed;
        feed.length = length;
        feed.numBands = bands;
        feed.left = pl.data();
        feed.right = pr.data();
        feed.gainLeft = gainL;
        feed.gainRight = gainR;
        feed.gain = gain;
        if (withSecond)
        {
            feed.secondLeft = pl2.data();
            feed.secondRight = pr2.data();
            feed.secondGain = second;
        }

        // Both rings start at the same position and take equal steps, so their outputs can be
        // compared sample by sample. 600 steps of 0.77 cover about 461 samples and cross the
        // loop's end once.
        vt::SincRing ring, reference;
        ring.reset (7.3);
        reference.reset (7.3);
        for (int i = 0; i < 600; ++i)
        {
            float ol = 0, or_ = 0, el = 0, er = 0;
            switch (row.reader)
            {
                case Reader::bandLR:
                case Reader::bandLRSecond: vt::readBandRingLR (ring, level, feed, ol, or_); break;
                case Reader::band:
                case Reader::bandSecond: vt::readBandRing (ring, level, feed, ol, or_); break;
                case Reader::onsetLR: vt::readOnsetRingLR (ring, level, feed, ol, or_); break;
                case Reader::onset: vt::readOnsetRing (ring, level, feed, ol, or_); break;
            }
            vt::readLoopRing (reference, level, loopFeed (mixL, mixR), el, er);
            ASSERT_NEAR (ol, el, 1e-5f) << row.name << " sample " << i;
            ASSERT_NEAR (or_, er, 1e-5f) << row.name << " sample " << i;
            ring.readPosition += 0.77;
            reference.readPosition += 0.77;
        }
    }
}

TEST (SincRing, LoopReaderAddsTheSecondLoopWithItsGain)
{
    const auto l = noise (300, 50), r = noise (300, 51), l2 = noise (300, 52), r2 = noise (300, 53);
    std::vector<float> mixL (300), mixR (300);
    for (size_t i = 0; i < 300; ++i)
    {
        mixL[i] = l[i] + 0.6f * l2[i];
        mixR[i] = r[i] + 0.6f * r2[i];
    }
    auto feed = loopFeed (l, r);
    feed.secondLeft = l2.data();
    feed.secondRight = r2.data();
    feed.secondGain = 0.6f;
    const auto& level = vt::sincKernels().level (0);
    vt::SincRing ring;
    ring.reset (0.0);
    for (int i = 0; i < 500; ++i)
    {
        float ol = 0, or_ = 0;
        vt::readLoopRing (ring, level, feed, ol, or_);
        // Exact comparison works because level 0 at a whole position hands back the ring's sample,
        // and the mix above uses the same float arithmetic.
        ASSERT_EQ (ol, mixL[(size_t) (i % 300)]) << "sample " << i;
        ASSERT_EQ (or_, mixR[(size_t) (i % 300)]) << "sample " << i;
        ring.readPosition += 1.0;
    }
}

TEST (SincRing, GainsApplyToSamplesAsTheyEnterTheRing)
{
    const auto src = noise (200, 60);
    const float* bandL[] { src.data() };
    float gain[] { 1.0f };
    vt::BandFeed feed;
    feed.length = 200;
    feed.numBands = 1;
    feed.left = bandL;
    feed.right = bandL;
    // The feed points at the array, so changing gain[0] later reaches the reader without touching
    // the feed.
    feed.gain = gain;

    const auto& level = vt::sincKernels().level (0); // half-width 17: a read at 0 fills up to 17
    vt::SincRing ring;
    ring.reset (0.0);
    float l = 0, r = 0;
    vt::readBandRing (ring, level, feed, l, r);
    EXPECT_EQ (l, src[0]);

    gain[0] = 2.0f;
    ring.readPosition = 17.0; // already in the ring with the old gain
    // The first read filled the ring up to 17 with a gain of 1. This one adds 18 to 34 with a gain
    // of 2, and sample 17 keeps the gain it was written with.
    vt::readBandRing (ring, level, feed, l, r);
    EXPECT_EQ (l, src[17]);
    ring.readPosition = 18.0; // enters the ring now
    vt::readBandRing (ring, level, feed, l, r);
    EXPECT_EQ (l, 2.0f * src[18]);
}

TEST (SincRing, ZeroLengthSourceReadsSilence)
{
    const std::vector<float> src (16, 1.0f);
    auto feed = loopFeed (src, src);
    feed.length = 0;
    vt::SincRing ring;
    ring.reset (3.25);
    // Starting from 1 shows that the reader really writes the zeros and does not just leave the
    // outputs alone.
    float l = 1, r = 1;
    vt::readLoopRing (ring, vt::sincKernels().level (10), feed, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}
