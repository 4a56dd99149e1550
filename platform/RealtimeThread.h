#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>

namespace vt
{
// Starts a thread as real-time at the system's lowest real-time priority, with a block's processing time;
// where the system refuses (the normal case for unprivileged Linux users) it starts at the highest ordinary
// priority. Returns true when the real-time start succeeded. A worker started this way takes the schedule of
// the audio thread it helps (ThreadSchedule) before it does any work, so the start priority only has to be
// no higher than any host's. On Windows the thread gets the time-critical priority and the process's priority
// class is left as the host set it.
bool startRealtimeOrHighest (juce::Thread& thread, int blockSize, double sampleRate);

// Maximum processing time of one block in milliseconds, as handed to the real-time start.
double blockProcessingMs (int blockSize, double sampleRate) noexcept;

// A thread's scheduling class and priority: on Linux the policy (SCHED_OTHER, SCHED_FIFO, SCHED_RR, ...) and
// the static priority, on Windows the thread priority (policy 0). Packed into one word so it can travel
// between threads as an atomic.
struct ThreadSchedule
{
    int policy = 0;
    int priority = 0;

    bool isRealtime() const noexcept;
    uint64_t packed() const noexcept { return ((uint64_t) (uint32_t) policy << 32) | (uint32_t) priority; }
    static ThreadSchedule unpack (uint64_t word) noexcept { return { (int) (uint32_t) (word >> 32), (int) (uint32_t) word }; }
    bool operator== (const ThreadSchedule& other) const noexcept { return packed() == other.packed(); }
    bool operator!= (const ThreadSchedule& other) const noexcept { return packed() != other.packed(); }
};

// The calling thread's schedule, read from the system each time (no cached copy: a host or a service such as
// rtkit may change an audio thread's schedule from outside). No allocation or lock; on Linux two system calls.
ThreadSchedule currentThreadSchedule() noexcept;

// Gives the calling thread that schedule; false when the system refuses it (the thread keeps its own).
bool applyToCurrentThread (ThreadSchedule schedule) noexcept;

// CPU time the calling thread has used so far, in nanoseconds, including what the system spent on its behalf
// (sleeping and waking); -1 where the system keeps no fine enough count (Windows counts in scheduler ticks).
// One system call on Linux, no allocation or lock.
int64_t currentThreadCpuNanos() noexcept;
} // namespace vt
