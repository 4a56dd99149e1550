// The message thread's processor time in a real window: the plug-in's window inside a top-level window on the X
// display, with the editor's own timer running and every repaint going through the window's peer and the
// framework's repaint manager, as a host shows it. A watcher thread posts a ping, waits until the message thread
// has run it and posts the next; each ping reads the message thread's own processor clock
// (CLOCK_THREAD_CPUTIME_ID), so the clock's rise between two pings is what the thread did in one stretch without
// coming back to its queue: one stall. Other processes taking the core do not swell it.
// Steps, at scales 1 and 1.5, on a project of a minute's recording with three snippets and a made sound: the
// SNIPPET view key, a three-snippet MAKE and its install, the first switch to MADE after it, the MAKE again with
// the MADE view shown in 2D and in 3D, SEPARATE pressed (the model held while loading, then let go with a failure:
// no real model runs) and four stems of the minute installed from another thread as a separation hands them over,
// the MADE view in 2D and 3D with 32 voices held (a thread plays blocks at the audio's pace), the window idle, and
// a 60 s WAV dropped onto the loaded stage (replacing it) after a pause of a few seconds, the pointer resting on
// the stage's view keys, once as it is and once with every knob turned away from its default (the drop's reset
// then moves them all). One line per step and scale: the largest stall of each repetition (median, 99th
// percentile, largest) and the step's whole processor time; for the playing and idle cases the stalls over a few
// seconds and the share of a core the message thread took (measured with the watcher stopped).
// Run as (tools/test.sh runs it after the Release tests):
//   xvfb-run -a -s "-screen 0 2048x1800x24" build/benchmarks/vt_bench_editor_window [case...]
#include "benchmarks/support/MinuteWav.h"
#include "benchmarks/support/PlayingProcessor.h"
#include "benchmarks/support/PrivateHome.h"
#include "core/VizidazoziProcessor.h"
#include "editor/VizidazoziWindow.h"
#include "stems/SharedStemModel.h"
#include "ui/widgets/ZavikKnob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace vt::test
{
void installForgivingXErrorHandler();
}

// The framework's own wait for the next event, which its run loop uses.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;
// Longer than the three seconds after which the window drops the picture it paints into.
constexpr double idleBeforeDropMs = 3500.0;

double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Runs the message loop for a while as a host's does: asleep until the next event. (runDispatchLoopUntil would
// wake every millisecond to poll, and its polling would count as the window's processor time.)
void pump (double ms)
{
    auto done = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (juce::jmax (1, (int) ms), [done] { *done = true; });
    while (! *done)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// Runs the message loop until done() holds or the time is up; false when the time ran out.
template <typename Done>
bool pumpUntil (Done&& done, double timeoutMs)
{
    const double until = nowMs() + timeoutMs;
    while (! done())
    {
        if (nowMs() > until)
            return false;
        pump (5);
    }
    return true;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t) ((double) values.size() * p))];
}

// The pings' readings; only the message thread touches them, and the pending pings keep them alive.
struct PingLog
{
    std::vector<double> wall, cpu;
};

class Watcher : private juce::Thread
{
public:
    Watcher() : juce::Thread ("stall watcher") { startThread(); }
    ~Watcher() override { stopThread (2000); }

    // The stalls whose ping ran inside the window (ms of the message thread's processor time each).
    std::vector<double> stallsBetween (double from, double to) const
    {
        std::vector<double> stalls;
        for (size_t k = 1; k < log->wall.size(); ++k)
            if (log->wall[k] > from && log->wall[k] <= to)
                stalls.push_back (log->cpu[k] - log->cpu[k - 1]);
        return stalls;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            auto ran = std::make_shared<juce::WaitableEvent>();
            juce::MessageManager::callAsync ([l = log, ran] {
                l->wall.push_back (nowMs());
                l->cpu.push_back (threadCpuMs());
                ran->signal();
            });
            // A ping posted as the watcher is stopped is never served (the message thread waits in stopThread): the
            // wait ends on the stop, else the thread outlives stopThread's limit and is killed mid-wait.
            while (! ran->wait (20) && ! threadShouldExit())
            {
            }
            juce::Thread::sleep (1);
        }
    }

    std::shared_ptr<PingLog> log = std::make_shared<PingLog>();
};

