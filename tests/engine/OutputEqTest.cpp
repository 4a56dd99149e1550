/*
 * Drives the output EQ with sines, DC and noise and compares the result with a formula, a limit or
 * the input itself. Audio goes through process in place, in blocks of up to 512 samples, with the
 * target gains handed over on each call; prepare has to come first, as it takes the sample rate.
 * The tests read a band's smoothed gain and active flag to see how far a gain move has come.
 * Filter state stays in the EQ object between calls, so a measurement that needs a fresh start
 * builds a new one.
 */
#include "engine/OutputEq.h"
#include "support/AllocationCounter.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using Gains = std::array<float, vt::OutputEq::numBands>;
constexpr double pi = std::numbers::pi;
constexpr int blockSize = 512;

// Overwrites both vectors with the EQ's output. Only the size of left is read, so right must be at
// least as long.
void runBlocks (vt::OutputEq& eq, std::vector<float>& left, std::vector<float>& right, const Gains& gains)
{
    for (size_t start = 0; start < left.size(); start += blockSize)
    {
        // The last block may be short: 44100 samples make 86 full blocks and one of 68.
        const int n = (int) std::min ((size_t) blockSize, left.size() - start);
        float* channels[] { left.data() + start, right.data() + start };
        eq.process (channels, 2, n, gains);
    }
}

// Level in dB of a sine of `frequency` measured over a whole number of its cycles, after the EQ has
// settled on it; both channels must agree.
double measureGainDb (vt::OutputEq& eq, double rate, int frequency, const Gains& gains)
{
    constexpr float amplitude = 0.2f;
    // The first half second is left out of the measurement so that the gain glide and the filter's
    // ringing can die away.
    const int settle = (int) rate / 2, measure = (int) rate; // one second holds whole cycles
    std::vector<float> left ((size_t) (settle + measure)), right;
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = amplitude * (float) std::sin (2.0 * pi * frequency * (double) i / rate);
    right = left;
    runBlocks (eq, left, right, gains);

    const auto levelDb = [&] (const std::vector<float>& out)
    {
        double s = 0.0, c = 0.0;
        for (int i = settle; i < settle + measure; ++i)
        {
            // Correlating with both sine and cosine finds the level whatever phase shift the
            // filter adds. A sine of amplitude a gives hypot (s, c) = a * measure / 2: an
            // unchanged 0.2 over 48000 samples gives 4800, and 2 * 4800 / 48000 / 0.2 is 1, which
            // is 0 dB.
            s += out[(size_t) i] * std::sin (2.0 * pi * frequency * i / rate);
            c += out[(size_t) i] * std::cos (2.0 * pi * frequency * i / rate);
        }
        return 20.0 * std::log10 (2.0 * std::hypot (s, c) / measure / amplitude);
    };
    const double leftDb = levelDb (left);
    EXPECT_NEAR (levelDb (right), leftDb, 1.0e-6) << "both channels are equalised alike";
    return leftDb;
}

// The Audio EQ Cookbook's magnitude at `frequency` for a low shelf (0), peak (1) or high shelf (2).
double cookbookDb (int kind, double f0, double q, double gainDb, double frequency, double rate)
{
    // A is the square root of the linear gain, hence 40 instead of 20: +6 dB makes A about 1.41
    // and A * A about 2. The peak reaches A * A at f0, while a shelf has only A there.
    const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * pi * f0 / rate, cw = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q), k = 2.0 * std::sqrt (A) * alpha;
    double b[3], a[3];
    if (kind == 0)
    {
        b[0] = A * ((A + 1) - (A - 1) * cw + k), b[1] = 2 * A * ((A - 1) - (A + 1) * cw), b[2] = A * ((A + 1) - (A - 1) * cw - k);
        a[0] = (A + 1) + (A - 1) * cw + k, a[1] = -2 * ((A - 1) + (A + 1) * cw), a[2] = (A + 1) + (A - 1) * cw - k;
    }
    else if (kind == 1)
    {
        b[0] = 1 + alpha * A, b[1] = -2 * cw, b[2] = 1 - alpha * A;
        a[0] = 1 + alpha / A, a[1] = -2 * cw, a[2] = 1 - alpha / A;
    }
    else
    {
        b[0] = A * ((A + 1) + (A - 1) * cw + k), b[1] = -2 * A * ((A - 1) + (A + 1) * cw), b[2] = A * ((A + 1) + (A - 1) * cw - k);
        a[0] = (A + 1) - (A - 1) * cw + k, a[1] = 2 * ((A - 1) - (A + 1) * cw), a[2] = (A + 1) - (A - 1) * cw - k;
    }
    // z is one sample of delay at this frequency. The coefficients need no division by a[0], since
    // that factor cancels in the ratio.
    const auto z = std::polar (1.0, -2.0 * pi * frequency / rate);
    const auto h = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

