// The display timer and the processor sync: the filter curve's glide, the voices field, the tooltip window,
// the source set, the separation state, the stem-model line, the meter, the LIMIT lamp and the SHAPE overlay.
#include "EditorTestKit.h"
#include "panels/ColourPanel.h"
#include "stems/StemModelFiles.h"
#include "support/ChordAndClicks.h"
#include "support/MessagePump.h"
#include "support/ScopedAppData.h"

#include <cmath>
#include <thread>

namespace
{
using vt::test::EditorFixture;
// Upper bound in milliseconds for the blocking waits in these tests, so a worker that never
// answers ends in a failed check and not in a hang.
constexpr int timeoutMs = 30000;

// Takes the value in the parameter's own units, such as 1000 for a cutoff, and normalises it,
// because setValueNotifyingHost expects 0 to 1. The ASSERT leaves only this helper, so after an
// unknown id the calling test still runs on with the parameter unchanged.
void setParameter (VizidazoziProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Gives each named entry its own mono buffer of 4410 samples, the same length the set states. The
// samples are not initialised, so a test may rely on identity and length but not on content. Path
// and serial together stand for one load of a recording: two calls with equal arguments make
// different objects of the same recording.
std::shared_ptr<vt::SourceSet> makeSet (const juce::String& path, juce::uint32 serial, juce::StringArray entries = { "original" })
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = path;
    set->length = 4410;
    set->serial = serial;
    for (const auto& name : entries)
        set->entries.push_back ({ name, std::make_shared<juce::AudioBuffer<float>> (1, 4410) });
    return set;
}

// Swaps the set under the processor's state lock. The reference to the previous set is dropped
// right here, so a set that nobody else holds is freed on the calling thread.
void installSet (VizidazoziProcessor& p, std::shared_ptr<vt::SourceSet> set)
{
    const juce::ScopedLock sl (p.stateLock);
    p.currentSource = std::move (set);
}

// The ticks are driven by hand, one call per tick.
struct EditorSync : EditorFixture
{
    // The timer has to stop before the first check: a test that pumps messages would otherwise get
    // extra ticks, and the exact tick counts below would no longer hold.
    VizidazoziEditor& openStill()
    {
        auto& e = open().editor;
        e.stopTimer();
        return e;
    }

