// One SHAPE job with every card on (the four-times oversampled cards dominate), by snippet length at 48 kHz:
// wall time and peak memory; and the time from a knob move to the preview sounding the new shape, for a knob on
// the first card and on the last, and at the end of a drag, with where the time goes.
#include "benchmarks/core/ProcessorEnvironment.h"
#include "benchmarks/support/ResidentMemory.h"
#include "core/VizidazoziProcessor.h"
#include "support/MakeFixtures.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace
{
using vt::bench::residentBytes;
using vt::bench::resetPeakResident;
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int watchIntervalMs = 30;

// A processor holding a pitched recording 0.5 s longer than the snippet, every SHAPE card on.
void prepare (VizidazoziProcessor& p, double seconds)
{
    auto set = std::make_shared<vt::SourceSet>();
    set->sampleRate = rate;
    auto note = vt::test::pluckedNote (196.0, seconds + 0.5, rate);
    set->length = note.getNumSamples();
    set->entries.push_back ({ "original", std::make_shared<const juce::AudioBuffer<float>> (std::move (note)) });
    {
        const juce::ScopedLock sl (p.stateLock);
        p.installLoadedSource (set);
    }
    p.liveSpan = { 0.5, 0.5 + seconds };
    for (const char* id : { "shapeEqOn", "shapeDriveOn", "shapeFoldOn", "shapeCrushOn", "shapeExciteOn", "shapeCombOn",
                            "shapeBellOn", "shapeChopOn" })
        p.parameters.getRawParameterValue (id)->store (1.0f);
    p.parameters.getRawParameterValue ("shapeShift")->store (30.0f);
    p.parameters.getRawParameterValue ("shapeVowel")->store (2.0f);
}

void shapeJobEveryCardOn (benchmark::State& state)
{
    vt::bench::ProcessorEnvironment::get();
    const auto seconds = (double) state.range (0);
    VizidazoziProcessor p;
    prepare (p, seconds);

    double peakBytes = 0.0;
    float drive = 10.0f;
    for (auto _ : state)
    {
        p.parameters.getRawParameterValue ("shapeDrive")->store (drive += 1.0f); // a new request every time
        malloc_trim (0);
        const double before = residentBytes ("VmRSS:");
        resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        p.updateShapePreview();
        p.shapePool.waitForIdle (600000);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        peakBytes = std::max (peakBytes, residentBytes ("VmHWM:") - before);
    }
    if (p.getShapeResult().audio == nullptr)
        state.SkipWithError ("no shaped snippet was published");
    state.counters["peak_MB"] = peakBytes / 1048576.0;
    state.SetLabel ("snippet=" + std::to_string ((int) seconds) + "s rate=48000 cards=8");
}

// A processor in SHAPE mode with every card on, a key held, the first shape playing.
struct HeldKey
{
    explicit HeldKey (VizidazoziProcessor& processor, double seconds) : p (processor)
    {
        prepare (p, seconds);
        p.prepareToPlay (rate, blockSize);
        p.setShapeMode (true);
        p.shapePool.waitForIdle (600000);
        midi.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        midi.clear();
        settle();
        p.shapeJobHook = [this] (int generation, VizidazoziProcessor::ShapeJobStage stage)
        {
            if (generation == p.shapeGeneration.load())
                stageTimes[(size_t) stage].store (std::chrono::steady_clock::now().time_since_epoch().count());
        };
    }

    ~HeldKey()
    {
        p.shapePool.waitForIdle (600000);
        p.shapeJobHook = nullptr;
        p.releaseResources();
    }

    // The watch's step at once, then audio blocks as fast as they go until one adopts the new shape.
    double untilPlaying (const std::function<void()>& moves)
    {
        const auto* before = p.shapePreview.getCurrentSound();
        for (auto& t : stageTimes)
            t.store (0);
        moves();
        const auto start = std::chrono::steady_clock::now();
        p.updateShapePreview();
        while (p.shapePreview.getIncomingSound() == nullptr && p.shapePreview.getCurrentSound() == before)
            p.processBlock (block, midi);
        const auto end = std::chrono::steady_clock::now();
        p.shapePool.waitForIdle (600000); // the job marks its last stage just after the preview has the sound
        const auto since = [&] (Stage stage)
        {
            const auto t = stageTimes[(size_t) stage].load();
            return t == 0 ? 0.0 : std::chrono::duration<double, std::milli> (std::chrono::steady_clock::time_point (
                                                                                  std::chrono::steady_clock::duration (t)) - start).count();
        };
        started += since (Stage::started);
        shaped += since (Stage::shaped);
        finished += since (Stage::finished);
        ++runs;
        settle();
        return std::chrono::duration<double> (end - start).count();
    }

    void settle()
    {
        for (int b = 0; b < 20; ++b) // lets the 30 ms crossfade finish
            p.processBlock (block, midi);
    }

    void report (benchmark::State& state) const
    {
        // Where the time goes, from the step that posts the job: the job starting (a running job stopping
        // first), the chain done, the result published and the preview's sound built.
        state.counters["to_start_ms"] = started / runs;
        state.counters["to_shaped_ms"] = shaped / runs;
        state.counters["to_sound_ms"] = finished / runs;
        state.counters["watch_wait_ms_max"] = watchIntervalMs;
    }

    using Stage = VizidazoziProcessor::ShapeJobStage;
    VizidazoziProcessor& p;
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::MidiBuffer midi;
    std::array<std::atomic<std::chrono::steady_clock::rep>, 4> stageTimes {};
    double started = 0.0, shaped = 0.0, finished = 0.0;
    int runs = 0;
};

constexpr std::array<const char*, 2> knobs { "shapeTilt", "shapeChopDepth" }; // the first card and the last

// From a knob move to the first audio block that plays the new shape under a held key: the watch's step at
// once (the watch itself adds 0 to 30 ms, 15 ms on average), the job, and the block that adopts the sound.
void knobToPreview (benchmark::State& state)
{
    vt::bench::ProcessorEnvironment::get();
    const auto seconds = (double) state.range (0);
    const char* knob = knobs[(size_t) state.range (1)];
    VizidazoziProcessor p;
    HeldKey key (p, seconds);

    float value = 10.0f;
    for (auto _ : state)
        state.SetIterationTime (key.untilPlaying ([&] { p.parameters.getRawParameterValue (knob)->store (value += 0.5f); }));
    key.report (state);
    state.SetLabel ("snippet=" + std::to_string ((int) seconds) + "s knob=" + knob
                    + " rate=48000 cards=8, plus up to 30 ms of watch");
}

// A knob dragged: a move every watch step while the job for the move before still runs, then the time from the
// last move until its shape plays.
void knobDragToPreview (benchmark::State& state)
{
    vt::bench::ProcessorEnvironment::get();
    const auto seconds = (double) state.range (0);
    constexpr int moves = 8;
    VizidazoziProcessor p;
    HeldKey key (p, seconds);

    float tilt = -12.0f;
    for (auto _ : state)
        state.SetIterationTime (key.untilPlaying ([&]
        {
            for (int m = 0; m < moves; ++m)
            {
                p.parameters.getRawParameterValue ("shapeTilt")->store (tilt += 0.25f);
                p.updateShapePreview();
                std::this_thread::sleep_for (std::chrono::milliseconds (watchIntervalMs));
            }
            p.parameters.getRawParameterValue ("shapeTilt")->store (tilt += 0.25f);
        }));
    key.report (state);
    state.SetLabel ("snippet=" + std::to_string ((int) seconds) + "s knob=shapeTilt moves=" + std::to_string (moves + 1)
                    + " every 30 ms, from the last one");
}
} // namespace

BENCHMARK (shapeJobEveryCardOn)->Arg (5)->Arg (20)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (knobToPreview)->Args ({ 5, 0 })->Args ({ 20, 0 })->Args ({ 20, 1 })->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (knobDragToPreview)->Arg (20)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
