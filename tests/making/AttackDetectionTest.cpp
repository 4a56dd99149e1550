#include "making/AttackDetection.h"
#include "making/BandAnalysis.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
constexpr int hop = 240;
constexpr int bands = 23;
constexpr int trebleFromBand = 10;

// Band frames as the band analysis would give them for a snippet of length samples.
vt::BandFrames framesOf (int length, const std::function<double (int frame, int band)>& energy, int frameHop = hop)
{
    vt::BandFrames frames;
    frames.hop = frameHop;
    frames.numBands = bands;
    frames.numFrames = (length - 1) / frameHop + 1;
    frames.energies.resize ((size_t) frames.numFrames * bands);
    for (int f = 0; f < frames.numFrames; ++f)
        for (int b = 0; b < bands; ++b)
            frames.energies[(size_t) f * bands + b] = energy (f, b);
    return frames;
}

double fromDb (double db) { return std::pow (10.0, db / 10.0); }

// A steady spectrum of 1 in every band after `loudFrames` frames that are 20 dB up in the treble.
std::function<double (int, int)> burst (int loudFrames)
{
    return [loudFrames] (int f, int b) { return f < loudFrames && b >= trebleFromBand ? 100.0 : 1.0; };
}

struct Row
{
    const char* sound;
    int length;
    std::function<double (int, int)> energy;
    int frameHop;
    int attackFrames;
    bool settled;
    int steadyStart, steadyEnd;
};

std::ostream& operator<< (std::ostream& out, const Row& row) { return out << row.sound; }
} // namespace

// One second at 48 kHz gives 200 frames, 195 of them usable, a 60-frame steady window tried every 7 frames
// and at most 100 attack frames.
TEST (AttackDetection, TableOfSounds)
{
    const Row rows[] {
        // Shorter than 0.2 s: nothing is measured, however loud the start.
        { "short tone", 9599, burst (5), hop, 0, true, 0, 0 },
        // Just 0.2 s: 40 frames, a 20-frame window from frame 6 and an attack of the 5 loud frames.
        { "tone of just 0.2 s", 9600, burst (5), hop, 5, true, 6, 26 },
        { "fewer than 16 frames", 12000, burst (3), 1000, 0, true, 0, 0 },
        { "silence", 48000, [] (int, int) { return 0.0; }, hop, 0, true, 0, 0 },
        { "steady tone", 48000, [] (int, int) { return 1.0; }, hop, 0, true, 0, 60 },
        // The first window without the burst starts at frame 7; what follows the burst is settled at once.
        { "struck tone", 48000, burst (5), hop, 5, true, 7, 67 },
        // Three frames 20 dB up in the treble, ten frames 2.5 dB up everywhere, then steady. The ten frames are
        // too close to count as loud, so the attack first ends at frame 3; the next 20 ms come within 1 dB of
        // what follows only at frame 12 (0.75 dB there, 1.39 dB at frame 11).
        { "plucked string", 48000,
          [] (int f, int b) { return f < 3 ? (b >= trebleFromBand ? 100.0 : 1.0) : f < 13 ? fromDb (2.5) : 1.0; }, hop,
          12, true, 14, 74 },
        // 5 ms of attack is dropped; 10 ms is kept.
        { "5 ms click", 48000, burst (1), hop, 0, true, 7, 67 },
        { "10 ms click", 48000, burst (2), hop, 2, true, 7, 67 },
    };

    for (const auto& row : rows)
    {
        const auto frames = framesOf (row.length, row.energy, row.frameHop);
        const auto found = vt::findAttackAndSteady (frames, row.length, rate);
        EXPECT_EQ (found.attackFrames, row.attackFrames) << row;
        EXPECT_EQ (found.onsetSettled, row.settled) << row;
        EXPECT_EQ (found.steadyStartFrame, row.steadyStart) << row;
        EXPECT_EQ (found.steadyEndFrame, row.steadyEnd) << row;
    }
}

