/*
 * Runs separation jobs on their own threads against small generated models and checks the
 * sentences, progress and stems that come out. A job takes a recording, waits for the shared model
 * and for other jobs in the process, converts the audio if the rates differ, separates it chunk by
 * chunk and offers the stems to a callback that may refuse them. The tests steer it through hooks
 * that run on the job's thread, so what a hook writes is either atomic or read after the job is
 * idle. Later tests check the estimate, wording, resampling and residual functions without a job.
 */
#include "stems/SeparationJob.h"
#include "stems/OnnxStemSeparator.h"
#include "core/SourceSet.h"
#include "stems/TimeText.h"
#include "stems/SeparationTimes.h"
#include "support/OrtTestLibrary.h"
#include "support/ScopedAppData.h"
#include "support/ChordAndClicks.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vt
{
namespace
{
constexpr double rate = 44100.0;
// A ceiling of one minute for a wait that has gone wrong. The waits return as soon as their
// condition holds, so raising it does not slow a passing test.
constexpr int finishTimeoutMs = 60000;
// Begins with a space because a job appends it to its final sentence when the main processor did
// the work for want of DirectML.
const juce::String noDirectML = " The graphics processor was not used: " + juce::String (OnnxStemSeparator::noDirectMLNote) + ".";

// Polls until the job's thread has ended and returns false if that takes too long. Callers assert
// the result before they read anything the hooks or the callback wrote, since the job might still
// be writing it.
bool waitUntilIdle (const SeparationJob& job, int timeoutMs = finishTimeoutMs)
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

// Asks the condition before it looks at the clock, so one that already holds succeeds even with a
// limit of 0. The condition runs on the calling thread about every 2 ms and may be evaluated many
// times, so it should have no side effects.
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = finishTimeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

// A flag one thread raises and another waits for, with a limit so a test that goes wrong still ends.
class Signal
{
public:
    void raise()
    {
        {
            // The flag changes under the lock so that a waiter cannot see it lowered, miss the
            // notification and then sleep on until its time limit.
            const std::lock_guard<std::mutex> sl (lock);
            raised = true;
        }
        changed.notify_all();
    }

    // Returns true at once if the flag was raised before the call, since it is not lowered again,
    // and false when the time runs out. The predicate also deals with wake-ups that nobody asked
    // for.
    bool wait (int timeoutMs)
    {
        std::unique_lock<std::mutex> sl (lock);
        return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this] { return raised; });
    }

    bool isRaised()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return raised;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool raised = false;
};

// What a job starts from, as the processor passes it.
SeparationInput recordingOf (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // The set is a temporary that is gone after this line while the job goes on reading on its own
    // thread, so the input has to keep the audio alive by itself.
    return separationInputOf (*test::recordingSet (audio, sampleRate));
}

// Takes the stems a job hands over, as the set the processor makes of them, or refuses them.
struct Receiver
{
    // Stays null until stems are accepted, so a null pointer tells a test that no result was
    // handed over.
    std::shared_ptr<SourceSet> taken;
    int generation = -1;
    bool accept = true;

    // The returned function holds this receiver's address, so the receiver must live until the job
    // is idle. It also runs during the job, so its fields should be read only after that.
    SeparationJob::StemsReady callback()
    {
        return [this] (SeparatedStems stems, int g)
        {
            // Refusing comes before the stems are touched, so an earlier result and its generation
            // stay as they were.
            if (! accept)
                return false;
            taken = sourceSetOf (std::move (stems));
            generation = g;
            return true;
        };
    }
};

class SeparationJobTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests below need not check for
    // the library themselves.
    void SetUp() override { ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice(); }

    // The test framework makes a new fixture for each test, so models installed and times stored
    // by one test are not there for the next. The tests for a missing model and for a first run
    // without an estimate depend on that.
    test::ScopedAppData appData;
};
} // namespace

