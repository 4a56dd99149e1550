/*
 * Turns controllers, envelopes, LFOs and routes into one voice's parameters, chunk by chunk.
 * start() resets the per-note state, and each update() then refreshes the sources, sums the
 * routes, moves the LFOs on, adjusts the envelopes and fills a start and an end parameter set for
 * the chunk. Route sums are offsets on a 0..1 scale that are added to a target's base and
 * converted through its range; targets without a route take the block's value. The flags
 * firstModChunk and previousModulated carry over between chunks and decide whether values jump,
 * glide or return to the block's settings.
 */
#include "engine/VoiceModulation.h"
#include "engine/MusicalTables.h"
#include "engine/ControllerState.h"
#include "engine/EngineParams.h"
#include "engine/GlobalModulation.h"
#include "engine/ModulationEvaluation.h"
#include "engine/RouteTable.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double fallbackSampleRate = 44100.0;
constexpr double sourceGlideSeconds = 0.005;
constexpr double bendEpsilon = 1.0e-9;
constexpr double minCutoffHz = 16.0;
constexpr double maxCutoffHz = 30000.0;
constexpr double silentDb = -96.0;
constexpr double envAmountOctaves = 10.0;
constexpr double velocityOctaves = 4.0;
constexpr double minReleaseSeconds = 0.01;
constexpr int maxSyncRow = 16;

float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }

double rateOf (const ModulationContext& c) noexcept
{
    // A missing rate would otherwise cause divisions by zero in the LFO increments and the chunk
    // duration.
    return c.sampleRate > 0.0 ? c.sampleRate : fallbackSampleRate;
}

bool hasRoutes (const RouteTable* table) noexcept
{
    return table != nullptr && table->routes != nullptr && table->count > 0;
}

bool isModulated (const RouteTable* table, int target) noexcept
{
    return table != nullptr && table->modulated[(size_t) target];
}

// Reads the block's route table, the route sums and the target ranges for one parameter set.
struct Targets
{
    // Either pointer may be null. routed() is then false and the fallback methods return the
    // block's value, which lets the same code serve modulated and plain parameters.
    const RouteTable* table;
    const float* sums;

    bool routed (ModTarget t) const noexcept
    {
        const auto i = (size_t) t;
        return sums != nullptr && table != nullptr && table->modulated[i] && table->ranges[i] != nullptr;
    }

    // The target parameter's value at its base moved by the route sum.
    double value (ModTarget t) const noexcept
    {
        const auto i = (size_t) t;
        // Call this only after routed() has returned true, since neither pointer is checked here.
        // Base and sum add up before the range is applied: 0.75 plus 0.5 is clamped to 1 and gives
        // the top of the range.
        return (double) table->ranges[i]->convertFrom0to1 (clamp01 (table->base[i] + sums[i]));
    }

    double valueOr (ModTarget t, double blockValue) const noexcept
    {
        return routed (t) ? value (t) : blockValue;
    }

    // Percent parameters: the routed value / 100, else the block's already divided value.
    double percentOr (ModTarget t, double blockValue) const noexcept
    {
        return routed (t) ? value (t) / 100.0 : blockValue;
    }
};

EnvelopeSettings envelopeSettings (const Targets& t, ModTarget a, ModTarget d, ModTarget s, ModTarget r,
                                   double attack, double decay, float sustain, double release) noexcept
{
    // The order attack, decay, sustain, release is the one applySettings hands to the envelope.
    // Attack and decay may be 0, but release never drops below 0.01 s.
    return { std::max (0.0, t.valueOr (a, attack)),
             std::max (0.0, t.valueOr (d, decay)),
             std::clamp (t.percentOr (s, (double) sustain), 0.0, 1.0),
             std::max (minReleaseSeconds, t.valueOr (r, release)) };
}

