#pragma once

#include "engine/VoiceEngine.h"
#include <memory>
#include <vector>

namespace vt::test
{
inline constexpr juce::int64 defaultEngineSeed = 20260101;

// The engine seeds its generators from the system; tests seed them from one number instead.
void seedEngine (VoiceEngine& engine, juce::int64 seed = defaultEngineSeed);

// A prepared, seeded engine on the heap (it is too large for a test's stack frame).
std::unique_ptr<VoiceEngine> makeEngine (double sampleRate = 48000.0, juce::int64 seed = defaultEngineSeed);

// Parameters that leave a voice unscaled: velocity sensitivity off, no attack, 32 voices, method 0.
// The amplitude still slews up over its first millisecond (rampGain).
EngineParams plainParams();

// The gain of a voice's sample i (0 = its first) with attack 0: the 1 ms slew of its amplitude.
float rampGain (int sample, double sampleRate = 48000.0);

void addNoteOn (juce::MidiBuffer& midi, int position, int note, float velocity, int channel = 1);
void addNoteOff (juce::MidiBuffer& midi, int position, int note, int channel = 1);
void addController (juce::MidiBuffer& midi, int position, int controller, int value, int channel = 1);

// Renders one block into a fresh cleared buffer and returns it.
juce::AudioBuffer<float> renderOneBlock (VoiceEngine& engine, int samples, const juce::MidiBuffer& midi,
                                         const EngineParams& params, int channels = 2);

// Renders silent blocks until the engine has adopted its pending sound; false when it never does.
bool renderUntilAdopted (VoiceEngine& engine, const EngineParams& params, int blockSize = 64, int maxBlocks = 1000);

// Records every chunk the engine renders, with the sound it was playing after the chunk.
class ChunkRecorder
{
public:
    struct Entry
    {
        VoiceEngine::ChunkInfo chunk;
        const LoopSet* currentSound = nullptr;
        bool allRenderedFinished = false;   // every voice rendered in the chunk ended in it
        uint32_t busyLanes = 0;
        std::array<float, maxChunkSamples> lane {};   // the watched lane's samples
    };

    explicit ChunkRecorder (VoiceEngine& engine, int watchedLane = VoiceEngine::lanePan);
    ~ChunkRecorder();

    std::vector<Entry> entries;

private:
    static void onChunk (void* user, const VoiceEngine& engine, const VoiceEngine::ChunkInfo& chunk) noexcept;

    VoiceEngine& engine;
    int watchedLane;
};
} // namespace vt::test
