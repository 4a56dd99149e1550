// Dropping a recording on the window: which names are accepted, the veil, what a drop does with and without
// Shift, a drop through the window's peer, the Shift reading itself, and the reload of a saved sound's recording.
#include "EditorTestKit.h"
#include "platform/ShiftKey.h"
#include "support/AudioFixtures.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace
{
using vt::test::EditorFixture;
using vt::test::pumpMessages;

std::shared_ptr<vt::SourceSet> loadedSet (const juce::String& path)
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = path;
    set->length = 441;
    set->serial = vt::nextSourceSerial();
    set->entries.push_back ({ "original", std::make_shared<juce::AudioBuffer<float>> (2, 441) });
    return set;
}

struct EditorDrop : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        folder.createDirectory();
    }
    void TearDown() override
    {
        EditorFixture::TearDown();
        folder.deleteRecursively();
    }

    juce::String recording (const juce::String& name)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (vt::test::writeFixture (file, 44100.0, 2, 22050)) << name;
        return file.getFullPathName();
    }

    juce::String textFile()
    {
        const auto file = folder.getChildFile ("notes.txt");
        file.replaceWithText ("not a recording");
        return file.getFullPathName();
    }

    VizidazoziEditor& openStill()
    {
        auto& e = open().editor;
        e.stopTimer();
        return e;
    }

    juce::RangedAudioParameter& volume() { return *processor.parameters.getParameter ("volume"); }

    // The ticks after a drop: its file is read on another thread, the result reaches the window, and the stage
    // takes it two frames later.
    static void finishImport (VizidazoziEditor& e)
    {
        for (int i = 0; i < 2000 && (e.imports.pending() || e.stageSyncDeferred); ++i)
            pumpMessages (5);
        EXPECT_FALSE (e.imports.pending()) << "the dropped file was not read";
        EXPECT_FALSE (e.stageSyncDeferred) << "the stage never took the dropped recording";
    }

    juce::File folder = juce::File::createTempFile ("drops");
};

TEST_F (EditorDrop, InterestFollowsTheRegisteredFormatsIgnoringCase)
{
    auto& e = openStill();
    juce::StringArray extensions;
    for (auto* format : processor.formatManager)
        extensions.addArray (format->getFileExtensions());
    ASSERT_FALSE (extensions.isEmpty());

    for (auto extension : extensions)
    {
        SCOPED_TRACE (extension.toStdString());
        if (! extension.startsWithChar ('.'))
            extension = "." + extension;
        EXPECT_TRUE (e.isInterestedInFileDrag ({ "/music/take" + extension }));
        EXPECT_TRUE (e.isInterestedInFileDrag ({ "/music/TAKE" + extension.toUpperCase() }));
    }

    const auto accepted = "/music/take" + (extensions[0].startsWithChar ('.') ? extensions[0] : "." + extensions[0]);
    struct Row { const char* what; juce::StringArray files; bool interested; };
    const Row rows[] = {
        { "a text file", { "/music/notes.txt" }, false },
        { "nothing", {}, false },
        { "a folder named like a recording", { accepted + "/notes.txt" }, false },
        { "a name without an extension", { "/music/take" }, false },
        { "a text file beside a recording", { "/music/notes.txt", accepted }, true },
    };
    for (const auto& row : rows)
        EXPECT_EQ (e.isInterestedInFileDrag (row.files), row.interested) << row.what;
}

TEST_F (EditorDrop, VeilCoversTheStageOnlyWhileAnAcceptedFileHovers)
{
    auto& e = openStill();
    auto veil = [&e] { return vt::test::paintInto (1280, 1080, [&e] (juce::Graphics& g) { e.paintOverChildren (g); }); };
    const auto tint = e.look.gradientColourAt (0.5f);

    EXPECT_EQ (vt::test::pixelAt (veil(), 100, 120).getAlpha(), 0);

    e.fileDragEnter ({ "/music/take.wav" }, 10, 10);
    EXPECT_TRUE (e.dropHover);
    const auto image = veil();
    const auto inside = vt::test::pixelAt (image, 100, 120);
    EXPECT_NEAR (inside.getAlpha(), 26, 1);
    EXPECT_NEAR (inside.getRed(), tint.getRed(), 12);
    EXPECT_NEAR (inside.getBlue(), tint.getBlue(), 12);
    EXPECT_EQ (vt::test::pixelAt (image, 22, 120).getAlpha(), 0) << "the veil spills past the stage";
    EXPECT_EQ (vt::test::pixelAt (image, 100, 440).getAlpha(), 0) << "the veil spills below the stage";
    EXPECT_GT (vt::test::pixelAt (image, 24, 250).getAlpha(), 100) << "no outline on the left edge";

    e.fileDragExit ({ "/music/take.wav" });
    EXPECT_FALSE (e.dropHover);
    EXPECT_EQ (vt::test::pixelAt (veil(), 100, 120).getAlpha(), 0);

    e.fileDragEnter ({ "/music/take.wav" }, 10, 10);
    e.filesDropped ({}, 10, 10);
    EXPECT_FALSE (e.dropHover) << "a drop of nothing left the veil up";
}