std::vector<float> noise (size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> v (length);
    for (auto& x : v)
        x = uniform (random);
    return v;
}
} // namespace

TEST (OutputEq, SettlesOnTheCookbookResponse)
{
    struct Row
    {
        // Indexes the gains and also serves as the kind for cookbookDb, so both must keep the
        // order low shelf, peak, high shelf.
        int band;
        float gainDb;
        double rate;
        // These go to the reference formula only; the EQ is given nothing but the rate and the
        // gains.
        double f0, q;
    };
    const Row rows[] {
        { 0, 6.0f, 48000.0, 100.0, 0.7071 },  { 0, -12.0f, 44100.0, 100.0, 0.7071 },
        { 1, 6.0f, 48000.0, 1000.0, 0.7 },    { 1, -9.0f, 96000.0, 1000.0, 0.7 },
        { 2, 12.0f, 48000.0, 8000.0, 0.7071 }, { 2, -6.0f, 44100.0, 8000.0, 0.7071 },
        { 2, 6.0f, 8000.0, 3600.0, 0.7071 }, // the high shelf stays below 0.45 times the rate
        { 0, 30.0f, 48000.0, 100.0, 0.7071 }, // clamped to +12 dB
    };
    for (const auto& row : rows)
    {
        const double gainDb = std::clamp ((double) row.gainDb, -12.0, 12.0);
        for (int frequency : { 30, 100, 300, 1000, 3000, 3600, 8000, 15000 })
        {
            // At a rate of 8000 this drops 8000 and 15000 Hz, while 3600 Hz sits right on the
            // limit and is still measured.
            if (frequency > row.rate * 0.45)
                continue;
            vt::OutputEq eq;
            eq.prepare (row.rate);
            Gains gains {};
            gains[(size_t) row.band] = row.gainDb;
            const double measured = measureGainDb (eq, row.rate, frequency, gains);
            EXPECT_NEAR (measured, cookbookDb (row.band, row.f0, row.q, gainDb, frequency, row.rate), 0.01)
                << "band " << row.band << " at " << row.gainDb << " dB, rate " << row.rate << ", " << frequency << " Hz";
            // A shelf is halfway up in dB at its own frequency: +6 dB reads 3 dB there, and the
            // row clamped to +12 dB reads 6 dB. The peak shows its full gain.
            if (frequency == (int) row.f0)
                EXPECT_NEAR (measured, row.band == 1 ? gainDb : gainDb / 2.0, 0.02)
                    << "band " << row.band << " at its own frequency, rate " << row.rate;
        }
    }
}

