// What the worker pool costs beyond the work it shares: CPU time, never wall time, with bounds loose enough
// for a loaded machine and the sanitizers, yet far below what a spinning or anticipating pool burns.
#include "engine/ZavikWorkerPool.h"
#include "platform/RealtimeThread.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace
{
using namespace std::chrono_literals;

std::chrono::nanoseconds cpuClock (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return std::chrono::seconds (t.tv_sec) + std::chrono::nanoseconds (t.tv_nsec);
}

std::chrono::nanoseconds processCpu()
{
    return cpuClock (CLOCK_PROCESS_CPUTIME_ID);
}

// Every index burns `each` of its own thread's CPU time; the total burned is the work done.
struct BurnJob
{
    std::chrono::nanoseconds each { 15us };
    std::atomic<int64_t> burnedNanos { 0 };

    static void run (void* user, int) noexcept
    {
        auto& self = *static_cast<BurnJob*> (user);
        const auto start = cpuClock (CLOCK_THREAD_CPUTIME_ID);
        auto now = start;
        while (now - start < self.each)
            now = cpuClock (CLOCK_THREAD_CPUTIME_ID);
        self.burnedNanos.fetch_add ((now - start).count(), std::memory_order_relaxed);
    }
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr auto period = std::chrono::microseconds (1333); // 64 samples at 48 kHz
constexpr int voices = 16;

// Blocks as a host paces them: each at its due time, two chunks each (the first with another to come).
void playPacedBlocks (vt::ZavikWorkerPool& pool, BurnJob& job, int blocks)
{
    auto due = std::chrono::steady_clock::now();
    const int64_t expected = voices * std::chrono::nanoseconds (job.each).count();
    for (int b = 0; b < blocks; ++b)
    {
        due += period;
        std::this_thread::sleep_until (due);
        pool.dispatch (&BurnJob::run, &job, voices, expected, true);
        pool.dispatch (&BurnJob::run, &job, voices, expected, false);
    }
}

// Burns a worker's CPU clock, as a dear return to sleep does, each time it goes to sleep: after its dispatch
// is done, so the audio thread's own part of the cost (its wake calls and its wait) stays as it was.
void burnOnWake (void*, vt::ZavikWorkerPool::WorkerStep step, int) noexcept
{
    if (step != vt::ZavikWorkerPool::WorkerStep::aboutToSleep)
        return;
    const auto start = cpuClock (CLOCK_THREAD_CPUTIME_ID);
    while (cpuClock (CLOCK_THREAD_CPUTIME_ID) - start < 300us) {}
}

// Blocks back to back, as a host rendering offline sends them, which puts the workers on their longer spin.
void playBackToBack (vt::ZavikWorkerPool& pool, BurnJob& job, int blocks)
{
    for (int b = 0; b < blocks; ++b)
        pool.dispatch (&BurnJob::run, &job, voices, vt::ZavikWorkerPool::unknownCost, b % 2 == 0);
}
} // namespace

TEST (WorkerPoolCost, AnIdlePoolBurnsNoCpu)
{
    vt::ZavikWorkerPool pool;
    pool.setRequireRealtimeWorkers (false);
    pool.start (blockSize, sampleRate);
    BurnJob job;
    playPacedBlocks (pool, job, 100);
    playBackToBack (pool, job, 200);

    // Past every spin a worker may still be in, the pool only sleeps.
    std::this_thread::sleep_for (50ms);
    const auto before = processCpu();
    std::this_thread::sleep_for (500ms);
    const auto burned = processCpu() - before;
    EXPECT_LT (burned, 25ms) << std::chrono::duration<double, std::milli> (burned).count() << " ms of CPU in 500 ms of idling";
}

TEST (WorkerPoolCost, PacedBlocksCostLittleMoreThanTheWorkTheyShare)
{
    vt::ZavikWorkerPool pool;
    pool.setRequireRealtimeWorkers (false);
    pool.start (blockSize, sampleRate);
    // A wake cost low enough that the 240 us of each chunk is shared with several workers.
    pool.assumeWakeCost (20000);
    BurnJob job;
    playPacedBlocks (pool, job, 20); // the workers have run once

    job.burnedNanos = 0;
    const auto before = processCpu();
    playPacedBlocks (pool, job, 400);
    const auto burned = processCpu() - before;
    const auto work = std::chrono::nanoseconds (job.burnedNanos.load());

    // Waking, claiming, the short spin between a block's chunks and the caller's wait for the last voice
    // come on top of the work: about as much again on a virtual machine under heavy load, where every wake-up
    // costs tens of microseconds. A pool that spins through the gaps between blocks burns twenty times more.
    EXPECT_LT (burned, 10 * work + 200ms) << "work " << std::chrono::duration<double, std::milli> (work).count() << " ms, CPU "
                                         << std::chrono::duration<double, std::milli> (burned).count() << " ms";
}

TEST (WorkerPoolCost, TheWakeCostFollowsWhatHelpersReallyCost)
{
    if (vt::currentThreadCpuNanos() < 0)
        GTEST_SKIP() << "no CPU clock per thread here";
    // Workers whose every wake costs 300 us of CPU: the pool's estimate must climb to that, and work that paid
    // for a helper at the default cost no longer does.
    vt::ZavikWorkerPool pool;
    pool.setRequireRealtimeWorkers (false);
    pool.setWorkerHook (&burnOnWake, nullptr);
    pool.start (blockSize, sampleRate, 2);
    EXPECT_EQ (pool.getWakeCostNanos(), vt::ZavikWorkerPool::wakeCostNanos);
    EXPECT_EQ (pool.helpersFor (voices, 4 * vt::ZavikWorkerPool::wakeCostNanos), 1);

    BurnJob job;
    for (int round = 0; round < 80; ++round)
    {
        std::this_thread::sleep_for (2ms); // long enough that the workers sleep between dispatches
        pool.dispatch (&BurnJob::run, &job, 4, vt::ZavikWorkerPool::unknownCost);
    }
    EXPECT_GT (pool.getWakeCostNanos(), 200000) << pool.getWakeCostNanos() << " ns reckoned per wake";
    EXPECT_EQ (pool.helpersFor (voices, 4 * vt::ZavikWorkerPool::wakeCostNanos), 0);
    pool.stop();
}

TEST (WorkerPoolCost, AStopEndsPromptlyWhateverTheWorkersAreDoing)
{
    // Workers spinning for the next chunk, asleep, or just woken: each stop must end them all at once, not
    // after a time-out per worker.
    for (int round = 0; round < 3; ++round)
    {
        vt::ZavikWorkerPool pool;
        pool.setRequireRealtimeWorkers (false);
        pool.start (blockSize, sampleRate);
        BurnJob job;
        if (round == 0)
            pool.dispatch (&BurnJob::run, &job, voices, vt::ZavikWorkerPool::unknownCost, true);
        else if (round == 1)
            playPacedBlocks (pool, job, 50);
        else
            playBackToBack (pool, job, 50);

        const auto start = std::chrono::steady_clock::now();
        pool.stop();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT (took, 1s) << "round " << round << ": " << std::chrono::duration<double> (took).count() << " s";
        EXPECT_EQ (pool.getNumWorkers(), 0);
    }
}
