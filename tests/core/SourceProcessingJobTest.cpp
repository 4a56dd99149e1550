// REV and NORM ask for a processed copy that a job builds off the message thread and swaps in under the lock.
// Each test holds the job right after it built its copy and acts on the message thread meanwhile.
#include "core/VizidazoziProcessor.h"
#include "support/AudioFixtures.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
constexpr double rate = 8000.0;
constexpr int length = 8000;
constexpr int waitMs = 10000;

// A rising ramp: reversed, it falls; its peak is 0.5, so a whole NORM doubles it.
std::shared_ptr<vt::SourceSet> rampSet (const juce::String& name, const char* stem = nullptr)
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = name;
    set->sampleRate = rate;
    set->length = length;
    set->serial = vt::nextSourceSerial();
    for (const char* entry : { "original", stem })
    {
        if (entry == nullptr)
            continue;
        auto audio = std::make_shared<juce::AudioBuffer<float>> (1, length);
        for (int i = 0; i < length; ++i)
            audio->setSample (0, i, 0.5f * (float) (i + 1) / (float) length);
        set->entries.push_back ({ entry, std::move (audio) });
    }
    return set;
}

// Holds the first job that built its copy until opened; counts every copy built.
class CopyGate
{
public:
    std::function<void()> hook()
    {
        return [this]
        {
            std::unique_lock<std::mutex> lock (mutex);
            if (++built > 1)
                return;
            changed.notify_all();
            changed.wait_for (lock, std::chrono::milliseconds (waitMs), [this] { return opened; });
        };
    }

    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (waitMs), [this] { return built > 0; });
    }

    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        opened = true;
        changed.notify_all();
    }

    int copies() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return built;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    int built = 0;
    bool opened = false;
};

struct Fixture
{
    CopyGate gate; // outlives the processor, whose job may still call it
    VizidazoziProcessor p;
    std::shared_ptr<vt::SourceSet> loaded = rampSet ("/recordings/ramp.wav");

    Fixture()
    {
        {
            const juce::ScopedLock sl (p.stateLock);
            p.installLoadedSource (loaded);
        }
        p.resetSnippets (0.25, 0.5);
        p.sourceProcessedHook = gate.hook();
    }

    ~Fixture() { gate.open(); }
};

bool reversedCopy (const vt::SourceSet& set, const char* entry = "original")
{
    const auto audio = set.find (entry);
    return audio != nullptr && audio->getSample (0, 0) > audio->getSample (0, length - 1);
}
} // namespace