    // The engine hands its display out as const. The cast lets a test set the live filter values
    // directly, without having to sound a voice.
    vt::EngineDisplay& liveDisplay() { return const_cast<vt::EngineDisplay&> (processor.engine.getDisplay()); }
};

// Runs the same halving in float beside the editor, so values can be compared for exact equality.
// Inside the snap distance the two part, since the editor jumps to its target and the mirror keeps
// halving; those ticks are left out of the comparison.
TEST_F (EditorSync, FilterCurveStartsAtItsTargetThenGlidesByHalvesAndSnaps)
{
    setParameter (processor, "cutoff", 1000.0f);
    auto& e = openStill();
    // Opening the window may already have set the curve going. Clearing the flag makes the next
    // tick count as the first one, which takes the target at once.
    e.filterDisplay.started = false;

    e.timerCallback();
    EXPECT_EQ (e.filterDisplay.log2Cutoff, (float) std::log2 (1000.0)) << "the first tick glides";
    EXPECT_TRUE (e.filterDisplay.started);

    setParameter (processor, "cutoff", 4000.0f);
    setParameter (processor, "resonance", 50.0f);
    setParameter (processor, "filterOn", 1.0f);
    const float cutoffTarget = (float) std::log2 (4000.0);
    vt::EngineParams snapshot;
    // The resonance target is read from the engine snapshot because the parameter's 50 is not in
    // the unit the curve uses. The check that follows rules out a target near zero, with which the
    // glide would prove nothing.
    const float resonanceTarget = processor.snapshotEngineParams (snapshot).resonance;
    ASSERT_GT (resonanceTarget, 0.1f);

    // The mirror takes resonance and on from 0, so it depends on the first tick having left both
    // there with the parameters at their defaults.
    float cutoff = e.filterDisplay.log2Cutoff, resonance = 0.0f, on = 0.0f;
    int ticks = 0;
    // An exact float comparison can end this loop only because the snap assigns the target itself.
    // The cap of 100 stops it if the snap fails.
    while (e.filterDisplay.log2Cutoff != cutoffTarget && ticks < 100)
    {
        e.timerCallback();
        ++ticks;
        cutoff += (cutoffTarget - cutoff) * 0.5f;
        resonance += (resonanceTarget - resonance) * 0.5f;
        on += (1.0f - on) * 0.5f;
        // From 1000 to 4000 Hz is a distance of 2 in log2. After 9 ticks 2/512 = 0.0039 is left
        // and still compared; after 10 ticks 2/1024 = 0.00195 is under 0.002 and the editor has
        // snapped.
        if (std::abs (cutoffTarget - cutoff) >= 0.002f)
            EXPECT_EQ (e.filterDisplay.log2Cutoff, cutoff) << "tick " << ticks;
        if (std::abs (resonanceTarget - resonance) >= 0.0005f)
            EXPECT_EQ (e.filterDisplay.resonance, resonance) << "tick " << ticks;
        // The on amount starts 1 away from its target and is 1/128 = 0.0078 away after 7 ticks, so
        // it is compared for the first 6 only.
        if (std::abs (1.0f - on) >= 0.01f)
            EXPECT_EQ (e.filterDisplay.onAmount, on) << "tick " << ticks;
    }
    // Two octaves halve below the 0.002 snap after 10 ticks; the 10th lands exactly.
    EXPECT_EQ (ticks, 10);
    EXPECT_EQ (e.filterDisplay.log2Cutoff, cutoffTarget);
    // Resonance may need longer than the cutoff: a distance of 1 falls below 0.0005 only at the
    // 11th halving. Ten more ticks cover any target up to 1.
    for (int i = 0; i < 10; ++i)
        e.timerCallback();
    EXPECT_EQ (e.filterDisplay.resonance, resonanceTarget);
    EXPECT_EQ (e.filterDisplay.onAmount, 1.0f);
}

// With filterFreshLatched set, the live values take the place of the parameters and are limited to
// 16 Hz to 30 kHz and to a resonance of 0 to 1. The lower cutoff limit shows as log2 (16) = 4.
TEST_F (EditorSync, LiveFilterValuesAreClampedToWhatTheCurveDraws)
{
    struct Row { float cutoffHz, resonance; float expectedLog2, expectedResonance; };
    const Row rows[] = {
        { 5.0f, -0.5f, 4.0f, 0.0f },                          // below 16 Hz draws as 16 Hz
        { 50000.0f, 1.5f, (float) std::log2 (30000.0), 1.0f }, // above 30 kHz draws as 30 kHz
        { 440.0f, 0.25f, (float) std::log2 ((double) 440.0f), 0.25f },
    };
    auto& e = openStill();
    auto& display = liveDisplay();
    display.filterFreshLatched = true;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.cutoffHz);
        display.liveCutoffHz = row.cutoffHz;
        display.liveResonance = row.resonance;
        // Each row has to start afresh, or the tick would move only halfway from the previous
        // row's value to this one.
        e.filterDisplay.started = false;
        e.timerCallback();
        EXPECT_EQ (e.filterDisplay.log2Cutoff, row.expectedLog2);
        EXPECT_EQ (e.filterDisplay.resonance, row.expectedResonance);
    }

    // Without a sounding voice the parameters count, whatever the last live values were.
    display.filterFreshLatched = false;
    // The live cutoff still holds 440 Hz from the last row, so a result of 2000 Hz can come only
    // from the parameter.
    setParameter (processor, "cutoff", 2000.0f);
    e.filterDisplay.started = false;
    e.timerCallback();
    EXPECT_EQ (e.filterDisplay.log2Cutoff, (float) std::log2 (2000.0));
}

