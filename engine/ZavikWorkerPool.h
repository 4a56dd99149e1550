#pragma once

#include "platform/AudioWorkgroup.h"
#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <semaphore>

namespace vt
{
// Eight real-time threads that share a chunk's voices with the audio thread. The audio thread publishes
// a job over an index range, wakes at most as many workers as there are indices, claims indices itself
// and waits (yielding, never sleeping on a lock) until every index is done.
class ZavikWorkerPool
{
public:
    using JobFunction = void (*) (void* user, int index) noexcept;

    static constexpr int maxWorkers = 16;
    static constexpr int workerCount = 8;
    static constexpr int stopTimeoutMs = 2000;

    ZavikWorkerPool() = default;
    ~ZavikWorkerPool();

    // Stops any workers, then starts numWorkers (1..maxWorkers) named "VT-RT-Worker-<i>"; the plug-in
    // always starts eight, benchmarks compare fewer.
    void start (int blockSize, double sampleRate, int numWorkers = workerCount);
    void stop();

    void setWorkgroup (const AudioWorkgroup& newWorkgroup);

    // Audio thread: runs job(user, i) for i in 0..count-1 spread over the workers and this thread.
    void dispatch (JobFunction job, void* user, int count) noexcept;

    // Whether the engine should share its voices with the workers. Workers that run at an ordinary
    // priority can be preempted holding a voice while the audio thread waits for it; measured under
    // load that is worse than rendering every voice on the audio thread, so by default the pool is
    // only used when all its workers started as real-time threads.
    bool sharesWork() const noexcept { return sharing.load (std::memory_order_acquire); }
    void setRequireRealtimeWorkers (bool required) noexcept { requireRealtime = required; }

    int getNumWorkers() const noexcept { return count; }
    int getBlockSize() const noexcept { return blockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    juce::StringArray getWorkerNames() const;
    int getNumRealtimeWorkers() const noexcept;

private:
    class Worker : public juce::Thread
    {
    public:
        Worker (ZavikWorkerPool& owner, int index);
        ~Worker() override;
        void run() override;
        void wake() noexcept { wakeUp.release(); }

        ZavikWorkerPool& pool;
        const int index;
        int lastGeneration = -1;
        WorkgroupToken token;
        std::binary_semaphore wakeUp { 0 };
        bool realtime = false;
    };

    void claimAndRun() noexcept;
    static void runJobWithFlushToZero (JobFunction job, void* user, int index) noexcept;

    std::array<std::unique_ptr<Worker>, maxWorkers> workers;
    int count = 0;
    int blockSize = 1;
    double sampleRate = 44100.0;
    std::mutex mutex;
    AudioWorkgroup workgroup;
    std::atomic<int> generation { 0 };
    JobFunction job = nullptr;
    void* user = nullptr;
    std::atomic<int> outstanding { 0 };
    std::atomic<uint64_t> range { 0 };
    bool requireRealtime = true;
    std::atomic<bool> sharing { false };
};
} // namespace vt
