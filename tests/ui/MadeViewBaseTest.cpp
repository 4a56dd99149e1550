// The arithmetic both made-sound views draw from, and when the base repaints.
#include "support/LoopSetBuilder.h"
#include "ui/look/ZavikLook.h"
#include "ui/views/MadeViewBase.h"
#include "ViewTestKit.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
// A sound with a moving method of two bands over four frames (frame f, band b: 1 + f / 4 + b) and an onset
// of eight frames whose shape holds each band at half.
std::shared_ptr<LoopSet> twoBandSound()
{
    MethodSpec moving;
    moving.bands = 2;
    moving.frames = 4;
    // Each value differs from its neighbours, so a wrong frame or band shows up in the result:
    // band 0 runs 1, 1.25, 1.5, 1.75 over the four frames, and band 1 is one higher throughout.
    moving.envelope = [] (int f, int b) { return 1.0f + 0.25f * (float) f + (float) b; };
    OnsetSpec attack;
    attack.bands = 2;
    attack.frames = 8;
    // Two of the eight frames taper, so the onset hands over to the envelope from frame 6 on, and
    // earlier frames are pure onset.
    attack.taperFrames = 2;
    attack.shape = [] (int, int) { return 0.5f; };
    // The moving method sits in slot 1 and the still one in slot 0; the cases below pick them by
    // these indices.
    return LoopSetBuilder().loopLength (256).method (1, moving).plainMethod (0).onset (attack).build();
}

// Records how long ago the note began for each start the base reports, and lets a case switch the
// animating answer by hand, so starts and repaints can be checked without a real view's drawing.
struct CountingView : MadeViewBase
{
    using MadeViewBase::MadeViewBase;
    void voiceStarted (const VoiceDisplayValues& row) override { started.push_back (row.sinceNoteOn); }
    bool isAnimating() const override { return animating; }
    std::vector<float> started;
    bool animating = false;
};
} // namespace

TEST (MadeViewBase, OnsetTaperWeightRisesOverTheLastFrames)
{
    struct Row { int frames, taper; double frame, expected; };
    // Rows hold frame count, taper frames, frame asked for and weight. The weight is half a cosine
    // wave over the last taper frames, held at 0 before and 1 after: with 20 frames and a taper of
    // 4 it begins at 16, so frame 17 is a quarter of the way and gives 0.5 - 0.5 cos (pi / 4),
    // about 0.146.
    const Row rows[] = {
        { 20, 4, 16.0, 0.0 }, { 20, 4, 18.0, 0.5 }, { 20, 4, 20.0, 1.0 }, { 20, 4, 3.0, 0.0 }, { 20, 4, 25.0, 1.0 },
        { 20, 4, 17.0, 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi / 4.0) },
        { 20, 0, 20.5, 0.5 }, // no taper frames: the divisor is 1
        { 20, 0, 19.0, 0.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.frames) + " frames, taper " + juce::String (row.taper) + ", frame " + juce::String (row.frame));
        Onset onset;
        onset.numFrames = row.frames;
        onset.taperFrames = row.taper;
        EXPECT_NEAR (onsetTaperWeight (onset, row.frame), row.expected, 1e-12);
    }
}

