#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

namespace vt
{
inline constexpr int numModTargets = 30;

// What the audio thread hands the engine each block: the audio copy of the routes and, per target,
// the parameter with its normalisable range.
struct RouteTable
{
    std::array<juce::RangedAudioParameter*, numModTargets> parameters {};
    std::array<const juce::NormalisableRange<float>*, numModTargets> ranges {};
};
} // namespace vt
