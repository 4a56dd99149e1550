// The SHAPE panel opened by the editor over a real processor: SHAPE mode while it is open, the preview the keys
// play, the card order reaching the SHAPE job, the three ways it closes, and SHAPE jobs or a MAKE still running
// on their own threads while it closes.
#include "editor/EditorTestKit.h"
#include "making/MakeLoops.h"
#include "panels/ZavikShapePanel.h"
#include "support/MakeFixtures.h"
#include "support/MakeGate.h"
#include "support/MessagePump.h"
#include "support/ShapeJobGate.h"

namespace
{
using Stage = VizidazoziProcessor::ShapeJobStage;
using vt::test::pumpMessagesFor;
using vt::test::pumpMessagesUntil;
constexpr double rate = 48000.0;
// Both limits are in milliseconds and only stop a wait that would otherwise hang the run; a test
// goes on as soon as the state it waits for is there.
constexpr int jobTimeoutMs = 60000;
constexpr int makeTimeoutMs = 300000;
constexpr int blockSize = 256;
// Process numbers. They index cardSpecs() and the panel's cards, and they are the values a
// ShapeOrder lists slot by slot.
constexpr int eqCard = 0, driveCard = 1, foldCard = 2, crushCard = 3;

// Root mean square over all samples of all channels. The divisor is at least 1, so an empty buffer
// gives 0 instead of a division by zero.
double rms (const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / std::max (1, b.getNumChannels() * b.getNumSamples()));
}

// Adds two gates to the editor fixture, which hold SHAPE jobs and MAKE on their worker threads at
// a chosen stage. The tests call updateShapePreview() themselves instead of waiting for the watch,
// so they know when a job has been asked for.
class ShapePanelInEditor : public vt::test::EditorFixture
{
public:
    void SetUp() override
    {
        EditorFixture::SetUp();
        processor.shapeJobHook = shapeGate.hook();
    }

    void TearDown() override
    {
        // Both gates open before the waits below. A test that stopped at a failed assertion may
        // have left a job held, and that job would keep its pool busy until the timeout.
        shapeGate.open();
        makeGate.open();
        processor.shapePool.waitForIdle (jobTimeoutMs);
        processor.filesPool.waitForIdle (makeTimeoutMs);
        // The gates go before the processor: no job may reach them afterwards.
        processor.shapeJobHook = nullptr;
        processor.makeState.watch = nullptr;
        EditorFixture::TearDown();
    }

    void installTone()
    {
        auto set = std::make_shared<vt::SourceSet>();
        set->name = "/nowhere/tone.wav";
        set->sampleRate = rate;
        auto audio = vt::test::pluckedNote (220.0, 3.0, rate);
        // The length has to be read before the buffer is moved into the entry two lines down.
        set->length = audio.getNumSamples();
        set->serial = vt::nextSourceSerial();
        set->entries.push_back ({ "original", std::make_shared<const juce::AudioBuffer<float>> (std::move (audio)) });
        {
            // The lock covers the installation only; its scope ends before resetSnippets() is
            // called.
            const juce::ScopedLock sl (processor.stateLock);
            processor.installLoadedSource (set);
        }
        processor.resetSnippets (0.5, 1.5);
    }

    // Looks the panel up afresh on each call, because closing sets the editor's pointer to null. A
    // null result means that no SHAPE panel is open.
    vt::ShapePanel* panel() { return dynamic_cast<vt::ShapePanel*> (editor().shapePanel.get()); }

    // Opens the panel through the editor, so SHAPE mode starts as it does in use. The reference is
    // good only until the panel closes; the tests do not touch it after closed() has succeeded.
    vt::ShapePanel& show()
    {
        editor().showShapePanel();
        EXPECT_NE (panel(), nullptr);
        return *panel();
    }

    bool shapeIdle() { return processor.shapePool.waitForIdle (jobTimeoutMs); }

    // A click as the framework delivers it, from the message loop.
    static void click (juce::Button& key)
    {
        // triggerClick() only posts a message, so without pumping the loop afterwards the key's
        // handler would not have run when this returns.
        key.triggerClick();
        pumpMessagesFor (20);
    }

    // The panel goes from a posted message, so this pumps the loop until the editor has let it go,
    // and gives false after two seconds.
    bool closed()
    {
        return pumpMessagesUntil ([this] { return editor().shapePanel == nullptr; }, 2000);
    }

