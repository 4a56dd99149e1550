#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace vt
{
// The recording a separation starts from, with what the caller needs back to place the stems.
struct SeparationInput
{
    juce::String name;
    double sampleRate = 44100.0;
    int length = 0;
    bool truncated = false;
    juce::uint32 serial = 0;
    std::shared_ptr<const juce::AudioBuffer<float>> audio; // one or two channels at sampleRate
};

// One separated stem at the recording's rate and length, with the model's channels.
struct SeparatedStem
{
    juce::String name; // lower case
    std::shared_ptr<const juce::AudioBuffer<float>> buffer;
};

// What a finished separation hands over.
struct SeparatedStems
{
    SeparationInput input;
    std::vector<SeparatedStem> stems;
    juce::String modelName, deviceName;
    double separationSeconds = 0.0; // the model's run
};
} // namespace vt
