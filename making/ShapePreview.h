#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>

namespace vt
{
// Plays the shaped snippet from the keys while SHAPE mode is on.
class ShapePreview
{
public:
    static constexpr int numVoices = 16;

    struct Voice
    {
        bool active = false;
        bool released = false;
        int note = 0;
        double position = 0.0;
        float velocityGain = 1.0f;
        float level = 0.0f;
        juce::uint32 age = 0;
    };

    void setSampleRate (double rate) noexcept { sampleRate = rate > 0.0 ? rate : 44100.0; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Adds the preview voices into output while playing midi. Stand-in until the player has sounds:
    // keys take and free voices, nothing sounds.
    void render (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, float gain, float velocityAmount,
                 double pitchOffset) noexcept
    {
        juce::ignoreUnused (output, gain, velocityAmount, pitchOffset);
        for (const auto event : midi)
        {
            if (event.numBytes < 3 || (event.data[0] & 0xf0) < 0x80 || (event.data[0] & 0xf0) > 0x90)
                continue;
            const int key = event.data[1];
            if ((event.data[0] & 0xf0) == 0x90 && event.data[2] > 0)
            {
                for (auto& v : voices)
                    if (! v.active)
                    {
                        v = Voice { true, false, key, 0.0, 1.0f, 0.0f, ++ageCounter };
                        break;
                    }
            }
            else
                for (auto& v : voices)
                    if (v.active && v.note == key)
                        v.active = false;
        }
    }

    // Audio thread: whether any preview voice still sounds.
    bool hasActiveVoice() const noexcept
    {
        for (const auto& v : voices)
            if (v.active)
                return true;
        return false;
    }

    std::atomic<bool> releaseAll { false };

private:
    std::array<Voice, numVoices> voices {};
    juce::uint32 ageCounter = 0;
    double sampleRate = 44100.0;
};
} // namespace vt
