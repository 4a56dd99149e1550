// Restoring a made sound read back from a saved state: the loops rebuilt on the files pool, the sound installed
// from the message loop, and every way a restore can be overtaken by another restore, a MAKE or the processor
// going away. Each ordering is forced: rebuilds are held at their start by a gate and the pool by a plug.
#include "core/GlobalSettings.h"
#include "core/PresetContainer.h"
#include "core/VizidazoziProcessor.h"
#include "making/BandLoops.h"
#include "making/LoopFixtures.h"
#include "support/HostRestoreFixtures.h"
#include "support/MakeFixtures.h"
#include "support/MakeGate.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace
{
constexpr int timeoutMs = 120000;
constexpr int postedTimeoutMs = 10000; // for a result already posted
constexpr int holdLimitMs = 60000;
constexpr int renderRate = 48000;
constexpr int blockSize = 256;
const juce::String loadingSentence ("Loading the sound...");

// A short plucked note made once by MAKE's own pipeline: every method its snippet allows, and an attack.
std::shared_ptr<const vt::LoopSet> madeSound()
{
    static const auto sound = []
    {
        juce::String error;
        std::shared_ptr<const vt::LoopSet> made = vt::makeLoops (vt::test::pluckedNote (220.0, 0.6), vt::test::makeRate,
                                                                 nullptr, &error, nullptr, 2, -1.0, nullptr);
        return made;
    }();
    return sound;
}

// The sound as the saved state gives it back: everything stored, no loops.
std::shared_ptr<vt::LoopSet> readBack()
{
    return vt::test::storedCopy (*madeSound());
}

std::unique_ptr<juce::XmlElement> soundElement (const juce::StringPairArray& attributes = {})
{
    auto element = std::make_unique<juce::XmlElement> ("Sound");
    for (const auto& key : attributes.getAllKeys())
        element->setAttribute (key, attributes[key]);
    return element;
}

void restore (VizidazoziProcessor& p, std::shared_ptr<vt::LoopSet> sound)
{
    p.restoreSavedSound (std::move (sound), soundElement(), {});
}

bool waitForRestore (VizidazoziProcessor& p)
{
    return vt::test::pumpMessagesUntil ([&] { return ! p.restoreRunning.load(); }, timeoutMs);
}

// Lets every queued job run out and the results they posted be handled.
void drain (VizidazoziProcessor& p)
{
    ASSERT_TRUE (p.filesPool.waitForIdle (timeoutMs));
    vt::test::pumpMessagesFor (100);
}

// Pumps until the sound's result has been handled: dropped, or (wrongly) installed.
bool pumpUntilHandled (VizidazoziProcessor& p, const std::weak_ptr<vt::LoopSet>& sound)
{
    return vt::test::pumpMessagesUntil ([&]
                                        {
                                            const auto kept = sound.lock();
                                            return kept == nullptr || p.getCurrentSound() == kept;
                                        },
                                        postedTimeoutMs);
}

// Holds every rebuild at its start until the test has let that many through.
class RebuildGate
{
public:
    void attach (VizidazoziProcessor& p)
    {
        p.restoreRebuildHook = [this] (int threadCount) { arrive (threadCount); };
    }

    // Waits until `count` rebuilds in all have reached the gate; false when they did not in time.
    bool waitForArrivals (int count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (holdLimitMs), [&] { return arrived >= count; });
    }

    void letThrough (int count)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            allowed = count;
        }
        changed.notify_all();
    }

    // A held rebuild also goes once this holds, polled from the rebuild's thread.
    void releaseWhen (std::function<bool()> condition)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        orWhen = std::move (condition);
    }

    int lastThreads() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return threads;
    }

private:
    void arrive (int threadCount)
    {
        std::unique_lock<std::mutex> lock (mutex);
        const int number = ++arrived;
        threads = threadCount;
        changed.notify_all();
        // Never opened, it lets go after the hold limit, so a missing step fails the test's checks instead of
        // hanging it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (holdLimitMs);
        while (allowed < number && (orWhen == nullptr || ! orWhen()) && std::chrono::steady_clock::now() < end)
            changed.wait_for (lock, std::chrono::milliseconds (1));
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::function<bool()> orWhen;
    int arrived = 0, allowed = 0, threads = 0;
};

// Occupies the files pool's single thread, so whatever is posted after it stays queued until it is pulled.
class PoolPlug
{
public:
    explicit PoolPlug (VizidazoziProcessor& p) : liveness (p.alive)
    {
        p.filesPool.addJob ([this, alive = liveness]
                            {
                                for (int i = 0; i < holdLimitMs && alive->load() && ! pulled.wait (1); ++i) {}
                            });
    }

    void pull() { pulled.signal(); }

private:
    std::shared_ptr<std::atomic<bool>> liveness;
    juce::WaitableEvent pulled { true };
};

