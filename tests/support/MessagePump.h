// Runs the message loop on the calling (message) thread, as the host would between callbacks.
#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace juce
{
// The loop step that MessageManager::runDispatchLoopUntil repeats. That call is declared only with
// JUCE_MODAL_LOOPS_PERMITTED, which only the GUI test binaries define; JUCE's own plug-in client reaches the
// step through this same declaration.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vt::test
{
// Dispatches posted messages until the condition holds or the time is up; true when it holds.
inline bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Dispatches whatever arrives during the given time.
inline void pumpMessagesFor (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}
} // namespace vt::test
