#pragma once

#include "engine/ModRoute.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

namespace vt
{
// What the audio thread hands the engine each block: the audio copy of the routes and, per target,
// whether an unmuted route reaches it, the parameter's normalised base value and its range.
struct RouteTable
{
    const ModRoute* routes = nullptr; // the modulation model's audio copy
    int count = 0;
    int version = 0;
    std::array<bool, numModTargets> modulated {};
    std::array<float, numModTargets> base {};
    std::array<const juce::NormalisableRange<float>*, numModTargets> ranges {};
    std::array<juce::RangedAudioParameter*, numModTargets> parameters {};
};
} // namespace vt