VizidazoziProcessor::MakeInput makeInput()
{
    VizidazoziProcessor::MakeInput input;
    input.snippetAudio = vt::test::pluckedNote (330.0, 0.5);
    input.sampleRate = vt::test::makeRate;
    input.snippetEnd = 0.5;
    return input;
}

bool loopsBuilt (const vt::LoopSet& sound)
{
    for (const auto& m : sound.methods)
        if (! m.bandLoops.empty())
            return true;
    return ! sound.onset.bandLoops.empty();
}

class SoundRestore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (madeSound(), nullptr) << "MAKE made no sound from the fixture";
        ASSERT_TRUE (madeSound()->onset.available);
    }

    void TearDown() override
    {
        vt::GlobalSettings::settingsFile().deleteFile();
        vt::GlobalSettings::instance().reloadForTesting();
    }
};
} // namespace

TEST_F (SoundRestore, RebuildsMakesOwnLoopsThenInstallsAndPlays)
{
    VizidazoziProcessor p;
    p.prepareToPlay (renderRate, blockSize);
    std::shared_ptr<const vt::LoopSet> previous = readBack();
    p.installSound (previous);
    std::weak_ptr<const vt::LoopSet> oldSound = previous;
    previous.reset();

    auto sound = readBack();
    auto element = soundElement ({});
    const auto* elementSeen = element.get();
    vt::BlobMap blobs;
    blobs.blobs["Method0.mid"] = juce::MemoryBlock (16, true);
    p.restoreSavedSound (sound, std::move (element), std::move (blobs));

    // At once: the old sound is let go, the engine asked to fall silent, and the saved form taken over.
    EXPECT_TRUE (p.restoreRunning.load());
    EXPECT_EQ (p.getStatusText(), loadingSentence);
    EXPECT_FALSE (p.statusIsWarning());
    EXPECT_EQ (p.getCurrentSound().get(), nullptr);
    EXPECT_EQ (p.engine.getPendingSound(), nullptr);
    {
        const juce::ScopedLock sl (p.stateLock);
        EXPECT_EQ (p.savedSound.get(), elementSeen);
        EXPECT_EQ (p.savedSoundBlobs.blobs.count ("Method0.mid"), 1u);
    }

    ASSERT_TRUE (waitForRestore (p));
    EXPECT_TRUE (oldSound.expired()) << "the engine had let go of the old sound, so the rebuild freed it";
    EXPECT_EQ (p.getCurrentSound().get(), sound.get());
    EXPECT_EQ (p.engine.getPendingSound(), sound.get());
    EXPECT_TRUE (vt::test::sameLoops (*sound, *madeSound())) << "the rebuilt loops differ from those MAKE built";
    EXPECT_EQ (p.getStatusText(), VizidazoziProcessor::buildMakeReport (*sound));
    EXPECT_FALSE (p.statusIsWarning());

    constexpr int blocks = renderRate / 2 / blockSize;
    juce::AudioBuffer<float> block (2, blockSize);
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
        peak = std::max (peak, block.getMagnitude (0, blockSize));
    }
    p.releaseResources();
    EXPECT_EQ (p.engine.getCurrentSound(), sound.get());
    EXPECT_GT (peak, 1e-3f) << "the restored sound plays no note";
}

