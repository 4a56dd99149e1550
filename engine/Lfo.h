#pragma once

#include <cstdint>

namespace vt
{
inline constexpr int numLfos = 3;
inline constexpr int numLfoWaves = 7;
inline constexpr double minLfoRateHz = 0.01;
inline constexpr double maxLfoRateHz = 120.0;

// Hash constants of the LFO seeds: voice index, note counter and LFO number are spread over the word.
inline constexpr uint32_t lfoVoiceHash = 2654435769u;
inline constexpr uint32_t lfoIndexHash = 2246822507u;

// The running state of one LFO (three global ones in the engine, three in every voice).
struct LfoState
{
    double phase = 0.0;
    float fade = 1.0f;
    uint32_t rngState = 1;   // xorshift state, never 0
    float held = 0.0f;       // current random value, -1..1
    float next = 0.0f;       // following random value, -1..1
    int32_t steps = 0;
    float smoothed = 0.0f;
    bool seeded = false;     // the step counter has been synchronised once
    int64_t lastStep = 0;    // wide so that no host position can overflow the step arithmetic

    // The wave's value at a phase: 0 Sine, 1 Tri, 2 Saw, 3 Ramp, 4 Square, 5 S&H, 6 Random.
    float shapeValue (int wave, double phase) const noexcept;

    // One random step: held takes next and next a new value.
    void takeRandomStep() noexcept;

    // Brings held and next to a step index: the first call only synchronises; afterwards a backward
    // jump counts as one step and a forward jump as at most eight.
    void stepRandom (int64_t stepIndex) noexcept;

    // Derives rngState, held and next from a 32-bit hash.
    void seed (uint32_t hash) noexcept;

    // Restarts at phase 0 with the given fade level, seeded from a hash.
    void restart (uint32_t hash, float fadeLevel) noexcept;
};

// The seed hash of a voice's LFO k for a voice started as startOrder (the note counter after the start).
inline constexpr uint32_t voiceLfoHash (int voiceIndex, uint32_t startOrder, int lfo) noexcept
{
    return ((uint32_t) voiceIndex * lfoVoiceHash) ^ (startOrder * 16u) ^ ((uint32_t) lfo * lfoIndexHash);
}

inline constexpr uint32_t globalLfoHash (int lfo) noexcept
{
    return (uint32_t) lfo * lfoIndexHash;
}

// Fade-in length in samples: full fade lasts 2 s free-running, one bar of four beats synced.
float lfoFadeSamples (double fadePercent, bool sync, double hostBpm, double sampleRate) noexcept;

// The engine's per-block set-up of one LFO.
struct LfoSetup
{
    uint8_t wave = 0;
    float increment = 0.0f;   // phase per sample
    bool sync = false;
    float fadeSamples = 0.0f;
    bool retrig = false;
    float smoothing = 0.0f;   // one-pole coefficient per sample, 0 = none
};
} // namespace vt
