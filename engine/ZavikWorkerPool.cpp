#include "engine/ZavikWorkerPool.h"
#include "platform/RealtimeThread.h"
#include "platform/WakeWord.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
 #include <immintrin.h>
#endif

namespace vt
{
namespace
{
// Tells the core this is a spin, so it spends less power and gives a sibling hyper-thread its share.
inline void relaxCpu() noexcept
{
   #if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
   #elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__ ("yield");
   #endif
}

// Spin checks between looks at the clock, and looks between yields: a spinning worker lets another
// thread of its priority on the same core (the audio thread, where cores are few) run every few
// microseconds.
constexpr int spinsPerClockLook = 16;
constexpr int clockLooksPerYield = 8;
constexpr int audioThread = -1;
// Each new measurement moves the wake cost estimate by this share of the difference: a few dozen dispatches
// follow a change of load, one odd dispatch barely moves it.
constexpr int64_t costSmoothing = 16;
// The audio thread's first yield while it waits on the workers; later ones come at doubling gaps.
constexpr int firstYieldMicroseconds = 20;
} // namespace

ZavikWorkerPool::Worker::Worker (ZavikWorkerPool& owner, int i)
    : juce::Thread ("VT-RT-Worker-" + juce::String (i)), pool (owner), index (i)
{
}

ZavikWorkerPool::Worker::~Worker()
{
    signalThreadShouldExit();
    wake();
    stopThread (stopTimeoutMs);
}

void ZavikWorkerPool::Worker::wake() noexcept
{
    // acq_rel: the woken worker's acquire of its word sees the dispatch this waker saw.
    if ((wakeWord.fetch_add (wakeStep, std::memory_order_acq_rel) & sleepingBit) != 0)
        wakeOneOnWord (wakeWord);
}

void ZavikWorkerPool::Worker::callHook (WorkerStep step) noexcept
{
    pool.callHook (index, step);
}

void ZavikWorkerPool::callHook (int worker, WorkerStep step) noexcept
{
    if (auto* h = hook.load (std::memory_order_acquire))
        h (hookUser.load (std::memory_order_acquire), step, worker);
}

bool ZavikWorkerPool::Worker::spinUntil (Clock::time_point end) noexcept
{
    for (int looks = 1;; ++looks)
    {
        for (int i = 0; i < spinsPerClockLook; ++i)
        {
            if (pool.dispatchCount.load (std::memory_order_acquire) != seenDispatch)
                return true;
            relaxCpu();
        }
        if (Clock::now() >= end || threadShouldExit())
            return false;
        if (looks % clockLooksPerYield == 0)
            std::this_thread::yield();
    }
}

bool ZavikWorkerPool::Worker::sleepUntilWoken() noexcept
{
    for (;;)
    {
        if (threadShouldExit())
            return false;

        auto word = wakeWord.load (std::memory_order_acquire);
        if ((word >> 1) != seenWake)
        {
            seenWake = word >> 1;
            if ((word & sleepingBit) != 0)
                wakeWord.fetch_and (~sleepingBit, std::memory_order_relaxed);
            // A wake for a dispatch the spin already caught is spent; the wake's release makes any
            // newer dispatch visible here.
            if (pool.dispatchCount.load (std::memory_order_acquire) != seenDispatch)
                return true;
            continue;
        }

        // Mark this worker asleep in the same word its wakers change: a wake landing after the load
        // above fails the exchange, or finds the mark and notifies, or changes the word the wait compares.
        if ((word & sleepingBit) == 0)
        {
            callHook (WorkerStep::markingAsleep);
            if (! wakeWord.compare_exchange_weak (word, word | sleepingBit, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
        }

        waitWhileWordIs (wakeWord, word | sleepingBit);
    }
}

bool ZavikWorkerPool::Worker::waitForDispatch() noexcept
{
    const auto waitStart = Clock::now();
    // Spin only when the next dispatch is near: another chunk of the block just done, or blocks that have
    // been arriving back to back. A host pacing its blocks gets sleeping workers between them.
    const bool withinBlock = pool.moreToCome.load (std::memory_order_relaxed);
    const auto spin = withinBlock ? std::chrono::microseconds (spinMicroseconds)
                                  : (spinLong ? pool.longSpin : std::chrono::microseconds (0));
    const auto caught = [&]
    {
        // Only the gap between blocks tells whether they come back to back; the chunks of one always do.
        if (! withinBlock)
            spinLong = Clock::now() - waitStart < pool.longSpin;
        return ! threadShouldExit();
    };

    if (spin.count() > 0 && spinUntil (waitStart + spin))
        return caught();

    callHook (WorkerStep::aboutToSleep);
    reportWakeCost();
    return sleepUntilWoken() && caught();
}

void ZavikWorkerPool::Worker::reportWakeCost() noexcept
{
    // From one sleep to the next: the system's work to put the thread to sleep and wake it, the wakes it
    // passed on, its claims, spins and hand-overs. A job preempted runs longer than it ran on the CPU, so the
    // difference can come out below zero; noteCost bounds it.
    const auto cpu = currentThreadCpuNanos();
    if (cpu >= 0 && cpuAtSleep >= 0 && dispatchesJoined > 0)
        noteCost (pool.workerWakeCost, (cpu - cpuAtSleep - jobNanos) / dispatchesJoined);
    cpuAtSleep = cpu;
    jobNanos = 0;
    dispatchesJoined = 0;
}

void ZavikWorkerPool::Worker::run()
{
    const juce::ScopedNoDenormals noDenormals;
    seenDispatch = pool.dispatchCount.load (std::memory_order_acquire);

    while (waitForDispatch())
    {
        seenDispatch = pool.dispatchCount.load (std::memory_order_acquire);
        callHook (WorkerStep::woken);
        if (joinDispatch())
            ++dispatchesJoined;
    }

    token.reset();
}

bool ZavikWorkerPool::Worker::joinDispatch() noexcept
{
    // The dispatch is the one whose tag the range carries, read before the schedule. The audio thread sets a
    // new schedule only after the dispatch before it is over, so the schedule read below is this dispatch's,
    // or a later one's when this dispatch has nothing left to claim. acquire: pairs with the range's release in
    // dispatch, so the job and the schedule published before it are seen.
    const auto current = ClaimRange::fromWord (pool.range.load (std::memory_order_acquire));
    if (current.tag() == joinedTag || current.isEmpty())
        return false;
    joinedTag = current.tag();

    // Before it takes any part, even waking others: never above the audio thread, never below it.
    if (! pool.followSchedule (appliedSchedule, hasApplied))
        return false;

    if (const int g = pool.generation.load (std::memory_order_acquire); g != lastGeneration)
    {
        std::lock_guard<std::mutex> guard (pool.mutex);
        joinWorkgroup (pool.workgroup, token);
        lastGeneration = g;
    }

    pool.wakePending (index, wakeFanOut, joinedTag);
    jobNanos += pool.claimAndRun (index, joinedTag);
    return true;
}

ZavikWorkerPool::~ZavikWorkerPool()
{
    stop();
}

void ZavikWorkerPool::start (int newBlockSize, double newSampleRate, int numWorkers)
{
    stop();
    blockSize = juce::jmax (1, newBlockSize);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    count = std::clamp (numWorkers, 1, maxWorkers);
    const auto period = std::chrono::microseconds ((int64_t) (blockProcessingMs (blockSize, sampleRate) * 1000.0));
    longSpin = std::clamp (period / 4, std::chrono::microseconds (spinMicroseconds), std::chrono::microseconds (longSpinMicroseconds));

    for (int i = 0; i < count; ++i)
    {
        workers[(size_t) i] = std::make_unique<Worker> (*this, i);
        workers[(size_t) i]->realtime = startRealtimeOrHighest (*workers[(size_t) i], blockSize, sampleRate);
    }
    workersStarted = true;
    updateSharing();
}

void ZavikWorkerPool::stop()
{
    workersStarted = false;
    sharing.store (false, std::memory_order_release);
    // Every worker ends before any is destroyed: a running worker may still read its fellows' entries
    // (to wake them), and only its end orders that read before the entry's reset.
    for (int i = 0; i < count; ++i)
    {
        workers[(size_t) i]->signalThreadShouldExit();
        workers[(size_t) i]->wake();
    }
    for (int i = 0; i < count; ++i)
        workers[(size_t) i]->stopThread (stopTimeoutMs);
    for (int i = 0; i < count; ++i)
        workers[(size_t) i].reset();

    count = 0;
}

void ZavikWorkerPool::updateSharing() noexcept
{
    const bool realtimeOk = ! requireRealtime || (getNumRealtimeWorkers() == count && callerRealtime);
    const bool followable = ! followsKnown.load (std::memory_order_relaxed)
                            || refusedSchedule.load (std::memory_order_acquire) != wantedSchedule.load (std::memory_order_relaxed);
    sharing.store (workersStarted && count > 0 && realtimeOk && followable, std::memory_order_release);
}

void ZavikWorkerPool::followCallingThread() noexcept
{
    follow (currentThreadSchedule());
}

void ZavikWorkerPool::follow (ThreadSchedule schedule) noexcept
{
    callerRealtime = schedule.isRealtime();
    // release: a worker that reads the new schedule after a dispatch takes it before that dispatch's work.
    wantedSchedule.store (schedule.packed(), std::memory_order_release);
    followsKnown.store (true, std::memory_order_release);
    updateSharing();
}

bool ZavikWorkerPool::followSchedule (uint64_t& applied, bool& hasApplied) noexcept
{
    // Until an audio thread was read the workers keep the lowest real-time priority they started with.
    if (! followsKnown.load (std::memory_order_acquire))
        return true;
    const auto wanted = wantedSchedule.load (std::memory_order_acquire);
    if (hasApplied && applied == wanted)
        return true;
    if (! scheduleApplier.load (std::memory_order_acquire) (ThreadSchedule::unpack (wanted)))
    {
        // The audio thread renders alone from its next block on; this dispatch goes on without this worker.
        refusedSchedule.store (wanted, std::memory_order_release);
        return false;
    }
    applied = wanted;
    hasApplied = true;
    return true;
}

void ZavikWorkerPool::setWorkgroup (const AudioWorkgroup& newWorkgroup)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        workgroup = newWorkgroup;
    }
    generation.fetch_add (1, std::memory_order_release);
}

void ZavikWorkerPool::setWorkerHook (WorkerHook newHook, void* newUser) noexcept
{
    hookUser.store (newUser, std::memory_order_release);
    hook.store (newHook, std::memory_order_release);
}

juce::StringArray ZavikWorkerPool::getWorkerNames() const
{
    juce::StringArray names;
    for (auto& w : workers)
        if (w != nullptr)
            names.add (w->getThreadName());
    return names;
}

int ZavikWorkerPool::getNumRealtimeWorkers() const noexcept
{
    int n = 0;
    for (auto& w : workers)
        n += (w != nullptr && w->realtime) ? 1 : 0;
    return n;
}

int ZavikWorkerPool::helpersFor (int k, int64_t expectedNanos, int64_t periodNanos) const noexcept
{
    const int most = std::min (count, k - 1);
    if (most <= 0 || k > maxIndices)
        return 0;
    if (expectedNanos < 0)
        return most;
    return helpersForCost (most, expectedNanos, getWakeCostNanos(), periodNanos);
}

int ZavikWorkerPool::helpersForCost (int most, int64_t expectedNanos, int64_t wakeCost, int64_t periodNanos) noexcept
{
    // Every wake, the helpers' and the one the audio thread's own share costs, must be paid with
    // workPerWakeCost wakes' worth of work, or the CPU the pool burns outgrows the work it shares; fewer helpers
    // are also fewer threads the block may wait on.
    auto wanted = expectedNanos / (workPerWakeCost * std::max<int64_t> (wakeCost, 1)) - 1;
    // Work that alone would take much of the audio's duration is shared whatever the wakes cost: a block late
    // is heard, CPU spent is not. The wake cost is measured on a loaded machine, which is where this matters.
    if (periodNanos > 0 && expectedNanos >= periodNanos / urgentShare)
    {
        const auto share = std::max<int64_t> (periodNanos / urgentSplit, 1);
        wanted = std::max<int64_t> ({ wanted, (expectedNanos + share - 1) / share - 1, 1 });
    }
    return (int) std::clamp<int64_t> (wanted, 0, std::max (most, 0));
}

int64_t ZavikWorkerPool::getWakeCostNanos() const noexcept
{
    if (const auto assumed = assumedWakeCost.load (std::memory_order_relaxed); assumed > 0)
        return assumed;
    return std::clamp (workerWakeCost.load (std::memory_order_relaxed) + callerWakeCost.load (std::memory_order_relaxed),
                       wakeCostNanos, maxWakeCostNanos);
}

void ZavikWorkerPool::noteCost (std::atomic<int64_t>& estimate, int64_t nanos) noexcept
{
    // One add, so workers reporting at once never wait on each other; an update lost between the load and the
    // add only delays the average. Relaxed: the estimate orders nothing.
    const auto sample = std::clamp<int64_t> (nanos, 0, maxWakeCostNanos);
    estimate.fetch_add ((sample - estimate.load (std::memory_order_relaxed)) / costSmoothing, std::memory_order_relaxed);
}

void ZavikWorkerPool::runJobWithFlushToZero (JobFunction fn, void* u, int index) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    fn (u, index);
}

