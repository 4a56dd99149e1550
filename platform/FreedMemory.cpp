#include "platform/FreedMemory.h"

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
