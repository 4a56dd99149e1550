// One SHAPE job with every card on (the four-times oversampled cards dominate), by snippet length at 48 kHz:
// wall time and peak memory; and the time from a knob move to the preview sounding the new shape.
#include "benchmarks/core/ProcessorEnvironment.h"
#include "benchmarks/support/ResidentMemory.h"
#include "core/VizidazoziProcessor.h"
#include "support/MakeFixtures.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <chrono>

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

// From a knob move to the first audio block that plays the new shape under a held key: the watch's step at
// once (the watch itself adds 0 to 30 ms, 15 ms on average), the job, and the block that adopts the sound.
void knobToPreview (benchmark::State& state)
{
    vt::bench::ProcessorEnvironment::get();
    const auto seconds = (double) state.range (0);
    VizidazoziProcessor p;
    prepare (p, seconds);
    p.prepareToPlay (rate, blockSize);
    p.setShapeMode (true);
    p.shapePool.waitForIdle (600000);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 100), 0);
    p.processBlock (block, midi);
    midi.clear();

    float tilt = -12.0f;
    for (auto _ : state)
    {
        const auto* before = p.shapePreview.getCurrentSound();
        p.parameters.getRawParameterValue ("shapeTilt")->store (tilt += 0.5f);
        const auto start = std::chrono::steady_clock::now();
        p.updateShapePreview();
        // The audio thread asks once per block; here it asks as fast as it can.
        while (p.shapePreview.getIncomingSound() == nullptr && p.shapePreview.getCurrentSound() == before)
            p.processBlock (block, midi);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        for (int b = 0; b < 20; ++b) // lets the 30 ms crossfade finish
            p.processBlock (block, midi);
    }
    p.releaseResources();
    state.counters["watch_wait_ms_max"] = watchIntervalMs;
    state.SetLabel ("snippet=" + std::to_string ((int) seconds) + "s rate=48000 cards=8, plus up to 30 ms of watch");
}
} // namespace

BENCHMARK (shapeJobEveryCardOn)->Arg (5)->Arg (20)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (knobToPreview)->Arg (5)->Arg (20)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