TEST_F (EditorSync, VoicesFieldIsLeftAloneWhileBeingEdited)
{
    auto& window = open();
    window.setVisible (true);
    auto& e = window.editor;
    e.stopTimer();

    setParameter (processor, "voices", 8.0f);
    e.timerCallback();
    EXPECT_EQ (e.voicesField.getText(), "8");

    e.voicesField.showEditor();
    ASSERT_TRUE (e.voicesField.isBeingEdited());
    setParameter (processor, "voices", 12.0f);
    e.timerCallback();
    EXPECT_EQ (e.voicesField.getText(), "8");
    // Label::setText closes an open text editor and drops what was typed. That the editor still
    // exists shows the tick did not write to the field at all.
    ASSERT_NE (e.voicesField.getCurrentTextEditor(), nullptr);

    // Passing true discards the editor's content, so the field goes back to 8 and the 12 has to
    // come from the next tick.
    e.voicesField.hideEditor (true);
    e.timerCallback();
    EXPECT_EQ (e.voicesField.getText(), "12");
}

// The settings object is one instance for the whole process, so the test sets the value it starts
// from and does not rely on what ran before. Switching off goes through updateTooltips directly;
// switching on is left to the ticks alone.
TEST_F (EditorSync, TooltipWindowFollowsTheSetting)
{
    auto& settings = vt::GlobalSettings::instance();
    auto tooltipWindows = [] (VizidazoziEditor& e)
    {
        int n = 0;
        // Counting the children by type also finds a second window, or an old one that the
        // tooltipWindow pointer no longer refers to.
        for (auto* child : e.getChildren())
            n += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;
        return n;
    };

    settings.setTooltips (true);
    auto& e = openStill();
    EXPECT_EQ (tooltipWindows (e), 1);

    settings.setTooltips (false);
    e.updateTooltips();
    EXPECT_EQ (e.tooltipWindow, nullptr);
    EXPECT_EQ (tooltipWindows (e), 0);
    for (int i = 0; i < 3; ++i)
        e.timerCallback();
    EXPECT_EQ (tooltipWindows (e), 0) << "a tick brought it back";

    settings.setTooltips (true);
    for (int i = 0; i < 3; ++i)
        e.timerCallback();
    ASSERT_EQ (tooltipWindows (e), 1);
    EXPECT_EQ (e.tooltipWindow->getParentComponent(), &e);
    EXPECT_EQ (e.tooltipWindow->getName(), "tooltip");
}

// The zoom survives only if both path and serial are unchanged. A view length of 4410 means the
// whole set is shown, that is, the zoom was reset.
TEST_F (EditorSync, ReplacedSourceSetKeepsOrResetsTheZoom)
{
    struct Row { const char* what; juce::String oldPath; juce::uint32 oldSerial; juce::String newPath; juce::uint32 newSerial; bool reset; };
    const Row rows[] = {
        { "a processed copy of the same recording", "/a.wav", 7, "/a.wav", 7, false },
        { "another recording", "/a.wav", 7, "/b.wav", 8, true },
        { "the same path dropped again", "/a.wav", 7, "/a.wav", 9, true },
        { "nothing shown before", "", 0, "/a.wav", 7, true },
    };
    auto& e = openStill();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each row first installs and syncs its own old set, so the outcome does not depend on the
        // row before it. An empty old path stands for no set at all.
        installSet (processor, row.oldPath.isEmpty() ? nullptr : makeSet (row.oldPath, row.oldSerial));
        e.syncWithProcessor (false);
        // selectSource hands the new set to the views with the reset the sync decided, and uses it up.
        e.sourceWave.zoomAround (600.0f, 0.25);
        installSet (processor, makeSet (row.newPath, row.newSerial));
        e.syncWithProcessor (false);
        EXPECT_EQ (e.sourceWave.viewLength() == 4410.0, row.reset) << e.sourceWave.viewLength();
        EXPECT_FALSE (e.resetWaveZoom);
        EXPECT_EQ (e.shownSource, processor.getCurrentSource());
    }
}