TEST_F (EditorDrop, DropLoadsTheFirstFileAndResetsUnlessShiftIsHeld)
{
    struct Row
    {
        const char* what;
        bool textFirst, shift;
        bool loads, knobsReset;
        int root;
        int lfoPage; // shown after the drop; LFO 3's page was shown before it
    };
    const Row rows[] = {
        { "a recording", false, false, true, true, 49, 0 },
        { "with Shift", false, true, true, false, 49, 2 },
        { "a text file first", true, false, false, false, -1, 2 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        window.reset();
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.currentSource = nullptr;
        }
        processor.suggestedRootNote = -1;
        auto& e = openStill();
        e.isShiftDown = [shift = row.shift] { return shift; };

        volume().setValueNotifyingHost (0.9f);
        processor.savedSound = std::make_unique<juce::XmlElement> ("Sound");
        processor.stageView = 2;
        processor.stage3D = true;
        e.showLfoPage (2);
        e.modulationOverlay = std::make_unique<juce::Component>();
        e.messageLine = "old";

        const auto wave = recording ("Bass_C#2_take.wav");
        juce::StringArray files { wave };
        if (row.textFirst)
            files.insert (0, textFile());
        e.filesDropped (files, 5, 5);
        finishImport (e);

        EXPECT_EQ (e.modulationOverlay, nullptr);
        EXPECT_EQ (processor.getCurrentSource() != nullptr, row.loads);
        EXPECT_EQ (e.shownSource, processor.getCurrentSource());
        EXPECT_EQ (processor.suggestedRootNote.load(), row.root);
        if (row.loads)
        {
            EXPECT_EQ (e.messageLine, "");
            EXPECT_FALSE (e.messageIsError);
            EXPECT_EQ (processor.getCurrentSource()->name, wave);
            EXPECT_EQ (processor.savedSound, nullptr) << "the made sound stayed with a new recording";
            EXPECT_EQ (processor.stageView, 0);
            EXPECT_FALSE (processor.stage3D);
        }
        else
        {
            EXPECT_TRUE (e.messageLine.startsWith ("Vizidazozi cannot read notes.txt")) << e.messageLine;
            EXPECT_TRUE (e.messageIsError);
            EXPECT_NE (processor.savedSound, nullptr);
            EXPECT_EQ (processor.stageView, 2);
            EXPECT_TRUE (processor.stage3D);
        }
        EXPECT_EQ (processor.lfoTab, row.lfoPage);
        for (int page = 0; page < 3; ++page)
        {
            EXPECT_EQ (e.lfoControls[(size_t) page].waveKey->isVisible(), page == row.lfoPage) << "LFO " << page + 1;
            EXPECT_EQ (e.lfoTabKeys[(size_t) page].getToggleState(), page == row.lfoPage) << "LFO " << page + 1;
        }
        if (row.knobsReset)
            EXPECT_FLOAT_EQ (volume().getValue(), volume().getDefaultValue());
        else
            EXPECT_FLOAT_EQ (volume().getValue(), 0.9f);
    }
}

TEST_F (EditorDrop, RootNoteFromTheFileName)
{
    struct Row { const char* name; int root; };
    const Row rows[] = {
        { "Bass_C#2_take.wav", 49 }, // pitch class 1, octave 2
        { "a_take.wav", 69 },        // A without an octave
        { "PianoC3.wav", 60 },
        { "Kick_01.wav", -1 },
    };
    auto& e = openStill();
    for (const auto& row : rows)
    {
        e.filesDropped ({ recording (row.name) }, 0, 0);
        finishImport (e);
        EXPECT_EQ (processor.suggestedRootNote.load(), row.root) << row.name;
    }
}

