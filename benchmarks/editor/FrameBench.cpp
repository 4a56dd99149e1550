// The message thread's steps as a user meets them, on a window at scales 1 and 1.5: each step is one display
// tick (or one drag event) and the repaint it asks for, painted at once.
// Cases: 32 voices playing with the MADE view (lanes and ring; the ring also just after a chord, with its twelve
// pulses), a drag on the source landscape over a minute of sound, and the ticks while a separation installs four
// stems of that minute again and again on another thread (REV on, so every install processes every stem), with
// the waveform or the landscape shown: each install is a new source that the shown view takes up within the
// tick. Three more steps a user meets on a minute of sound: dropping a 60 s WAV file on the window (the drop
// and the ticks that show it), drawing a snippet on the recording's waveform (each drag event and the tick after
// it), pressing the view keys, and the host asking for the state of a project with a made sound of about 10 MB.
// One line per case: median, 99th percentile, slowest of the wall time and, for every case, of the message
// thread's own processor time (CLOCK_THREAD_CPUTIME_ID), which other processes taking the core do not swell.
// Run as: xvfb-run -a build/benchmarks/vt_bench_editor_frames [case]
#include "core/GlobalSettings.h"
#include "core/PresetContainer.h"
#include "support/LoopSetBuilder.h"
#include "support/RepaintRecorder.h"
#include "core/VizidazoziProcessor.h"
#include "editor/VizidazoziWindow.h"
#include "benchmarks/support/MinuteWav.h"
#include "benchmarks/support/PlayingProcessor.h"
#include "benchmarks/support/PrivateHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
using vt::bench::elapsedMs;
constexpr double sampleRate = 44100.0;
constexpr double goalMs = 16.0;

double percentile (std::vector<double>& ms, double p)
{
    std::sort (ms.begin(), ms.end());
    return ms[std::min (ms.size() - 1, (size_t) ((double) ms.size() * p))];
}

