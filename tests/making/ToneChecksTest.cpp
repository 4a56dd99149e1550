#include "making/ToneChecks.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int hop = 240; // 20 ms are 4 frames, 23 ms round up to 5

// Five bands; the last two, from 2000 Hz, are treble. 440 Hz lies in band 1.
const std::vector<double> edges { 0.0, 200.0, 1000.0, 2000.0, 6000.0, 24001.0 };
constexpr int bands = 5;

vt::BandFrames framesOf (int count, const std::function<double (int frame, int band)>& energy)
{
    vt::BandFrames frames;
    frames.hop = hop;
    frames.numBands = bands;
    frames.numFrames = count;
    frames.energies.resize ((size_t) count * bands);
    for (int f = 0; f < count; ++f)
        for (int b = 0; b < bands; ++b)
            frames.energies[(size_t) f * bands + b] = energy (f, b);
    return frames;
}

double fromDb (double db) { return std::pow (10.0, db / 10.0); }

const std::vector<double> fundamentalFalls { 0.0, -12.0, 0.0, 0.0, 0.0 };

// A frame whose treble (split evenly over bands 3 and 4) holds `share` of its energy `total`.
double withTrebleShare (int band, double share, double total)
{
    return band >= 3 ? share * total / 2.0 : (1.0 - share) * total / 3.0;
}

// Marks the fields a check left alone.
constexpr double untouched = -123.0;

vt::Measured untouchedMeasured()
{
    vt::Measured m;
    m.trebleLossDb = untouched;
    m.toneChangeDb = untouched;
    m.fundamentalDropDb = untouched;
    m.toneWarning = -1;
    return m;
}
} // namespace

TEST (ToneChecks, TrebleLoss)
{
    struct Row
    {
        const char* sound;
        std::function<double (int, int)> energy;
        double expected; // untouched when the loss stays undefined
    };
    constexpr int attack = 10;
    const Row rows[] {
        { "attack brighter than the rest",
          [] (int f, int b) { return withTrebleShare (b, f < attack ? 0.5 : 0.1, 1.0); }, 10.0 * std::log10 (5.0) },
        { "rest brighter than the attack",
          [] (int f, int b) { return withTrebleShare (b, f < attack ? 0.1 : 0.5, 1.0); }, 0.0 },
        // Loudness alone does not count; the share does.
        { "louder attack of the same colour",
          [] (int f, int b) { return withTrebleShare (b, 0.2, f < attack ? 100.0 : 1.0); }, 0.0 },
        { "attack at or below 1e-6 of the loudest frame",
          [] (int f, int b) { return withTrebleShare (b, f < attack ? 0.9 : 0.1, f < attack ? 1e-6 : 1.0); }, untouched },
        { "attack without treble",
          [] (int f, int b) { return f < attack && b >= 3 ? 0.0 : 1.0; }, untouched },
        { "silence", [] (int, int) { return 0.0; }, untouched },
    };

    for (const auto& row : rows)
    {
        const auto frames = framesOf (100, row.energy);
        auto m = untouchedMeasured();
        vt::measureTrebleLoss (frames, edges, attack, m);
        EXPECT_NEAR (m.trebleLossDb, row.expected, 1e-9) << row.sound;
        EXPECT_EQ (m.toneChangeDb, untouched) << row.sound;
    }
}

// The median of an even count is the upper of the two middle values.
TEST (ToneChecks, MedianTrebleShareTakesTheUpperMiddle)
{
    const double shares[] { 0.1, 0.4, 0.2, 0.3 };
    const auto frames = framesOf (4, [&] (int f, int b) { return withTrebleShare (b, shares[f], 1.0); });
    const double largest = vt::largestFrameTotal (frames);
    EXPECT_NEAR (largest, 1.0, 1e-12);
    EXPECT_NEAR (vt::medianTrebleShareDb (frames, edges, largest, 0, 4), 10.0 * std::log10 (0.3), 1e-9);
    EXPECT_NEAR (vt::medianTrebleShareDb (frames, edges, largest, 0, 3), 10.0 * std::log10 (0.2), 1e-9);
    // The range is cut to the frames there are.
    EXPECT_NEAR (vt::medianTrebleShareDb (frames, edges, largest, -5, 99), 10.0 * std::log10 (0.3), 1e-9);
    EXPECT_TRUE (std::isnan (vt::medianTrebleShareDb (frames, edges, largest, 2, 2)));
}