void applySettings (EnvelopeSettings& last, const EnvelopeSettings& wanted, Envelope& envelope) noexcept
{
    // Settings are compared exactly, so an envelope is touched only if at least one value really
    // changed.
    if (wanted == last)
        return;
    last = wanted;
    envelope.set ((float) wanted[0], (float) wanted[1], (float) wanted[2], (float) wanted[3]);
}
} // namespace

EnvelopeSettings blockAmpSettings (const EngineParams& p) noexcept
{
    // Null pointers switch routing off while keeping the same clamps and conversions. That makes
    // the result directly comparable with the stored settings in update().
    return envelopeSettings ({ nullptr, nullptr }, ModTarget::attack, ModTarget::decay, ModTarget::sustain,
                             ModTarget::release, p.attack, p.decay, p.sustain, p.release);
}

EnvelopeSettings blockFilterSettings (const EngineParams& p) noexcept
{
    return envelopeSettings ({ nullptr, nullptr }, ModTarget::fAttack, ModTarget::fDecay, ModTarget::fSustain,
                             ModTarget::fRelease, p.fAttack, p.fDecay, p.fSustain, p.fRelease);
}

VoiceModulation::VoiceModulation() noexcept
{
    for (int s = 0; s < numModSources; ++s)
        sources[(size_t) s] = modSourceRestValue (s);
    weights.fill (1.0f);
}

void VoiceModulation::start (const ModulationContext& context, int voiceIndex, uint32_t noteCounter) noexcept
{
    const auto* table = context.params->routeTable;
    lags.fill (0.0f);
    // Taking over the current version here stops the first route evaluation from seeing a table
    // change.
    routeVersion = table != nullptr ? table->version : 0;
    firstModChunk = true;
    previousModulated = false;
    // -1 is what a pressure of 0 maps to, so a new note starts without poly pressure.
    polyPressure = -1.0f;
    for (int k = 0; k < numLfos; ++k)
    {
        auto& lfo = lfos[(size_t) k];
        const bool fades = context.params->lfos[(size_t) k].fade > 0.0f;
        // An LFO with a fade starts silent and grows; one without starts at full level.
        lfo.restart (voiceLfoHash (voiceIndex, noteCounter + 1, k), fades ? 0.0f : 1.0f);
        lfo.smoothed = 0.0f;
        // A negative override means that no route sets the fade, so advanceLfos uses the block's
        // fade length.
        lfoFadeOverride[(size_t) k] = -1.0f;
    }
}

void VoiceModulation::evaluateRoutes (const ModulationContext& context, float* sums, double dt) noexcept
{
    const auto* table = context.params->routeTable;
    // Without a table sums is left as it was, so the caller must pass it already zeroed.
    if (table == nullptr)
        return;
    if (table->version != routeVersion)
    {
        // Lag states belong to one version of the table. Keeping them after a change would let the
        // new routes glide on from values of the old ones.
        lags.fill (0.0f);
        routeVersion = table->version;
    }
    vt::evaluateRoutes (table, sources.data(), weights.data(), lags.data(), dt, sums);
}

void VoiceModulation::evaluateAtStart (const VoiceModInputs& voice, const ModulationContext& context, float* sums) noexcept
{
    // A chunk length of 0 makes the sources jump to their targets. firstModChunk stays set, so the
    // first update() jumps as well.
    updateMidiSources (voice, context, 0);
    evaluateRoutes (context, sums, 0.0);
}

