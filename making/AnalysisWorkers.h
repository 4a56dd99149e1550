#pragma once

#include "making/RealFFT.h"
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace vt
{
// Runs the numbered tasks of one analysis (frames, bands, blocks, methods) on the calling thread plus
// threads started for the call, each with its own RealFFT. Made and used by one thread; run() is not
// re-entrant and no thread outlives it.
class AnalysisWorkers
{
public:
    // A task writes only its own slot of the shared output and uses only the RealFFT it is given.
    using Task = std::function<void (int index, RealFFT& fft)>;

    struct Outcome
    {
        int failedTasks = 0;
        int firstFailedTask = -1;        // the lowest index that threw, so the report does not depend on timing
        std::exception_ptr firstFailure; // what that task threw, for the caller to put into words
        int threadsStarted = 0;          // besides the calling thread

        bool succeeded() const noexcept { return failedTasks == 0; }
    };

    // maximumThreads <= 0 means one thread fewer than the CPUs; never more threads than CPUs.
    explicit AnalysisWorkers (int maximumThreads);

    static int threadCountFor (int maximumThreads, int cpuCount) noexcept;

    int getThreadCount() const noexcept { return (int) ffts.size(); }

    // Object 0 belongs to the calling thread, also between runs; object i to worker thread i.
    RealFFT& getFFT (int thread) noexcept { return *ffts[(size_t) thread]; }

    // Runs task(i, fft) once for every i in 0 .. count - 1 and returns when all have finished. A task
    // that throws is recorded and the others still run; a thread that cannot be started leaves its
    // share to the threads that did start.
    [[nodiscard]] Outcome run (int count, const Task& task);

private:
    std::vector<std::unique_ptr<RealFFT>> ffts;

    JUCE_DECLARE_NON_COPYABLE (AnalysisWorkers)
};
} // namespace vt