TEST_F (EditorDrop, DropThroughTheWindowPeerRaisesAndClearsTheVeil)
{
    auto& w = open();
    w.setVisible (true);
    w.addToDesktop (0);
    auto& e = w.editor;
    e.stopTimer();
    auto* peer = w.getPeer();
    ASSERT_NE (peer, nullptr);

    juce::ComponentPeer::DragInfo refused { { textFile() }, {}, { 640, 250 } };
    peer->handleDragMove (refused);
    EXPECT_FALSE (e.dropHover);
    EXPECT_FALSE (peer->handleDragDrop (refused));
    peer->handleDragExit (refused);

    juce::ComponentPeer::DragInfo accepted { { recording ("take.wav") }, {}, { 640, 250 } };
    EXPECT_TRUE (peer->handleDragMove (accepted));
    EXPECT_TRUE (e.dropHover);
    peer->handleDragExit (accepted);
    EXPECT_FALSE (e.dropHover);

    peer->handleDragMove (accepted);
    EXPECT_TRUE (peer->handleDragDrop (accepted));
    pumpMessages (50);
    finishImport (e);
    EXPECT_FALSE (e.dropHover);
    ASSERT_NE (processor.getCurrentSource(), nullptr);
    EXPECT_EQ (processor.getCurrentSource()->name, accepted.files[0]);
    w.removeFromDesktop();
}

// The knobs a drop's reset moves are painted before the stage takes the new recording, in a paint of their own:
// the editor's tick that comes between the two leaves the stage alone.
TEST_F (EditorDrop, TheStageTakesADroppedRecordingAfterTheKnobsItReset)
{
    auto& e = openStill();
    volume().setValueNotifyingHost (0.9f);
    e.filesDropped ({ recording ("take.wav") }, 0, 0);
    for (int i = 0; i < 2000 && e.imports.pending(); ++i)
        pumpMessages (1);
    ASSERT_NE (processor.getCurrentSource(), nullptr);
    EXPECT_NE (volume().getValue(), 0.9f) << "the drop reset the knobs";
    EXPECT_TRUE (e.stageSyncDeferred);
    EXPECT_NE (e.shownSource, processor.getCurrentSource()) << "the stage took the recording with the knobs";
    e.timerCallback();
    EXPECT_NE (e.shownSource, processor.getCurrentSource()) << "a tick between the two took the recording";
    EXPECT_TRUE (vt::test::pumpMessagesUntil ([&e] { return ! e.stageSyncDeferred; }, 2000));
    EXPECT_EQ (e.shownSource, processor.getCurrentSource());
}

// Reads WAV files named *.watched and notes on which thread each block is read; the next reader made after
// gateNextReader is set holds its first block at the gate until the test opens it.
struct ReadWatch
{
    std::atomic<int> reads { 0 }, readsOnMessageThread { 0 }, gatedReads { 0 };
    std::atomic<bool> gateNextReader { false }, atGate { false }, isOpen { false };
    std::promise<void> opener;
    std::shared_future<void> opened = opener.get_future().share();

    void open()
    {
        if (! isOpen.exchange (true))
            opener.set_value();
    }
    bool waitUntilAtGate() const
    {
        for (int i = 0; i < 10000 && ! atGate.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return atGate.load();
    }
};

class WatchedReader : public juce::AudioFormatReader
{
public:
    WatchedReader (juce::AudioFormatReader* wav, ReadWatch& w, bool gatedReader)
        : juce::AudioFormatReader (nullptr, "Watched"), source (wav), watch (w), gated (gatedReader)
    {
        sampleRate = source->sampleRate;
        bitsPerSample = source->bitsPerSample;
        lengthInSamples = source->lengthInSamples;
        numChannels = source->numChannels;
        usesFloatingPointData = source->usesFloatingPointData;
    }

