#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vt
{
// Plays the shaped snippet from the keys while SHAPE mode is on: up to 16 voices loop it at their keys'
// pitch, and a new sound fades in over 30 ms under the voices that play. render runs on the audio thread;
// addSound on the SHAPE job's thread.
class ShapePreview
{
public:
    static constexpr int numVoices = 16;

    // The shaped snippet made loopable: its tail is crossfaded into its head. Never changed once made.
    struct Sound
    {
        juce::AudioBuffer<float> audio;
        double fadeLength = 0.0; // samples in the crossfade; the loop restarts here
        double length = 0.0;
        double sampleRate = 44100.0;
        double rootNote = 60.0; // the (possibly fractional) key that plays the sound at its own speed
    };

    struct Voice
    {
        bool active = false;
        bool released = false;
        int note = 0;
        double position = 0.0; // sample frames of the sound, not wrapped
        float velocityGain = 1.0f;
        float level = 0.0f;
        juce::uint32 age = 0;
    };

    static std::shared_ptr<const Sound> makeSound (juce::AudioBuffer<float> audio, double sampleRate, double rootNote);

    // Queues the sound to start at the next block that gets the lock. Sounds no slot needs any more are freed
    // here, after the lock is released. Any thread but the audio thread; a null sound does nothing.
    void addSound (std::shared_ptr<const Sound> sound);

    // Adds the voices into output, which already holds the engine's signal. midi holds the block's note-ons
    // and note-offs for the preview. Allocates nothing.
    void render (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, float gain, float velocityAmount,
                 double pitchOffset) noexcept;

    // Not while render runs.
    void setSampleRate (double rate) noexcept { sampleRate = rate > 0.0 ? rate : 44100.0; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Audio thread: whether any preview voice still sounds.
    bool hasActiveVoice() const noexcept;
    // Audio thread, or any thread while render cannot run.
    const std::array<Voice, numVoices>& getVoices() const noexcept { return voices; }
    const Sound* getCurrentSound() const noexcept { return current; }
    const Sound* getIncomingSound() const noexcept { return next; }
    float getFade() const noexcept { return fade; }

    // Set when SHAPE mode ends: the next block releases every voice.
    std::atomic<bool> releaseAll { false };

    // Tests: called by addSound while it holds the lock.
    std::function<void()> whileAddingLocked;

private:
    void renderVoices (float* const* out, int channels, int from, int to, float gain, double pitchOffset) noexcept;
    void startNote (int key, int velocity, float velocityAmount) noexcept;
    void updateSlots() noexcept;

    std::atomic<int> lock { 0 };
    const Sound* current = nullptr;
    const Sound* next = nullptr;
    const Sound* pending = nullptr;
    std::vector<std::shared_ptr<const Sound>> keepAlive; // owns every sound a slot may point to

    float fade = 1.0f;
    std::array<Voice, numVoices> voices {};
    juce::uint32 ageCounter = 0;
    double sampleRate = 44100.0;
    float smoothedGain = 0.0f;
};
} // namespace vt