TEST_F (SeparationJobTest, AChordWithClicksComesApartIntoHarmonicAndPercussiveStems)
{
    const auto modelPath = test::installMedianSplitModel();
    const auto audio = test::chordAndClicks (2.0, rate);
    Receiver receiver;
    SeparationJob job;
    job.setStemsReadyCallback (receiver.callback());

    std::vector<juce::String> seen;
    job.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        // Runs on the job's thread, where getStatus() gives the sentence a user would see at that
        // very moment. Two points are recorded, so exactly two sentences are expected.
        if (point == SeparationJob::Checkpoint::runStarted || point == SeparationJob::Checkpoint::beforeHandOver)
            seen.push_back (job.getStatus().text);
    };
    // The 7 is an arbitrary generation number. The job has to hand it back unchanged with the
    // stems, so that the receiver can tell which recording they belong to.
    ASSERT_TRUE (job.start (recordingOf (audio.mix, rate), 7));
    ASSERT_TRUE (waitUntilIdle (job));

    const auto status = job.getStatus();
    EXPECT_FALSE (status.failed) << status.text;
    EXPECT_EQ (status.progress, 1.0);
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0], "Separating 2.00 s of audio on the main processor: working out how long it will take");
    EXPECT_TRUE (seen[1].startsWith ("Finishing: ")) << seen[1];
    ASSERT_NE (receiver.taken, nullptr);
    const auto& set = *receiver.taken;
    EXPECT_TRUE (status.text.startsWith ("Separated 2.00 s of audio in ")) << status.text;
    EXPECT_TRUE (status.text.contains (" s on the main processor.")) << status.text;
    // The sentence has two decimals, so the model's time is cut down to hundredths before
    // comparing. With 1.239 s for the model, a sentence saying 1.23 s still passes, while one that
    // left out part of the model's run would not.
    EXPECT_GE (status.text.fromFirstOccurrenceOf (" of audio in ", false, false).getDoubleValue(),
               std::floor (set.separationSeconds * 100.0) / 100.0) << "the whole run, the model's included";
    EXPECT_TRUE (status.text.endsWith (noDirectML)) << status.text;

    EXPECT_EQ (receiver.generation, 7);
    ASSERT_EQ (set.entries.size(), 3u);
    EXPECT_EQ (set.entries[0].name, "original");
    EXPECT_EQ (set.entries[1].name, "harmonic");
    EXPECT_EQ (set.entries[2].name, "percussive");
    EXPECT_EQ (set.modelName, "Median split");
    EXPECT_EQ (set.deviceName, "the main processor");
    EXPECT_GT (set.separationSeconds, 0.0);
    EXPECT_EQ (set.length, audio.mix.getNumSamples());
    EXPECT_EQ (set.name, "/recordings/chord.wav");

    const auto& harmonic = *set.entries[1].buffer;
    const auto& percussive = *set.entries[2].buffer;
    ASSERT_EQ (harmonic.getNumChannels(), 2);
    ASSERT_EQ (harmonic.getNumSamples(), audio.mix.getNumSamples());
    // Each stem holds its own part of the mix and little of the other (measured: chord 0.971 / 0.029,
    // clicks 0.007 / 0.995; the chord comes back within -25 dB in the harmonic stem).
    EXPECT_GT (test::shareOf (harmonic, audio.chord), 0.9);
    EXPECT_LT (test::shareOf (percussive, audio.chord), 0.1);
    EXPECT_GT (test::shareOf (percussive, audio.clicks), 0.9);
    EXPECT_LT (test::shareOf (harmonic, audio.clicks), 0.1);
    // The limit of 0.01 is an energy ratio of -20 dB, which leaves room above the measured -25 dB,
    // about 0.003.
    EXPECT_LT (test::energyOfDifference (harmonic, &audio.chord) / test::energyOfDifference (audio.chord, nullptr), 0.01);

    // The store keeps the model's seconds per chunk, not the whole run's (stored to the millisecond).
    const auto label = "the main processor | " + juce::File (modelPath).getFileName();
    // The stored value is per chunk, so the number of chunks is needed to compare it with the time
    // of the whole model run.
    const int chunks = countSeparationChunks (audio.mix.getNumSamples(), test::medianSplitDescription());
    ASSERT_GT (chunks, 10);
    const double stored = loadSeparationTime (label);
    EXPECT_GT (stored, 0.0);
    // Rounding to the millisecond can put each chunk off by 0.0005 s, which adds up over the
    // chunks: 20 of them allow 0.01 s. Two percent of the run is allowed on top.
    EXPECT_NEAR (stored * chunks, set.separationSeconds, 0.0005 * chunks + 0.02 * set.separationSeconds);
}

