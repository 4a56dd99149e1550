// An attack that settles into the steady part (always so when its end is set by hand) is not compared with the
// steady part for a change of tone: only its treble loss is measured. One that never settles is compared.
#include "making/MakeLoops.h"
#include "making/ToneChecks.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
TEST (SettledAttack, ToneChangeIsNotMeasured)
{
    // Eight harmonics of 220 Hz whose upper half is four times as loud for the first 150 ms.
    constexpr double attackSeconds = 0.15;
    const int length = (int) (0.8 * makeRate);
    juce::AudioBuffer<float> snippet (1, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / makeRate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += (t < attackSeconds && h >= 5 ? 4.0 : 1.0) / h * std::sin (fixtureTwoPi * 220.0 * h * t);
        snippet.setSample (0, i, (float) (0.1 * v));
    }

    // Compared, the two parts would differ by several dB of tone.
    std::vector<float> mid, side;
    splitMidSide (snippet, mid, side);
    const auto edges = makeBandEdges (makeRate);
    AnalysisWorkers workers (2);
    const auto frames = analyseBandFrames (mid.data(), side.data(), length, makeRate, edges, workers);
    Measured compared;
    checkToneChange (frames, (int) std::lround (attackSeconds * makeRate / frames.hop), makeRate, edges, 220.0, compared);
    ASSERT_GT (compared.toneChangeDb, 2.0);

    juce::String error;
    const auto sound = makeLoops (snippet, makeRate, nullptr, &error, nullptr, 2, attackSeconds, nullptr);
    ASSERT_NE (sound, nullptr) << error;
    const auto& m = sound->measured;
    EXPECT_TRUE (sound->onset.available);
    EXPECT_DOUBLE_EQ (m.onsetSeconds, attackSeconds);
    EXPECT_TRUE (m.onsetSettled);
    EXPECT_GT (m.trebleLossDb, 3.0) << "the bright attack's treble loss is still measured";
    EXPECT_EQ (m.toneChangeDb, 0.0);
    EXPECT_EQ (m.fundamentalDropDb, 0.0);
    EXPECT_EQ (m.toneWarning, 0);
}

// A bright pluck over a tone that fades by 30 dB a second: no stretch of it is steady, so the attack found in it
// does not settle, and the tone-change fields hold what the check measures on the snippet's band frames.
TEST (SettledAttack, UnsettledAttackIsComparedWithTheSteadyPart)
{
    const int length = (int) (1.0 * makeRate);
    juce::AudioBuffer<float> snippet (1, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / makeRate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += (1.0 + 8.0 * std::exp (-t / 0.03) * (h >= 4 ? 1.0 : 0.0)) / h * std::sin (fixtureTwoPi * 220.0 * h * t);
        snippet.setSample (0, i, (float) (0.1 * std::pow (10.0, -1.5 * t) * v));
    }

    juce::String error;
    const auto sound = makeLoops (snippet, makeRate, nullptr, &error, nullptr, 2, -1.0, nullptr);
    ASSERT_NE (sound, nullptr) << error;
    const auto& m = sound->measured;
    ASSERT_TRUE (sound->onset.available);
    ASSERT_FALSE (m.onsetSettled);

    std::vector<float> mid, side;
    splitMidSide (snippet, mid, side);
    const auto edges = makeBandEdges (makeRate);
    AnalysisWorkers workers (2);
    const auto frames = analyseBandFrames (mid.data(), side.data(), length, makeRate, edges, workers);
    Measured expected;
    checkToneChange (frames, (int) std::lround (m.onsetSeconds * makeRate / frames.hop), makeRate, edges, m.pitchHz,
                     expected);
    ASSERT_NE (expected.toneChangeDb, 0.0);
    EXPECT_EQ (m.toneChangeDb, expected.toneChangeDb);
    EXPECT_EQ (m.fundamentalDropDb, expected.fundamentalDropDb);
    EXPECT_EQ (m.toneWarning, expected.toneWarning);
}
} // namespace vt::test