TEST_F (SoundRestore, WhatRestoresAndWhatIsDamaged)
{
    struct Row
    {
        const char* what;
        std::function<void (vt::LoopSet&)> change;
        std::function<void (int)> duringRebuild;
        bool restores;
    };
    const std::vector<Row> rows {
        { "the whole sound", [] (vt::LoopSet&) {}, nullptr, true },
        { "only method 0, no attack, stale tables left in method 1", [] (vt::LoopSet& s)
          {
              for (size_t m = 1; m < s.methods.size(); ++m)
                  s.methods[m] = vt::Method {};
              s.methods[1].bandLoops = madeSound()->methods[0].bandLoops;
              s.onset = vt::Onset {};
          }, nullptr, true },
        { "a recipe longer than its method", [] (vt::LoopSet& s) { s.methods[0].length /= 2; }, nullptr, false },
        { "an attack recipe with a phase pair", [] (vt::LoopSet& s)
          {
              auto& r = s.onset.recipe;
              r.phaseMid = r.phaseSide = r.mid;
          }, nullptr, false },
        { "a band too few in the method", [] (vt::LoopSet& s) { s.methods[0].bandLowHz.pop_back(); }, nullptr, false },
        { "an envelope value short", [] (vt::LoopSet& s) { s.methods[0].envelope.pop_back(); }, nullptr, false },
        { "a recipe's bands ending early", [] (vt::LoopSet& s) { s.methods[0].recipe.firstBin.pop_back(); }, nullptr, false },
        { "the attack's gains short", [] (vt::LoopSet& s) { s.onset.gains.pop_back(); }, nullptr, false },
        { "memory running out", [] (vt::LoopSet&) {}, [] (int) { throw std::bad_alloc(); }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        p.restoreRebuildHook = row.duringRebuild;
        auto sound = readBack();
        row.change (*sound);
        p.restoreSavedSound (sound, soundElement ({}), {});
        ASSERT_TRUE (waitForRestore (p));

        if (row.restores)
        {
            EXPECT_EQ (p.getCurrentSound().get(), sound.get());
            EXPECT_FALSE (p.statusIsWarning());
            EXPECT_EQ (p.getStatusText(), VizidazoziProcessor::buildMakeReport (*sound));
            for (size_t m = 0; m < sound->methods.size(); ++m)
            {
                const auto& method = sound->methods[m];
                EXPECT_EQ (method.bandLoops.empty(), ! method.available) << "method " << m;
                EXPECT_TRUE (vt::test::sameBits (method.bandLoops, method.available ? madeSound()->methods[m].bandLoops
                                                                                    : vt::BandLoopTable {}))
                    << "method " << m;
            }
            EXPECT_EQ (sound->onset.bandLoops.empty(), ! sound->onset.available);
        }
        else
        {
            EXPECT_EQ (p.getCurrentSound().get(), nullptr);
            EXPECT_EQ (p.engine.getPendingSound(), nullptr);
            EXPECT_EQ (p.getStatusText(), juce::String (vt::damagedSoundMessage));
            EXPECT_TRUE (p.statusIsWarning());
            const juce::ScopedLock sl (p.stateLock);
            EXPECT_NE (p.savedSound, nullptr) << "a project saved now still holds the sound";
        }
    }
}

TEST_F (SoundRestore, TempoAndRootNoteComeFromTheSavedElement)
{
    struct Row
    {
        const char* what;
        juce::StringPairArray attributes;
        bool pitched;
        double pitchHz;
        double bpm;
        int bpmFrom;
        int rootNote;
    };
    const auto attributes = [] (std::initializer_list<std::pair<const char*, const char*>> pairs)
    {
        juce::StringPairArray a;
        for (const auto& [key, value] : pairs)
            a.set (key, value);
        return a;
    };
    const std::vector<Row> rows {
        { "nothing stored", {}, true, 220.0, 0.0, 0, -1 },
        { "a tempo from the name", attributes ({ { "sourceBpm", "128.5" }, { "sourceBpmFrom", "1" } }), true, 220.0, 128.5, 1, -1 },
        { "a tempo too fast", attributes ({ { "sourceBpm", "1500" }, { "sourceBpmFrom", "3" } }), true, 220.0, 999.0, 3, -1 },
        { "no tempo, yet a source", attributes ({ { "sourceBpm", "0" }, { "sourceBpmFrom", "2" } }), true, 220.0, 0.0, 0, -1 },
        { "a negative tempo", attributes ({ { "sourceBpm", "-40" }, { "sourceBpmFrom", "2" } }), true, 220.0, 0.0, 0, -1 },
        { "an unknown source", attributes ({ { "sourceBpm", "90" }, { "sourceBpmFrom", "7" } }), true, 220.0, 90.0, 3, -1 },
        { "A without octave, at 220 Hz", attributes ({ { "namePitchClass", "9" } }), true, 220.0, 0.0, 0, 57 },
        { "A in octave 3", attributes ({ { "namePitchClass", "9" }, { "nameOctave", "3" } }), true, 220.0, 0.0, 0, 69 },
        { "A without octave, unpitched", attributes ({ { "namePitchClass", "9" } }), false, 220.0, 0.0, 0, 69 },
        { "A without octave, no pitch", attributes ({ { "namePitchClass", "9" } }), true, 0.0, 0.0, 0, 69 },
        { "a pitch class too high", attributes ({ { "namePitchClass", "14" } }), true, 220.0, 0.0, 0, 59 },
        { "an octave too high", attributes ({ { "namePitchClass", "9" }, { "nameOctave", "20" } }), true, 220.0, 0.0, 0, 127 },
        // Octaves count up to 8 only: C in octave 9 is C in octave 8, not the top key.
        { "C one octave too high", attributes ({ { "namePitchClass", "0" }, { "nameOctave", "9" } }), true, 220.0, 0.0, 0, 120 },
        { "D far too high", attributes ({ { "namePitchClass", "2" }, { "nameOctave", "20" } }), true, 220.0, 0.0, 0, 122 },
        { "an octave below none", attributes ({ { "namePitchClass", "9" }, { "nameOctave", "-4" } }), true, 220.0, 0.0, 0, 57 },
        { "no pitch class, an octave", attributes ({ { "nameOctave", "3" } }), true, 220.0, 0.0, 0, -1 },
    };

    VizidazoziProcessor p;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto sound = readBack();
        sound->measured.pitched = row.pitched;
        sound->measured.pitchHz = row.pitchHz;
        p.soundSourceBpm.store (-1.0);
        p.soundSourceBpmFrom.store (-1);
        p.suggestedRootNote.store (-2);

        // Each restore supersedes the one before, so only the last rebuilds.
        p.restoreSavedSound (sound, soundElement (row.attributes), {});
        EXPECT_DOUBLE_EQ (p.soundSourceBpm.load(), row.bpm);
        EXPECT_EQ (p.soundSourceBpmFrom.load(), row.bpmFrom);
        EXPECT_EQ (p.suggestedRootNote.load(), row.rootNote);
    }
    ASSERT_NO_FATAL_FAILURE (drain (p));
}

