// The message under the source keys as the window lays it out: a notice about the made sound that goes when
// another sound is made, a finished separation said in words that fit (its whole sentence in the tooltip), a
// double or triple click on SEPARATE that does not cancel what it started, and a refused tempo that says why.
// Pictures of each, at 85 % and 150 %, go to the snapshot folder.
#include "SectionTestKit.h"
#include "platform/DoubleClickTime.h"
#include "stems/StemModelFiles.h"
#include "support/AudioFixtures.h"
#include "support/ScopedAppData.h"

namespace
{
using vt::test::EditorFixture;
constexpr int timeoutMs = 10000;
constexpr int makeTimeoutMs = 300000;
const float snapshotScales[] = { 0.85f, 1.5f };

// The characters a laid-out block shows, spaces left out, as the reader sees them.
juce::String inkedText (const juce::GlyphArrangement& glyphs)
{
    juce::String text;
    for (const auto& glyph : glyphs)
        if (! glyph.isWhitespace())
            text << juce::String::charToString (glyph.getCharacter());
    return text;
}

struct SourceMessage : EditorFixture
{
    VizidazoziWindow& window = open();
    VizidazoziEditor& e = window.editor;

    void SetUp() override
    {
        EditorFixture::SetUp();
        e.stopTimer();
    }

    // The message block exactly as paintSourceTexts lays it out.
    VizidazoziEditor::TextBlock shownMessage()
    {
        e.layoutSourceTexts();
        const float top = e.sourceMessageTop();
        return VizidazoziEditor::layoutTextBlock (e.sourceMessage().text, e.look.regularFont (12.5f),
                                                  (float) e.leftColumn.getX(), top, (float) e.leftColumn.getWidth(),
                                                  VizidazoziEditor::sourceMessageLinesFrom (top));
    }

    // What the reader finds in the source section: the message shown whole, nothing cut to an ellipsis.
    juce::String readMessage()
    {
        const auto block = shownMessage();
        const auto inked = inkedText (block.glyphs);
        EXPECT_EQ (inked, e.sourceMessage().text.removeCharacters (" ")) << "the message is cut off";
        return e.sourceMessage().text;
    }

    void snapshotSourceSection (const juce::String& name)
    {
        for (const float scale : snapshotScales)
        {
            window.setScale (scale);
            const auto area = e.sourceTextArea().withTop (e.leftColumn.getY()).withHeight (260);
            vt::test::writeSnapshot (e.createComponentSnapshot (area, true, scale),
                                     name + "-" + juce::String (juce::roundToInt (scale * 100.0f)));
        }
        window.setScale (1.0f);
    }
};

//==================================================================================================
// A notice about the made sound

TEST_F (SourceMessage, TheStemNoticeGoesWhenANewMakeInstallsAnotherSound)
{
    const juce::TemporaryFile recording ("Chord.wav");
    ASSERT_TRUE (vt::test::writeFixture (recording.getFile(), 44100.0, 2, 44100));
    {
        const juce::ScopedLock sl (processor.stateLock);
        processor.currentSource = nullptr;
        processor.savedSound = std::make_unique<juce::XmlElement> ("Sound");
        processor.savedSound->setAttribute ("recording", recording.getFile().getFullPathName());
        processor.savedSound->setAttribute ("sourceId", "other");
    }
    const juce::String notice = "This sound was made from the other stem. Press SEPARATE to make the stems again.";
    e.sourceWave.onEmptyClick();
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return e.messageLine == notice; }, timeoutMs)) << e.messageLine;
    e.syncWithProcessor (false);
    EXPECT_EQ (readMessage(), notice);
    EXPECT_TRUE (e.sourceMessage().isError);
    snapshotSourceSection ("source-message-stem-notice");

    // Ticks without a MAKE leave it.
    for (int tick = 0; tick < 5; ++tick)
        e.timerCallback();
    EXPECT_EQ (readMessage(), notice);

    processor.resetSnippets (0.2, 0.9);
    e.refreshMakeState();
    ASSERT_TRUE (e.makeKey.isEnabled());
    e.makeKey.onClick();
    ASSERT_TRUE (processor.makeState.running.load()) << processor.getStatusText();
    e.refreshMakeState();
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! processor.makeState.running.load(); }, makeTimeoutMs));
    e.timerCallback();
    ASSERT_NE (processor.getCurrentSound(), nullptr) << processor.getStatusText();
    EXPECT_FALSE (inkedText (shownMessage().glyphs).contains ("stem")) << e.sourceMessage().text;
    snapshotSourceSection ("source-message-after-make");

    // Another message that took the line is not the notice's to take away.
    e.showMessage ("Loading take.wav...", false, VizidazoziEditor::MessageAbout::other);
    e.retireMessage (VizidazoziEditor::MessageAbout::madeSound);
    EXPECT_EQ (readMessage(), "Loading take.wav...");
}