TEST (MadeViewBase, MovementPositionCountsOneCycleAndItsRepeat)
{
    struct Row { const char* name; int frames; int length; double rate; int cycles; float pos; float loopTime; double expected; };
    // A moving method gives the remainder of its cycles by 2, plus the position: 3 cycles at 0.25
    // give 1.25, 4 give 0.25. A still one divides the loop time by the loop's length in seconds
    // and wraps at 2, so 2.5 passes give 0.5; its cycles and position are ignored, as the row with
    // 7 and 0.9 shows. The last row divides 0.0025 s by 1 ms, again 2.5 passes.
    const Row rows[] = {
        { "moving, 3 cycles", 10, 1024, 48000.0, 3, 0.25f, 0.0f, 1.25 },
        { "moving, 4 cycles", 10, 1024, 48000.0, 4, 0.25f, 0.0f, 0.25 },
        { "moving, negative cycles keep their sign", 10, 1024, 48000.0, -1, 0.25f, 0.0f, -0.75 },
        { "still, 2.5 passes", 1, 48000, 48000.0, 0, 0.0f, 2.5f, 0.5 },
        { "still, 1.5 passes", 1, 48000, 48000.0, 7, 0.9f, 1.5f, 1.5 },
        { "still, no rate: one second", 1, 96000, 0.0, 0, 0.0f, 1.5f, 1.5 },
        { "still, empty loop: 1 ms", 1, 0, 48000.0, 0, 0.0f, 0.0025f, 0.5 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Method m;
        m.numFrames = row.frames;
        m.length = row.length;
        m.sampleRate = row.rate;
        auto r = voiceRow (1, 1, 0.0f, -1.0f, row.pos, row.cycles);
        r.loopTime = row.loopTime;
        EXPECT_NEAR (movementPosition (r, m), row.expected, 1e-6);
    }
}

TEST (MadeViewBase, SecondsTextChoosesDecimalsByLength)
{
    struct Row { double seconds; const char* text; };
    // Three decimals below 0.1 s, two below 10 s, one from there on. The choice is made on the
    // value before rounding, so 0.0999 keeps three decimals and reads 0.100, while 0.1 itself
    // reads 0.10.
    const Row rows[] = { { 0.05, "0.050 s" }, { 2.5, "2.50 s" }, { 12.0, "12.0 s" }, { 0.0999, "0.100 s" },
                         { 0.1, "0.10 s" }, { 10.0, "10.0 s" }, { 9.99, "9.99 s" }, { 0.0, "0.000 s" } };
    for (const auto& row : rows)
        EXPECT_EQ (secondsText (row.seconds), juce::String (row.text)) << row.seconds;
}

TEST (MadeViewBase, LeadVoiceIsTheNewestOfTheMethodHeldFirstInScanOrder)
{
    struct Row { const char* name; std::vector<VoiceDisplayValues> rows; int expected; };
    // State 1 is held, 2 releasing. The expected slots fit a single pass in which a row takes the
    // lead if it is newer, or if it is held while the current lead is releasing. Slot order
    // therefore matters: a held voice of 2 s displaces a releasing one of 0.5 s before it, yet
    // loses to the same voice after it.
    const Row rows[] = {
        { "none sounds", {}, -1 },
        { "another method only", { voiceRow (1, 2, 0.1f) }, -1 },
        { "held 2 s, then releasing 0.5 s", { voiceRow (1, 1, 2.0f), voiceRow (2, 1, 0.5f) }, 1 },
        { "releasing 0.5 s, then held 2 s", { voiceRow (2, 1, 0.5f), voiceRow (1, 1, 2.0f) }, 1 },
        { "held 0.5 s, then held 2 s", { voiceRow (1, 1, 0.5f), voiceRow (1, 1, 2.0f) }, 0 },
        { "newest of three", { voiceRow (1, 1, 3.0f), voiceRow (1, 1, 0.2f), voiceRow (1, 1, 1.0f) }, 1 },
        { "other method newer", { voiceRow (1, 1, 3.0f), voiceRow (1, 0, 0.1f) }, 0 },
        { "held 1 s, then releasing 2 s", { voiceRow (1, 1, 1.0f), voiceRow (2, 1, 2.0f) }, 0 },
    };
    ZavikLook look;
    MadeViewBase view (look);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto voices = idleRows();
        for (size_t i = 0; i < row.rows.size(); ++i)
            voices[i] = row.rows[i];
        view.setVoices (voices);
        const auto* lead = view.leadVoice();
        // The lead points into the view's own voice array, so the pointer difference is its slot;
        // -1 stands for no lead.
        EXPECT_EQ (lead == nullptr ? -1 : (int) (lead - view.voices.data()), row.expected);
    }
}

