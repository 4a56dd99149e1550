#pragma once

#include "engine/Envelope.h"
#include "engine/SincInterpolator.h"
#include "engine/VoiceModulation.h"
#include <cstddef>
#include <cstdint>

namespace vt
{
inline constexpr int numVoiceSlots = 32;
inline constexpr int maxChunkSamples = 256;
inline constexpr int maxVoiceBands = 48;

// One smooth random curve: a non-uniform Catmull-Rom segment between p1 and p2 that moves on to new
// points when it ends.
struct BandCurve
{
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;   // in -0.9..0.9
    float d0 = 0.0f, d1 = 0.0f, d2 = 0.0f;             // segment durations in seconds
    float value = 0.0f;                                // -1..1
    int32_t position = 0;                              // samples into the current segment
    int32_t segmentLength = 1;
};

// Workers render neighbouring voices at the same time; each voice's record and scratch area start on
// their own cache line so those writes never share one.
inline constexpr std::size_t cacheLineBytes = 64;

// One voice slot of the engine. The engine keeps 32, constructed once and reset in place.
struct alignas (cacheLineBytes) Voice
{
    // The slow analog drift along raised-cosine segments.
    struct Drift
    {
        double phase = 0.0;
        double step = 0.0;
        float pitchFrom = 0.0f, pitchTo = 0.0f;
        float cutoffFrom = 0.0f, cutoffTo = 0.0f;
        uint32_t rng = 1;   // xorshift state
    };

    // The voice's own smooth random curve.
    struct Fluctuation
    {
        float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
        float d0 = 0.0f, d1 = 0.0f, d2 = 0.0f;
        float value = 0.0f;
        int32_t count = 0;
        int32_t segmentLength = 1;
        uint32_t rng = 1;   // xorshift state, also used for the band curves and the start draws
    };

    // The note this voice plays again once its fade-out ends.
    struct Restart
    {
        int32_t note = 0;
        float velocity = 0.0f;
        int32_t channel = 1;
        bool sustained = false;
        bool sostenuto = false;
        int32_t unison = 1;
    };

    bool active = false;     // the voice sounds
    bool held = false;       // its key, or a pedal, still holds the note
    bool killed = false;     // fading out to end
    int32_t note = 60;
    int32_t method = 0;
    float velocity = 0.0f;
    float velocityGain = 1.0f;
    float spreadRandom = 0.0f;
    float analogPitchRandom = 0.0f;
    float analogCutoffRandom = 0.0f;
    Drift drift;
    Fluctuation fluctuation;
    double syncOffset = 0.0;       // frames the fluctuation moved the synced movement by
    double steadySamples = 0.0;
    BandCurve bandGainCurves[maxVoiceBands];
    BandCurve bandBalanceCurves[maxVoiceBands];
    float previousBandGainL[maxVoiceBands] {};
    float previousBandGainR[maxVoiceBands] {};
    bool firstChunk = true;        // the band gains jump to their first targets
    int32_t startDelay = 0;
    int32_t startDelayTotal = 0;
    int32_t deferredRelease = 0;
    float fadeGain = 1.0f;
    double loopPosition = 0.0;     // level-0 samples, 0 <= position < method length
    double framePosition = 0.0;    // movement frames
    double onsetFrame = 0.0;
    double onsetPosition = 0.0;
    Envelope ampEnvelope;
    Envelope filterEnvelope;
    float filterMix = 0.0f;        // 0 dry .. 1 filtered
    uint32_t startOrder = 0;       // larger = newer
    bool restartPending = false;
    int32_t sampleCount = 0;       // sounding samples since start
    int32_t onsetClock = 0;
    int32_t cycles = 0;
    Restart restart;
    bool sustained = false;        // key up, a pedal holds the note
    bool sostenutoLatched = false; // the sostenuto pedal caught this note
    int32_t unison = 1;
    bool syncLockPending = false;
    int32_t latchedSyncLength = -1;
    int32_t channel = 1;
    VoiceModulation modulation;    // its polyPressure is the note's polyphonic pressure
    float ampValue = 0.0f;         // the amplitude envelope after its 1 ms slew limit
    float filterEnvValue = 0.0f;
    SincRing loopRing;
    int32_t loopRingLevel = -1;
    bool loopRingValid = false;
    SincRing onsetRing;
    int32_t onsetRingLevel = -1;
    bool onsetRingValid = false;
};

// The work area one voice renders a chunk into; the engine sums outL and outR.
struct alignas (cacheLineBytes) VoiceScratch
{
    float dryL[maxChunkSamples] {};
    float dryR[maxChunkSamples] {};
    float filterL[maxChunkSamples] {};
    float filterR[maxChunkSamples] {};
    float amp[maxChunkSamples] {};
    float cutoffHz[maxChunkSamples] {};
    float resonance[maxChunkSamples] {};
    float outL[maxChunkSamples] {};
    float outR[maxChunkSamples] {};
    float pan[maxChunkSamples] {};
    int32_t count = 0;       // samples written
    bool finished = false;   // the voice ended during the chunk
    // How long the voice's last chunk took to render, in nanoseconds; the workers are dealt the dearest
    // voices first. A slot never rendered counts as dearest of all.
    float renderNanos = 1.0e9f;
};

static_assert (alignof (Voice) == cacheLineBytes && sizeof (Voice) % cacheLineBytes == 0);
static_assert (alignof (VoiceScratch) == cacheLineBytes && sizeof (VoiceScratch) % cacheLineBytes == 0);
} // namespace vt