TEST_F (EditorSync, NewSourceSetPushesTheSpanAndForcedSyncLeavesTheSameSetAlone)
{
    auto& e = openStill();
    // The span is set before the sync, because the sync that finds a new set is what hands the
    // span to both wave views.
    processor.liveSpan = { 0.02, 0.07 };
    installSet (processor, makeSet ("/a.wav", 3));
    e.syncWithProcessor (false);
    EXPECT_EQ (e.sourceWave.selectionStart(), 0.02);
    EXPECT_EQ (e.sourceWave.selectionEnd(), 0.07);
    EXPECT_EQ (e.snippetWave.selectionEnd(), 0.07);

    // A probe: the landscape view's buffer is put back only when the set is pushed to the views again.
    EXPECT_EQ (e.shownSourceName, "original");
    e.sourceLandscape.source = nullptr;
    e.syncWithProcessor (true);
    EXPECT_EQ (e.sourceLandscape.source, nullptr) << "a forced sync pushed an unchanged set again";

    // Path and serial equal those of the set already shown, so only the object's identity can make
    // the sync push it. Comparing names would leave the views on the old buffers.
    installSet (processor, makeSet ("/a.wav", 3));
    e.syncWithProcessor (false);
    EXPECT_EQ (e.sourceLandscape.source, processor.getCurrentSource()->find ("original"))
        << "a new set object must reach the views";
}

// Holds sourcesPool's worker in a running job until opened, so a release handed to it stays pending.
struct HeldSourcesPool
{
    // Returns only once the job has begun, or when the wait times out. Callers must check held
    // first, since without a blocked worker a release could run at once.
    explicit HeldSourcesPool (VizidazoziProcessor& p)
    {
        // The job keeps the events alive: it may still be inside wait() when this holder is gone.
        p.sourcesPool.addJob ([events = events] {
            events->entered.signal();
            // The wait is bounded, so the worker comes free in the end even if nobody opens the
            // gate.
            events->gate.wait (timeoutMs);
        });
        held = events->entered.wait (timeoutMs);
    }
    // Opens the gate on every way out of the scope, a failed ASSERT included. A second signal
    // after a manual one does no harm, since the gate has a single waiter.
    ~HeldSourcesPool() { events->gate.signal(); }

