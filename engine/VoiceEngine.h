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

    std::atomic<const LoopSet*> pendingSound { nullptr }; // written by the message thread
    std::atomic<const LoopSet*> currentSound { nullptr }; // written by the audio thread

private:
    double sampleRate = 44100.0;
    std::atomic<ZavikWorkerPool*> workerPool { nullptr };
};
} // namespace vt
