// The source section: which keys are enabled and lit, SEPARATE and its refusals, the audition keys, REV, the NORM
// menu's result, the tempo field and the captions.
#include "SectionTestKit.h"
#include "core/FileNameHints.h"
#include "stems/StemModelFiles.h"
#include "support/ScopedAppData.h"

#include <functional>
#include <set>

namespace
{
using vt::test::EditorFixture;
// Upper limit in milliseconds for waits on other threads. The held loader and the message pump
// both use it, so a signal that never comes ends in a failed assertion and not in a hung run.
constexpr int timeoutMs = 10000;

// The editor is opened while the fixture is being built, so every test starts with a window
// already up and no recording. Tests drive it in two ways: through the same calls a click makes,
// or by writing processor state directly and then asking for the refresh that reads it.
struct SourceSection : EditorFixture
{
    // Bound once, at construction. A test that closes and reopens the window cannot go on using
    // this reference; it has to take a new one from open().
    VizidazoziEditor& e = open().editor;

    // The pointer is taken by value, so a test that keeps its own copy can still read or clone the
    // set afterwards, as the caption test does.
    void show (std::shared_ptr<vt::SourceSet> set) { vt::test::showRecording (processor, e, std::move (set)); }
    bool playing() const { return processor.audition.publishedPlaying.load(); }
    // As Return in the field delivers it.
    void bpmType (const juce::String& text) { e.bpmField.setText (text, juce::sendNotificationSync); }
    // The value is in the host's 0 to 1 range. ASSERT_NE returns from this helper only, so the
    // calling test runs on after a missing parameter, with the failure recorded.
    void setShapeOn (bool on)
    {
        auto* drive = processor.parameters.getParameter ("shapeDriveOn");
        ASSERT_NE (drive, nullptr);
        drive->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }
};

// One editor is walked through a chain of states, each starting from what the last one left.
// Moving a step changes what the later ones see.
TEST_F (SourceSection, KeysFollowTheRecordingItsStemsAndTheSeparation)
{
    // Every flag starts false, so an expectation names only the keys that should be on. The order
    // of the members matters: keysOf and the three-stem expectation fill them by position.
    struct State
    {
        bool original = false, bass = false, drums = false, vocals = false, other = false, separate = false,
             playAll = false, playSnippet = false, rev = false, norm = false, shape = false;
    };
    // The tests write straight into the editor's and processor's fields, so the keys have to be
    // brought up to date before they are read. Source keys 0 to 4 are read in the order original,
    // bass, drums, vocals, other.
    auto keysOf = [this] {
        e.updateSourceKeys();
        return State { e.sourceKeys[0].key.isEnabled(), e.sourceKeys[1].key.isEnabled(),
                       e.sourceKeys[2].key.isEnabled(), e.sourceKeys[3].key.isEnabled(),
                       e.sourceKeys[4].key.isEnabled(), e.separateKey.isEnabled(),
                       e.playAllKey.isEnabled(),        e.playSnippetKey.isEnabled(),
                       e.reverseKey.isEnabled(),        e.normaliseKey.isEnabled(),
                       e.shapeKey.isEnabled() };
    };
    auto expectKeys = [&] (const char* name, State expected, const char* separateText) {
        SCOPED_TRACE (name);
        const auto seen = keysOf();
        // Pointers to members let one loop compare all eleven flags. The index in a failure
        // message counts along this list from 0, so "key 5" is separate and "key 7" is
        // playSnippet.
        const bool State::*fields[] = { &State::original, &State::bass,        &State::drums, &State::vocals,
                                        &State::other,    &State::separate,    &State::playAll,
                                        &State::playSnippet, &State::rev, &State::norm, &State::shape };
        for (size_t i = 0; i < std::size (fields); ++i)
            EXPECT_EQ (seen.*fields[i], expected.*fields[i]) << "key " << i;
        // One button serves both purposes, so its text is checked together with its enabled state:
        // enabled alone would not tell a start from a cancel.
        EXPECT_EQ (e.separateKey.getButtonText(), separateText);
    };

    expectKeys ("no recording", {}, "SEPARATE");
    // With no recording there is nothing to separate, yet the key must stay usable while a job
    // runs, or the user could not cancel it.
    e.separationStatus.running = true;
    expectKeys ("no recording, a separation still running", { .separate = true }, "CANCEL");
    e.separationStatus.running = false;

    show (vt::test::recordingWithStems (1.0, {}));
    // A recording without stems gives everything except the stem keys and P. SNIP, which needs a
    // snippet and has none here.
    expectKeys ("recording only",
                { .original = true, .separate = true, .playAll = true, .rev = true, .norm = true, .shape = true },
                "SEPARATE");
    // This span gives P. SNIP something to play. "other" is left out of the stems below on
    // purpose, so the fifth flag must stay false while its neighbours turn on.
    processor.liveSpan = { 0.2, 0.4 };
    show (vt::test::recordingWithStems (1.0, { "bass", "drums", "vocals" }));
    e.separationStatus.running = true;
    expectKeys ("three stems, a snippet, separating",
                { true, true, true, true, false, true, true, true, true, true, true }, "CANCEL");
    e.separationStatus.running = false;

    // Lit states, from the processor.
    EXPECT_FALSE (e.reverseKey.getToggleState());
    // Both lights are checked as off first, so the checks after the changes prove a change and not
    // a light that is stuck on.
    EXPECT_FALSE (e.normaliseKey.getToggleState());
    processor.setRecordingReversed (true);
    processor.setNormaliseMode (1);
    setShapeOn (true);
    // No wait for source processing comes before this: the REV and NORM lights are expected to
    // follow the chosen setting at once, not the finished result.
    e.updateSourceKeys();
    EXPECT_TRUE (e.reverseKey.getToggleState());
    EXPECT_TRUE (e.normaliseKey.getToggleState());
    EXPECT_TRUE (e.shapeKey.getToggleState());
}

// The chosen source is held twice, as the processor's sourceName and the editor's shownSourceName.
// A selection has to move both, and a refused one has to leave the name and the light as they
// were.
TEST_F (SourceSection, SelectingASourceLightsItsKeyAndRefusesAMissingStem)
{
    show (vt::test::recordingWithStems (1.0, { "bass" }));
    EXPECT_TRUE (e.sourceKeys[0].key.getToggleState());

    // The handler is called directly, so its effects can be read on the next line without running
    // the message loop.
    e.sourceKeys[1].key.onClick();
    EXPECT_EQ (processor.sourceName, "bass");
    EXPECT_EQ (e.shownSourceName, "bass");
    EXPECT_TRUE (e.sourceKeys[1].key.getToggleState());
    EXPECT_FALSE (e.sourceKeys[0].key.getToggleState());

    // The set holds only the original and bass, so this request has no stem to switch to and bass
    // must stay chosen and lit.
    e.selectSource ("drums");
    EXPECT_EQ (processor.sourceName, "bass");
    EXPECT_TRUE (e.sourceKeys[1].key.getToggleState());
}

TEST_F (SourceSection, SeparateRefusesWithASentence)
{
    // Nothing has been loaded yet, so the click must answer with a sentence marked as an error
    // instead of starting a job.
    e.clickSeparate();
    EXPECT_EQ (e.messageLine, "Drag a recording onto Vizidazozi first.");
    EXPECT_TRUE (e.messageIsError);

    // A recording is playing, yet the processor will not start: it has no loaded set to separate.
    {
        // The inner block releases the lock before the click, so the click does not run while the
        // test is holding the processor's state.
        const juce::ScopedLock sl (processor.stateLock);
        processor.currentSource = vt::test::recordingWithStems (1.0, {});
    }
    e.clickSeparate();
    EXPECT_EQ (e.messageLine, "The last separation is still stopping. Please press SEPARATE again in a moment.");
}

// A loader that blocks until told otherwise keeps the job running for as long as the test needs,
// so the second press is sure to find it at work and nothing depends on how fast a thread gets
// going.
TEST_F (SourceSection, SeparateWhileRunningCancels)
{
    const vt::test::ScopedAppData appData;
    vt::stemModelsFolder().createDirectory();
    // The contents do not matter: the loader below ignores the file it is handed and opens
    // nothing.
    vt::stemModelsFolder().getChildFile ("Held.onnx").replaceWithText ("held");
    // The loader thread outlives this body, so it shares the event rather than pointing at a local.
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    vt::SharedStemModel::Loader loader;
    loader.open = [letGo] (const juce::String&, const juce::File&, bool, juce::String& error) {
        // The event is of the manual-reset kind, so a signal given before this wait begins is not
        // lost. The time limit lets the loader thread finish even if the test stops early on a
        // failed assertion.
        letGo->wait (timeoutMs);
        error = "held";
        // An error text with a null model is a failed load. No separation can follow from it, so
        // the job can end only through the failure or the cancel, and the last check of the test
        // tells which.
        return std::shared_ptr<vt::OnnxStemSeparator>();
    };
    // The job has to be replaced before the click, or the click would start the one with the
    // ordinary loader.
    processor.separationJob = std::make_unique<vt::SeparationJob> (std::make_shared<vt::SharedStemModel> (loader));
    show (vt::test::recordingWithStems (1.0, {}));

    juce::uint32 now = 5000;
    // The clock reads now through a reference, so adding to the variable moves the editor's time
    // on without any real waiting.
    e.millisecondClock = [&now] { return now; };
    // An old message is planted so that the check after the click shows that a successful start
    // clears the line.
    e.messageLine = "An old message.";
    e.clickSeparate();
    EXPECT_TRUE (e.messageLine.isEmpty());
    // The rest has meaning only if the job runs: otherwise the second press would be another start
    // and not a cancel.
    ASSERT_TRUE (processor.separationJob->getStatus().running);

    // Pressed again after the double-click time: a cancel, not the second half of a double click.
    now += 2000;
    e.clickSeparate();
    // The loader is let go only after the cancel, so the cancel is already in place when the load
    // fails and must decide the final text.
    letGo->signal();
    auto& job = *processor.separationJob;
    // Both ends are awaited, the job's own thread and the model's loading. The status is read only
    // after that, when neither can still change it.
    ASSERT_TRUE (vt::test::pumpMessagesUntil (
        [&] { return ! job.isThreadRunning() && job.model->getState() != vt::SharedStemModel::State::Loading; },
        timeoutMs));
    EXPECT_EQ (job.getStatus().text, juce::String (vt::SeparationJob::cancelledText));
}

// The mode is 0 for nothing, 1 for P. ALL and 2 for P. SNIP. It is checked beside the processor's
// playing flag because the two can part, for instance when an audition ends without a click.
TEST_F (SourceSection, AuditionKeysStartAndStopTheirOwnAudition)
{
    show (vt::test::recordingWithStems (2.0, { "bass" }));

    e.clickPlaySnippet();
    EXPECT_FALSE (playing()) << "no snippet to play";
    EXPECT_EQ (e.auditionMode, 0);

    e.clickPlayAll();
    EXPECT_TRUE (playing());
    EXPECT_EQ (e.auditionMode, 1);
    // A second press of the key that started the audition stops it. A press of the other key
    // switches over instead, as the P. SNIP step further down shows.
    e.clickPlayAll();
    EXPECT_FALSE (playing());
    EXPECT_EQ (e.auditionMode, 0);

    processor.resetSnippets (0.5, 1.0);
    e.clickPlayAll();
    e.clickPlaySnippet();
    EXPECT_TRUE (playing()) << "P. SNIP over P. ALL plays the snippet";
    EXPECT_EQ (e.auditionMode, 2);
    // The position is counted in the recording's time, so a snippet that begins at 0.5 s starts
    // from 0.5 and not from 0.
    EXPECT_DOUBLE_EQ (processor.audition.publishedSeconds.load(), 0.5);
    e.clickPlaySnippet();
    EXPECT_FALSE (playing());

    e.clickPlayAll();
    e.sourceKeys[1].key.onClick();
    EXPECT_FALSE (playing()) << "a source key stops what plays";

    // An audition that ended by itself: the next click starts a new one.
    e.clickPlayAll();
    // The stop goes round the editor's keys. If the next click went by a left-over mode of 1
    // alone, it would take itself for a second press and stop instead of starting.
    processor.stopAudition();
    e.clickPlayAll();
    EXPECT_TRUE (playing());
    EXPECT_EQ (e.auditionMode, 1);
    processor.stopAudition();

    // Two counted snippets play joined, even while the selected third one is still empty.
    processor.resetSnippets (0.1, 0.3);
    ASSERT_TRUE (processor.addSnippet());
    // A newly added snippet has no span yet; writing the live span fills the selected one. The
    // second addSnippet then leaves a third, empty one selected, which getOrderedSnippets does not
    // count.
    processor.liveSpan = { 1.0, 1.2 };
    ASSERT_TRUE (processor.addSnippet());
    ASSERT_EQ (processor.getOrderedSnippets().size(), 2u);
    e.clickPlaySnippet();
    EXPECT_EQ (e.auditionMode, 2);
    // They are joined on another thread and start once joined; a second press meanwhile stops them.
    EXPECT_TRUE (processor.auditionJoinPending.load());
    e.clickPlaySnippet();
    EXPECT_EQ (e.auditionMode, 0);
    EXPECT_FALSE (processor.auditionJoinPending.load());
    e.clickPlaySnippet();
    // Messages are pumped during the wait, so a finish that is handed to the message thread can
    // arrive. Sleeping here would hold it back.
    EXPECT_TRUE (vt::test::pumpMessagesUntil ([this] { return ! processor.auditionJoinPending.load(); }, 10000));
    EXPECT_TRUE (playing());
    EXPECT_TRUE (processor.audition.joinedActive);
    EXPECT_EQ (e.auditionMode, 2);
}

// Turning a recording round mirrors the span: the new start is the length minus the old end. With
// 2.0 s, 0.25 to 0.5 becomes 2.0 - 0.5 = 1.5 to 2.0 - 0.25 = 1.75, and a second turn brings the
// first span back.
TEST_F (SourceSection, ReverseTurnsTheSnippetRoundAndBack)
{
    show (vt::test::recordingWithStems (2.0, {}));
    processor.resetSnippets (0.25, 0.5);
    // Something has to be playing before REV is pressed, or the checks that it stops the audition
    // would show nothing.
    e.clickPlayAll();
    e.clickReverse();
    ASSERT_TRUE (processor.waitForSourceProcessing (5000));
    EXPECT_TRUE (processor.recordingReversed);
    EXPECT_EQ (e.auditionMode, 0);
    EXPECT_FALSE (playing());
    EXPECT_NEAR (processor.liveSpan[0], 1.5, 1e-9);
    EXPECT_NEAR (processor.liveSpan[1], 1.75, 1e-9);

    e.clickReverse();
    ASSERT_TRUE (processor.waitForSourceProcessing (5000));
    EXPECT_FALSE (processor.recordingReversed);
    EXPECT_NEAR (processor.liveSpan[0], 0.25, 1e-9);
    EXPECT_NEAR (processor.liveSpan[1], 0.5, 1e-9);
}

// The menu's results are 1 for the whole recording, 2 for the snippet, 3 for as it was and 0 for a
// dismissed menu. The rows run on one processor in order: "dismissed" expects exactly what "whole"
// left behind.
TEST_F (SourceSection, NormaliseMenuResultSetsTheProcessing)
{
    show (vt::test::recordingWithStems (2.0, {}));
    processor.resetSnippets (0.25, 0.5);
    using N = vt::NormaliseSettings;
    struct Row
    {
        const char* name;
        bool reversed;
        int result;
        N expected;
    };
    const Row rows[] = {
        { "whole", false, 1, { true, 0.0, 0.0 } },
        { "dismissed", false, 0, { true, 0.0, 0.0 } },
        { "snippet", false, 2, { false, 0.25, 0.5 } },
        { "as it was", false, 3, { false, 0.0, 0.0 } },
        // The reversed snippet 1.5..1.75 is 0.25..0.5 of the recording as loaded.
        { "snippet of the reversed recording", true, 2, { false, 0.25, 0.5 } },
        { "as it was, reversed", true, 3, { false, 0.0, 0.0 } },
    };
    for (const auto& row : rows)
    {
        // The direction is settled before the menu result is given, because result 2 reads the
        // live span and that span is mirrored when the recording turns.
        processor.setRecordingReversed (row.reversed);
        ASSERT_TRUE (processor.waitForSourceProcessing (5000));
        e.normaliseMenuChosen (row.result);
        ASSERT_TRUE (processor.waitForSourceProcessing (5000));
        const auto& got = processor.normaliseSettings;
        EXPECT_EQ (got.whole, row.expected.whole) << row.name;
        EXPECT_NEAR (got.from, row.expected.from, 1e-9) << row.name;
        EXPECT_NEAR (got.to, row.expected.to, 1e-9) << row.name;
    }

    // Equal ends mean that no snippet is chosen. Result 2 must then leave no selection in force,
    // here with the recording still reversed from the last row.
    processor.liveSpan = { 0.0, 0.0 };
    e.normaliseMenuChosen (2);
    ASSERT_TRUE (processor.waitForSourceProcessing (5000));
    EXPECT_FALSE (processor.normaliseSettings.selectionInForce()) << "no span to normalise";
}

TEST_F (SourceSection, NormaliseMenuOffersWhatApplies)
{
    show (vt::test::recordingWithStems (2.0, {}));
    // Writes the menu as one short string, so a row can state ids, order, enabling and ticks
    // together. A disabled, ticked item 2 followed by a separator and item 3 reads "1 2-* | 3".
    auto itemsOf = [this] {
        juce::String items;
        // The menu is kept in a local because the iterator refers to it and does not hold a copy.
        const auto menu = e.normaliseMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items << (item.isSeparator ? juce::String ("|") : juce::String (item.itemID))
                  << (item.isSeparator || item.isEnabled ? "" : "-") << (item.isTicked ? "*" : "") << " ";
        }
        return items.trimEnd();
    };
    struct Row
    {
        const char* name;
        vt::NormaliseSettings settings;
        double spanEnd;
        const char* items; // id, "-" disabled, "*" ticked; "|" a separator
    };
    // Item 3 and its separator appear only while some normalising is set. In the last row item 2
    // is disabled yet ticked: the setting still holds, but there is no live span to choose again.
    const Row rows[] = {
        { "as loaded, no snippet", {}, 0.0, "1 2-" },
        { "as loaded, a snippet", {}, 0.5, "1 2" },
        { "whole", { true, 0.0, 0.0 }, 0.5, "1* 2 | 3" },
        { "snippet, live span gone", { false, 0.25, 0.5 }, 0.0, "1 2-* | 3" },
    };
    for (const auto& row : rows)
    {
        processor.normaliseSettings = row.settings;
        processor.liveSpan = { 0.0, row.spanEnd };
        EXPECT_EQ (itemsOf(), row.items) << row.name;
    }
}

