#pragma once

#include "platform/AudioWorkgroup.h"
#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vt
{
// Eight real-time threads that share a chunk's voices with the audio thread. The audio thread publishes
// a job over an index range, wakes two workers, claims indices itself and waits (yielding, never sleeping
// on a lock) until every index is done. Every thread that takes part wakes up to two more sleeping
// workers from a shared cursor before each claim, so the audio thread pays for two wake-ups, the rest
// are paid on the workers in parallel, and a worker the system runs late holds up no one's wake-up.
//
// A worker that runs out of indices spins briefly on the pool's dispatch counter before it sleeps: the
// next chunk of a long block follows within microseconds, and catching it costs no wake-up at all. When
// its last wait was short (blocks arriving back to back, as when a host renders offline or catches up)
// it spins longer, since a wake-up from sleep costs far more than such a gap.
//
// A host calls for a block once per block period, so a worker that took part in the last block expects
// the next one: it sleeps with a timeout that ends shortly before the next block is due, then spins until
// the dispatch comes or a bound after the due time passes. The audio thread then finds it awake, and
// waking it costs one store instead of a system call and the system's wake-up latency. After a few
// periods with no dispatch (the host stopped, or no voice sounds) it sleeps on its own wake word with no
// timeout, so an idle pool burns no core.
class ZavikWorkerPool
{
public:
    using JobFunction = void (*) (void* user, int index) noexcept;

    static constexpr int maxWorkers = 16;
    static constexpr int workerCount = 8;
    static constexpr int stopTimeoutMs = 2000;
    // Workers a thread wakes before each claim while some are still to wake.
    static constexpr int wakeFanOut = 2;
    // How long a worker out of work keeps looking for the next dispatch before it sleeps; a little
    // more than the engine needs between the chunks of a block.
    static constexpr int spinMicroseconds = 40;
    // The spin after a wait shorter than this; never more than a quarter of the block, so a host that
    // paces its blocks keeps the short spin unless the pool is busy most of each block anyway.
    static constexpr int longSpinMicroseconds = 250;
    // A worker expecting the next block wakes this long before it is due and spins up to as long after:
    // a sixteenth of the block period, within the bounds below. The lower bound covers the system's lateness
    // in ending a timed sleep (about 50 us, 110 us at the 99th percentile, measured on a virtual machine).
    static constexpr int minAnticipationMicroseconds = 100;
    static constexpr int maxAnticipationMicroseconds = 500;
    // Periods under this are not anticipated: the spin would fill too much of each.
    static constexpr int minAnticipatedPeriodMicroseconds = 1000;
    // Block periods after the last dispatch that a worker still expects another.
    static constexpr int anticipatedPeriods = 4;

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

    // Where a worker stands when the test hook is called, on that worker's thread.
    enum class WorkerStep
    {
        aboutToSleep,           // its spin found no dispatch; it has not yet marked itself asleep
        aboutToSleepUntilBlock, // it expects the next block and will sleep until shortly before it is due
        sleptUntilBlock,        // that sleep ended with no wake; it is about to spin for the block
        woken,                  // it saw a new dispatch and has not yet woken others or claimed
    };
    using WorkerHook = void (*) (void* user, WorkerStep step, int worker) noexcept;
    // Tests hold a worker at a step to force an ordering of the hand-over; null in the plug-in.
    void setWorkerHook (WorkerHook hook, void* user) noexcept;

private:
    // A worker's wake word: a wake count in the upper bits and, in bit 0, that the worker sleeps on it.
    static constexpr uint32_t sleepingBit = 1;
    static constexpr uint32_t wakeStep = 2;
    static constexpr std::size_t cacheLine = 64;

    class Worker : public juce::Thread
    {
    public:
        Worker (ZavikWorkerPool& owner, int index);
        ~Worker() override;
        void run() override;
        void wake() noexcept;

        ZavikWorkerPool& pool;
        const int index;
        bool realtime = false;

    private:
        using Clock = std::chrono::steady_clock;

        bool waitForDispatch() noexcept;
        bool spinUntil (Clock::time_point end) noexcept;
        bool sleepUntilWoken (const Clock::time_point* deadline) noexcept;
        void callHook (WorkerStep step) noexcept;

        int lastGeneration = -1;
        uint32_t seenDispatch = 0;
        uint32_t seenWake = 0;
        bool spinLong = false;
        WorkgroupToken token;
        // Written by the thread that wakes this worker; on its own line so neighbours never share it.
        alignas (cacheLine) std::atomic<uint32_t> wakeWord { 0 };
    };

    void claimAndRun (int self) noexcept;
    void wakePending (int self) noexcept;
    // When the next block is due after the last dispatch, for a worker that should be awake for it;
    // false when it is not expected (it took no part, or too many periods passed).
    bool nextBlockDue (int worker, std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point& due) const noexcept;
    static void runJobWithFlushToZero (JobFunction job, void* user, int index) noexcept;

    std::array<std::unique_ptr<Worker>, maxWorkers> workers;
    int count = 0;
    std::chrono::microseconds longSpin { spinMicroseconds };
    std::chrono::steady_clock::duration blockPeriod {};
    std::chrono::microseconds anticipation { 0 }; // zero: workers do not anticipate blocks
    int blockSize = 1;
    double sampleRate = 44100.0;
    std::mutex mutex;
    AudioWorkgroup workgroup;
    std::atomic<int> generation { 0 };
    bool requireRealtime = true;
    std::atomic<bool> sharing { false };
    std::atomic<WorkerHook> hook { nullptr };
    std::atomic<void*> hookUser { nullptr };

    // The published job: written by the audio thread before it bumps the dispatch counter, read by
    // every worker after it; spinning workers read this line while nobody writes it.
    alignas (cacheLine) JobFunction job = nullptr;
    void* user = nullptr;
    std::atomic<uint32_t> dispatchCount { 0 };
    // The audio thread's clock (steady_clock ticks) at the first dispatch of the last block, and how many
    // workers that dispatch could use; written only by the audio thread.
    std::atomic<int64_t> blockStart { 0 };
    std::atomic<int> blockHelpers { 0 };
    // The indices left: end in the upper half, the next to claim in the lower; every claimer adds one.
    alignas (cacheLine) std::atomic<uint64_t> range { 0 };
    // Indices claimed but not finished; the audio thread watches it fall to zero.
    alignas (cacheLine) std::atomic<int> outstanding { 0 };
    // The next worker to wake for this dispatch.
    alignas (cacheLine) std::atomic<int> wakeCursor { 0 };
};
} // namespace vt
