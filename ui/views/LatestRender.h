// Renders (or analyses) on a background thread and hands each result to the message thread, so that a paint only
// asks and draws what is ready. Every request gets a generation: a job that a newer request finds still queued is
// skipped, and a result is handed over only if no newer one has been, its request has not been superseded, and the
// owner still lives. The owner is destroyed on the message thread, so a hand-over never meets a half-destroyed one.
#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>

namespace vt
{
class LatestRender
{
public:
    // True once the job's result can no longer be shown: it may stop early and return nothing.
    using Stop = std::function<bool()>;
    // Runs on the background thread; what it returns runs on the message thread at the hand-over.
    using Job = std::function<std::function<void()> (const Stop& stop)>;

    LatestRender();
    // Stops the running job (through its Stop) and waits for it; results still on their way are dropped.
    ~LatestRender();

    // Message thread. With supersedes, the results of every earlier request are wrong from now on: they are dropped
    // and their jobs stopped. Without it, an earlier result that finishes first is still shown, as a step towards
    // this one, so that a continuous gesture keeps showing pictures while every request is overtaken by the next.
    int request (Job job, bool supersedes);
    // Drops every request so far; nothing is pending afterwards.
    void cancel();
    // A request whose result has not been handed over yet.
    bool pending() const { return handedOver < shared->newest.load (std::memory_order_relaxed); }
    int newestGeneration() const { return shared->newest.load (std::memory_order_relaxed); }

    // Where a job runs; tests hold the jobs back to finish them in the order they choose, on any thread.
    std::function<void (std::function<void()>)> run;
    // Called on the job's thread once a job has made its result and before its hand-over is posted: tests hold a
    // finished job there while they ask for newer ones.
    std::function<void()> beforeHandOver;

private:
    // Outlives the owner for jobs and hand-overs still on their way.
    struct Shared
    {
        std::atomic<int> newest { 0 };
        // Requests below it are wrong (superseded or cancelled).
        std::atomic<int> firstValid { 0 };
        // Message thread only: null once the owner is gone.
        LatestRender* owner = nullptr;
    };
    void handOver (int generation, const std::function<void()>& adopt);

    std::shared_ptr<Shared> shared;
    int handedOver = 0;
    // Made at the first request, so that an owner that never renders starts no thread.
    std::unique_ptr<juce::ThreadPool> pool;

    JUCE_DECLARE_NON_COPYABLE (LatestRender)
};
} // namespace vt