    struct Events
    {
        juce::WaitableEvent entered, gate;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();
    bool held = false;
};

// Follows the sets through weak pointers, so the test itself keeps none alive. After three
// installs and syncs the processor and the editor hold the third set, and only the pending
// releases can still hold the first two.
TEST_F (EditorSync, ReplacedSetsAreLetGoOnTheSourcesPoolNotTheMessageThread)
{
    auto& e = openStill();
    std::vector<std::weak_ptr<vt::SourceSet>> replaced;
    {
        const HeldSourcesPool pool (processor);
        ASSERT_TRUE (pool.held);
        // Two sets replaced while the releaser is held: the display tick must not free either.
        for (juce::uint32 serial : { 1u, 2u, 3u })
        {
            auto set = makeSet ("/a.wav", serial);
            replaced.push_back (set);
            // The local pointer is moved away, not copied. A reference left in the test would hide
            // a set that was freed too early.
            installSet (processor, std::move (set));
            e.syncWithProcessor (false);
        }
        for (size_t i = 0; i < 2; ++i)
            EXPECT_FALSE (replaced[i].expired()) << "set " << i << " was freed on the message thread";
        EXPECT_EQ (e.shownSource, replaced[2].lock());
    }
    // Leaving the block above opened the gate. The queued releases still need time on the worker,
    // so expiry is checked only after this wait.
    ASSERT_TRUE (processor.waitForSourceProcessing (timeoutMs));
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE (replaced[i].expired()) << "set " << i << " outlived its release";
    EXPECT_FALSE (replaced[2].expired());
}

// Destroys the editor and then the processor while the release of the first set is still queued
// behind the held job, and checks that both sets are freed in the end.
TEST_F (EditorSync, APendingReleaseOutlivesNeitherTheEditorNorTheProcessor)
{
    std::weak_ptr<vt::SourceSet> first, second;
    {
        auto p = std::make_unique<VizidazoziProcessor>();
        std::unique_ptr<VizidazoziWindow> w (dynamic_cast<VizidazoziWindow*> (p->createEditor()));
        ASSERT_NE (w, nullptr);
        w->editor.stopTimer();
        auto set = makeSet ("/a.wav", 1);
        first = set;
        installSet (*p, std::move (set));
        w->editor.syncWithProcessor (false);

        HeldSourcesPool pool (*p);
        ASSERT_TRUE (pool.held);
        set = makeSet ("/b.wav", 2);
        second = set;
        installSet (*p, std::move (set));
        w->editor.syncWithProcessor (false);
        // The editor works on the processor and so has to go first. The messages pumped next give
        // a release posted to the message thread the chance to run and be noticed.
        w.reset();
        vt::test::pumpMessages (10);
        EXPECT_FALSE (first.expired()) << "the release ran before the pool was opened";

        // The processor goes while the release is still queued; the pool opens only once it is being destroyed.
        std::thread opener ([&pool] {
            juce::Thread::sleep (200);
            pool.events->gate.signal();
        });
        p.reset();
        opener.join();
    }
    EXPECT_TRUE (first.expired()) << "a queued release was lost";
    EXPECT_TRUE (second.expired());
}

TEST_F (EditorSync, SourceNameTheNewSetLacksFallsBackToOriginal)
{
    struct Row { const char* chosen; juce::StringArray entries; bool hasSet; const char* expected; };
    const Row rows[] = {
        { "drums", { "original" }, true, "original" },
        { "drums", { "original", "bass", "drums" }, true, "drums" },
        { "vocals", {}, false, "original" },
    };
    auto& e = openStill();
    juce::uint32 serial = 100;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.chosen);
        processor.sourceName = row.chosen;
        // A rising serial makes each installed set a new load. The third row installs no set, and
        // the chosen name has to fall back there as well.
        installSet (processor, row.hasSet ? makeSet ("/a.wav", ++serial, row.entries) : nullptr);
        e.syncWithProcessor (true);
        EXPECT_EQ (processor.sourceName, row.expected);
    }
}

// The sync takes each peak by swapping in zero, and the level then falls by a factor of 0.82 per
// tick. The expected value is multiplied in the same order in float, which is why exact equality
// holds.
TEST_F (EditorSync, MeterFallsByItsFactorAndSnapsToSilence)
{
    auto& e = openStill();
    processor.outputPeaks[0] = 0.5f;
    processor.outputPeaks[1] = 0.25f;
    e.syncWithProcessor (false);
    EXPECT_EQ (e.outputMeter.levels[0], 0.5f);
    EXPECT_EQ (e.outputMeter.levels[1], 0.25f);
    EXPECT_EQ (processor.outputPeaks[0].load(), 0.0f) << "a peak must be taken once";

    float expected = 0.5f;
    int ticks = 0;
    while (e.outputMeter.levels[0] > 0.0f && ticks < 200)
    {
        expected *= 0.82f;
        e.syncWithProcessor (false);
        ++ticks;
        EXPECT_EQ (e.outputMeter.levels[0], expected < 1.0e-4f ? 0.0f : expected) << "tick " << ticks;
    }
    // 0.5 x 0.82^n drops below 1e-4 at n = 43.
    EXPECT_EQ (ticks, 43);

    // The falling level is 0.3 x 0.82 = 0.246, above the new peak of 0.1, so the greater of the
    // two has to win.
    processor.outputPeaks[0] = 0.1f;
    e.outputMeter.levels[0] = 0.3f;
    e.syncWithProcessor (false);
    EXPECT_EQ (e.outputMeter.levels[0], 0.3f * 0.82f) << "a lower peak does not cut the fall short";
}