// cpuMs, when given, is the message thread's own processor time per step: on a busy machine the wall time also
// holds the time other processes took the core away, which this does not.
void report (const char* name, float scale, std::vector<double> ms, std::vector<double> cpuMs = {})
{
    const double p99 = percentile (ms, 0.99);
    std::printf ("case=%s scale=%.1f steps=%d median_ms=%.2f p99_ms=%.2f max_ms=%.2f over_16ms=%s", name, (double) scale,
                 (int) ms.size(), ms[ms.size() / 2], p99, ms.back(), p99 > goalMs ? "yes" : "no");
    if (! cpuMs.empty())
    {
        // Which step was slowest tells a one-off (the first paint, a fresh image) from a recurring cost.
        const auto slowest = std::max_element (cpuMs.begin(), cpuMs.end()) - cpuMs.begin();
        const double cpuP99 = percentile (cpuMs, 0.99);
        std::printf (" cpu_median_ms=%.2f cpu_p99_ms=%.2f cpu_max_ms=%.2f cpu_max_step=%d cpu_over_16ms=%s", percentile (cpuMs, 0.5),
                     cpuP99, cpuMs.back(), (int) slowest, cpuMs.back() > goalMs ? "yes" : "no");
    }
    std::printf ("\n");
    std::fflush (stdout);
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

// Times one message-thread step: its wall time into wall, the thread's processor time into cpu.
template <typename Step>
void timeStep (std::vector<double>& wall, std::vector<double>& cpu, Step&& step)
{
    const double cpuBefore = threadCpuMs();
    wall.push_back (elapsedMs (step));
    cpu.push_back (threadCpuMs() - cpuBefore);
}

// A window at one scale that paints, when the step asks, exactly what its components asked to repaint, as a
// peer would (without the copy to the screen, which is the system's and the same for any picture).
struct ShownWindow
{
    ShownWindow (VizidazoziProcessor& p, float scale) : window (dynamic_cast<VizidazoziWindow*> (p.createEditor()))
    {
        window->setScale (scale);
        window->setVisible (true);
        frame = juce::Image (juce::Image::RGB, window->getWidth(), window->getHeight(), true);
        auto recorder = std::make_unique<vt::test::RepaintRecorder> (*window);
        dirty = recorder.get();
        window->setCachedComponentImage (recorder.release());
        editor.stopTimer();
        dirty->invalidateAll();
        paintPending();
        // The deck's picture is rendered on a background thread after the first paint: the steps measured are
        // those of a window that has it (its one hand-over repaint is the editor bench's whole repaint).
        const auto until = juce::Time::getMillisecondCounter() + 30000;
        while (editor.deckRequest.has_value() && juce::Time::getMillisecondCounter() < until)
            settle();
        paintPending();
    }

    ~ShownWindow() { window->setCachedComponentImage (nullptr); }

    void paintPending()
    {
        if (dirty->areas.isEmpty())
            return;
        juce::Graphics g (frame);
        g.reduceClipRegion (dirty->areas);
        dirty->areas.clear();
        window->paintEntireComponent (g, true);
    }

    // Between steps, untimed: posted messages (a view's own async work) run here, as between ticks.
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (3); }

    // One display tick and the repaint it asks for, timed (with the thread's processor time when cpuMs is given),
    // then settled; the settling timed too while settleWall is set (its wall time holds the loop's wait).
    double tick (std::vector<double>* cpuMs = nullptr)
    {
        const double cpuBefore = threadCpuMs();
        const double ms = elapsedMs ([this] {
            editor.timerCallback();
            paintPending();
        });
        if (cpuMs != nullptr)
            cpuMs->push_back (threadCpuMs() - cpuBefore);
        if (settleWall != nullptr)
            timeStep (*settleWall, *settleCpu, settle);
        else
            settle();
        return ms;
    }

    std::vector<double>* settleWall = nullptr;
    std::vector<double>* settleCpu = nullptr;

    std::unique_ptr<VizidazoziWindow> window;
    VizidazoziEditor& editor = window->editor;
    juce::Image frame;
    vt::test::RepaintRecorder* dirty = nullptr; // the areas the window's components invalidate
};

void madeView (VizidazoziProcessor& processor, float scale, bool ring)
{
    ShownWindow shown (processor, scale);
    auto& editor = shown.editor;
    editor.showStageView (2);
    editor.showStage3D (ring);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        processor.processBlock (buffer, midi);
        shown.tick();
    }
    std::vector<double> steps, cpu;
    for (int i = 0; i < 300; ++i)
    {
        for (int b = 0; b < 6; ++b) // about one tick of audio at 44.1 kHz
            processor.processBlock (buffer, midi);
        steps.push_back (shown.tick (&cpu));
    }
    report (ring ? "made_ring_32_voices" : "made_lanes_32_voices", scale, steps, cpu);
    if (! ring)
        return;

    // A chord struck: twelve notes at once send out twelve pulses together, drawn for 1.1 s of ticks; each
    // step here shows them at another age through that time.
    steps.clear();
    cpu.clear();
    for (int i = 0; i < 6 * 33; ++i)
    {
        const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        editor.madeRing.pulses.assign ((size_t) vt::MadeRingView::maxPulses, now - vt::MadeRingView::pulseSeconds * (i % 33) / 33.0);
        processor.processBlock (buffer, midi);
        steps.push_back (shown.tick (&cpu));
    }
    report ("made_ring_chord_pulses", scale, steps, cpu);
}

juce::MouseEvent dragAt (juce::Component& c, juce::Point<float> at, juce::Point<float> from)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
             &c, &c, now, from, now, 1, true };
}

