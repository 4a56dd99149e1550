// Real-time load of whole audio blocks: the wall time processBlock takes divided by the block's duration,
// as p50, p99 and max over many blocks after a warm-up, serial and with the worker pool.
// Prints one line per case: method=... voices=N block=B mode=serial|pool p50=... p99=... max=...
#include "core/VizidazoziProcessor.h"
#include "support/LoopSetBuilder.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int warmupBlocks = 500;

struct Case
{
    const char* name;
    bool banded;
};

std::shared_ptr<vt::LoopSet> makeSound (bool banded)
{
    vt::test::MethodSpec methodSpec;
    methodSpec.banded = banded;
    methodSpec.bands = banded ? 48 : 1;
    methodSpec.levels = 6;
    methodSpec.frames = banded ? 200 : 1;
    methodSpec.frameSeconds = 0.01;
    methodSpec.amplitude = 0.05f;
    methodSpec.sideAmplitude = 0.01f;
    methodSpec.phaseAmplitude = banded ? 0.02f : 0.0f;
    if (banded)
        methodSpec.envelope = [] (int frame, int band) { return 0.5f + 0.5f * std::sin (0.07f * (float) frame + (float) band); };
    return vt::test::LoopSetBuilder().sampleRate (sampleRate).loopLength (8192).pitch (220.0).method (0, methodSpec).build();
}

void setPlain (VizidazoziProcessor& p, const char* id, float plain)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

void runCase (const Case& c, int voices, int block, bool pool, int blocks)
{
    VizidazoziProcessor p;
    setPlain (p, "method", 0.0f);
    setPlain (p, "voices", 32.0f);
    setPlain (p, "sustain", 100.0f);
    setPlain (p, "release", 20.0f);
    setPlain (p, "filterOn", 1.0f);
    setPlain (p, "filterSlope", 1.0f);
    setPlain (p, "cutoff", 2000.0f);
    setPlain (p, "resonance", 40.0f);
    setPlain (p, "analog", 100.0f);
    setPlain (p, "fluctuations", 100.0f);
    setPlain (p, "volume", -24.0f);
    p.prepareToPlay (sampleRate, block);
    if (! pool)
        p.releaseResources();

    p.installSound (makeSound (c.banded));

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < warmupBlocks; ++i)
    {
        midi.clear();
        if (i == 10)
            for (int v = 0; v < voices; ++v)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) 100), 0);
        p.processBlock (buffer, midi);
    }

    std::vector<double> loads ((size_t) blocks);
    const double blockSeconds = block / sampleRate;
    for (int i = 0; i < blocks; ++i)
    {
        midi.clear();
        const auto t0 = std::chrono::steady_clock::now();
        p.processBlock (buffer, midi);
        const auto t1 = std::chrono::steady_clock::now();
        loads[(size_t) i] = std::chrono::duration<double> (t1 - t0).count() / blockSeconds;
    }
    int sounding = 0;
    for (int v = 0; v < 32; ++v)
        sounding += p.engine.getVoice (v).active ? 1 : 0;

    std::sort (loads.begin(), loads.end());
    auto at = [&] (double q) { return loads[(size_t) std::min ((double) blocks - 1, q * blocks)]; };
    std::printf ("method=%s voices=%d sounding=%d block=%d mode=%s realtime_workers=%d p50_load=%.4f p99_load=%.4f max_load=%.4f\n",
                 c.name, voices, sounding, block, pool ? "pool" : "serial", p.workerPool.getNumRealtimeWorkers(),
                 at (0.5), at (0.99), loads.back());
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    const int blocks = argc > 1 ? std::atoi (argv[1]) : 10000;
    juce::ScopedJuceInitialiser_GUI juce;
    for (const Case c : { Case { "plain", false }, Case { "bands48", true } })
        for (int block : { 128, 512 })
            for (int voices : { 1, 8, 16, 32 })
                for (bool pool : { false, true })
                    runCase (c, voices, block, pool, blocks);
    return 0;
}