TEST_F (EditorSync, LimitLampStaysLitTenTicksAfterTheLastReduction)
{
    auto& e = openStill();
    processor.limiter.prepare (44100.0);
    juce::AudioBuffer<float> loud (2, 4096);
    // A steady 2.0 is twice full scale, so the limiter must reduce it. The limiter keeps its
    // lowest gain until somebody takes it, so one block before the first tick is enough.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (loud.getWritePointer (c), 2.0f, loud.getNumSamples());
    processor.limiter.process (loud.getArrayOfWritePointers(), 2, loud.getNumSamples());

    int litTicks = 0;
    for (int tick = 0; tick < 20; ++tick)
    {
        e.syncWithProcessor (false);
        litTicks += e.limitLampOn ? 1 : 0;
        // Tick 0 takes the reduction and lights the lamp. With no further audio it stays lit
        // through tick 9 and is dark from tick 10.
        EXPECT_EQ (e.limitLampOn, tick < 10) << "tick " << tick;
    }
    EXPECT_EQ (litTicks, 10);
    // Taking the gain also resets it. A value of 1 here shows that the syncs collected the
    // reduction and left nothing behind.
    EXPECT_EQ (processor.limiter.takeLowestGain(), 1.0f) << "the sync left the gain unreset";
}

// A shape result names the set and the entry it was made from, and both must match what is shown.
// The rows go from shown to hidden and back, so clearing the overlay and bringing it back are both
// covered.
TEST_F (EditorSync, ShapeOverlayCountsOnlyForTheShownSetAndSource)
{
    auto& e = openStill();
    processor.liveSpan = { 0.01, 0.05 };
    const auto set = makeSet ("/a.wav", 41, { "original", "bass" });
    installSet (processor, set);
    e.syncWithProcessor (false);
    e.shownSourceName = "original";

    auto audio = std::make_shared<juce::AudioBuffer<float>> (1, 1764);
    audio->clear();
    audio->setSample (0, 10, 0.5f);
    struct Row { const char* what; const vt::SourceSet* source; const char* name; bool shown; };
    // Same path and serial as the shown set but another object: the match goes by pointer. The
    // results carry raw pointers, so both sets have to live until the loop is done.
    const auto other = makeSet ("/a.wav", 41);
    const Row rows[] = {
        { "made from the shown source", set.get(), "original", true },
        { "made from another set", other.get(), "original", false },
        { "made from another stem", set.get(), "bass", false },
        { "made from the shown source again", set.get(), "original", true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        vt::ShapeResult result;
        result.audio = audio;
        result.parts = { vt::ShapedPart { 0.01, 0, 1764, 1.0 } };
        result.source = row.source;
        result.sourceName = row.name;
        processor.publishShapeResult (std::move (result));
        e.syncWithProcessor (false);
        EXPECT_EQ (e.sourceWave.shapeOverlayShown(), row.shown);
        EXPECT_EQ (e.snippetWave.shapeOverlayShown(), row.shown);
    }

    // The counter alone did not change: another shown source must still clear the overlay.
    e.shownSourceName = "bass";
    // Nothing was published since the last sync, so the overlay can go only if the sync compares
    // the shown source name as well.
    e.syncWithProcessor (false);
    EXPECT_FALSE (e.sourceWave.shapeOverlayShown());
}

// A separation held in its wait for a model whose load never ends until the test lets it go.
struct EditorSeparation : EditorSync
{
    vt::test::ScopedAppData appData;
    // Manual reset, so once signalled it stays open: finishSeparation and TearDown may both signal
    // it, and a later load does not block.
    std::shared_ptr<juce::WaitableEvent> letGo = std::make_shared<juce::WaitableEvent> (true);

    // Must run before startSeparation, because it replaces the processor's separation job with one
    // that uses the held loader. It also installs a one second recording as both the loaded and
    // the current source, so there is something to separate.
    void holdSeparations()
    {
        vt::stemModelsFolder().createDirectory();
        // The job needs to find a model file before it asks for a load. The content does not
        // matter, since the loader below never reads it.
        vt::stemModelsFolder().getChildFile ("Held.onnx").replaceWithText ("held");
        vt::SharedStemModel::Loader loader;
        // Captures the event by shared pointer, so it stays alive for a job thread still waiting
        // on it. After the wait it returns no separator and an error text.
        loader.open = [event = letGo] (const juce::String&, const juce::File&, bool, juce::String& error)
        {
            event->wait (timeoutMs);
            error = "held";
            return std::shared_ptr<vt::OnnxStemSeparator>();
        };
        processor.separationJob = std::make_unique<vt::SeparationJob> (std::make_shared<vt::SharedStemModel> (loader));
        const juce::ScopedLock sl (processor.stateLock);
        processor.loadedSource = vt::test::recordingSet (vt::test::chordAndClicks (1.0, 44100.0).mix, 44100.0);
        processor.currentSource = processor.loadedSource;
    }

    void finishSeparation()
    {
        // The cancel goes before the signal, so it is already in place when the load returns. The
        // wait for the thread pumps messages, so anything the job posts to the message thread can
        // still be handled.
        processor.separationJob->cancel();
        letGo->signal();
        ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! processor.separationJob->isThreadRunning(); }, timeoutMs));
    }

    // A test that failed halfway may have left the job inside the load. The event is opened before
    // the base class tears down, which could otherwise wait for that thread until the timeout.
    void TearDown() override
    {
        letGo->signal();
        EditorSync::TearDown();
    }
};

