// Starting a voice: its random draws from the engine's generators, in their fixed order, and the smooth
// random curves that drive its fluctuation.
#include "engine/RouteTable.h"
#include "engine/VoiceEngine.h"
#include "engine/VoiceRandom.h"
#include "making/LoopSet.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr int numMethods = 4;
constexpr int midiChannels = 16;
constexpr double maxStartDelaySeconds = 0.1;

// The framework's generator is the 48-bit congruential one the voice starts draw from; nextInt gives
// the upper 32 of its 48 bits.
uint32_t nextUpper32 (juce::Random& r) noexcept { return (uint32_t) r.nextInt(); }

float drawUnit (juce::Random& r) noexcept
{
    constexpr double scale = 1.0 / 4294967296.0;
    constexpr double largest = 0.9999999;
    return (float) std::min (largest, (double) nextUpper32 (r) * scale);
}

float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }

bool routes (const RouteTable* table, ModTarget target) noexcept
{
    const auto t = (size_t) target;
    return table != nullptr && table->modulated[t] && table->ranges[t] != nullptr;
}

// A percent target's value at its base moved by the route sum, divided by 100.
float routedPercent (const RouteTable& table, ModTarget target, const float* sums) noexcept
{
    const auto t = (size_t) target;
    return table.ranges[t]->convertFrom0to1 (clamp01 (table.base[t] + sums[t])) / 100.0f;
}
} // namespace

void VoiceEngine::startVoice (int index, int note, float velocity, int channel, bool sustained, bool sostenuto,
                              int unison) noexcept
{
    auto& v = voices[(size_t) index];

    v.active = true;
    v.held = true;
    v.killed = false;
    v.fadeGain = 1.0f;
    v.restartPending = false;
    v.note = note;
    v.velocity = velocity;
    v.channel = std::clamp (channel, 1, midiChannels);
    v.sustained = sustained;
    v.sostenutoLatched = sostenuto;
    v.method = std::clamp (params.method, 0, numMethods - 1);
    v.unison = std::max (1, unison);

    v.spreadRandom = 2.0f * drawUnit (randoms[0]) - 1.0f;
    v.analogPitchRandom = 2.0f * drawUnit (randoms[1]) - 1.0f;
    v.analogCutoffRandom = 2.0f * drawUnit (randoms[1]) - 1.0f;
    v.drift = {};
    v.drift.rng = nextUpper32 (randoms[1]) | 1u;
    v.drift.phase = 1.0;   // the first analog chunk draws its drift targets at once
    v.fluctuation = {};
    v.fluctuation.rng = nextUpper32 (randoms[2]) | 1u;

    auto& rng = v.fluctuation.rng;
    startCurve (v.fluctuation, rng, sampleRate);
    v.fluctuation.count = 0;
    v.steadySamples = 0.0;
    v.syncOffset = 0.0;
    for (auto& curve : v.bandGainCurves)
    {
        startCurve (curve, rng, sampleRate);
        curve.position = 0;
    }
    for (auto& curve : v.bandBalanceCurves)
    {
        startCurve (curve, rng, sampleRate);
        curve.position = 0;
    }

    v.firstChunk = true;
    v.startDelayTotal = 0;
    v.deferredRelease = 0;
    v.startDelay = 0;
    v.modulation.start (modContext, index, noteCounter);

    v.ampValue = 0.0f;
    v.filterEnvValue = 0.0f;
    v.loopRingValid = false;
    v.onsetRingValid = false;
    v.loopRingLevel = v.onsetRingLevel = -1;

    // Velocity sensitivity and the fluctuation amount, from their routes when they have any.
    const auto* table = params.routeTable;
    float sensitivity = (float) params.velocity;
    float amount = params.fluctuations;
    const bool velocityRouted = routes (table, ModTarget::velocity);
    const bool fluctuationsRouted = routes (table, ModTarget::fluctuations);
    if (velocityRouted || fluctuationsRouted)
    {
        std::array<float, numModTargets> sums {};
        const VoiceModInputs inputs { index, v.channel, note, velocity, 0.0f, 0.0f, 0, noteCounter + 1 };
        v.modulation.evaluateAtStart (inputs, modContext, sums.data());
        if (velocityRouted)
            sensitivity = routedPercent (*table, ModTarget::velocity, sums.data());
        if (fluctuationsRouted)
            amount = clamp01 (routedPercent (*table, ModTarget::fluctuations, sums.data()));
    }

    // Outside 0..1 the sensitivity would turn soft notes into negative gains.
    sensitivity = clamp01 (sensitivity);
    v.velocityGain = velocity * sensitivity + (1.0f - sensitivity);
    if (v.unison > 1)
        v.velocityGain *= 1.0f / std::sqrt ((float) v.unison);

    // Fluctuation delays the start by up to 0.1 s and starts anywhere in the loop.
    v.loopPosition = 0.0;
    const double amount2 = (double) amount * (double) amount;
    if (amount2 > 0.0)
    {
        v.startDelay = v.startDelayTotal = (int32_t) (xorshiftUnit (rng) * amount2 * maxStartDelaySeconds * sampleRate);
        const auto* current = currentSound.load (std::memory_order_relaxed);
        const auto* method = current != nullptr ? current->playableMethod (v.method) : nullptr;
        if (method != nullptr && method->length > 0)
            v.loopPosition = std::clamp (amount2 * xorshiftUnit (rng) * method->length, 0.0, (double) method->length - 1.0);
    }

    v.framePosition = 0.0;
    v.onsetFrame = 0.0;
    v.onsetPosition = 0.0;
    v.sampleCount = 0;
    v.onsetClock = 0;
    v.cycles = 0;
    v.syncLockPending = syncActive;
    v.latchedSyncLength = -1;

    v.startOrder = ++noteCounter;
    v.ampEnvelope.start();
    v.filterEnvelope.start();
    filters[(size_t) index].randomise (index + 1);
    v.filterMix = params.filterOn ? 1.0f : 0.0f;
}

void VoiceEngine::stepFluctuation (Voice& v) const noexcept
{
    auto& c = v.fluctuation;
    if (++c.count >= c.segmentLength)
    {
        c.count -= c.segmentLength;
        nextCurveSegment (c, c.rng, sampleRate);
    }
    c.value = curveValueAt (c, c.count);
}

void VoiceEngine::stepBandFluctuation (Voice& v, BandCurve& c, int samples) const noexcept
{
    c.position += std::max (0, samples);
    // Each pass removes at least one sample, so this ends within the chunk's length.
    while (c.position >= c.segmentLength)
    {
        c.position -= c.segmentLength;
        nextCurveSegment (c, v.fluctuation.rng, sampleRate);
    }
    c.value = curveValueAt (c, c.position);
}
} // namespace vt