// Plays blocks at the audio's pace on its own thread, with 32 notes held from its first block until letGo, and
// goes on playing (the notes' release, as a host's audio goes on) until it is stopped.
class Playing : private juce::Thread
{
public:
    explicit Playing (VizidazoziProcessor& p) : juce::Thread ("audio"), processor (p) { startThread(); }
    ~Playing() override { stopThread (2000); }

    void letGo() { held = false; }

private:
    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int v = 0; v < 32; ++v)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) 100), 0);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> ((double) blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        bool released = false;
        while (! threadShouldExit())
        {
            if (! held && ! released)
            {
                for (int v = 0; v < 32; ++v)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + v), 0);
                released = true;
            }
            buffer.clear();
            processor.processBlock (buffer, midi);
            midi.clear();
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    VizidazoziProcessor& processor;
    std::atomic<bool> held { true };
};

// The plug-in's window at one scale inside a top-level window, shown and settled.
struct RealWindow
{
    RealWindow (VizidazoziProcessor& p, float scale) : plugin (dynamic_cast<VizidazoziWindow*> (p.createEditor()))
    {
        plugin->setScale (scale);
        top.setUsingNativeTitleBar (true);
        top.setContentNonOwned (plugin.get(), true);
        top.setTopLeftPosition (0, 0);
        top.setVisible (true);
        // The first paints and the deck's picture made on its thread are not steps. The picture is asked for by the
        // first paint, which may come after the window shows: wait for its arrival, not only for no request.
        const int rendered = editor.deckRenderCount;
        pumpUntil ([this, rendered] { return editor.deckRenderCount > rendered && ! editor.deckRequest.has_value(); },
                   30000);
        // A user's pointer rests on the keys pressed (the display's centre lies over the deck's knobs at 1.5, where
        // the first view switch would count a hover's repaints as the key's).
        movePointerTo (editor.viewKeys[0].getScreenBounds().getCentre());
        pump (1000);
    }

    // Moved as a user moves it, through the server on a connection of its own: the window's connection then has
    // events to read, and with them it handles any events its queue already held. The window's first exposure
    // (the whole window) can sit in that queue since it was shown, read off the connection by a reply, until the
    // next event arrives: the first step's repaint would otherwise bring it, and with it a whole-window paint.
    static void movePointerTo (juce::Point<int> at)
    {
        if (auto* display = XOpenDisplay (nullptr))
        {
            const auto root = DefaultRootWindow (display);
            const int screen = DefaultScreen (display);
            // Off the window first (the screen's far corner), so the move onto the key is a move even when the
            // pointer already rests there.
            XWarpPointer (display, None, root, 0, 0, 0, 0, DisplayWidth (display, screen) - 1,
                          DisplayHeight (display, screen) - 1);
            XWarpPointer (display, None, root, 0, 0, 0, 0, at.x, at.y);
            XCloseDisplay (display); // flushes
        }
    }
    ~RealWindow() { top.clearContentComponent(); }

    std::unique_ptr<VizidazoziWindow> plugin;
    VizidazoziEditor& editor = plugin->editor;
    juce::DocumentWindow top { "Vizidazozi", juce::Colours::black, 0 };
};

// One step repeated: each repetition's largest stall and its whole processor time.
struct StepFigures
{
    std::vector<double> largest, total;
};

