// The memory the made sound's loops live in: a mapping of its own, on a huge-page boundary, whole for writing,
// trimmed to what was asked, and gone from the process once the last owner lets go.
#include "platform/LargeTableMemory.h"
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t hugePage = (size_t) 2 << 20;

size_t pageSize()
{
    return (size_t) sysconf (_SC_PAGESIZE);
}

// Whether every page of [address, address + bytes) is mapped in this process, and how many of its pages (total)
// are resident.
bool mapped (const void* address, size_t bytes, size_t* resident = nullptr, size_t* total = nullptr)
{
    const auto start = (uintptr_t) address & ~(uintptr_t) (pageSize() - 1);
    const size_t pages = ((uintptr_t) address + bytes - start + pageSize() - 1) / pageSize();
    std::vector<unsigned char> in (pages);
    if (mincore ((void*) start, pages * pageSize(), in.data()) != 0)
        return false;
    if (total != nullptr)
        *total = pages;
    if (resident != nullptr)
    {
        *resident = 0;
        for (const auto page : in)
            *resident += (page & 1) != 0 ? 1 : 0;
    }
    return true;
}

bool unmapped (const void* address, size_t bytes)
{
    const auto start = (uintptr_t) address & ~(uintptr_t) (pageSize() - 1);
    std::vector<unsigned char> in ((bytes + pageSize() - 1) / pageSize() + 1);
    return mincore ((void*) start, bytes, in.data()) != 0 && errno == ENOMEM;
}
} // namespace

TEST (LargeTableMemory, ATableIsAlignedWholeTrimmedAndReturnedWhenLetGo)
{
    for (const size_t floats : { (size_t) 1, (size_t) 1000, hugePage / sizeof (float) + 3, (size_t) 3 * hugePage / sizeof (float) })
    {
        SCOPED_TRACE (floats);
        auto table = vt::allocateLargeTable (floats);
        float* data = table.get();
        ASSERT_NE (data, nullptr);
        EXPECT_EQ ((uintptr_t) data % hugePage, 0u) << "not on a huge-page boundary";

        for (size_t i = 0; i < floats; ++i)
            data[i] = (float) i;
        EXPECT_EQ (data[floats - 1], (float) (floats - 1));

        // Exactly the asked bytes, rounded up to whole pages, are mapped: the huge page mapped beyond them for the
        // alignment is given back at both ends.
        const size_t bytes = (floats * sizeof (float) + pageSize() - 1) / pageSize() * pageSize();
        EXPECT_TRUE (mapped (data, bytes));
        EXPECT_TRUE (unmapped (data + bytes / sizeof (float), pageSize())) << "the tail past the table stays mapped";

        table.reset();
        EXPECT_TRUE (unmapped (data, bytes)) << "the table stays mapped after its last owner let go";
    }
}

TEST (LargeTableMemory, ZeroFloatsAndAbsurdCounts)
{
    auto empty = vt::allocateLargeTable (0);
    EXPECT_NE (empty.get(), nullptr);
    EXPECT_THROW (vt::allocateLargeTable (SIZE_MAX / sizeof (float)), std::bad_alloc);
    EXPECT_THROW (vt::allocateLargeTable (SIZE_MAX / sizeof (float) - hugePage), std::bad_alloc);
}

TEST (LargeTableMemory, PrefaultingMapsInTheAskedPagesOnly)
{
    // Where the kernel has no populate-for-writing advice, prefaulting is only a hint that does nothing.
    void* probe = mmap (nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (probe, MAP_FAILED);
    const bool populates = madvise (probe, pageSize(), 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap (probe, pageSize());
    if (! populates)
        GTEST_SKIP() << "this kernel cannot populate pages for writing";

    const size_t floats = 4 * hugePage / sizeof (float);
    auto table = vt::allocateLargeTable (floats);
    const size_t half = floats / 2;
    size_t firstHalfBefore = 0;
    ASSERT_TRUE (mapped (table.get(), half * sizeof (float), &firstHalfBefore));

    // The second half, from a float just past its start (on a huge-page boundary) to the end.
    const size_t from = half + 7;
    vt::prefaultLargeTable (table.get() + from, floats - from);
    size_t resident = 0, total = 0;
    ASSERT_TRUE (mapped (table.get() + from, (floats - from) * sizeof (float), &resident, &total));
    EXPECT_EQ (resident, total) << "pages of the asked range were left to fault in";
    size_t firstHalfAfter = 0;
    ASSERT_TRUE (mapped (table.get(), half * sizeof (float), &firstHalfAfter));
    EXPECT_EQ (firstHalfAfter, firstHalfBefore) << "pages before the asked range were mapped in";
}