    bool readSamples (int* const* dest, int destChannels, int destOffset, juce::int64 start, int count) override
    {
        ++watch.reads;
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++watch.readsOnMessageThread;
        if (gated && watch.gatedReads++ == 0)
        {
            watch.atGate = true;
            watch.opened.wait();
        }
        return source->readSamples (dest, destChannels, destOffset, start, count);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    ReadWatch& watch;
    bool gated;
};

class WatchedFormat : public juce::AudioFormat
{
public:
    explicit WatchedFormat (ReadWatch& w) : juce::AudioFormat ("Watched", ".watched"), watch (w) {}

    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        auto* wav = juce::WavAudioFormat().createReaderFor (stream, deleteStreamIfOpeningFails);
        return wav == nullptr ? nullptr : new WatchedReader (wav, watch, watch.gateNextReader.exchange (false));
    }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    ReadWatch& watch;
};

// A drop is read on another thread and installed on the message thread once read; these force the orderings in
// which a drop meets a newer drop, another new recording, or the window closing.
struct EditorDropImport : EditorDrop
{
    void SetUp() override
    {
        EditorDrop::SetUp();
        processor.formatManager.registerFormat (new WatchedFormat (watch), false);
    }
    void TearDown() override
    {
        // A test that failed before opening the gate must not leave the closing window waiting at it.
        watch.open();
        EditorDrop::TearDown();
        // Reads run on threads of their own that the closed window does not wait for; they use the watch, which
        // goes with this fixture.
        std::unique_lock<std::mutex> lock (processor.importThreads->mutex);
        EXPECT_TRUE (processor.importThreads->ended.wait_for (lock, std::chrono::seconds (30),
                                                              [&] { return processor.importThreads->running == 0; }));
    }

    // Two seconds of stereo: many blocks, so a read told to stop ends well before the last one.
    juce::String watched (const juce::String& name)
    {
        const auto wav = folder.getChildFile (name + ".wav");
        EXPECT_TRUE (vt::test::writeFixture (wav, 44100.0, 2, 88200));
        const auto file = folder.getChildFile (name + ".watched");
        EXPECT_TRUE (wav.moveFileTo (file));
        return file.getFullPathName();
    }

    int sourceGeneration()
    {
        const juce::ScopedLock sl (processor.stateLock);
        return processor.sourceGeneration;
    }

    juce::String sourceName()
    {
        const auto set = processor.getCurrentSource();
        return set != nullptr ? juce::File (set->name).getFileName() : juce::String ("none");
    }

    // Runs one held read on a thread of its own and waits until its result is posted to the message thread.
    static void readHeld (std::function<void()>& job)
    {
        std::thread reader (std::move (job));
        reader.join();
    }

    ReadWatch watch;
    std::vector<std::function<void()>> held;
};

TEST_F (EditorDropImport, TheFileIsReadOffTheMessageThreadAndInstalledOnIt)
{
    auto& e = openStill();
    const auto path = watched ("take");
    const int generation = sourceGeneration();

    e.filesDropped ({ path }, 0, 0);
    EXPECT_EQ (e.messageLine, "Loading take.watched...");
    EXPECT_FALSE (e.messageIsError);
    finishImport (e);

    EXPECT_GT (watch.reads.load(), 0);
    EXPECT_EQ (watch.readsOnMessageThread.load(), 0) << "the drop read the file on the message thread";
    EXPECT_EQ (sourceName(), "take.watched");
    EXPECT_EQ (sourceGeneration(), generation + 1);
    EXPECT_EQ (e.shownSource, processor.getCurrentSource());
    EXPECT_EQ (e.messageLine, "");
    EXPECT_FALSE (e.messageIsError);
}

// A file that cannot be used shows the import's own sentence once it was read, and changes nothing else.
TEST_F (EditorDropImport, AFailedReadShowsTheImportsSentence)
{
    const auto empty = folder.getChildFile ("empty.wav");
    empty.create();
    const auto notAudio = folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not a recording");
    const auto gone = folder.getChildFile ("gone.wav");
    for (const auto& file : { empty, notAudio, gone })
    {
        SCOPED_TRACE (file.getFileName());
        window.reset();
        ASSERT_EQ (processor.importRecording (juce::File (watched ("before"))), "");
        const auto before = processor.getCurrentSource();
        const auto expected = processor.importRecording (file);
        ASSERT_NE (expected, "");
        ASSERT_EQ (processor.getCurrentSource(), before);

        auto& e = openStill();
        e.filesDropped ({ file.getFullPathName() }, 0, 0);
        finishImport (e);
        EXPECT_EQ (e.messageLine, expected);
        EXPECT_TRUE (e.messageIsError);
        EXPECT_EQ (processor.getCurrentSource(), before);
    }
}

// The first drop is still being read when the second comes: it stops reading and never installs.
TEST_F (EditorDropImport, ASecondDropSupersedesAReadStillRunning)
{
    auto& e = openStill();
    const auto first = watched ("first"), second = watched ("second");
    const int generation = sourceGeneration();

    watch.gateNextReader = true;
    e.filesDropped ({ first }, 0, 0);
    ASSERT_TRUE (watch.waitUntilAtGate());
    e.filesDropped ({ second }, 0, 0);
    EXPECT_EQ (e.messageLine, "Loading second.watched...");
    watch.open();
    finishImport (e);

    EXPECT_EQ (sourceName(), "second.watched");
    EXPECT_EQ (sourceGeneration(), generation + 1) << "the superseded drop was installed too";
    EXPECT_LT (watch.gatedReads.load(), 4) << "the superseded read went on to the end of its file";
    EXPECT_EQ (e.messageLine, "");
}

// The first drop's result is already on its way to the message thread when the second drop comes.
TEST_F (EditorDropImport, ASecondDropDropsAResultOnItsWay)
{
    auto& e = openStill();
    e.imports.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };
    const auto first = watched ("first"), second = watched ("second");
    const int generation = sourceGeneration();