// Runs act on the message thread, then the loop until settled() holds (and at least settleMs), and adds the
// window's stalls to the figures.
template <typename Act, typename Settled>
void timeStep (Watcher& watcher, StepFigures& figures, Act&& act, Settled&& settled, double settleMs, double timeoutMs = 60000)
{
    // A ping served just before, so the first stall counts nothing of what ran before the step.
    pump (10);
    const double from = nowMs();
    act();
    pumpUntil (settled, timeoutMs);
    pump (settleMs);
    pump (20); // the ping that holds the last stretch
    const auto stalls = watcher.stallsBetween (from, nowMs());
    figures.largest.push_back (stalls.empty() ? 0.0 : *std::max_element (stalls.begin(), stalls.end()));
    double total = 0.0;
    for (double s : stalls)
        total += s;
    figures.total.push_back (total);
}

void report (const char* step, float scale, const StepFigures& f)
{
    std::printf ("step=%s scale=%.1f repetitions=%d stall_p50_ms=%.2f stall_p99_ms=%.2f stall_max_ms=%.2f step_cpu_p50_ms=%.1f "
                 "step_cpu_max_ms=%.1f load=%s\n",
                 step, (double) scale, (int) f.largest.size(), percentile (f.largest, 0.5), percentile (f.largest, 0.99),
                 percentile (f.largest, 1.0), percentile (f.total, 0.5), percentile (f.total, 1.0),
                 juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).toRawUTF8());
    std::fflush (stdout);
}

// A steady state: the stalls over a few seconds with the watcher on, then the share of a core the message thread
// took with it off (its pings would count).
void reportSteady (const char* step, float scale, double seconds)
{
    std::vector<double> stalls;
    {
        Watcher watcher;
        pump (10);
        const double from = nowMs();
        pump (seconds * 1000.0);
        stalls = watcher.stallsBetween (from, nowMs());
    }
    pump (50);
    const double cpu0 = threadCpuMs(), wall0 = nowMs();
    pump (seconds * 1000.0);
    const double share = (threadCpuMs() - cpu0) / (nowMs() - wall0);
    std::printf ("step=%s scale=%.1f stalls=%d stall_p50_ms=%.2f stall_p99_ms=%.2f stall_max_ms=%.2f core_share_percent=%.1f "
                 "load=%s\n",
                 step, (double) scale, (int) stalls.size(), percentile (stalls, 0.5), percentile (stalls, 0.99),
                 percentile (stalls, 1.0), 100.0 * share,
                 juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).toRawUTF8());
    std::fflush (stdout);
}

// The project every scale starts from: the minute's recording with three snippets and a made sound.
void loadProject (VizidazoziProcessor& processor)
{
    // Set again for every scale: the drop that ends a scale resets the parameters.
    vt::bench::setPlain (processor, "voices", 32.0f);
    vt::bench::setPlain (processor, "sustain", 100.0f);
    {
        const juce::ScopedLock sl (processor.stateLock);
        processor.installLoadedSource (vt::bench::minuteRecording (sampleRate, false));
    }
    processor.resetSnippets (10.0, 11.5);
    processor.addSnippet();
    processor.liveSpan = { 22.0, 23.5 };
    processor.addSnippet();
    processor.liveSpan = { 34.0, 35.5 };
    const auto refusal = processor.startMake();
    if (refusal.isNotEmpty())
        std::printf ("make_refused=\"%s\"\n", refusal.toRawUTF8());
    pumpUntil ([&] { return ! processor.makeState.running.load(); }, 120000);
}

void snippetViewKey (VizidazoziProcessor&, RealWindow& w, Watcher& watcher, float scale)
{
    StepFigures snippet, source;
    auto& e = w.editor;
    for (int i = 0; i < 5; ++i)
    {
        timeStep (watcher, snippet, [&] { e.viewKeys[1].onClick(); }, [] { return true; }, 500);
        timeStep (watcher, source, [&] { e.viewKeys[0].onClick(); }, [] { return true; }, 500);
    }
    report ("snippet_view_key", scale, snippet);
    report ("source_view_key", scale, source);
}

