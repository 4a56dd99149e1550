// Working memory straight from the system: zeroed, writable, handed on by a move without a copy, and given
// back the moment its owner lets go, whichever way that happens.
#include "platform/ZeroedMemory.h"
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
// mincore succeeds when the whole range is mapped, whether or not its pages are in memory, so
// pages nobody has touched still count. The address must start a page.
bool mappedHere (const void* address, size_t bytes)
{
    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    // One status byte per page, rounded up: with 4096-byte pages, 1 << 20 bytes need 256 entries.
    std::vector<unsigned char> in ((bytes + page - 1) / page);
    return mincore (const_cast<void*> (address), bytes, in.data()) == 0;
}

// Stricter than the opposite of mappedHere: ENOMEM says the range has unmapped pages, while a
// misaligned address fails with EINVAL and passes neither check.
bool givenBack (const void* address, size_t bytes)
{
    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    std::vector<unsigned char> in ((bytes + page - 1) / page);
    return mincore (const_cast<void*> (address), bytes, in.data()) != 0 && errno == ENOMEM;
}
} // namespace

TEST (ZeroedMemory, AnArrayIsZeroedWritableAndGivenBack)
{
    constexpr size_t count = 3 << 20;
    const void* where = nullptr;
    {
        vt::ZeroedArray<double> values (count);
        ASSERT_NE (values.data(), nullptr);
        EXPECT_EQ (values.size(), count);
        EXPECT_EQ (values.memory.size(), count * sizeof (double));
        // 4099 doubles are 32792 bytes, 24 more than eight 4096-byte pages, so each probe falls at
        // a different offset in its page.
        for (size_t i = 0; i < count; i += 4099)
            EXPECT_EQ (values[i], 0.0) << i;
        values[count - 1] = 1.5;
        EXPECT_EQ (values[count - 1], 1.5);
        where = values.data();
        EXPECT_TRUE (mappedHere (where, count * sizeof (double)));
    }
    // The pointer serves as a bare address here and is not read through. The check follows the
    // scope directly, because a later mapping could reuse the range.
    EXPECT_TRUE (givenBack (where, count * sizeof (double))) << "the block outlived its owner";
}

TEST (ZeroedMemory, MovesHandTheBlockOnAndGiveBackTheOneReplaced)
{
    constexpr size_t bytes = 1 << 20;
    // Different sizes, so that size() also tells which block an owner holds.
    vt::ZeroedBlock first (bytes), second (2 * bytes);
    void* firstData = first.data();
    void* secondData = second.data();

    vt::ZeroedBlock moved (std::move (first));
    EXPECT_EQ (moved.data(), firstData);
    EXPECT_EQ (moved.size(), bytes);
    EXPECT_EQ (first.data(), nullptr);
    EXPECT_EQ (first.size(), 0u);

    moved = std::move (second);
    EXPECT_EQ (moved.data(), secondData);
    EXPECT_EQ (moved.size(), 2 * bytes);
    EXPECT_EQ (second.data(), nullptr);
    EXPECT_TRUE (givenBack (firstData, bytes)) << "the block a move replaced was kept";

    // Releasing the old block before taking the new one would unmap the very block being moved.
    auto& same = moved;
    moved = std::move (same);
    EXPECT_EQ (moved.data(), secondData) << "a move onto itself lost the block";
    EXPECT_TRUE (mappedHere (secondData, 2 * bytes));

    vt::ZeroedBlock none (0);
    EXPECT_EQ (none.data(), nullptr);
    EXPECT_EQ (none.size(), 0u);
}
