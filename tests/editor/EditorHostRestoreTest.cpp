// A host restores projects on its own thread while the window ticks: every reader of the project copies it
// whole, so none can see one project's snippet list with another's span or view.
#include "EditorTestKit.h"
#include "panels/ZavikShapePanel.h"
#include "support/HostRestoreFixtures.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
using vt::test::EditorFixture;

constexpr double rate = 8000.0;
constexpr double recordingSeconds = 8.0;
constexpr int restoresWhileTicking = 24;

using vt::test::MidwayGate;
using vt::test::restoreProject;
using vt::test::restoreState;
using vt::test::savedState;

struct EditorHostRestore : EditorFixture
{
    VizidazoziEditor& openWithRecording()
    {
        auto& e = open().editor;
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, (int) (recordingSeconds * rate));
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            buffer->setSample (0, i, 0.5f * (float) std::sin (0.05 * i));
        auto set = std::make_shared<vt::SourceSet>();
        set->name = "/tmp/take.wav";
        set->sampleRate = rate;
        set->length = buffer->getNumSamples();
        set->entries.push_back ({ "original", buffer });
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.installLoadedSource (set);
        }
        e.timerCallback();
        return e;
    }

    const juce::MemoryBlock first = restoreProject (0), second = restoreProject (1);
};

juce::String barText (const VizidazoziEditor& e)
{
    juce::String text;
    for (const int i : e.snippetBarState.order)
        text << i << ",";
    return text << "|" << e.snippetBarState.selectedId << "|" << (int) e.snippetBarState.samePitch << "|"
                << (int) e.snippetBarState.addAllowed << "|" << e.snippetBarKey;
}
} // namespace

// Each reader runs while a restore is held half-written: what it shows must be the restored project whole,
// as it shows it once the restore has finished.
TEST_F (EditorHostRestore, EveryReaderSeesTheRestoredProjectWhole)
{
    struct Row
    {
        const char* reader;
        std::function<juce::String (VizidazoziEditor&)> read;
    };
    const Row rows[] = {
        { "snippetListKey", [] (VizidazoziEditor& e) { return e.snippetListKey(); } },
        { "stageCaption", [] (VizidazoziEditor& e) { return e.stageCaption(); } },
        { "refreshSnippetBar",
          [] (VizidazoziEditor& e) {
              e.refreshSnippetBar();
              return barText (e);
          } },
        { "refreshStageViews",
          [] (VizidazoziEditor& e) {
              e.refreshStageViews();
              return juce::String (e.sourceWave.attackEnd(), 6) + (e.sourceWave.attackEndIsByHand() ? " by hand" : "");
          } },
    };

    auto& e = openWithRecording();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.reader);
        restoreState (processor, first);
        e.timerCallback();

        {
            MidwayGate gate (processor);
            std::thread host ([&] { restoreState (processor, second); });
            EXPECT_TRUE (gate.waitUntilHeld());
            const auto seen = row.read (e);
            gate.finishReader();
            host.join();
            EXPECT_EQ (seen, row.read (e));
        }
    }
}

// The host thread restores two projects in turn while the window ticks with the SHAPE panel open and the
// processor's SHAPE watch runs: under ThreadSanitizer any unguarded reader reports here.
TEST_F (EditorHostRestore, RestoresWhileTheWindowTicks)
{
    auto& e = openWithRecording();
    e.showShapePanel();
    ASSERT_NE (dynamic_cast<vt::ShapePanel*> (e.shapePanel.get()), nullptr);

    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < restoresWhileTicking; ++i)
            restoreState (processor, i % 2 == 0 ? first : second);
        done.store (true);
    });
    int ticks = 0;
    while (! done.load() || ticks < 2)
    {
        e.timerCallback();
        processor.updateShapePreview();
        if (auto* panel = dynamic_cast<vt::ShapePanel*> (e.shapePanel.get()))
            panel->timerCallback();
        (void) e.shapeInfoText();
        ++ticks;
    }
    host.join();

    e.timerCallback();
    EXPECT_EQ (e.snippetBarKey, e.snippetListKey());
    EXPECT_EQ (e.stageCaption(), juce::String::fromUTF8 ("MADE  \xc2\xb7  THE ENDLESS LOOP"));
    EXPECT_EQ (savedState (processor), second) << "a save right after the restore gives it back";
    e.closeShapePanel();
}