// The range is 15 to 240 with both ends allowed, and spaces around the number are ignored. Refusal
// is reported as 0.0, which cannot be mistaken for a tempo because it lies outside the range.
TEST (SourceTempo, TypedTextParsesOnlyAsATempoInRange)
{
    const struct
    {
        const char* text;
        double expected;
    } rows[] = { { "120", 120.0 }, { " 92.5 ", 92.5 }, { "15", 15.0 }, { "240", 240.0 }, { "14.99", 0.0 },
                 { "240.01", 0.0 }, { "300", 0.0 }, { "abc", 0.0 }, { ".", 0.0 }, { "", 0.0 }, { "1.2.3", 0.0 },
                 { "-120", 0.0 }, { "12O", 0.0 } };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ (VizidazoziEditor::parseTypedTempo (row.text), row.expected) << '"' << row.text << '"';
}

TEST_F (SourceSection, TempoFieldSetsTheTempoAndShowsWhereItCameFrom)
{
    bpmType ("120");
    EXPECT_EQ (processor.sourceBpm, 0.0) << "typed without a recording";
    EXPECT_EQ (e.bpmField.getText(), "--");
    EXPECT_EQ (e.bpmSourceText(), "");

    show (vt::test::recordingWithStems (1.0, {}));
    EXPECT_EQ (e.bpmSourceText(), "BPM: not known. Click the box and type it.");
    // The rows build on each other. Whole tempos are shown bare and others with two decimals, and
    // after 92.5 each refused text must put "92.50" back in the field.
    const struct
    {
        const char* typed;
        const char* shown;
    } rows[] = { { "120", "120" }, { "92.5", "92.50" }, { "300", "92.50" }, { "abc", "92.50" }, { "", "92.50" } };
    for (const auto& row : rows)
    {
        bpmType (row.typed);
        EXPECT_EQ (e.bpmField.getText(), row.shown) << row.typed;
    }
    EXPECT_DOUBLE_EQ (processor.sourceBpm, 92.5);
    EXPECT_EQ (e.bpmSourceLabel.getText(), "BPM, typed in.");

    const struct
    {
        int from;
        const char* text;
    } origins[] = { { vt::tempoFromName, "BPM, from the file name." },
                    { vt::tempoFromLength, "BPM, guessed from the file's length." },
                    { vt::tempoNone, "BPM." } };
    for (const auto& origin : origins)
    {
        // Only the origin changes here, not the tempo, so the caption must come from this field
        // alone.
        processor.sourceBpmFrom = origin.from;
        EXPECT_EQ (e.bpmSourceText(), origin.text);
    }

    e.bpmField.setVisible (true);
    e.bpmField.showEditor();
    auto* editor = e.bpmField.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "92.50");
    EXPECT_EQ (editor->getHighlightedText(), "92.50");
    editor->setText ("", false);
    // The x is dropped and the remaining digits are cut at six: "1x2345678" becomes 12345678 and
    // then 123456.
    editor->insertTextAtCaret ("1x2345678");
    EXPECT_EQ (editor->getText(), "123456") << "six characters of digits and full stops";
    // Passing true throws the typed text away, so closing the editor does not set a tempo of
    // 123456.
    e.bpmField.hideEditor (true);
}

