// A host's restore on its own thread against the processor's message-thread readers: the SHAPE watch, the
// MAKE record's cancel, a stored sound that cannot be read, and stems installed while REV or NORM is on.
#include "core/PresetContainer.h"
#include "core/VizidazoziProcessor.h"
#include "making/BandLoops.h"
#include "support/HostRestoreFixtures.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
constexpr double rate = 8000.0;
constexpr int recordingSeconds = 8;

using vt::test::MidwayGate;
using vt::test::restoreProject;
using vt::test::restoreState;
using vt::test::savedState;

std::shared_ptr<vt::SourceSet> rampRecording (const char* second = nullptr)
{
    const int length = (int) rate * recordingSeconds;
    auto set = std::make_shared<vt::SourceSet>();
    set->name = "/tmp/take.wav";
    set->sampleRate = rate;
    set->length = length;
    for (const char* name : { "original", second })
    {
        if (name == nullptr)
            continue;
        auto audio = std::make_shared<juce::AudioBuffer<float>> (1, length);
        for (int i = 0; i < length; ++i)
            audio->setSample (0, i, 0.25f * (float) i / (float) length * (float) std::sin (0.07 * i));
        set->entries.push_back ({ name, std::move (audio) });
    }
    return set;
}

juce::String spanTimesText (const VizidazoziProcessor& p)
{
    juce::String text;
    for (const double t : p.lastShapeRequest.spanTimes)
        text << t << " ";
    return text << "| samePitch " << (int) p.lastShapeRequest.samePitch;
}

void withRecording (VizidazoziProcessor& p, std::shared_ptr<vt::SourceSet> set)
{
    const juce::ScopedLock sl (p.stateLock);
    p.installLoadedSource (std::move (set));
}
} // namespace

// The SHAPE watch reads the snippet list while a restore is held half-written: it must shape either project
// whole, and here the restore's, since it waits for it.
TEST (HostRestore, ShapeWatchNeverShapesAHalfRestoredSnippetList)
{
    const auto first = restoreProject (0), second = restoreProject (1);
    VizidazoziProcessor p;
    withRecording (p, rampRecording());
    restoreState (p, first);
    p.setShapeMode (true);
    ASSERT_FALSE (p.lastShapeRequest.spanTimes.empty());

    juce::String seen;
    {
        MidwayGate gate (p);
        std::thread host ([&] { restoreState (p, second); });
        EXPECT_TRUE (gate.waitUntilHeld());
        p.updateShapePreview();
        seen = spanTimesText (p);
        gate.finishReader();
        host.join();
    }

    p.lastShapeRequest = {};
    p.updateShapePreview();
    EXPECT_EQ (seen, spanTimesText (p));
    p.setShapeMode (false);
}

// A host's restore cancels the latest MAKE from its own thread while the message thread reads the record;
// under ThreadSanitizer an unguarded record reports here.
TEST (HostRestore, CancellingTheLatestMakeFromTheHostThread)
{
    auto root = juce::parseXML ("<VizidazoziPreset kind=\"project\"><Sound/></VizidazoziPreset>");
    ASSERT_NE (root, nullptr);
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        ASSERT_TRUE (vt::writePresetContainer (out, *root, {}));
    }

    VizidazoziProcessor p;
    auto run = std::make_shared<vt::MakeRun>();
    run->progress.store (0.5f);
    p.makeState.replaceLatest (run);

    std::atomic<bool> done { false };
    std::thread host ([&] {
        restoreState (p, block);
        done.store (true);
    });
    while (! done.load())
        (void) p.getMakeProgress();
    host.join();

    EXPECT_TRUE (run->cancel.load());
    EXPECT_EQ (p.getMakeProgress(), 0.0f) << "no job is left to cancel";
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.restoreRunning.load(); }, 10000));
}