void makeAndMadeSwitch (VizidazoziProcessor& processor, RealWindow& w, Watcher& watcher, float scale)
{
    StepFigures install, madeSwitch;
    auto& e = w.editor;
    for (int i = 0; i < 2; ++i)
    {
        e.viewKeys[0].onClick();
        pump (300);
        timeStep (watcher, install, [&] { e.makeKey.onClick(); },
                  [&] { return ! processor.makeState.running.load(); }, 1500, 120000);
        timeStep (watcher, madeSwitch, [&] { e.viewKeys[2].onClick(); }, [] { return true; }, 500);
    }
    e.viewKeys[0].onClick();
    pump (300);
    report ("make_three_snippets_install", scale, install);
    report ("first_made_switch_after_make", scale, madeSwitch);

    // The same MAKE with the made sound on the stage: the shown view takes the new sound.
    for (bool ring : { false, true })
    {
        StepFigures onMade;
        e.viewKeys[2].onClick();
        (ring ? e.dimensionKeys[1] : e.dimensionKeys[0]).onClick();
        pump (600);
        for (int i = 0; i < 2; ++i)
            timeStep (
                watcher, onMade, [&] { e.makeKey.onClick(); }, [&] { return ! processor.makeState.running.load(); },
                1500, 120000);
        report (ring ? "make_install_made_3d_shown" : "make_install_made_2d_shown", scale, onMade);
    }
    e.dimensionKeys[0].onClick();
    e.viewKeys[0].onClick();
    pump (300);
}

void separate (VizidazoziProcessor& processor, RealWindow& w, Watcher& watcher, float scale)
{
    StepFigures pressed, installed;
    auto& e = w.editor;
    // The model held while loading, then let go with a failure: the press and the job's lines, no real model.
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    vt::SharedStemModel::Loader loader;
    loader.open = [letGo] (const juce::String&, const juce::File&, bool, juce::String& error) {
        letGo->wait (10000);
        error = "held";
        return std::shared_ptr<vt::OnnxStemSeparator>();
    };
    auto job = std::make_unique<vt::SeparationJob> (std::make_shared<vt::SharedStemModel> (loader));
    std::swap (processor.separationJob, job);
    const auto modelsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("models");
    for (int i = 0; i < 3; ++i)
    {
        letGo->reset();
        timeStep (watcher, pressed, [&] { e.separateKey.onClick(); }, [] { return true; }, 300);
        letGo->signal();
        pumpUntil ([&] { return ! processor.separationJob->isThreadRunning(); }, 10000);
        pump (200);
    }
    std::swap (processor.separationJob, job);

    // Four stems of the same recording handed over from another thread, as a finished separation does.
    std::shared_ptr<vt::SourceSet> loaded;
    {
        const juce::ScopedLock sl (processor.stateLock);
        loaded = processor.loadedSource;
    }
    const auto stems = vt::bench::minuteRecording (sampleRate, true);
    for (int i = 0; i < 3; ++i)
    {
        auto copy = std::make_shared<vt::SourceSet> (*stems);
        copy->name = loaded->name;
        copy->serial = loaded->serial;
        int generation = 0;
        {
            const juce::ScopedLock sl (processor.stateLock);
            generation = processor.sourceGeneration;
        }
        std::atomic<bool> done { false };
        timeStep (
            watcher, installed,
            [&] {
                std::thread ([&] {
                    processor.installSeparatedStems (copy, generation);
                    done = true;
                }).detach();
            },
            [&] { return done.load(); }, 1500);
    }
    report ("separate_pressed", scale, pressed);
    report ("stems_installed", scale, installed);
    // Back to the recording alone.
    {
        const juce::ScopedLock sl (processor.stateLock);
        processor.installLoadedSource (loaded);
    }
    pump (500);
}

