#include "engine/ZavikWorkerPool.h"
#include <gtest/gtest.h>
#include <random>

namespace
{
struct DispatchRecord
{
    static constexpr int maxIndices = 32;
    std::array<std::atomic<int>, maxIndices> hits {};
    std::atomic<int> denormalsOff { 0 };
};

void countIndex (void* user, int index) noexcept
{
    auto& record = *static_cast<DispatchRecord*> (user);
    record.hits[(size_t) index].fetch_add (1, std::memory_order_relaxed);
    // Flush-to-zero is on for every job, whichever thread runs it.
    volatile float tiny = 1.0e-38f;
    if (tiny * 1.0e-3f == 0.0f)
        record.denormalsOff.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

TEST (WorkerPool, EveryIndexRunsExactlyOncePerDispatch)
{
    vt::ZavikWorkerPool pool;
    pool.start (128, 48000.0);
    ASSERT_EQ (pool.getNumWorkers(), 8);

    std::mt19937 random (7);
    std::uniform_int_distribution<int> voices (2, 32);
    DispatchRecord record;
    // Enough rounds (about 850,000 voice jobs) to interleave wake-ups, late workers and the audio
    // thread's own claims; fewer under the sanitizers, which slow every atomic.
   #if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int rounds = 5000;
   #else
    constexpr int rounds = 50000;
   #endif
    long expectedJobs = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const int k = voices (random);
        for (auto& hit : record.hits)
            hit.store (0, std::memory_order_relaxed);
        pool.dispatch (countIndex, &record, k);
        expectedJobs += k;
        for (int i = 0; i < DispatchRecord::maxIndices; ++i)
            ASSERT_EQ (record.hits[(size_t) i].load(), i < k ? 1 : 0) << "round " << round << " index " << i;
    }
    EXPECT_EQ (record.denormalsOff.load(), expectedJobs);
    pool.stop();
    EXPECT_EQ (pool.getNumWorkers(), 0);
}

TEST (WorkerPool, WithoutWorkersTheCallerRunsEveryIndex)
{
    vt::ZavikWorkerPool pool;
    DispatchRecord record;
    pool.dispatch (countIndex, &record, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (record.hits[(size_t) i].load(), 1);
    EXPECT_EQ (record.denormalsOff.load(), 5);
}

TEST (WorkerPool, RestartKeepsEightNamedWorkers)
{
    vt::ZavikWorkerPool pool;
    for (int i = 0; i < 3; ++i)
    {
        pool.start (i == 0 ? 0 : 256, i == 1 ? 0.0 : 96000.0);
        EXPECT_EQ (pool.getNumWorkers(), 8);
        EXPECT_EQ (pool.getWorkerNames().size(), 8);
        EXPECT_EQ (pool.getWorkerNames()[7], "VT-RT-Worker-7");
    }
    EXPECT_EQ (pool.getBlockSize(), 256);
    pool.setWorkgroup ({}); // workers rejoin at their next wake-up
    DispatchRecord record;
    pool.dispatch (countIndex, &record, 3);
    EXPECT_EQ (record.hits[0] + record.hits[1] + record.hits[2], 3);
}

TEST (WorkerPool, SharesWorkOnlyWithRealtimeWorkersUnlessTold)
{
    vt::ZavikWorkerPool pool;
    EXPECT_FALSE (pool.sharesWork());
    pool.start (128, 48000.0);
    EXPECT_EQ (pool.sharesWork(), pool.getNumRealtimeWorkers() == 8) << pool.getNumRealtimeWorkers() << " real-time workers";

    pool.setRequireRealtimeWorkers (false);
    pool.start (128, 48000.0);
    EXPECT_TRUE (pool.sharesWork());
    pool.stop();
    EXPECT_FALSE (pool.sharesWork());
}