void landscapeDrag (VizidazoziProcessor& processor, float scale)
{
    ShownWindow shown (processor, scale);
    auto& editor = shown.editor;
    editor.showStageView (0);
    editor.showStage3D (true);
    editor.syncWithProcessor (true);
    for (int i = 0; i < 10; ++i)
        shown.tick();
    auto& view = editor.sourceLandscape;
    const juce::Point<float> from (600.0f, 200.0f);
    std::vector<double> steps, cpu;
    for (int gesture = 0; gesture < 4; ++gesture)
    {
        view.mouseDown (dragAt (view, from, from));
        for (int i = 0; i < 40; ++i)
        {
            const float dx = 4.0f * (float) i * (gesture % 2 == 0 ? 1.0f : -1.0f);
            timeStep (steps, cpu, [&] {
                view.mouseDrag (dragAt (view, from + juce::Point<float> (dx, 0.3f * dx), from));
                shown.paintPending();
            });
            ShownWindow::settle();
            // The tick between drag events, as the window's timer runs it.
            steps.push_back (shown.tick (&cpu));
        }
        timeStep (steps, cpu, [&] {
            view.mouseUp (dragAt (view, from, from));
            shown.paintPending();
        });
        // The full picture after release, as the following ticks show it.
        for (int i = 0; i < 10; ++i)
        {
            ShownWindow::settle();
            steps.push_back (shown.tick (&cpu));
        }
    }
    report ("landscape_drag", scale, steps, cpu);
}

// With the landscape shown, each install's new source is analysed and drawn again by the view that adopts it.
void separationInstalls (VizidazoziProcessor& processor, float scale, bool landscape)
{
    ShownWindow shown (processor, scale);
    auto& editor = shown.editor;
    editor.showStageView (0);
    editor.showStage3D (landscape);
    // The view switch's own repaint and hand-overs are not steps of an install.
    shown.paintPending();
    ShownWindow::settle();
    shown.paintPending();
    std::shared_ptr<vt::SourceSet> loaded;
    int generation = 0;
    {
        const juce::ScopedLock sl (processor.stateLock);
        loaded = processor.loadedSource;
        generation = processor.sourceGeneration;
    }
    const auto stems = vt::bench::minuteRecording (sampleRate, true);
    std::atomic<bool> stop { false };
    std::atomic<int> installs { 0 }, attempts { 0 };
    std::thread separation ([&] {
        while (! stop.load())
        {
            auto copy = std::make_shared<vt::SourceSet> (*stems);
            copy->serial = vt::nextSourceSerial();
            {
                const juce::ScopedLock sl (processor.stateLock);
                generation = processor.sourceGeneration;
            }
            ++attempts;
            if (processor.installSeparatedStems (copy, generation))
                ++installs;
        }
    });
    std::vector<double> steps, cpu;
    // At least three whole installs, each adopted by the window.
    for (int i = 0; i < 4000 && (i < 200 || installs.load() < 4); ++i)
        steps.push_back (shown.tick (&cpu));
    stop = true;
    separation.join();
    report (landscape ? "ticks_while_separation_installs_landscape" : "ticks_while_separation_installs", scale, steps, cpu);
    std::printf ("installs=%d attempts=%d\n", installs.load(), attempts.load());
    // Back to the recording alone, for the next scale.
    processor.installLoadedSource (loaded);
    editor.syncWithProcessor (true);
}
// The drag entering the window, the drop itself and the ticks that follow until the window shows it all. The file is read on another thread,
// and its result is installed by a message the loop runs between ticks: those messages are timed too, as
// "messages_between_ticks" (whose wall time holds the loop's 3 ms wait, so only its processor time counts).
void dropMinute (VizidazoziProcessor& processor, float scale)
{
    const auto file = vt::bench::minuteWavFile (sampleRate);
    if (! file.existsAsFile())
        return;
    ShownWindow shown (processor, scale);
    auto& editor = shown.editor;
    std::vector<double> steps, cpu, dropSteps, dropCpu, between, betweenCpu;
    shown.settleWall = &between;
    shown.settleCpu = &betweenCpu;
    const juce::StringArray files (file.getFullPathName());
    for (int drop = 0; drop < 6; ++drop)
    {
        // The drag entering the window raises the veil; the drop lowers it.
        timeStep (steps, cpu, [&] {
            editor.fileDragEnter (files, 600, 200);
            shown.paintPending();
        });
        timeStep (dropSteps, dropCpu, [&] {
            editor.filesDropped (files, 600, 200);
            shown.paintPending();
        });
        steps.push_back (dropSteps.back());
        cpu.push_back (dropCpu.back());
        for (int i = 0; i < 40 || (editor.imports.pending() && i < 3000); ++i)
            steps.push_back (shown.tick (&cpu));
    }
    shown.settleWall = shown.settleCpu = nullptr;
    report ("drop_60s_wav_drop_alone", scale, dropSteps, dropCpu);
    report ("drop_60s_wav", scale, steps, cpu);
    report ("drop_60s_wav_messages_between_ticks", scale, between, betweenCpu);
}

