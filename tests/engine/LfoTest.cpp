/*
 * Checks a single LfoState first (wave shapes, random steps, seeds), then the fade length, then
 * the global LFOs run through a ModulationRig. In the rig, parameters are set before beginBlock;
 * evaluateLfos then works out positions and values for a chunk, and advanceLfos moves the
 * free-running phases past it. With the host playing at a usable position, synced LFOs take their
 * place in the cycle from that position; otherwise they run free. Random waves are compared with a
 * copy of the state that is stepped by hand.
 */
#include "ModulationTestFixture.h"
#include "engine/Lfo.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace vt;

namespace
{
// The order gives the wave numbers that shapeValue and the LFO parameters take, 0 to 6.
enum Wave { sine = 0, tri, saw, ramp, square, sampleAndHold, randomWave };
constexpr int quarterDivision = 11;   // "1/4" in the division table
constexpr int lfo1Source = (int) ModSource::lfo1;
} // namespace

TEST (Lfo, WaveValuesAtKeyPhases)
{
    // held and next are set by hand so that the two random waves have known values. Sample and
    // hold stays at held, 0.25, while the random wave runs from held to next: halfway it is (0.25
    // - 0.75) / 2 = -0.25.
    LfoState lfo;
    lfo.held = 0.25f;
    lfo.next = -0.75f;
    struct Row
    {
        int wave;
        double phase;
        float expected;
    };
    // Phases outside 0 to 1 wrap: 1.25 reads as 0.25 and -0.25 as 0.75. The square falls at
    // exactly 0.5. Wave numbers without a shape, here 7 and -1, give 0.
    const Row rows[] = {
        { sine, 0.0, 0.0f },     { sine, 0.25, 1.0f },    { sine, 0.75, -1.0f },  { sine, 1.25, 1.0f },
        { tri, 0.0, 0.0f },      { tri, 0.25, 1.0f },     { tri, 0.5, 0.0f },     { tri, 0.75, -1.0f },
        { tri, 0.125, 0.5f },    { saw, 0.0, -1.0f },     { saw, 0.5, 0.0f },     { saw, 0.75, 0.5f },
        { ramp, 0.0, 1.0f },     { ramp, 0.75, -0.5f },   { square, 0.0, 1.0f },  { square, 0.4999, 1.0f },
        { square, 0.5, -1.0f },  { square, -0.25, -1.0f }, { sampleAndHold, 0.9, 0.25f },
        { randomWave, 0.0, 0.25f }, { randomWave, 0.5, -0.25f }, { 7, 0.3, 0.0f }, { -1, 0.3, 0.0f },
    };
    for (const auto& r : rows)
        EXPECT_NEAR (lfo.shapeValue (r.wave, r.phase), r.expected, 1.0e-6f) << "wave " << r.wave << " phase " << r.phase;
}

TEST (Lfo, RandomStepsFollowTheStepIndexWithBoundedJumps)
{
    LfoState lfo;
    lfo.seed (globalLfoHash (1));
    EXPECT_NE (lfo.rngState, 0u);
    // Copied after seeding, so both states draw the same random sequence and differ only if the
    // number of steps taken differs.
    LfoState reference = lfo;

    lfo.stepRandom (5);              // the first call only synchronises
    EXPECT_EQ (lfo.steps, 0);
    EXPECT_EQ (lfo.held, reference.held);

    struct Row
    {
        int64_t index;
        int steps;
    };
    // A move forward takes one random step per index, but at most 8, so the jump from 6 to 106
    // costs 8 and not 100. A move back, from 106 to 50, takes a single step, and a repeated index
    // takes none.
    for (auto r : { Row { 6, 1 }, Row { 6, 0 }, Row { 106, 8 }, Row { 50, 1 }, Row { 52, 2 }, Row { 52, 0 } })
    {
        lfo.stepRandom (r.index);
        for (int i = 0; i < r.steps; ++i)
            reference.takeRandomStep();
        EXPECT_EQ (lfo.steps, reference.steps) << "to step " << r.index;
        EXPECT_EQ (lfo.held, reference.held) << "to step " << r.index;
        EXPECT_EQ (lfo.next, reference.next) << "to step " << r.index;
        // The drawn values lie in the range from -1 up to but not including 1.
        EXPECT_GE (lfo.held, -1.0f);
        EXPECT_LT (lfo.held, 1.0f);
    }
}

