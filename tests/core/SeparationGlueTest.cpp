// SEPARATE through the processor: the stems become its sources, stale results are refused, and the stem
// model install runs on the files pool. Separation uses the real ONNX Runtime and a median-split model.
#include "core/VizidazoziProcessor.h"
#include "stems/StemModelFiles.h"
#include "support/MessagePump.h"
#include "support/OrtTestLibrary.h"
#include "support/ScopedAppData.h"
#include "support/ChordAndClicks.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>

namespace
{
constexpr double rate = 44100.0;
// A ceiling for each wait in this file rather than an expected duration. A stuck thread makes a
// test fail after two minutes instead of hanging.
constexpr int timeoutMs = 120000;

// Polls the job's thread every 2 ms and returns false once the limit passes. It only sleeps and
// dispatches no messages, so tests that read the sources straight after it also require the job to
// have handed them over before its thread ends.
bool waitUntilIdle (const vt::SeparationJob& job)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (job.isThreadRunning())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

// A gate one thread waits at until another opens it, with a limit so a broken test still ends.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;

    void release()
    {
        {
            // The inner scope frees the mutex before notify_all, so a woken waiter does not block
            // on it at once. Because open stays true, a release that comes before the wait is not
            // lost.
            const std::lock_guard<std::mutex> sl (lock);
            open = true;
        }
        changed.notify_all();
    }

    // Returns the value of open, so false means the limit passed. The predicate also covers
    // spurious wake-ups. Nothing closes a gate again, so each one serves a single hand-over.
    bool wait()
    {
        std::unique_lock<std::mutex> sl (lock);
        return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this] { return open; });
    }
};

class SeparationGlue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.createDirectory();
        recording = folder.getChildFile ("Chord.wav");
        ASSERT_TRUE (writeWav (recording, vt::test::chordAndClicks (2.0, rate).mix));
    }

    void TearDown() override { folder.deleteRecursively(); }

    static bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        // A JUCE file output stream on an existing file starts at its end, so an old file has to
        // go first or the new audio would be appended to it.
        file.deleteFile();
        auto stream = file.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0) : nullptr);
        if (writer == nullptr)
            return false;
        // From here the writer owns the stream and deletes it, so the unique_ptr must let go to
        // avoid a double delete. When no writer was made, the early return leaves the unique_ptr
        // to free the stream.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    static void requireRuntime() { ASSERT_FALSE (vt::test::realOrtLibrary().empty()) << vt::test::missingOrtLibraryAdvice(); }

    static juce::StringArray entryNames (const std::shared_ptr<vt::SourceSet>& set)
    {
        // A null set gives an empty list, so a cleared recording can be compared with {} without a
        // separate null check.
        juce::StringArray names;
        if (set != nullptr)
            for (const auto& entry : set->entries)
                names.add (entry.name);
        return names;
    }

    vt::test::ScopedAppData appData;
    // Initialised from appData, so it must stay declared after it.
    juce::File folder = appData.root.getChildFile ("recordings");
    juce::File recording;
};
} // namespace

TEST_F (SeparationGlue, NothingToSeparateWithoutARecording)
{
    VizidazoziProcessor p;
    EXPECT_FALSE (p.startSeparation());
    EXPECT_FALSE (p.separationJob->isThreadRunning());
    EXPECT_EQ (p.separationJob->getStatus().text, "");
}