TEST (MadeViewBase, StartsAndRetriggersAreReportedOnceAndAnIdleViewDoesNotRepaint)
{
    ZavikLook look;
    CountingView view (look);
    view.setBounds (0, 0, 120, 80);
    RepaintCounter repaints (view);
    // Drops any repaints counted during setup, so the first tick is measured from zero.
    repaints.take();

    const auto tick = [&] (const VoiceRows& rows) {
        view.setVoices (rows);
        return repaints.take();
    };

    auto rows = idleRows();
    EXPECT_EQ (tick (rows), 0) << "idle before and after";
    rows[3] = voiceRow (1, 1, 3.0f);
    EXPECT_GT (tick (rows), 0);
    EXPECT_EQ (view.started, std::vector<float> { 3.0f }) << "a voice that starts";
    rows[3].sinceNoteOn = 2.96f;
    tick (rows);
    EXPECT_EQ (view.started.size(), 1u) << "a fall of 0.04 s is not a retrigger";
    rows[3].sinceNoteOn = 0.01f;
    tick (rows);
    EXPECT_EQ (view.started, (std::vector<float> { 3.0f, 0.01f })) << "3.0 to 0.01 s is a retrigger";
    // The time rises from 0.01 to 0.5 and then 0.6 while the state goes to releasing and back.
    // Only leaving idle or a fall in time counts as a start, so the state change alone adds none.
    rows[3].state = 2;
    rows[3].sinceNoteOn = 0.5f;
    tick (rows);
    rows[3].state = 1;
    rows[3].sinceNoteOn = 0.6f;
    tick (rows);
    EXPECT_EQ (view.started.size(), 2u) << "released and held again without falling: no start";

    // The view needs one repaint after the voices are gone, or the last frame's heads would stay
    // on screen; the tick after that must cost nothing.
    rows = idleRows();
    EXPECT_GT (tick (rows), 0) << "the last voice went: one more repaint to clear it";
    EXPECT_EQ (tick (rows), 0) << "idle";
    view.animating = true;
    EXPECT_GT (tick (rows), 0) << "idle but animating";
}

TEST (MadeViewBase, ARetriggerIsAFallOfMoreThanATwentiethOfASecond)
{
    ZavikLook look;
    struct Row
    {
        float before, after;
        bool retrigger;
    };
    // The limit is 0.05 s whatever the age of the note: falls of 0.04 s pass as jitter at both 3 s
    // and 0.2 s.
    const Row rows[] = {
        { 3.0f, 3.03f, false }, // time going on
        { 3.0f, 2.96f, false }, // a fall of 0.04 s: jitter of the published time
        { 3.0f, 2.94f, true },  // 0.06 s
        { 0.2f, 0.1f, true },
        { 0.2f, 0.16f, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.before) + " to " + juce::String (row.after));
        CountingView view (look);
        view.setBounds (0, 0, 120, 80);
        auto rows2 = idleRows();
        rows2[5] = voiceRow (1, 1, row.before);
        view.setVoices (rows2);
        rows2[5].sinceNoteOn = row.after;
        view.setVoices (rows2);
        // Going from idle to held is itself one start, so a retrigger makes two. A new view for
        // each row keeps the counts apart.
        EXPECT_EQ (view.started.size(), row.retrigger ? 2u : 1u);
    }
}

TEST (MadeViewBase, BandLevelsFollowTheOnsetShapeThenTheEnvelope)
{
    ZavikLook look;
    MadeViewBase view (look);
    view.sound = twoBandSound();
    // The two levels differ so that a result shows which of them was applied, and in what share.
    view.steadyLevel = 0.5f;
    view.onsetLevel = 0.8f;
    const auto& m = view.sound->methods[1];
    const auto dB = [] (double v) { return (float) (20.0 * std::log10 (v)); };

    struct DbRow { int frame, band; float expected; };
    // Onset level times shape fades into steady level times envelope by the taper weight. At frame
    // 7 the weight is 0.5, giving 0.5 * 0.4 + 0.5 * 0.5 = 0.45, about -6.9 dB. A band outside the
    // tables gives the steady level even during the onset.
    const DbRow dbRows[] = {
        { 0, 0, dB (0.8 * 0.5) },                       // before the taper: the onset alone
        { 7, 0, dB (0.5 * 0.8 * 0.5 + 0.5 * 0.5 * 1.0) }, // half way through the taper
        { 8, 1, dB (0.5 * 2.0) },                       // past the shape table: shape 1, weight 1, envelope frame 0
        { 3, 5, dB (0.5) },                             // no such band: the steady level
    };
    for (const auto& row : dbRows)
        EXPECT_NEAR (view.bandLevelDb (m, row.frame, row.band), row.expected, 1e-4) << "frame " << row.frame << " band " << row.band;

    struct LevelRow { const char* name; VoiceDisplayValues row; int band; float expected; };
    // The loop position times four frames gives the place in the envelope: 0.375 is frame 1.5,
    // midway between 2.25 and 2.5 in band 1. At 0.875 it is frame 3.5, which blends the last
    // frame, 1.75, with the first, 1.0, because the cycle is closed.
    const LevelRow levelRows[] = {
        { "in the onset, frame 2", voiceRow (1, 1, 0.1f, 0.012f), 0, 0.8f * 0.5f },
        { "loop, between frames 1 and 2", voiceRow (1, 1, 0.1f, -1.0f, 0.375f), 1, (2.25f + 0.5f * 0.25f) * 0.5f },
        { "loop, wrapping from the last frame", voiceRow (1, 1, 0.1f, -1.0f, 0.875f), 0, (1.75f - 0.5f * 0.75f) * 0.5f },
        { "loop, no such band", voiceRow (1, 1, 0.1f, -1.0f, 0.5f), 2, 0.5f },
    };
    for (const auto& row : levelRows)
        EXPECT_NEAR (view.bandLevel (row.row, m, row.band), row.expected, 1e-5) << row.name;
    EXPECT_FLOAT_EQ (view.bandLevel (voiceRow (1, 0, 0.1f, -1.0f, 0.5f), view.sound->methods[0], 0), 0.5f) << "still method";
}

