#include "platform/RealtimeThread.h"

namespace vt
{
double blockProcessingMs (int blockSize, double sampleRate) noexcept
{
    return (double) juce::jmax (1, blockSize) / (sampleRate > 0.0 ? sampleRate : 44100.0) * 1000.0;
}

bool startRealtimeOrHighest (juce::Thread& thread, int blockSize, double sampleRate)
{
   #if JUCE_WINDOWS
    // This JUCE's real-time start also raises the whole host process to the real-time priority class, and
    // a plug-in must never change its host's class. The time-critical thread priority that start gives is
    // what the highest ordinary priority is here, so the worker counts as real-time all the same.
    juce::ignoreUnused (blockSize, sampleRate);
    return thread.startThread (juce::Thread::Priority::highest);
   #else
    // This JUCE's options carry a priority and a work duration only; the duration is what the
    // newer approximate-processing-time option would set.
    juce::Thread::RealtimeOptions options;
    options.workDurationMs = (uint32_t) juce::jmax (1.0, blockProcessingMs (blockSize, sampleRate));

    if (thread.startRealtimeThread (options))
        return true;

    thread.startThread (juce::Thread::Priority::highest);
    return false;
   #endif
}
} // namespace vt
