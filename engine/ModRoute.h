#pragma once

#include <array>

namespace vt
{
inline constexpr int numModSources = 12;
inline constexpr int numModTargets = 30;
inline constexpr int maxModRoutes = 64;

// Modulation sources; the index is what a route's source and via hold.
enum class ModSource : int
{
    mpePitch = 0,
    channelPressure,
    polyPressure,
    pitchBend,
    footPedal,
    modWheel,
    filterEnv,
    ampEnv,
    lfo1,
    lfo2,
    lfo3,
    velocity
};

// Modulation targets; each is a parameter named by its ID in modTargetIds.
enum class ModTarget : int
{
    speed = 0, phase, onset, steady, coarse, fine, attack, decay, sustain, release, velocity, volume, cutoff,
    resonance, envAmount, filterVelocity, fAttack, fDecay, fSustain, fRelease, lfo1Rate, lfo1Fade, lfo2Rate,
    lfo2Fade, lfo3Rate, lfo3Fade, pan, spread, analog, fluctuations
};

inline constexpr std::array<const char*, numModTargets> modTargetIds {
    "speed", "phase", "onset", "steady", "coarse", "fine", "attack", "decay", "sustain", "release",
    "velocity", "volume", "cutoff", "resonance", "envAmount", "filterVelocity", "fAttack", "fDecay", "fSustain",
    "fRelease", "lfo1Rate", "lfo1Fade", "lfo2Rate", "lfo2Fade", "lfo3Rate", "lfo3Fade", "pan", "spread",
    "analog", "fluctuations"
};

inline constexpr std::array<const char*, numModTargets> modTargetLabels {
    "MOVEMENT", "PHASE", "ONSET", "STEADY", "COARSE", "FINE", "ATTACK", "DECAY", "SUSTAIN", "RELEASE",
    "VELOCITY", "VOLUME", "CUTOFF", "RESONANCE", "ENV", "FILTER VELOCITY", "FILTER ATTACK", "FILTER DECAY",
    "FILTER SUSTAIN", "FILTER RELEASE", "LFO 1 RATE", "LFO 1 FADE", "LFO 2 RATE", "LFO 2 FADE", "LFO 3 RATE",
    "LFO 3 FADE", "PAN", "SPREAD", "ANALOG", "FLUCTUATIONS"
};

// Via values that are lag modes rather than sources.
inline constexpr int viaNone = -1;
inline constexpr int viaSmooth = 100;
inline constexpr int viaSlow = 101;

// One modulation route, a plain record copied by value. The defaults are those of an empty slot.
struct ModRoute
{
    int source = -1;
    int target = -1;
    float depth = 0.5f;
    bool bipolar = false;
    bool muted = false;
    int via = viaNone;
    float viaAmount = 0.0f;
    int quant = 0;
    int scale = 0;
    int scaleOct = 1;

    bool operator== (const ModRoute&) const = default;
};
} // namespace vt
