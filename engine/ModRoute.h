/*
 * Defines the vocabulary of the modulation system: source and target indices, their labels and
 * IDs, and the ModRoute record that joins a source to a target. Arrays are looked up by enum
 * value, so their order has to follow the enums. A route's via shares one integer between none, a
 * scaling source and two lag modes, told apart by isSourceVia and isLagVia.
 */
#pragma once

#include <array>
#include <cstddef>

namespace vt
{
inline constexpr int numModSources = 12;
inline constexpr int numModTargets = 30;
inline constexpr int maxModRoutes = 64;

// Modulation sources; the index is what a route's source and via hold.
enum class ModSource : int
{
    // The numeric value is what ModulationModel writes to saved projects, so renumbering a source
    // would redirect stored routes.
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

inline constexpr std::array<const char*, numModSources> modSourceLabels {
    "MPE PITCH", "CHANNEL AT", "POLY AT", "PITCH BEND", "FOOT PEDAL", "MOD WHEEL", "FILTER ENV", "AMP ENV",
    "LFO 1", "LFO 2", "LFO 3", "VELOCITY"
};

inline constexpr std::array<const char*, numModSources> modSourceHelp {
    "MPE pitch bend: each key's own bend, from sliding a finger on an MPE keyboard",
    "Channel aftertouch: the pressure on each key's channel (per key on an MPE keyboard)",
    "Polyphonic aftertouch: each key's own pressure",
    "The pitch bend wheel",
    "Foot pedal: CC11, expression",
    "The mod wheel: CC1",
    "The filter envelope: each key's own",
    "The amplitude envelope: each key's own",
    "LFO 1: each key's own when RETRIG is on",
    "LFO 2: each key's own when RETRIG is on",
    "LFO 3: each key's own when RETRIG is on",
    "Velocity: how hard each key was played, its own"
};

// Bipolar sources rest at 0 and give new routes a bipolar mapping; the others rest at -1.
inline constexpr std::array<bool, numModSources> modSourceBipolar {
    true, false, false, true, false, false, false, false, true, true, true, false
};

inline constexpr bool isBipolarSource (int source) noexcept
{
    // The range check lets an empty slot's -1 be asked about; it counts as unipolar.
    return source >= 0 && source < numModSources && modSourceBipolar[(std::size_t) source];
}

// The value a source holds at rest, in -1..1.
inline constexpr float modSourceRestValue (int source) noexcept
{
    // With a weight of 1, a unipolar route maps the rest value -1 to (1 - 1) / 2 = 0, so a source
    // at rest adds nothing.
    return isBipolarSource (source) ? 0.0f : -1.0f;
}

// Modulation targets; each is a parameter named by its ID in modTargetIds.
enum class ModTarget : int
{
    speed = 0, phase, onset, steady, coarse, fine, attack, decay, sustain, release, velocity, volume, cutoff,
    resonance, envAmount, filterVelocity, fAttack, fDecay, fSustain, fRelease, lfo1Rate, lfo1Fade, lfo2Rate,
    lfo2Fade, lfo3Rate, lfo3Fade, pan, spread, analog, fluctuations
};

// Saved projects name targets by these strings, so an ID has to stay as it is while its position
// may move along with the enum. A list that is too short still compiles and leaves null pointers
// at the end.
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
// The lag modes lie well above the source indices, so a via of 0 to 11 is always a source.
inline constexpr int viaSmooth = 100;
inline constexpr int viaSlow = 101;

inline constexpr bool isLagVia (int via) noexcept { return via == viaSmooth || via == viaSlow; }
inline constexpr bool isSourceVia (int via) noexcept { return via >= 0 && via < numModSources; }

inline constexpr int maxQuantSteps = 32;
inline constexpr int numScales = 12;
inline constexpr int maxScaleOctaves = 4;

// Rate and fade alternate in ModTarget, hence the step of 2: LFO index 2 gives 20 + 4 = 24,
// lfo3Rate.
inline constexpr int lfoRateTarget (int lfo) noexcept { return (int) ModTarget::lfo1Rate + 2 * lfo; }
inline constexpr int lfoFadeTarget (int lfo) noexcept { return (int) ModTarget::lfo1Fade + 2 * lfo; }

// One modulation route, a plain record copied by value. The defaults are those of an empty slot.
struct ModRoute
{
    // While source or target is -1, evaluateRoutes skips the route and ModulationModel refuses to
    // add it.
    int source = -1;
    int target = -1;
    float depth = 0.5f;
    bool bipolar = false;
    bool muted = false;
    int via = viaNone;
    // 0 to 1: the strength of a via source, or the length of a lag.
    float viaAmount = 0.0f;
    // Steps per unit, 0 for off. A value of 1 or more overrides scale.
    int quant = 0;
    int scale = 0;
    int scaleOct = 1;

    bool operator== (const ModRoute&) const = default;
};
} // namespace vt