// What the keys do while the first job is held: its copy must not come back over a newer ask, a preset's
// processing or the state as it was, and the snippets are mirrored exactly when the reversal in place changes.
TEST (AskedProcessingJob, NewerAsksOvertakeAHeldJob)
{
    enum Step { revOn, revOff, normWhole, presetNormWhole };
    struct Row
    {
        const char* name;
        std::vector<Step> afterFirst; // the first step is always REV on
        bool reversed;
        bool whole;
    };
    const Row rows[] = {
        { "REV on", {}, true, false },
        { "REV on, off", { revOff }, false, false },
        { "REV on, off, on", { revOff, revOn }, true, false },
        { "REV on, NORM whole", { normWhole }, true, true },
        { "REV on, then a preset's NORM at once", { presetNormWhole }, false, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Fixture f;
        auto& p = f.p;

        p.setRecordingReversed (true);
        ASSERT_TRUE (f.gate.waitUntilHolding());
        // The key shows the ask at once; the recording and snippets wait for the copy.
        EXPECT_TRUE (p.askedProcessing().reversed);
        EXPECT_FALSE (p.recordingReversed);
        EXPECT_EQ (p.getCurrentSource(), f.loaded);

        for (const auto step : row.afterFirst)
        {
            if (step == revOn || step == revOff)
                p.setRecordingReversed (step == revOn);
            else if (step == normWhole)
                p.setNormaliseMode (1);
            else
                p.setRecordingProcessing (false, { true, 0.0, 0.0 });
        }
        f.gate.open();
        ASSERT_TRUE (p.waitForSourceProcessing (waitMs));

        EXPECT_FALSE (p.sourceProcessingPending());
        EXPECT_EQ (p.recordingReversed, row.reversed);
        EXPECT_EQ (p.normaliseSettings.whole, row.whole);
        EXPECT_EQ (p.askedProcessing(), (vt::SourceProcessing { p.recordingReversed, p.normaliseSettings }));
        const auto current = p.getCurrentSource();
        ASSERT_NE (current, nullptr);
        EXPECT_EQ (reversedCopy (*current), row.reversed) << "the set does not match REV";
        EXPECT_NEAR (current->find ("original")->getMagnitude (0, 0, length), row.whole ? 1.0f : 0.5f, 1e-6f);
        EXPECT_NEAR (p.liveSpan[0], row.reversed ? 0.5 : 0.25, 1e-9) << "the snippet is on another timeline";
        EXPECT_NEAR (p.liveSpan[1], row.reversed ? 0.75 : 0.5, 1e-9);
    }
}

// A recording dropped while the job is held wins: the old recording's copy is dropped.
TEST (AskedProcessingJob, ANewRecordingOvertakesAHeldJob)
{
    Fixture f;
    auto& p = f.p;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-rev", "", false);
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("next.wav");
    ASSERT_TRUE (vt::test::writeFixture (file, rate, 1, length));

    p.setRecordingReversed (true);
    ASSERT_TRUE (f.gate.waitUntilHolding());
    EXPECT_EQ (p.importRecording (file), "");
    const auto dropped = p.getCurrentSource();
    f.gate.open();
    ASSERT_TRUE (p.waitForSourceProcessing (waitMs));
    folder.deleteRecursively();

    EXPECT_EQ (p.getCurrentSource(), dropped);
    EXPECT_EQ (p.getCurrentSource()->name, file.getFullPathName());
    EXPECT_FALSE (p.recordingReversed);
    EXPECT_FALSE (p.askedProcessing().reversed);
    EXPECT_EQ (p.liveSpan, (std::array<double, 2> { 0.0, 0.0 }));
}

// Stems swapped in while the job is held are kept: the job builds its copy again from them.
TEST (AskedProcessingJob, StemsInstalledMeanwhileAreReversedToo)
{
    Fixture f;
    auto& p = f.p;
    int generation = 0;
    {
        const juce::ScopedLock sl (p.stateLock);
        generation = p.sourceGeneration;
    }

    p.setRecordingReversed (true);
    ASSERT_TRUE (f.gate.waitUntilHolding());
    ASSERT_TRUE (p.installSeparatedStems (rampSet ("/recordings/ramp.wav", "vocals"), generation));
    EXPECT_FALSE (reversedCopy (*p.getCurrentSource(), "vocals")) << "the stems take the processing in place";
    f.gate.open();
    ASSERT_TRUE (p.waitForSourceProcessing (waitMs));

    const auto current = p.getCurrentSource();
    ASSERT_NE (current->find ("vocals"), nullptr) << "the stems were lost";
    EXPECT_TRUE (reversedCopy (*current, "vocals"));
    EXPECT_TRUE (reversedCopy (*current, "original"));
    EXPECT_TRUE (p.recordingReversed);
    EXPECT_EQ (f.gate.copies(), 2) << "the copy of the set without stems was not built again";
}

// The processor goes while its job is held: the destructor waits for the job, which then drops its copy.
TEST (AskedProcessingJob, DestroyedWhileAJobIsHeld)
{
    auto p = std::make_unique<VizidazoziProcessor>();
    CopyGate gate;
    {
        const juce::ScopedLock sl (p->stateLock);
        p->installLoadedSource (rampSet ("/recordings/ramp.wav"));
    }
    p->sourceProcessedHook = gate.hook();
    const auto alive = p->alive;

    p->setRecordingReversed (true);
    ASSERT_TRUE (gate.waitUntilHolding());
    // The gate opens only once the destructor has begun and had time to go past a job it did not wait for.
    std::atomic<bool> destroyed { false }, goneBeforeOpen { false };
    std::thread opener ([&] {
        while (alive->load())
            std::this_thread::yield();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        goneBeforeOpen = destroyed.load();
        gate.open();
    });
    p.reset();
    destroyed = true;
    opener.join();
    EXPECT_FALSE (goneBeforeOpen.load()) << "the processor went while its job still ran";
    EXPECT_EQ (gate.copies(), 1);
}

// A recording installed on another thread while the job swaps its copy in: the swap holds the lock, so the
// new recording goes in after it and wins; without the lock the old recording's copy would go in over it.
TEST (AskedProcessingJob, ARecordingInstalledDuringTheSwapComesAfterIt)
{
    Fixture f;
    f.gate.open();
    auto& p = f.p;
    const auto next = rampSet ("/recordings/next.wav");

    std::thread other;
    std::atomic<bool> installed { false };
    p.sourceSwapHook = [&]
    {
        if (other.joinable())
            return;
        other = std::thread ([&]
        {
            p.installLoadedSource (next);
            installed = true;
        });
        // Long enough for the other thread to finish, were it not held off.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
        while (! installed.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    p.setRecordingReversed (true);
    ASSERT_TRUE (p.waitForSourceProcessing (waitMs));
    ASSERT_TRUE (other.joinable()) << "the swap was never reached";
    other.join();
    p.sourceSwapHook = nullptr;

    const auto current = p.getCurrentSource();
    ASSERT_NE (current, nullptr);
    EXPECT_EQ (current->name, next->name) << "the old recording's copy went in over the newer recording";
    EXPECT_TRUE (reversedCopy (*current));
}