TEST_F (SeparationGlue, StemsBecomeSourcesThatASnippetIsMadeFrom)
{
    requireRuntime();
    vt::test::installMedianSplitModel();
    VizidazoziProcessor p;
    ASSERT_EQ (p.importRecording (recording), "");
    std::shared_ptr<const juce::AudioBuffer<float>> original;
    {
        // The lock is held just long enough to copy the pointer. Holding the buffer also keeps it
        // alive, so the later identity check cannot match a new buffer that reused its address.
        const juce::ScopedLock sl (p.stateLock);
        original = p.loadedSource->entries.front().buffer;
    }

    ASSERT_TRUE (p.startSeparation());
    EXPECT_FALSE (p.startSeparation()) << "one separation at a time";
    ASSERT_TRUE (waitUntilIdle (*p.separationJob));
    const auto status = p.separationJob->getStatus();
    ASSERT_TRUE (status.text.startsWith ("Separated 2.00 s of audio in ")) << status.text;

    std::shared_ptr<vt::SourceSet> loaded;
    {
        const juce::ScopedLock sl (p.stateLock);
        loaded = p.loadedSource;
    }
    const auto current = p.getCurrentSource();
    EXPECT_EQ (entryNames (loaded), juce::StringArray ({ "original", "harmonic", "percussive" }));
    EXPECT_EQ (entryNames (current), juce::StringArray ({ "original", "harmonic", "percussive" })) << "the processed copy too";
    // Compares pointers, not samples: an equal copy of the audio would fail here.
    EXPECT_EQ (loaded->entries.front().buffer, original) << "the processor's own original is kept";
    EXPECT_EQ (loaded->modelName, "Median split");
    EXPECT_EQ (loaded->deviceName, "the main processor");
    EXPECT_GT (loaded->separationSeconds, 0.0);
    EXPECT_EQ (loaded->name, recording.getFullPathName());

    // A snippet of the harmonic stem makes a sound that plays.
    p.prepareToPlay (rate, 256);
    p.sourceName = "harmonic";
    p.resetSnippets (0.5, 1.5);
    ASSERT_EQ (p.startMake(), "");
    // Pumps messages instead of sleeping, unlike the wait for the separation, so work that the
    // make posts to the message thread can run.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, timeoutMs));
    const auto sound = p.getCurrentSound();
    ASSERT_NE (sound, nullptr) << p.getStatusText();
    EXPECT_EQ (sound->sourceId, "harmonic");

    juce::AudioBuffer<float> block (2, 256);
    float peak = 0.0f;
    // 200 blocks of 256 samples are 51200 samples, about 1.16 s at 44100 Hz. The note starts in
    // the first block and is never released, and the peak is taken over all blocks, so a slow
    // onset still counts.
    for (int b = 0; b < 200; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        peak = std::max (peak, block.getMagnitude (0, block.getNumSamples()));
    }
    p.releaseResources();
    EXPECT_GT (peak, 1e-3f) << "the stem's sound is heard";
}

