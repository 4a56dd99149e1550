#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// Starts a thread as real-time with the default priority and a block's processing time; where the
// system refuses (the normal case for unprivileged Linux users) it starts at the highest ordinary priority.
// Returns true when the real-time start succeeded. On Windows the thread gets the time-critical priority and the
// process's priority class is left as the host set it.
bool startRealtimeOrHighest (juce::Thread& thread, int blockSize, double sampleRate);

// Maximum processing time of one block in milliseconds, as handed to the real-time start.
double blockProcessingMs (int blockSize, double sampleRate) noexcept;
} // namespace vt