void madePlaying (VizidazoziProcessor& processor, RealWindow& w, float scale)
{
    auto& e = w.editor;
    e.viewKeys[2].onClick();
    for (bool ring : { false, true })
    {
        (ring ? e.dimensionKeys[1] : e.dimensionKeys[0]).onClick();
        Playing playing (processor);
        pump (600);
        reportSteady (ring ? "made_3d_32_voices" : "made_2d_32_voices", scale, 2.0);
        // The notes let go and their release played out, as a host's audio goes on after the keys: voices left
        // sounding with no audio to end them would move in the views through every later step.
        playing.letGo();
        auto& view = ring ? static_cast<vt::MadeViewBase&> (e.madeRing) : static_cast<vt::MadeViewBase&> (e.madeLanes);
        const bool ended = pumpUntil (
            [&view] {
                return std::all_of (view.voices.begin(), view.voices.end(), [] (const auto& row) { return row.state == 0; });
            },
            10000);
        if (! ended)
            std::printf ("voices_still_sounding_after_release=1\n");
        pump (300);
    }
    e.dimensionKeys[0].onClick();
    e.viewKeys[0].onClick();
    pump (300);
}

// Every knob of the window turned away from its default, as a user's patch has them before the next recording.
void turnEveryKnob (VizidazoziEditor& e)
{
    std::function<void (juce::Component&)> turn = [&turn] (juce::Component& c) {
        if (auto* knob = dynamic_cast<vt::ZavikKnob*> (&c))
            if (auto* parameter = knob->getParameter())
                parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.2f : 0.8f);
        for (auto* child : c.getChildren())
            turn (*child);
    };
    turn (e);
}

void dropRecording (VizidazoziProcessor&, RealWindow& w, Watcher& watcher, float scale, const juce::File& file,
                    bool knobsTurned)
{
    StepFigures drop;
    auto& e = w.editor;
    const juce::StringArray files (file.getFullPathName());
    for (int i = 0; i < 3; ++i)
    {
        if (knobsTurned)
            turnEveryKnob (e);
        // A user finds the file in another window first: the window has painted nothing for a few seconds.
        pump (idleBeforeDropMs);
        e.fileDragEnter (files, 600, 200);
        pump (200);
        timeStep (watcher, drop, [&] { e.filesDropped (files, 600, 200); }, [&] { return ! e.imports.pending(); }, 1500);
    }
    report (knobsTurned ? "drop_60s_wav_every_knob_turned" : "drop_60s_wav_onto_loaded_stage", scale, drop);
}
} // namespace

int main (int argc, char** argv)
{
    // Cases named on the command line (a part of a name each), or all of them.
    juce::StringArray only;
    for (int i = 1; i < argc; ++i)
        only.add (argv[i]);
    const auto wanted = [&only] (const char* name) {
        if (only.isEmpty())
            return true;
        for (const auto& part : only)
            if (juce::String (name).contains (part))
                return true;
        return false;
    };
    const vt::bench::PrivateHome home;
    if (! home.made())
        return 3;

    vt::test::installForgivingXErrorHandler();
    juce::ScopedJuceInitialiser_GUI gui;
    const auto wav = vt::bench::minuteWavFile (sampleRate);
    {
        VizidazoziProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        for (float scale : { 1.0f, 1.5f })
        {
            loadProject (processor);
            RealWindow window (processor, scale);
            {
                Watcher watcher;
                if (wanted ("snippet_view_key"))
                    snippetViewKey (processor, window, watcher, scale);
                if (wanted ("make"))
                    makeAndMadeSwitch (processor, window, watcher, scale);
                if (wanted ("separate"))
                    separate (processor, window, watcher, scale);
            }
            if (wanted ("made_"))
                madePlaying (processor, window, scale);
            if (wanted ("idle"))
                reportSteady ("idle_project_loaded", scale, 2.0);
            for (bool knobsTurned : { false, true })
                if (wanted (knobsTurned ? "drop_60s_wav_every_knob_turned" : "drop_60s_wav_onto_loaded_stage")
                    && wav.existsAsFile())
                {
                    Watcher watcher;
                    dropRecording (processor, window, watcher, scale, wav, knobsTurned);
                }
        }
        processor.releaseResources();
    }
    return 0;
}