// The state is set up by hand as it would stand after an earlier run, then followed through start,
// running and end. The message is cleared on the change to running only, not on each tick that
// finds it running.
TEST_F (EditorSeparation, StartClearsTheMessageHidesTheBpmRowAndShowsTheBar)
{
    holdSeparations();
    auto& e = openStill();
    e.syncWithProcessor (false);
    // The BPM row shows after a run ends while a recording is loaded; before the first run the source section owns it.
    e.bpmField.setVisible (true);
    e.bpmSourceLabel.setVisible (true);
    e.messageLine = "Vizidazozi cannot read notes.txt.";
    e.messageIsError = true;

    ASSERT_TRUE (processor.startSeparation());
    e.syncWithProcessor (false);
    EXPECT_TRUE (e.separationStatus.running);
    EXPECT_EQ (e.messageLine, "");
    EXPECT_TRUE (e.separationBar.isVisible());
    EXPECT_FALSE (e.bpmField.isVisible());
    EXPECT_FALSE (e.bpmSourceLabel.isVisible());

    // A message written while it runs stays: only the start clears.
    e.messageLine = "kept";
    e.syncWithProcessor (false);
    EXPECT_EQ (e.messageLine, "kept");

    finishSeparation();
    e.syncWithProcessor (false);
    EXPECT_FALSE (e.separationStatus.running);
    EXPECT_FALSE (e.separationBar.isVisible());
    EXPECT_TRUE (e.bpmField.isVisible());
    EXPECT_TRUE (e.bpmSourceLabel.isVisible());
    EXPECT_EQ (e.messageLine, "kept");
}

// The window opens before the model file exists, so its first listing finds nothing. Adding and
// later deleting the file then shows on which tick the folder is really read.
TEST_F (EditorSeparation, StemModelLineFollowsEveryTickWhileSeparatingButListsTheFolderOnlyOnceASecond)
{
    auto& e = openStill();
    EXPECT_EQ (e.stemModel.line.text, "No stem model is installed yet.");

    holdSeparations();
    // Ticks 1 to 29 must leave the old line standing; the 30th, just after the loop, reads the
    // folder.
    for (int tick = 1; tick < 30; ++tick)
        e.syncWithProcessor (false);
    EXPECT_EQ (e.stemModel.line.text, "No stem model is installed yet.") << "the folder was listed before a second";
    e.syncWithProcessor (false);
    EXPECT_TRUE (e.stemModel.line.text.startsWith ("Installed: Held.onnx.")) << e.stemModel.line.text;

    e.showSettingsPanel();
    auto* panel = dynamic_cast<vt::ColourPanel*> (e.settingsPanel.get());
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->installKey.isEnabled());

    ASSERT_TRUE (processor.startSeparation());
    // The job reports itself running from its own thread.
    // Running is not enough: the job looks the model file up first, so the file goes only once it waits for the load.
    ASSERT_TRUE (vt::test::pumpMessagesUntil (
        [&] { return processor.separationJob->getStatus().text.startsWith (vt::SeparationJob::loadingText); }, timeoutMs));
    // With the file gone, a line that still names it proves the folder was not read on this tick,
    // while the install key must already follow the running job.
    vt::stemModelsFolder().getChildFile ("Held.onnx").deleteFile();
    e.syncWithProcessor (false);
    EXPECT_FALSE (panel->installKey.isEnabled()) << "the panel waited for the slow refresh";
    EXPECT_TRUE (panel->modelStatus.startsWith ("Installed: Held.onnx.")) << "the folder was listed on a separation tick";

    e.syncWithProcessor (true);
    EXPECT_EQ (panel->modelStatus, "No stem model is installed yet.") << "a forced sync lists the folder";

    finishSeparation();
    e.syncWithProcessor (false);
    EXPECT_TRUE (panel->installKey.isEnabled()) << "INSTALL MODEL waited for the slow refresh after the run";
}

