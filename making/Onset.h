#pragma once

#include "making/Method.h"

namespace vt
{
// The attack model, replayed before the loop.
struct Onset
{
    bool available = false;
    double seconds = 0.0;
    int32_t numFrames = 0;
    int32_t taperFrames = 1;       // last frames over which the attack hands over to the loop
    double frameSeconds = 0.005;
    std::vector<float> shape;      // numFrames x bands: factor on the method's steady band loop
    std::vector<float> gains;      // numFrames x bands: level of the attack noise band loop
    std::vector<float> cents;      // empty or numFrames values
    float maxCents = 0.0f;
    BandLoopTable bandLoops;       // at the methods' sample rate, rebuilt from the recipe
    std::vector<float> bandLowHz;
    int32_t length = 0;            // equal to recipe.length
    Recipe recipe;                 // no phase layer, powerOne set

    int numBands() const noexcept { return (int) bandLoops.size(); }

    bool isPlayable() const noexcept { return available && numFrames > 0 && ! bandLoops.empty(); }
};
} // namespace vt
