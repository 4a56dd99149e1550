#include "platform/NamedThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
// Stands for a recording a job keeps alive: its release takes a while, as freeing a large set can.
struct SlowToRelease
{
    std::atomic<bool>& released;
    explicit SlowToRelease (std::atomic<bool>& flag) : released (flag) {}
    ~SlowToRelease()
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        released = true;
    }
};
} // namespace

TEST (NamedThreadPool, IdleOnlyOnceTheJobsCapturesAreReleased)
{
    vt::NamedThreadPool pool ("test pool");
    for (const bool waitThroughRemove : { false, true })
    {
        std::atomic<bool> released { false };
        std::atomic<bool> started { false };
        // Only the job holds it, so the pool's worker is the one to release it.
        pool.addJob ([held = std::make_shared<SlowToRelease> (released), &started] { started = true; });

        if (waitThroughRemove)
        {
            while (! started)
                std::this_thread::yield();
            pool.removeAllJobs (true);
        }
        else
        {
            ASSERT_TRUE (pool.waitForIdle (5000));
        }
        EXPECT_TRUE (released) << (waitThroughRemove ? "removeAllJobs" : "waitForIdle")
                               << " returned while the job still held what it captured";
    }
}
