// The snippet measurements on real instrument notes, rendered at test time from the General MIDI soundfont.
#include "making/AttackDetection.h"
#include "making/BandAnalysis.h"
#include "making/CharacterMeasurement.h"
#include "making/MovementAnalysis.h"
#include "making/ToneChecks.h"
#include "support/RenderedNotes.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr double spacingSeconds = 3.0;
constexpr double snippetSeconds = 2.0;

enum Instrument { nylonGuitar, clarinet, trumpet, violin, seashore, instrumentCount };

const vt::test::RenderedNote notes[instrumentCount] {
    { 24, 52, 2.5 }, // nylon guitar E3
    { 71, 62, 2.5 }, // clarinet D4
    { 56, 65, 2.5 }, // trumpet F4
    { 40, 67, 2.5 }, // violin G4, played with vibrato
    { 122, 60, 2.5 }, // seashore: surf noise
};

// What MAKE measures in a snippet, in its order: attack and steady part on the snippet, then the
// character, the tone checks and the movement of the remainder after the attack.
struct Measurements
{
    vt::AttackAndSteady attack;
    vt::Measured measured;
    vt::MovementAnalysis movement;
};

class RenderedNotesMeasurement : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (vt::test::RenderedNotes::unavailableReason().isNotEmpty())
            return;
        audio = std::make_unique<juce::AudioBuffer<float>>();
        error = vt::test::RenderedNotes::render ({ std::begin (notes), std::end (notes) }, spacingSeconds, rate, *audio);
    }

    static void TearDownTestSuite() { audio.reset(); }

    void SetUp() override
    {
        if (const auto reason = vt::test::RenderedNotes::unavailableReason(); reason.isNotEmpty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE (error.isEmpty()) << error;
    }

    static Measurements measure (Instrument which)
    {
        const auto snippet = vt::test::RenderedNotes::cut (*audio, vt::test::RenderedNotes::noteStart (which, spacingSeconds, rate),
                                                           (int) (snippetSeconds * rate));
        const auto edges = vt::makeBandEdges (rate);
        vt::AnalysisWorkers workers (2);

        std::vector<float> mid, side;
        vt::splitMidSide (snippet, mid, side);
        const auto frames = vt::analyseBandFrames (mid.data(), side.data(), (int) mid.size(), rate, edges, workers);

        Measurements m;
        m.attack = vt::findAttackAndSteady (frames, snippet.getNumSamples(), rate);
        const int cut = m.attack.attackFrames * frames.hop;
        const auto remainder = vt::test::RenderedNotes::cut (snippet, cut, snippet.getNumSamples() - cut);
        m.measured = vt::measureCharacter (remainder, rate);

        const double f0 = m.measured.pitchHz >= 30.0 && m.measured.pitchHz <= 2000.0 ? m.measured.pitchHz : 0.0;
        if (m.attack.attackFrames > 0)
        {
            vt::measureTrebleLoss (frames, edges, m.attack.attackFrames, m.measured);
            if (! m.attack.onsetSettled)
                vt::checkToneChange (frames, m.attack.attackFrames, rate, edges, f0, m.measured);
        }

        std::vector<float> restMid, restSide;
        vt::splitMidSide (remainder, restMid, restSide);
        m.movement = vt::analyseMovement (restMid.data(), restSide.data(), (int) restMid.size(), rate, edges, f0, workers);
        return m;
    }

    static double centsFromKey (double hz, int key) { return 1200.0 * std::log2 (hz / (440.0 * std::pow (2.0, (key - 69) / 12.0))); }

    static inline std::unique_ptr<juce::AudioBuffer<float>> audio;
    static inline juce::String error;
};
} // namespace

// Blown and bowed notes settle into a steady tone after a short attack; a plucked string decays all the
// way, so nothing in it holds still and its bright attack never settles.
TEST_F (RenderedNotesMeasurement, AttackAndSteadyPart)
{
    for (const auto which : { clarinet, trumpet })
    {
        const auto m = measure (which);
        EXPECT_GT (m.attack.attackFrames, 0) << which;
        EXPECT_LE (m.attack.attackFrames * 240, (int) (0.25 * rate)) << which;
        EXPECT_TRUE (m.attack.onsetSettled) << which;
        EXPECT_GT (m.attack.steadyEndFrame, m.attack.steadyStartFrame) << which;
        EXPECT_GE (m.attack.steadyStartFrame, m.attack.attackFrames) << which;
        // A settled attack is not checked for a change of tone.
        EXPECT_EQ (m.measured.toneChangeDb, 0.0) << which;
    }

    const auto pluck = measure (nylonGuitar);
    EXPECT_GT (pluck.attack.attackFrames, 0);
    EXPECT_FALSE (pluck.attack.onsetSettled);
    EXPECT_EQ (pluck.attack.steadyStartFrame, 0);
    EXPECT_EQ (pluck.attack.steadyEndFrame, 0);
    // The pick's brightness fades from the string: held notes will sound duller than the start.
    EXPECT_GT (pluck.measured.trebleLossDb, 3.0);
    EXPECT_GT (pluck.measured.toneChangeDb, 0.0);
}

TEST_F (RenderedNotesMeasurement, CharacterOfRealNotes)
{
    for (const auto which : { nylonGuitar, clarinet, trumpet })
    {
        const auto m = measure (which).measured;
        EXPECT_TRUE (m.pitched) << which;
        EXPECT_NEAR (centsFromKey (m.pitchHz, notes[which].key), 0.0, 5.0) << which << ": " << m.pitchHz << " Hz";
    }

    // A clarinet's steady tone is harmonics only.
    const auto reed = measure (clarinet).measured;
    EXPECT_EQ (reed.suggestion, 2);
    EXPECT_EQ (reed.suggestionReason, juce::String ("a pure, steady single note"));

    // Surf is noise: no pitch to hold on to.
    const auto surf = measure (seashore).measured;
    EXPECT_FALSE (surf.pitched);
    EXPECT_EQ (surf.suggestion, 1);
    EXPECT_EQ (surf.suggestionReason, juce::String ("no single steady pitch"));
}

TEST_F (RenderedNotesMeasurement, ViolinVibratoIsFoldedIntoThePitchCycle)
{
    const auto m = measure (violin);
    ASSERT_EQ (m.movement.pitchCents.size(), (size_t) m.movement.numFrames);
    const auto [low, high] = std::minmax_element (m.movement.pitchCents.begin(), m.movement.pitchCents.end());
    const double depth = std::max (std::abs (*low), std::abs (*high));
    EXPECT_GT (depth, 3.0);
    EXPECT_LT (depth, 40.0);
    // A violinist's vibrato: a few cycles a second, and the band levels move with it.
    EXPECT_GT (m.movement.movementRateHz, 3.0);
    EXPECT_LT (m.movement.movementRateHz, 9.0);
}
