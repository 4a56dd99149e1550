#pragma once

#include "making/AnalysisWorkers.h"
#include "making/BandLoops.h"
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace vt
{
// A MAKE stage that cannot go on, carrying the sentence the user is shown.
struct MakeFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Stops the stage with the sentence a building block returned, if it returned one; running out of memory
// is told the way the whole MAKE tells it.
inline void throwIfFailed (const juce::String& sentence)
{
    if (sentence == loopsOutOfMemoryMessage)
        throw std::bad_alloc();
    if (sentence.isNotEmpty())
        throw MakeFailure (sentence.toStdString());
}

// Runs the tasks and rethrows the first failure (by task index, so the same one whatever the timing), for
// stages whose caller turns every failure into one sentence.
inline void runTasks (AnalysisWorkers& workers, int count, const AnalysisWorkers::Task& task)
{
    const auto outcome = workers.run (count, task);
    if (! outcome.succeeded())
        std::rethrow_exception (outcome.firstFailure);
}
// Runs work(from, to) over [0, count) in chunks of chunkSize values on the workers, for loops whose values
// are independent of each other.
template <typename Work>
void forChunks (AnalysisWorkers& workers, int64_t count, int64_t chunkSize, Work&& work)
{
    const auto chunks = (int) ((count + chunkSize - 1) / chunkSize);
    runTasks (workers, chunks, [&] (int chunk, RealFFT&)
    {
        const int64_t from = chunk * chunkSize;
        work (from, std::min (count, from + chunkSize));
    });
}
} // namespace vt
