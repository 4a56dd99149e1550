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
    if (auto* h = pool.hook.load (std::memory_order_acquire))
        h (pool.hookUser.load (std::memory_order_acquire), step, index);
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

bool ZavikWorkerPool::Worker::sleepUntilWoken (const Clock::time_point* deadline) noexcept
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

        auto timeout = std::chrono::microseconds::max();
        if (deadline != nullptr)
        {
            timeout = std::chrono::duration_cast<std::chrono::microseconds> (*deadline - Clock::now());
            if (timeout.count() <= 0)
            {
                // Awake again, so wakers pay no system call; a wake landing now still changes the count.
                if ((word & sleepingBit) != 0)
                    wakeWord.fetch_and (~sleepingBit, std::memory_order_relaxed);
                return false;
            }
        }

        // Mark this worker asleep in the same word its wakers change: a wake landing after the load
        // above fails the exchange, or finds the mark and notifies, or changes the word the wait compares.
        if ((word & sleepingBit) == 0
            && ! wakeWord.compare_exchange_weak (word, word | sleepingBit, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;

        if (deadline != nullptr)
            waitWhileWordIsFor (wakeWord, word | sleepingBit, timeout);
        else
            waitWhileWordIs (wakeWord, word | sleepingBit);
    }
}

bool ZavikWorkerPool::Worker::waitForDispatch() noexcept
{
    const auto waitStart = Clock::now();
    const auto caught = [&]
    {
        spinLong = Clock::now() - waitStart < pool.longSpin;
        return ! threadShouldExit();
    };

    if (spinUntil (waitStart + (spinLong ? pool.longSpin : std::chrono::microseconds (spinMicroseconds))))
        return caught();

    for (auto due = waitStart; pool.nextBlockDue (index, Clock::now(), due);)
    {
        callHook (WorkerStep::aboutToSleepUntilBlock);
        const auto wakeAt = due - pool.anticipation;
        if (sleepUntilWoken (&wakeAt))
            return caught();
        if (threadShouldExit())
            return false;

        callHook (WorkerStep::sleptUntilBlock);
        if (spinUntil (due + pool.anticipation))
            return caught();
    }

    callHook (WorkerStep::aboutToSleep);
    return sleepUntilWoken (nullptr) && caught();
}

void ZavikWorkerPool::Worker::run()
{
    const juce::ScopedNoDenormals noDenormals;
    seenDispatch = pool.dispatchCount.load (std::memory_order_acquire);

    while (waitForDispatch())
    {
        seenDispatch = pool.dispatchCount.load (std::memory_order_acquire);
        callHook (WorkerStep::woken);

        if (const int g = pool.generation.load (std::memory_order_acquire); g != lastGeneration)
        {
            std::lock_guard<std::mutex> guard (pool.mutex);
            joinWorkgroup (pool.workgroup, token);
            lastGeneration = g;
        }

        pool.claimAndRun (index);
    }

    token.reset();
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
    blockPeriod = std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
    const bool anticipates = hasTimedWordWait && period.count() >= minAnticipatedPeriodMicroseconds;
    anticipation = anticipates ? std::clamp (period / 16, std::chrono::microseconds (minAnticipationMicroseconds),
                                             std::chrono::microseconds (maxAnticipationMicroseconds))
                               : std::chrono::microseconds (0);
    blockHelpers.store (0, std::memory_order_relaxed);

    for (int i = 0; i < count; ++i)
    {
        workers[(size_t) i] = std::make_unique<Worker> (*this, i);
        workers[(size_t) i]->realtime = startRealtimeOrHighest (*workers[(size_t) i], blockSize, sampleRate);
    }
    sharing.store (! requireRealtime || getNumRealtimeWorkers() == count, std::memory_order_release);
}

void ZavikWorkerPool::stop()
{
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

void ZavikWorkerPool::runJobWithFlushToZero (JobFunction fn, void* u, int index) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    fn (u, index);
}

void ZavikWorkerPool::wakePending (int self) noexcept
{
    // Only as many workers as there are indices beyond the audio thread's own are woken, and none once
    // every index is taken. Relaxed: each caller has acquired the dispatch whose range and cursor it reads,
    // or is the audio thread that wrote them, and wake() carries the dispatch on to the woken worker.
    const auto current = range.load (std::memory_order_relaxed);
    const auto next = (uint32_t) (current & 0xffffffffu);
    const auto end = (uint32_t) (current >> 32);
    if (next >= end)
        return;

    const int helpers = std::min (count, (int) end - 1);
    for (int woken = 0; woken < wakeFanOut && wakeCursor.load (std::memory_order_relaxed) < helpers;)
    {
        const int target = wakeCursor.fetch_add (1, std::memory_order_relaxed);
        if (target >= helpers)
            return;
        if (target == self)
            continue; // already awake: it is this caller
        workers[(size_t) target]->wake();
        ++woken;
    }
}

bool ZavikWorkerPool::nextBlockDue (int worker, std::chrono::steady_clock::time_point now,
                                    std::chrono::steady_clock::time_point& due) const noexcept
{
    // Relaxed: a worker that reads a block older or newer than the dispatch it last ran merely expects
    // a block at a slightly different time.
    if (anticipation.count() == 0 || worker >= blockHelpers.load (std::memory_order_relaxed))
        return false;

    const auto start = std::chrono::steady_clock::time_point (std::chrono::steady_clock::duration (blockStart.load (std::memory_order_relaxed)));
    // The first due time whose spin has not yet ended.
    const auto late = now - start - anticipation;
    const auto periods = late.count() < 0 ? 1 : late / blockPeriod + 1;
    if (periods > anticipatedPeriods)
        return false;
    due = start + periods * blockPeriod;
    return true;
}

void ZavikWorkerPool::claimAndRun (int self) noexcept
{
    for (;;)
    {
        wakePending (self);

        // acq_rel: a claim of an index sees the job published with its range. A worker still finishing
        // with an older dispatch may claim from a newer one: it then runs the newer job, which is right.
        const auto claimed = range.fetch_add (1, std::memory_order_acq_rel);
        const auto next = (uint32_t) (claimed & 0xffffffffu);
        const auto end = (uint32_t) (claimed >> 32);
        if (next >= end)
            return;

        runJobWithFlushToZero (job, user, (int) next);
        outstanding.fetch_sub (1, std::memory_order_release);
    }
}

void ZavikWorkerPool::dispatch (JobFunction fn, void* u, int k) noexcept
{
    if (k <= 0)
        return;

    if (count == 0 || k < 2)
    {
        for (int i = 0; i < k; ++i)
            runJobWithFlushToZero (fn, u, i);
        return;
    }

    job = fn;
    user = u;
    if (anticipation.count() != 0)
    {
        // A block's later chunks follow its first within the block, so only a dispatch at least half a
        // period after the last block's start begins a block.
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        if (now.count() - blockStart.load (std::memory_order_relaxed) >= (blockPeriod / 2).count())
            blockStart.store (now.count(), std::memory_order_relaxed);
        blockHelpers.store (std::min (count, k - 1), std::memory_order_relaxed);
    }
    outstanding.store (k, std::memory_order_relaxed);
    wakeCursor.store (0, std::memory_order_relaxed);
    range.store ((uint64_t) (uint32_t) k << 32, std::memory_order_release);
    // release: a worker that sees the new count also sees the range, the cursor and the job
    dispatchCount.fetch_add (1, std::memory_order_release);

    claimAndRun (audioThread);

    // acquire pairs with each claimer's release, so their voice writes are visible here
    while (outstanding.load (std::memory_order_acquire) >= 1)
        std::this_thread::yield();
}
} // namespace vt
