#include "platform/RealtimeThread.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <pthread.h>
 #include <sched.h>
 #include <time.h>
#endif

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
    // newer approximate-processing-time option would set. Priority 0 maps to the lowest real-time priority.
    juce::Thread::RealtimeOptions options;
    options.priority = 0;
    options.workDurationMs = (uint32_t) juce::jmax (1.0, blockProcessingMs (blockSize, sampleRate));

    if (thread.startRealtimeThread (options))
        return true;

    thread.startThread (juce::Thread::Priority::highest);
    return false;
   #endif
}

#if JUCE_WINDOWS
bool ThreadSchedule::isRealtime() const noexcept
{
    // Windows has no separate real-time class for a thread; any host thread counts, as workers always start
    // time-critical there.
    return true;
}

ThreadSchedule currentThreadSchedule() noexcept
{
    return { 0, GetThreadPriority (GetCurrentThread()) };
}

bool applyToCurrentThread (ThreadSchedule schedule) noexcept
{
    return schedule.priority != THREAD_PRIORITY_ERROR_RETURN && SetThreadPriority (GetCurrentThread(), schedule.priority) != 0;
}

int64_t currentThreadCpuNanos() noexcept
{
    return -1;
}
#else
bool ThreadSchedule::isRealtime() const noexcept
{
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

ThreadSchedule currentThreadSchedule() noexcept
{
    // Not pthread_getschedparam: glibc answers that from a copy it made at the first call, so a schedule a
    // host or rtkit changed from outside afterwards would go unseen.
    sched_param param {};
    const int policy = sched_getscheduler (0);
    if (policy < 0 || sched_getparam (0, &param) != 0)
        return {};
   #ifdef SCHED_RESET_ON_FORK
    return { policy & ~SCHED_RESET_ON_FORK, param.sched_priority };
   #else
    return { policy, param.sched_priority };
   #endif
}

bool applyToCurrentThread (ThreadSchedule schedule) noexcept
{
    const sched_param param { schedule.priority };
    return pthread_setschedparam (pthread_self(), schedule.policy, &param) == 0;
}

int64_t currentThreadCpuNanos() noexcept
{
    timespec t {};
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return -1;
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}
#endif
} // namespace vt