TEST (OutputEq, GainMoveRampsWithoutAStep)
{
    // A DC input shows the low shelf's gain directly: the output must glide, never jump.
    vt::OutputEq eq;
    eq.prepare (48000.0);
    // 94 blocks are 48128 samples, about one second. The length is a whole number of blocks, so
    // the loop below can pass blockSize without handling a shorter last block.
    std::vector<float> left (94 * blockSize, 0.5f), right = left;
    Gains gains {};
    runBlocks (eq, left, right, gains);
    ASSERT_EQ (left, std::vector<float> (94 * blockSize, 0.5f)) << "untouched EQ is a pass-through";

    struct Move
    {
        float from, to;
    };
    // Carried across blocks and moves, so a jump at a block edge or at the start of the next move
    // is caught as well.
    float previous = 0.5f;
    for (const auto move : { Move { 0.0f, 6.0f }, Move { 6.0f, -12.0f }, Move { -12.0f, 0.0f } })
    {
        // The previous pass left its output in these vectors, so the DC input has to be written
        // again.
        std::fill (left.begin(), left.end(), 0.5f);
        right = left;
        gains[0] = move.to;
        double previousDb = eq.getBand (0).smoothedDb;
        bool first = true;
        for (size_t start = 0; start < left.size(); start += blockSize)
        {
            float* channels[] { left.data() + start, right.data() + start };
            eq.process (channels, 2, blockSize, gains);
            const double now = eq.getBand (0).smoothedDb;
            // Equality is allowed because the gain stands still once it has arrived.
            EXPECT_TRUE (move.to > move.from ? now >= previousDb : now <= previousDb) << move.from << " -> " << move.to;
            // One block lasts 10.7 ms, so a move from 0 to 6 dB must still be below 3 dB at its
            // end.
            if (first)
                EXPECT_LT (std::abs (now - move.from), std::abs (move.to - move.from) / 2) << "the 20 ms glide follows the ramp";
            first = false;
            previousDb = now;
            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_LT (std::abs (left[start + (size_t) i] - previous), 0.005f) << move.from << " -> " << move.to << " at " << start + (size_t) i;
                previous = left[start + (size_t) i];
            }
        }
        // Compared exactly: the glide has to land on the target, not just come close to it.
        EXPECT_EQ (eq.getBand (0).smoothedDb, (double) move.to);
        EXPECT_NEAR (left.back(), 0.5f * std::pow (10.0f, move.to / 20.0f), 1.0e-4f) << move.from << " -> " << move.to;
    }
}

TEST (OutputEq, BandBackAtZeroBecomesBitExactPassThrough)
{
    for (int band = 0; band < vt::OutputEq::numBands; ++band)
    {
        vt::OutputEq eq;
        eq.prepare (44100.0);
        Gains gains {};
        gains[(size_t) band] = 6.0f;
        auto left = noise (44100, 1), right = noise (44100, 2);
        runBlocks (eq, left, right, gains);
        ASSERT_TRUE (eq.getBand (band).active);

        gains[(size_t) band] = 0.0f;
        int idleAfter = -1;
        // Allows 400 blocks, about 4.6 s at this rate, for the gain to reach 0 and the band to
        // switch itself off. The loop ends at the first idle block.
        for (int block = 0; block < 400 && idleAfter < 0; ++block)
        {
            auto l = noise (blockSize, 10 + (unsigned) block), r = noise (blockSize, 1000 + (unsigned) block);
            float* channels[] { l.data(), r.data() };
            eq.process (channels, 2, blockSize, gains);
            if (! eq.getBand (band).active)
                idleAfter = block;
        }
        ASSERT_GE (idleAfter, 0) << "band " << band << " never went idle";

        const auto inLeft = noise (4096, 7), inRight = noise (4096, 8);
        auto outLeft = inLeft, outRight = inRight;
        // Created after the buffers are copied, so that only allocations made while processing are
        // counted.
        const vt::test::AllocationCounter counter;
        runBlocks (eq, outLeft, outRight, gains);
        EXPECT_EQ (counter.allocations(), 0);
        EXPECT_EQ (outLeft, inLeft) << "band " << band;
        EXPECT_EQ (outRight, inRight) << "band " << band;
    }
}

TEST (OutputEq, NonFiniteInputDoesNotPoisonTheBand)
{
    vt::OutputEq eq;
    eq.prepare (48000.0);
    const Gains gains { 6.0f, -6.0f, 6.0f };
    auto left = noise (48000, 3), right = noise (48000, 4);
    // The NaN falls in block 13 and the infinity in block 17, one in each channel.
    left[7000] = std::numeric_limits<float>::quiet_NaN();
    right[9000] = std::numeric_limits<float>::infinity();
    runBlocks (eq, left, right, gains);
    // Starts at block 20, which leaves two whole blocks after the one with the infinity for
    // recovery.
    for (size_t i = 10240; i < left.size(); ++i)
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;

    // Reuses the same EQ, so lasting damage to its state would show here. The bands' magnitudes
    // multiply, so their levels in dB add up.
    EXPECT_NEAR (measureGainDb (eq, 48000.0, 1000, gains), cookbookDb (1, 1000.0, 0.7, -6.0, 1000.0, 48000.0)
                 + cookbookDb (0, 100.0, 0.7071, 6.0, 1000.0, 48000.0) + cookbookDb (2, 8000.0, 0.7071, 6.0, 1000.0, 48000.0), 0.01);
}