//==================================================================================================
// A finished separation's sentence

TEST_F (SourceMessage, AFinishedSeparationIsSaidInWordsThatFitWithTheWholeSentenceInTheTooltip)
{
    vt::test::showRecording (processor, e, vt::test::recordingWithStems (2.0, { "bass", "drums", "vocals", "other" }));
    processor.resetSnippets (0.25, 1.5);
    struct Row
    {
        const char* what;
        juce::String status, shown;
    };
    const juce::String first = "Separated 60.00 s of audio in 63.20 s on the main processor.";
    const Row rows[] = {
        { "no graphics processor on this system",
          first + " Getting the model ready took 2.10 s of that. The graphics processor was not used: on this system "
                  "ONNX Runtime runs models on the main processor only.",
          first + " The graphics processor is not used here." },
        { "the graphics processor failed",
          "Separated 60.00 s of audio in 63.20 s on the main processor. The graphics processor could not run this "
          "model: the device was removed or stopped responding while the model ran (887A0005).",
          first + " The graphics processor could not run the model." },
        { "on the graphics card", "Separated 60.00 s of audio in 12.34 s on the graphics card (DirectML).",
          "Separated 60.00 s of audio in 12.34 s on the graphics card (DirectML)." },
        { "cancelled", vt::SeparationJob::cancelledText, vt::SeparationJob::cancelledText },
    };
    for (const bool bpmRow : { true, false })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.what) + (bpmRow ? ", under the tempo row" : ""));
            e.messageLine.clear();
            e.separationStatus = { false, 1.0, row.status, false };
            e.bpmField.setVisible (bpmRow);
            e.bpmSourceLabel.setVisible (bpmRow);
            // As the sync does: the texts' layout first, then the tooltip's place over the message.
            e.layoutSourceTexts();
            e.placeMessageTip();

            const auto shown = readMessage();
            EXPECT_EQ (shown, row.shown);
            EXPECT_FALSE (shown.contains ("ONNX")) << "a library's name";

            // The pointer over the message's first line finds the whole sentence, when the line shortened it.
            const auto block = shownMessage();
            const auto at = block.glyphs.getBoundingBox (0, 1, true).getCentre().toInt();
            auto* client = dynamic_cast<juce::TooltipClient*> (e.getComponentAt (at));
            const auto tip = client != nullptr ? client->getTooltip() : juce::String();
            EXPECT_EQ (tip, row.shown == row.status ? juce::String() : row.status);
            if (bpmRow && row.shown != row.status)
                snapshotSourceSection (juce::String ("source-message-separated-") + juce::String (&row - rows));
        }
}

//==================================================================================================
// SEPARATE pressed several times in a row

// A separation held at its model's load, so it keeps running until the row lets it go.
struct HeldSeparation
{
    explicit HeldSeparation (VizidazoziProcessor& p) : processor (p)
    {
        vt::SharedStemModel::Loader loader;
        loader.open = [go = letGo] (const juce::String&, const juce::File&, bool, juce::String& error) {
            go->wait (timeoutMs);
            error = "The model could not be loaded.";
            return std::shared_ptr<vt::OnnxStemSeparator>();
        };
        processor.separationJob = std::make_unique<vt::SeparationJob> (std::make_shared<vt::SharedStemModel> (loader));
    }

    // Lets the job end and waits for it; its last sentence.
    juce::String finish()
    {
        letGo->signal();
        auto& job = *processor.separationJob;
        EXPECT_TRUE (vt::test::pumpMessagesUntil (
            [&] { return ! job.isThreadRunning() && job.model->getState() != vt::SharedStemModel::State::Loading; },
            timeoutMs));
        return job.getStatus().text;
    }

