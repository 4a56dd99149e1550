#include "making/AnalysisWorkers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vt
{
int AnalysisWorkers::threadCountFor (int maximumThreads, int cpuCount) noexcept
{
    const int cpus = std::max (1, cpuCount);
    const int maximum = maximumThreads <= 0 ? std::max (1, cpus - 1) : maximumThreads;
    return std::min (cpus, maximum);
}

AnalysisWorkers::AnalysisWorkers (int maximumThreads)
{
    const int count = threadCountFor (maximumThreads, juce::SystemStats::getNumCpus());
    for (int i = 0; i < count; ++i)
        ffts.push_back (std::make_unique<RealFFT>());
}

AnalysisWorkers::Outcome AnalysisWorkers::run (int count, const Task& task)
{
    Outcome outcome;
    if (count <= 0)
        return outcome;

    // Relaxed is enough: the counter only hands out indices, and joining the threads publishes their results.
    std::atomic<int> nextIndex { 0 };
    std::mutex failureLock;

    auto work = [&] (RealFFT& fft) noexcept
    {
        // Every analysis thread, the caller included, computes with the same denormal handling, so the
        // results do not depend on which thread ran a task.
        const juce::ScopedNoDenormals sameDenormalsEverywhere;

        for (;;)
        {
            const int index = nextIndex.fetch_add (1, std::memory_order_relaxed);
            if (index >= count)
                break;

            try
            {
                task (index, fft);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (failureLock);
                ++outcome.failedTasks;
                if (outcome.firstFailedTask < 0 || index < outcome.firstFailedTask)
                {
                    outcome.firstFailedTask = index;
                    outcome.firstFailure = std::current_exception();
                }
            }
        }
    };

    std::vector<std::thread> threads;
    const int wanted = std::min (count, getThreadCount());
    try
    {
        threads.reserve ((size_t) wanted);
        for (int i = 1; i < wanted; ++i)
            threads.emplace_back (work, std::ref (*ffts[(size_t) i]));
    }
    catch (...)
    {
        // Out of threads or memory: the calling thread and those already started take the rest.
    }

    outcome.threadsStarted = (int) threads.size();
    work (*ffts[0]);

    for (auto& thread : threads)
        thread.join();

    return outcome;
}
} // namespace vt
