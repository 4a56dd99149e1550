#include "engine/ZavikWorkerPool.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sched.h>
#include <vector>
#include <thread>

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

// Rounds of the stress tests; fewer under the sanitizers, which slow every atomic.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int stressRounds = 5000;
#else
constexpr int stressRounds = 50000;
#endif

// One dispatch of k indices over every worker: each index below k must run once, none above.
testing::AssertionResult eachIndexRunsOnce (vt::ZavikWorkerPool& pool, DispatchRecord& record, int k, bool moreInBlock)
{
    for (auto& hit : record.hits)
        hit.store (0, std::memory_order_relaxed);
    pool.dispatch (countIndex, &record, k, vt::ZavikWorkerPool::unknownCost, moreInBlock);
    for (int i = 0; i < DispatchRecord::maxIndices; ++i)
        if (record.hits[(size_t) i].load() != (i < k ? 1 : 0))
            return testing::AssertionFailure() << "index " << i << " of " << k << " ran " << record.hits[(size_t) i].load() << " times";
    return testing::AssertionSuccess();
}
} // namespace

TEST (ClaimRange, ClaimsFromEitherEndTakeEachIndexOnceAndKeepTheTag)
{
    struct Row
    {
        uint32_t tag;
        int count;
        const char* claims; // F: from the front, B: from the back
        std::vector<int> indices;
    };
    const Row rows[] {
        { 1, 0, "FB", { -1, -1 } },
        { 1, 1, "BF", { 0, -1 } },
        { 1, 1, "FB", { 0, -1 } },
        { 7, 4, "FBFBFB", { 0, 3, 1, 2, -1, -1 } },
        { 7, 3, "BBBB", { 2, 1, 0, -1 } },
        { 7, 3, "FFFF", { 0, 1, 2, -1 } },
        { 0xffffffffu, 0xffff, "BF", { 0xfffe, 0 } },  // the widest range leaves the tag whole
        { 0xffffffffu, 0x10000, "F", { 0 } },          // more than a range holds is cut to what it holds
        { 5, -3, "F", { -1 } },
    };
    for (const auto& row : rows)
    {
        auto range = vt::ClaimRange::open (row.tag, row.count);
        for (size_t i = 0; i < row.indices.size(); ++i)
        {
            const auto claim = row.claims[i] == 'F' ? range.claimFront() : range.claimBack();
            EXPECT_EQ (claim.index, row.indices[i]) << row.count << " indices, claims " << row.claims << ", claim " << i;
            EXPECT_EQ (claim.rest.tag(), row.tag) << row.count << " indices, claims " << row.claims << ", claim " << i;
            EXPECT_EQ (claim.index < 0, range.isEmpty());
            range = vt::ClaimRange::fromWord (claim.rest.word());
        }
    }

    // Any mix of ends hands out every index once and then nothing.
    std::mt19937 random (3);
    for (int count = 0; count <= vt::ZavikWorkerPool::maxIndices; ++count)
    {
        auto range = vt::ClaimRange::open (9, count);
        std::vector<int> taken;
        for (int i = 0; i < count + 2; ++i)
        {
            const auto claim = random() % 2 == 0 ? range.claimFront() : range.claimBack();
            if (claim.index >= 0)
                taken.push_back (claim.index);
            range = claim.rest;
        }
        std::sort (taken.begin(), taken.end());
        ASSERT_EQ ((int) taken.size(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ (taken[(size_t) i], i) << count << " indices";
        EXPECT_TRUE (range.isEmpty());
    }
}

TEST (WorkerPool, EveryIndexRunsExactlyOncePerDispatch)
{
    vt::ZavikWorkerPool pool;
    pool.start (128, 48000.0);
    ASSERT_EQ (pool.getNumWorkers(), 8);

    std::mt19937 random (7);
    std::uniform_int_distribution<int> voices (2, 32);
    DispatchRecord record;
    // Enough rounds (about 850,000 voice jobs) to interleave wake-ups, late workers and the audio
    // thread's own claims.
    long expectedJobs = 0;
    for (int round = 0; round < stressRounds; ++round)
    {
        const int k = voices (random);
        ASSERT_TRUE (eachIndexRunsOnce (pool, record, k, false)) << "round " << round;
        expectedJobs += k;
    }
    EXPECT_EQ (record.denormalsOff.load(), expectedJobs);
    pool.stop();
    EXPECT_EQ (pool.getNumWorkers(), 0);
}

TEST (WorkerPool, ClaimsFromBothEndsNeverMeetOnOneIndex)
{
    // The audio thread claims from the front and the workers from the back of one word. Dispatches of two
    // indices that eight spinning workers all reach: most of their claims fail, each failure moving the end
    // below the start, and the next dispatch must still hand every index out once.
    vt::ZavikWorkerPool pool;
    pool.start (128, 48000.0);
    DispatchRecord record;
    for (int round = 0; round < stressRounds; ++round)
    {
        // A wide dispatch now and then wakes every worker; the narrow ones that follow find them spinning.
        ASSERT_TRUE (eachIndexRunsOnce (pool, record, round % 50 == 0 ? 32 : 2, true)) << "round " << round;
    }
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

//==============================================================================
// Forced orderings of the hand-over between the audio thread and the workers. A gate holds one worker
// at a step of its wait; the job the audio thread runs first opens the gate and then waits (a bounded
// while, so a fault fails instead of hanging) for the workers it expects to take part.
namespace
{
constexpr auto gateTimeout = std::chrono::seconds (5);

struct WorkerGate
{
    std::mutex mutex;
    std::condition_variable changed;
    vt::ZavikWorkerPool::WorkerStep step = vt::ZavikWorkerPool::WorkerStep::woken;
    int heldWorker = -1;
    bool armed = false;
    bool holding = false;
    bool releaseOnExit = false;
    int holds = 0;
    int releases = 0;
    std::chrono::steady_clock::time_point heldAt;
    std::array<int, vt::ZavikWorkerPool::maxWorkers> sleepChecks {};
    std::array<int, vt::ZavikWorkerPool::maxWorkers> asleepMarks {};

    static void hook (void* user, vt::ZavikWorkerPool::WorkerStep s, int worker) noexcept
    {
        auto& self = *static_cast<WorkerGate*> (user);
        std::unique_lock<std::mutex> lock (self.mutex);
        if (s == vt::ZavikWorkerPool::WorkerStep::aboutToSleep)
            ++self.sleepChecks[(size_t) worker];
        if (s == vt::ZavikWorkerPool::WorkerStep::markingAsleep)
            ++self.asleepMarks[(size_t) worker];
        if (self.armed && s == self.step && worker == self.heldWorker)
        {
            self.armed = false;
            self.holding = true;
            self.heldAt = std::chrono::steady_clock::now();
            ++self.holds;
            self.changed.notify_all();
            // Held until the next openGate, or (when asked) until the pool tells this worker to end.
            const int released = self.releases;
            const auto deadline = std::chrono::steady_clock::now() + gateTimeout;
            while (self.releases == released && std::chrono::steady_clock::now() < deadline
                   && ! (self.releaseOnExit && juce::Thread::currentThreadShouldExit()))
                self.changed.wait_for (lock, std::chrono::milliseconds (1));
            self.holding = false;
        }
        self.changed.notify_all();
    }

    void arm (vt::ZavikWorkerPool::WorkerStep s, int worker)
    {
        std::lock_guard<std::mutex> lock (mutex);
        step = s;
        heldWorker = worker;
        armed = true;
    }

    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, gateTimeout, [&] { return holding; });
    }

    // The gate has held a worker `count` times since the pool started.
    bool waitForHold (int count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, gateTimeout, [&] { return holds >= count; });
    }

    // Every worker has finished its spin at least `times` times, so from here only a wake moves it.
    bool waitUntilPastSpin (int workers, int times = 1)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, gateTimeout, [&]
        {
            for (int w = 0; w < workers; ++w)
                if (sleepChecks[(size_t) w] < times)
                    return false;
            return true;
        });
    }

    // The worker has come to marking itself asleep at least once, so a hold armed at markingAsleep from
    // here catches its next sleep, not the one it is still on its way to after the spin.
    bool waitUntilMarkingAsleep (int worker)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, gateTimeout, [&] { return asleepMarks[(size_t) worker] > 0; });
    }

    // Lets a held worker go on; a worker reaching its armed step later is held again.
    void openGate()
    {
        std::lock_guard<std::mutex> lock (mutex);
        ++releases;
        changed.notify_all();
    }
};

