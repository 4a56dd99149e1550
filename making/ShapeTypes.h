#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace vt
{
struct SourceSet;

// The latest SHAPE result, replaced whole under the SHAPE mutex.
struct ShapeResult
{
    struct Span
    {
        double sourceStart = 0.0;
        int start = 0;
        int length = 0;
        double ratio = 1.0;
    };

    std::shared_ptr<juce::AudioBuffer<float>> audio;
    std::vector<Span> spans;
    double sampleRate = 44100.0;
    const SourceSet* source = nullptr;
    juce::String sourceName;
};

// The complete input of a SHAPE job, compared every 30 ms to decide whether new work is needed.
struct ShapeRequest
{
    bool valid = false;
};
} // namespace vt
