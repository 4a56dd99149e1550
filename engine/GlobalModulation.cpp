/*
 * Computes the modulation that applies outside single voices: glided controller values, three LFOs
 * and the route offsets made from them. For each block setupLfos derives the rates and the host
 * position that evaluateLfos relies on. For each chunk evaluateLfos takes the LFO values at the
 * chunk's first sample, then advanceLfos moves on the LFOs the host does not position. The update
 * method reads the latest LFO values, so it sees a chunk's values only after they are evaluated.
 * Finally publishLiveValues copies sources and route values into the model's atomics.
 */
#include "engine/GlobalModulation.h"
#include "engine/MusicalTables.h"
#include "engine/EngineParams.h"
#include "engine/ModulationEvaluation.h"
#include "engine/ModulationModel.h"
#include "engine/RouteTable.h"
#include "engine/VoiceModulation.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double fallbackSampleRate = 44100.0;
constexpr double fallbackTempo = 120.0;
constexpr double sourceGlideSeconds = 0.005;
constexpr double maxSmoothMs = 1000.0;
constexpr double minSmoothMs = 0.01;
constexpr double quartersPerBar = 4.0;
constexpr double cycleEdgeEpsilon = 1.0e-9;
constexpr double maxCycleIndex = 1.0e15;   // keeps the cycle index inside int64 for any host position

// A tempo of 1 or less, or one that is not a number, fails the comparison and becomes 120, so the
// result can always be divided by.
double tempoOf (double bpm) noexcept
{
    return bpm > 1.0 ? std::min (bpm, maxHostBpm) : fallbackTempo;
}

// A bar counts as four quarters whatever the host's time signature, and an out-of-range division
// takes the nearest table entry.
double divisionQuarters (int division) noexcept
{
    return (double) lfoDivisionTable[(size_t) std::clamp (division, 0, (int) lfoDivisionTable.size() - 1)].bars
           * quartersPerBar;
}
} // namespace

GlobalModulation::GlobalModulation() noexcept
{
    toRest();
}

void GlobalModulation::toRest() noexcept
{
    for (int s = 0; s < numModSources; ++s)
        sourceValues[(size_t) s] = modSourceRestValue (s);
    sourceWeights.fill (1.0f);
    routeLags.fill (0.0f);
    offsets.fill (0.0f);
    for (int k = 0; k < numLfos; ++k)
    {
        auto& lfo = lfos[(size_t) k];
        lfo.phase = 0.0;
        lfo.fade = 1.0f;
        lfo.held = lfo.next = 0.0f;
        lfo.smoothed = 0.0f;
        lfo.steps = 0;
        lfo.seeded = false;
        lfoPositions[(size_t) k] = 0.0;
        lfoValues[(size_t) k] = 0.0f;
        hostLocked[(size_t) k] = false;
    }
}

void GlobalModulation::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : fallbackSampleRate;
    toRest();
}

// Needs the sample rate from prepare, and must run before evaluateLfos and advanceLfos, which use
// the increments and host position stored here.
void GlobalModulation::setupLfos (const EngineParams& params) noexcept
{
    const double invRate = 1.0 / (sampleRate > 0.0 ? sampleRate : fallbackSampleRate);
    for (int k = 0; k < numLfos; ++k)
    {
        const auto& p = params.lfos[(size_t) k];
        auto& setup = lfoSetup[(size_t) k];
        setup.wave = (uint8_t) std::clamp (p.wave, 0, numLfoWaves - 1);
        if (p.sync)
        {
            // A one-bar cycle at 120 BPM lasts 4 * 60 / 120 = 2 s, which at 48000 Hz gives an
            // increment of 1/96000 per sample.
            const double cycleSeconds = divisionQuarters (p.division) * 60.0 / tempoOf (params.hostBpm);
            setup.increment = cycleSeconds > 0.0 ? (float) (invRate / cycleSeconds) : 0.0f;
        }
        else
        {
            setup.increment = (float) (std::clamp (p.rate, minLfoRateHz, maxLfoRateHz) * invRate);
        }
        setup.sync = p.sync;
        setup.fadeSamples = lfoFadeSamples (p.fade, p.sync, params.hostBpm, sampleRate);
        const double ms = std::clamp ((double) p.smooth * 1000.0, 0.0, maxSmoothMs);
        // One-pole factor per sample: 10 ms at 48000 Hz is 480 samples, giving exp(-1/480), about
        // 0.998. Zero switches smoothing off in evaluateLfos.
        setup.smoothing = ms > minSmoothMs && sampleRate > 0.0
                              ? (float) std::exp (-1.0 / std::max (1.0, ms * 0.001 * sampleRate))
                              : 0.0f;
        setup.retrig = p.retrig;
    }
    // A position that is not a number counts as none, so that no phase is ever computed from it.
    hostRunning = params.isPlaying && params.hasPosition && std::isfinite (params.ppqPosition);
    hostPosition = hostRunning ? params.ppqPosition : 0.0;
    hostBpm = params.hostBpm;
}

