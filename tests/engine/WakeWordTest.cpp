#include "platform/WakeWord.h"
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

namespace
{
// Two threads hand a count back and forth, each sleeping on its own word until the other bumps it: every
// round is a wake that lands while the sleeper is between its check and its sleep, or just after. A lost
// wake leaves both asleep; the watcher counts such stalls and wakes both so the test still ends.
struct PingPong
{
    static constexpr uint32_t rounds = 100000;
    std::atomic<uint32_t> words[2] {};
    std::atomic<uint32_t> progress { 0 };
    std::atomic<bool> done[2] {};

    void play (int self) noexcept
    {
        auto& mine = words[self];
        auto& theirs = words[1 - self];
        for (uint32_t round = 1; round <= rounds; ++round)
        {
            if (self == 0)
            {
                theirs.store (round, std::memory_order_release);
                vt::wakeOneOnWord (theirs);
            }
            for (auto seen = mine.load (std::memory_order_acquire); seen != round; seen = mine.load (std::memory_order_acquire))
                vt::waitWhileWordIs (mine, seen);
            if (self == 1)
            {
                theirs.store (round, std::memory_order_release);
                vt::wakeOneOnWord (theirs);
            }
            progress.fetch_add (1, std::memory_order_relaxed);
        }
        done[self].store (true);
    }
};
} // namespace

TEST (WakeWord, NoWakeIsLostBetweenTheSleepersCheckAndItsSleep)
{
    PingPong game;
    std::thread first ([&] { game.play (0); }), second ([&] { game.play (1); });

    // Two seconds without a round on a machine this busy would be a wake lost, not a slow scheduler.
    constexpr auto stallTime = std::chrono::seconds (2);
    int stalls = 0;
    auto lastProgress = game.progress.load();
    auto lastChange = std::chrono::steady_clock::now();
    while (! (game.done[0].load() && game.done[1].load()))
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const auto now = std::chrono::steady_clock::now();
        if (const auto p = game.progress.load(); p != lastProgress)
        {
            lastProgress = p;
            lastChange = now;
        }
        else if (now - lastChange > stallTime)
        {
            ++stalls;
            lastChange = now;
            for (auto& word : game.words)
                vt::wakeOneOnWord (word);
        }
    }
    first.join();
    second.join();
    EXPECT_EQ (stalls, 0) << "wakes were lost";
    EXPECT_EQ (game.progress.load(), 2 * PingPong::rounds);
}

TEST (WakeWord, ATimedWaitEndsAtAWakeOrAtItsTimeout)
{
    if (! vt::hasTimedWordWait)
        GTEST_SKIP() << "this system has no timed wait on a word";

    using namespace std::chrono;
    std::atomic<uint32_t> word { 0 };

    // Nobody wakes it: the wait ends by itself (spurious returns only shorten it).
    const auto start = steady_clock::now();
    vt::waitWhileWordIsFor (word, 0, milliseconds (20));
    EXPECT_LT (steady_clock::now() - start, seconds (5)) << "the timeout was ignored";

    // A wake ends a wait whose timeout is far off.
    std::atomic<bool> returned { false };
    std::thread sleeper ([&]
    {
        const auto deadline = steady_clock::now() + seconds (30);
        while (word.load (std::memory_order_acquire) == 0 && steady_clock::now() < deadline)
            vt::waitWhileWordIsFor (word, 0, seconds (30));
        returned = true;
    });
    std::this_thread::sleep_for (milliseconds (20));
    const auto wakeTime = steady_clock::now();
    word.store (1, std::memory_order_release);
    vt::wakeOneOnWord (word);
    sleeper.join();
    EXPECT_TRUE (returned.load());
    EXPECT_LT (steady_clock::now() - wakeTime, seconds (5)) << "the wake did not end the wait";
}
