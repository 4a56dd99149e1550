#include "platform/FreedMemory.h"

// Any C library header names the library (__GLIBC__); without one the check below would always fail.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vt
{
void returnFreedMemory() noexcept
{
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}
} // namespace vt
