#pragma once

#include "engine/Envelope.h"
#include "engine/Lfo.h"
#include "engine/ModRoute.h"
#include <array>
#include <cstdint>

namespace vt
{
struct EngineParams;
struct ControllerState;
struct RouteTable;
class GlobalModulation;

// A voice's parameter set at one end of a render chunk.
struct VoiceParams
{
    double coarse = 0.0;        // semitones
    double fine = 0.0;          // cents
    double bend = 0.0;          // semitones
    double speed = 1.0;         // movement speed factor
    int32_t syncLength = 4;     // row of syncLengthTable
    double cutoffOffset = 0.0;  // octaves added to the smoothed cutoff lane
    double envAmount = 0.0;     // filter envelope depth in octaves, -10..10
    double keyVelocity = 0.0;   // octaves from velocity and key tracking
    float volumeGain = 1.0f;    // linear
    float onset = 1.0f;
    float steady = 1.0f;
    float phase = 0.0f;
    float resonance = 0.0f;
    float pan = 0.0f;
    float spread = 0.0f;
    float analog = 0.0f;
    float fluctuations = 0.0f;

    bool operator== (const VoiceParams&) const = default;
};

// What a voice's modulation reads that is not its own: the block's values, shared by every voice
// and unchanged while voices render.
struct ModulationContext
{
    const EngineParams* params = nullptr;
    const ControllerState* controllers = nullptr;
    const GlobalModulation* global = nullptr;
    double sampleRate = 44100.0;
    float masterGain = 1.0f;    // the engine's linear volume gain
};

// The fields of the voice record that its modulation reads.
struct VoiceModInputs
{
    int voiceIndex = 0;
    int channel = 1;            // MIDI channel 1..16
    int note = 60;
    float velocity = 0.0f;      // 0..1
    float ampLevel = 0.0f;      // the slewed amplitude envelope
    float filterEnvLevel = 0.0f;
    int32_t sampleCount = 0;    // sounding samples since start
    uint32_t startOrder = 0;
};

// Envelope settings in the order attack, decay, sustain, release.
using EnvelopeSettings = std::array<double, 4>;

EnvelopeSettings blockAmpSettings (const EngineParams& params) noexcept;
EnvelopeSettings blockFilterSettings (const EngineParams& params) noexcept;

// One voice's modulation state: its own sources, route lags, LFOs and parameter sets. Only the
// thread that renders the voice touches it.
struct VoiceModulation
{
    bool firstModChunk = true;
    std::array<float, numModSources> sources {};
    float smoothedBend = 0.0f;          // MIDI channel 1, -1..1
    float smoothedChannelBend = 0.0f;   // the voice's own channel when it is 2..16 (MPE)
    std::array<float, maxModRoutes> lags {};
    int routeVersion = 0;
    VoiceParams startParams, endParams;
    bool previousModulated = false;
    EnvelopeSettings ampSettings { -1.0, -1.0, -1.0, -1.0 };
    EnvelopeSettings filterSettings { -1.0, -1.0, -1.0, -1.0 };
    std::array<LfoState, numLfos> lfos {};
    std::array<float, numLfos> lfoFadeOverride { -1.0f, -1.0f, -1.0f };   // samples, -1 = none
    std::array<float, numModSources> weights {};                         // the sources' unipolar offsets
    float polyPressure = -1.0f;

    VoiceModulation() noexcept;

    // Voice start: lags cleared, the route version remembered, LFOs restarted from the voice's seed.
    // noteCounter is the engine's counter before this start.
    void start (const ModulationContext& context, int voiceIndex, uint32_t noteCounter) noexcept;

    // The route sums at a voice start: sources taken at once, routes evaluated with no elapsed time.
    void evaluateAtStart (const VoiceModInputs& voice, const ModulationContext& context,
                          float* sums) noexcept;

    // Once per chunk of n samples before the voice renders. Returns true when the chunk is modulated
    // (startParams and endParams valid).
    bool update (const VoiceModInputs& voice, const ModulationContext& context, Envelope& amp, Envelope& filter,
                 int n) noexcept;

    void updateMidiSources (const VoiceModInputs& voice, const ModulationContext& context, int n) noexcept;
    void updateLfoSources (const VoiceModInputs& voice, const ModulationContext& context, int n) noexcept;
    void advanceLfos (const ModulationContext& context, int n, const float* sums) noexcept;
    bool retriggerLfos (const VoiceModInputs& voice, const ModulationContext& context, const float* sums) noexcept;
    void updateEnvelopes (const ModulationContext& context, Envelope& amp, Envelope& filter,
                          const float* sums) noexcept;

    // The block's envelope settings given to the voice outside its chunks (the engine's parameter
    // update); remembered so that the next chunk does not recompute them.
    void applyEnvelopeSettings (const EnvelopeSettings& settings, Envelope& envelope, bool isAmp) noexcept;

    // The voice's parameters from the block's values, with routed targets moved by the sums (or none).
    static VoiceParams& modulatedParams (VoiceParams& out, const VoiceModInputs& voice,
                                         const ModulationContext& context, const float* sums,
                                         double bend) noexcept;

private:
    void evaluateRoutes (const ModulationContext& context, float* sums, double dt) noexcept;
};
} // namespace vt