TEST (MadeViewBase, DamagedTablesAndFrameLengthsReadAsNeutralValues)
{
    ZavikLook look;
    MadeViewBase view (look);
    struct Row { const char* name; std::function<void (LoopSet&)> damage; float onsetLevel, loopLevel; };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The view's levels stay at their defaults, so the results are the bare shape or envelope
    // values. A table that is too short is ignored as a whole: seven of the envelope's eight
    // values still include those of frames 1 and 2, yet the level reads 1. An unusable onset frame
    // length makes the row read as if already in the loop.
    const Row rows[] = {
        // onsetLevel: band 1 at onset frame 2 (shape 0.5 when whole); loopLevel: band 1 half way between frames 1 and 2
        { "whole", [] (LoopSet&) {}, 0.5f, 2.375f },
        { "shape cut short", [] (LoopSet& s) { s.onset.shape.resize (5); }, 1.0f, 2.375f },
        { "shape empty", [] (LoopSet& s) { s.onset.shape.clear(); }, 1.0f, 2.375f },
        { "envelope cut short", [] (LoopSet& s) { s.methods[1].envelope.resize (7); }, 0.5f, 1.0f },
        { "envelope empty", [] (LoopSet& s) { s.methods[1].envelope.clear(); }, 0.5f, 1.0f },
        { "onset frame 0 s", [] (LoopSet& s) { s.onset.frameSeconds = 0.0; }, 2.375f, 2.375f },
        { "onset frame negative", [] (LoopSet& s) { s.onset.frameSeconds = -0.005; }, 2.375f, 2.375f },
        { "onset frame NaN", [nan] (LoopSet& s) { s.onset.frameSeconds = nan; }, 2.375f, 2.375f },
        { "onset frame infinite", [] (LoopSet& s) { s.onset.frameSeconds = HUGE_VAL; }, 2.375f, 2.375f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Built afresh for each row, so one row's damage does not carry over to the next.
        auto sound = twoBandSound();
        row.damage (*sound);
        view.sound = sound;
        const auto& m = sound->methods[1];
        // In the onset the row's movement position says where the loop would be, which a damaged onset falls back to.
        EXPECT_NEAR (view.bandLevel (voiceRow (1, 1, 0.1f, 0.012f, 0.375f), m, 1), row.onsetLevel, 1e-5);
        // With an onset time of -1 the voice is past its onset, so only envelope damage may change
        // this level.
        EXPECT_NEAR (view.bandLevel (voiceRow (1, 1, 0.1f, -1.0f, 0.375f), m, 1), row.loopLevel, 1e-5);
        // The ranges run past both ends of the eight onset frames and the two bands, so every
        // damaged table is also asked for entries it never had.
        for (int frame = -1; frame <= 9; ++frame)
            for (int band = -1; band <= 3; ++band)
                EXPECT_TRUE (std::isfinite (view.bandLevelDb (m, frame, band))) << frame << ", " << band;
    }
}
} // namespace vt::test
