/*
 * Runs posted jobs one after another on a single named thread. addJob queues under the lock and
 * wakes the worker, which takes the oldest job, runs it with the lock released and then reports
 * itself idle. One condition variable serves both the worker and those waiting for idleness, hence
 * notify_all.
 */
#include "platform/NamedThreadPool.h"

namespace vt
{
NamedThreadPool::NamedThreadPool (const juce::String& threadName) : worker (*this, threadName)
{
    // Started in the body, when the members declared after worker, which its thread uses, have
    // been built.
    worker.startThread();
}

NamedThreadPool::~NamedThreadPool()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        queue.clear();
    }
    changed.notify_all();
    // Waits without limit for a job still running; queued ones were dropped above.
    worker.stopThread (-1);
}

void NamedThreadPool::addJob (std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return;
        queue.push_back (std::move (job));
    }
    changed.notify_all();
}

// A job must not call this with waitForRunning set: it would wait for itself.
void NamedThreadPool::removeAllJobs (bool waitForRunning)
{
    std::unique_lock<std::mutex> guard (lock);
    queue.clear();
    if (waitForRunning)
        changed.wait (guard, [this] { return ! running; });
}

int NamedThreadPool::getNumJobs() const
{
    std::lock_guard<std::mutex> guard (lock);
    return (int) queue.size() + (running ? 1 : 0);
}

bool NamedThreadPool::waitForIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                             [this] { return queue.empty() && ! running; });
}

void NamedThreadPool::Worker::run()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard (owner.lock);
            owner.changed.wait (guard, [this] { return owner.stopping || ! owner.queue.empty(); });
            if (owner.stopping)
                return;
            job = std::move (owner.queue.front());
            owner.queue.pop_front();
            owner.running = true;
        }

        try
        {
            job();
        }
        catch (...)
        {
            // A job's failure must not end the host; jobs report their own errors as sentences.
            jassertfalse;
        }
        // What the job holds (a recording, a sound) goes before the pool can be seen idle.
        job = nullptr;

        {
            std::lock_guard<std::mutex> guard (owner.lock);
            owner.running = false;
        }
        owner.changed.notify_all();
    }
}
} // namespace vt
