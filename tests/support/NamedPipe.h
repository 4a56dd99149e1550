#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vt::test
{
// Makes a named pipe that nothing writes to: a blocking open for reading waits on it for good.
inline bool makeNamedPipe (const juce::File& file)
{
    return mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

// Runs call while a watchdog waits a few seconds and then opens the pipe's writing end again and again, which
// ends an open blocked on it, so that a test of code that blocks still ends. True when call returned before
// the watchdog had to step in.
inline bool returnsWithoutAWriter (const juce::File& pipe, const std::function<void()>& call)
{
    constexpr auto patience = std::chrono::seconds (5);
    const auto path = pipe.getFullPathName().toStdString();
    std::atomic<bool> finished { false }, fired { false };
    std::thread watchdog ([&] {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (! finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        while (! finished)
        {
            fired = true;
            // Only the writing end: a writer that closes leaves a reader at its end of file, never a signal.
            if (const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });
    call();
    const bool intime = ! fired;
    finished = true;
    watchdog.join();
    return intime;
}
} // namespace vt::test