    e.filesDropped ({ first }, 0, 0);
    readHeld (held[0]);
    e.filesDropped ({ second }, 0, 0);
    pumpMessages (30);
    EXPECT_EQ (sourceGeneration(), generation) << "the superseded result was installed";
    EXPECT_EQ (e.messageLine, "Loading second.watched...");

    readHeld (held[1]);
    finishImport (e);
    EXPECT_EQ (sourceName(), "second.watched");
    EXPECT_EQ (sourceGeneration(), generation + 1);
}

// Another new recording (a reload, a preset, a host's restore) arrives while the drop's result is on its way: the
// newer recording stays, and the loading line goes.
TEST_F (EditorDropImport, ANewerRecordingOutranksTheDrop)
{
    auto& e = openStill();
    e.imports.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };
    const auto dropped = watched ("dropped"), newer = watched ("newer");

    e.filesDropped ({ dropped }, 0, 0);
    readHeld (held[0]);
    ASSERT_EQ (processor.importRecording (juce::File (newer)), "");
    finishImport (e);
    EXPECT_EQ (sourceName(), "newer.watched");
    EXPECT_EQ (e.messageLine, "");
    EXPECT_FALSE (e.messageIsError);
}

// Closing the window while the file is read stops the read without waiting for it (a file that never opens would
// hold the host's message thread for good); the drop is dropped with the window, and the project keeps its recording.
TEST_F (EditorDropImport, ClosingTheWindowWhileReadingDropsTheDropWithoutWaiting)
{
    ASSERT_EQ (processor.importRecording (juce::File (watched ("kept"))), "");
    const int generation = sourceGeneration();
    auto& e = openStill();

    watch.gateNextReader = true;
    e.filesDropped ({ watched ("dropped") }, 0, 0);
    ASSERT_TRUE (watch.waitUntilAtGate());
    // Only a close that waits needs this opener, which lets it go long after a close that does not wait returned.
    std::atomic<bool> closed { false };
    std::thread opener ([&] {
        for (int i = 0; i < 400 && ! closed.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        watch.open();
    });
    window.reset();
    const bool heldWhileClosing = ! watch.isOpen.load();
    closed = true;
    opener.join();
    EXPECT_TRUE (heldWhileClosing) << "closing the window waited for the read";

    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] {
        const std::lock_guard<std::mutex> lock (processor.importThreads->mutex);
        return processor.importThreads->running == 0;
    }, 10000));
    pumpMessages (50);
    EXPECT_EQ (sourceName(), "kept.watched");
    EXPECT_EQ (sourceGeneration(), generation);
    EXPECT_LT (watch.gatedReads.load(), 4) << "the read went on after the window closed";
}

// A read that does not end (a file that never opens) holds only its own thread: a later drop is read and installed.
TEST_F (EditorDropImport, AStuckReadDoesNotHoldALaterDrop)
{
    auto& e = openStill();
    const auto stuck = watched ("stuck"), later = watched ("later");
    watch.gateNextReader = true;
    e.filesDropped ({ stuck }, 0, 0);
    ASSERT_TRUE (watch.waitUntilAtGate());

    e.filesDropped ({ later }, 0, 0);
    finishImport (e);
    EXPECT_EQ (sourceName(), "later.watched");
    EXPECT_FALSE (watch.isOpen.load());

    watch.open();
    pumpMessages (50);
    EXPECT_EQ (sourceName(), "later.watched");
}

