#pragma once

#include <juce_core/juce_core.h>

namespace vt::test
{
// The exit code of a child whose output has been read, or -1 if it is still running after timeoutMs.
// ChildProcess::getExitCode looks once without waiting: a child that has closed its output but not yet exited
// reads as 0, so a failing command could pass for a success.
inline int exitCodeOnceFinished (juce::ChildProcess& process, int timeoutMs = 600000)
{
    if (! process.waitForProcessToFinish (timeoutMs))
        return -1;
    return (int) process.getExitCode();
}
} // namespace vt::test
