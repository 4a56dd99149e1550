#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vt
{
// Sleeping on a 32-bit word until another thread changes it and wakes the sleeper, with no lock on either
// side, so a real-time thread may wake. Linux uses the futex itself, macOS std::atomic's wait (its ulock).
// Windows uses WaitOnAddress: MinGW's GCC 12 std::atomic wait falls back to a shared mutex and condition
// variable that can lose a wake landing between the sleeper's check and its wait.
// Returns when the word may no longer hold old; spurious returns are allowed, so callers loop and load the
// word again (with acquire) to learn what changed.
void waitWhileWordIs (std::atomic<uint32_t>& word, uint32_t old) noexcept;

// As waitWhileWordIs, but returns once about timeout has passed, or at once where the system has no timed
// wait on a word (see hasTimedWordWait). Windows rounds the timeout up to whole milliseconds.
void waitWhileWordIsFor (std::atomic<uint32_t>& word, uint32_t old, std::chrono::microseconds timeout) noexcept;

// Whether waitWhileWordIsFor really sleeps: on Linux and Windows; std::atomic's wait has no timeout.
#if defined(_WIN32) || defined(__linux__)
constexpr bool hasTimedWordWait = true;
#else
constexpr bool hasTimedWordWait = false;
#endif

// Wakes one thread sleeping on the word; call it after changing the word.
void wakeOneOnWord (std::atomic<uint32_t>& word) noexcept;
} // namespace vt