// The host restores the user's project while a drop is read or its result is on the way: the restore is what the user
// opened, so the drop is dropped, and the restored parameters stay.
TEST_F (EditorDropImport, AHostsRestoreSupersedesAPendingDrop)
{
    juce::MemoryBlock project;
    float restored = 0.0f;
    {
        VizidazoziProcessor saved;
        saved.parameters.getParameter ("volume")->setValueNotifyingHost (0.123f);
        restored = saved.parameters.getParameter ("volume")->getValue();
        saved.getStateInformation (project);
    }
    ASSERT_EQ (processor.importRecording (juce::File (watched ("kept"))), "");

    for (const bool readRunning : { true, false })
    {
        SCOPED_TRACE (readRunning ? "the read running" : "the result on its way");
        window.reset();
        held.clear();
        volume().setValueNotifyingHost (0.75f);
        auto& e = openStill();
        if (readRunning)
            watch.gateNextReader = true;
        else
            e.imports.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };

        e.filesDropped ({ watched ("dropped") }, 0, 0);
        if (readRunning)
            ASSERT_TRUE (watch.waitUntilAtGate());
        else
            readHeld (held[0]);

        processor.setStateInformation (project.getData(), (int) project.getSize());
        ASSERT_NEAR (volume().getValue(), restored, 1e-6f);
        if (readRunning)
            watch.open();
        finishImport (e);
        pumpMessages (50);
        EXPECT_NEAR (volume().getValue(), restored, 1e-6f) << "the drop undid the restore";
        EXPECT_EQ (sourceName(), "kept.watched");
        EXPECT_NE (e.messageLine, "Loading dropped.watched...");
    }
}

// The window closes with the read finished and its result on the way: the result finds no window and installs
// nothing.
TEST_F (EditorDropImport, ClosingTheWindowDropsAResultOnItsWay)
{
    ASSERT_EQ (processor.importRecording (juce::File (watched ("kept"))), "");
    const int generation = sourceGeneration();
    auto& e = openStill();
    e.imports.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };

    e.filesDropped ({ watched ("dropped") }, 0, 0);
    readHeld (held[0]);
    window.reset();
    pumpMessages (50);
    EXPECT_EQ (sourceName(), "kept.watched");
    EXPECT_EQ (sourceGeneration(), generation);
}

// What follows a reload whose file is being read, or whose result is on its way.
enum class AfterReload { drop, gatedThenDrop, otherRecording, close, gatedThenClose };

// A press on an empty view reloads the saved sound's recording through the same import as a drop.
struct EditorReloadImport : EditorDropImport
{
    // A project restored without its recording: the saved sound names the file to reload.
    VizidazoziEditor& openWithSavedSound (const juce::String& path, const juce::String& sourceId = "original")
    {
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.currentSource = nullptr;
            processor.savedSound = std::make_unique<juce::XmlElement> ("Sound");
            processor.savedSound->setAttribute ("recording", path);
            processor.savedSound->setAttribute ("sourceId", sourceId);
        }
        return openStill();
    }

    void reloadThen (AfterReload then, const char* kept, int generations);
};

TEST_F (EditorReloadImport, TheFileIsReadOffTheMessageThreadAndInstalledOnIt)
{
    auto& e = openWithSavedSound (watched ("take"), "drums");
    const int generation = sourceGeneration();
    e.imports.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };

    e.sourceWave.onEmptyClick();
    ASSERT_EQ (held.size(), 1u);
    EXPECT_EQ (e.messageLine, "Loading take.watched...");
    EXPECT_FALSE (e.messageIsError);
    EXPECT_EQ (processor.getCurrentSource(), nullptr) << "the reload installed before its file was read";
    EXPECT_EQ (watch.reads.load(), 0);

    readHeld (held[0]);
    finishImport (e);
    EXPECT_GT (watch.reads.load(), 0);
    EXPECT_EQ (watch.readsOnMessageThread.load(), 0) << "the reload read the file on the message thread";
    EXPECT_EQ (sourceName(), "take.watched");
    EXPECT_EQ (sourceGeneration(), generation + 1);
    EXPECT_EQ (e.shownSource, processor.getCurrentSource());
    EXPECT_EQ (e.messageLine, "This sound was made from the drums stem. Press SEPARATE to make the stems again.");
    EXPECT_TRUE (e.messageIsError);
    EXPECT_EQ (processor.reloadNotice, "");
}

