#include "engine/ZavikWorkerPool.h"
#include "platform/RealtimeThread.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <thread>

namespace vt
{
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

void ZavikWorkerPool::Worker::run()
{
    const juce::ScopedNoDenormals noDenormals;

    for (;;)
    {
        wakeUp.acquire();
        if (threadShouldExit())
            break;

        if (const int g = pool.generation.load (std::memory_order_acquire); g != lastGeneration)
        {
            std::lock_guard<std::mutex> guard (pool.mutex);
            joinWorkgroup (pool.workgroup, token);
            lastGeneration = g;
        }

        pool.claimAndRun();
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
    for (int i = 0; i < count; ++i)
        workers[(size_t) i].reset(); // the worker's destructor asks it to exit, wakes it and waits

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

void ZavikWorkerPool::claimAndRun() noexcept
{
    auto current = range.load (std::memory_order_acquire);

    for (;;)
    {
        const auto next = (uint32_t) (current & 0xffffffffu);
        const auto end = (uint32_t) (current >> 32);
        if (next >= end)
            return;

        // acquire on success: the claimer sees the job and user published before the range
        if (range.compare_exchange_weak (current, current + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            runJobWithFlushToZero (job, user, (int) next);
            outstanding.fetch_sub (1, std::memory_order_release);
            current = range.load (std::memory_order_acquire);
        }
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
    outstanding.store (k, std::memory_order_relaxed);
    range.store ((uint64_t) (uint32_t) k << 32, std::memory_order_release); // published last

    for (int i = 0, n = juce::jmin (count, k); i < n; ++i)
        workers[(size_t) i]->wake();

    claimAndRun();

    // acquire pairs with each claimer's release, so their voice writes are visible here
    while (outstanding.load (std::memory_order_acquire) >= 1)
        std::this_thread::yield();
}
} // namespace vt
