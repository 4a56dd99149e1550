/*
 * Follows a whole processor from construction through prepare and release to destruction, and
 * looks at its bus layouts, editor size and thread names on the way. Each test builds its own
 * processor, so none depends on another's state. Preparing starts the workers and hands their pool
 * to the engine; releasing takes both back. The tests with threads hold a job or a model load at a
 * known point, through an atomic flag or an event, and look at it from outside. Whatever is held
 * must be let go before its owner is destroyed, because the owners wait for their threads.
 */
#include "core/VizidazoziProcessor.h"
#include "core/GlobalSettings.h"
#include "stems/SharedStemModel.h"
#include "stems/StemModelFiles.h"
#include "support/ScopedAppData.h"
#include <gtest/gtest.h>
#include <future>
#include <pthread.h>
#include <thread>

namespace
{
// VT-RT-Worker-0 to VT-RT-Worker-7 in index order. Each has 14 characters, within the 15 bytes
// checked further down.
juce::StringArray expectedWorkerNames()
{
    juce::StringArray names;
    for (int i = 0; i < 8; ++i)
        names.add ("VT-RT-Worker-" + juce::String (i));
    return names;
}
// The name the system shows for a running thread (what top and ps list); empty when it cannot say.
juce::String systemName (pthread_t thread)
{
    // Copied into a juce::String before returning, so the result does not point into this local
    // buffer.
    char name[64] {};
    return pthread_getname_np (thread, name, sizeof (name)) == 0 ? juce::String (name) : juce::String();
}
} // namespace

TEST (ProcessorLifecycle, NewInstanceState)
{
    VizidazoziProcessor processor;
    EXPECT_EQ (processor.getName(), "Vizidazozi");
    EXPECT_EQ (processor.sourceName, "original");
    EXPECT_EQ (processor.presetName, "Untitled");
    ASSERT_EQ (processor.snippets.size(), 1u);
    EXPECT_EQ (processor.snippetOrder, std::vector<int> { 0 });
    EXPECT_EQ (processor.handAttackEnd, -1.0);
    EXPECT_EQ (processor.colours[0], 0xff7a2cffu);
    EXPECT_EQ (processor.colours[1], 0xffff2bd6u);
    EXPECT_TRUE (processor.alive->load());
    // Construction alone starts no workers; they arrive with prepareToPlay.
    EXPECT_EQ (processor.workerPool.getNumWorkers(), 0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    // A parameter id that matches nothing would leave a null pointer here; the message names the
    // id.
    for (int i = 0; i < vt::ParameterPointers::count; ++i)
        EXPECT_NE (processor.parameterPointers.values[(size_t) i], nullptr) << processor.parameterPointers.ids[(size_t) i];
    // The route table and the id list are read by the same index, so entry t must be the very
    // parameter that modTargetIds[t] names.
    for (size_t t = 0; t < vt::modTargetIds.size(); ++t)
        EXPECT_EQ (processor.routeTable.parameters[t]->getParameterID(), vt::modTargetIds[t]);
}

TEST (ProcessorLifecycle, PrepareStartsEightNamedWorkersEveryTime)
{
    VizidazoziProcessor processor;
    // The latency is a hundredth of the sample rate whatever the block size: 48000 gives 480,
    // 96000 gives 960. A rate of 0 falls back to 44100, hence 441, and a block size of 0 is raised
    // to 1.
    const struct { double rate; int block; double expectedRate; int expectedBlock; int latency; } rows[] {
        { 48000.0, 512, 48000.0, 512, 480 },
        { 0.0, 0, 44100.0, 1, 441 },
        { 96000.0, 64, 96000.0, 64, 960 },
        { 44100.0, 1, 44100.0, 1, 441 },
    };
    for (const auto& row : rows)
    {
        // Called four times with no release between, so a steady count of 8 shows that the old
        // workers are replaced and not added to.
        processor.prepareToPlay (row.rate, row.block);
        EXPECT_EQ (processor.workerPool.getNumWorkers(), 8) << row.rate;
        EXPECT_EQ (processor.workerPool.getWorkerNames(), expectedWorkerNames()) << row.rate;
        EXPECT_EQ (processor.workerPool.getSampleRate(), row.expectedRate);
        EXPECT_EQ (processor.workerPool.getBlockSize(), row.expectedBlock);
        EXPECT_EQ (processor.getLatencySamples(), row.latency) << row.rate;
        EXPECT_EQ (processor.engine.getWorkerPool(), &processor.workerPool);
    }

    // Release must also take the pool away from the engine, or the engine would go on handing work
    // to a pool without threads.
    processor.releaseResources();
    EXPECT_EQ (processor.workerPool.getNumWorkers(), 0);
    EXPECT_EQ (processor.engine.getWorkerPool(), nullptr);
}

TEST (ProcessorLifecycle, BusLayouts)
{
    VizidazoziProcessor processor;
    const struct { juce::AudioChannelSet set; bool accepted; } rows[] {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::disabled(), false },
        { juce::AudioChannelSet::createLCR(), false },
        { juce::AudioChannelSet::create5point1(), false },
    };
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        // Only an output bus is described; the answer depends here on its channel set alone, and
        // just mono and stereo pass.
        layout.outputBuses.add (row.set);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), row.accepted) << row.set.getDescription();
    }
}

