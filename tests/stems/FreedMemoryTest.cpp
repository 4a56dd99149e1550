#include "platform/FreedMemory.h"

#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <vector>

namespace vt
{
namespace
{
double residentMegabytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return -1.0;
}

// The separation job relies on this to give its working memory back when a run ends.
TEST (FreedMemory, FreedBlocksInsideTheHeapGoBackToTheSystem)
{
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heap";
   #elif defined(__has_feature)
    #if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heap";
    #endif
   #endif
    if (residentMegabytes() < 0.0)
        GTEST_SKIP() << "this system has no /proc/self/status";

    // Blocks below the C library's mapping threshold, each followed by a small block that stays, so that the
    // freed ones sit inside the heap where only an explicit trim returns them.
    constexpr int count = 2500;
    constexpr size_t blockBytes = 60 * 1024;
    std::vector<char*> blocks, kept;
    for (int i = 0; i < count; ++i)
    {
        blocks.push_back (new char[blockBytes]);
        std::fill_n (blocks.back(), blockBytes, (char) i);
        kept.push_back (new char[16]);
    }
    for (auto* block : blocks)
        delete[] block;
    const double beforeTrim = residentMegabytes();
    returnFreedMemory();
    const double afterTrim = residentMegabytes();
    for (auto* block : kept)
        delete[] block;

    // About 146 MB were freed; most of it must leave.
    EXPECT_GT (beforeTrim - afterTrim, 100.0) << beforeTrim << " MB before, " << afterTrim << " MB after";
}
} // namespace
} // namespace vt