// A file that cannot be used shows the sentence the processor's own reload gives, once it was read.
TEST_F (EditorReloadImport, AFailedReadShowsTheReloadsSentence)
{
    const auto notAudio = folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not a recording");
    auto& e = openWithSavedSound (notAudio.getFullPathName());
    const auto expected = processor.reloadRecording();
    ASSERT_TRUE (expected.startsWith ("Vizidazozi cannot read notes.wav")) << expected;
    const int generation = sourceGeneration();

    e.sourceWave.onEmptyClick();
    EXPECT_EQ (e.messageLine, "Loading notes.wav...");
    finishImport (e);
    EXPECT_EQ (e.messageLine, expected);
    EXPECT_TRUE (e.messageIsError);
    EXPECT_EQ (processor.getCurrentSource(), nullptr);
    EXPECT_EQ (sourceGeneration(), generation);
}

// The orderings in which a reload meets a drop, another new recording or the window closing: the newest wins, a
// superseded read stops early, and nothing is installed after the window is gone.
void EditorReloadImport::reloadThen (AfterReload then, const char* kept, int generations)
{
    window.reset();
    held.clear();
    auto& e = openWithSavedSound (watched ("saved"));
    const int generation = sourceGeneration();
    // The gate opens once per fixture, so a test forces one gated ordering at most.
    const bool gated = then == AfterReload::gatedThenDrop || then == AfterReload::gatedThenClose;
    const auto onItsThread = e.imports.run;
    if (gated)
        watch.gateNextReader = true;
    else
        e.imports.run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };

    e.sourceWave.onEmptyClick();
    if (gated)
        ASSERT_TRUE (watch.waitUntilAtGate());
    else
        readHeld (held[0]);

    if (then == AfterReload::drop || then == AfterReload::gatedThenDrop)
    {
        e.imports.run = onItsThread;
        e.filesDropped ({ watched ("dropped") }, 0, 0);
        EXPECT_EQ (e.messageLine, "Loading dropped.watched...");
    }
    if (then == AfterReload::otherRecording)
        ASSERT_EQ (processor.importRecording (juce::File (watched ("newer"))), "");
    // The gate opens only once the drop or the close has returned, so the read goes on after it in every run; a
    // close that waited for the read would still be let go, after the bound.
    std::atomic<bool> stepDone { then == AfterReload::gatedThenDrop };
    std::thread opener;
    if (gated)
        opener = std::thread ([this, &stepDone] {
            for (int i = 0; i < 400 && ! stepDone.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            watch.open();
        });
    if (then == AfterReload::close || then == AfterReload::gatedThenClose)
    {
        window.reset();
        stepDone = true;
        pumpMessages (50);
    }
    else
    {
        finishImport (e);
        EXPECT_EQ (e.messageLine, "");
        EXPECT_FALSE (e.messageIsError);
    }
    if (opener.joinable())
        opener.join();
    // The count is read once the read has ended, so a read that ignored its stop is seen at the end of its file.
    if (gated)
        ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] {
            const std::lock_guard<std::mutex> lock (processor.importThreads->mutex);
            return processor.importThreads->running == 0;
        }, 10000));
    EXPECT_EQ (sourceName(), kept);
    EXPECT_EQ (sourceGeneration(), generation + generations);
    if (gated)
        EXPECT_LT (watch.gatedReads.load(), 4) << "the outranked read went on to the end of its file";
}