// Complements the start test: here the status text changes on each pass, and a changed sentence
// must not be taken for a new start.
TEST_F (EditorSeparation, AMessageWrittenWhileItRunsOutlivesEveryNewStatus)
{
    holdSeparations();
    auto& e = openStill();
    ASSERT_TRUE (processor.startSeparation());
    e.syncWithProcessor (false);
    ASSERT_TRUE (e.separationStatus.running);
    e.messageLine = "kept";
    e.messageIsError = true;

    // The job replaces its sentence about once a second while it runs.
    for (int second = 1; second <= 3; ++second)
    {
        // The job is blocked in its load, so the test can write the status in its place without
        // being overwritten.
        processor.separationJob->setStatus ("Separating, part " + juce::String (second) + " of 4", 0.25 * second, false);
        e.syncWithProcessor (false);
        ASSERT_TRUE (e.separationStatus.running);
        EXPECT_EQ (e.separationStatus.text, "Separating, part " + juce::String (second) + " of 4");
        EXPECT_EQ (e.messageLine, "kept") << "second " << second;
        EXPECT_TRUE (e.messageIsError);
    }
    finishSeparation();
}

// The sentence belongs to a recording, known by path and serial. New entries alone, as when the
// stems arrive, keep it; a new path, a new serial or no set drops it.
TEST_F (EditorSync, TheLastSeparationSentenceGoesWithTheRecordingItSpeaksOf)
{
    const juce::String done = "Separated 60.00 s of audio in 12.34 s on the main processor.";
    struct Row
    {
        const char* what;
        juce::String newPath;
        juce::uint32 newSerial;
        bool kept;
    };
    const Row rows[] = {
        { "the stems of the same recording", "/a.wav", 7, true },
        { "another recording dropped", "/b.wav", 8, false },
        { "the same file dropped again", "/a.wav", 9, false },
        { "the recording cleared", "", 0, false },
    };
    auto& e = openStill();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        installSet (processor, makeSet ("/a.wav", 7));
        e.syncWithProcessor (false);
        // Set only after the sync on the starting set, because that sync may itself count as a
        // change of recording and clear the sentence.
        processor.separationJob->setStatus (done, 1.0, false);
        e.syncWithProcessor (false);
        ASSERT_EQ (e.separationStatus.text, done);

        installSet (processor, row.newPath.isEmpty() ? nullptr : makeSet (row.newPath, row.newSerial, { "original", "bass" }));
        e.syncWithProcessor (false);
        EXPECT_EQ (e.separationStatus.text, row.kept ? done : juce::String());
    }

    // Opening the window on the same recording keeps the sentence.
    installSet (processor, makeSet ("/a.wav", 7));
    processor.separationJob->setStatus (done, 1.0, false);
    // Destroys the editor, so e must not be used from here on. The new editor has shown no set
    // yet, and its first sync must not take that for a change of recording; the sentence itself
    // lives on in the processor's job.
    window.reset();
    auto& reopened = openStill();
    reopened.syncWithProcessor (false);
    EXPECT_EQ (reopened.separationStatus.text, done);
}
} // namespace