void VoiceModulation::updateMidiSources (const VoiceModInputs& voice, const ModulationContext& context, int n) noexcept
{
    const auto& c = *context.controllers;
    const int ch = std::clamp (voice.channel, 1, numMidiChannelSlots - 1);
    // Channel 1 has no bend of its own here; its bend is followed separately in smoothedBend.
    const float ownBend = ch >= 2 ? c.channelBend[(size_t) ch] : 0.0f;

    // The order must match the first six entries of sources, because these values are copied and
    // glided by index.
    std::array<float, 6> targets { ownBend, c.channelPressure[(size_t) ch], polyPressure, c.globalBend, c.footPedal,
                                   c.modWheel };
    updateLfoSources (voice, context, n);

    if (firstModChunk || n <= 0)
    {
        // There is no earlier value to glide from on the first chunk, so a new note starts right
        // at the current controller positions.
        std::copy (targets.begin(), targets.end(), sources.begin());
        smoothedBend = c.channelBend[1];
        smoothedChannelBend = ownBend;
        return;
    }

    // The glide is exponential with a 5 ms time constant, so its speed does not depend on chunk
    // size. At 44100 Hz the constant is 220.5 samples; a 64-sample chunk gives m of about 0.75 and
    // covers a quarter of the remaining distance.
    const float m = (float) std::exp (-(double) n / std::max (1.0, sourceGlideSeconds * rateOf (context)));
    const float o = 1.0f - m;
    auto glide = [m, o] (float& s, float target) { s = o * target + m * s; };
    for (size_t s = 0; s < targets.size(); ++s)
    {
        // A flagged mod wheel jump skips the glide and takes effect within this chunk.
        if (s == (size_t) ModSource::modWheel && c.modWheelJump)
            sources[s] = targets[s];
        else
            glide (sources[s], targets[s]);
    }
    glide (smoothedBend, c.channelBend[1]);
    glide (smoothedChannelBend, ownBend);
}

void VoiceModulation::updateLfoSources (const VoiceModInputs& voice, const ModulationContext& context, int n) noexcept
{
    // Levels from 0 to 1 are spread over -1..1, so a half-open envelope gives 0.
    sources[(size_t) ModSource::filterEnv] = voice.filterEnvLevel * 2.0f - 1.0f;
    sources[(size_t) ModSource::ampEnv] = voice.ampLevel * 2.0f - 1.0f;
    sources[(size_t) ModSource::velocity] = clamp01 (voice.velocity) * 2.0f - 1.0f;

    const auto& global = *context.global;
    const auto* table = context.params->routeTable;
    for (int k = 0; k < numLfos; ++k)
    {
        const auto ki = (size_t) k;
        const auto& setup = global.lfoSetup[ki];
        auto& lfo = lfos[ki];
        const bool rateModulated = isModulated (table, lfoRateTarget (k));
        float v;
        // The voice follows the shared LFO unless it retriggers or a route moves its free-running
        // rate. Tempo sync ignores rate routes. advanceLfos makes the same decision, so a voice's
        // own phase moves exactly when it is read here; change both together.
        if (! setup.retrig && (! rateModulated || setup.sync))
        {
            v = global.lfoValues[ki];
        }
        else
        {
            v = lfo.shapeValue (setup.wave, lfo.phase);
            if (n > 0 && setup.smoothing > 0.0f)
            {
                // The smoothing factor is per sample and is raised to the chunk length: 0.99 over
                // 64 samples keeps about 53 percent of the old value. With n at 0 the raw shape is
                // used and the smoothed state stays untouched.
                const float b = std::pow (setup.smoothing, (float) n);
                v = b * lfo.smoothed + (1.0f - b) * v;
                lfo.smoothed = v;
            }
        }
        const auto source = (size_t) ModSource::lfo1 + ki;
        sources[source] = lfo.fade * v;
        // The fade scales the source and is also passed to the route evaluation as that source's
        // weight.
        weights[source] = lfo.fade;
    }
}

