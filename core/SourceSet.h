#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace vt
{
// The recording's normalisation choice, on the un-reversed timeline; off is {false, 0, 0}.
struct NormaliseSettings
{
    bool whole = false;
    double from = 0.0;
    double to = 0.0;

    bool selectionInForce() const noexcept { return ! whole && to > from; }
    bool operator== (const NormaliseSettings&) const = default;
};

// One recording's playable sources, replaced whole and never changed once made.
struct SourceSet
{
    struct Entry
    {
        juce::String name;
        juce::AudioBuffer<float> buffer;
    };

    juce::String filePath;
    double sampleRate = 44100.0;
    int64_t lengthInSamples = 0;
    bool truncated = false;
    int64_t serial = 0;
    std::vector<Entry> entries;
    juce::String modelName, deviceName;
    double separationSeconds = 0.0;

    const Entry* find (const juce::String& name) const noexcept
    {
        for (auto& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};
} // namespace vt
