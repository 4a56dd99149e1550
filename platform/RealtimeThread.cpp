#include "platform/RealtimeThread.h"

namespace vt
{
double blockProcessingMs (int blockSize, double sampleRate) noexcept
{
    return (double) juce::jmax (1, blockSize) / (sampleRate > 0.0 ? sampleRate : 44100.0) * 1000.0;
}

bool startRealtimeOrHighest (juce::Thread& thread, int blockSize, double sampleRate)
{
    // This JUCE's options carry a priority and a work duration only; the duration is what the
    // newer approximate-processing-time option would set.
    juce::Thread::RealtimeOptions options;
    options.workDurationMs = (uint32_t) juce::jmax (1.0, blockProcessingMs (blockSize, sampleRate));

    if (thread.startRealtimeThread (options))
        return true;

    thread.startThread (juce::Thread::Priority::highest);
    return false;
}
} // namespace vt