void VoiceModulation::advanceLfos (const ModulationContext& context, int n, const float* sums) noexcept
{
    const auto& global = *context.global;
    const auto* table = context.params->routeTable;
    const double rate = rateOf (context);
    for (int k = 0; k < numLfos; ++k)
    {
        const auto ki = (size_t) k;
        const auto& setup = global.lfoSetup[ki];
        auto& lfo = lfos[ki];
        const float fadeLength = lfoFadeOverride[ki] >= 0.0f ? lfoFadeOverride[ki] : setup.fadeSamples;
        const int rateTarget = lfoRateTarget (k);
        const bool freeRateModulated = isModulated (table, rateTarget) && ! setup.sync;

        // With a fade of 4410 samples, a 441-sample chunk adds 0.1. A length of 0 gives full level
        // at once.
        lfo.fade = fadeLength > 0.0f ? std::min (1.0f, lfo.fade + (float) n / fadeLength) : 1.0f;
        if (! setup.retrig && ! freeRateModulated)
            continue;   // the voice plays the global LFO; only its fade is its own

        double increment = setup.increment;
        if (freeRateModulated && sums != nullptr && table->ranges[(size_t) rateTarget] != nullptr)
        {
            const Targets t { table, sums };
            // The routed rate is in Hz and becomes cycles per sample: 4.41 Hz at 44100 Hz gives
            // 0.0001. The limits apply after modulation.
            increment = std::clamp (t.value ((ModTarget) rateTarget), minLfoRateHz, maxLfoRateHz) / rate;
        }
        lfo.phase += increment * n;
        // A fast LFO can pass several cycles in one long chunk, and each wrap takes its own random
        // step. Phase ends below 1 again.
        while (lfo.phase >= 1.0 && increment > 0.0)
        {
            lfo.phase -= 1.0;
            lfo.takeRandomStep();
        }
    }
}

bool VoiceModulation::retriggerLfos (const VoiceModInputs& voice, const ModulationContext& context,
                                     const float* sums) noexcept
{
    const auto& params = *context.params;
    const Targets t { params.routeTable, sums };
    bool restarted = false;
    for (int k = 0; k < numLfos; ++k)
    {
        const auto ki = (size_t) k;
        const auto fadeTarget = (ModTarget) lfoFadeTarget (k);
        // The override is set for each LFO, routed or not, and then stays for the rest of the
        // note, as update() calls this only on the first chunk.
        lfoFadeOverride[ki] = t.routed (fadeTarget)
                                  ? lfoFadeSamples (t.value (fadeTarget), params.lfos[ki].sync, params.hostBpm,
                                                    rateOf (context))
                                  : -1.0f;
        // A voice whose LFO started at full level because its own fade is 0 fades in from silence
        // once a route gives it a fade, provided it has not sounded yet.
        if (lfoFadeOverride[ki] > 0.0f && ! (params.lfos[ki].fade > 0.0f) && voice.sampleCount == 0)
        {
            lfos[ki].restart (voiceLfoHash (voice.voiceIndex, voice.startOrder, k), 0.0f);
            restarted = true;
        }
    }
    // True tells the caller that the LFO sources it has already evaluated are out of date.
    return restarted;
}

void VoiceModulation::updateEnvelopes (const ModulationContext& context, Envelope& amp, Envelope& filter,
                                       const float* sums) noexcept
{
    const auto& p = *context.params;
    const Targets t { p.routeTable, sums };
    applySettings (ampSettings,
                   envelopeSettings (t, ModTarget::attack, ModTarget::decay, ModTarget::sustain, ModTarget::release,
                                     p.attack, p.decay, p.sustain, p.release),
                   amp);
    applySettings (filterSettings,
                   envelopeSettings (t, ModTarget::fAttack, ModTarget::fDecay, ModTarget::fSustain, ModTarget::fRelease,
                                     p.fAttack, p.fDecay, p.fSustain, p.fRelease),
                   filter);
}

void VoiceModulation::applyEnvelopeSettings (const EnvelopeSettings& settings, Envelope& envelope, bool isAmp) noexcept
{
    auto& last = isAmp ? ampSettings : filterSettings;
    // Storing the settings keeps the next update from applying the same ones again. Unlike
    // applySettings, this sets the envelope even if nothing changed.
    last = settings;
    envelope.set ((float) settings[0], (float) settings[1], (float) settings[2], (float) settings[3]);
}

