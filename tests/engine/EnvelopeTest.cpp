/*
 * Steps an envelope sample by sample and checks its timing and its stages: a straight attack, a
 * decay and a release measured to -60 dB, and a sustain that follows changes. The envelope is
 * prepared with a rate and set with its times before start(); from there step() moves it through
 * attack, decay and sustain, and noteOff() sends it through release to idle. Most timings are
 * counted with samplesUntil, which steps until a condition on the level or the stage holds.
 */
#include "engine/Envelope.h"
#include <gtest/gtest.h>
#include <cmath>

using vt::Envelope;

namespace
{
// Attack, decay and release are in seconds, while sustain is a level from 0 to 1.
Envelope makeEnvelope (double rate, float attack, float decay, float sustain, float release)
{
    Envelope e;
    e.prepare (rate);
    e.set (attack, decay, sustain, release);
    return e;
}

// Steps until the predicate holds; returns the number of samples taken, or -1 past the limit.
template <typename Done>
long samplesUntil (Envelope& e, Done done, long limit)
{
    // The condition is tested after the step, so the smallest result is 1, even for an envelope
    // that already met it.
    for (long n = 1; n <= limit; ++n)
    {
        e.step();
        if (done (e))
            return n;
    }
    return -1;
}
} // namespace

TEST (Envelope, AttackIsAStraightLineOfExactLength)
{
    struct Row
    {
        double rate;
        float attack;
        long samples;   // ceil(rate x attack)
    };
    // A part of a sample counts as a whole one: 44100 x 0.0123 = 542.43 gives 543. An attack of 0
    // still takes one sample. The long rows would show a rounding error that builds up over
    // hundreds of thousands of steps.
    const Row rows[] = {
        { 48000.0, 0.01f, 480 }, { 44100.0, 0.01f, 441 }, { 44100.0, 10.0f, 441000 },
        { 96000.0, 7.3f, 700800 }, { 44100.0, 0.0123f, 543 }, { 48000.0, 0.0f, 1 },
    };
    for (const auto& r : rows)
    {
        auto e = makeEnvelope (r.rate, r.attack, 1.0f, 1.0f, 1.0f);
        e.start();
        const long n = samplesUntil (e, [] (const Envelope& x) { return x.level >= 1.0f; }, 2 * r.samples + 10);
        EXPECT_EQ (n, r.samples) << r.attack << " s at " << r.rate;
        // The sample that reaches 1 also ends the attack stage.
        EXPECT_EQ (e.stage, Envelope::decayStage);
    }

    // Halfway through, the level is half.
    auto e = makeEnvelope (48000.0, 0.01f, 1.0f, 1.0f, 1.0f);
    e.start();
    for (int i = 0; i < 240; ++i)
        e.step();
    EXPECT_FLOAT_EQ (e.level, 0.5f);
}

TEST (Envelope, AChangedAttackBendsTheLineWithoutAJump)
{
    auto e = makeEnvelope (1000.0, 0.01f, 1.0f, 1.0f, 1.0f);
    e.start();
    for (int i = 0; i < 5; ++i)
        e.step();
    EXPECT_FLOAT_EQ (e.level, 0.5f);
    // Five of ten samples have brought the level to 0.5. The new slope is 1 / 20 = 0.05, so the
    // next sample gives 0.55 and the remaining 0.45 takes 9 more.
    e.set (0.02f, 1.0f, 1.0f, 1.0f);   // 20 samples for the whole line now
    e.step();
    EXPECT_FLOAT_EQ (e.level, 0.55f);
    const long rest = samplesUntil (e, [] (const Envelope& x) { return x.level >= 1.0f; }, 100);
    EXPECT_EQ (rest, 9);
}

TEST (Envelope, DecayAndReleaseReachMinus60dBAtTheirTimes)
{
    struct Row
    {
        double rate;
        float seconds;
    };
    const Row rows[] = { { 48000.0, 0.05f }, { 48000.0, 0.5f }, { 44100.0, 3.0f }, { 48000.0, 20.0f }, { 96000.0, 20.0f } };
    for (const auto& r : rows)
    {
        // A level of 0.001 is -60 dB. For 0.05 s at 48 kHz, 2400 samples are expected, give or
        // take 24.
        const double expected = r.rate * r.seconds;

        // With sustain 0 the level itself is the distance still to fall, so it can be compared
        // with 0.001 directly.
        auto decay = makeEnvelope (r.rate, 0.0f, r.seconds, 0.0f, 1.0f);
        decay.start();
        decay.step();   // attack 0: at 1 after the first sample
        ASSERT_EQ (decay.level, 1.0f);
        const long d = samplesUntil (decay, [] (const Envelope& x) { return x.level <= 0.001f; }, (long) (expected * 2));
        EXPECT_NEAR ((double) d, expected, expected * 0.01) << "decay " << r.seconds << " s at " << r.rate;

        auto release = makeEnvelope (r.rate, 0.0f, 1.0f, 1.0f, r.seconds);
        release.start();
        release.step();
        // Sustain is 1 here, so the release starts from full level and its fall is counted from 1.
        release.noteOff();
        const long n = samplesUntil (release, [] (const Envelope& x) { return x.level <= 0.001f; }, (long) (expected * 2));
        EXPECT_NEAR ((double) n, expected, expected * 0.01) << "release " << r.seconds << " s at " << r.rate;

        // It goes idle below -100 dB, at exactly 0.
        const long idle = samplesUntil (release, [] (const Envelope& x) { return x.stage == Envelope::idle; }, (long) (expected * 3));
        // Also rules out the -1 that samplesUntil returns when the limit is passed.
        EXPECT_GT (idle, 0);
        EXPECT_EQ (release.level, 0.0f);
    }
}

TEST (Envelope, DecaySettlesOnTheSustainAndFollowsItsChangesWithin15ms)
{
    auto e = makeEnvelope (48000.0, 0.0f, 0.1f, 0.8f, 1.0f);
    e.start();
    const long settled = samplesUntil (e, [] (const Envelope& x) { return x.stage == Envelope::sustainStage; }, 48000);
    EXPECT_GT (settled, 0);
    // Exactly equal: the level lands on the sustain when the stage changes, not merely close to
    // it.
    EXPECT_EQ (e.level, 0.8f);

    // 15 ms is the time to close the distance by 60 dB.
    e.set (0.0f, 0.1f, 0.4f, 1.0f);
    for (int i = 0; i < 700; ++i)
        e.step();
    // 15 ms are 720 samples at 48 kHz. The distance is 0.4, so 60 dB less is 0.0004: at 700
    // samples the level must still be farther away, and at 720 it must be there. The decay time of
    // 0.1 s plays no part in this.
    EXPECT_GT (e.level - 0.4f, 0.4f * 0.001f);
    for (int i = 700; i < 720; ++i)
        e.step();
    EXPECT_LE (e.level - 0.4f, 0.4f * 0.001f + 1.0e-6f);
    EXPECT_EQ (e.stage, Envelope::sustainStage);

    e.noteOff();
    EXPECT_EQ (e.stage, Envelope::releaseStage);
    Envelope idle;
    // A note-off without a note must not start a release, and stepping an idle envelope leaves it
    // at 0.
    idle.noteOff();
    EXPECT_EQ (idle.stage, Envelope::idle);
    idle.step();
    EXPECT_EQ (idle.level, 0.0f);
}
