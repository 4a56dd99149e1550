// The editor's display tick and forced sync: one tick with nothing changed, one with 32 voices sounding, and
// one forced sync with a 60 s recording and four stems loaded. Prints one line per case: median and slowest.
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "editor/VizidazoziWindow.h"
#include "benchmarks/support/PlayingProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using vt::bench::elapsedMs;
constexpr int runs = 300;
constexpr double sampleRate = 44100.0;

void report (const char* name, std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    std::printf ("case=%s runs=%d median_us=%.1f p99_us=%.1f max_us=%.1f\n", name, (int) ms.size(),
                 1000.0 * ms[ms.size() / 2], 1000.0 * ms[(size_t) ((double) ms.size() * 0.99)], 1000.0 * ms.back());
    std::fflush (stdout);
}

template <typename Step>
std::vector<double> time (Step&& step)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i)
    {
        ms.push_back (elapsedMs ([&] { step(); }));
    }
    return ms;
}

void measure()
{
    VizidazoziProcessor processor;
    std::unique_ptr<VizidazoziWindow> window (dynamic_cast<VizidazoziWindow*> (processor.createEditor()));
    auto& editor = window->editor;
    editor.stopTimer();
    for (int i = 0; i < 40; ++i)
        editor.timerCallback();
    report ("tick_idle", time ([&] { editor.timerCallback(); }));

    const int sounding = vt::bench::startThirtyTwoVoices (processor, sampleRate);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::printf ("voices_sounding=%d\n", sounding);
    // A block between ticks, as the host would play one, so the meters and the voice rows move; only the tick counts.
    std::vector<double> ticks;
    for (int i = 0; i < runs; ++i)
    {
        processor.processBlock (buffer, midi);
        ticks.push_back (elapsedMs ([&] { editor.timerCallback(); }));
    }
    report ("tick_32_voices", ticks);
    processor.releaseResources();

    {
        const juce::ScopedLock sl (processor.stateLock);
        processor.currentSource = vt::bench::minuteRecording (sampleRate, true);
    }
    editor.syncWithProcessor (false);
    report ("forced_sync_60s_four_stems", time ([&] { editor.syncWithProcessor (true); }));

    // What a forced sync cost when it pushed the unchanged source again: the four stage views take the buffer
    // anew and both landscapes analyse it again. The sync now skips this for the same set.
    const auto original = processor.getCurrentSource()->find ("original");
    std::vector<double> repush;
    for (int i = 0; i < 10; ++i)
        repush.push_back (elapsedMs ([&]
        {
            editor.sourceWave.setSource (original, sampleRate, false);
            editor.snippetWave.setSource (original, sampleRate, false);
            for (auto* view : { &editor.sourceLandscape, &editor.snippetLandscape })
            {
                view->setSource (original, sampleRate);
                view->analyse();
            }
        }));
    report ("repush_of_an_unchanged_60s_source", repush);
    window.reset();
}
} // namespace

int main()
{
    char pattern[] = "/tmp/vt-bench-home-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
        return 3;
    setenv ("HOME", home, 1);
    setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

    juce::ScopedJuceInitialiser_GUI gui;
    measure();
    juce::File (home).deleteRecursively();
    return 0;
}
