/*
 * Asks the system for the resident size anew on each call: Windows gives a ready byte count, while
 * elsewhere a page count is parsed from a small stack buffer and multiplied by the page size.
 */
#include "platform/ProcessMemory.h"
#include <juce_core/juce_core.h>
#if JUCE_WINDOWS
 #include <windows.h>
 #include <psapi.h>
#else
 #include <cerrno>
 #include <cstdlib>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace vt
{
long long residentMemoryBytes() noexcept
{
   #if JUCE_WINDOWS
    PROCESS_MEMORY_COUNTERS counters {};
    if (! K32GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters)))
        return -1;
    return (long long) counters.WorkingSetSize;
   #else
    // The second number of /proc/self/statm is the resident size in pages.
    const int fd = ::open ("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    ssize_t got = 0;
    do
        got = ::read (fd, text, sizeof (text) - 1);
    while (got < 0 && errno == EINTR);
    ::close (fd);
    if (got <= 0)
        return -1;
    text[got] = 0;
    char* end = nullptr;
    // This call only moves end past the first number, so the next one parses the second: "5000
    // 1200 ..." with 4096-byte pages gives 4915200.
    std::strtoll (text, &end, 10);
    const auto pages = std::strtoll (end, nullptr, 10);
    const auto pageBytes = sysconf (_SC_PAGESIZE);
    return pages > 0 && pageBytes > 0 ? pages * (long long) pageBytes : -1;
   #endif
}
} // namespace vt
