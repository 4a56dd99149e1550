#pragma once

#include "making/RealFFT.h"
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt
{
// Runs the numbered tasks of one analysis (frames, bands, blocks, methods) on the calling thread plus a pool
// of threads kept for the object's life, each with its own RealFFT. Made and used by one thread; a task may
// itself call run(), so whole stages can run side by side while each spreads its own tasks over the same
// threads. No thread outlives the object.
class AnalysisWorkers
{
public:
    // A task writes only its own slot of the shared output and uses only the RealFFT it is given. A task that
    // calls run() finds that RealFFT's scratch overwritten afterwards.
    using Task = std::function<void (int index, RealFFT& fft)>;

    struct Outcome
    {
        int failedTasks = 0;
        int firstFailedTask = -1;        // the lowest index that threw, so the report does not depend on timing
        std::exception_ptr firstFailure; // what that task threw, for the caller to put into words
        int threadsJoined = 0;           // pool threads that ran at least one task, besides the calling thread

        bool succeeded() const noexcept { return failedTasks == 0; }
    };

    // maximumThreads <= 0 means one thread fewer than the CPUs; never more threads than CPUs.
    explicit AnalysisWorkers (int maximumThreads);
    ~AnalysisWorkers();

    static int threadCountFor (int maximumThreads, int cpuCount) noexcept;

    int getThreadCount() const noexcept { return (int) ffts.size(); }

    // Object 0 belongs to the thread that made the workers, also between runs; object i to pool thread i.
    RealFFT& getFFT (int thread) noexcept { return *ffts[(size_t) thread]; }

    // The RealFFT of the thread calling: a pool thread's own inside a task, else object 0.
    RealFFT& callerFFT() noexcept;

    // Runs task(i, fft) once for every i in 0 .. count - 1 and returns when all have finished; the calling
    // thread takes part. Idle pool threads take the newest run's tasks first, so the stages already started
    // finish before new ones begin. A task that throws is recorded and the others still run; threads that
    // cannot be started leave their share to the others.
    [[nodiscard]] Outcome run (int count, const Task& task);

private:
    struct Job;

    int callerIndex() const noexcept;
    void startThreads();
    void poolThread (int index);
    Job* findWork (uint64_t newerThan);  // called with the lock held
    void work (Job& job, int thread, int claimed = -1, bool justOne = false) noexcept;

    std::vector<std::unique_ptr<RealFFT>> ffts;
    std::vector<std::thread> threads;
    bool threadsStarted = false;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Job*> openJobs;  // oldest first; guarded by lock
    uint64_t jobsPublished = 0;  // guarded by lock
    bool stopping = false;       // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (AnalysisWorkers)
};
} // namespace vt
