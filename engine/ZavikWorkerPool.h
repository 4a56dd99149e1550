#pragma once

#include "platform/AudioWorkgroup.h"
#include "platform/RealtimeThread.h"
#include <juce_core/juce_core.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vt
{
// The indices of one dispatch still to claim, with the dispatch's tag, in one word: the audio thread claims
// from the front, the workers from the back, each by one compare-and-swap of the whole word, so no index is
// claimed twice, and a claim made for one dispatch never takes an index of the next (its tag differs).
class ClaimRange
{
public:
    static constexpr int maxCount = 0xffff;

    constexpr ClaimRange() noexcept = default;
    // Indices 0..count-1 (count within 0..maxCount) of the dispatch with that tag.
    static constexpr ClaimRange open (uint32_t tag, int count) noexcept
    {
        const auto n = (uint64_t) std::clamp (count, 0, maxCount);
        return ClaimRange ((uint64_t) tag << 32 | n << 16);
    }
    static constexpr ClaimRange fromWord (uint64_t word) noexcept { return ClaimRange (word); }
    constexpr uint64_t word() const noexcept { return bits; }

    constexpr uint32_t tag() const noexcept { return (uint32_t) (bits >> 32); }
    // The next index from the front, and one past the next from the back.
    constexpr int front() const noexcept { return (int) (bits & 0xffffu); }
    constexpr int back() const noexcept { return (int) ((bits >> 16) & 0xffffu); }
    constexpr bool isEmpty() const noexcept { return front() >= back(); }

    // The index a claim from that end takes and the range left after it; index -1 (the range unchanged)
    // when nothing is left to claim.
    struct Claim;
    constexpr Claim claimFront() const noexcept;
    constexpr Claim claimBack() const noexcept;

private:
    constexpr explicit ClaimRange (uint64_t word) noexcept : bits (word) {}
    uint64_t bits = 0;
};

struct ClaimRange::Claim
{
    int index;
    ClaimRange rest;
};

constexpr ClaimRange::Claim ClaimRange::claimFront() const noexcept
{
    return isEmpty() ? Claim { -1, *this } : Claim { front(), ClaimRange (bits + 1) };
}

constexpr ClaimRange::Claim ClaimRange::claimBack() const noexcept
{
    return isEmpty() ? Claim { -1, *this } : Claim { back() - 1, ClaimRange (bits - (uint64_t (1) << 16)) };
}

// Eight real-time threads that share a chunk's voices with the audio thread. The audio thread publishes
// a job over an index range, wakes at most two workers, claims indices itself (from the front of the range,
// the workers from the back) and waits until every index is done. A woken worker first wakes up to two more sleeping workers from a shared cursor, then claims, so the
// audio thread pays for two wake-ups and a worker the system runs late holds up no one's wake-up.
//
// Workers run at the scheduling class and priority of the audio thread that dispatches to them, never above
// (they would pre-empt the host's own audio thread and its sound server) and never below (the audio thread
// would wait on a worker that any thread between the two can pre-empt). followCallingThread, called on the
// audio thread each block, reads that schedule. A worker joins each dispatch once, through the one place
// that takes the schedule; it claims only indices of the dispatch it joined (the claim range carries the
// dispatch's tag) and leaves when the tag changes, so a worker held up between two dispatches never renders
// the next one at the previous schedule. When a worker cannot take it, the engine renders serially.
//
// An index is claimed from the range and then started; the audio thread, once the range is exhausted, takes
// back every claimed index no worker has started and runs it itself, so it only ever waits on voices that are
// being rendered.
//
// Only as many workers are woken as the chunk's expected cost pays for. Each helper costs about a wake (the
// CPU its wake-up, hand-over, spin and return to sleep take beyond its work), and so does the audio thread's
// own share of a shared chunk (its wake calls, its wait for the last voices, voices' state moving between
// cores); the pool burns at most half as much again as the work it shares, so a chunk needs two wakes' worth
// of work for each helper and two more. Cheaper chunks render on the audio thread alone, which is then also
// faster than waiting for a sleeping worker. The pool keeps a running estimate of the wake cost from its own
// threads' CPU clocks, since it varies between machines and with their load. A chunk that would take half its
// own duration or more rendered serially is shared whatever the wakes cost, with enough helpers that no
// thread's share exceeds a quarter of that duration: there CPU spent matters less than a block that is late.
//
// A worker out of work spins briefly only when more chunks of the same block follow (or blocks arrive back to
// back, as when a host renders offline or catches up); otherwise it sleeps on its own wake word with no
// timeout, so an idle or lightly loaded pool burns no core.
class ZavikWorkerPool
{
public:
    using JobFunction = void (*) (void* user, int index) noexcept;

    static constexpr int maxWorkers = 16;
    static constexpr int workerCount = 8;
    static constexpr int stopTimeoutMs = 2000;
    // Workers the audio thread wakes, and that each woken worker wakes, while some are still to wake.
    static constexpr int wakeFanOut = 2;
    // How long a worker out of work keeps looking for the next chunk of the same block before it sleeps; a
    // little more than the engine needs between the chunks of a block.
    static constexpr int spinMicroseconds = 40;
    // The spin after a wait shorter than this (blocks back to back); never more than a quarter of the block,
    // so a host that paces its blocks gets no spin between them.
    static constexpr int longSpinMicroseconds = 250;
    // The least CPU a helper is reckoned to cost per dispatch beyond its work: what one cost measured whole
    // (the pool's CPU less serial rendering's, per helper) on a loaded virtual machine, where every system call
    // is dear. The pool's own threads see only part of it (not the voices' state moving between cores, nor the
    // system's work for them on other threads), so what they measure only ever raises it.
    static constexpr int64_t wakeCostNanos = 115000;
    // The most the measured wake cost may reach: one preempted worker must not talk the pool into rendering
    // serially for good (no helper, no new measurement).
    static constexpr int64_t maxWakeCostNanos = 400000;
    // Work each wake must be paid with: 2 keeps the CPU the pool burns within 1.5 times the work it shares.
    static constexpr int64_t workPerWakeCost = 2;
    // Serial work of at least 1/urgentShare of the chunk's duration is shared whatever the wakes cost, each
    // thread's share then at most 1/urgentSplit of that duration.
    static constexpr int64_t urgentShare = 2;
    static constexpr int64_t urgentSplit = 4;
    // Indices one dispatch may hand out; more are rendered by the caller alone.
    static constexpr int maxIndices = 48;
    static constexpr int64_t unknownCost = -1;

    // What the audio thread did in its last dispatch, for tests and benchmarks; written by it only.
    struct DispatchStats
    {
        int helpers = 0;   // workers the dispatch could use
        int wakes = 0;     // workers the audio thread woke itself
        int yields = 0;    // time slices it gave up while waiting
        int takenBack = 0; // indices claimed by a worker that had not started them, run by the audio thread
    };

    ZavikWorkerPool() = default;
    ~ZavikWorkerPool();

    // Stops any workers, then starts numWorkers (1..maxWorkers) named "VT-RT-Worker-<i>"; the plug-in
    // always starts eight, benchmarks compare fewer.
    void start (int blockSize, double sampleRate, int numWorkers = workerCount);
    void stop();

    void setWorkgroup (const AudioWorkgroup& newWorkgroup);

    // Audio thread, once per block before any dispatch: workers take this thread's schedule before they next
    // take part, and whether the voices are shared is decided for the block.
    void followCallingThread() noexcept;
    // The same with the schedule given: what followCallingThread does with the calling thread's.
    void follow (ThreadSchedule audioSchedule) noexcept;

    // Audio thread: runs job(user, i) for i in 0..count-1 spread over the workers and this thread.
    // expectedNanos is what the indices are expected to cost rendered one after the other (unknownCost: use
    // every worker); moreInBlock says another dispatch follows within the same block; periodNanos is the
    // duration of the audio the indices render (0: not known).
    void dispatch (JobFunction job, void* user, int count, int64_t expectedNanos = unknownCost, bool moreInBlock = false,
                   int64_t periodNanos = 0) noexcept;

    // Whether the engine should share its voices with the workers: they started as real-time threads (unless
    // told not to require it), the calling audio thread is real-time, and they could take its schedule.
    // Workers that run at an ordinary priority can be preempted holding a voice while the audio thread
    // waits for it; measured under load that is worse than rendering every voice on the audio thread.
    bool sharesWork() const noexcept { return sharing.load (std::memory_order_acquire); }
    void setRequireRealtimeWorkers (bool required) noexcept { requireRealtime = required; }

    // Helpers worth waking for work of that expected cost over audio of that duration (unknownCost: all);
    // 0 means render serially.
    int helpersFor (int count, int64_t expectedNanos, int64_t periodNanos = 0) const noexcept;
    // The decision itself: of at most `most` helpers, those that work of expectedNanos pays for at wakeCost
    // each, or more when the work rendered serially would take half of periodNanos or more (0: not known).
    static int helpersForCost (int most, int64_t expectedNanos, int64_t wakeCost, int64_t periodNanos = 0) noexcept;
    // What the pool now reckons one helper costs per dispatch beyond its work: wakeCostNanos, or more where its
    // threads measured more, or what assumeWakeCost fixed.
    int64_t getWakeCostNanos() const noexcept;
    // Fixes the wake cost the decision uses (0: measure it, as the plug-in does); tests that need cheap work
    // shared, whatever this machine's wake-ups cost, fix a low one.
    void assumeWakeCost (int64_t nanos) noexcept { assumedWakeCost.store (std::max<int64_t> (nanos, 0), std::memory_order_relaxed); }
    const DispatchStats& getLastDispatchStats() const noexcept { return stats; }
    // The schedule the workers follow, as last read on the audio thread.
    ThreadSchedule getFollowedSchedule() const noexcept { return ThreadSchedule::unpack (wantedSchedule.load (std::memory_order_relaxed)); }

    int getNumWorkers() const noexcept { return count; }
    int getBlockSize() const noexcept { return blockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    juce::StringArray getWorkerNames() const;
    int getNumRealtimeWorkers() const noexcept;

    // Where a worker stands when the test hook is called, on that worker's thread.
    enum class WorkerStep
    {
        aboutToSleep,   // its spin found no dispatch; it has not yet marked itself asleep
        markingAsleep,  // it read its wake word and found no wake; it is about to mark itself asleep in it
        woken,          // it saw a new dispatch and has not yet taken the schedule, woken others or claimed
        claimed,        // it claimed an index and has not yet started it
    };
    using WorkerHook = void (*) (void* user, WorkerStep step, int worker) noexcept;
    // Tests hold a worker at a step to force an ordering of the hand-over; null in the plug-in.
    void setWorkerHook (WorkerHook hook, void* user) noexcept;
    // How a worker takes a schedule: applyToCurrentThread in the plug-in; tests record what was asked for
    // where the system refuses real-time priorities.
    using ScheduleApplier = bool (*) (ThreadSchedule schedule) noexcept;
    void setScheduleApplier (ScheduleApplier applier) noexcept { scheduleApplier.store (applier, std::memory_order_release); }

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
        // Takes part in the dispatch now published, unless it joined it already or nothing is left to claim.
        bool joinDispatch() noexcept;
        // Called before each sleep: what the time awake since the last one cost beyond the jobs run.
        void reportWakeCost() noexcept;
        bool spinUntil (Clock::time_point end) noexcept;
        bool sleepUntilWoken() noexcept;
        void callHook (WorkerStep step) noexcept;

        int lastGeneration = -1;
        uint32_t seenDispatch = 0;
        uint32_t seenWake = 0;
        uint32_t joinedTag = 0;
        uint64_t appliedSchedule = 0;
        bool hasApplied = false;
        bool spinLong = false;
        // Since the last sleep: the thread's CPU clock then (-1: none yet), its jobs' time, dispatches joined.
        int64_t cpuAtSleep = -1;
        int64_t jobNanos = 0;
        int dispatchesJoined = 0;
        WorkgroupToken token;
        // Written by the thread that wakes this worker; on its own line so neighbours never share it.
        alignas (cacheLine) std::atomic<uint32_t> wakeWord { 0 };
    };

    // range: a ClaimRange. started: one bit per index started, under the low 16 bits of the dispatch's tag in
    // bits 48..63.
    static constexpr int tagShift = 48;
    static constexpr uint64_t indexBits = (uint64_t (1) << maxIndices) - 1;
    static uint64_t startedTag (uint32_t tag) noexcept { return (uint64_t) (tag & 0xffffu) << tagShift; }

    // Takes the schedule the audio thread asked for; false when this worker cannot (it must not take part).
    bool followSchedule (uint64_t& applied, bool& hasApplied) noexcept;
    // An index of the dispatch with that tag, from the front for the audio thread and from the back for a
    // worker; -1 once none is left or the dispatch is no longer the current one.
    int claim (uint32_t tag, bool fromFront) noexcept;
    // Claims and runs indices of the dispatch with that tag until there are none; returns the time in jobs.
    int64_t claimAndRun (int self, uint32_t tag) noexcept;
    // Marks index of the dispatch with that tag started; false when another thread started it, or the
    // dispatch is over.
    bool tryStart (uint32_t tag, uint32_t index) noexcept;
    void runIndex (uint32_t index) noexcept;
    void takeBackUnstarted (uint32_t tag, int end) noexcept;
    void waitForOutstanding() noexcept;
    void wakePending (int self, int budget, uint32_t tag) noexcept;
    static void runJobWithFlushToZero (JobFunction job, void* user, int index) noexcept;
    void updateSharing() noexcept;
    // Folds one measured wake cost (CPU beyond the jobs, per dispatch) into the running estimate of a part.
    static void noteCost (std::atomic<int64_t>& estimate, int64_t nanos) noexcept;
    void callHook (int worker, WorkerStep step) noexcept;

    std::array<std::unique_ptr<Worker>, maxWorkers> workers;
    int count = 0;
    std::chrono::microseconds longSpin { spinMicroseconds };
    int blockSize = 1;
    double sampleRate = 44100.0;
    std::mutex mutex;
    AudioWorkgroup workgroup;
    std::atomic<int> generation { 0 };
    bool requireRealtime = true;
    bool workersStarted = false;
    std::atomic<bool> sharing { false };
    std::atomic<WorkerHook> hook { nullptr };
    std::atomic<void*> hookUser { nullptr };
    std::atomic<ScheduleApplier> scheduleApplier { &applyToCurrentThread };
    DispatchStats stats;
    uint32_t dispatchTag = 0;
    // The audio thread's schedule (ThreadSchedule::packed), and one a worker could not take (or none).
    std::atomic<uint64_t> wantedSchedule { 0 };
    std::atomic<bool> followsKnown { false };
    std::atomic<uint64_t> refusedSchedule { ~uint64_t (0) };
    bool callerRealtime = true;
    // The wake cost in two parts, each a running average: a helper's own (its CPU clock while awake, less its
    // jobs, per dispatch it joined), written by every worker; and the audio thread's share per helper (its wake
    // calls and its wait for the last voices).
    std::atomic<int64_t> workerWakeCost { 0 };
    std::atomic<int64_t> callerWakeCost { 0 };
    std::atomic<int64_t> assumedWakeCost { 0 };

    // The published job: written by the audio thread before it bumps the dispatch counter, read by
    // every worker after it; spinning workers read this line while nobody writes it.
    alignas (cacheLine) JobFunction job = nullptr;
    void* user = nullptr;
    std::atomic<uint32_t> dispatchCount { 0 };
    // Whether the dispatch's block has another dispatch to come, and how many workers it can use.
    std::atomic<bool> moreToCome { false };
    std::atomic<int> helpers { 0 };
    alignas (cacheLine) std::atomic<uint64_t> range { 0 };
    alignas (cacheLine) std::atomic<uint64_t> started { 0 };
    // Indices not yet finished; the audio thread watches it fall to zero.
    alignas (cacheLine) std::atomic<int> outstanding { 0 };
    // The next worker to wake for this dispatch.
    alignas (cacheLine) std::atomic<int> wakeCursor { 0 };
};
} // namespace vt