TEST_F (SoundRestore, RebuildThreadsFollowTheSettingUpToTheProcessorCount)
{
    const int processors = vt::GlobalSettings::processorCount();
    for (const int cores : { 16, 1, processors })
    {
        SCOPED_TRACE (cores);
        vt::GlobalSettings::instance().setMakeCores (cores);
        VizidazoziProcessor p;
        RebuildGate gate;
        gate.attach (p);
        gate.letThrough (1);
        restore (p, readBack());
        ASSERT_TRUE (waitForRestore (p));
        EXPECT_EQ (gate.lastThreads(), std::min (cores, processors)) << "the job's own thread counts as one";
    }
}

namespace
{
// The threads this process has now, as the kernel lists them.
int threadsNow()
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator ("/proc/self/task", error); ! error && it != std::filesystem::directory_iterator();
         it.increment (error))
        ++count;
    return count;
}

// The most threads the process had beyond those it had at the start, while `during` ran.
int mostExtraThreadsDuring (const std::function<void()>& during)
{
    std::atomic<bool> done { false };
    std::atomic<int> most { 0 };
    std::atomic<bool> started { false };
    std::thread watcher ([&]
                         {
                             started.store (true);
                             while (! done.load())
                                 most.store (std::max (most.load(), threadsNow()));
                         });
    while (! started.load())
        std::this_thread::yield();
    const int before = threadsNow();
    during();
    done.store (true);
    watcher.join();
    return most.load() - before;
}
} // namespace

// What the setting does, seen from outside: the threads the rebuild starts besides its own.
TEST_F (SoundRestore, RebuildStartsThreadsUpToTheSetting)
{
    const int processors = vt::GlobalSettings::processorCount();
    if (processors < 3)
        GTEST_SKIP() << "needs at least 3 CPUs to tell one rebuild thread from several";
    for (const int cores : { 1, 3 })
    {
        SCOPED_TRACE (cores);
        vt::GlobalSettings::instance().setMakeCores (cores);
        // Several rebuilds, so the watcher sees the workers of at least one while they run; the instances, and
        // their own threads, are made before it starts counting.
        std::vector<std::unique_ptr<VizidazoziProcessor>> instances;
        for (int i = 0; i < 2; ++i)
            instances.push_back (std::make_unique<VizidazoziProcessor>());
        const int extra = mostExtraThreadsDuring ([&]
                                                  {
                                                      for (auto& p : instances)
                                                      {
                                                          restore (*p, readBack());
                                                          ASSERT_TRUE (waitForRestore (*p));
                                                      }
                                                  });
        for (auto& p : instances)
            EXPECT_NE (p->getCurrentSound(), nullptr) << p->getStatusText();
        if (cores == 1)
            EXPECT_EQ (extra, 0) << "one core: the rebuild's own thread does all the work";
        else
        {
            EXPECT_GE (extra, 1) << "no worker thread was started";
            EXPECT_LE (extra, cores - 1) << "more threads than the setting allows";
        }
    }
}

TEST_F (SoundRestore, OnlyTheLaterOfTwoQuickRestoresInstalls)
{
    {
        SCOPED_TRACE ("the first still queued");
        VizidazoziProcessor p;
        PoolPlug plug (p);
        const auto first = readBack();
        const auto second = readBack();
        restore (p, first);
        restore (p, second);
        plug.pull();
        ASSERT_TRUE (waitForRestore (p));
        ASSERT_NO_FATAL_FAILURE (drain (p));

        EXPECT_FALSE (loopsBuilt (*first)) << "a superseded rebuild that had not started still ran";
        EXPECT_EQ (p.getCurrentSound().get(), second.get());
    }
    {
        SCOPED_TRACE ("the first already rebuilding");
        VizidazoziProcessor p;
        RebuildGate gate;
        gate.attach (p);
        auto first = readBack();
        std::weak_ptr<vt::LoopSet> firstSeen = first;
        const auto second = readBack();
        restore (p, std::move (first));
        ASSERT_TRUE (gate.waitForArrivals (1));
        restore (p, second);

        // The first finishes its rebuild and posts its result while the second is held at its start.
        gate.letThrough (1);
        ASSERT_TRUE (gate.waitForArrivals (2));
        ASSERT_TRUE (pumpUntilHandled (p, firstSeen)) << "the first result was never handled";
        EXPECT_EQ (p.getCurrentSound().get(), nullptr);
        EXPECT_TRUE (p.restoreRunning.load());
        EXPECT_EQ (p.getStatusText(), loadingSentence);

        gate.letThrough (2);
        ASSERT_TRUE (waitForRestore (p));
        EXPECT_EQ (p.getCurrentSound().get(), second.get());
        EXPECT_EQ (p.getStatusText(), VizidazoziProcessor::buildMakeReport (*second));
    }
}

