// Cost of the per-chunk modulation work: the route evaluation of one voice and the whole modulation
// update of 32 voices, both with a full list of 64 routes.
#include "engine/ModulationTestFixture.h"
#include "engine/ModulationEvaluation.h"
#include <benchmark/benchmark.h>
#include <vector>

namespace
{
// Both benchmarks share one list of routes, which is written into the model and then published to
// the table that the evaluation reads. The first benchmark calls the route evaluation directly
// with fixed source values. The second runs the update of every voice against one block context.
// All setup stays outside the timed loops, while lag and voice state carries on from one iteration
// to the next.
constexpr int chunk = 256;

// 64 routes over every kind: plain, lagged, via-scaled, stepped and scale-quantised.
void fillRoutes (vt::ModulationModel& model)
{
    // The i % 6 switch spreads the route kinds evenly, and i % 3 makes exactly the plain (case 0)
    // and source-via (case 3) routes bipolar.
    model.editRoutes ([] (std::vector<vt::ModRoute>& routes)
    {
        routes.clear();
        for (int i = 0; i < vt::maxModRoutes; ++i)
        {
            vt::ModRoute r;
            r.source = i % vt::numModSources;
            // Targets come in groups of five per full round of sources, so several routes in a
            // round share a target.
            r.target = i / vt::numModSources * 5 + i % 5;
            r.depth = 0.3f;
            r.bipolar = (i % 3) == 0;
            switch (i % 6)
            {
                case 1: r.via = vt::viaSmooth; r.viaAmount = 0.4f; break;
                case 2: r.via = vt::viaSlow; r.viaAmount = 0.6f; break;
                // The via is the source after the route's own; the modulo wraps the last one back
                // to source 0.
                case 3: r.via = (i + 1) % vt::numModSources; r.viaAmount = 0.5f; break;
                case 4: r.quant = 8; break;
                // Route 5 gets scale 6 and scaleOct 2, route 11 gets scale 1 and scaleOct 4. As i
                // is odd here, scaleOct is either 2 or 4.
                case 5: r.scale = 1 + i % 11; r.scaleOct = 1 + i % 4; break;
                default: break;
            }
            routes.push_back (r);
        }
    });
}

void evaluateRoutes64 (benchmark::State& state)
{
    ModulationRig rig;
    fillRoutes (rig.model);
    rig.publishRoutes();
    std::array<float, vt::numModSources> values {}, weights {};
    for (int s = 0; s < vt::numModSources; ++s)
    {
        // Values fall in steps of 0.05 from 0.37, so source 7 gives 0.02 and source 8 would give
        // -0.03, which mixes signs.
        values[(size_t) s] = 0.37f - 0.05f * (float) s;
        weights[(size_t) s] = 1.0f;
    }
    // Lags are cleared once and then kept between passes, whereas the offsets are zeroed before
    // each pass, inside the timing.
    std::array<float, vt::maxModRoutes> lags {};
    std::array<float, vt::numModTargets> offsets {};
    for (auto _ : state)
    {
        offsets.fill (0.0f);
        vt::evaluateRoutes (&rig.table, values.data(), weights.data(), lags.data(), chunk / 48000.0, offsets.data());
        benchmark::DoNotOptimize (offsets.data());
        // Flipping the sign of source 0 keeps the input changing, so that the passes are not all
        // identical.
        values[0] = -values[0];
    }
    state.counters["routes"] = vt::maxModRoutes;
    // An inverted rate is time divided by count: a 640 ns pass over 64 routes shows as 10 ns.
    state.counters["ns_per_route"] = benchmark::Counter ((double) state.iterations() * vt::maxModRoutes,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void update32Voices (benchmark::State& state)
{
    ModulationRig rig;
    fillRoutes (rig.model);
    rig.publishRoutes();
    for (auto& lfo : rig.params.lfos)
    {
        lfo.retrig = true;
        lfo.smooth = 0.01f;
    }
    rig.controllers.modWheel = 0.3f;
    // The block begins once, after the routes, LFO settings and mod wheel are set, so every timed
    // update reads the same context.
    rig.beginBlock (chunk);

    std::vector<vt::VoiceModulation> voices (32);
    // Two envelopes for each voice: voice v uses entries 2v and 2v + 1.
    std::vector<vt::Envelope> envelopes (64);
    std::vector<vt::VoiceModInputs> inputs (32);
    for (int v = 0; v < 32; ++v)
    {
        voices[(size_t) v].start (rig.context, v, (uint32_t) v);
        inputs[(size_t) v].voiceIndex = v;
        // Channels run from 1 to 16 and then repeat, so voices 0 and 16 share channel 1.
        inputs[(size_t) v].channel = 1 + v % 16;
        inputs[(size_t) v].velocity = 0.7f;
        envelopes[(size_t) v * 2].prepare (ModulationRig::sampleRate);
        envelopes[(size_t) v * 2 + 1].prepare (ModulationRig::sampleRate);
    }
    for (auto _ : state)
    {
        for (size_t v = 0; v < 32; ++v)
            benchmark::DoNotOptimize (voices[v].update (inputs[v], rig.context, envelopes[v * 2], envelopes[v * 2 + 1], chunk));
    }
    // One iteration is a 256-sample chunk of 32 voices; the chunk lasts 5.33 ms at 48 kHz.
    state.counters["voices"] = 32;
    state.counters["per_voice"] = benchmark::Counter ((double) state.iterations() * 32.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (evaluateRoutes64);
BENCHMARK (update32Voices);