    bool on (int process)
    {
        // getValue() is normalised to 0..1, so a switch reads 0 or 1 and 0.5 separates the two.
        return processor.parameters.getParameter (vt::ShapePanel::cardSpecs()[(size_t) process].onParameterId)
                   ->getValue()
               > 0.5f;
    }

    // One key held for a while and let go, after the preview has taken up its newest sound.
    juce::AudioBuffer<float> playKey()
    {
        // The recording is 60 blocks of 256 samples, 15360 in all, or 0.32 s at 48 kHz.
        juce::AudioBuffer<float> block (2, blockSize), played (2, 60 * blockSize);
        const auto render = [&] (juce::MidiBuffer midi)
        {
            block.clear();
            processor.processBlock (block, midi);
        };
        // Eight blocks without a key give the audio side time to take up the newest preview sound
        // before the note starts.
        for (int b = 0; b < 8; ++b)
            render ({});
        played.clear();
        for (int b = 0; b < 60; ++b)
        {
            juce::MidiBuffer midi;
            // The key goes down on the first recorded sample and up at block 40, sample 10240. The
            // last 20 blocks therefore record what sounds after the release.
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            if (b == 40)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
            render (midi);
            for (int ch = 0; ch < 2; ++ch)
                played.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        }
        // These 40 blocks are not recorded. They give the released note time to die away, so it
        // does not run into the next call's recording.
        for (int b = 0; b < 40; ++b)
            render ({});
        return played;
    }

    vt::test::ShapeJobGate shapeGate;
    vt::test::MakeGate makeGate;
};

//==================================================================================================
TEST_F (ShapePanelInEditor, OpensOnceInShapeModeAndClosingTheWindowEndsIt)
{
    auto& e = open().editor;
    // A plain component takes the overlay's place; the test only needs to see that opening the
    // panel removes it.
    e.modulationOverlay = std::make_unique<juce::Component>();
    e.addAndMakeVisible (*e.modulationOverlay);

    auto& first = show();
    EXPECT_EQ (e.modulationOverlay, nullptr) << "the overlay closes first";
    EXPECT_TRUE (processor.shapeMode.load());
    EXPECT_EQ (first.getBounds(), e.getLocalBounds());
    EXPECT_TRUE (first.isVisible());
    EXPECT_EQ (vt::test::topmostBelowTooltips (e), &first) << "above every other child";
    EXPECT_TRUE (first.infoText != nullptr);
    EXPECT_EQ (first.infoText(), e.shapeInfoText());

    e.showShapePanel(); // a double click on SHAPE
    EXPECT_EQ (panel(), &first);
    // The pointer check above would miss a second panel that was added as a child but is not the
    // one the editor holds, so the children are counted too.
    int panels = 0;
    for (auto* child : e.getChildren())
        panels += dynamic_cast<vt::ShapePanel*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (panels, 1);

    // Destroys the editor with the panel still open, without DONE or Escape. The processor lives
    // on and must be told all the same. The references e and first are dead from here on.
    window.reset();
    EXPECT_FALSE (processor.shapeMode.load());
    EXPECT_TRUE (processor.shapePreview.releaseAll.load()) << "the preview lets its keys go";
}

TEST_F (ShapePanelInEditor, TurningACardOnMakesThePreviewPlayTheShapedSnippet)
{
    installTone();
    processor.prepareToPlay (rate, blockSize);
    open();
    show();
    // Any job that opening the panel asked for must have ended, or the result read next could
    // still change.
    ASSERT_TRUE (shapeIdle());
    EXPECT_EQ (processor.getShapeResult().audio, nullptr) << "no card on: the keys play the snippet as it is";
    const auto plain = playKey();
    ASSERT_GT (rms (plain), 0.01) << "SHAPE mode sends the keys to the preview";

    click (panel()->cards[crushCard]->onKey);
    ASSERT_TRUE (on (crushCard));
    processor.updateShapePreview(); // the watch's step
    ASSERT_TRUE (shapeIdle());
    ASSERT_NE (processor.getShapeResult().audio, nullptr);
    const auto crushed = playKey();

    // Both recordings have the note on at sample 0, so they can be subtracted sample by sample. If
    // plain has an RMS of 0.1, the difference must exceed 0.02, which a preview still playing the
    // old snippet should not reach.
    auto difference = crushed;
    for (int ch = 0; ch < 2; ++ch)
        difference.addFrom (ch, 0, plain, ch, 0, plain.getNumSamples(), -1.0f);
    EXPECT_GT (rms (difference), 0.2 * rms (plain));
    processor.releaseResources();
}

