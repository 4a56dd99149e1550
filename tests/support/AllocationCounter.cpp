// Replaces the global allocation functions with counting ones. Every test binary links this, so the
// count is one thread-local increment; the memory itself comes from the C library's allocator.
#include "support/AllocationCounter.h"
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VT_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VT_SANITIZED 1
 #endif
#endif

#ifndef VT_SANITIZED
extern "C"
{
// glibc's own entry points. The malloc family is replaced further down, so calling malloc from
// operator new would count one request twice, and calling it from the replacement would recurse.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}
#else
 #include <cstdlib>
#endif

namespace
{
// Initial-exec keeps the access free of any allocation, even in a thread's first call.
__attribute__ ((tls_model ("initial-exec"))) thread_local int64_t threadAllocations = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local int64_t threadDeallocations = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local int64_t threadBytes = 0;

// Runs before the memory is requested, so an allocation that then fails has been counted as well.
void countAllocation (size_t size) noexcept
{
    ++threadAllocations;
    threadBytes += (int64_t) size;
}

void* rawAllocate (size_t size) noexcept
{
#ifndef VT_SANITIZED
    return __libc_malloc (size);
#else
    return std::malloc (size);
#endif
}

// memalign takes the alignment first, the reverse of this function's own order.
void* rawAllocateAligned (size_t size, size_t alignment) noexcept
{
#ifndef VT_SANITIZED
    return __libc_memalign (alignment, size);
#else
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 *
    // 64 = 128. The tally still holds the 100 asked for.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void rawFree (void* p) noexcept
{
#ifndef VT_SANITIZED
    __libc_free (p);
#else
    std::free (p);
#endif
}

// operator new must return a non-null pointer even for zero bytes, but malloc (0) may return null,
// which would look like a failure here. So one byte is requested while zero bytes are counted.
void* countedNew (size_t size)
{
    countAllocation (size);
    if (void* p = rawAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedNewAligned (size_t size, std::align_val_t alignment)
{
    countAllocation (size);
    if (void* p = rawAllocateAligned (size == 0 ? 1 : size, (size_t) alignment))
        return p;
    throw std::bad_alloc();
}

// Deleting null is legal and releases nothing, so it stays out of the tally.
void countedDelete (void* p) noexcept
{
    if (p == nullptr)
        return;
    ++threadDeallocations;
    rawFree (p);
}
} // namespace

namespace vt::test
{
// The thread's totals run on and are not reset; a counter keeps their values at its start and
// reports differences. With 40 allocations at construction and 43 now, allocations() gives 3. Read
// it on the thread that built it, as another thread would subtract this start from its own totals.
AllocationCounter::AllocationCounter() noexcept
    : allocationsAtStart (threadAllocations), deallocationsAtStart (threadDeallocations), bytesAtStart (threadBytes)
{
}

int64_t AllocationCounter::allocations() const noexcept { return threadAllocations - allocationsAtStart; }
int64_t AllocationCounter::deallocations() const noexcept { return threadDeallocations - deallocationsAtStart; }
int64_t AllocationCounter::allocatedBytes() const noexcept { return threadBytes - bytesAtStart; }

bool AllocationCounter::countsCAllocations() noexcept
{
#ifndef VT_SANITIZED
    return true;
#else
    return false;
#endif
}
} // namespace vt::test

void* operator new (size_t size) { return countedNew (size); }
void* operator new[] (size_t size) { return countedNew (size); }
// The nothrow forms turn bad_alloc into null; an exception leaving a noexcept function would end
// the program.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    try { return countedNew (size); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try { return countedNew (size); } catch (...) { return nullptr; }
}
void* operator new (size_t size, std::align_val_t alignment) { return countedNewAligned (size, alignment); }
void* operator new[] (size_t size, std::align_val_t alignment) { return countedNewAligned (size, alignment); }
void* operator new (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return countedNewAligned (size, alignment); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return countedNewAligned (size, alignment); } catch (...) { return nullptr; }
}

// Every form of delete ends in the same free, which accepts blocks from malloc and memalign alike,
// so the size and alignment arguments can be ignored.
void operator delete (void* p) noexcept { countedDelete (p); }
void operator delete[] (void* p) noexcept { countedDelete (p); }
void operator delete (void* p, size_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, size_t) noexcept { countedDelete (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { countedDelete (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { countedDelete (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { countedDelete (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete (p); }

#ifndef VT_SANITIZED
// The C allocation functions, so that JUCE's containers (which use malloc and realloc) are counted too.
extern "C"
{
void* malloc (size_t size) noexcept
{
    countAllocation (size);
    return __libc_malloc (size);
}

// One allocation of the whole product: calloc (10, 8) adds 1 and 80 bytes.
void* calloc (size_t count, size_t size) noexcept
{
    countAllocation (count * size);
    return __libc_calloc (count, size);
}

// Counted as a free of the old block plus an allocation of the new size, even if the block stays
// in place. Growing 64 bytes to 100 adds one to both tallies and 100 bytes, not 36. A null pointer
// counts as an allocation alone, a zero size as a free alone.
void* realloc (void* p, size_t size) noexcept
{
    if (size != 0)
        countAllocation (size);
    if (p != nullptr)
        ++threadDeallocations;
    return __libc_realloc (p, size);
}

// countedDelete reaches __libc_free without passing through here, so a delete is counted once.
void free (void* p) noexcept
{
    if (p == nullptr)
        return;
    ++threadDeallocations;
    __libc_free (p);
}
}
#endif
