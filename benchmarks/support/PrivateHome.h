// A private home folder for a benchmark process, so that the per-computer settings it writes (the window scale)
// never reach the user's own file; removed again when the benchmark ends.
#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>
#include <string>

namespace vt::bench
{
class PrivateHome
{
public:
    PrivateHome()
    {
        char pattern[] = "/tmp/vt-bench-home-XXXXXX";
        if (const char* made = mkdtemp (pattern))
        {
            path = made;
            setenv ("HOME", path.c_str(), 1);
            setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
        }
    }
    ~PrivateHome()
    {
        if (! path.empty())
            juce::File (path).deleteRecursively();
    }

    bool made() const { return ! path.empty(); }

private:
    std::string path;
};
} // namespace vt::bench
