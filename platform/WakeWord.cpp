#include "platform/WakeWord.h"

#include <algorithm>

#if defined(_WIN32)
 #include <windows.h>
 #include <synchapi.h>
#elif defined(__linux__)
 #include <linux/futex.h>
 #include <sys/syscall.h>
 #include <time.h>
 #include <unistd.h>
#endif

namespace vt
{
#if defined(_WIN32) || defined(__linux__)
static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
               "the system's wait reads the atomic's own storage");
#endif

#if defined(_WIN32)
void waitWhileWordIs (std::atomic<uint32_t>& word, uint32_t old) noexcept
{
    WaitOnAddress (reinterpret_cast<volatile void*> (&word), &old, sizeof (old), INFINITE);
}

void waitWhileWordIsFor (std::atomic<uint32_t>& word, uint32_t old, std::chrono::microseconds timeout) noexcept
{
    // Rounded up: a sleeper that wakes late is woken by whoever changes the word, one that wakes early spins.
    const auto ms = (DWORD) ((std::max<int64_t> (0, timeout.count()) + 999) / 1000);
    WaitOnAddress (reinterpret_cast<volatile void*> (&word), &old, sizeof (old), ms);
}

void wakeOneOnWord (std::atomic<uint32_t>& word) noexcept
{
    WakeByAddressSingle (reinterpret_cast<void*> (&word));
}
#elif defined(__linux__)
// The futex itself, not std::atomic's wait: that has no timeout, and its notify skips the system call
// unless a waiter entered through std::atomic's own wait, so the two cannot be mixed.
namespace
{
long futex (std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) noexcept
{
    return syscall (SYS_futex, reinterpret_cast<uint32_t*> (&word), op, value, timeout, nullptr, 0);
}
} // namespace

void waitWhileWordIs (std::atomic<uint32_t>& word, uint32_t old) noexcept
{
    futex (word, FUTEX_WAIT_PRIVATE, old, nullptr);
}

void waitWhileWordIsFor (std::atomic<uint32_t>& word, uint32_t old, std::chrono::microseconds timeout) noexcept
{
    if (timeout.count() <= 0)
        return;
    // Relative, on the monotonic clock.
    const timespec relative { (time_t) (timeout.count() / 1000000), (long) (timeout.count() % 1000000) * 1000 };
    futex (word, FUTEX_WAIT_PRIVATE, old, &relative);
}

void wakeOneOnWord (std::atomic<uint32_t>& word) noexcept
{
    futex (word, FUTEX_WAKE_PRIVATE, 1, nullptr);
}
#else
void waitWhileWordIs (std::atomic<uint32_t>& word, uint32_t old) noexcept
{
    word.wait (old, std::memory_order_acquire);
}

void waitWhileWordIsFor (std::atomic<uint32_t>&, uint32_t, std::chrono::microseconds) noexcept {}

void wakeOneOnWord (std::atomic<uint32_t>& word) noexcept
{
    word.notify_one();
}
#endif
} // namespace vt