// Which thread ran each index. The audio thread's first index opens the gate (when there is one) and
// waits until `awaited` different workers have run an index; with holdWorkers each worker's index waits
// for that too, so one worker cannot take every index before the others arrive.
struct HandOverJob
{
    static constexpr int maxIndices = 32;
    std::thread::id audioThread = std::this_thread::get_id();
    WorkerGate* gate = nullptr;
    int awaited = 0;
    bool holdWorkers = false;
    std::chrono::milliseconds awaitFor = gateTimeout;
    std::atomic<bool> timedOut { false };
    std::atomic<bool> audioStarted { false };
    std::array<std::atomic<int>, maxIndices> hits {};
    std::array<std::atomic<bool>, maxIndices> onWorker {};
    std::mutex mutex;
    std::vector<std::thread::id> workers;
    std::atomic<int> workerCount { 0 };

    int ranOnWorkers() const
    {
        int n = 0;
        for (const auto& w : onWorker)
            n += w.load() ? 1 : 0;
        return n;
    }

    void waitForWorkers()
    {
        const auto deadline = std::chrono::steady_clock::now() + awaitFor;
        while (workerCount.load() < awaited)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                timedOut = true;
                return;
            }
            std::this_thread::yield();
        }
    }

    static void run (void* user, int index) noexcept
    {
        auto& self = *static_cast<HandOverJob*> (user);
        self.hits[(size_t) index].fetch_add (1);
        const auto id = std::this_thread::get_id();
        if (id != self.audioThread)
        {
            self.onWorker[(size_t) index] = true;
            {
                std::lock_guard<std::mutex> lock (self.mutex);
                if (std::find (self.workers.begin(), self.workers.end(), id) == self.workers.end())
                    self.workers.push_back (id);
                self.workerCount = (int) self.workers.size();
            }
            if (self.holdWorkers)
                self.waitForWorkers();
            return;
        }
        if (self.audioStarted.exchange (true))
            return;
        if (self.gate != nullptr)
            self.gate->openGate();
        self.waitForWorkers();
    }
};