// Fills the whole parameter set, with routed targets replacing the block's values. Null sums give
// the plain block parameters, which update() uses as a starting point when modulation sets in.
VoiceParams& VoiceModulation::modulatedParams (VoiceParams& out, const VoiceModInputs& voice,
                                               const ModulationContext& context, const float* sums,
                                               double bend) noexcept
{
    const auto& p = *context.params;
    const Targets t { p.routeTable, sums };

    out.coarse = t.valueOr (ModTarget::coarse, p.coarse);
    out.fine = t.valueOr (ModTarget::fine, p.fine);
    out.bend = bend;

    out.speed = p.speed;
    out.syncLength = p.syncLength;
    if (t.routed (ModTarget::speed))
    {
        const float sum = sums[(size_t) ModTarget::speed];
        if (p.sync)
        {
            // In tempo sync the route moves the sync length row instead of the speed.
            if (p.syncEven)
            {
                // The even length counts in eighths of the 0..1 scale: a length of 4 is 0.5, a sum
                // of 0.25 makes 0.75, and that picks row 6. The index is capped at the last row of
                // the table.
                const long r = std::lround (clamp01 ((float) p.syncEvenLength * 0.125f + sum) * 8.0f);
                out.syncLength = syncEvenRows[(size_t) std::min (r, (long) syncEvenRows.size() - 1)];
            }
            else
            {
                // Here the scale has 16 steps: a length of 8 with a sum of 0.25 becomes row 12.
                out.syncLength = (int32_t) std::lround (clamp01 ((float) p.syncLength * 0.0625f + sum) * 16.0f);
            }
        }
        else
        {
            // The routed value is an exponent, so 1 doubles the speed and -1 halves it. The
            // block's speed above is copied as it is.
            out.speed = std::exp2 (t.value (ModTarget::speed));
        }
    }
    out.syncLength = std::clamp (out.syncLength, 0, maxSyncRow);

    out.phase = (float) std::clamp (t.percentOr (ModTarget::phase, p.phase), 0.0, 1.0);
    out.onset = (float) std::clamp (t.percentOr (ModTarget::onset, p.onset), 0.0, 1.0);
    out.steady = (float) std::clamp (t.percentOr (ModTarget::steady, p.steady), 0.0, 1.0);

    if (t.routed (ModTarget::volume))
    {
        const double db = t.value (ModTarget::volume);
        // At -96 dB and below the gain is exactly 0 instead of a tiny remainder; -6 dB gives about
        // 0.5.
        out.volumeGain = db > silentDb ? (float) std::pow (10.0, 0.05 * db) : 0.0f;
    }
    else
    {
        // A routed volume replaces the master gain rather than multiplying it.
        out.volumeGain = context.masterGain;
    }

    out.pan = (float) std::clamp (t.percentOr (ModTarget::pan, p.pan), -1.0, 1.0);
    out.spread = (float) std::clamp (t.percentOr (ModTarget::spread, p.spread), 0.0, 1.0);
    out.analog = (float) std::clamp (t.percentOr (ModTarget::analog, p.analog), 0.0, 1.0);
    out.fluctuations = (float) std::clamp (t.percentOr (ModTarget::fluctuations, p.fluctuations), 0.0, 1.0);

    // The offset is the distance in octaves from the block's cutoff: 1000 Hz moved to 4000 Hz
    // gives 2. Clamping both sides keeps the logarithms finite.
    out.cutoffOffset = t.routed (ModTarget::cutoff)
                           ? std::log2 (std::clamp (t.value (ModTarget::cutoff), minCutoffHz, maxCutoffHz))
                                 - std::log2 (std::clamp (p.cutoff, minCutoffHz, maxCutoffHz))
                           : 0.0;
    out.resonance = (float) std::clamp (t.percentOr (ModTarget::resonance, p.resonance), 0.0, 1.0);
    // The amount becomes octaves of cutoff, so 0.5 stands for 5.
    out.envAmount = std::clamp (t.percentOr (ModTarget::envAmount, p.envAmount), -1.0, 1.0) * envAmountOctaves;

    const double filterVelocity = std::clamp (t.percentOr (ModTarget::filterVelocity, p.filterVelocity), 0.0, 1.0);
    // Both parts are in octaves. A filter velocity of 0.5 at velocity 0.5 adds 1, and note 72 with
    // full key tracking and no tuning adds another. Tuning is read from out, so coarse and fine
    // must be set before this line.
    out.keyVelocity = filterVelocity * velocityOctaves * (double) voice.velocity
                      + ((double) voice.note - 60.0 + out.coarse + out.fine / 100.0)
                            * std::clamp ((double) p.keyTrack, 0.0, 1.0) / 12.0;
    return out;
}

