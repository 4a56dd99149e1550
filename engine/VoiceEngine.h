#pragma once

#include "engine/EngineParams.h"
#include "engine/ModRoute.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>

namespace vt
{
class ZavikWorkerPool;
struct LoopSet;

// The 32-voice engine that renders the made sound on the audio thread.
class VoiceEngine
{
public:
    void prepare (double rate) noexcept { sampleRate = rate > 0.0 ? rate : 44100.0; }
    void setWorkerPool (ZavikWorkerPool* pool) noexcept { workerPool.store (pool, std::memory_order_release); }
    ZavikWorkerPool* getWorkerPool() const noexcept { return workerPool.load (std::memory_order_acquire); }
    double getSampleRate() const noexcept { return sampleRate; }

    // Adds the block's voices into buffer while playing midi. Stand-in until the voices exist: silent.
    void renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const EngineParams& params) noexcept
    {
        juce::ignoreUnused (buffer, midi, params);
    }

    // The block's modulation of each target by the global sources, in normalised units.
    std::array<float, numModTargets> globalOffsets {};

private:
    double sampleRate = 44100.0;
    std::atomic<ZavikWorkerPool*> workerPool { nullptr };
};
} // namespace vt
