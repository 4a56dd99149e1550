// Holds SHAPE jobs at a chosen stage on their own thread, through the processor's job hook, so a test can act on
// the message thread at exactly that point; it records every stage each job reaches.
#pragma once

#include "core/VizidazoziProcessor.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vt::test
{
// Records every stage a job reaches and holds the first job that reaches holdAt until it is opened.
class ShapeJobGate
{
public:
    using Stage = VizidazoziProcessor::ShapeJobStage;
    // A gate never opened lets the job go after this long, so a test that never opens it fails instead of hanging.
    static constexpr int holdLimitMs = 60000;

    void holdAt (Stage stage)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        hold = stage;
        used = false;
        holding = false;
        opened = false;
    }

    std::function<void (int, Stage)> hook()
    {
        return [this] (int generation, Stage stage)
        {
            std::unique_lock<std::mutex> lock (mutex);
            seen.push_back ({ generation, stage });
            if (hold != stage || used)
                return;
            used = true;
            holding = true;
            changed.notify_all();
            // release is polled: what it watches does not notify.
            for (int waited = 0; waited < holdLimitMs && ! opened && ! (release && release()); ++waited)
                changed.wait_for (lock, std::chrono::milliseconds (1));
            holding = false;
        };
    }

    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (holdLimitMs), [this] { return holding; });
    }

    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        opened = true;
        changed.notify_all();
    }

    int count (Stage stage, int generation = -1) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) std::count_if (seen.begin(), seen.end(), [&] (const auto& s)
                                    { return s.second == stage && (generation < 0 || s.first == generation); });
    }

    std::function<bool()> release; // also lets a held job go; polled while it waits

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, Stage>> seen;
    std::optional<Stage> hold;
    bool used = false, holding = false, opened = false;
};
} // namespace vt::test
