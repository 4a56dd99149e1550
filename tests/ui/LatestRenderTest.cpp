// The background render hand-over, with jobs held back and run in a forced order: results that finish out of
// order, a request that supersedes the older ones while they run, a job overtaken while still queued, and an owner
// destroyed while its job runs or while the result is on its way.
#include "support/MessagePump.h"
#include "ui/views/LatestRender.h"
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <thread>

namespace vt::test
{
namespace
{
// A job that stops at a gate, as a long render would, once it has passed the check a queued job makes.
struct Gate
{
    std::promise<void> opener;
    std::shared_future<void> opened = opener.get_future().share();
    std::atomic<bool> entered { false }, sawStop { false };

    void open() { opener.set_value(); }
    void waitUntilEntered() const
    {
        for (int i = 0; i < 10000 && ! entered.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_TRUE (entered.load());
    }
};

struct HeldRenders : ::testing::Test
{
    std::unique_ptr<LatestRender> render = std::make_unique<LatestRender>();
    std::vector<std::function<void()>> held;
    std::vector<int> shown; // results handed over, in order

    void SetUp() override
    {
        render->run = [this] (std::function<void()> job) { held.push_back (std::move (job)); };
    }
    // A job whose result shows `value`; with a gate, it waits there before it looks whether it should stop.
    LatestRender::Job job (int value, Gate* gate = nullptr)
    {
        return [this, value, gate] (const LatestRender::Stop& stop) -> std::function<void()>
        {
            if (gate != nullptr)
            {
                gate->entered = true;
                gate->opened.wait();
            }
            if (stop())
            {
                if (gate != nullptr)
                    gate->sawStop = true;
                return {};
            }
            return [this, value] { shown.push_back (value); };
        };
    }
    static void handOvers() { pumpMessagesFor (30); }
};
} // namespace

// A gesture: each request only moves the picture on. A result that finishes before the newest is shown as a step
// towards it; one that finishes after a newer result was shown is dropped; one still queued when a newer request
// comes is skipped.
TEST_F (HeldRenders, OlderStepsShowOnlyBeforeANewerOne)
{
    Gate first;
    render->request (job (1, &first), true);
    std::thread running (held[0]);
    first.waitUntilEntered();
    render->request (job (2), false);
    held[1]();
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2 }));
    EXPECT_FALSE (render->pending());
    first.open();
    running.join();
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2 })) << "the older result ended after the newer one was shown";

    Gate third;
    render->request (job (3, &third), false);
    std::thread runningThird (held[2]);
    third.waitUntilEntered();
    render->request (job (4), false);
    third.open();
    runningThird.join();
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2, 3 })) << "an older step shows while the newest is on its way";
    EXPECT_TRUE (render->pending());
    held[3]();
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2, 3, 4 }));
    EXPECT_FALSE (render->pending());

    render->request (job (5), false);
    render->request (job (6), false);
    held[4]();
    handOvers();
    EXPECT_EQ (shown.back(), 4) << "a job a newer request found still queued does not run";
    held[5]();
    handOvers();
    EXPECT_EQ (shown.back(), 6);
}

// A request that changes what is shown makes every older result wrong: a running job is told to stop, a result on
// its way is dropped, and after a cancel nothing arrives.
TEST_F (HeldRenders, ASupersedingRequestStopsAndDropsTheOlderOnes)
{
    Gate first;
    render->request (job (1, &first), true);
    std::thread running (held[0]);
    first.waitUntilEntered();
    render->request (job (2), true);
    first.open();
    running.join();
    EXPECT_TRUE (first.sawStop.load());
    held[1]();
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2 }));

    render->request (job (3), false);
    held[2](); // its result is on its way to the message thread
    render->request (job (4), true);
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2 })) << "the result of a superseded request arrived after all";
    EXPECT_TRUE (render->pending());
    held[3]();
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2, 4 }));

    render->request (job (5), false);
    held[4]();
    render->cancel();
    EXPECT_FALSE (render->pending());
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 2, 4 })) << "a cancelled request's result";
}

// The owner goes away while its result is on the way, while its job waits to run, and while its job runs on the
// real background thread: nothing is handed over, and the running job is told to stop so that the owner's
// destruction does not wait for a whole render.
TEST_F (HeldRenders, AnOwnerDestroyedMeanwhileNeverHearsOfIt)
{
    render->request (job (1), false);
    held[0]();
    render.reset();
    handOvers();
    EXPECT_TRUE (shown.empty()) << "handed over to a destroyed owner";

    render = std::make_unique<LatestRender>();
    render->run = [this] (std::function<void()> j) { held.push_back (std::move (j)); };
    Gate later;
    later.open();
    render->request (job (2, &later), false);
    render.reset();
    std::thread afterwards (held[1]);
    afterwards.join();
    handOvers();
    EXPECT_TRUE (later.sawStop.load());
    EXPECT_TRUE (shown.empty());

    render = std::make_unique<LatestRender>(); // its own background thread
    std::atomic<bool> started { false }, stopped { false };
    render->request (
        [&started, &stopped] (const LatestRender::Stop& stop) -> std::function<void()>
        {
            started = true;
            for (int i = 0; i < 10000 && ! stop(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            stopped = stop();
            return [] {};
        },
        false);
    ASSERT_TRUE (pumpMessagesUntil ([&started] { return started.load(); }, 10000));
    render.reset();
    EXPECT_TRUE (stopped.load()) << "the destructor waited for a job it had not told to stop";
    handOvers();
}

// A cancel makes the newest request wrong too: its running job is told to stop and its result never shows, while
// a request made after the cancel shows as usual.
TEST_F (HeldRenders, ACancelStopsTheNewestRequestsRunningJob)
{
    Gate newest;
    render->request (job (1), false);
    render->request (job (2, &newest), false);
    std::thread running (held[1]);
    newest.waitUntilEntered();
    render->cancel();
    newest.open();
    running.join();
    EXPECT_TRUE (newest.sawStop.load()) << "the newest request's job went on after the cancel";
    held[0]();
    handOvers();
    EXPECT_TRUE (shown.empty());
    EXPECT_FALSE (render->pending());

    render->request (job (3), false);
    EXPECT_TRUE (render->pending());
    held[2]();
    handOvers();
    EXPECT_EQ (shown, std::vector<int> ({ 3 })) << "a request after the cancel was dropped with the cancelled ones";
}
} // namespace vt::test