TEST (ToneChecks, ToneChangeBetweenLateAttackAndSteadyPart)
{
    // The steady part's level change against the attack, per band; the attack is level in every band.
    auto steadyChange = [] (std::vector<double> changeDb)
    {
        return [changeDb] (int f, int b) { return f < 20 ? 1.0 : fromDb (changeDb[(size_t) b]); };
    };

    struct Row
    {
        const char* sound;
        std::function<double (int, int)> energy;
        int attackFrames;
        double f0;
        double toneChange, fundamentalDrop; // untouched when not written
        int warning;                        // -1 when not written
    };
    const Row rows[] {
        // Band 1 (440 Hz) falls 12 dB while the others keep their balance: the changes are 0, -12, 0, 0, 0,
        // their mean -2.4 and their spread 4.8; the fundamental fell 9.6 dB more than the average band.
        { "fundamental fades", steadyChange (fundamentalFalls), 20, 440.0, 4.8, 9.6, 1 },
        { "fundamental fades, no pitch", steadyChange (fundamentalFalls), 20, 0.0, 4.8, untouched, -1 },
        // 9.5 dB gives a drop of 7.6 dB, short of the warning; 10.5 dB gives 8.4 dB.
        { "fundamental fades a little", steadyChange ({ 0.0, -9.5, 0.0, 0.0, 0.0 }), 20, 440.0, 3.8, 7.6, -1 },
        { "fundamental fades a little more", steadyChange ({ 0.0, -10.5, 0.0, 0.0, 0.0 }), 20, 440.0, 4.2, 8.4, 1 },
        // Only the balance counts, never the level.
        { "quieter in every band", steadyChange ({ -9.0, -9.0, -9.0, -9.0, -9.0 }), 20, 440.0, 0.0, 0.0, -1 },
        // The late attack starts after 20 ms (frame 4) and needs 4 frames.
        { "attack of 7 frames", [] (int f, int b) { return f < 7 ? 1.0 : fromDb (fundamentalFalls[(size_t) b]); }, 7,
          440.0, untouched, untouched, -1 },
        { "attack of 8 frames", [] (int f, int b) { return f < 8 ? 1.0 : fromDb (fundamentalFalls[(size_t) b]); }, 8,
          440.0, 4.8, 9.6, 1 },
        // Bands 1e-4 below the loudest in both windows are not counted: two bands left are too few.
        { "two bands",
          [] (int, int b) { return b < 2 ? 1.0 : 1e-9; }, 20, 440.0, untouched, untouched, -1 },
        // The fundamental's band is silent in both windows, so it is not counted and has no drop.
        { "fundamental band silent",
          [] (int f, int b) { return b == 1 ? 0.0 : f < 20 ? 1.0 : fromDb (b == 4 ? -6.0 : 0.0); }, 20, 440.0,
          std::sqrt (3.0 * 1.5 * 1.5 + 4.5 * 4.5) / 2.0, untouched, -1 },
    };

    for (const auto& row : rows)
    {
        // 40 frames: the steady window runs from the attack to frame 35, before the last 23 ms.
        const auto frames = framesOf (40, row.energy);
        auto m = untouchedMeasured();
        vt::checkToneChange (frames, row.attackFrames, rate, edges, row.f0, m);
        EXPECT_NEAR (m.toneChangeDb, row.toneChange, 1e-5) << row.sound;
        EXPECT_NEAR (m.fundamentalDropDb, row.fundamentalDrop, 1e-5) << row.sound;
        EXPECT_EQ (m.toneWarning, row.warning) << row.sound;
        EXPECT_EQ (m.trebleLossDb, untouched) << row.sound;
    }
}

// The 8-frame attack is level in every band; only its balance against the steady part is compared, and
// the steady part needs 4 frames of its own.
TEST (ToneChecks, ShortSteadyPartIsNotCompared)
{
    const auto frames = framesOf (12, [] (int f, int b) { return f < 8 ? 1.0 : fromDb (b == 1 ? -12.0 : 0.0); });
    auto m = untouchedMeasured();
    // 12 frames less 5 of tail leave 7; the steady window holds only frame 8.
    vt::checkToneChange (frames, 8, rate, edges, 440.0, m);
    EXPECT_EQ (m.toneChangeDb, untouched);

    const auto longer = framesOf (17, [] (int f, int b) { return f < 8 ? 1.0 : fromDb (b == 1 ? -12.0 : 0.0); });
    vt::checkToneChange (longer, 8, rate, edges, 440.0, m);
    EXPECT_NEAR (m.toneChangeDb, 4.8, 1e-5);
}
