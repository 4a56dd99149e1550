#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace vt
{
struct SourceSet;

// Where one snippet part lies in the shaped audio and where it came from in the source.
struct ShapedPart
{
    double sourceStart = 0.0; // s on the recording
    int shapedStart = 0;      // first sample in the shaped audio
    int length = 0;           // samples in the shaped audio
    double ratio = 1.0;       // source samples per shaped sample: the pitch ratio the part was retuned by
};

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