void GlobalModulation::update (const EngineParams& params, ControllerState& controllers, int n) noexcept
{
    routeTable = params.routeTable;
    modulation = params.modulation;
    anyModulated = routeTable != nullptr
                   && std::any_of (routeTable->modulated.begin(), routeTable->modulated.end(), [] (bool b) { return b; });

    if (params.resetControllers)
    {
        controllers.modWheel = -1.0f;
        controllers.modWheelJump = true;
    }

    // The share of the old value left after n samples. At 48000 Hz the 5 ms glide is 240 samples,
    // so a block of 240 keeps about 0.37, and splitting that block in two ends at the same value.
    const float m = (float) std::exp (-(double) n / std::max (1.0, sourceGlideSeconds * sampleRate));
    const float o = 1.0f - m;
    auto glide = [m, o] (float& s, float target) { s = o * target + m * s; };
    glide (sourceValues[(size_t) ModSource::mpePitch], 0.0f);
    glide (sourceValues[(size_t) ModSource::channelPressure], -1.0f);
    glide (sourceValues[(size_t) ModSource::polyPressure], -1.0f);
    glide (sourceValues[(size_t) ModSource::pitchBend], controllers.globalBend);
    glide (sourceValues[(size_t) ModSource::footPedal], controllers.footPedal);
    if (controllers.modWheelJump)
        sourceValues[(size_t) ModSource::modWheel] = controllers.modWheel;
    else
        glide (sourceValues[(size_t) ModSource::modWheel], controllers.modWheel);
    // Envelopes and velocity belong to keys; globally they rest.
    sourceValues[(size_t) ModSource::filterEnv] = -1.0f;
    sourceValues[(size_t) ModSource::ampEnv] = -1.0f;
    sourceValues[(size_t) ModSource::velocity] = -1.0f;

    for (int k = 0; k < numLfos; ++k)
    {
        const auto source = (size_t) ModSource::lfo1 + (size_t) k;
        if (params.lfos[(size_t) k].fade > 0.0f)
        {
            // Each voice fades its own in; globally the LFO does not exist yet.
            sourceValues[source] = 0.0f;
            // The zero weight goes to the route evaluation with the value, marking the source as
            // absent rather than resting at 0.
            sourceWeights[source] = 0.0f;
            continue;
        }
        sourceWeights[source] = 1.0f;
        if (lfoSetup[(size_t) k].retrig)
        {
            // A retriggered LFO has no running phase outside a key, so a fresh state seeded from
            // the LFO's index gives its value at phase 0.
            LfoState fresh;
            fresh.seed (globalLfoHash (k));
            sourceValues[source] = fresh.shapeValue (lfoSetup[(size_t) k].wave, 0.0);
        }
        else
        {
            sourceValues[source] = lfoValues[(size_t) k];
        }
    }

    offsets.fill (0.0f);
    if (routeTable != nullptr && anyModulated)
    {
        // Lags are stored by route index, and another table version may hold a different route at
        // that index, so old lags must not carry over.
        if (routeTable->version != routeLagVersion)
        {
            routeLags.fill (0.0f);
            routeLagVersion = routeTable->version;
        }
        evaluateRoutes (routeTable, sourceValues.data(), sourceWeights.data(), routeLags.data(),
                        (double) n / sampleRate, offsets.data());
    }
}

