#include "platform/LargeTableMemory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#endif

namespace vt
{
#if defined(__linux__)
namespace
{
constexpr size_t hugePage = (size_t) 2 << 20;
// Below this a block's first writes cost too little to be worth the system calls.
constexpr size_t largeBlockBytes = (size_t) 1 << 20;
// Older headers lack it; older kernels refuse it, which leaves the pages to fault in as they are written.
#ifndef MADV_POPULATE_WRITE
constexpr int populateWrite = 23;
#else
constexpr int populateWrite = MADV_POPULATE_WRITE;
#endif

size_t pageSize() noexcept
{
    static const auto size = (size_t) sysconf (_SC_PAGESIZE);
    return size;
}
} // namespace

std::shared_ptr<float> allocateLargeTable (size_t floatCount)
{
    if (floatCount > (SIZE_MAX - 2 * hugePage) / sizeof (float))
        throw std::bad_alloc();
    const size_t bytes = (floatCount * sizeof (float) + pageSize() - 1) / pageSize() * pageSize();
    if (bytes == 0)
        return std::shared_ptr<float> (new float[1], std::default_delete<float[]>());

    // Mapped one huge page longer than asked, then trimmed at both ends to a start on a huge-page boundary.
    void* mapped = mmap (nullptr, bytes + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = (uintptr_t) mapped;
    const auto aligned = (start + hugePage - 1) & ~(uintptr_t) (hugePage - 1);
    if (aligned > start)
        munmap (mapped, aligned - start);
    if (const size_t tail = start + bytes + hugePage - (aligned + bytes); tail > 0)
        munmap ((void*) (aligned + bytes), tail);

    madvise ((void*) aligned, bytes, MADV_HUGEPAGE);
    return std::shared_ptr<float> ((float*) aligned, [bytes] (float* p) { munmap (p, bytes); });
}

void prefaultLargeTable (float* data, size_t floatCount) noexcept
{
    const auto from = (uintptr_t) data & ~(uintptr_t) (pageSize() - 1);
    const auto to = (uintptr_t) (data + floatCount);
    if (to > from)
        madvise ((void*) from, to - from, populateWrite);
}

void prepareLargeBlock (void* data, size_t bytes) noexcept
{
    // Only whole huge pages inside the block are advised: the memory around it may be the heap's.
    const auto start = (uintptr_t) data;
    const auto from = (start + hugePage - 1) & ~(uintptr_t) (hugePage - 1);
    const auto to = (start + bytes) & ~(uintptr_t) (hugePage - 1);
    if (bytes < largeBlockBytes)
        return;
    if (to > from)
        madvise ((void*) from, to - from, MADV_HUGEPAGE);
    const auto pageFrom = start & ~(uintptr_t) (pageSize() - 1);
    madvise ((void*) pageFrom, start + bytes - pageFrom, populateWrite);
}
#else
std::shared_ptr<float> allocateLargeTable (size_t floatCount)
{
    return std::shared_ptr<float> (new float[floatCount > 0 ? floatCount : 1], std::default_delete<float[]>());
}

void prefaultLargeTable (float*, size_t) noexcept {}

void prepareLargeBlock (void*, size_t) noexcept {}
#endif
} // namespace vt
