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