TEST_F (SourceSection, CaptionNamesTheFileItsLengthAndTheSnippet)
{
    EXPECT_EQ (e.recordingCaption(), "No recording yet. Drag one onto the stage.");

    // 551250 samples at 44100 a second are 12.5 s. The folders are in the name to show that only
    // the last part reaches the caption.
    auto set = vt::test::recordingSet (juce::AudioBuffer<float> (1, 551250), 44100.0, "/home/someone/takes/take.wav");
    show (set);
    processor.liveSpan = { 1.2, 2.0 };
    EXPECT_EQ (e.recordingCaption(), "take.wav, 12.50 s. Snippet 1.20 s to 2.00 s, 0.80 s long.");

    processor.liveSpan = { 0.0, 0.0 };
    // The processor may hold the first set as well, so the flag is set on a copy that is given to
    // the editor alone.
    auto longer = vt::copySourceSet (*set);
    longer->truncated = true;
    e.shownSource = longer;
    EXPECT_EQ (e.recordingCaption(), "take.wav, 12.50 s (the first 60 s of a longer file).");
}

TEST_F (SourceSection, TwoLineCaptionMovesTheTempoRowDown)
{
    show (vt::test::recordingWithStems (1.0, {}, "/recordings/short.wav"));
    e.layoutSourceTexts();
    const int oneLine = e.bpmField.getY();
    EXPECT_EQ (oneLine, 646 + 10 + 18);

    const auto longName = "/recordings/" + juce::String::repeatedString ("a very long take name ", 5) + ".wav";
    show (vt::test::recordingWithStems (1.0, {}, longName));
    processor.liveSpan = { 0.25, 0.5 };
    e.layoutSourceTexts();
    // The long name with a snippet wraps to a second line, which costs the same 18 pixels that the
    // first line took above. The field and its label must move together.
    EXPECT_EQ (e.bpmField.getY(), oneLine + 18);
    EXPECT_EQ (e.bpmSourceLabel.getY(), oneLine + 18);
}

