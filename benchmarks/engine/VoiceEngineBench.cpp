// The engine's own cost per host block: lanes, chunking, the sound-switch checks, summing and the display
// rows, with the lightest voices (one band of a short loop); VoiceRenderBench measures the voices.
#include "engine/RouteTable.h"
#include "engine/VoiceEngine.h"
#include "engine/ZavikWorkerPool.h"
#include "making/LoopSet.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace
{
// A small synthetic sound is handed to an engine, two untimed blocks settle it and start the
// notes, and then the same engine renders block after block without further events. The arguments
// decide how many notes sound, whether the pan moves, whether a worker pool helps and whether the
// host transport runs with beat sync. The sound, the routes and the parameters stay alive for the
// whole run because the engine is given pointers to them.
constexpr double rate = 48000.0;

std::shared_ptr<vt::LoopSet> makeSound()
{
    auto sound = std::make_shared<vt::LoopSet>();
    for (int m = 0; m < 2; ++m)
    {
        auto& method = sound->methods[(size_t) m];
        method.available = true;
        method.length = 1024;
        // Method 0 is unbanded and method 1 banded, each with one band; the beats argument chooses
        // between them.
        method.banded = m == 1;
        method.numFrames = 8;
        method.envelope.assign (8, 1.0f);
        method.bandLowHz = { 0.0f };
        auto& loop = method.bandLoops.emplace_back().emplace_back (2, 1024);
        for (int t = 0; t < 1024; ++t)
            for (int c = 0; c < 2; ++c)
                loop.setSample (c, t, 0.1f * (float) std::sin (6.283185307 * 5.0 * t / 1024.0));
    }
    return sound;
}

// args: voices, block size, parameter change every block (0/1), worker pool (0/1), beat cuts (0/1)
void engineBlock (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int blockSize = (int) state.range (1);
    const bool moving = state.range (2) != 0;
    const bool useWorkers = state.range (3) != 0;
    const bool beats = state.range (4) != 0;

    // Declared before the engine so that it is destroyed after it; setPendingSound gets only the
    // raw pointer.
    auto sound = makeSound();
    auto engine = std::make_unique<vt::VoiceEngine>();
    engine->prepare (rate);
    engine->seedRandomGenerators (1, 2, 3);
    vt::ZavikWorkerPool pool;
    if (useWorkers)
    {
        pool.start (blockSize, rate);
        engine->setWorkerPool (&pool);
    }

    vt::RouteTable routes;
    // With beats on, speed is marked as modulated, next to the banded method, sync and a running
    // transport.
    routes.modulated[(size_t) vt::ModTarget::speed] = beats;
    vt::EngineParams params;
    params.voices = 32;
    params.method = beats ? 1 : 0;
    params.sync = beats;
    params.hostBpm = 480.0;   // a beat every 6000 samples
    params.isPlaying = beats;
    params.hasPosition = beats;
    params.routeTable = &routes;

    juce::AudioBuffer<float> buffer (2, blockSize);
    engine->setPendingSound (sound.get());
    // This block carries no notes, so the engine has rendered once with the pending sound before
    // any note arrives.
    engine->renderBlock (buffer, {}, params);

    juce::MidiBuffer notes;
    // All notes start at sample 0 of one block, from note 30 up to 61 for 32 voices. No note-off
    // follows, and the starts stay outside the timing.
    for (int v = 0; v < voices; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 30 + v, (juce::uint8) 100), 0);
    engine->renderBlock (buffer, notes, params);

    const juce::MidiBuffer none;
    double ppq = 0.0;
    int block = 0;
    for (auto _ : state)
    {
        // The pan alternates between -0.5 and 0.5, so it differs from the previous timed block
        // each time.
        if (moving)
            params.pan = (block & 1) != 0 ? 0.5f : -0.5f;
        params.ppqPosition = ppq;
        // Advances by the beats in one block: 512 samples at 480 bpm are about 0.085, so a beat
        // falls roughly every 11.7 blocks.
        ppq += blockSize * params.hostBpm / 60.0 / rate;
        ++block;
        buffer.clear();
        engine->renderBlock (buffer, none, params);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Time spent per second of audio: a 512-sample block lasts 10.67 ms, so rendering it in 0.107
    // ms gives 0.01.
    state.counters["block_load"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    pool.stop();
}
} // namespace

// The rows with 0 voices show the fixed cost of a block, to compare with the same settings at 32
// voices.
BENCHMARK (engineBlock)
    ->ArgNames ({ "voices", "block", "moving", "workers", "beats" })
    ->Args ({ 0, 512, 0, 0, 0 })
    ->Args ({ 0, 512, 1, 0, 0 })
    ->Args ({ 32, 512, 0, 0, 0 })
    ->Args ({ 32, 512, 1, 0, 0 })
    ->Args ({ 32, 512, 0, 1, 0 })
    ->Args ({ 32, 64, 0, 1, 0 })
    ->Args ({ 8, 512, 0, 0, 1 })
    ->Unit (benchmark::kMicrosecond);
