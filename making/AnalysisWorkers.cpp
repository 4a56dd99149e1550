#include "making/AnalysisWorkers.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace vt
{
namespace
{
// Which pool the current thread belongs to, and its number there; 0 for any thread outside a pool.
thread_local const AnalysisWorkers* poolOfThisThread = nullptr;
thread_local int numberInPool = 0;
} // namespace

struct AnalysisWorkers::Job
{
    const Task* task = nullptr;
    int count = 0;
    uint64_t sequence = 0;
    // Relaxed: the counter only hands out indices; the count of finished tasks publishes their results.
    std::atomic<int> next { 0 };
    std::atomic<int> finished { 0 };
    int users = 0;              // pool threads taking tasks from it; guarded by the pool's lock
    std::vector<char> joined;   // per thread, written by that thread only
    std::mutex failureLock;
    Outcome outcome;
};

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

AnalysisWorkers::~AnalysisWorkers()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    changed.notify_all();
    for (auto& thread : threads)
        thread.join();
}

int AnalysisWorkers::callerIndex() const noexcept
{
    return poolOfThisThread == this ? numberInPool : 0;
}

RealFFT& AnalysisWorkers::callerFFT() noexcept
{
    return *ffts[(size_t) callerIndex()];
}

void AnalysisWorkers::startThreads()
{
    threadsStarted = true;
    try
    {
        threads.reserve (ffts.size() - 1);
        for (int i = 1; i < getThreadCount(); ++i)
            threads.emplace_back ([this, i] { poolThread (i); });
    }
    catch (...)
    {
        // Out of threads or memory: the calling thread and those already started take the rest.
    }
}

void AnalysisWorkers::poolThread (int index)
{
    poolOfThisThread = this;
    numberInPool = index;
    // Every analysis thread computes with the same denormal handling, so results do not depend on which
    // thread ran a task.
    const juce::ScopedNoDenormals sameDenormalsEverywhere;

    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        Job* job = findWork (0);
        if (job == nullptr)
        {
            if (stopping)
                return;
            changed.wait (guard);
            continue;
        }
        ++job->users;
        guard.unlock();
        work (*job, index);
        guard.lock();
        --job->users;
        changed.notify_all();
    }
}

AnalysisWorkers::Job* AnalysisWorkers::findWork (uint64_t newerThan)
{
    for (auto it = openJobs.rbegin(); it != openJobs.rend(); ++it)
    {
        Job* job = *it;
        if (job->sequence <= newerThan)
            break;
        if (job->next.load (std::memory_order_relaxed) < job->count)
            return job;
    }
    return nullptr;
}

void AnalysisWorkers::work (Job& job, int thread, int claimed, bool justOne) noexcept
{
    for (bool first = true; first || ! justOne; first = false)
    {
        const int index = claimed >= 0 ? claimed : job.next.fetch_add (1, std::memory_order_relaxed);
        claimed = -1;
        if (index >= job.count)
            return;

        job.joined[(size_t) thread] = 1;
        try
        {
            (*job.task) (index, *ffts[(size_t) thread]);
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> guard (job.failureLock);
            ++job.outcome.failedTasks;
            if (job.outcome.firstFailedTask < 0 || index < job.outcome.firstFailedTask)
            {
                job.outcome.firstFailedTask = index;
                job.outcome.firstFailure = std::current_exception();
            }
        }

        // Release: the owner reads every task's output once it sees the last one finished.
        if (job.finished.fetch_add (1, std::memory_order_acq_rel) + 1 == job.count)
        {
            // Taken so the owner cannot miss the wake-up between its check and its wait.
            const std::lock_guard<std::mutex> guard (lock);
            changed.notify_all();
        }
    }
}

AnalysisWorkers::Outcome AnalysisWorkers::run (int count, const Task& task)
{
    if (count <= 0)
        return {};

    const juce::ScopedNoDenormals sameDenormalsEverywhere;
    const int self = callerIndex();
    Job job;
    job.task = &task;
    job.count = count;
    job.joined.assign (ffts.size(), 0);

    // The calling thread always runs a task of its own, the first one.
    const int first = job.next.fetch_add (1, std::memory_order_relaxed);
    const bool shared = count > 1 && getThreadCount() > 1;
    if (shared)
    {
        if (! threadsStarted)
            startThreads();
        {
            const std::lock_guard<std::mutex> guard (lock);
            job.sequence = ++jobsPublished;
            openJobs.push_back (&job);
        }
        changed.notify_all();
    }

    work (job, self, first);

    if (shared)
    {
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            if (job.finished.load (std::memory_order_acquire) == count && job.users == 0)
                break;
            // Only runs published after this one: an older one may hold a whole stage, which would hold up
            // this thread's own stage until it ended.
            // One task at a time, so that this thread goes back to its own stage as soon as its run ends.
            if (Job* other = findWork (job.sequence))
            {
                ++other->users;
                guard.unlock();
                work (*other, self, -1, true);
                guard.lock();
                --other->users;
                changed.notify_all();
                continue;
            }
            changed.wait (guard);
        }
        openJobs.erase (std::find (openJobs.begin(), openJobs.end(), &job));
    }

    auto outcome = std::move (job.outcome);
    for (size_t i = 0; i < job.joined.size(); ++i)
        if (job.joined[i] != 0 && (int) i != self)
            ++outcome.threadsJoined;
    return outcome;
}
} // namespace vt