TEST_F (SoundRestore, AMakeLaunchedDuringARestoreWins)
{
    VizidazoziProcessor p;
    RebuildGate gate;
    gate.attach (p);
    vt::test::MakeGate makeGate;
    p.makeState.watch = &makeGate.watch;

    auto restored = readBack();
    std::weak_ptr<vt::LoopSet> restoredSeen = restored;
    restore (p, std::move (restored));
    ASSERT_TRUE (gate.waitForArrivals (1));

    p.launchMake (makeInput());
    EXPECT_FALSE (p.restoreRunning.load()) << "the editor would show the restore as running for ever";
    const auto making = p.getStatusText();

    // The restore's result arrives while MAKE is held at the start of its analysis.
    gate.letThrough (1);
    ASSERT_TRUE (makeGate.waitUntilHolding());
    ASSERT_TRUE (pumpUntilHandled (p, restoredSeen)) << "the restore's result was never handled";
    EXPECT_EQ (p.getCurrentSound().get(), nullptr);
    EXPECT_EQ (p.getStatusText(), making);
    EXPECT_TRUE (p.makeState.running.load());

    makeGate.open();
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, timeoutMs));
    const auto made = p.getCurrentSound();
    ASSERT_NE (made, nullptr) << p.getStatusText();
    EXPECT_EQ (p.getStatusText(), VizidazoziProcessor::buildMakeReport (*made));
    EXPECT_FALSE (p.restoreRunning.load());
}

TEST_F (SoundRestore, ARestoreDuringMakeCancelsItAndDropsItsResult)
{
    VizidazoziProcessor p;
    RebuildGate gate;
    gate.attach (p);
    vt::test::MakeGate makeGate;
    p.makeState.watch = &makeGate.watch;

    p.launchMake (makeInput());
    const auto run = p.makeState.latest;
    ASSERT_NE (run, nullptr);
    ASSERT_TRUE (makeGate.waitUntilHolding());

    const auto sound = readBack();
    restore (p, sound);
    EXPECT_TRUE (run->cancel.load());
    EXPECT_FALSE (p.makeState.running.load());
    EXPECT_EQ (p.makeState.latest, nullptr);

    // MAKE stops at its next cancel point and posts its result before the rebuild, held, begins.
    makeGate.open();
    ASSERT_TRUE (gate.waitForArrivals (1));
    vt::test::pumpMessagesFor (100);
    EXPECT_EQ (p.getStatusText(), loadingSentence);
    EXPECT_FALSE (p.statusIsWarning());
    EXPECT_EQ (p.getCurrentSound().get(), nullptr);

    gate.letThrough (1);
    ASSERT_TRUE (waitForRestore (p));
    EXPECT_EQ (p.getCurrentSound().get(), sound.get());
    EXPECT_EQ (p.getStatusText(), VizidazoziProcessor::buildMakeReport (*sound));
    EXPECT_FALSE (p.makeState.running.load());
}

TEST_F (SoundRestore, RemovingThePluginDuringARestore)
{
    {
        SCOPED_TRACE ("the rebuild queued");
        auto p = std::make_unique<VizidazoziProcessor>();
        PoolPlug plug (*p); // lets go when the processor starts going
        const auto sound = readBack();
        restore (*p, sound);
        p.reset();
        vt::test::pumpMessagesFor (100);
        EXPECT_FALSE (loopsBuilt (*sound));
    }
    {
        SCOPED_TRACE ("the rebuild about to start");
        RebuildGate gate; // outlives the processor, whose job waits in it
        auto p = std::make_unique<VizidazoziProcessor>();
        gate.attach (*p);
        gate.releaseWhen ([alive = p->alive] { return ! alive->load(); });
        const auto sound = readBack();
        restore (*p, sound);
        ASSERT_TRUE (gate.waitForArrivals (1));
        p.reset(); // returns only once the job has
        EXPECT_FALSE (loopsBuilt (*sound)) << "the job rebuilt for a processor that was going";
        vt::test::pumpMessagesFor (100);
    }
    {
        SCOPED_TRACE ("the result queued");
        auto p = std::make_unique<VizidazoziProcessor>();
        auto sound = readBack();
        std::weak_ptr<vt::LoopSet> soundSeen = sound;
        restore (*p, std::move (sound));
        ASSERT_TRUE (p->filesPool.waitForIdle (timeoutMs));
        p.reset();
        // The result finds the processor gone and only lets the sound go.
        EXPECT_TRUE (vt::test::pumpMessagesUntil ([&] { return soundSeen.expired(); }, postedTimeoutMs));
    }
}

