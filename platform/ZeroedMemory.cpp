#include "platform/ZeroedMemory.h"

#include <cstdlib>
#include <new>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace vt
{
ZeroedBlock::ZeroedBlock (size_t size) : bytes (size)
{
    if (size == 0)
        return;
#if defined(_WIN32)
    block = VirtualAlloc (nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    block = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        block = nullptr;
  #if defined(MADV_HUGEPAGE)
    // Large pages where the system allows them on request: these blocks are written nearly whole, and a
    // virtual machine took seconds to fault in a few hundred megabytes a small page at a time (0.2 s in
    // large pages). Only advice: a system without them maps small pages as before.
    if (block != nullptr && size >= largePageBytes)
        madvise (block, size, MADV_HUGEPAGE);
  #endif
#endif
    if (block == nullptr)
        throw std::bad_alloc();
}

ZeroedBlock::~ZeroedBlock()
{
    release();
}

ZeroedBlock::ZeroedBlock (ZeroedBlock&& other) noexcept
    : block (std::exchange (other.block, nullptr)), bytes (std::exchange (other.bytes, 0))
{
}

ZeroedBlock& ZeroedBlock::operator= (ZeroedBlock&& other) noexcept
{
    if (this != &other)
    {
        release();
        block = std::exchange (other.block, nullptr);
        bytes = std::exchange (other.bytes, 0);
    }
    return *this;
}

void ZeroedBlock::release() noexcept
{
    if (block == nullptr)
        return;
#if defined(_WIN32)
    VirtualFree (block, 0, MEM_RELEASE);
#else
    munmap (block, bytes);
#endif
    block = nullptr;
}
} // namespace vt
