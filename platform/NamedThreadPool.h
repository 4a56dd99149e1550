#pragma once

#include <juce_core/juce_core.h>
#include <deque>
#include <functional>

namespace vt
{
// A single-thread job queue whose thread carries a name: stands in for juce::ThreadPool, which in
// this JUCE cannot name its threads. Jobs run one at a time in posting order.
class NamedThreadPool
{
public:
    // Linux keeps names of at most 15 bytes: a longer one is refused, and the thread shows the host's name.
    explicit NamedThreadPool (const juce::String& threadName);
    ~NamedThreadPool();

    void addJob (std::function<void()> job);

    // Drops queued jobs; when waitForRunning is set, waits (without a time limit) until the running job returned.
    void removeAllJobs (bool waitForRunning);

    int getNumJobs() const;          // queued plus running
    bool waitForIdle (int timeoutMs); // for tests and shutdown paths
    juce::String getThreadName() const { return worker.getThreadName(); }

private:
    class Worker : public juce::Thread
    {
    public:
        Worker (NamedThreadPool& o, const juce::String& name) : juce::Thread (name), owner (o) {}
        void run() override;
        NamedThreadPool& owner;
    };

    Worker worker;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool running = false;
    bool stopping = false;
};
} // namespace vt