TEST_F (SeparationJobTest, NoModelAndNothingToSeparate)
{
    SeparationJob job;
    // A start without anything to separate is refused at once and leaves the status empty, because
    // no thread has run that could explain itself.
    EXPECT_FALSE (job.start ({}, 1)) << "no audio";
    EXPECT_FALSE (job.start (separationInputOf (SourceSet()), 1)) << "a set without entries";
    EXPECT_EQ (job.getStatus().text, "");

    Receiver receiver;
    job.setStemsReadyCallback (receiver.callback());
    // The start is accepted although no model is installed. That is found out on the job's thread,
    // so it arrives as a failed status and not as a false return value.
    ASSERT_TRUE (job.start (recordingOf (test::chordAndClicks (0.5, rate).mix, rate), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    const auto status = job.getStatus();
    EXPECT_EQ (status.text, "No stem model is installed. Click the cog at the top right, then INSTALL MODEL.");
    EXPECT_TRUE (status.failed);
    EXPECT_EQ (status.progress, 0.0);
    EXPECT_FALSE (status.running);
    EXPECT_EQ (receiver.taken, nullptr);
}

TEST_F (SeparationJobTest, AModelThatCannotBeOpenedEndsWithItsReason)
{
    const auto file = stemModelsFolder().getChildFile ("broken.onnx");
    file.getParentDirectory().createDirectory();
    // The name ends in .onnx and the file lies in the models folder, so it is taken for an
    // installed model and the failure comes only when it is opened.
    file.replaceWithText ("not a model");
    SeparationJob job;
    ASSERT_TRUE (job.start (recordingOf (test::chordAndClicks (0.5, rate).mix, rate), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    const auto status = job.getStatus();
    EXPECT_TRUE (status.failed);
    EXPECT_TRUE (status.text.startsWith ("The stem model could not be loaded: ")) << status.text;
    // The job passes on the model's own error text unchanged, so both places tell the user the
    // same thing.
    EXPECT_EQ (status.text, job.model->getErrorText());
}

TEST_F (SeparationJobTest, ChannelsAndRatesFollowTheModel)
{
    struct Row { const char* what; int modelChannels; int modelRate; int recordingChannels; double recordingRate; };
    const std::vector<Row> rows {
        { "mono model, stereo recording", 1, 44100, 2, 44100.0 },
        { "stereo model, mono recording", 2, 44100, 1, 44100.0 },
        { "model at half the rate", 2, 22050, 2, 44100.0 },
        { "recording at 48 kHz", 1, 44100, 1, 48000.0 },
        { "stereo recording at 48 kHz", 2, 44100, 2, 48000.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        test::MedianSplitSpec design;
        design.channels = row.modelChannels;
        design.sampleRate = row.modelRate;
        // Models of earlier rows are removed so that the job can find only the one this row
        // installs.
        stemModelsFolder().deleteRecursively();
        test::installMedianSplitModel (design, juce::String (row.modelChannels) + "-" + juce::String (row.modelRate) + ".onnx");

        auto audio = test::chordAndClicks (1.0, row.recordingRate, row.recordingChannels);
        // With equal channels, a job that swapped them or used only the first for a mono model
        // would still pass.
        if (row.recordingChannels > 1)
            audio.mix.applyGain (1, 0, audio.mix.getNumSamples(), 0.25f); // the channels differ
        Receiver receiver;
        SeparationJob job;
        job.setStemsReadyCallback (receiver.callback());
        // Kept in a variable so that the original's buffer can be compared by pointer with the one
        // in the finished set.
        const auto recording = test::recordingSet (audio.mix, row.recordingRate);
        ASSERT_TRUE (job.start (separationInputOf (*recording), 3));
        ASSERT_TRUE (waitUntilIdle (job));
        ASSERT_NE (receiver.taken, nullptr) << job.getStatus().text;
        const auto& set = *receiver.taken;
        ASSERT_EQ (set.entries.size(), 3u);
        EXPECT_EQ (set.entries[0].buffer, recording->entries[0].buffer) << "the original is shared, not copied";
        EXPECT_EQ (set.sampleRate, row.recordingRate);
        for (size_t k = 1; k < 3; ++k)
        {
            EXPECT_EQ (set.entries[k].buffer->getNumChannels(), row.modelChannels) << "stems have the model's channels";
            EXPECT_EQ (set.entries[k].buffer->getNumSamples(), audio.mix.getNumSamples()) << "and the recording's length";
        }
        // Whatever the rates, the stems add up to what the model was given (the channels' mean for a mono
        // model, else recording channel min(c, channels - 1)) to at least 100 dB, the ends and the part
        // above the model's Nyquist frequency included.
        const int length = audio.mix.getNumSamples();
        // Adds the two stems of one model channel and compares them with what that channel was
        // fed. A mono model gets each channel of a stereo recording at half strength. A stereo
        // model given a mono recording gets channel min(1, 0) = 0 for its second channel, so both
        // are fed the same audio.
        for (int c = 0; c < row.modelChannels; ++c)
        {
            juce::AudioBuffer<float> sum (1, length), given (1, length);
            sum.copyFrom (0, 0, *set.entries[1].buffer, c, 0, length);
            sum.addFrom (0, 0, *set.entries[2].buffer, c, 0, length);
            given.clear();
            if (row.modelChannels == 1)
                for (int r = 0; r < row.recordingChannels; ++r)
                    given.addFrom (0, 0, audio.mix, r, 0, length, 1.0f / (float) row.recordingChannels);
            else
                given.copyFrom (0, 0, audio.mix, std::min (c, row.recordingChannels - 1), 0, length);
            // An energy ratio of 1e-10 is -100 dB.
            const double limit = 1e-10;
            EXPECT_LT (test::energyOfDifference (sum, &given) / test::energyOfDifference (given, nullptr), limit) << "channel " << c;
        }
    }
}

TEST_F (SeparationJobTest, TheStoredTimeGivesAnEstimateFromTheStartAndTheBarNeverGoesBack)
{
    test::installMedianSplitModel();
    const auto audio = test::chordAndClicks (3.0, rate);
    SeparationJob job;

    juce::String atStart;
    std::vector<SeparationStatus> polled;
    job.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        if (point == SeparationJob::Checkpoint::runStarted)
            atStart = job.getStatus().text;
        if (point == SeparationJob::Checkpoint::chunkDone)
            juce::Thread::sleep (3); // gives the poller time inside every chunk
    };
    // Accepts the stems without keeping them, since this test looks only at the status.
    job.setStemsReadyCallback ([] (auto, int) { return true; });

    // The same job runs twice. The first run has no stored time to go by and leaves one behind, so
    // the second can name the seconds left from its very start.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        polled.clear();
        ASSERT_TRUE (job.start (recordingOf (audio.mix, rate), 1));
        // Polls without a pause to catch as many states as it can. The list belongs to this thread
        // alone, so it needs no lock.
        while (job.isThreadRunning())
            polled.push_back (job.getStatus());
        EXPECT_FALSE (job.getStatus().failed) << job.getStatus().text;
        if (run == 0)
            EXPECT_EQ (atStart, "Separating 3.00 s of audio on the main processor: working out how long it will take");
        else
            EXPECT_TRUE (atStart.startsWith ("Separating 3.00 s of audio on the main processor: about ")
                         && atStart.endsWith (" s left")) << atStart;

        // Only the sentences of the separating phase are compared, because preparing and finishing
        // fill the bar by their own share of work. Within the phase the bar may stand still but
        // not fall.
        double last = 0.0;
        int inRun = 0;
        for (const auto& status : polled)
            if (status.running && status.text.startsWith ("Separating "))
            {
                ++inRun;
                EXPECT_GE (status.progress, last) << status.text;
                EXPECT_LE (status.progress, 1.0);
                last = status.progress;
            }
        // Makes sure that enough states were caught for the comparison to mean something. A poller
        // that saw none would pass the loop without checking anything.
        EXPECT_GT (inRun, 10);
    }
}

TEST_F (SeparationJobTest, CancelBetweenChunksAndAStaleResult)
{
    test::installMedianSplitModel();
    const auto audio = test::chordAndClicks (1.0, rate);
    Receiver receiver;
    SeparationJob job;
    job.setStemsReadyCallback (receiver.callback());

    job.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        // The cancel comes from the job's own thread right after a chunk, so the job meets it
        // before it begins the next one.
        if (point == SeparationJob::Checkpoint::chunkDone)
            job.cancel();
    };
    ASSERT_TRUE (job.start (recordingOf (audio.mix, rate), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    EXPECT_EQ (job.getStatus().text, "Separation cancelled.");
    // Stopping at the user's wish is not a failure, so the flag stays down while the sentence
    // tells what happened.
    EXPECT_FALSE (job.getStatus().failed);
    EXPECT_EQ (receiver.taken, nullptr);

    // A cancel after the last check is too late to stop the hand-over; the receiver refuses instead.
    job.checkpointHook = nullptr;
    // Answering false stands for a receiver that has moved on to another recording. The job ends
    // with its own sentence for this and takes the bar back to 0.
    receiver.accept = false;
    ASSERT_TRUE (job.start (recordingOf (audio.mix, rate), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    EXPECT_EQ (job.getStatus().text, "A new recording was dropped while separating, so that result was not used.");
    EXPECT_EQ (job.getStatus().progress, 0.0);

    // Having no callback counts as a refusal: the run is completed and its stems are dropped.
    job.setStemsReadyCallback (nullptr);
    ASSERT_TRUE (job.start (recordingOf (audio.mix, rate), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    EXPECT_EQ (job.getStatus().text, "A new recording was dropped while separating, so that result was not used.");
}

TEST_F (SeparationJobTest, OneSeparationAtATimeInTheProcess)
{
    test::installMedianSplitModel();
    const auto audio = test::chordAndClicks (1.0, rate);
    SeparationJob first, second, third;
    for (auto* job : { &first, &second, &third })
        job->setStemsReadyCallback ([] (auto, int) { return true; });

    Signal firstRunning, letFirstGo;
    first.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        if (point == SeparationJob::Checkpoint::runStarted)
        {
            firstRunning.raise();
            // Blocking in the hook keeps the first job inside its run, so the other two have to
            // queue for as long as the test needs. The limit lets the test end even if the signal
            // is not raised.
            letFirstGo.wait (finishTimeoutMs);
        }
    };
    // Counted on the second job's thread and read by the test, hence atomic. It must still be 0 at
    // the end, because that job is cancelled before its turn.
    std::atomic<int> secondRuns { 0 };
    second.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        if (point == SeparationJob::Checkpoint::runStarted)
            ++secondRuns;
    };

    ASSERT_TRUE (first.start (recordingOf (audio.mix, rate), 1));
    ASSERT_TRUE (firstRunning.wait (finishTimeoutMs));
    const auto running = first.getStatus();
    // The job is held in its run, so this start has to return false without disturbing the run or
    // its sentence.
    EXPECT_FALSE (first.start (recordingOf (audio.mix, rate), 1)) << "one separation per job at a time";
    EXPECT_EQ (first.getStatus().text, running.text) << "a refused start leaves the status alone";
    ASSERT_TRUE (second.start (recordingOf (audio.mix, rate), 1));
    ASSERT_TRUE (third.start (recordingOf (audio.mix, rate), 1));
    // Builds a condition for waitFor that is bound to one job. It keeps a reference, so the job
    // must outlive it.
    const auto waiting = [] (SeparationJob& job) { return [&job] { return job.getStatus().text == "Waiting for another Vizidazozi to finish separating"; }; };
    ASSERT_TRUE (waitFor (waiting (second)));
    ASSERT_TRUE (waitFor (waiting (third)));
    // A progress of -1 means that nobody can tell how long it will take, which is so while another
    // job has the turn.
    EXPECT_EQ (second.getStatus().progress, -1.0);

    // The first job still has the turn, so a waiting job has to notice its cancel without being
    // given the turn first. The third must go on waiting, undisturbed by it.
    second.cancel();
    ASSERT_TRUE (waitUntilIdle (second));
    EXPECT_EQ (second.getStatus().text, "Separation cancelled.");
    EXPECT_EQ (secondRuns.load(), 0) << "a job cancelled while waiting never ran";
    EXPECT_EQ (third.getStatus().text, "Waiting for another Vizidazozi to finish separating");

    // Only now can the first job finish and pass the turn on. The third then has to run to its end
    // even though the job queued beside it has gone.
    letFirstGo.raise();
    ASSERT_TRUE (waitUntilIdle (first));
    ASSERT_TRUE (waitUntilIdle (third));
    EXPECT_TRUE (first.getStatus().text.startsWith ("Separated ")) << first.getStatus().text;
    EXPECT_TRUE (third.getStatus().text.startsWith ("Separated ")) << third.getStatus().text;
}

TEST_F (SeparationJobTest, ACancelDuringAModelCallEndsThatCall)
{
    test::installMedianSplitModel();
    const auto audio = test::chordAndClicks (1.0, rate);
    Receiver receiver;
    SeparationJob job;
    job.setStemsReadyCallback (receiver.callback());
    // The separator exists only once the model has loaded, and the hook has to be in place before
    // the job makes its first call.
    ASSERT_TRUE (waitFor ([&] { return job.model->getState() == SharedStemModel::State::Ready; }));
    const auto separator = job.model->getSeparator();

    std::atomic<int> calls { 0 }, chunksDone { 0 };
    // The first call passes, so one chunk is completed. The second call cancels its own job and
    // has to break off, which gives two calls but only one finished chunk.
    separator->modelCallHook = [&] { if (++calls == 2) job.cancel(); };
    job.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        if (point == SeparationJob::Checkpoint::chunkDone)
            ++chunksDone;
    };
    ASSERT_TRUE (job.start (recordingOf (audio.mix, rate), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    // The hook refers to variables of this test, while the separator belongs to a shared model
    // that may be used further. It is taken off after the job is idle, when no call can be running
    // it.
    separator->modelCallHook = nullptr;
    EXPECT_EQ (job.getStatus().text, "Separation cancelled.");
    EXPECT_EQ (calls.load(), 2);
    EXPECT_EQ (chunksDone.load(), 1) << "the call under way when the cancel came was ended, not finished";
    EXPECT_EQ (receiver.taken, nullptr);
}

TEST_F (SeparationJobTest, OneJobsCancelNeverStopsAnothersRun)
{
    test::installMedianSplitModel();
    const auto audio = test::chordAndClicks (1.0, rate);
    SeparationJob first, second;
    first.setStemsReadyCallback ([] (auto, int) { return true; });
    second.setStemsReadyCallback ([] (auto, int) { return true; });
    ASSERT_TRUE (waitFor ([&] { return first.model->getState() == SharedStemModel::State::Ready; }));
    // Both jobs use the same shared model, so a hook placed through the first job's model also
    // sees the calls of the second.
    const auto separator = first.model->getSeparator();

    // The first job's run has ended but it still holds the process's lock when its cancel comes; the
    // second job then runs, and the first job is cancelled again during the second's model call.
    Signal firstAtEnd, letFirstGo;
    first.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        // Stops the first job after its model run but before it gives up its turn. A cancel at
        // this point has no run of its own left to end, and must not be kept for whoever runs
        // next.
        if (point == SeparationJob::Checkpoint::runEnded)
        {
            firstAtEnd.raise();
            letFirstGo.wait (finishTimeoutMs);
        }
    };
    std::atomic<int> secondCalls { 0 };
    separator->modelCallHook = [&]
    {
        // The separator serves both jobs, so the thread tells whose call this is. Cancelling the
        // first job during the second call of the other is the moment when a careless cancel would
        // end the wrong run.
        if (juce::Thread::getCurrentThread() == &second && ++secondCalls == 2)
            first.cancel();
    };

    ASSERT_TRUE (first.start (recordingOf (audio.mix, rate), 1));
    ASSERT_TRUE (firstAtEnd.wait (finishTimeoutMs));
    ASSERT_TRUE (second.start (recordingOf (audio.mix, rate), 1));
    // The second job has to be queued before the first is cancelled and let go, so that its run
    // follows directly on the cancel.
    ASSERT_TRUE (waitFor ([&] { return second.getStatus().text == "Waiting for another Vizidazozi to finish separating"; }));
    first.cancel();
    letFirstGo.raise();

    ASSERT_TRUE (waitUntilIdle (first));
    ASSERT_TRUE (waitUntilIdle (second));
    separator->modelCallHook = nullptr;
    EXPECT_EQ (first.getStatus().text, "Separation cancelled.");
    // Shows that the second job reached the call in which the first was cancelled again. Without
    // it the test could pass although that moment had not come.
    EXPECT_GE (secondCalls.load(), 2);
    EXPECT_TRUE (second.getStatus().text.startsWith ("Separated ")) << second.getStatus().text;
}

TEST_F (SeparationJobTest, ResamplingShowsItsShareAndStopsAtACancel)
{
    test::installMedianSplitModel();
    // Differs from the model's 44.1 kHz, so the audio is converted both before and after the model
    // runs. At equal rates the hooked phases would have nothing to convert.
    const double recordingRate = 48000.0;
    const auto audio = test::chordAndClicks (3.0, recordingRate);

    for (const auto phase : { SeparationJob::Checkpoint::preparingBlock, SeparationJob::Checkpoint::finishingBlock })
    {
        const bool preparing = phase == SeparationJob::Checkpoint::preparingBlock;
        SCOPED_TRACE (preparing ? "preparing" : "finishing");
        Receiver receiver;
        SeparationJob job;
        job.setStemsReadyCallback (receiver.callback());
        std::vector<SeparationStatus> seen;
        int blocksAfterCancel = 0;
        bool cancelled = false;
        job.checkpointHook = [&] (SeparationJob::Checkpoint point)
        {
            if (point != phase)
                return;
            // Counts before the cancel is set further down, so the block that triggers the cancel
            // is not counted as one that came after it.
            if (cancelled)
                ++blocksAfterCancel;
            seen.push_back (job.getStatus());
            // Two readings are needed to see the bar move, so the cancel comes at the second. A
            // third entry in the list would mean that another block was converted.
            if (seen.size() == 2)
            {
                cancelled = true;
                job.cancel();
            }
        };
        ASSERT_TRUE (job.start (recordingOf (audio.mix, recordingRate), 1));
        ASSERT_TRUE (waitUntilIdle (job));
        EXPECT_EQ (job.getStatus().text, "Separation cancelled.");
        EXPECT_EQ (blocksAfterCancel, 0) << "no block is converted after the cancel";
        EXPECT_EQ (receiver.taken, nullptr);
        ASSERT_EQ (seen.size(), 2u);
        EXPECT_TRUE (seen[1].text.startsWith (preparing ? "Preparing the audio: " : "Finishing: ")) << seen[1].text;
        EXPECT_GT (seen[1].progress, seen[0].progress) << "a determinate bar";
        EXPECT_GT (seen[0].progress, 0.0);
        // The second block lies early in three seconds of audio, so its share must still be under
        // one half. The bar shows the share of this phase, not of the whole job.
        EXPECT_LT (seen[1].progress, 0.5);
    }
}

TEST_F (SeparationJobTest, TheFinalSentenceCountsTheWholeRun)
{
    test::installMedianSplitModel();
    const auto audio = test::chordAndClicks (1.0, 48000.0);
    Receiver receiver;
    SeparationJob job;
    job.setStemsReadyCallback (receiver.callback());
    // Only the first block is delayed. Sleeping in every block would make the extra time depend on
    // the number of blocks.
    bool slowed = false;
    job.checkpointHook = [&] (SeparationJob::Checkpoint point)
    {
        // Resampling back takes its time too: 300 ms more than the model's run.
        if (point == SeparationJob::Checkpoint::finishingBlock && ! slowed)
        {
            slowed = true;
            juce::Thread::sleep (300);
        }
    };
    ASSERT_TRUE (job.start (recordingOf (audio.mix, 48000.0), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    ASSERT_NE (receiver.taken, nullptr) << job.getStatus().text;
    const auto text = job.getStatus().text;
    ASSERT_TRUE (text.startsWith ("Separated 1.00 s of audio in ")) << text;
    const double whole = text.fromFirstOccurrenceOf (" of audio in ", false, false).getDoubleValue();
    // If the model took 0.50 s, the sentence must name at least 0.80 s. A sentence built from the
    // model's time alone would fall short by the whole delay.
    EXPECT_GE (whole, receiver.taken->separationSeconds + 0.3) << text;
}

TEST_F (SeparationJobTest, ARunPastTheMemoryBudgetIsRefusedBeforeItStarts)
{
    // Sixteen stems at the highest model rate: a minute of audio would need gigabytes.
    test::MaskModelSpec design;
    design.metadata = test::stemMetadata (16, 4, 64, 2, 2, "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p");
    // Puts the highest rate into the finished metadata. At 384000 Hz a minute is 23,040,000
    // samples per channel, so sixteen stems of floats take about 1.47 GB for one channel alone.
    for (auto& [key, value] : design.metadata)
        if (key == "vizidazozi.sample_rate")
            value = "384000";
    design.inputDims = test::stemInputDims (16, 4, 64, 2);
    // Sixteen equal shares of one sixteenth add up to the whole recording.
    design.masks.assign (16, { 1.0f / 16.0f, 0.0f });
    const auto file = stemModelsFolder().getChildFile ("sixteen.onnx");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (test::writeMaskModel (file, design));

    Receiver receiver;
    SeparationJob job;
    job.setStemsReadyCallback (receiver.callback());
    int preparing = 0;
    // The comparison counts as 1 when it is true, so this counts the blocks prepared. It has to
    // stay 0, because the memory needed can be worked out before any audio is converted.
    job.checkpointHook = [&] (SeparationJob::Checkpoint point) { preparing += point == SeparationJob::Checkpoint::preparingBlock; };
    juce::AudioBuffer<float> minute (2, 60 * 44100);
    minute.clear();
    ASSERT_TRUE (job.start (recordingOf (minute, rate), 1));
    ASSERT_TRUE (waitUntilIdle (job));
    const auto status = job.getStatus();
    EXPECT_TRUE (status.failed);
    EXPECT_TRUE (status.text.startsWith ("Separating this recording with this model would need about ")) << status.text;
    EXPECT_TRUE (status.text.contains (" MB, more than the 1536 MB Vizidazozi allows itself.")) << status.text;
    EXPECT_EQ (preparing, 0) << "refused before any work";
    EXPECT_EQ (receiver.taken, nullptr);
}

// A holder whose loads wait until the test lets them go, then open the file for real.
struct HeldLoads
{
    Signal opening, letGo;
    // Counts the loads, so a test can tell a model that was loaded again from one that was loaded
    // once.
    std::atomic<int> opens { 0 };

    std::shared_ptr<SharedStemModel> holder()
    {
        SharedStemModel::Loader loader;
        // The loader holds this object's address and runs on another thread, so the object must
        // outlive the holder. The tests declare it before the job for that reason. Once letGo is
        // raised it stays raised, so a later load goes straight through.
        loader.open = [this] (const juce::String& path, const juce::File& cache, bool cpuOnly, juce::String& error)
        {
            ++opens;
            opening.raise();
            letGo.wait (finishTimeoutMs);
            return SharedStemModel::openSeparator (path, cache, cpuOnly, error);
        };
        return std::make_shared<SharedStemModel> (loader);
    }
};

TEST_F (SeparationJobTest, WaitingForTheModelCountsFromTheStartOfItsLoad)
{
    const auto path = test::installMedianSplitModel();
    HeldLoads loads;
    SeparationJob job (loads.holder());
    ASSERT_TRUE (loads.opening.wait (finishTimeoutMs)) << "the job asks for the installed model when it is made";

    // The job has not been started, yet its status tells about the load. The running flag stays
    // down, because no separation is under way.
    const auto before = job.getStatus();
    EXPECT_EQ (before.text, "Getting the stem model ready in the background, so SEPARATE can start straight away.  0:00");
    EXPECT_EQ (before.progress, -1.0);
    EXPECT_FALSE (before.running);

    // Lets more than a second of loading pass before the start. A clock that began with the job
    // would show 0:00 below, where 0:01 is expected.
    juce::Thread::sleep (1100);
    job.setStemsReadyCallback ([] (auto, int) { return true; });
    ASSERT_TRUE (job.start (recordingOf (test::chordAndClicks (1.0, rate).mix, rate), 1));
    ASSERT_TRUE (waitFor ([&] { return job.getStatus().text.startsWith ("Model still loading, please wait."); }));
    EXPECT_EQ (job.getStatus().text, "Model still loading, please wait.  0:01") << "counted from the start of the load";
    EXPECT_EQ (job.getStatus().progress, -1.0);

    // Another instance reloads the model meanwhile: the job keeps waiting, for the reload.
    job.model->request (path, false, true);
    // Ends the first load only after the reload has been asked for. The job must not go on with
    // the model that the reload replaces, and two opens show that both loads took place.
    loads.letGo.raise();
    ASSERT_TRUE (waitUntilIdle (job));
    EXPECT_EQ (loads.opens.load(), 2);
    const auto text = job.getStatus().text;
    // indexOf gives -1 for a text that is not there, so a position above 0 shows that the sentence
    // exists and comes after the opening one.
    const auto ready = text.indexOf (" Getting the model ready took ");
    EXPECT_TRUE (text.startsWith ("Separated 1.00 s of audio in ")) << text;
    EXPECT_GT (ready, 0) << text;
    EXPECT_GT (text.indexOf (noDirectML), ready) << "the graphics processor comes last";
}

TEST_F (SeparationJobTest, CancelWhileTheModelLoads)
{
    test::installMedianSplitModel();
    HeldLoads loads;
    SeparationJob job (loads.holder());
    ASSERT_TRUE (loads.opening.wait (finishTimeoutMs));
    ASSERT_TRUE (job.start (recordingOf (test::chordAndClicks (1.0, rate).mix, rate), 1));
    ASSERT_TRUE (waitFor ([&] { return job.getStatus().text.startsWith ("Model still loading, please wait."); }));
    // The loader is still blocked, so the job has to end by itself without waiting for the model.
    job.cancel();
    ASSERT_TRUE (waitUntilIdle (job));
    // While the load goes on, the idle job tells about it; its own last sentence shows once the load ends.
    EXPECT_TRUE (job.getStatus().text.startsWith ("Getting the stem model ready in the background")) << job.getStatus().text;
    loads.letGo.raise();
    // Once the model is ready there is no load left to tell about, and the job's own last sentence
    // comes to light.
    ASSERT_TRUE (waitFor ([&] { return job.model->getState() == SharedStemModel::State::Ready; }));
    EXPECT_EQ (job.getStatus().text, "Separation cancelled.");
    EXPECT_FALSE (job.getStatus().failed);
}

TEST (SeparationEstimate, BarAndTimeLeft)
{
    struct Row
    {
        const char* what;
        ChunkClock clock;
        // The progress shown last time. The function takes it by reference, does not go below it
        // and writes the new value back for the next call.
        double shownBefore;
        double expectedProgress;
        juce::String expectedTail;
    };
    // Without an estimate the bar creeps towards 0.9 of a chunk and slows down on the way. After 8
    // s it has covered about 0.569 of the chunk, which over four chunks is about 0.142 of the
    // whole.
    const double creep = 0.9 * (1.0 - std::exp (-1.0));
    // In the first row 0.6 s of 2.0 s is 0.3 of a chunk, and a tenth of that is 0.03; 20 s less
    // 0.6 s leaves 19.4, shown as 19. In the last row two of ten chunks would be 0.2, but 0.5 was
    // shown before and stays. The time left is not held back in this way: eight chunks of 4 s give
    // 32 s.
    const std::vector<Row> rows {
        { "stored 2.0 s per chunk, 0.6 s into the first of 10", { 10, 0, 2.0, 0.6 }, 0.0, 0.03, ": about 19 s left" },
        { "no estimate, 8 s into the first of 4", { 4, 0, 0.0, 8.0 }, 0.0, creep / 4.0, ": working out how long it will take" },
        { "a chunk taking longer than estimated stops at 0.97 of it", { 4, 3, 1.0, 5.0 }, 0.0, 3.97 / 4.0, ": about 1 s left" },
        { "never below 1 s", { 10, 9, 2.0, 1.9 }, 0.0, 0.995, ": about 1 s left" },
        { "rounded to the nearest second", { 3, 1, 2.0, 0.4 }, 0.0, 1.2 / 3.0, ": about 4 s left" },
        { "a grown estimate never moves the bar back", { 10, 2, 4.0, 0.0 }, 0.5, 0.5, ": about 32 s left" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        double shown = row.shownBefore;
        const auto status = describeChunkProgress ("Separating", row.clock, shown);
        EXPECT_NEAR (status.progress, row.expectedProgress, 1e-9);
        EXPECT_EQ (shown, status.progress);
        EXPECT_EQ (status.text, "Separating" + row.expectedTail);
    }
}

TEST (SeparationEstimate, PhasesMeasuredByTheirShareOfWork)
{
    struct Row { const char* what; PhaseClock clock; double shownBefore; double expectedProgress; juce::String expectedTail; };
    // A quarter done in 1 s means 3 s to go and 4 s for the whole phase. Two more rounds of it add
    // 8 s, which gives 11 s. A negative time for the model means unknown, so no seconds are named,
    // and neither are they after only a hundredth of the work.
    const std::vector<Row> rows {
        { "too little done to tell", { 0.01, 0.1, 10.0, 0.0 }, 0.0, 0.01, ": working out how long it will take" },
        { "half done in 2 s, 10 s after it", { 0.5, 2.0, 10.0, 0.0 }, 0.0, 0.5, ": about 12 s left" },
        { "a quarter in 1 s, the phase twice again after it", { 0.25, 1.0, 0.0, 2.0 }, 0.0, 0.25, ": about 11 s left" },
        { "the model's time not known yet", { 0.5, 2.0, -1.0, 2.0 }, 0.0, 0.5, ": working out how long it will take" },
        { "never back", { 0.5, 2.0, 0.0, 0.0 }, 0.6, 0.6, ": about 2 s left" },
        { "never below 1 s", { 1.0, 2.0, 0.0, 0.0 }, 0.0, 1.0, ": about 1 s left" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        double shown = row.shownBefore;
        const auto status = describePhaseProgress ("Preparing", row.clock, shown);
        EXPECT_NEAR (status.progress, row.expectedProgress, 1e-9);
        EXPECT_EQ (status.text, "Preparing" + row.expectedTail);
    }
    // Five chunks of 2 s are left, and the 7 s for finishing come on top, which makes 17 s.
    ChunkClock clock { 10, 5, 2.0, 0.0, 7.0 };
    double shown = 0.0;
    EXPECT_EQ (describeChunkProgress ("Separating", clock, shown).text, "Separating: about 17 s left") << "finishing is counted";
}

TEST (SeparationEstimate, ChunkCountFollowsTheChunkedWalk)
{
    StemModelDescription d; // 485100 samples a chunk, half a chunk a step
    struct Row { int length; int chunkSamples; int overlap; int expected; };
    // A step is the chunk divided by the overlap, here 242550 samples. A minute has 2646000
    // samples, and with the padding 3131100, which is 12.9 steps and so 13 chunks. One sample past
    // a whole chunk brings the padding in, which is why the count jumps from 2 to 5. A chunk or
    // overlap of 0 gives no chunks instead of a division by zero.
    const std::vector<Row> rows {
        { 60 * 44100, 485100, 2, 13 },   // padded by half a chunk at each end
        { 0, 485100, 2, 0 },
        { 242550, 485100, 2, 1 },        // at most one step, not padded
        { 485100, 485100, 2, 2 },        // at most two pads, not padded
        { 485101, 485100, 2, 5 },        // padded: 485101 + 485100 samples, just over four steps
        { 1000, 100, 1, 10 },            // no overlap, no padding
        { 1000, 0, 2, 0 },
        { 1000, 100, 0, 0 },
    };
    for (const auto& row : rows)
    {
        d.chunkSamples = row.chunkSamples;
        d.overlap = row.overlap;
        EXPECT_EQ (countSeparationChunks (row.length, d), row.expected) << row.length << " in chunks of " << row.chunkSamples;
    }
}

TEST (SeparationEstimate, MinutesAndSeconds)
{
    struct Row { double seconds; const char* expected; };
    // Seconds are cut, not rounded, so 59.9 stays at 0:59. Minutes do not turn into hours, and a
    // negative time counts as none.
    for (const auto& row : { Row { 59.9, "0:59" }, Row { 3600.0, "60:00" }, Row { -3.0, "0:00" }, Row { 7.0, "0:07" },
                             Row { 754.2, "12:34" } })
        EXPECT_EQ (formatMinutesSeconds (row.seconds), row.expected) << row.seconds;
}

TEST (SeparationReport, SentencesEndingInAnotherProgramsWordsEndOnce)
{
    struct Row { const char* words; const char* expected; };
    // A space at the end is dropped before the last character is judged. Words that already end in
    // a stop, an ellipsis included, get no second one.
    for (const auto& row : { Row { "DirectML could not be set up: Call failed.", "DirectML could not be set up: Call failed." },
                             Row { "DirectML could not be set up: Call failed. ", "DirectML could not be set up: Call failed." },
                             Row { "the main processor was chosen", "the main processor was chosen." },
                             Row { "a long message cut...", "a long message cut..." } })
        EXPECT_EQ (withFullStop (row.words), row.expected) << row.words;
}

TEST (SeparationResampling, LengthsCopiesAndNoDelay)
{
    std::vector<float> x (48000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) i / 48000.0);

    EXPECT_EQ (resampleForModel (x.data(), 48000, 48000.0, 44100.0).size(), 44100u);
    // At equal rates the samples come back unaltered, without passing through a filter. A rate of
    // 0 cannot be converted from, and is treated the same way.
    EXPECT_EQ (resampleForModel (x.data(), 48000, 44100.0, 44100.0), x);
    EXPECT_EQ (resampleForModel (x.data(), 48000, 0.0, 44100.0), x);
    EXPECT_TRUE (resampleForModel (x.data(), 0, 48000.0, 44100.0).empty());

    // The sine comes out at the new rate in step and at full level.
    for (const double to : { 44100.0, 22050.0, 96000.0 })
    {
        const auto y = resampleForModel (x.data(), 48000, 48000.0, to);
        double worst = 0.0;
        // Leaves out 200 samples at both ends, where the sine has no neighbours on one side to
        // convert from. The sum stands on the left because size() is unsigned, and subtracting
        // from a short result would wrap around.
        for (size_t i = 200; i + 200 < y.size(); ++i)
            worst = std::max (worst, std::abs (y[i] - std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) i / to)));
        // The limit also rules out a delay: at 44.1 kHz one sample of lag would put this sine off
        // by up to 0.063.
        EXPECT_LT (worst, 0.01) << to;
    }
}
TEST (SeparationResidual, GoesToTheStemsHoldingTheTopAndAddsBackExactly)
{
    // A low sine throughout and noise in the first half only; the residual is quiet noise throughout.
    constexpr int length = 48000, half = length / 2;
    // A fixed seed gives the same noise in each run, so the shares measured below do not vary.
    juce::Random random (3);
    std::vector<float> low ((size_t) length), top ((size_t) length), residual ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        low[(size_t) n] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 80.0 * n / 48000.0);
        top[(size_t) n] = n < half ? 0.05f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f;
        residual[(size_t) n] = 0.01f * (random.nextFloat() * 2.0f - 1.0f);
    }
    // The stems are altered in place, so copies are needed to see what was added to them.
    const auto lowBefore = low, topBefore = top, residualBefore = residual;
    // The sine lies at 80 Hz, so in the first half only the noise has anything high up and should
    // get the residual. In the second half that stem is silent and the sine is the only one left
    // to take it.
    shareOutResidual (residual.data(), length, { low.data(), top.data() });

    double error = 0.0, mix = 0.0, toTopFirstHalf = 0.0, firstHalf = 0.0, toLowSecondHalf = 0.0, secondHalf = 0.0;
    for (size_t n = 0; n < (size_t) length; ++n)
    {
        // Worked out in double precision, because the additions are small beside the stems and
        // float rounding would blur the differences.
        const double addedLow = (double) low[n] - lowBefore[n], addedTop = (double) top[n] - topBefore[n];
        const double before = (double) lowBefore[n] + topBefore[n] + residualBefore[n];
        error += std::pow ((double) low[n] + top[n] - before, 2.0);
        mix += before * before;
        // Away from the glide between the two halves.
        if ((int) n < half - residualBlockSamples)
        {
            toTopFirstHalf += addedTop * addedTop;
            firstHalf += std::pow ((double) residualBefore[n], 2.0);
        }
        // The shares change gradually around the middle, so one block after it is left out here,
        // as one block before it is left out above.
        if ((int) n > half + residualBlockSamples)
        {
            toLowSecondHalf += addedLow * addedLow;
            secondHalf += std::pow ((double) residualBefore[n], 2.0);
        }
    }
    EXPECT_LT (error / mix, 1e-10) << "the stems add up to the mix to 100 dB";
    // Relates what the noise stem gained to the residual there was, so 1 would mean that it got
    // everything.
    EXPECT_GT (toTopFirstHalf / firstHalf, 0.95) << "the noise holds the top while it plays";
    EXPECT_GT (toLowSecondHalf / secondHalf, 0.99) << "then the only stem left takes it";
}

} // namespace vt
