#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>

namespace vt
{
// Plays the recording (or the joined snippets) to the output. Guarded by a small spin lock that the
// audio thread only ever tries once per block.
class AuditionPlayer
{
public:
    void setOutputRate (double rate) noexcept { outputRate = rate > 0.0 ? rate : 44100.0; }
    double getOutputRate() const noexcept { return outputRate; }
    double getSourceRate() const noexcept { return sourceRate; }

    // Everything below `publishedPlaying` is read and written only while holding lock.
    std::atomic<int32_t> lock { 0 }; // 0 free, 1 held
    const juce::AudioBuffer<float>* buffer = nullptr; // owned by the source set or the joined copy
    double position = 0.0;
    double endPosition = 0.0;
    double startPosition = 0.0;
    double sourceRate = 44100.0;
    double outputRate = 44100.0;
    bool playing = false;

    std::atomic<bool> publishedPlaying { false };
    std::atomic<double> publishedSeconds { 0.0 };
};
} // namespace vt