// Values are taken once per chunk, at its first sample, and hostLocked is decided anew each time
// for the advanceLfos call that follows.
void GlobalModulation::evaluateLfos (const EngineParams& params, int chunkStart, int n, double resetPosition) noexcept
{
    if (n <= 0)
        return;
    for (int k = 0; k < numLfos; ++k)
    {
        const auto ki = (size_t) k;
        auto& lfo = lfos[ki];
        const auto& setup = lfoSetup[ki];
        hostLocked[ki] = false;
        if (setup.sync && hostRunning)
        {
            const double c = divisionQuarters (params.lfos[ki].division);
            // Quarters per sample: 120 BPM at 48000 Hz gives 1/24000.
            const double q = tempoOf (hostBpm) / (60.0 * sampleRate);
            // A negative resetPosition means no reset; otherwise it replaces the host position for
            // this chunk.
            const double p = resetPosition >= 0.0 ? resetPosition : hostPosition + chunkStart * q;
            const double cycles = p / c;
            // The cycle count just after the chunk's first sample: a cycle that begins before the next sample
            // starts here.
            const double nextCycles = (p + q - cycleEdgeEpsilon) / c;
            // A position whose cycle count a double cannot hold leaves the LFO running free, not without a phase.
            if (c > 0.0 && std::isfinite (cycles) && std::isfinite (nextCycles))
            {
                // Clamped before the cast below, since converting a double outside the int64 range
                // is undefined.
                const double g = std::clamp (std::floor (nextCycles), -maxCycleIndex, maxCycleIndex);
                const double current = std::floor (cycles);
                // With a four-quarter cycle at 120 BPM and 48000 Hz, position 3.99999 lies in
                // cycle 0 but the next sample is in cycle 1, so phase 0 is used now. A next sample
                // exactly on the edge stays in the old cycle because of the epsilon.
                lfoPositions[ki] = g > current ? 0.0 : cycles - current;
                lfo.phase = lfoPositions[ki];
                lfo.stepRandom ((int64_t) g);
                hostLocked[ki] = true;
            }
        }

        float v = lfo.shapeValue (setup.wave, lfoPositions[ki]);
        if (setup.smoothing > 0.0f)
        {
            // Raising the per-sample factor to n does n smoothing steps at once, so the smoothing
            // time does not depend on chunk length.
            const float b = std::pow (setup.smoothing, (float) n);
            v = b * lfo.smoothed + (1.0f - b) * v;
            lfo.smoothed = v;
        }
        lfoValues[ki] = v * lfo.fade;
    }
}

// Call after evaluateLfos with the same chunk length, so that the next chunk starts where this one
// ends.
void GlobalModulation::advanceLfos (int n) noexcept
{
    for (int k = 0; k < numLfos; ++k)
    {
        const auto ki = (size_t) k;
        // A locked LFO gets its phase from the song position at the next evaluation. If the host
        // then stops, it runs on from the last locked phase.
        if (hostLocked[ki])
            continue;
        auto& lfo = lfos[ki];
        const double increment = lfoSetup[ki].increment;
        lfo.fade = 1.0f;
        double& position = lfoPositions[ki];
        position += increment * n;
        // Takes one random step for each cycle completed: 0.9 advanced by 1.3 gives 2.2, so two
        // steps and a phase of 0.2.
        while (position >= 1.0 && increment > 0.0)
        {
            position -= 1.0;
            lfo.takeRandomStep();
        }
        lfo.phase = position - std::floor (position);
    }
}

// Shows the watched voice's values, or the global ones when it is null. Must run while the route
// table kept by update is still borrowed. Relaxed stores keep each value whole, but a reader may
// see a mix of old and new ones.
void GlobalModulation::publishLiveValues (ModulationModel& model, const VoiceModulation* watched) const noexcept
{
    const auto& values = watched != nullptr ? watched->sources : sourceValues;
    const auto& weights = watched != nullptr ? watched->weights : sourceWeights;
    for (size_t s = 0; s < (size_t) numModSources; ++s)
    {
        model.sourceValues[s].store (values[s], std::memory_order_relaxed);
        model.sourceWeights[s].store (weights[s], std::memory_order_relaxed);
    }
    if (routeTable == nullptr)
        return;
    // A voice's lags match the table's route order only when the versions agree; otherwise the
    // global lags are shown.
    const bool voiceLags = watched != nullptr && watched->routeVersion == routeTable->version;
    const auto& lags = voiceLags ? watched->lags : routeLags;
    const int count = std::clamp (routeTable->count, 0, maxModRoutes);
    for (size_t i = 0; i < (size_t) count; ++i)
        model.routeValues[i].store (lags[i], std::memory_order_relaxed);
}
} // namespace vt