TEST_F (SourceSection, ShapeInfoTellsThePitchAndTheLoudness)
{
    // A span of 0.01 s is not empty, but it is too short to count as a snippet here.
    processor.liveSpan = { 1.0, 1.01 };
    EXPECT_EQ (e.shapeInfoText(),
               "Choose a snippet on the stage first: while this panel is open, the keys play it shaped.");

    // 220 Hz is MIDI note 57, called A2 where middle C is C3. The span of 3 s stays under the 20 s
    // limit, so no sentence about a limit appears.
    processor.liveSpan = { 1.0, 4.0 };
    processor.shapeInputPitch.store (220.0);
    EXPECT_EQ (e.shapeInfoText(),
               "The pitch is found before shaping: A2 (220.0 Hz). The shaped sound keeps the snippet's loudness.");

    // 25 s is over the 20 s limit, a stored pitch of 0 stands for none found, and a normalised
    // span replaces the loudness sentence with the one about NORM. One text covers all three.
    processor.liveSpan = { 0.0, 25.0 };
    processor.shapeInputPitch.store (0.0);
    processor.normaliseSettings = { false, 0.0, 25.0 };
    EXPECT_EQ (e.shapeInfoText(), "The keys play the first 20 s of the snippet. No pitch was found in the snippet, so "
                                  "ROOT sets which key plays it at its own pitch. NORM brings the shaped snippet's "
                                  "loudest peak to full level.");
}
// A new set from the sync and a stem picked by hand redraw the caption and message under the source keys; the views
// and keys that change repaint themselves, so the window is not repainted whole (that costs more than a frame).
TEST_F (SourceSection, ANewSourceRepaintsItsCaptionNotTheWholeWindow)
{
    // A recorder in the place of the component's cached image. JUCE asks it about each repaint of
    // the editor or a child, with the area in the editor's coordinates; returning true lets the
    // repaint carry on as usual.
    struct Invalidated : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            all = true;
            return true;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            areas.add (area);
            return true;
        }
        void releaseResources() override {}
        bool all = false;
        // The areas are held as a union, so many small repaints that together cover the window
        // count as a whole repaint too.
        juce::RectangleList<int> areas;
    };
    show (vt::test::recordingWithStems (2.0, {}));
    // The editor catches up with the first set before the recorder goes in, so the first step
    // holds only the changes of the new set.
    e.syncWithProcessor (false);
    auto* invalidated = new Invalidated();
    // The component takes ownership of the recorder. The raw pointer may be used only until the
    // image is replaced at the end of the test, which deletes it.
    e.setCachedComponentImage (invalidated);

    // The order matters: the second step picks "drums", which exists only in the set that the
    // first step installs.
    const std::pair<const char*, std::function<void()>> steps[] = {
        { "a new set", [this]
          {
              processor.installLoadedSource (vt::test::recordingWithStems (3.0, { "drums" }, "/recordings/other.wav"));
              e.syncWithProcessor (false);
          } },
        { "a stem by hand", [this] { e.selectSource ("drums"); } },
    };
    for (const auto& [name, step] : steps)
    {
        SCOPED_TRACE (name);
        invalidated->areas.clear();
        invalidated->all = false;
        step();
        EXPECT_TRUE (invalidated->all || invalidated->areas.containsRectangle (e.sourceTextArea())) << "the caption redraws";
        EXPECT_FALSE (invalidated->all);
        EXPECT_FALSE (invalidated->areas.containsRectangle (e.getLocalBounds()));
    }
    e.setCachedComponentImage (nullptr);
}
} // namespace