// A stored sound the host path cannot read silences the old sound and keeps the new project's stored form,
// so the next save is that project whole, never its parameters with the previous project's sound.
TEST (HostRestore, AnUnreadableStoredSoundSilencesTheOldOneAndIsWhatSavesNext)
{
    VizidazoziProcessor p;
    {
        const juce::ScopedLock sl (p.stateLock);
        p.savedSound = std::make_unique<juce::XmlElement> ("Sound");
        p.savedSound->setAttribute ("from", "old project");
    }
    p.installSound (std::make_shared<vt::LoopSet>());
    ASSERT_NE (p.getCurrentSound(), nullptr);

    auto root = juce::parseXML (R"(<VizidazoziPreset kind="project" name="New"><Sound from="new project" length="12"/></VizidazoziPreset>)");
    ASSERT_NE (root, nullptr);
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        vt::BlobMap blobs;
        blobs.putFloats ("damaged", { 1.0f, 2.0f, 3.0f });
        ASSERT_TRUE (vt::writePresetContainer (out, *root, blobs));
    }

    std::thread ([&] { restoreState (p, block); }).join();
    EXPECT_EQ (p.getCurrentSound(), nullptr) << "the old sound still plays";
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.restoreRunning.load(); }, 10000));
    EXPECT_EQ (p.getStatusText(), vt::damagedSoundMessage);
    EXPECT_TRUE (p.statusIsWarning());
    EXPECT_EQ (p.getCurrentSound(), nullptr);

    juce::MemoryInputStream in (savedState (p), true);
    vt::BlobMap savedBlobs;
    const auto saved = vt::readPresetContainer (in, &savedBlobs, false);
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (saved->getChildByName ("Sound"), nullptr);
    EXPECT_EQ (saved->getStringAttribute ("name"), "New");
    EXPECT_EQ (saved->getChildByName ("Sound")->getStringAttribute ("from"), "new project");
    std::vector<float> kept;
    EXPECT_TRUE (savedBlobs.getFiniteFloats ("damaged", kept, true));
    EXPECT_EQ (kept.size(), 3u);
}

// Stems are reversed and normalised outside the lock, so the window never waits on it for that; REV or NORM
// changed meanwhile is not lost, the stems are processed again for it.
TEST (StemsInstall, ProcessedOutsideTheLockAndAgainWhenTheProcessingChangedMeanwhile)
{
    VizidazoziProcessor p;
    withRecording (p, rampRecording());
    p.setRecordingProcessing (true, {});
    int generation = 0;
    {
        const juce::ScopedLock sl (p.stateLock);
        generation = p.sourceGeneration;
    }

    std::mutex lock;
    std::condition_variable changed;
    int processed = 0;
    bool carryOn = false;
    p.stemsProcessedHook = [&] {
        std::unique_lock<std::mutex> sl (lock);
        if (++processed > 1)
            return;
        changed.notify_all();
        changed.wait_for (sl, std::chrono::seconds (10), [&] { return carryOn; });
    };

    bool installed = false;
    std::thread separation ([&] { installed = p.installSeparatedStems (rampRecording ("vocals"), generation); });
    {
        std::unique_lock<std::mutex> sl (lock);
        ASSERT_TRUE (changed.wait_for (sl, std::chrono::seconds (10), [&] { return processed > 0; }));
    }

    // The message thread's stand-in: the lock is free while the stems are processed.
    const bool lockFree = p.stateLock.tryEnter();
    if (lockFree)
        p.stateLock.exit();
    if (lockFree)
        p.setRecordingProcessing (false, { true, 0.0, 0.0 });
    {
        const std::lock_guard<std::mutex> sl (lock);
        carryOn = true;
    }
    changed.notify_all();
    separation.join();
    p.stemsProcessedHook = nullptr;

    EXPECT_TRUE (lockFree) << "the stems were processed under the lock";
    ASSERT_TRUE (installed);
    const auto current = p.getCurrentSource();
    ASSERT_NE (current, nullptr);
    const auto vocals = current->find ("vocals");
    ASSERT_NE (vocals, nullptr);
    const int n = vocals->getNumSamples();
    EXPECT_NEAR (vocals->getMagnitude (0, n), 1.0f, 1e-5f) << "NORM set meanwhile was lost";
    // The stem grows louder towards its end unless reversed.
    EXPECT_LT (vocals->getRMSLevel (0, 0, n / 4), vocals->getRMSLevel (0, n - n / 4, n / 4))
        << "REV switched off meanwhile was lost";
    EXPECT_EQ (processed, 2);
}

// A host saves while another of its threads restores a different project: the save holds its lock for the
// whole copy, so it is one project whole, never one's parameters with the other's snippets.
TEST (HostRestore, ASaveRacedByARestoreHoldsOneProjectWhole)
{
    const auto first = restoreProject (0), second = restoreProject (1);
    VizidazoziProcessor p;
    restoreState (p, first);

    std::thread host;
    std::atomic<bool> restored { false };
    p.saveMidwayHook = [&]
    {
        if (host.joinable())
            return;
        host = std::thread ([&]
        {
            restoreState (p, second);
            restored = true;
        });
        // Long enough for the restore to finish, were it not held off.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
        while (! restored.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    const auto saved = savedState (p);
    ASSERT_TRUE (host.joinable()) << "the save never reached its midway point";
    host.join();
    p.saveMidwayHook = nullptr;

    // Project 0 has the drive card on and three snippets, project 1 neither.
    VizidazoziProcessor check;
    restoreState (check, saved);
    const bool driveOn = check.parameters.getRawParameterValue ("shapeDriveOn")->load() > 0.5f;
    EXPECT_EQ (check.snippets.size(), driveOn ? 3u : 2u) << "the save paired one project's parameters with another's snippets";
}