// Drawing a snippet with "+" on the waveform of a minute of sound: each drag event with its repaint, and the
// tick between events; the snippet is deleted again after each gesture.
void snippetDraw (VizidazoziProcessor& processor, float scale)
{
    ShownWindow shown (processor, scale);
    auto& editor = shown.editor;
    editor.showStageView (0);
    editor.showStage3D (false);
    editor.syncWithProcessor (true);
    for (int i = 0; i < 10; ++i)
        shown.tick();
    auto& view = editor.sourceWave;
    std::vector<double> steps, cpu;
    for (int gesture = 0; gesture < 4; ++gesture)
    {
        if (editor.snippetBar.onAddToggled)
            editor.snippetBar.onAddToggled (true);
        shown.tick();
        const juce::Point<float> from (200.0f + 60.0f * (float) gesture, 200.0f);
        timeStep (steps, cpu, [&] {
            view.mouseDown (dragAt (view, from, from));
            shown.paintPending();
        });
        for (int i = 1; i <= 40; ++i)
        {
            timeStep (steps, cpu, [&] {
                view.mouseDrag (dragAt (view, from + juce::Point<float> (6.0f * (float) i, 0.0f), from));
                shown.paintPending();
            });
            ShownWindow::settle();
            steps.push_back (shown.tick (&cpu));
        }
        timeStep (steps, cpu, [&] {
            view.mouseUp (dragAt (view, from + juce::Point<float> (240.0f, 0.0f), from));
            shown.paintPending();
        });
        for (int i = 0; i < 10; ++i)
        {
            ShownWindow::settle();
            steps.push_back (shown.tick (&cpu));
        }
    }
    report ("snippet_draw_60s", scale, steps, cpu);
}

// Pressing the view keys over a minute of sound with a made sound: each press with its repaint, through every
// view in both dimensions (the landscapes' pictures made once, before the presses timed); the ticks that follow
// a press are not timed.
void viewSwitches (VizidazoziProcessor& processor, float scale)
{
    ShownWindow shown (processor, scale);
    auto& editor = shown.editor;
    editor.showStageView (0);
    editor.showStage3D (false);
    editor.syncWithProcessor (true);
    const auto press = [&editor] (juce::Button& key) { key.onClick(); };
    // From the source's waveform: MADE lanes, ring, source landscape, close-up landscape, close-up wave, source wave.
    juce::Button* keys[] = { &editor.viewKeys[2], &editor.dimensionKeys[1], &editor.viewKeys[0], &editor.viewKeys[1],
                             &editor.dimensionKeys[0], &editor.viewKeys[0] };
    const auto settleViews = [&shown] {
        for (int i = 0; i < 10; ++i)
            shown.tick();
    };
    std::vector<double> steps, cpu;
    for (int round = 0; round < 9; ++round)
        for (auto* key : keys)
        {
            if (round == 0)
            {
                // The landscapes analyse a new source once, on other threads.
                press (*key);
                shown.paintPending();
                for (int i = 0; i < 300 && (editor.sourceLandscape.busy() || editor.snippetLandscape.busy()); ++i)
                    settleViews();
                continue;
            }
            timeStep (steps, cpu, [&] {
                press (*key);
                shown.paintPending();
            });
            settleViews();
        }
    report ("view_switch", scale, steps, cpu);
}