void ZavikWorkerPool::wakePending (int self, int budget, uint32_t tag) noexcept
{
    // Only the dispatch's helpers are woken, and none once every index is claimed or the dispatch is over.
    // Relaxed: each caller has acquired the dispatch whose range and cursor it reads, or is the audio thread
    // that wrote them, and wake() carries the dispatch on to the woken worker.
    if (const auto current = ClaimRange::fromWord (range.load (std::memory_order_relaxed)); current.tag() != tag || current.isEmpty())
        return;

    const int wanted = helpers.load (std::memory_order_relaxed);
    for (int woken = 0; woken < budget && wakeCursor.load (std::memory_order_relaxed) < wanted;)
    {
        const int target = wakeCursor.fetch_add (1, std::memory_order_relaxed);
        if (target >= wanted)
            return;
        if (target == self)
            continue; // already awake: it is this caller
        workers[(size_t) target]->wake();
        ++woken;
        if (self == audioThread)
            ++stats.wakes;
    }
}

bool ZavikWorkerPool::tryStart (uint32_t tag, uint32_t index) noexcept
{
    const auto bit = uint64_t (1) << index;
    // acq_rel: the thread that starts an index sees the job published with the dispatch's tag.
    auto word = started.load (std::memory_order_acquire);
    for (;;)
    {
        if ((word & ~indexBits) != startedTag (tag) || (word & bit) != 0)
            return false;
        if (started.compare_exchange_weak (word, word | bit, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    }
}

void ZavikWorkerPool::runIndex (uint32_t index) noexcept
{
    runJobWithFlushToZero (job, user, (int) index);
    outstanding.fetch_sub (1, std::memory_order_release);
}

int ZavikWorkerPool::claim (uint32_t tag, bool fromFront) noexcept
{
    // acq_rel: a claimer sees the job published with the range it claims from.
    auto word = range.load (std::memory_order_acquire);
    for (;;)
    {
        const auto current = ClaimRange::fromWord (word);
        if (current.tag() != tag)
            return -1;
        const auto taken = fromFront ? current.claimFront() : current.claimBack();
        if (taken.index < 0)
            return -1;
        if (range.compare_exchange_weak (word, taken.rest.word(), std::memory_order_acq_rel, std::memory_order_acquire))
            return taken.index;
    }
}

int64_t ZavikWorkerPool::claimAndRun (int self, uint32_t tag) noexcept
{
    using Clock = std::chrono::steady_clock;
    int64_t jobs = 0;
    for (;;)
    {
        // Only indices of the dispatch joined: a newer one may want another schedule, and is joined afresh.
        // The audio thread claims from the front, workers from the back: with the voices dealt in much the same
        // order chunk after chunk, each thread renders mostly the same voices and their state stays in its
        // core's cache.
        const int claimed = claim (tag, self == audioThread);
        if (claimed < 0)
            return jobs;
        const auto next = (uint32_t) claimed;

        if (self != audioThread)
            callHook (self, WorkerStep::claimed);
        if (tryStart (tag, next))
        {
            const auto start = Clock::now();
            runIndex (next);
            jobs += std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
        }
    }
}

void ZavikWorkerPool::takeBackUnstarted (uint32_t tag, int end) noexcept
{
    // Every index is claimed now; one its claimer has not started (a worker the system is not running) is
    // run here instead of waited for.
    const auto word = started.load (std::memory_order_acquire);
    for (int i = 0; i < end; ++i)
        if ((word & (uint64_t (1) << i)) == 0 && tryStart (tag, (uint32_t) i))
        {
            runIndex ((uint32_t) i);
            ++stats.takenBack;
        }
}

void ZavikWorkerPool::waitForOutstanding() noexcept
{
    // Only started indices are left, each on a worker at this thread's own priority. The time slice is given
    // up now and then, with growing gaps, for a thread of equal priority on this core.
    using Clock = std::chrono::steady_clock;
    auto gap = std::chrono::microseconds (firstYieldMicroseconds);
    auto nextYield = Clock::now() + gap;
    // acquire pairs with each claimer's release, so their voice writes are visible here
    while (outstanding.load (std::memory_order_acquire) >= 1)
    {
        for (int i = 0; i < spinsPerClockLook; ++i)
        {
            relaxCpu();
            if (outstanding.load (std::memory_order_acquire) < 1)
                return;
        }
        if (const auto now = Clock::now(); now >= nextYield)
        {
            std::this_thread::yield();
            ++stats.yields;
            gap *= 2;
            nextYield = now + gap;
        }
    }
}

void ZavikWorkerPool::dispatch (JobFunction fn, void* u, int k, int64_t expectedNanos, bool moreInBlock, int64_t periodNanos) noexcept
{
    stats = {};
    if (k <= 0)
        return;

    const int wanted = helpersFor (k, expectedNanos, periodNanos);
    if (wanted == 0)
    {
        for (int i = 0; i < k; ++i)
            runJobWithFlushToZero (fn, u, i);
        return;
    }

    stats.helpers = wanted;
    job = fn;
    user = u;
    // Never 0, the tag of the range before the first dispatch, which no worker joins.
    dispatchTag = dispatchTag == ~uint32_t (0) ? 1 : dispatchTag + 1;
    helpers.store (wanted, std::memory_order_relaxed);
    moreToCome.store (moreInBlock, std::memory_order_relaxed);
    outstanding.store (k, std::memory_order_relaxed);
    wakeCursor.store (0, std::memory_order_relaxed);
    // Indices past the end count as started, so a claim left over from an older dispatch never runs one.
    started.store (startedTag (dispatchTag) | (indexBits & ~((uint64_t (1) << k) - 1)), std::memory_order_release);
    range.store (ClaimRange::open (dispatchTag, k).word(), std::memory_order_release);
    // release: a worker that sees the new count also sees the range, the cursor and the job
    dispatchCount.fetch_add (1, std::memory_order_release);

    // The audio thread's part of the helpers' cost: its wake calls and its wait for the voices they run.
    using Clock = std::chrono::steady_clock;
    const auto wakeStart = Clock::now();
    wakePending (audioThread, wakeFanOut, dispatchTag);
    const auto wakeEnd = Clock::now();
    claimAndRun (audioThread, dispatchTag);
    takeBackUnstarted (dispatchTag, k);
    const auto waitStart = Clock::now();
    waitForOutstanding();
    const auto spent = (wakeEnd - wakeStart) + (Clock::now() - waitStart);
    noteCost (callerWakeCost, std::chrono::duration_cast<std::chrono::nanoseconds> (spent).count() / wanted);
}
} // namespace vt
