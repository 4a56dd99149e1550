#pragma once

#include <atomic>
#include <cstdint>

namespace vt
{
// Sleeping on a 32-bit word until another thread changes it and wakes the sleeper, with no lock on either
// side, so a real-time thread may wake. Linux and macOS use std::atomic's wait, which is the system's
// futex or ulock there. Windows uses WaitOnAddress: MinGW's GCC 12 std::atomic wait falls back to a shared
// mutex and condition variable that can lose a wake landing between the sleeper's check and its wait.
// Returns when the word may no longer hold old; spurious returns are allowed, so callers loop.
void waitWhileWordIs (std::atomic<uint32_t>& word, uint32_t old) noexcept;

// Wakes one thread sleeping on the word; call it after changing the word.
void wakeOneOnWord (std::atomic<uint32_t>& word) noexcept;
} // namespace vt
