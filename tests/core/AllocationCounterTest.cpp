#include "support/AllocationCounter.h"
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
// clang may leave out an allocation whose memory nobody reads; these must happen to be counted.
void* volatile escaped = nullptr;
void escape (void* p) { escaped = p; }
} // namespace

// The allocation-free checks of the render path are only as good as the counter behind them.
TEST (AllocationCounter, CountsThisThreadsAllocationsOnly)
{
    const vt::test::AllocationCounter counter;
    EXPECT_EQ (counter.allocations(), 0);

    auto owned = std::make_unique<int> (3);
    escape (owned.get());
    EXPECT_EQ (counter.allocations(), 1);
    owned.reset();
    EXPECT_EQ (counter.deallocations(), 1);

    const auto beforeThread = counter.allocations();
    std::thread other ([]
                       {
                           for (int i = 0; i < 1000; ++i)
                           {
                               auto elsewhere = std::make_unique<double[]> (100);
                               escape (elsewhere.get());
                           }
                       });
    other.join();
    EXPECT_LT (counter.allocations() - beforeThread, 100) << "another thread's allocations do not count here";

    if (vt::test::AllocationCounter::countsCAllocations())
    {
        const vt::test::AllocationCounter cCounter;
        juce::Array<float> grows;
        for (int i = 0; i < 1000; ++i)
            grows.add ((float) i);
        EXPECT_GT (cCounter.allocations(), 0) << "JUCE containers allocate through realloc";
        void* p = std::malloc (64);
        EXPECT_NE (p, nullptr);
        std::free (p);
        EXPECT_GT (cCounter.deallocations(), 0);
    }
}

// A single huge allocation is one count; its size is what shows a reader sized something from untrusted data.
TEST (AllocationCounter, AddsUpTheBytesAskedFor)
{
    const vt::test::AllocationCounter counter;
    auto large = std::make_unique<char[]> (1 << 20);
    auto small = std::make_unique<char[]> (100);
    escape (large.get());
    escape (small.get());
    EXPECT_GE (counter.allocatedBytes(), (1 << 20) + 100);
    EXPECT_LT (counter.allocatedBytes(), (1 << 20) + 4096);

    if (vt::test::AllocationCounter::countsCAllocations())
    {
        const vt::test::AllocationCounter cCounter;
        void* p = std::calloc (1000, 64);
        EXPECT_NE (p, nullptr);
        std::free (p);
        EXPECT_GE (cCounter.allocatedBytes(), 64000);
    }
}