TEST_F (ShapePanelInEditor, ACardOrderDraggedOnThePanelReachesTheShapeJob)
{
    installTone();
    open();
    auto& p = show();
    click (p.cards[eqCard]->onKey);
    click (p.cards[driveCard]->onKey);
    // Brings the job up to date with both cards first, so that later steps of the generation
    // counter come from the order alone.
    processor.updateShapePreview();
    ASSERT_TRUE (shapeIdle());
    const int before = processor.shapeGeneration.load();

    auto& drive = *p.cards[driveCard];
    const juce::Point<int> grab { 100, 30 };
    vt::test::pressAt (drive, grab.toFloat());
    // The mouse position is worked out on the panel and then turned into the card's own
    // coordinates. DRIVE sits one slot, 243 px, to the right of slot 0, so the drag goes from
    // (100, 30) to (-143, 30).
    const auto target = vt::ShapePanel::slotBounds (p.boxOrigin(), 0).getPosition() + grab;
    vt::test::dragTo (drive, (target - drive.getPosition()).toFloat());
    processor.updateShapePreview();
    EXPECT_EQ (processor.shapeGeneration.load(), before) << "nothing is written while the card is held";

    vt::test::releaseAt (drive, grab.toFloat());
    // DRIVE, process 1, now comes first and EQ second; the other processes keep their places.
    const vt::ShapeOrder expected { 1, 0, 2, 3, 4, 5, 6, 7 };
    EXPECT_EQ (processor.readShapeSettings().order, expected);
    processor.updateShapePreview();
    EXPECT_EQ (processor.shapeGeneration.load(), before + 1);
    EXPECT_EQ (processor.lastShapeRequest.settings.order, expected);
    ASSERT_TRUE (shapeIdle());
    // The finished generation equals the requested one, so the job for the new order ran to its
    // end and was not dropped.
    EXPECT_EQ (processor.shapeFinishedGeneration.load(), before + 1);
}

TEST_F (ShapePanelInEditor, EscapeRestoresEverythingAndEndsShapeMode)
{
    installTone();
    open();
    // Written before the panel opens, so it belongs to what Escape brings back. An order other
    // than the default tells restoring from resetting.
    vt::writeShapeOrder (processor.parameters, { 2, 0, 1, 3, 4, 5, 6, 7 });
    auto& p = show();
    click (p.randomKey);
    click (p.randomKey);
    ASSERT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_NE (editor().shapePanel, nullptr) << "closed from a posted message, never inside its own handler";
    ASSERT_TRUE (closed());

    EXPECT_FALSE (processor.shapeMode.load());
    EXPECT_TRUE (processor.shapePreview.releaseAll.load());
    EXPECT_FALSE (processor.anyShapeProcessOn());
    EXPECT_EQ (processor.readShapeSettings().order, (vt::ShapeOrder { 2, 0, 1, 3, 4, 5, 6, 7 }));
    EXPECT_FALSE (processor.makeState.running.load());
}

TEST_F (ShapePanelInEditor, APressOnTheStageCancelsThePanel)
{
    open();
    auto& p = show();
    click (p.cards[foldCard]->onKey);
    ASSERT_TRUE (on (foldCard));
    // The press alone cancels; no release is sent.
    vt::test::pressAt (p, { 640.0f, 200.0f });
    ASSERT_TRUE (closed());
    EXPECT_FALSE (on (foldCard));
    EXPECT_FALSE (processor.shapeMode.load());
}

TEST_F (ShapePanelInEditor, DoneWithNothingChangedClosesWithoutMake)
{
    open();
    auto& p = show();
    const int generation = processor.makeState.generation.load();
    // This test installs no source, so a MAKE that was asked for and refused could leave the
    // counter as it is. Comparing the status text as well covers that case.
    const auto status = processor.getStatusText();
    p.updateDoneKey();
    ASSERT_EQ (p.doneKey.getButtonText(), "DONE");
    click (p.doneKey);
    ASSERT_TRUE (closed());
    EXPECT_FALSE (processor.shapeMode.load());
    EXPECT_EQ (processor.makeState.generation.load(), generation);
    EXPECT_EQ (processor.getStatusText(), status) << "MAKE was not even asked";
}