TEST (ProcessorLifecycle, DestructionWaitsForRunningJobAndDropsQueuedOnes)
{
    // 500 steps of at least 2 ms make a job of a second or more, long enough for the destructor to
    // be reached while it runs.
    constexpr int steps = 500;
    // Declared before the processor, so these outlive the jobs that hold references to them.
    std::atomic<bool> started { false }, finished { false }, queuedRan { false }, sawDeadFlag { false };
    std::atomic<int> stepsTaken { 0 };
    auto processor = std::make_unique<VizidazoziProcessor>();
    // A shared copy of the flag. The job and the checks below read it after the processor is gone,
    // which its own member would not allow.
    auto alive = processor->alive;

    processor->filesPool.addJob ([&, alive]
    {
        started = true;
        // A slow job polls the liveness flag and stops early once the processor goes.
        int i = 0;
        for (; i < steps && alive->load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        stepsTaken = i;
        // Written before finished, so once finished is true the other results are in place.
        sawDeadFlag = ! alive->load();
        finished = true;
    });
    // Waits behind the slow job, and must be dropped unrun when the processor goes.
    processor->filesPool.addJob ([&] { queuedRan = true; });

    // Without this wait the destructor could find the first job still queued and drop it too, and
    // nothing would be tested.
    while (! started)
        std::this_thread::yield();

    processor.reset();

    EXPECT_TRUE (finished) << "the destructor returns only after the running job";
    EXPECT_TRUE (sawDeadFlag);
    EXPECT_FALSE (queuedRan);
    EXPECT_FALSE (alive->load());
    EXPECT_LT (stepsTaken.load(), steps) << "the job noticed the flag instead of running to its end";
}

TEST (ProcessorLifecycle, EditorWindowHasTheCanvasSizeAtTheChosenScale)
{
    VizidazoziProcessor processor;
    // Declared after the processor and so destroyed before it, as JUCE requires of an editor.
    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
    ASSERT_NE (window, nullptr);
    const float scale = vt::GlobalSettings::instance().windowScaleFactor();
    EXPECT_EQ (window->getWidth(), juce::roundToInt (1280.0f * scale));
    EXPECT_EQ (window->getHeight(), juce::roundToInt (1080.0f * scale));
}

// A name longer than the system keeps is refused there, and the thread goes on under the host's name.
TEST (ProcessorLifecycle, EveryBackgroundThreadShowsItsOwnNameToTheSystem)
{
    VizidazoziProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    for (auto* pool : { &processor.filesPool, &processor.sourcesPool, &processor.shapePool })
    {
        // The job reports the name from inside its own thread, and the future brings it back with
        // a limit of ten seconds.
        std::promise<juce::String> seen;
        pool->addJob ([&seen] { seen.set_value (systemName (pthread_self())); });
        auto name = seen.get_future();
        ASSERT_EQ (name.wait_for (std::chrono::seconds (10)), std::future_status::ready) << pool->getThreadName();
        EXPECT_EQ (name.get(), pool->getThreadName());
    }
    EXPECT_EQ (processor.workerPool.getNumWorkers(), 8);
    // Linux keeps 15 bytes of a thread name plus the terminator; counted in UTF-8 bytes, not
    // characters.
    for (const auto& worker : processor.workerPool.getWorkerNames())
        EXPECT_LE (worker.getNumBytesAsUTF8(), 15u) << worker;

    // The stem model's loading thread held in its open until the test lets it go, with a separation waiting
    // for it. A job waits only for an installed model (with none it ends at once), so one is installed.
    const vt::test::ScopedAppData appData;
    const auto modelFile = vt::stemModelsFolder().getChildFile ("Held.onnx");
    ASSERT_TRUE (modelFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (modelFile.replaceWithText ("held"));
    // Manual reset: once signalled it stays so, and a wait that begins later passes at once. The
    // loader holds a shared copy.
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    vt::SharedStemModel::Loader loader;
    // Replaces the real opening of a model, so the file's content is never parsed. Once released
    // it returns no model and an error text, and the load fails.
    loader.open = [letGo] (const juce::String&, const juce::File&, bool, juce::String& error)
    {
        letGo->wait();
        error = "held";
        return std::shared_ptr<vt::OnnxStemSeparator>();
    };
    auto holder = std::make_shared<vt::SharedStemModel> (loader);
    // The job asks for the installed model as it is made, as the plug-in's does.
    vt::SeparationJob job (holder);
    // Every way out of this test lets the load go before the job and the holder wait for their threads.
    const juce::ScopeGuard letLoadGo { [letGo] { letGo->signal(); } };
    // Polls for up to ten seconds (1000 times 10 ms) until the loading thread has begun.
    for (int i = 0; i < 1000 && holder->snapshot().state != vt::SharedStemModel::State::Loading; ++i)
        juce::Thread::sleep (10);
    ASSERT_EQ (holder->snapshot().state, vt::SharedStemModel::State::Loading);
    vt::SeparationInput input;
    input.length = 4410;
    input.audio = std::make_shared<const juce::AudioBuffer<float>> (1, input.length);
    ASSERT_TRUE (job.start (input, 1));
    const auto waiting = [&job] { return job.getStatus().text.startsWith (vt::SeparationJob::loadingText); };
    // Also ends as soon as the job's thread stops, so an early failure shows its status at once
    // instead of after ten seconds.
    for (int i = 0; i < 1000 && ! waiting() && job.isThreadRunning(); ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (waiting()) << "the separation's status: " << job.getStatus().text;

    for (juce::Thread* thread : { static_cast<juce::Thread*> (holder.get()), static_cast<juce::Thread*> (&job) })
    {
        // A thread names itself as it starts.
        juce::String name;
        // Asks again for up to five seconds, since a name read too early may still be the one the
        // thread started with. A thread that has ended gives "(ended)", as its id can no longer be
        // asked.
        for (int i = 0; i < 500 && name != thread->getThreadName(); ++i, juce::Thread::sleep (10))
            name = thread->isThreadRunning() ? systemName ((pthread_t) thread->getThreadId()) : "(ended)";
        EXPECT_EQ (name, thread->getThreadName()) << "the separation's status: " << job.getStatus().text;
    }
    // Must come before the waits: a thread held inside open cannot notice a cancel or exit.
    letGo->signal();
    job.cancel();
    EXPECT_TRUE (job.waitForThreadToExit (30000));
    EXPECT_TRUE (holder->waitForThreadToExit (30000));
}