TEST_F (SeparationGlue, ARecordingReplacedDuringSeparationKeepsItsOwnSources)
{
    requireRuntime();
    vt::test::installMedianSplitModel();
    const auto other = folder.getChildFile ("Other.wav");
    ASSERT_TRUE (writeWav (other, vt::test::chordAndClicks (1.0, rate).chord));

    struct Row { const char* what; vt::SeparationJob::Checkpoint when; bool clear; juce::String expectedStatus; juce::StringArray expectedSources; };
    // The checkpoint decides which refusal is expected. At runStarted the job can still notice the
    // cancel and reports it. At beforeHandOver the last cancel check has passed, so the finished
    // result itself has to be turned down. Each case is run with an import and with a clear.
    const std::vector<Row> rows {
        { "import while the model runs", vt::SeparationJob::Checkpoint::runStarted, false, "Separation cancelled.", { "original" } },
        { "clear while the model runs", vt::SeparationJob::Checkpoint::runStarted, true, "Separation cancelled.", {} },
        { "import after the last cancel check", vt::SeparationJob::Checkpoint::beforeHandOver, false,
          "A new recording was dropped while separating, so that result was not used.", { "original" } },
        { "clear after the last cancel check", vt::SeparationJob::Checkpoint::beforeHandOver, true,
          "A new recording was dropped while separating, so that result was not used.", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        ASSERT_EQ (p.importRecording (recording), "");

        // The job waits at the checkpoint while the message thread replaces the recording.
        Gate reached, replaced;
        // Runs on the job's thread, so waiting here holds the separation still while the test goes
        // on. It must be set before startSeparation, and it captures the gates by reference, so
        // the job has to be idle before the loop body ends. Other checkpoints pass straight
        // through.
        p.separationJob->checkpointHook = [&] (vt::SeparationJob::Checkpoint point)
        {
            if (point == row.when)
            {
                reached.release();
                replaced.wait();
            }
        };
        ASSERT_TRUE (p.startSeparation());
        // Without this wait the recording could be replaced before the job got to the checkpoint,
        // and the row would test a different moment.
        ASSERT_TRUE (reached.wait());
        if (row.clear)
            p.clearRecording();
        else
            ASSERT_EQ (p.importRecording (other), "");
        replaced.release();
        ASSERT_TRUE (waitUntilIdle (*p.separationJob));

        EXPECT_EQ (p.separationJob->getStatus().text, row.expectedStatus);
        EXPECT_EQ (entryNames (p.getCurrentSource()), row.expectedSources);
        if (! row.clear)
            EXPECT_EQ (p.getCurrentSource()->name, other.getFullPathName());
    }
}

TEST_F (SeparationGlue, ModelInstallRunsBehindTheFilesPoolAndIgnoresASecondRequest)
{
    VizidazoziProcessor p;
    // Something already on the files pool, as a MAKE would be.
    Gate busy;
    // Occupies the pool until busy is released. The check below that no answer has come relies on
    // the pool having no spare thread for the install.
    p.filesPool.addJob ([&busy] { busy.wait(); });

    const auto first = folder.getChildFile ("First.onnx");
    const auto second = folder.getChildFile ("Second.onnx");
    // Plain text is enough, since this test checks paths and answers and never needs a model that
    // loads.
    first.replaceWithText ("first");
    second.replaceWithText ("second");
    // Lists rather than single strings, so a callback that runs twice is caught as well as one
    // that never runs.
    std::vector<juce::String> firstAnswers, secondAnswers;
    p.installStemModel (first.getFullPathName(), [&] (const juce::String& m) { firstAnswers.push_back (m); });
    // The flag is already set when the call returns, while the install is still queued. That is
    // what the second request meets.
    EXPECT_TRUE (p.installingModel.load());
    p.installStemModel (second.getFullPathName(), [&] (const juce::String& m) { secondAnswers.push_back (m); });

    vt::test::pumpMessagesFor (50);
    EXPECT_TRUE (firstAnswers.empty()) << "the install waits behind the running job";
    EXPECT_EQ (vt::findInstalledStemModel(), "");
    busy.release();

    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! firstAnswers.empty(); }, timeoutMs));
    // Gives a late answer to the second request, or a repeated one to the first, time to arrive
    // before the lists are checked.
    vt::test::pumpMessagesFor (50);
    EXPECT_EQ (firstAnswers, std::vector<juce::String> { "" });
    EXPECT_TRUE (secondAnswers.empty()) << "the second request is dropped without an answer";
    EXPECT_FALSE (p.installingModel.load());
    const auto installed = vt::stemModelsFolder().getChildFile ("First.onnx");
    EXPECT_EQ (vt::findInstalledStemModel(), installed.getFullPathName());
    EXPECT_FALSE (vt::stemModelsFolder().getChildFile ("Second.onnx").exists());
    EXPECT_EQ (p.separationJob->model->getModelPath(), installed.getFullPathName()) << "the new model is asked for";

    // A failed install answers with its sentence, and the model installed before is loaded again.
    p.installStemModel (folder.getChildFile ("model.onnx.zip").getFullPathName(), [&] (const juce::String& m) { secondAnswers.push_back (m); });
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! secondAnswers.empty(); }, timeoutMs));
    // The zip was never created, which is what makes this install fail. secondAnswers was still
    // empty before this request, so its front is this answer.
    EXPECT_EQ (secondAnswers.front(), "The file " + folder.getChildFile ("model.onnx.zip").getFullPathName() + " was not found.");
    EXPECT_EQ (vt::findInstalledStemModel(), installed.getFullPathName());
    EXPECT_EQ (p.separationJob->model->getModelPath(), installed.getFullPathName());
}

TEST_F (SeparationGlue, InstallingTheModelInUseLoadsItAgain)
{
    requireRuntime();
    const auto path = vt::test::installMedianSplitModel();
    VizidazoziProcessor p;
    auto& model = *p.separationJob->model;
    // Both conditions are needed: a Ready state seen while the loading thread is still at work
    // must not end the wait.
    const auto ready = [&] { return model.getState() == vt::SharedStemModel::State::Ready && ! model.isThreadRunning(); };
    // No separation is started here, so building the processor is enough to begin loading. The
    // model therefore has to be installed before the processor is constructed.
    ASSERT_TRUE (vt::test::pumpMessagesUntil (ready, timeoutMs)) << model.getErrorText();
    const auto before = model.getSeparator();
    EXPECT_EQ (p.separationJob->modelSummary(), "Median split, running on the main processor");

    // The starting value must differ from the expected answer, otherwise the wait below would end
    // before the callback had run.
    juce::String answer = "none";
    p.installStemModel (path, [&] (const juce::String& m) { answer = m; });
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return answer != "none"; }, timeoutMs));
    EXPECT_EQ (answer, "");
    ASSERT_TRUE (vt::test::pumpMessagesUntil (ready, timeoutMs));
    // The path is the same before and after, so only a different separator shows that the model
    // was loaded again.
    EXPECT_NE (model.getSeparator(), before) << "a new session was made";
    EXPECT_EQ (model.getModelPath(), path);
}