// A made sound whose stored form is about 10 MB: four methods of eight bands over long loops.
std::shared_ptr<vt::LoopSet> tenMegabyteSound()
{
    vt::test::LoopSetBuilder builder;
    builder.sampleRate (sampleRate).loopLength (262144).pitch (220.0);
    vt::test::MethodSpec method;
    method.bands = 8;
    method.levels = 2;
    method.frames = 16;
    for (int m = 0; m < vt::numLoopMethods; ++m)
        builder.method (m, method);
    return builder.build();
}

// What a host's autosave costs the message thread: getStateInformation of a project with that sound.
void stateSave (VizidazoziProcessor& processor)
{
    const auto sound = tenMegabyteSound();
    processor.installSound (sound);
    processor.storeMadeSound (*sound);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    std::printf ("state_bytes=%zu\n", state.getSize());
    std::vector<double> steps, cpu;
    for (int i = 0; i < 30; ++i)
        timeStep (steps, cpu, [&] { processor.getStateInformation (state); });
    report ("state_save_10mb", 1.0f, steps, cpu);

    // For comparison, the save as it was made before the arrays were kept encoded: the arrays copied out with
    // the XML and the whole container written into a growing block.
    steps.clear();
    cpu.clear();
    for (int i = 0; i < 30; ++i)
        timeStep (steps, cpu, [&] {
            vt::BlobMap blobs;
            const auto root = processor.createStateXml (VizidazoziProcessor::StateKind::project, blobs);
            juce::MemoryBlock block;
            juce::MemoryOutputStream out (block, false);
            vt::writePresetContainer (out, *root, blobs);
            out.flush();
        });
    report ("state_save_10mb_copied_and_written_each_time", 1.0f, steps, cpu);
    processor.clearMadeSound();
}
} // namespace

int main (int argc, char** argv)
{
    // One case alone when its name is given.
    const juce::String only = argc > 1 ? argv[1] : "";
    const auto wanted = [&only] (const char* name) { return only.isEmpty() || juce::String (name).contains (only); };
    const vt::bench::PrivateHome home;
    if (! home.made())
        return 3;

    juce::ScopedJuceInitialiser_GUI gui;
    {
        VizidazoziProcessor processor;
        std::printf ("voices_sounding=%d\n", vt::bench::startThirtyTwoVoices (processor, sampleRate));
        for (float scale : { 1.0f, 1.5f })
        {
            if (wanted ("made_lanes"))
                madeView (processor, scale, false);
            if (wanted ("made_ring"))
                madeView (processor, scale, true);
        }
        processor.releaseResources();

        if (wanted ("state_save"))
            stateSave (processor);
        for (float scale : { 1.0f, 1.5f })
            if (wanted ("drop_60s_wav"))
                dropMinute (processor, scale);

        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.installLoadedSource (vt::bench::minuteRecording (sampleRate, false));
        }
        for (float scale : { 1.0f, 1.5f })
            if (wanted ("snippet_draw"))
                snippetDraw (processor, scale);
        if (wanted ("view_switch"))
        {
            vt::test::MethodSpec method;
            method.bands = 6;
            processor.installSound (
                vt::test::LoopSetBuilder().sampleRate (sampleRate).loopLength (8192).pitch (220.0).method (0, method).build());
            {
                const juce::ScopedLock sl (processor.stateLock);
                processor.liveSpan = { 12.0, 15.5 };
            }
            for (float scale : { 1.0f, 1.5f })
                viewSwitches (processor, scale);
        }
        processor.setRecordingProcessing (true, processor.normaliseSettings);
        for (float scale : { 1.0f, 1.5f })
        {
            if (wanted ("landscape_drag"))
                landscapeDrag (processor, scale);
            if (wanted ("ticks_while_separation_installs"))
                separationInstalls (processor, scale, false);
            if (wanted ("ticks_while_separation_installs_landscape"))
                separationInstalls (processor, scale, true);
        }
    }
    return 0;
}
