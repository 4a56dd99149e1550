#pragma once

#include "engine/ModRoute.h"
#include <array>
#include <cstdint>
#include <vector>

namespace vt
{
struct RouteTable;
class ModulationModel;

// One scale of the scale quantiser: bit k of the mask is set when the note k semitones above the
// unmodulated value belongs to the scale.
struct ScaleDef
{
    const char* name;
    uint16_t mask;
};

inline constexpr std::array<ScaleDef, numScales> scaleTable { {
    { "Off", 0 },
    { "Chromatic", 4095 },
    { "Major", 2741 },
    { "Minor", 1453 },
    { "Dorian", 1709 },
    { "Phrygian", 1451 },
    { "Lydian", 2773 },
    { "Mixolydian", 1717 },
    { "Pent Maj", 661 },
    { "Pent Min", 1193 },
    { "Blues", 1257 },
    { "Whole tone", 1365 },
} };

// Spans and windows of the pitch targets in semitones: "coarse" covers -24..24 semitones, so one
// normalised unit is 48; "fine" covers -100..100 cents, one unit being 2 semitones.
inline constexpr float coarseSpanSemitones = 48.0f;
inline constexpr float coarseWindowSemitones = 24.0f;
inline constexpr float fineSpanSemitones = 2.0f;
inline constexpr float fineWindowSemitones = 1.0f;

float quantiseSteps (float value, int steps, bool bipolar) noexcept;
float quantiseToScale (float value, int scale, int octaves) noexcept;
float quantisePitchToScale (float value, int scale, int octaves, float span, float window) noexcept;

// Step or scale quantising of a route's mapped source value, quant winning over scale.
float quantiseRouteValue (float value, const ModRoute& route) noexcept;

// Adds each unmuted route's contribution into offsets[numModTargets]. values and weights hold one
// entry per source (weights may be null: all 1); lags holds one entry per route slot and belongs
// to the caller; dt is the elapsed time in seconds (0 at a voice start). Real-time safe.
void evaluateRoutes (const ModRoute* routes, int count, const float* values, const float* weights, float* lags,
                     double dt, float* offsets) noexcept;

// The same over the block's route table; does nothing without one.
void evaluateRoutes (const RouteTable* table, const float* values, const float* weights, float* lags, double dt,
                     float* offsets) noexcept;

// ModulationModel::targetModulation over a copy of the route list (ModulationModel::copyRoutes), for readers
// that must not touch the live list while a host may replace it.
float targetModulation (const ModulationModel& model, const std::vector<ModRoute>& routes, int target) noexcept;
} // namespace vt
