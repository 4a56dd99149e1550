#pragma once

#include "making/Recipe.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace vt
{
// Per band, its loop at each level: level v is the same seamless loop at sampleRate / 2^v, length >> v
// samples, two channels (left = mid + side, right = mid - side).
struct BandLoopTable : std::vector<std::vector<juce::AudioBuffer<float>>>
{
    using std::vector<std::vector<juce::AudioBuffer<float>>>::vector;

    // The one block the built versions' buffers refer to (null when every buffer owns its samples): copies of
    // the table share it, and it goes with the last of them. The samples never change once built.
    std::shared_ptr<const float> samples;

    void clear() noexcept
    {
        std::vector<std::vector<juce::AudioBuffer<float>>>::clear();
        samples.reset();
    }
};

// One method's loops, envelopes and display arrays.
struct Method
{
    bool available = false;
    juce::String whyNot;
    int32_t length = 0;            // loop length at level 0, equal to recipe.length
    double sampleRate = 48000.0;   // rate of level 0
    double rootHz = 0.0;           // 0 when the snippet has no pitch in range
    float gain = 1.0f;             // applies to the method's loops, not to the attack loops
    BandLoopTable bandLoops;       // a method that is not banded keeps its single loop as band 0
    BandLoopTable phaseBandLoops;  // empty when the recipe has no phase layer
    bool banded = false;
    std::vector<float> bandLowHz;
    int32_t numFrames = 0;
    double frameSeconds = 0.01;
    std::vector<float> envelope;   // numFrames x bands, frame after frame
    std::vector<float> pitchCents; // empty or numFrames values
    float wobbleCents = 0.0f;
    std::vector<float> envelopeLeft;
    std::vector<float> envelopeRight;
    std::vector<float> bandLevelDb;
    std::vector<float> spectrumDb;
    std::vector<float> harmonicDb;
    Recipe recipe;

    int numBands() const noexcept { return (int) bandLoops.size(); }

    // What a voice needs before it can sound: the method was made and has loops.
    bool isPlayable() const noexcept { return available && ! bandLoops.empty(); }
};
} // namespace vt
