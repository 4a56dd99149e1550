#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>

namespace vt
{
// What MAKE measured in the snippet.
struct Measured
{
    bool pitched = false;
    double pitchHz = 0.0;
    double aperiodicity = 1.0;
    double pitchSpreadCents = 0.0;
    double movementRateHz = 0.0;
    double harmonicPercent = 0.0;
    double onsetSeconds = 0.0;     // the onset's seconds when it is available, else 0
    double steadyStart = 0.0;      // seconds from the snippet start
    double steadyEnd = 0.0;
    bool onsetSettled = true;
    double toneChangeDb = 0.0;
    double fundamentalDropDb = 0.0;
    int32_t toneWarning = 0;
    double trebleLossDb = 0.0;
    // How far the part after the attack end, which the loop is made from, lies under the snippet's loudest 50 ms.
    double loopDropDb = 0.0;
    int32_t suggestion = 1;        // the method index advised
    juce::String suggestionReason;
};
} // namespace vt