//==============================================================================
// A host rendering offline right after it opened a session: the restored sound must be in effect for the
// render, though the message loop never runs (a command-line renderer).
namespace
{
juce::MemoryBlock madeProject (const vt::LoopSet& sound)
{
    VizidazoziProcessor saved;
    saved.storeMadeSound (sound);
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    return state;
}

// Blocks rendered after the restore, a note struck in the first; all samples of both channels in order.
std::vector<float> renderNote (VizidazoziProcessor& p, int blocks)
{
    std::vector<float> samples;
    juce::AudioBuffer<float> block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            samples.insert (samples.end(), block.getReadPointer (ch), block.getReadPointer (ch) + blockSize);
    }
    return samples;
}

// The peak of the first block's worth of output the note can reach, past the limiter's look-ahead.
float peakOfFirstBlock (const std::vector<float>& samples, int latency)
{
    float peak = 0.0f;
    const int blocks = (int) samples.size() / (2 * blockSize);
    for (int i = latency; i < latency + blockSize; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const int block = i / blockSize;
            if (block < blocks)
                peak = std::max (peak, std::abs (samples[(size_t) (block * 2 * blockSize + ch * blockSize + i % blockSize)]));
        }
    return peak;
}
} // namespace

TEST_F (SoundRestore, AnOfflineRenderRightAfterARestorePlaysTheRestoredSoundFromItsFirstBlock)
{
    const auto project = madeProject (*madeSound());
    constexpr int blocks = 8;
    int latency = 0;

    const auto render = [&] (bool waitFirst)
    {
        VizidazoziProcessor p;
        p.setNonRealtime (true);
        p.prepareToPlay (renderRate, blockSize);
        latency = p.getLatencySamples();
        p.setStateInformation (project.getData(), (int) project.getSize());
        EXPECT_TRUE (p.restoreRunning.load());
        if (waitFirst)
            EXPECT_TRUE (waitForRestore (p));
        auto samples = renderNote (p, blocks);
        EXPECT_FALSE (p.restoreRunning.load());
        EXPECT_NE (p.getCurrentSound(), nullptr);
        EXPECT_FALSE (p.statusIsWarning()) << p.getStatusText();
        p.releaseResources();
        return samples;
    };

    const auto atOnce = render (false);
    const auto afterWaiting = render (true);
    EXPECT_GT (peakOfFirstBlock (afterWaiting, latency), 1e-3f) << "the note does not sound in the first block even after waiting";
    EXPECT_GT (peakOfFirstBlock (atOnce, latency), 1e-3f) << "the render right after the restore starts silent";
    EXPECT_TRUE (atOnce == afterWaiting) << "the render right after the restore differs from the one after waiting";
}

TEST_F (SoundRestore, AnOfflineBlockWaitsBoundedlyAndSaysWhenTheRebuildTakesLonger)
{
    struct Row
    {
        const char* what;
        bool offline;
        bool damaged;
    };
    for (const auto& row : { Row { "real time", false, false }, Row { "offline", true, false }, Row { "offline, damaged", true, true } })
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        RebuildGate gate;
        gate.attach (p);
        p.offlineRestoreWaitMs = 300;
        p.setNonRealtime (row.offline);
        p.prepareToPlay (renderRate, blockSize);
        auto sound = readBack();
        if (row.damaged)
            sound->methods[0].envelope.pop_back();
        restore (p, sound);
        ASSERT_TRUE (gate.waitForArrivals (1));

        // The rebuild is held: the block waits its bound offline (never in real time), then plays silent,
        // and the status says why.
        const auto start = std::chrono::steady_clock::now();
        const auto held = renderNote (p, 1);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ (peakOfFirstBlock (held, 0), 0.0f);
        if (row.offline)
        {
            EXPECT_GE (took, std::chrono::milliseconds (300));
            EXPECT_TRUE (p.statusIsWarning());
            EXPECT_NE (p.getStatusText(), loadingSentence);
        }
        else
        {
            EXPECT_LT (took, std::chrono::milliseconds (300)) << "a real-time block waited for the rebuild";
            EXPECT_EQ (p.getStatusText(), loadingSentence);
        }
        EXPECT_TRUE (p.restoreRunning.load());

        // Let go, the next offline block after the rebuild finished installs the result itself; a real-time one
        // leaves it to the message loop. A damaged sound says so either way.
        gate.letThrough (1);
        if (row.offline)
        {
            ASSERT_TRUE (p.filesPool.waitForIdle (timeoutMs));
            renderNote (p, 1);
            EXPECT_FALSE (p.restoreRunning.load());
        }
        else
        {
            ASSERT_TRUE (waitForRestore (p));
        }
        EXPECT_EQ (p.getCurrentSound() != nullptr, ! row.damaged);
        EXPECT_EQ (p.statusIsWarning(), row.damaged);
        EXPECT_EQ (p.getStatusText(), row.damaged ? juce::String (vt::damagedSoundMessage) : VizidazoziProcessor::buildMakeReport (*sound));
        drain (p);
        p.releaseResources();
    }
}