TEST (Lfo, SeedsAvoidTheZeroStateAndSpreadVoices)
{
    LfoState a, b, c;
    a.seed (625341585u);   // the hash that would cancel the mix
    EXPECT_NE (a.rngState, 0u);
    // The two hashes differ only in their first argument, by one, and must still lead to different
    // first values.
    b.restart (voiceLfoHash (3, 17, 0), 0.0f);
    c.restart (voiceLfoHash (4, 17, 0), 0.0f);
    EXPECT_NE (b.held, c.held);
    EXPECT_EQ (b.phase, 0.0);
    EXPECT_EQ (b.fade, 0.0f);
    EXPECT_FALSE (b.seeded);
}

TEST (Lfo, FadeLengths)
{
    struct Row
    {
        double percent;
        bool sync;
        double bpm;
        float samples;
    };
    // Unsynced, 100 % is 2 s; synced, it is a bar of four beats. The percentage is held between 0
    // and 100, so 150 gives the same as 100 and -5 gives no fade. At 90 BPM a bar lasts 4 x 60 /
    // 90 = 2.667 s, and half of it is 64000 samples at 48 kHz.
    const Row rows[] = {
        { 50.0, false, 120.0, 48000.0f },   // 1 s
        { 100.0, false, 120.0, 96000.0f },  // full fade 2 s
        { 150.0, false, 120.0, 96000.0f },
        { -5.0, false, 120.0, 0.0f },
        { 50.0, true, 90.0, 64000.0f },     // 1.333 s: half a bar of four beats at 90 BPM
        { 100.0, true, 120.0, 96000.0f },   // one bar at 120 BPM
        { 100.0, true, 0.5, 96000.0f },     // no tempo: 120 BPM
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (lfoFadeSamples (r.percent, r.sync, r.bpm, 48000.0), r.samples)
            << r.percent << "% sync " << r.sync << " at " << r.bpm;
}

TEST (GlobalLfos, RatesAreClampedAndSyncedRatesFollowTheTempo)
{
    ModulationRig rig;
    struct Row
    {
        double rate;
        bool sync;
        int division;
        double bpm;
        double cyclesPerSecond;
    };
    // Free rates are held between 0.01 and 120 Hz. A synced LFO ignores its rate and follows
    // division and tempo: 1/32T at 120 BPM lasts 0.5 / 8 x 2 / 3 = 0.04167 s, which is 24 cycles
    // per second. A tempo of 0 or NaN counts as 120 BPM, and one that is too high is cut to
    // maxHostBpm.
    const Row rows[] = {
        { 200.0, false, 0, 120.0, 120.0 },  { 0.001, false, 0, 120.0, 0.01 },  { 3.5, false, 0, 120.0, 3.5 },
        { 2.0, true, quarterDivision, 120.0, 2.0 }, { 2.0, true, quarterDivision, 0.0, 2.0 },
        { 2.0, true, 7, 60.0, 0.25 },        // one bar of four beats at 60 BPM
        { 2.0, true, 99, 120.0, 24.0 },      // beyond the table: its last row, 1/32T
        { 2.0, true, quarterDivision, std::numeric_limits<double>::quiet_NaN(), 2.0 },  // no tempo: 120 BPM
        { 2.0, true, quarterDivision, std::numeric_limits<double>::infinity(), maxHostBpm / 60.0 },
        { 2.0, true, quarterDivision, 1.0e300, maxHostBpm / 60.0 },
    };
    for (const auto& r : rows)
    {
        rig.params.lfos[0].rate = r.rate;
        rig.params.lfos[0].sync = r.sync;
        rig.params.lfos[0].division = r.division;
        rig.params.hostBpm = r.bpm;
        rig.global.setupLfos (rig.params);
        // The increment is in cycles per sample, so the sample rate turns it back into cycles per
        // second. The tolerance is relative, to suit 0.01 Hz as well as 120 Hz.
        EXPECT_NEAR (rig.global.lfoSetup[0].increment * ModulationRig::sampleRate, r.cyclesPerSecond, r.cyclesPerSecond * 1.0e-5)
            << "rate " << r.rate << " sync " << r.sync << " division " << r.division << " bpm " << r.bpm;
    }
}

TEST (GlobalLfos, AHostLockedQuarterLfoStartsEachCycleOnTheBeat)
{
    ModulationRig rig;
    auto& lfo = rig.params.lfos[0];
    lfo.wave = saw;
    lfo.sync = true;
    lfo.division = quarterDivision;
    rig.params.hostBpm = 120.0;
    rig.params.isPlaying = true;
    rig.params.hasPosition = true;

    // 120 BPM at 48 kHz: a beat every 24000 samples; blocks of 480 in chunks of 240 meet every beat.
    constexpr int block = 480, chunk = 240;
    // A quarter note lasts half a second at 120 BPM, 24000 samples. This fraction has no exact
    // binary form, so a computed position can fall just short of a beat; the exact comparisons
    // with 0 below demand that such a position still starts the cycle.
    constexpr double quartersPerSample = 1.0 / 24000.0;
    int cycleStarts = 0;
    for (int b = 0; b < 250; ++b)
    {
        // Worked out from the block number instead of being summed up, so the test's own position
        // does not drift.
        rig.params.ppqPosition = b * block * quartersPerSample;
        rig.beginBlock (block);
        for (int a = 0; a < block; a += chunk)
        {
            // The position of a chunk is the block's position moved on by the offset a. The last
            // argument is a beat reset position, and a negative one means there is none.
            rig.global.evaluateLfos (rig.params, a, chunk, -1.0);
            ASSERT_TRUE (rig.global.hostLocked[0]);
            const long sample = (long) b * block + a;
            const double expected = (double) (sample % 24000) / 24000.0;
            ASSERT_NEAR (rig.global.lfoPositions[0], expected, 1.0e-9) << "sample " << sample;
            if (sample % 24000 == 0)
            {
                ++cycleStarts;
                EXPECT_EQ (rig.global.lfoPositions[0], 0.0) << "sample " << sample;
                // The saw starts at its lowest value, so a cycle that began one chunk late would
                // show here.
                EXPECT_EQ (rig.global.lfoValues[0], -1.0f) << "sample " << sample;
            }
            rig.global.advanceLfos (chunk);
        }
    }
    // 250 blocks of 480 are 120000 samples, five beats, with starts at 0, 24000, 48000, 72000 and
    // 96000.
    EXPECT_EQ (cycleStarts, 5);

    // A chunk whose first sample lies less than one sample before a beat starts the cycle.
    rig.params.ppqPosition = 3.0 - 0.4 * quartersPerSample;
    // The position is 0.4 of a sample before beat 3. Taken as it stands it would be about 0.99998
    // of a cycle, and the saw would stay near its top for the whole chunk of 240 samples.
    rig.beginBlock (block);
    rig.global.evaluateLfos (rig.params, 0, chunk, -1.0);
    EXPECT_EQ (rig.global.lfoPositions[0], 0.0);

    // The engine's beat reset position wins over the block position.
    rig.params.ppqPosition = 7.3;
    rig.beginBlock (block);
    // Offset 100 of this block lies near 7.304, which would be 0.304 of a cycle. The reset
    // position 9.0 is a whole beat and so gives 0.
    rig.global.evaluateLfos (rig.params, 100, chunk, 9.0);
    EXPECT_EQ (rig.global.lfoPositions[0], 0.0);

    // Stopped, the LFO runs free at its synced rate.
    rig.params.isPlaying = false;
    rig.beginBlock (block);
    const double before = rig.global.lfoPositions[0];
    rig.global.evaluateLfos (rig.params, 0, chunk, -1.0);
    EXPECT_FALSE (rig.global.hostLocked[0]);
    rig.global.advanceLfos (chunk);
    // A quarter at 120 BPM is 2 cycles per second, so 240 samples add 240 x 2 / 48000 = 0.01.
    EXPECT_NEAR (rig.global.lfoPositions[0], before + chunk * 2.0 / 48000.0, 1.0e-9);
}

TEST (GlobalLfos, APositionBeyondNumbersLeavesTheLfosRunningFree)
{
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double largest = std::numeric_limits<double>::max();
    struct Row
    {
        const char* label;
        double ppq, resetPosition;
    };
    // The last two rows have a usable block position and a beat reset that is not, since the reset
    // takes precedence and needs the same check. The largest double is finite itself, but divided
    // by 0.75 it overflows to infinity.
    const Row rows[] {
        { "NaN position", nan, -1.0 },
        { "infinite position", inf, -1.0 },
        { "-infinite position", -inf, -1.0 },
        { "largest position", largest, -1.0 },
        { "infinite beat reset", 4.0, inf },
        { "largest beat reset", 4.0, largest },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        ModulationRig rig;
        for (int k = 0; k < numLfos; ++k)
        {
            auto& lfo = rig.params.lfos[(size_t) k];
            // One LFO uses sample and hold because its step index is a whole number made from the
            // cycle count, and that too must cope with such positions.
            lfo.wave = k == 1 ? sampleAndHold : sine;
            lfo.sync = true;
            lfo.division = 15;   // 1/8D: three quarters of a quarter note, so the cycle count outgrows the position
            lfo.smooth = 0.05f;
        }
        rig.params.isPlaying = rig.params.hasPosition = true;
        rig.params.ppqPosition = row.ppq;
        rig.beginBlock (256);
        rig.global.evaluateLfos (rig.params, 0, 256, row.resetPosition);
        for (int k = 0; k < numLfos; ++k)
        {
            // The position is refused for locking, yet the LFO must still deliver a finite value
            // for this chunk.
            EXPECT_FALSE (rig.global.hostLocked[(size_t) k]) << "LFO " << k;
            EXPECT_TRUE (std::isfinite (rig.global.lfoValues[(size_t) k])) << "LFO " << k;
        }
        rig.global.advanceLfos (256);

        // A sane position locks every LFO again, with its smoothing intact.
        rig.params.ppqPosition = 16.375;   // 21 and 5/6 cycles
        // 16.375 / 0.75 = 21.8333, so the place in the cycle is 0.8333.
        rig.beginBlock (256);
        rig.global.evaluateLfos (rig.params, 0, 256, -1.0);
        for (int k = 0; k < numLfos; ++k)
        {
            EXPECT_TRUE (rig.global.hostLocked[(size_t) k]) << "LFO " << k;
            EXPECT_NEAR (rig.global.lfoPositions[(size_t) k], 0.8333333333, 1.0e-9) << "LFO " << k;
            // Smoothing builds on its own last value, so a single NaN or infinity taken in during
            // the bad block would stay there from then on.
            EXPECT_TRUE (std::isfinite (rig.global.lfos[(size_t) k].smoothed)) << "LFO " << k;
        }
    }
}

TEST (GlobalLfos, SampleAndHoldStepsAfterAHostJump)
{
    ModulationRig rig;
    auto& lfo = rig.params.lfos[1];
    lfo.wave = sampleAndHold;
    lfo.sync = true;
    lfo.division = quarterDivision;
    rig.params.isPlaying = rig.params.hasPosition = true;

    // Plays one block at the given position and returns the value of the second LFO.
    auto blockAt = [&rig] (double ppq)
    {
        rig.params.ppqPosition = ppq;
        rig.beginBlock (256);
        rig.global.evaluateLfos (rig.params, 0, 256, -1.0);
        return rig.global.lfoValues[1];
    };

    blockAt (0.5);
    // Copied after the first block, which only sets the step index, so both start from the same
    // random state at step 0.
    LfoState reference = rig.global.lfos[1];
    struct Row
    {
        double ppq;
        int steps;
    };
    // With a quarter note per cycle the step index is the whole part of the position. From 0 to
    // 100 takes the limit of 8 steps, back to 50 takes one, 50.75 is still in the same cycle, 51
    // takes one and 54 takes three.
    for (auto r : { Row { 100.5, 8 }, Row { 50.25, 1 }, Row { 50.75, 0 }, Row { 51.5, 1 }, Row { 54.0, 3 } })
    {
        const float value = blockAt (r.ppq);
        for (int i = 0; i < r.steps; ++i)
            reference.takeRandomStep();
        EXPECT_EQ (rig.global.lfos[1].steps, reference.steps) << "jump to " << r.ppq;
        EXPECT_EQ (value, reference.held) << "jump to " << r.ppq;
    }
}

TEST (GlobalLfos, FreeRunningLfosStepOncePerCycleAndSmoothPerChunk)
{
    ModulationRig rig;
    rig.params.lfos[0].wave = sampleAndHold;
    rig.params.lfos[0].rate = 48.0;   // a cycle per 1000 samples
    rig.beginBlock (250);
    for (int c = 0; c < 10; ++c)
    {
        rig.global.evaluateLfos (rig.params, c * 250, 250, -1.0);
        rig.global.advanceLfos (250);
    }
    // Ten chunks of 250 samples are 2.5 cycles, so the cycle wrapped twice and the phase stands at
    // a half.
    EXPECT_EQ (rig.global.lfos[0].steps, 2);
    EXPECT_NEAR (rig.global.lfos[0].phase, 0.5, 1.0e-6);

    // Smoothing 10 ms: coefficient exp(-1 / 480) per sample, applied as coefficient^n per chunk.
    rig.params.lfos[2].wave = square;
    rig.params.lfos[2].smooth = 0.01f;
    rig.params.lfos[2].rate = 0.01;
    rig.beginBlock (240);
    EXPECT_NEAR (rig.global.lfoSetup[2].smoothing, std::exp (-1.0 / 480.0), 1.0e-7);
    rig.global.evaluateLfos (rig.params, 0, 240, -1.0);
    // From 0 towards the square's 1, a chunk of 240 samples covers 1 - exp (-240 / 480), about
    // 0.393. Applying the per-sample coefficient only once for the chunk would leave the value
    // near 0.002.
    EXPECT_NEAR (rig.global.lfoValues[2], 1.0 - std::exp (-0.5), 1.0e-5);
}

TEST (GlobalLfos, AFadingLfoIsAbsentFromGlobalRoutesAndARetriggeringOneStartsAtPhaseZero)
{
    ModulationRig rig;
    rig.model.addRoute (lfo1Source, (int) ModTarget::cutoff);
    rig.model.setRouteDepth (0, 1.0f);
    // A unipolar route takes -1 as no offset, so a source value of 0 would be half of its travel.
    // That is why a fading LFO needs weight 0: a value of 0 alone would still move the cutoff.
    rig.model.toggleBipolar (0);   // unipolar now, depth 0.5
    rig.publishRoutes();

    rig.params.lfos[0].wave = saw;
    rig.params.lfos[0].fade = 30.0f;
    rig.beginBlock (256);
    EXPECT_EQ (rig.global.sourceWeights[(size_t) lfo1Source], 0.0f);
    EXPECT_EQ (rig.global.sourceValues[(size_t) lfo1Source], 0.0f);
    EXPECT_EQ (rig.global.offsets[(size_t) ModTarget::cutoff], 0.0f);

    rig.params.lfos[0].fade = 0.0f;
    rig.params.lfos[0].retrig = true;
    rig.beginBlock (256);
    EXPECT_EQ (rig.global.sourceWeights[(size_t) lfo1Source], 1.0f);
    EXPECT_EQ (rig.global.sourceValues[(size_t) lfo1Source], -1.0f);   // a saw at phase 0
    // Again 0, but for another reason than above: the LFO now has full weight and stands at the
    // bottom of its range. The offset alone could not tell the two cases apart, so weight and
    // value are checked with it.
    EXPECT_EQ (rig.global.offsets[(size_t) ModTarget::cutoff], 0.0f);
}

TEST (GlobalLfos, AProjectLoadPutsTheModWheelToRestAtOnce)
{
    ModulationRig rig;
    const auto wheel = (size_t) ModSource::modWheel;
    rig.controllers.modWheel = 1.0f;
    // 40 blocks of 512 samples are about 427 ms at 48 kHz, far longer than the 5 ms glide, so the
    // wheel has arrived at 1.
    for (int b = 0; b < 40; ++b)
        rig.beginBlock (512);
    EXPECT_NEAR (rig.global.sourceValues[wheel], 1.0f, 1.0e-4f);

    rig.params.resetControllers = true;
    rig.beginBlock (512);
    EXPECT_EQ (rig.global.sourceValues[wheel], -1.0f);
    // The controller itself must go back to -1, not just the smoothed source; otherwise the next
    // block would glide up to the old wheel position again.
    EXPECT_EQ (rig.controllers.modWheel, -1.0f);
    EXPECT_TRUE (rig.controllers.modWheelJump);

    // Without the reset the wheel glides over 5 ms.
    rig.params.resetControllers = false;
    // Cleared by hand, because with the jump still flagged the new position would be taken at once
    // and there would be no glide to measure.
    rig.controllers.modWheelJump = false;
    rig.controllers.modWheel = 1.0f;
    rig.beginBlock (240);
    // 240 samples are 5 ms, one time constant, so the wheel has covered 1 - 1/e of the way from -1
    // to 1 and stands at about 0.264.
    EXPECT_NEAR (rig.global.sourceValues[wheel], -1.0f + 2.0f * (1.0f - std::exp (-1.0f)), 1.0e-5f);
}
