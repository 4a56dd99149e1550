// The movement and pitch section: length arithmetic, typed entry, the keys' writes, root stepping and which
// MOVEMENT knob stands in the box.
#include "EditorControlsKit.h"
#include "core/ParameterLayout.h"

#include <cmath>

namespace
{
using vt::test::EditorFixture;
using vt::test::GestureCounter;
using vt::test::plain;
using vt::test::setPlain;
using vt::test::soundWithMovement;

// Indices into the full list of synced lengths, where a lower index means a longer length: 4 is
// one bar and 9 a quarter note. Row 5, "1/2D", lies between the bar and "1/2". The even list has
// its own numbering, so these constants don't fit syncEvenLength.
constexpr int row1Bar = 4, row1_2 = 6, row1_4D = 7, row1_2T = 8, row1_4 = 9;

// Rows are matched by their length in beats, with the bar's length depending on the time
// signature. When two rows are equally near, the lower index wins, as in 2/4 where the bar and
// "1/2" both last 2 beats. Lengths beyond either end clamp to row 0 or row 16, and zero, negative
// or NaN beats fall back to one bar.
TEST (MovementLengths, NearestSyncLengthKeepsTheLongerRowOnATie)
{
    struct Row
    {
        // Both are counted in quarter-note beats, so bar is 4.0 in 4/4 and 3.0 in 3/4.
        double beats, bar;
        int expected;
    };
    const Row rows[] = {
        { 2.0, 2.0, row1Bar }, // 2/4: "1 BAR" and "1/2" are both 2 beats
        { 2.0, 4.0, row1_2 },
        { 1.0, 4.0, row1_4 },
        { 1.5, 4.0, row1_4D },
        { 4.0 / 3.0, 4.0, row1_2T },
        { 64.0, 4.0, 0 },
        { 1.0e6, 4.0, 0 },
        { 1.0 / 6.0, 4.0, 16 },
        { 0.001, 4.0, 16 },
        { 0.0, 4.0, row1Bar },
        { -1.0, 4.0, row1Bar },
        { std::nan (""), 4.0, row1Bar },
        { 3.0, 3.0, row1Bar }, // 3/4: one bar before "1/2D"
    };
    for (const auto& row : rows)
        EXPECT_EQ (VizidazoziEditor::nearestSyncLength (row.beats, row.bar), row.expected)
            << row.beats << " beats in a bar of " << row.bar;
}

// Maps a row of the full list to the nearest row of the shorter even list, by distance in log2 and
// not in beats. For 1.5 beats, "1/2" is 0.415 octaves away and "1/4" 0.585, so row 5 wins although
// both are half a beat off. For 4/3 beats the same two distances swap and "1/4" wins. Input rows
// outside the list clamp first: -3 gives 0 and 99 gives 8.
TEST (MovementLengths, NearestEvenLengthPrefersTheLongerOnExactTies)
{
    struct Row
    {
        int syncRow;
        double bar;
        int expected;
    };
    const Row rows[] = {
        { row1_4D, 4.0, 5 }, // 1.5 beats: "1/2" is nearer in log2 than "1/4"
        { row1_2T, 4.0, 6 }, // 4/3 beat: "1/4"
        { row1_2, 2.0, 4 },  // 2/4: one bar and "1/2" tie, the bar stays
        { row1Bar, 4.0, 4 }, { 0, 4.0, 0 }, { 16, 4.0, 8 }, { -3, 4.0, 0 }, { 99, 4.0, 8 }, { row1_4, 4.0, 6 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (VizidazoziEditor::nearestEvenLength (row.syncRow, row.bar), row.expected)
            << "row " << row.syncRow << " in a bar of " << row.bar;
}

// Unsynced, the shown length is cycle / speed seconds and beats are seconds * bpm / 60: 4 s at 120
// BPM is 8 beats, or 2.00 BARS. The choice of unit follows the rounded beats, so 3.994 beats stays
// in BEATS while 3.996 rounds to 4.00 and becomes 1.00 BARS. Synced, the row gives the beats and
// the seconds follow: 1.5 beats at 120 BPM is 0.75 s.
TEST (MovementLengths, LengthTextsForTheSnapshot)
{
    struct Row
    {
        const char* name;
        double cycle;
        // This is the plain ratio that EngineParams takes. The "speed" parameter written by the
        // knob holds its log2 instead, so a ratio of 4 here is a parameter value of 2.
        double speed;
        bool sync;
        int syncRow;
        double bpm, bar;
        const char* seconds;
        const char* musical;
    };
    const Row rows[] = {
        { "own speed", 4.0, 1.0, false, 0, 120.0, 4.0, "4.00 s", "2.00 BARS" },
        { "four times", 4.0, 4.0, false, 0, 120.0, 4.0, "1.00 s", "2.00 BEATS" },
        { "just under a bar counts beats", 1.997, 1.0, false, 0, 120.0, 4.0, "2.00 s", "3.99 BEATS" },
        { "within rounding of a bar", 1.998, 1.0, false, 0, 120.0, 4.0, "2.00 s", "1.00 BARS" },
        { "synced dotted quarter", 4.0, 1.0, true, row1_4D, 120.0, 4.0, "0.75 s", "1/4D" },
        { "synced bar in 3/4", 4.0, 1.0, true, row1Bar, 90.0, 3.0, "2.00 s", "1 BAR" },
        { "no tempo counts as 1 BPM", 4.0, 1.0, true, row1Bar, 0.0, 4.0, "240.00 s", "1 BAR" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto sound = soundWithMovement (row.cycle);
        vt::EngineParams p;
        // The record is valid only if the sound is banded for the chosen method, so this has to be
        // a method that soundWithMovement provides by default.
        p.method = 1;
        p.speed = row.speed;
        p.sync = row.sync;
        p.syncLength = row.syncRow;
        p.hostBpm = row.bpm;
        p.barQuarters = row.bar;
        const auto info = VizidazoziEditor::lengthInfoFor (sound.get(), p);
        ASSERT_TRUE (info.valid);
        EXPECT_EQ (info.synced, row.sync);
        // cycleSeconds is the sound's own cycle, before speed or sync, so it is compared with
        // row.cycle even in the rows whose shown seconds differ.
        EXPECT_NEAR (info.cycleSeconds, row.cycle, 0.006);
        EXPECT_EQ (info.secondsText, row.seconds);
        EXPECT_EQ (info.musicalText, row.musical);
    }
}

// Three reasons for an invalid record: no sound, a sound without bands for method 1, and a
// movement of one frame, which has no duration to measure. The texts must then be empty, because
// the knob hooks treat an empty text as the signal to show the parameter's own.
TEST (MovementLengths, NothingToMeasureGivesAnInvalidRecord)
{
    vt::EngineParams p;
    p.method = 1;
    EXPECT_FALSE (VizidazoziEditor::lengthInfoFor (nullptr, p).valid);
    EXPECT_FALSE (VizidazoziEditor::lengthInfoFor (soundWithMovement (4.0, 0.0, { 0, 2, 3 }).get(), p).valid)
        << "the chosen method is not banded";
    EXPECT_FALSE (VizidazoziEditor::lengthInfoFor (soundWithMovement (4.0, 0.0, { 1 }, 1).get(), p).valid)
        << "a single frame";
    const auto none = VizidazoziEditor::lengthInfoFor (nullptr, p);
    EXPECT_TRUE (none.secondsText.isEmpty() && none.musicalText.isEmpty());
}

//==================================================================================================

struct MovementSection : EditorFixture
{
    // Sets 120 BPM and 4 beats to the bar before the editor opens. Unless a test changes the
    // tempo, one second is therefore 2 beats and a bar is 2 seconds in the numbers below.
    void SetUp() override
    {
        EditorFixture::SetUp();
        vt::test::setHostTiming (processor, 120.0, 4.0);
        vt::test::openStill (*this);
    }

    // Runs one refresh by hand, so a test decides when the keys and knobs take on the parameters
    // it has just written. The local keeps its hold on the sound while the raw pointer is in use;
    // that pointer is null when no sound is installed.
    void refresh()
    {
        const auto sound = processor.getCurrentSound();
        editor().refreshMovementSection (editor().takeSnapshot(), sound.get());
    }
};

// The knob asks three hooks: the main text, the smaller text below it and the text put into the
// entry field. With no sound the first two are empty and the field offers the speed ratio; with a
// sound the field offers seconds without the unit.
TEST_F (MovementSection, KnobHooksShowTheLengthAndItsMusicalSize)
{
    auto& e = editor();
    EXPECT_TRUE (e.movementKnob->valueToText().isEmpty()) << "no sound: the parameter's own text shows";
    EXPECT_TRUE (e.movementKnob->valueSubText().isEmpty());
    EXPECT_EQ (e.movementKnob->valueText(), e.movementKnob->getParameter()->getCurrentValueAsText());
    EXPECT_EQ (e.movementKnob->valueToEditText(), "1.00") << "the ratio without a movement";

    processor.installSound (soundWithMovement (4.0));
    EXPECT_EQ (e.movementKnob->valueToText(), "4.00 s");
    EXPECT_EQ (e.movementKnob->valueSubText(), "2.00 BARS");
    EXPECT_EQ (e.movementKnob->valueToEditText(), "4.00");

    setPlain (processor, "sync", 1.0f);
    setPlain (processor, "syncLength", (float) row1_4D);
    // Both knobs describe the length in effect, which is still syncLength because EVEN is off.
    // That is why the even knob can say 1/4D, a length its own list doesn't have. Synced, the
    // musical name becomes the main text and the seconds move below it.
    for (auto* knob : { e.syncLengthKnob.get(), e.syncEvenLengthKnob.get() })
    {
        EXPECT_EQ (knob->valueToText(), "1/4D");
        EXPECT_EQ (knob->valueSubText(), "0.75 s");
        EXPECT_EQ (knob->valueToEditText(), "0.75");
    }
}

// textToValue turns a typed number into a plain parameter value, or into nothing when it is out of
// range. For the speed knob the result is log2 of the ratio: 2 s of a 4 s cycle is a ratio of 2
// and gives 1, and 8 s gives -1. The range is 1/16 to 16, so 100 s, a ratio of 0.04, is refused
// rather than clamped.
TEST_F (MovementSection, TypedEntriesTurnIntoParameterValues)
{
    auto& e = editor();
    struct Row
    {
        const char* name;
        vt::ZavikKnob* knob;
        // The speed knob needs a sound to read the entry as seconds and otherwise takes it as a
        // ratio. The sync knobs need the tempo alone: 2 s at 120 BPM is 4 beats, one bar, with no
        // sound installed.
        bool withSound;
        double typed;
        std::optional<float> expected;
    };
    const Row rows[] = {
        { "ratio typed without a movement", e.movementKnob.get(), false, 2.0, 1.0f },
        { "sixteen times", e.movementKnob.get(), false, 16.0, 4.0f },
        { "past sixteen times", e.movementKnob.get(), false, 17.0, std::nullopt },
        { "zero", e.movementKnob.get(), false, 0.0, std::nullopt },
        { "2 s of a 4 s cycle", e.movementKnob.get(), true, 2.0, 1.0f },
        { "8 s of a 4 s cycle", e.movementKnob.get(), true, 8.0, -1.0f },
        { "100 s is slower than a sixteenth", e.movementKnob.get(), true, 100.0, std::nullopt },
        { "negative seconds", e.movementKnob.get(), true, -2.0, std::nullopt },
        { "half a second is a beat", e.syncLengthKnob.get(), true, 0.5, (float) row1_4 },
        { "two seconds is a bar", e.syncLengthKnob.get(), false, 2.0, (float) row1Bar },
        { "sync length refuses 0", e.syncLengthKnob.get(), true, 0.0, std::nullopt },
        { "even: a beat is 1/4", e.syncEvenLengthKnob.get(), true, 0.5, 6.0f },
        { "even: 0.75 s goes to 1/2", e.syncEvenLengthKnob.get(), true, 0.75, 5.0f },
        { "even refuses negatives", e.syncEvenLengthKnob.get(), true, -1.0, std::nullopt },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row puts the sound in or takes it out itself, so no row depends on what the one
        // before it left.
        if (row.withSound)
            processor.installSound (soundWithMovement (4.0));
        else
            processor.retireCurrentSound();
        const auto value = row.knob->textToValue (row.typed);
        // Has to be an ASSERT: it ends the test on a mismatch, before an empty expected value
        // could be dereferenced below.
        ASSERT_EQ (value.has_value(), row.expected.has_value());
        if (value)
            EXPECT_NEAR (*value, *row.expected, 1.0e-5f);
    }
}

// Walks the whole entry path: a double click opens the field with valueToEditText, the text is
// replaced, and finishing the entry passes it through textToValue to the parameter.
TEST_F (MovementSection, TypingIntoTheKnobsFieldWritesOneGesture)
{
    auto& e = editor();
    processor.installSound (soundWithMovement (4.0));
    // Gives the second row its opening text: 1.5 beats at 120 BPM is the 0.75 expected in the
    // field.
    setPlain (processor, "syncLength", (float) row1_4D);
    struct Row
    {
        bool sync;
        vt::ZavikKnob* knob;
        const char* id;
        const char* shownFirst;
        const char* typed;
        float expected;
    };
    const Row rows[] = {
        { false, e.movementKnob.get(), "speed", "4.00", "2", 1.0f },         // seconds of the 4 s cycle
        { true, e.syncLengthKnob.get(), "syncLength", "0.75", "0.5", 9.0f }, // a beat at 120 BPM: "1/4"
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        setPlain (processor, "sync", row.sync ? 1.0f : 0.0f);
        auto& face = row.knob->getFace();
        face.mouseDoubleClick (vt::test::mouseEventFor (face, face.getLocalBounds().getCentre().toFloat()));
        ASSERT_TRUE (row.knob->isEntryOpen());
        EXPECT_EQ (row.knob->getEntryField().getText(), row.shownFirst);
        // Created after the field is open, so it counts just the gesture made by committing the
        // text.
        GestureCounter counter (*processor.parameters.getParameter (row.id));
        row.knob->getEntryField().setText (row.typed, false);
        row.knob->finishTextEntry (true, true);
        EXPECT_NEAR (plain (processor, row.id), row.expected, 1.0e-5f);
        EXPECT_EQ (counter.begins(), 1);
        EXPECT_TRUE (counter.wellPaired());
    }
}

// Alt-click measures the sound's unsynced cycle in beats and writes the nearest row of that knob's
// own list. With no sound it writes one bar, which is row 4 in both lists.
TEST_F (MovementSection, AltClickChoosesTheLengthNearestTheOwnMovement)
{
    auto& e = editor();
    e.syncLengthKnob->onAltClick();
    EXPECT_EQ (plain (processor, "syncLength"), (float) row1Bar) << "nothing to measure";
    e.syncEvenLengthKnob->onAltClick();
    EXPECT_EQ (plain (processor, "syncEvenLength"), 4.0f);

    processor.installSound (soundWithMovement (4.0)); // 8 beats at the host's 120 BPM
    e.syncLengthKnob->onAltClick();
    EXPECT_EQ (plain (processor, "syncLength"), 3.0f) << "2 BARS";

    // At 120 BPM the same 4 s sound counted as 8 beats. The host still runs at 120, so landing on
    // one bar shows that a known source tempo outranks the host's.
    processor.sourceBpm = 60.0; // the recording's tempo comes first: 4 beats
    e.syncLengthKnob->onAltClick();
    EXPECT_EQ (plain (processor, "syncLength"), (float) row1Bar);

    processor.installSound (soundWithMovement (1.5)); // 1.5 beats at 60 BPM: "1/4D", even "1/2"
    e.syncEvenLengthKnob->onAltClick();
    EXPECT_EQ (plain (processor, "syncEvenLength"), 5.0f);
}

// Turning SYNC on makes two writes, the flag and a length taken from the sound, each in its own
// gesture. Turning it off writes the flag and leaves the length as the user had it.
TEST_F (MovementSection, SyncKeyPicksTheNearestLengthOnlyWhenTurningOn)
{
    auto& e = editor();
    processor.installSound (soundWithMovement (1.0)); // 2 beats at 120 BPM: "1/2"
    GestureCounter sync (*processor.parameters.getParameter ("sync"));
    GestureCounter length (*processor.parameters.getParameter ("syncLength"));

    vt::test::click (e.syncKey);
    EXPECT_EQ (plain (processor, "sync"), 1.0f);
    EXPECT_EQ (plain (processor, "syncLength"), (float) row1_2);
    EXPECT_EQ (sync.begins(), 1);
    EXPECT_EQ (length.begins(), 1);
    EXPECT_TRUE (sync.wellPaired() && length.wellPaired());
    // The key's light is set by the refresh from the parameter, not by the click. If the button
    // toggled itself, the two could disagree until the next refresh.
    EXPECT_FALSE (e.syncKey.getToggleState()) << "the key waits for the tick to light";

    // Row 0 is far from the row 6 that the sound would give, so an unwanted write while turning
    // off would show.
    setPlain (processor, "syncLength", 0.0f);
    vt::test::click (e.syncKey);
    EXPECT_EQ (plain (processor, "sync"), 0.0f);
    EXPECT_EQ (plain (processor, "syncLength"), 0.0f) << "turning off leaves the length alone";

    // With EVEN on, the measured 2 beats go to syncEvenLength as row 5, "1/2", and syncLength
    // keeps its 0.
    setPlain (processor, "syncEven", 1.0f);
    vt::test::click (e.syncKey);
    EXPECT_EQ (plain (processor, "syncEvenLength"), 5.0f) << "with EVEN on the even length is chosen";
    EXPECT_EQ (plain (processor, "syncLength"), 0.0f);
}

// Switching lists converts the current length to the nearest row of the other list. The even list
// has no dotted lengths, so 1/4D becomes "1/2", and switching back finds "1/2" in the full list:
// the round trip loses the dotted length.
TEST_F (MovementSection, EvenKeyCarriesTheLengthAcross)
{
    auto& e = editor();
    setPlain (processor, "sync", 1.0f);
    setPlain (processor, "syncLength", (float) row1_4D);
    // EVEN takes clicks only once the refresh has seen SYNC on.
    e.refreshMakeState();

    vt::test::click (e.evenKey);
    EXPECT_EQ (plain (processor, "syncEven"), 1.0f);
    EXPECT_EQ (plain (processor, "syncEvenLength"), 5.0f);

    vt::test::click (e.evenKey);
    EXPECT_EQ (plain (processor, "syncEven"), 0.0f);
    EXPECT_EQ (plain (processor, "syncLength"), (float) row1_2) << "not back to 1/4D";
}

// Clicks the keys from known starting values and checks that the parameter flips in one paired
// gesture while the light stays put.
TEST_F (MovementSection, EveryKeyWritesItsParameterAsOneGesture)
{
    auto& e = editor();
    struct Row
    {
        juce::Button* key;
        const char* id;
        float before, after;
    };
    // SYNC is enabled for methods 1 and 3 alone, so its row needs one of them.
    setPlain (processor, "method", 1.0f);
    // SNAP takes clicks only for a sound with a pitch.
    processor.installSound (vt::test::soundWithMovement (1.0, 220.0));
    const Row rows[] = {
        { &e.snapKey, "snap", 0.0f, 1.0f },     { &e.snapKey, "snap", 1.0f, 0.0f },
        { &e.autoKey, "rootAuto", 1.0f, 0.0f }, { &e.autoKey, "rootAuto", 0.0f, 1.0f },
        { &e.syncKey, "sync", 1.0f, 0.0f },     { &e.evenKey, "syncEven", 1.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " from " + juce::String (row.before));
        setPlain (processor, row.id, row.before);
        // EVEN takes clicks only with SYNC on.
        if (row.key == &e.evenKey)
            setPlain (processor, "sync", 1.0f);
        // Brings enablement and lights in line with the values just set. Without it a key could
        // still be disabled from the row before, and its click would do nothing.
        e.refreshMakeState();
        const bool litBefore = row.key->getToggleState();
        GestureCounter counter (*processor.parameters.getParameter (row.id));
        vt::test::click (*row.key);
        EXPECT_EQ (plain (processor, row.id), row.after);
        EXPECT_EQ (counter.begins(), 1);
        EXPECT_TRUE (counter.wellPaired());
        EXPECT_EQ (row.key->getToggleState(), litBefore) << "toggled itself";
    }
}

// A step starts from the note that sounds now, not from the stored rootNote. In auto mode a
// suggested root comes first, then the measured pitch, then rootNote: 261.63 Hz is note 60, so one
// step up gives 61 although rootNote says 30. In manual mode the suggestion and the pitch are
// ignored. The result is held to 0..127.
TEST_F (MovementSection, RootSteppingStartsFromTheNoteInEffect)
{
    struct Row
    {
        const char* name;
        bool rootAuto;
        // -1 stands for no suggestion; 0 can't, because it is a valid note.
        int suggested;
        double rootHz; // 0: no sound
        int rootNote, step, expected;
    };
    const Row rows[] = {
        { "measured pitch", true, -1, 261.63, 30, 1, 61 },    { "suggested root", true, 50, 261.63, 60, -1, 49 },
        { "auto without a sound", true, -1, 0.0, 70, 1, 71 }, { "top stays", false, -1, 0.0, 127, 1, 127 },
        { "bottom stays", false, -1, 0.0, 0, -1, 0 },         { "manual root", false, 50, 261.63, 40, 1, 41 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        if (row.rootHz > 0.0)
            processor.installSound (soundWithMovement (4.0, row.rootHz));
        else
            processor.retireCurrentSound();
        processor.suggestedRootNote.store (row.suggested);
        setPlain (processor, "rootAuto", row.rootAuto ? 1.0f : 0.0f);
        setPlain (processor, "rootNote", (float) row.rootNote);
        // Both counters start after the set-up writes, so they see just what the click does.
        GestureCounter autoGestures (*processor.parameters.getParameter ("rootAuto"));
        GestureCounter noteGestures (*processor.parameters.getParameter ("rootNote"));

        vt::test::click (row.step > 0 ? editor().rootUpKey : editor().rootDownKey);
        EXPECT_EQ (plain (processor, "rootAuto"), 0.0f);
        EXPECT_EQ (plain (processor, "rootNote"), (float) row.expected);
        // One gesture on both parameters is expected in each row, even where rootAuto is already
        // off or the note is held at 0 or 127 and nothing changes.
        EXPECT_EQ (autoGestures.begins(), 1);
        EXPECT_EQ (noteGestures.begins(), 1);
    }
}

// The speed knob gives way to a length knob when SYNC is on and the method is 1 or 3; EVEN then
// picks which one. With methods 0 and 2 the speed knob stays whatever the flags say, and EVEN
// without SYNC changes nothing on show.
TEST_F (MovementSection, WhichMovementKnobStandsAndWhatIsEnabled)
{
    auto& e = editor();
    struct Row
    {
        int method;
        bool sync, even;
        // Exactly one of these is true in each row, since the three knobs take turns in one place.
        bool movementShown, fullShown, evenShown;
        bool syncEnabled, evenEnabled;
    };
    const Row rows[] = {
        { 1, false, false, true, false, false, true, false }, { 1, true, false, false, true, false, true, true },
        { 3, true, true, false, false, true, true, true },    { 3, false, true, true, false, false, true, false },
        { 0, true, false, true, false, false, false, false }, { 2, true, true, true, false, false, false, false },
        { 1, true, true, false, false, true, true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("method " + juce::String (row.method) + " sync " + juce::String ((int) row.sync) + " even "
                      + juce::String ((int) row.even));
        setPlain (processor, "method", (float) row.method);
        setPlain (processor, "sync", row.sync ? 1.0f : 0.0f);
        setPlain (processor, "syncEven", row.even ? 1.0f : 0.0f);
        refresh();
        EXPECT_EQ (e.movementKnob->isVisible(), row.movementShown);
        EXPECT_EQ (e.syncLengthKnob->isVisible(), row.fullShown);
        EXPECT_EQ (e.syncEvenLengthKnob->isVisible(), row.evenShown);
        EXPECT_EQ (e.syncKey.isEnabled(), row.syncEnabled);
        // Enablement of the length knobs follows the method and not their visibility, so it is
        // checked while they are hidden too. EVEN needs SYNC on as well.
        EXPECT_EQ (e.syncLengthKnob->isEnabled(), row.syncEnabled);
        EXPECT_EQ (e.syncEvenLengthKnob->isEnabled(), row.syncEnabled);
        EXPECT_EQ (e.evenKey.isEnabled(), row.evenEnabled);
        EXPECT_EQ (e.syncKey.getToggleState(), row.sync);
        EXPECT_EQ (e.evenKey.getToggleState(), row.even) << "EVEN shows its flag even when disabled";
        EXPECT_TRUE (e.movementKnob->isEnabled());
    }
}

// Follows the root key's text and the two keys beside it through four states: no sound, a sound
// without pitch, a suggested root, and a measured pitch.
TEST_F (MovementSection, RootKeyAndTheEnablementOfSnapAndAuto)
{
    auto& e = editor();
    setPlain (processor, "rootAuto", 0.0f);
    setPlain (processor, "rootNote", 60.0f);
    setPlain (processor, "snap", 1.0f);
    refresh();
    // Note 60 is written C3 here, so middle C belongs to octave 3 and the names below follow from
    // that.
    EXPECT_EQ (e.rootKey.getButtonText(), "C3");
    EXPECT_FALSE (e.snapKey.isEnabled()) << "no sound";
    EXPECT_TRUE (e.autoKey.isEnabled());
    EXPECT_TRUE (e.snapKey.getToggleState());
    EXPECT_FALSE (e.autoKey.getToggleState());

    processor.installSound (soundWithMovement (4.0, 0.0));
    refresh();
    EXPECT_FALSE (e.snapKey.isEnabled()) << "a sound without a measured pitch";
    // AUTO is enabled with no sound at all but disabled for a sound that offers neither a pitch
    // nor a suggestion.
    EXPECT_FALSE (e.autoKey.isEnabled());

    // A suggestion is enough to enable both keys even though the sound has no measured pitch.
    processor.suggestedRootNote.store (62);
    setPlain (processor, "rootAuto", 1.0f);
    refresh();
    EXPECT_TRUE (e.snapKey.isEnabled() && e.autoKey.isEnabled());
    EXPECT_EQ (e.rootKey.getButtonText(), "D3");

    // The suggestion has to go first, because it would outrank the pitch. 440 Hz is note 69, nine
    // semitones above C3, hence A3.
    processor.suggestedRootNote.store (-1);
    processor.installSound (soundWithMovement (4.0, 440.0));
    refresh();
    EXPECT_EQ (e.rootKey.getButtonText(), "A3");
    EXPECT_TRUE (e.snapKey.isEnabled());
}

// The key joins the seconds text and the musical text. Halving the tempo turns 8 beats into 4
// while the seconds stay the same, so the musical half is what makes the key change.
TEST_F (MovementSection, TextKeyFollowsTheHostTempo)
{
    auto& e = editor();
    processor.installSound (soundWithMovement (4.0));
    refresh();
    EXPECT_EQ (e.movementTextKey, "4.00 s|2.00 BARS");
    vt::test::setHostTiming (processor, 60.0, 4.0);
    refresh();
    EXPECT_EQ (e.movementTextKey, "4.00 s|1.00 BARS");
}
} // namespace