TEST_F (EditorReloadImport, ANewerRecordingOrTheWindowClosingOutranksAResultOnItsWay)
{
    struct Row { const char* what; AfterReload then; const char* kept; int generations; };
    const Row rows[] = {
        { "a drop", AfterReload::drop, "dropped.watched", 1 },
        { "another recording", AfterReload::otherRecording, "newer.watched", 1 },
        { "the window closing", AfterReload::close, "none", 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        reloadThen (row.then, row.kept, row.generations);
    }
}

TEST_F (EditorReloadImport, ADropWhileTheFileIsReadStopsTheRead)
{
    reloadThen (AfterReload::gatedThenDrop, "dropped.watched", 1);
}

TEST_F (EditorReloadImport, ClosingTheWindowWhileTheFileIsReadStopsTheRead)
{
    reloadThen (AfterReload::gatedThenClose, "none", 0);
}

// The X test extension presses Shift on the display the tests run on.
struct FakeKeyboard
{
    using FakeKeyEvent = int (*) (Display*, unsigned int, Bool, unsigned long);

    FakeKeyboard()
    {
        if (library.open ("libXtst.so.6"))
            press = reinterpret_cast<FakeKeyEvent> (library.getFunction ("XTestFakeKeyEvent"));
        display = XOpenDisplay (nullptr);
    }
    ~FakeKeyboard()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    bool usable() const { return press != nullptr && display != nullptr; }
    void shift (bool down)
    {
        press (display, XKeysymToKeycode (display, XK_Shift_L), down ? True : False, CurrentTime);
        XSync (display, False);
    }

    juce::DynamicLibrary library;
    FakeKeyEvent press = nullptr;
    Display* display = nullptr;
};

TEST (ShiftKey, ReadsTheKeyboardOfTheDisplayAndCountsAMissingDisplayAsUp)
{
    FakeKeyboard keyboard;
    if (! keyboard.usable())
        GTEST_SKIP() << "no X test extension on this display";

    EXPECT_FALSE (vt::isShiftKeyDown());
    keyboard.shift (true);
    EXPECT_TRUE (vt::isShiftKeyDown());
    {
        const vt::test::ScopedEnvironmentVariable nowhere ("DISPLAY", ":4093");
        EXPECT_FALSE (vt::isShiftKeyDown());
    }
    keyboard.shift (false);
    EXPECT_FALSE (vt::isShiftKeyDown());
}

TEST_F (EditorDrop, EditorReadsShiftThroughThePlatformHelper)
{
    auto& e = openStill();
    auto* reader = e.isShiftDown.target<bool (*)()>();
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (*reader, &vt::isShiftKeyDown);
}

TEST_F (EditorDrop, ReloadOfTheSavedSoundsRecording)
{
    struct Row
    {
        const char* what;
        bool savedSound, fileExists, recordingLoaded;
        const char* sourceId;
        bool reloads;
        juce::String message; // a prefix; empty for none
    };
    const Row rows[] = {
        { "a new project", false, false, false, "original", false, "keep me" },
        { "a recording is loaded", true, true, true, "original", false, "keep me" },
        { "the file is there", true, true, false, "original", true, "" },
        { "made from a stem", true, true, false, "drums",
          true, "This sound was made from the drums stem. Press SEPARATE to make the stems again." },
        { "the file is gone", true, false, false, "original", false,
          "The recording this sound was made from can't be found" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        window.reset();
        const auto path = recording ("take.wav");
        if (! row.fileExists)
            juce::File (path).deleteFile();
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.currentSource = row.recordingLoaded ? loadedSet (path) : nullptr;
            processor.savedSound.reset();
            if (row.savedSound)
            {
                processor.savedSound = std::make_unique<juce::XmlElement> ("Sound");
                processor.savedSound->setAttribute ("recording", path);
                processor.savedSound->setAttribute ("sourceId", row.sourceId);
            }
        }
        const auto loadedBefore = processor.getCurrentSource();
        auto& e = openStill();
        e.messageLine = "keep me";
        e.messageIsError = false;

        // A press on an empty stage view is how the user asks; the file is read as a drop's is.
        e.sourceWave.onEmptyClick();
        if (row.reloads)
            EXPECT_EQ (e.messageLine, "Loading take.wav...");
        finishImport (e);

        EXPECT_TRUE (e.messageLine.startsWith (row.message)) << e.messageLine;
        EXPECT_EQ (e.messageIsError, row.message.isNotEmpty() && row.message != "keep me");
        EXPECT_EQ (processor.reloadNotice, "");
        if (row.reloads)
        {
            ASSERT_NE (processor.getCurrentSource(), nullptr);
            EXPECT_NE (processor.getCurrentSource(), loadedBefore);
            EXPECT_EQ (e.shownSource, processor.getCurrentSource());
        }
        else
        {
            EXPECT_EQ (processor.getCurrentSource(), loadedBefore);
        }

        // The notice stays until something else writes the line.
        for (int tick = 0; tick < 5; ++tick)
            e.timerCallback();
        EXPECT_TRUE (e.messageLine.startsWith (row.message));
    }
}
} // namespace
