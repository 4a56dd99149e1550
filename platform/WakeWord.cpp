#include "platform/WakeWord.h"

#if defined(_WIN32)
 #include <windows.h>
 #include <synchapi.h>
#endif

namespace vt
{
#if defined(_WIN32)
static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
               "WaitOnAddress reads the atomic's own storage");

void waitWhileWordIs (std::atomic<uint32_t>& word, uint32_t old) noexcept
{
    WaitOnAddress (reinterpret_cast<volatile void*> (&word), &old, sizeof (old), INFINITE);
}

void wakeOneOnWord (std::atomic<uint32_t>& word) noexcept
{
    WakeByAddressSingle (reinterpret_cast<void*> (&word));
}
#else
void waitWhileWordIs (std::atomic<uint32_t>& word, uint32_t old) noexcept
{
    word.wait (old, std::memory_order_acquire);
}

void wakeOneOnWord (std::atomic<uint32_t>& word) noexcept
{
    word.notify_one();
}
#endif
} // namespace vt