struct PoolWithGate
{
    explicit PoolWithGate (int workers, int blockSize = 128)
    {
        pool.setWorkerHook (&WorkerGate::hook, &gate);
        pool.start (blockSize, 48000.0, workers);
    }
    ~PoolWithGate()
    {
        gate.openGate();
        pool.stop();
    }

    WorkerGate gate;
    vt::ZavikWorkerPool pool;
};
} // namespace

TEST (WorkerPoolHandOver, AWakeBetweenTheSpinAndTheSleepIsNotLost)
{
    PoolWithGate p (1);
    ASSERT_TRUE (p.gate.waitUntilPastSpin (1));

    // The worker sleeps; one dispatch wakes it, it takes an index, spins, and at its next sleep check
    // the gate holds it: after the spin, before it marks itself asleep.
    p.gate.arm (vt::ZavikWorkerPool::WorkerStep::aboutToSleep, 0);
    HandOverJob first;
    first.awaited = 1;
    p.pool.dispatch (&HandOverJob::run, &first, 2);
    ASSERT_FALSE (first.timedOut.load()) << "a sleeping worker was not woken";
    ASSERT_TRUE (p.gate.waitUntilHolding());

    // This dispatch's wake lands while the worker is held there; the gate opens after it.
    HandOverJob second;
    second.gate = &p.gate;
    second.awaited = 1;
    p.pool.dispatch (&HandOverJob::run, &second, 2);
    EXPECT_FALSE (second.timedOut.load()) << "the worker slept through a wake that came before it slept";
    EXPECT_TRUE (second.onWorker[1].load());
    EXPECT_EQ (second.hits[0].load() + second.hits[1].load(), 2);
}

TEST (WorkerPoolHandOver, AWorkerLateForOneDispatchRunsTheNextOnesJob)
{
    PoolWithGate p (1);
    ASSERT_TRUE (p.gate.waitUntilPastSpin (1));

    // The worker is woken for the first dispatch but held before it claims; the audio thread does that
    // dispatch alone and publishes the next, whose first index lets the worker go.
    p.gate.arm (vt::ZavikWorkerPool::WorkerStep::woken, 0);
    HandOverJob first;
    p.pool.dispatch (&HandOverJob::run, &first, 3);
    ASSERT_TRUE (p.gate.waitUntilHolding());

    HandOverJob second;
    second.gate = &p.gate;
    second.awaited = 1;
    p.pool.dispatch (&HandOverJob::run, &second, 4);

    EXPECT_FALSE (second.timedOut.load()) << "the late worker took no index of the dispatch it woke into";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (first.hits[(size_t) i].load(), 1) << "first dispatch, index " << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (second.hits[(size_t) i].load(), 1) << "second dispatch, index " << i;
    EXPECT_EQ (first.ranOnWorkers(), 0);
    EXPECT_GE (second.ranOnWorkers(), 1);
}