// A rebuild that outlasts the offline wait: the first block waits its bound, the later ones of the same restore go on
// at once (each waiting again would make a long render take the bound per block), and the next restore waits again.
TEST_F (SoundRestore, AnOfflineRenderWaitsOncePerRestore)
{
    VizidazoziProcessor p;
    RebuildGate gate;
    gate.attach (p);
    p.offlineRestoreWaitMs = 200;
    p.setNonRealtime (true);
    p.prepareToPlay (renderRate, blockSize);
    restore (p, readBack());
    ASSERT_TRUE (gate.waitForArrivals (1));
    renderNote (p, 1);
    ASSERT_TRUE (p.statusIsWarning()) << "the first block did not wait out its bound";

    // A block that waits again would wait until the watcher below opens the gate, long after these blocks could end.
    p.offlineRestoreWaitMs = timeoutMs;
    std::atomic<bool> rendered { false }, openedByWatcher { false };
    std::thread watcher ([&]
                         {
                             for (int i = 0; i < 200 && ! rendered.load(); ++i)
                                 std::this_thread::sleep_for (std::chrono::milliseconds (50));
                             if (! rendered.load())
                             {
                                 openedByWatcher = true;
                                 gate.letThrough (1);
                             }
                         });
    renderNote (p, 4);
    rendered = true;
    watcher.join();
    EXPECT_FALSE (openedByWatcher.load()) << "a later block of the same restore waited for the rebuild again";
    EXPECT_TRUE (p.restoreRunning.load());

    // Once the rebuild is done, the next block installs it.
    gate.letThrough (1);
    ASSERT_TRUE (p.filesPool.waitForIdle (timeoutMs));
    renderNote (p, 1);
    EXPECT_FALSE (p.restoreRunning.load());
    EXPECT_NE (p.getCurrentSound(), nullptr);

    // A new restore has a wait of its own: its rebuild goes only once a block waits for it, and that block installs it.
    restore (p, readBack());
    ASSERT_TRUE (gate.waitForArrivals (2));
    gate.releaseWhen ([&p] { return p.offlineBlockWaiting.load(); });
    renderNote (p, 1);
    EXPECT_FALSE (p.restoreRunning.load()) << "the next restore's first block did not wait for its rebuild";
    drain (p);
    p.releaseResources();
}

// A musician who plays right after opening a project: a key pressed while the restored sound is still rebuilt sounds
// once the sound is installed, for as long as it is still held, and ends as any note does when let go; a key let go
// before the sound arrives never sounds.
TEST_F (SoundRestore, KeysHeldWhileTheSoundIsRestoredSoundOnceItIsInstalled)
{
    const auto peakOf = [] (const std::vector<float>& samples)
    {
        float peak = 0.0f;
        for (const float s : samples)
            peak = std::max (peak, std::abs (s));
        return peak;
    };
    const auto render = [] (VizidazoziProcessor& p, int blocks, juce::MidiBuffer first)
    {
        std::vector<float> samples;
        juce::AudioBuffer<float> block (2, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi = first;
            p.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                samples.insert (samples.end(), block.getReadPointer (ch), block.getReadPointer (ch) + blockSize);
        }
        return samples;
    };
    const auto message = [] (const juce::MidiMessage& m)
    {
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        return midi;
    };

    for (const bool heldThrough : { true, false })
    {
        SCOPED_TRACE (heldThrough ? "held until the sound is there" : "let go before");
        VizidazoziProcessor p;
        RebuildGate gate;
        gate.attach (p);
        p.prepareToPlay (renderRate, blockSize);
        restore (p, readBack());
        ASSERT_TRUE (gate.waitForArrivals (1));

        EXPECT_EQ (peakOf (render (p, 4, message (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)))), 0.0f);
        if (! heldThrough)
            render (p, 1, message (juce::MidiMessage::noteOff (1, 60)));
        gate.letThrough (1);
        ASSERT_TRUE (waitForRestore (p));
        ASSERT_NE (p.getCurrentSound(), nullptr);

        const float heard = peakOf (render (p, 40, {}));
        if (! heldThrough)
        {
            EXPECT_EQ (heard, 0.0f) << "a key let go before the sound arrived sounded";
            continue;
        }
        EXPECT_GT (heard, 1e-3f) << "the key still held stays silent once the sound is there";
        render (p, 1, message (juce::MidiMessage::noteOff (1, 60)));
        // Let go, the note ends within its release.
        render (p, renderRate * 4 / blockSize, {});
        EXPECT_LT (peakOf (render (p, 4, {})), 1e-4f) << "the note did not end when its key was let go";
        drain (p);
        p.releaseResources();
    }
}

