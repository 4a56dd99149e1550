// The fixed cost of one audio block with no voice sounding: snapshot, host timing, routes, MIDI,
// output EQ, limiter and meters.
#include "core/VizidazoziProcessor.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// The processor reads the per-computer settings; keep the benchmark away from the real ones.
void usePrivateHome()
{
    static const bool done = []
    {
        char pattern[] = "/tmp/vt-bench-home-XXXXXX";
        if (const char* home = mkdtemp (pattern))
        {
            setenv ("HOME", home, 1);
            setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);
        }
        return true;
    }();
    (void) done;
}

class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setPpqPosition (16.0);
        return info;
    }
};

void processBlockIdle (benchmark::State& state)
{
    usePrivateHome();
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    auto processor = std::make_unique<VizidazoziProcessor>();
    FixedPlayHead head;
    processor->setPlayHead (&head);
    processor->prepareToPlay (sampleRate, blockSize);
    // A touched EQ costs what an untouched one does not.
    processor->parameters.getRawParameterValue ("eqBass")->store (3.0f);
    processor->parameters.getRawParameterValue ("eqTreble")->store (-2.0f);

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        processor->processBlock (audio, midi);
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }

    const double cpuSeconds = threadCpuSeconds() - cpuStart;
    // The share of each block's duration that rendering it costs on the audio thread.
    state.counters["block_share"] = cpuSeconds / ((double) state.iterations() * blockSize / sampleRate);
    processor->setPlayHead (nullptr);
    processor->releaseResources();
}
} // namespace

BENCHMARK (processBlockIdle)->Arg (32)->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);
