#pragma once

#include <cstdint>

namespace vt::test
{
// Counts the heap allocations and frees made on the calling thread while it lives: operator new and
// delete in every form and, outside sanitizer builds, malloc, calloc, realloc and free as well (JUCE's
// containers allocate through those). Nested counters each count from their own start.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;

    int64_t allocations() const noexcept;
    int64_t deallocations() const noexcept;
    // Bytes asked for by the counted allocations (realloc counts its new size).
    int64_t allocatedBytes() const noexcept;

    // False in sanitizer builds, whose runtime owns malloc.
    static bool countsCAllocations() noexcept;

private:
    int64_t allocationsAtStart, deallocationsAtStart, bytesAtStart;
};
} // namespace vt::test
