#include "ui/views/LatestRender.h"

#include <juce_events/juce_events.h>
#include <limits>

namespace vt
{
LatestRender::LatestRender() : shared (std::make_shared<Shared>())
{
    shared->owner = this;
    run = [this] (std::function<void()> job)
    {
        if (pool == nullptr)
            pool = std::make_unique<juce::ThreadPool> (1);
        pool->addJob (std::move (job));
    };
}

LatestRender::~LatestRender()
{
    shared->owner = nullptr;
    shared->firstValid.store (std::numeric_limits<int>::max(), std::memory_order_relaxed);
    // The running job ends early through its Stop; it is waited for without JUCE's time limit, past which the
    // pool would kill its thread mid-job and free what the thread still writes (seen on a loaded machine).
    if (pool != nullptr)
        pool->removeAllJobs (true, -1);
    pool.reset();
}

int LatestRender::request (Job job, bool supersedes)
{
    const int generation = shared->newest.load (std::memory_order_relaxed) + 1;
    shared->newest.store (generation, std::memory_order_relaxed);
    if (supersedes)
        shared->firstValid.store (generation, std::memory_order_relaxed);
    // The job holds the shared state, never the owner: it may run after the owner is gone.
    run ([state = shared, generation, job = std::move (job), gate = beforeHandOver]
         {
             // A newer request queued behind this one renders a newer picture anyway.
             if (state->newest.load (std::memory_order_relaxed) != generation)
                 return;
             const Stop stop = [&state, generation]
             { return generation < state->firstValid.load (std::memory_order_relaxed); };
             auto adopt = job (stop);
             if (gate != nullptr)
                 gate();
             if (adopt == nullptr || stop())
                 return;
             juce::MessageManager::callAsync (
                 [state, generation, adopt = std::move (adopt)]
                 {
                     if (state->owner != nullptr)
                         state->owner->handOver (generation, adopt);
                 });
         });
    return generation;
}

void LatestRender::cancel()
{
    const int newest = shared->newest.load (std::memory_order_relaxed);
    shared->firstValid.store (newest + 1, std::memory_order_relaxed);
    handedOver = newest;
}

void LatestRender::handOver (int generation, const std::function<void()>& adopt)
{
    // Dropped when superseded, or when a newer result is already shown (results may end out of order).
    if (generation < shared->firstValid.load (std::memory_order_relaxed) || generation <= handedOver)
        return;
    handedOver = generation;
    adopt();
}
} // namespace vt
