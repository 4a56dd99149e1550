// Holds a MAKE job at the start of its analysis while a test acts on the message thread, and records what
// every job reports, so a test can put a job's progress exactly where it wants against the processor.
#pragma once

#include "making/MakeLoops.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace vt::test
{
class MakeGate
{
public:
    // A gate never opened lets the job go after this long, so a step that never comes fails the test's
    // checks instead of hanging it.
    static constexpr int holdLimitMs = 60000;

    MakeGate()
    {
        watch.progressStored = [this] (float value) { stored (value); };
    }

    // The first job to report waits until the condition holds; it is polled from the job's thread.
    void openWhen (std::function<bool()> condition)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        mayGo = std::move (condition);
    }

    void open() { openWhen ([] { return true; }); }

    // Waits (polling) until the first job reports; false when none did in time.
    bool waitUntilHolding() const
    {
        for (int i = 0; i < holdLimitMs && ! holding.load(); ++i)
            juce::Thread::sleep (1);
        return holding.load();
    }

    std::vector<float> storedValues() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return values;
    }

    MakeWatch watch; // hand to the processor's MAKE state

private:
    void stored (float value)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            values.push_back (value);
        }
        if (holding.exchange (true))
            return;
        for (int i = 0; i < holdLimitMs && ! isOpen(); ++i)
            juce::Thread::sleep (1);
    }

    bool isOpen() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return mayGo != nullptr && mayGo();
    }

    mutable std::mutex mutex;
    std::function<bool()> mayGo;
    std::vector<float> values;
    std::atomic<bool> holding { false };
};
} // namespace vt::test