// The SHAPE job for the new card is held on its thread while DONE AND MAKE closes the panel and MAKE starts:
// the result it then publishes stands, and MAKE makes the sound from the shaped snippet.
TEST_F (ShapePanelInEditor, DoneAndMakeKeepsTheShapeAndMakesTheSoundFromIt)
{
    installTone();
    int shapedCalls = 0;
    double pitchBeforeShaping = 0.0;
    // The gate is opened before MAKE starts, so it holds nothing here and only serves to carry the
    // callback below.
    makeGate.open();
    makeGate.watch.shaped = [&] (const juce::AudioBuffer<float>&, double hz)
    {
        ++shapedCalls; // one MAKE at a time, and the test reads it only after MAKE ended
        pitchBeforeShaping = hz;
    };
    processor.makeState.watch = &makeGate.watch;

    open();
    auto& p = show();
    ASSERT_TRUE (shapeIdle());
    // Set only once the pool is idle, so the gate catches the job for CRUSH and not one from
    // opening the panel.
    shapeGate.holdAt (Stage::started);
    click (p.cards[crushCard]->onKey);
    processor.updateShapePreview();
    ASSERT_TRUE (shapeGate.waitUntilHolding());

    p.updateDoneKey();
    ASSERT_EQ (p.doneKey.getButtonText(), "DONE AND MAKE");
    click (p.doneKey);
    ASSERT_TRUE (closed());
    EXPECT_FALSE (processor.shapeMode.load());
    // MAKE is under way although the SHAPE job is still held at its first stage, so DONE did not
    // wait for that job.
    EXPECT_TRUE (processor.makeState.running.load());
    EXPECT_TRUE (on (crushCard)) << "DONE keeps the change";

    shapeGate.open();
    ASSERT_TRUE (shapeIdle());
    EXPECT_NE (processor.getShapeResult().audio, nullptr) << "the shaped snippet stays for the stage";

    // The message loop must run while MAKE works, so this pumps instead of blocking. The wait on
    // the pool that follows makes sure the worker is finished before its counters are read.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! processor.makeState.running.load(); }, makeTimeoutMs));
    ASSERT_TRUE (processor.filesPool.waitForIdle (makeTimeoutMs));
    EXPECT_EQ (shapedCalls, 1);
    // The pitch handed over before shaping is that of the plucked note from installTone(), 220 Hz,
    // so CRUSH has not disturbed the detection.
    EXPECT_NEAR (pitchBeforeShaping, 220.0, 2.0);
    EXPECT_NE (processor.getCurrentSound(), nullptr) << processor.getStatusText();
}

TEST_F (ShapePanelInEditor, DoneAndMakeWhileMakeRunsOnlyClosesThePanel)
{
    installTone();
    processor.makeState.watch = &makeGate.watch;
    // An empty answer means that MAKE has started. The gate has not been opened in this test, so
    // MAKE stops there and is still running when DONE is clicked.
    ASSERT_EQ (processor.startMake(), "");
    ASSERT_TRUE (makeGate.waitUntilHolding());
    const int generation = processor.makeState.generation.load();

    open();
    auto& p = show();
    click (p.cards[foldCard]->onKey);
    p.updateDoneKey();
    ASSERT_EQ (p.doneKey.getButtonText(), "DONE AND MAKE");
    click (p.doneKey);
    ASSERT_TRUE (closed());
    EXPECT_FALSE (processor.shapeMode.load());
    EXPECT_EQ (processor.makeState.generation.load(), generation) << "no second MAKE";
    EXPECT_TRUE (processor.makeState.running.load());

    makeGate.open();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! processor.makeState.running.load(); }, makeTimeoutMs));
}

// The SHAPE job for a card switched on is held after shaping while Escape closes the panel: once the watch
// has seen the card off again, the held job's result must never reach the stage or the preview.
TEST_F (ShapePanelInEditor, EscapeWhileAShapeJobRunsLeavesNoShapedResult)
{
    installTone();
    open();
    auto& p = show();
    ASSERT_TRUE (shapeIdle());
    shapeGate.holdAt (Stage::shaped);
    click (p.cards[foldCard]->onKey);
    processor.updateShapePreview();
    ASSERT_TRUE (shapeGate.waitUntilHolding());

    ASSERT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (closed());
    // The card is off again, and this step lets the processor notice it while the job is still
    // held. The two counters are read after it, so that only the held job could move them from
    // here on.
    processor.updateShapePreview(); // the watch's next step
    const int published = processor.shapeResultCounter.load();
    const int finished = processor.shapeFinishedGeneration.load();

    shapeGate.open();
    ASSERT_TRUE (shapeIdle());
    EXPECT_EQ (processor.getShapeResult().audio, nullptr);
    EXPECT_EQ (processor.shapeResultCounter.load(), published);
    EXPECT_EQ (processor.shapeFinishedGeneration.load(), finished) << "the preview got no sound from it";
}
} // namespace