TEST (WorkerPoolHandOver, AWorkerHeldAfterItsWakeDelaysNoOtherWake)
{
    // Three sleeping workers; the first the audio thread wakes is held before it wakes anyone. The other
    // two must still be woken (by the audio thread, or by each other) and take an index each.
    PoolWithGate p (3);
    ASSERT_TRUE (p.gate.waitUntilPastSpin (3));

    p.gate.arm (vt::ZavikWorkerPool::WorkerStep::woken, 0);
    HandOverJob job;
    job.awaited = 2;
    job.holdWorkers = true;
    p.pool.dispatch (&HandOverJob::run, &job, 4);

    EXPECT_FALSE (job.timedOut.load()) << "a held worker kept the others asleep";
    EXPECT_EQ (job.workerCount.load(), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (job.hits[(size_t) i].load(), 1) << "index " << i;
    EXPECT_TRUE (p.gate.waitUntilHolding());
}

TEST (WorkerPoolHandOver, IdleWorkersStopSpinningAndSleep)
{
    // After work, every worker ends its spin and reaches its sleep check again; a spin with no end
    // would keep a core busy while the pool idles.
    PoolWithGate p (4);
    ASSERT_TRUE (p.gate.waitUntilPastSpin (4));
    for (int round = 0; round < 3; ++round)
    {
        HandOverJob job;
        job.awaited = 4; // every worker takes part
        job.holdWorkers = true;
        p.pool.dispatch (&HandOverJob::run, &job, 5);
        ASSERT_FALSE (job.timedOut.load()) << "round " << round;
    }
    EXPECT_TRUE (p.gate.waitUntilPastSpin (4, 2));
}

TEST (WorkerPoolHandOver, AWorkerCatchingBackToBackDispatchesStillSleepsOnceIdle)
{
    // Dispatches that follow each other at once put the worker on its longer spin; that spin must still
    // end, or a pool that rendered back to back would keep a core busy after the host stops.
    PoolWithGate p (1);
    ASSERT_TRUE (p.gate.waitUntilPastSpin (1));

    int checksBeforeLast = 0;
    for (int round = 0; round < 200; ++round)
    {
        HandOverJob job;
        job.awaited = 1; // the worker takes part in every round, so it is spinning when the next one comes
        {
            std::lock_guard<std::mutex> lock (p.gate.mutex);
            checksBeforeLast = p.gate.sleepChecks[0];
        }
        p.pool.dispatch (&HandOverJob::run, &job, 2);
        ASSERT_FALSE (job.timedOut.load()) << "round " << round;
    }
    EXPECT_TRUE (p.gate.waitUntilPastSpin (1, checksBeforeLast + 1)) << "the worker kept spinning after the last dispatch";
}

TEST (WorkerPoolHandOver, AWakeLandingAsTheWorkerMarksItselfAsleepIsNotLost)
{
    // The worker has read its wake word and found no wake; the gate holds it just before it marks itself
    // asleep in that word. A wake landing there changes the word without a system call (nobody sleeps yet),
    // so only an exchange that fails on the changed word keeps the worker from sleeping through it.
    PoolWithGate p (1);
    ASSERT_TRUE (p.gate.waitUntilMarkingAsleep (0));
    HandOverJob first;
    first.awaited = 1;
    p.gate.arm (vt::ZavikWorkerPool::WorkerStep::markingAsleep, 0);
    p.pool.dispatch (&HandOverJob::run, &first, 2);
    ASSERT_FALSE (first.timedOut.load());
    ASSERT_TRUE (p.gate.waitUntilHolding());

    HandOverJob second;
    second.gate = &p.gate;
    second.awaited = 1;
    p.pool.dispatch (&HandOverJob::run, &second, 2);
    EXPECT_FALSE (second.timedOut.load()) << "the worker slept through a wake that landed as it marked itself asleep";
    EXPECT_TRUE (second.onWorker[1].load());
}

TEST (WorkerPoolHandOver, AClaimedIndexThatNoWorkerStartedIsRunByTheAudioThread)
{
    // The worker claims an index and is held before it starts it, as a worker the system stops running
    // would be. The audio thread must not wait for it: it runs that index itself, and the worker, let go
    // later, must not run it a second time nor an index of the next dispatch it never claimed.
    PoolWithGate p (1);
    ASSERT_TRUE (p.gate.waitUntilPastSpin (1));
    p.gate.arm (vt::ZavikWorkerPool::WorkerStep::claimed, 0);

    // The audio thread's index waits until the worker holds its claim, so the claim is surely the worker's.
    struct Job
    {
        WorkerGate* gate;
        std::thread::id audio = std::this_thread::get_id();
        std::array<std::atomic<int>, 2> hits {};
        std::array<std::atomic<bool>, 2> onAudio {};
        std::atomic<bool> waited { false };
        static void run (void* user, int index) noexcept
        {
            auto& self = *static_cast<Job*> (user);
            self.hits[(size_t) index].fetch_add (1);
            if (std::this_thread::get_id() == self.audio)
            {
                self.onAudio[(size_t) index] = true;
                if (! self.waited.exchange (true))
                    self.gate->waitUntilHolding();
            }
        }
    } job { &p.gate };

    const auto start = std::chrono::steady_clock::now();
    p.pool.dispatch (&Job::run, &job, 2);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT (took, gateTimeout - std::chrono::seconds (1)) << "the audio thread waited on a claim that was never started";
    EXPECT_EQ (job.hits[0].load(), 1);
    EXPECT_EQ (job.hits[1].load(), 1);
    EXPECT_TRUE (job.onAudio[0].load() && job.onAudio[1].load());
    EXPECT_EQ (p.pool.getLastDispatchStats().takenBack, 1);

    // A later dispatch runs while the worker still holds its stale claim; then the worker goes on.
    DispatchRecord record;
    p.pool.dispatch (countIndex, &record, 2);
    p.gate.openGate();
    ASSERT_TRUE (p.gate.waitUntilPastSpin (1, 2));
    EXPECT_EQ (job.hits[0].load() + job.hits[1].load(), 2) << "the worker ran the index it had lost";
    EXPECT_EQ (record.hits[0].load(), 1);
    EXPECT_EQ (record.hits[1].load(), 1) << "the stale claim ran an index of the next dispatch";
}

namespace
{
// The schedule this thread last asked for through the pool: tests see what a worker took even where the
// system refuses real-time priorities.
thread_local vt::ThreadSchedule askedForHere {};
bool recordSchedule (vt::ThreadSchedule schedule) noexcept
{
    askedForHere = schedule;
    return true;
}
} // namespace

TEST (WorkerPoolHandOver, AWorkerHeldBetweenDispatchesRendersNoneOfTheNextAtTheOldSchedule)
{
    // The worker takes the first dispatch's schedule and is held (after it claimed an index, or after its
    // wake); the audio thread finishes that dispatch alone, moves to another schedule and dispatches again,
    // and the gate opens. Every index of the second dispatch the worker renders must be at the new schedule,
    // higher or lower.
    using Step = vt::ZavikWorkerPool::WorkerStep;
    struct Row
    {
        Step step;
        vt::ThreadSchedule first, second;
    };
    for (const auto& row : { Row { Step::claimed, { SCHED_FIFO, 80 }, { SCHED_FIFO, 10 } },
                             Row { Step::claimed, { SCHED_FIFO, 10 }, { SCHED_FIFO, 80 } },
                             Row { Step::woken, { SCHED_FIFO, 80 }, { SCHED_RR, 10 } } })
    {
        SCOPED_TRACE (testing::Message() << "held at step " << (int) row.step << ", " << row.first.priority << " then "
                                         << row.second.priority);
        PoolWithGate p (1);
        p.pool.setScheduleApplier (&recordSchedule);
        ASSERT_TRUE (p.gate.waitUntilPastSpin (1));

        // Held at the claim, the worker has taken the first schedule; held at its wake, it may not have.
        p.gate.arm (row.step, 0);
        p.pool.follow (row.first);
        struct HoldJob
        {
            WorkerGate* gate;
            std::thread::id audio = std::this_thread::get_id();
            std::atomic<bool> waited { false };
            static void run (void* user, int) noexcept
            {
                auto& self = *static_cast<HoldJob*> (user);
                if (std::this_thread::get_id() == self.audio && ! self.waited.exchange (true))
                    self.gate->waitUntilHolding();
            }
        } hold { &p.gate };
        p.pool.dispatch (&HoldJob::run, &hold, 2);
        ASSERT_TRUE (p.gate.waitUntilHolding());

        p.pool.follow (row.second);
        struct Job
        {
            HandOverJob handOver;
            std::array<vt::ThreadSchedule, HandOverJob::maxIndices> seen {};
            static void run (void* user, int index) noexcept
            {
                auto& self = *static_cast<Job*> (user);
                self.seen[(size_t) index] = askedForHere;
                HandOverJob::run (&self.handOver, index);
            }
        } job;
        job.handOver.gate = &p.gate;
        job.handOver.awaited = 1;
        constexpr int indices = 6;
        p.pool.dispatch (&Job::run, &job, indices);

        EXPECT_FALSE (job.handOver.timedOut.load()) << "the worker took no part in the second dispatch";
        for (int i = 0; i < indices; ++i)
        {
            EXPECT_EQ (job.handOver.hits[(size_t) i].load(), 1) << "index " << i;
            if (job.handOver.onWorker[(size_t) i].load())
            {
                EXPECT_EQ (job.seen[(size_t) i], row.second) << "index " << i << " rendered at " << job.seen[(size_t) i].policy
                                                            << "/" << job.seen[(size_t) i].priority;
            }
        }
    }
}

TEST (WorkerPoolHandOver, TheAudioThreadWakesTwoWorkersAndTheyWakeTheRest)
{
    // Eight sleeping workers and 32 indices: every worker must take part, but the audio thread pays for two
    // wake-ups only; the woken workers wake the others.
    PoolWithGate p (8);
    ASSERT_TRUE (p.gate.waitUntilPastSpin (8));
    HandOverJob job;
    job.awaited = 8;
    job.holdWorkers = true;
    p.pool.dispatch (&HandOverJob::run, &job, 32);
    EXPECT_FALSE (job.timedOut.load()) << job.workerCount.load() << " workers took part";
    EXPECT_EQ (p.pool.getLastDispatchStats().helpers, 8);
    EXPECT_LE (p.pool.getLastDispatchStats().wakes, vt::ZavikWorkerPool::wakeFanOut);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (job.hits[(size_t) i].load(), 1);
}

TEST (WorkerPool, HelpersWokenGrowWithTheWorkTwoWakesEach)
{
    // Every wake (each helper's, and one for the audio thread's own share of a shared chunk) must be paid
    // with two wakes' worth of work, so the CPU burnt stays within 1.5 times the work.
    constexpr int64_t wake = vt::ZavikWorkerPool::wakeCostNanos;
    struct Row
    {
        int most;
        int64_t expectedNanos;
        int64_t wakeCost;
        int helpers;
    };
    const Row rows[] {
        { 8, 0, wake, 0 },
        { 8, wake, wake, 0 },             // less than the wake itself: serial
        { 8, 4 * wake - 1, wake, 0 },
        { 8, 4 * wake, wake, 1 },         // the crossover: the helper's wake and the audio thread's
        { 8, 6 * wake - 1, wake, 1 },
        { 8, 6 * wake, wake, 2 },
        { 8, 18 * wake, wake, 8 },
        { 8, 100 * wake, wake, 8 },
        { 2, 100 * wake, wake, 2 },       // no more helpers than indices to share
        { 0, 100 * wake, wake, 0 },
        { 8, 460000, 115000, 1 },         // at the default cost: serial below 460 us of voices
        { 8, 459999, 115000, 0 },
        { 8, 1400000, 115000, 5 },        // 32 banded voices at 128 samples
        { 8, 460000, 230000, 0 },         // the same work on a machine whose wakes cost twice as much
        { 8, 1400000, 230000, 2 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vt::ZavikWorkerPool::helpersForCost (row.most, row.expectedNanos, row.wakeCost), row.helpers)
            << "at most " << row.most << ", " << row.expectedNanos << " ns of work, " << row.wakeCost << " ns a wake";
}

TEST (WorkerPool, WorkThatWouldMakeTheBlockLateIsSharedWhateverTheWakesCost)
{
    // Rendered alone, work of half the audio's duration or more leaves the block little room: it is shared
    // with enough helpers that each thread renders at most a quarter of that duration.
    struct Row
    {
        int most;
        int64_t expectedNanos;
        int64_t wakeCost;
        int64_t periodNanos;
        int helpers;
    };
    const Row rows[] {
        { 8, 399999, 250000, 800000, 0 },   // below half the period, and not paying for a wake: serial
        { 8, 400000, 250000, 800000, 1 },   // half the period
        { 8, 800000, 250000, 800000, 3 },   // the whole period: four quarters
        { 8, 2520000, 400000, 800000, 8 },  // 3.15 periods, at the dearest wake the pool reckons with
        { 2, 800000, 250000, 800000, 2 },   // no more helpers than indices to share
        { 0, 800000, 250000, 800000, 0 },
        { 8, 800000, 250000, 0, 0 },        // duration not known: the wake cost decides
        { 8, 2000000, 115000, 8000000, 7 }, // work that pays for more wakes than it needs is shared as ever
        { 8, 600000, 10000, 800000, 8 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vt::ZavikWorkerPool::helpersForCost (row.most, row.expectedNanos, row.wakeCost, row.periodNanos), row.helpers)
            << "at most " << row.most << ", " << row.expectedNanos << " ns of work in " << row.periodNanos << " ns, "
            << row.wakeCost << " ns a wake";
}

TEST (WorkerPool, OnlyWorkThatPaysForAWakeUpIsShared)
{
    vt::ZavikWorkerPool pool;
    pool.start (128, 48000.0);
    constexpr int64_t wake = 50000;
    pool.assumeWakeCost (wake);
    ASSERT_EQ (pool.getWakeCostNanos(), wake);
    struct Row
    {
        int indices;
        int64_t expectedNanos;
        int helpers;
        int64_t periodNanos = 0;
    };
    for (const auto& row : { Row { 32, wake, 0 }, Row { 32, 4 * wake - 1, 0 }, Row { 32, 4 * wake, 1 }, Row { 32, 6 * wake, 2 },
                             Row { 32, 100 * wake, 8 }, Row { 3, 100 * wake, 2 }, Row { 1, 100 * wake, 0 },
                             Row { 32, vt::ZavikWorkerPool::unknownCost, 8 }, Row { 49, 100 * wake, 0 },
                             Row { 32, 2 * wake - 1, 0, 4 * wake }, Row { 32, 2 * wake, 1, 4 * wake }, Row { 32, 4 * wake - 1, 3, 4 * wake } })
    {
        EXPECT_EQ (pool.helpersFor (row.indices, row.expectedNanos, row.periodNanos), row.helpers)
            << row.indices << " indices, " << row.expectedNanos << " ns in " << row.periodNanos << " ns";
        if (row.indices > DispatchRecord::maxIndices)
            continue;
        // Work too cheap to share runs on the caller alone and wakes nobody.
        struct OnCaller
        {
            std::thread::id caller = std::this_thread::get_id();
            std::atomic<int> elsewhere { 0 }, hits { 0 };
            static void run (void* user, int) noexcept
            {
                auto& self = *static_cast<OnCaller*> (user);
                self.hits.fetch_add (1);
                if (std::this_thread::get_id() != self.caller)
                    self.elsewhere.fetch_add (1);
            }
        } job;
        pool.dispatch (&OnCaller::run, &job, row.indices, row.expectedNanos, false, row.periodNanos);
        EXPECT_EQ (job.hits.load(), row.indices);
        EXPECT_EQ (pool.getLastDispatchStats().helpers, row.helpers);
        if (row.helpers == 0)
        {
            EXPECT_EQ (job.elsewhere.load(), 0);
            EXPECT_EQ (pool.getLastDispatchStats().wakes, 0);
        }
    }

    // Measured again, the cost is never reckoned below the default however cheap this machine's wakes are.
    pool.assumeWakeCost (0);
    EXPECT_GE (pool.getWakeCostNanos(), vt::ZavikWorkerPool::wakeCostNanos);
    EXPECT_LE (pool.getWakeCostNanos(), vt::ZavikWorkerPool::maxWakeCostNanos);
}