// The ticks lay the SOURCE texts out only when what places them changed; each change below must still move the
// tempo row to where a fresh layout puts it.
TEST_F (SourceSection, TicksKeepTheTextsWhereAFreshLayoutPutsThem)
{
    const juce::String longPath = "/recordings/a rather long name for a recording of the whole band rehearsing.wav";
    const auto setSpan = [this] (double start, double end) {
        const juce::ScopedLock sl (processor.stateLock);
        processor.liveSpan = { start, end };
    };
    struct Row
    {
        const char* what;
        std::function<void()> change;
    };
    // The rows add up: the message is shown while the long name and the snippet are still in
    // place, and each later row takes one thing away again.
    const Row rows[] = {
        { "a short name", [&] { show (vt::test::recordingWithStems (3.0, {}, "/recordings/a.wav")); } },
        { "a long name", [&] { show (vt::test::recordingWithStems (3.0, {}, longPath)); } },
        { "a snippet chosen", [&] { setSpan (0.5, 1.75); } },
        { "a message shown", [&] { e.messageLine = "A message that takes the caption's second line."; } },
        { "the message gone", [&] { e.messageLine.clear(); } },
        { "the snippet gone", [&] { setSpan (0.0, 0.0); } },
    };
    std::set<int> places;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        row.change();
        // The tick is called directly, so exactly one runs between the change and the reading. The
        // position must be read before layoutSourceTexts, which would hide a tick that left the
        // row behind.
        e.timerCallback();
        const int ticked = e.bpmField.getY();
        e.layoutSourceTexts();
        EXPECT_EQ (ticked, e.bpmField.getY());
        places.insert (e.bpmField.getY());
    }
    // The rows move the row at all, or they would show nothing.
    EXPECT_GE (places.size(), 2u);
}