namespace
{
using vt::test::restoreState;
using vt::test::savedState;

// A project holding the sound, as a host saves it.
juce::MemoryBlock projectWith (const vt::LoopSet& sound)
{
    VizidazoziProcessor p;
    p.storeMadeSound (sound);
    return savedState (p);
}

// The made sound with other recipes and envelopes under the same array names.
std::shared_ptr<vt::LoopSet> otherSound()
{
    auto other = std::make_shared<vt::LoopSet> (*madeSound());
    for (auto& method : other->methods)
    {
        for (auto& value : method.envelope)
            value *= 0.5f;
        for (auto& bin : method.recipe.mid)
            bin *= 0.5f;
    }
    return other;
}

juce::MemoryBlock chunksOf (const vt::BlobMap& blobs)
{
    return vt::encodeContainerChunks (blobs);
}
} // namespace

// A host that sets two projects at once (one opened, then another) is left with the second: a save at once and
// every later one is the second whole, and the first's rebuild, not yet started or held after reading its
// arrays, leaves nothing of its own behind (the arrays a preset save takes, the sound that plays).
TEST_F (SoundRestore, TheSecondOfTwoHostStatesSetAtOnceIsWhatSavesAndPlays)
{
    const auto other = otherSound();
    const auto first = projectWith (*madeSound()), second = projectWith (*other);
    ASSERT_NE (first, second);
    const auto otherBlobs = VizidazoziProcessor::savedFormOf (*other).blobs;

    for (const bool firstHasRead : { false, true })
    {
        SCOPED_TRACE (firstHasRead ? "the first held after reading its arrays" : "the first not started");
        VizidazoziProcessor p;
        RebuildGate gate;
        gate.attach (p);
        std::optional<PoolPlug> plug;
        if (! firstHasRead)
            plug.emplace (p);

        restoreState (p, first);
        if (firstHasRead)
            ASSERT_TRUE (gate.waitForArrivals (1));
        restoreState (p, second);
        EXPECT_EQ (savedState (p), second) << "a save right after the second restore is not the second project";

        if (plug.has_value())
            plug->pull();
        gate.letThrough (2);
        ASSERT_TRUE (waitForRestore (p));
        ASSERT_NO_FATAL_FAILURE (drain (p));
        EXPECT_EQ (savedState (p), second);
        EXPECT_EQ (chunksOf (p.savedBlobs()), chunksOf (otherBlobs)) << "the arrays a preset save takes are the first's";
        const auto playing = p.getCurrentSound();
        ASSERT_NE (playing, nullptr);
        EXPECT_EQ (playing->methods.front().envelope, other->methods.front().envelope) << "the first project's sound plays";
    }
}

// The moment a sound is handed to the engine, a host's save already holds that sound's whole saved form: after MAKE
// (with the name's pitch it was made under, over an older project's sound) and after a host's restore.
TEST_F (SoundRestore, ASaveAsTheSoundIsInstalledHoldsItsWholeSavedForm)
{
    const auto older = projectWith (*otherSound());
    for (const bool made : { true, false })
    {
        SCOPED_TRACE (made ? "MAKE" : "a host's restore");
        VizidazoziProcessor p;
        restoreState (p, older);
        ASSERT_TRUE (waitForRestore (p));
        ASSERT_NE (p.getCurrentSound(), nullptr);

        juce::MemoryBlock atInstall;
        p.soundInstalledHook = [&] { atInstall = savedState (p); };
        if (made)
        {
            auto input = makeInput();
            input.namePitchClass = 4;
            input.nameOctave = 3;
            p.launchMake (std::move (input));
            ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, timeoutMs));
        }
        else
        {
            restoreState (p, projectWith (*madeSound()));
            ASSERT_TRUE (waitForRestore (p));
        }
        p.soundInstalledHook = nullptr;
        ASSERT_NE (p.getCurrentSound(), nullptr);
        ASSERT_FALSE (atInstall.isEmpty()) << "no sound was installed";
        EXPECT_NE (atInstall, older) << "the save pairs the new sound with the older project's";
        EXPECT_EQ (atInstall, savedState (p)) << "the save as the sound was installed is not its whole saved form";

        juce::MemoryInputStream in (atInstall, false);
        const auto root = vt::readPresetContainer (in, nullptr, true);
        ASSERT_NE (root, nullptr);
        const auto* sound = root->getChildByName ("Sound");
        ASSERT_NE (sound, nullptr);
        if (made)
        {
            EXPECT_EQ (sound->getIntAttribute ("namePitchClass", -9), 4);
            EXPECT_EQ (sound->getIntAttribute ("nameOctave", -9), 3);
        }
        ASSERT_NO_FATAL_FAILURE (drain (p));
    }
}
