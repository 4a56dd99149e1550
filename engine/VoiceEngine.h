#pragma once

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

    // The sound the processor asks for; written only by the message thread.
    void requestSound (const LoopSet* sound) noexcept { pendingSound.exchange (sound, std::memory_order_acq_rel); }
    const LoopSet* getPendingSound() const noexcept { return pendingSound.load (std::memory_order_acquire); }

private:
    double sampleRate = 44100.0;
    std::atomic<ZavikWorkerPool*> workerPool { nullptr };
    std::atomic<const LoopSet*> pendingSound { nullptr };
};
} // namespace vt