// A sound that rises 0.1 dB every frame drifts 5.9 dB over any window: no steady stretch, so the middle of
// the snippet is the reference, the quiet start is an attack and it never counts as settled.
TEST (AttackDetection, EverChangingSoundUsesTheMiddleAndNeverSettles)
{
    const auto frames = framesOf (48000, [] (int f, int) { return fromDb (0.1 * f); });
    const auto found = vt::findAttackAndSteady (frames, 48000, rate);
    EXPECT_EQ (found.steadyStartFrame, 0);
    EXPECT_EQ (found.steadyEndFrame, 0);
    EXPECT_FALSE (found.onsetSettled);
    EXPECT_GT (found.attackFrames, 0);
    // At least min(half the snippet, half a second) stays after the attack.
    EXPECT_LE (found.attackFrames, 100);
}

TEST (AttackDetection, SteadinessMeasuresTheDriftAcrossTheWindow)
{
    // Every band rises 0.1 dB a frame: 60 frames drift 5.9 dB.
    const auto rising = framesOf (48000, [] (int f, int) { return fromDb (0.1 * f); });
    EXPECT_NEAR (vt::windowSteadinessDb (rising, 0, 60), 5.9, 1e-4); // less the 1e-6 level floor

    // Half the bands rise, the others stay: the RMS of 5.9 dB and 0 over the bands.
    const auto half = framesOf (48000, [] (int f, int b) { return b % 2 == 0 ? fromDb (0.1 * f) : 1.0; });
    EXPECT_NEAR (vt::windowSteadinessDb (half, 0, 60), 5.9 * std::sqrt (12.0 / 23.0), 1e-3);

    // Bands 1e-5 below the loudest are left out; silence has no steadiness at all.
    const auto quietBandMoves = framesOf (48000, [] (int f, int b) { return b == 0 ? 1e-7 * (1 + f) : 1.0; });
    EXPECT_EQ (vt::windowSteadinessDb (quietBandMoves, 0, 60), 0.0);
    const auto silence = framesOf (48000, [] (int, int) { return 0.0; });
    EXPECT_EQ (vt::windowSteadinessDb (silence, 0, 60), 1e9);
}

// The same rules on audio, through the band analysis: a noise burst on a held tone is an attack that
// settles; the tone alone has none.
TEST (AttackDetection, BurstOnAHeldToneThroughTheBandAnalysis)
{
    constexpr int length = 48000;
    constexpr int burstSamples = 1440; // 30 ms
    juce::Random random (7);
    juce::AudioBuffer<float> withBurst (2, length), plain (2, length);
    for (int i = 0; i < length; ++i)
    {
        float tone = 0.0f;
        for (int h = 1; h <= 6; ++h)
            tone += (float) (0.2 / h * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * h * i / rate));
        const float noise = i < burstSamples ? random.nextFloat() * 2.0f - 1.0f : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            plain.setSample (ch, i, tone);
            withBurst.setSample (ch, i, tone + noise);
        }
    }

    vt::AnalysisWorkers workers (2);
    const auto edges = vt::makeBandEdges (rate);
    auto analyse = [&] (const juce::AudioBuffer<float>& audio)
    {
        std::vector<float> mid, side;
        vt::splitMidSide (audio, mid, side);
        const auto frames = vt::analyseBandFrames (mid.data(), side.data(), length, rate, edges, workers);
        return vt::findAttackAndSteady (frames, length, rate);
    };

    const auto struck = analyse (withBurst);
    // The burst and the frames whose 46 ms window still reaches it, and no more than 80 ms in all.
    EXPECT_GE (struck.attackFrames * hop, burstSamples);
    EXPECT_LE (struck.attackFrames * hop, 3840);
    EXPECT_TRUE (struck.onsetSettled);
    EXPECT_GE (struck.steadyStartFrame, struck.attackFrames);

    const auto held = analyse (plain);
    EXPECT_EQ (held.attackFrames, 0);
    EXPECT_TRUE (held.onsetSettled);
    EXPECT_LT (held.steadyStartFrame, held.steadyEndFrame);
}
