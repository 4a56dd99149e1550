// Cost of the voice filter per stereo output sample at 48 kHz, per type and slope (per_sample, in ns), with a
// steady cutoff and with one that moves every sample (an envelope sweep).
#include "engine/VoiceFilter.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <string>

namespace
{
// Seeded noise is filtered in 16 consecutive chunks per iteration, 4096 stereo samples in all,
// with the cutoff curve worked out beforehand so that only the copying and filtering are timed.
// One filter serves the whole run and is not reset, so its state carries over between chunks and
// iterations.
constexpr int chunk = 256;
constexpr int chunksPerRun = 16;

void voiceFilter (benchmark::State& state)
{
    const int type = (int) state.range (0);
    const bool slope24 = state.range (1) != 0;
    const bool moving = state.range (2) != 0;

    vt::VoiceFilter filter;
    filter.prepare (48000.0);
    filter.randomise (1);

    std::mt19937 gen (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    float inputL[chunk * chunksPerRun], inputR[chunk * chunksPerRun];
    for (int i = 0; i < chunk * chunksPerRun; ++i)
    {
        inputL[i] = noise (gen);
        inputR[i] = noise (gen);
    }
    float cutoff[chunk * chunksPerRun], resonance[chunk];
    for (int i = 0; i < chunk * chunksPerRun; ++i)
        cutoff[i] = moving ? 200.0f * std::exp2 (6.0f * (0.5f + 0.5f * std::sin (0.001f * (float) i))) : 1500.0f;
    // One chunk of constant resonance is reused for every chunk, while the cutoff pointer moves
    // along.
    for (float& r : resonance)
        r = 0.6f;

    float l[chunk], r[chunk];
    for (auto _ : state)
    {
        for (int c = 0; c < chunksPerRun; ++c)
        {
            // Fresh input is copied in each time because the filter gets l and r as writable
            // buffers; the noise itself stays unchanged.
            std::copy (inputL + c * chunk, inputL + (c + 1) * chunk, l);
            std::copy (inputR + c * chunk, inputR + (c + 1) * chunk, r);
            filter.process (l, r, cutoff + c * chunk, chunk, type, slope24, resonance);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
        benchmark::ClobberMemory();
    }
    static const char* types[] { "low-pass", "band-pass", "high-pass", "notch" };
    // The type indexes the names array, so it must stay within 0 to 3.
    state.SetLabel (std::string (slope24 ? "24dB " : "12dB ") + types[type] + (moving ? " moving" : " steady"));
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * chunk * chunksPerRun,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// The product of the three lists gives 16 runs.
BENCHMARK (voiceFilter)->ArgNames ({ "type", "slope24", "moving" })->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 }, { 0, 1 } });