// Returns true if startParams and endParams were filled for this chunk. On false they are left as
// they were, and the block's own parameters apply unchanged.
bool VoiceModulation::update (const VoiceModInputs& voice, const ModulationContext& context, Envelope& amp,
                              Envelope& filter, int n) noexcept
{
    const auto& p = *context.params;
    const auto* table = p.routeTable;

    updateMidiSources (voice, context, n);

    const bool memberChannel = voice.channel >= 2 && voice.channel <= 16;
    // Channels 2 to 16 add their own bend to that of channel 1. With ranges of 2 and 48, bends of
    // 0.5 and 0.25 give 1 + 12 = 13.
    const double bend = (double) smoothedBend * p.bendRange
                        + (memberChannel ? (double) smoothedChannelBend * p.mpeBendRange : 0.0);
    // A glide back to centre leaves tiny remainders, which must not keep the voice on the
    // modulated path.
    const bool hasBend = std::abs (bend) > bendEpsilon;

    const bool first = firstModChunk;
    firstModChunk = false;
    const bool routesPresent = hasRoutes (table);

    // One more chunk goes through the full path after modulation ends, so the parameters can
    // travel from their last modulated values back to the block's.
    if (! routesPresent && ! hasBend && ! previousModulated)
    {
        if (blockAmpSettings (p) != ampSettings || blockFilterSettings (p) != filterSettings)
            updateEnvelopes (context, amp, filter, nullptr);
        if (first)
            lfoFadeOverride.fill (-1.0f);
        advanceLfos (context, n, nullptr);
        return false;
    }

    std::array<float, numModTargets> sums {};
    const float* routeSums = routesPresent ? sums.data() : nullptr;
    const double dt = (double) n / rateOf (context);
    if (routesPresent)
        evaluateRoutes (context, sums.data(), dt);

    // Restarted LFOs change the sources just evaluated. They are read again, and sums and lags are
    // cleared so that the first evaluation leaves no trace.
    if (first && retriggerLfos (voice, context, routeSums))
    {
        updateLfoSources (voice, context, 0);
        sums.fill (0.0f);
        lags.fill (0.0f);
        if (routesPresent)
            evaluateRoutes (context, sums.data(), dt);
    }

    // The LFOs move on only after their values were read, so this chunk uses the phase at its
    // beginning. The same sums set a routed LFO rate.
    advanceLfos (context, n, routeSums);
    updateEnvelopes (context, amp, filter, routeSums);

    VoiceParams end;
    modulatedParams (end, voice, context, routeSums, hasBend ? bend : 0.0);
    // The first chunk starts where it ends, so a new note does not sweep in. A voice already
    // modulated continues from its last end without a step, and one that was not starts from the
    // block's values without bend.
    if (first)
        startParams = end;
    else if (previousModulated)
        startParams = endParams;
    else
        modulatedParams (startParams, voice, context, nullptr, 0.0);
    endParams = end;
    // Must be written after the choice above, which still needs the previous chunk's state.
    previousModulated = hasBend || routesPresent;
    return true;
}
} // namespace vt