    VizidazoziProcessor& processor;
    std::shared_ptr<juce::WaitableEvent> letGo = std::make_shared<juce::WaitableEvent> (true);
};

TEST_F (SourceMessage, QuickPressesOnSeparateBelongToTheStartTheyFollow)
{
    const vt::test::ScopedAppData appData;
    vt::stemModelsFolder().createDirectory();
    vt::stemModelsFolder().getChildFile ("Held.onnx").replaceWithText ("held");
    vt::test::showRecording (processor, e, vt::test::recordingWithStems (1.0, {}));

    juce::uint32 now = 100000;
    e.millisecondClock = [&now] { return now; };
    const auto doubleClick = (juce::uint32) vt::doubleClickMilliseconds();
    struct Row
    {
        const char* what;
        std::vector<juce::uint32> pressesAfterTheFirst; // milliseconds after the press before
        bool cancelled;
    };
    const Row rows[] = {
        { "a double click", { doubleClick / 3 }, false },
        { "a triple click", { doubleClick / 3, doubleClick / 3 }, false },
        { "a press at the double-click time", { doubleClick }, false },
        { "slow presses, each within the double-click time of the one before", { doubleClick - 50, doubleClick - 50 }, false },
        { "a press after the double-click time", { doubleClick + 1 }, true },
        { "a double click, then a press later", { doubleClick / 3, doubleClick + 1 }, true },
    };
    const auto centre = e.separateKey.getLocalBounds().getCentre().toFloat();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        HeldSeparation held (processor);
        vt::test::clickAt (e.separateKey, centre);
        ASSERT_TRUE (processor.separationJob->getStatus().running);
        EXPECT_EQ (e.separateKey.getButtonText(), "CANCEL");
        for (const auto gap : row.pressesAfterTheFirst)
        {
            now += gap;
            vt::test::clickAt (e.separateKey, centre);
        }
        const auto last = held.finish();
        EXPECT_EQ (last == vt::SeparationJob::cancelledText, row.cancelled) << last;
        e.syncWithProcessor (false);
        EXPECT_EQ (readMessage(), e.shortSeparationText (last));
        now += 10 * doubleClick;
    }
}

//==================================================================================================
// The tempo field

TEST_F (SourceMessage, ARefusedTempoSaysWhyAndAnAcceptedOneTakesThatAway)
{
    vt::test::showRecording (processor, e, vt::test::recordingWithStems (2.0, {}));
    processor.setSourceTempo (120.0);
    e.bpmTextChanged();
    e.bpmField.setVisible (true);

    // As a user types: the field's own filter sees every key, then Return commits.
    auto type = [this] (const juce::String& keys) {
        e.bpmField.showEditor();
        auto* field = e.bpmField.getCurrentTextEditor();
        ASSERT_NE (field, nullptr);
        field->selectAll();
        field->insertTextAtCaret (keys);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The field hands Return over through a posted message.
        ASSERT_TRUE (vt::test::pumpMessagesUntil ([this] { return e.bpmField.getCurrentTextEditor() == nullptr; }, timeoutMs));
    };
    struct Row
    {
        const char* keys;
        double tempo;
        juce::String message; // empty: none
    };
    const Row rows[] = {
        { "abc", 120.0, "Type the tempo as a number from 15 to 240, then press Return. The tempo stays at 120 BPM." },
        { "9999", 120.0, "9999 BPM is outside the tempos Vizidazozi takes, 15 to 240 BPM. The tempo stays at 120 BPM." },
        { "14.9", 120.0, "14.9 BPM is outside the tempos Vizidazozi takes, 15 to 240 BPM. The tempo stays at 120 BPM." },
        { "98.5", 98.5, {} },
        { "", 98.5, "Type the tempo as a number from 15 to 240, then press Return. The tempo stays at 98.50 BPM." },
        { "240", 240.0, {} },
    };
    int shots = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("typed \"") + row.keys + "\"");
        type (row.keys);
        EXPECT_DOUBLE_EQ (processor.sourceBpm, row.tempo);
        EXPECT_EQ (readMessage(), row.message);
        EXPECT_EQ (e.sourceMessage().isError, row.message.isNotEmpty());
        if (row.message.isNotEmpty() && shots++ < 2)
            snapshotSourceSection ("source-message-tempo-" + juce::String (shots));
    }
}
} // namespace
