// A second process for the cross-process settings tests:
//   vt_settings_writer <key> <value>             writes one per-computer setting
//   vt_settings_writer --hold-lock <release>     holds the settings lock, prints "held", and lets go once
//                                                the file <release> exists
#include "core/GlobalSettings.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
int holdSettingsLock (const juce::File& release)
{
    // The name every process agrees on; a different one here would not block anybody.
    juce::InterProcessLock lock ("RavedavevVizidazoziSettings");
    if (! lock.enter (-1))
        return 4;
    std::puts ("held");
    std::fflush (stdout);

    // Bounded, so a test that dies early leaves no process behind holding the lock.
    constexpr int pollMs = 10, longestHoldMs = 60000;
    for (int waited = 0; ! release.exists() && waited < longestHoldMs; waited += pollMs)
        juce::Thread::sleep (pollMs);
    lock.exit();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    if (std::strcmp (argv[1], "--hold-lock") == 0)
        return holdSettingsLock (juce::File (juce::CharPointer_UTF8 (argv[2])));
    vt::GlobalSettings::instance().setInt (argv[1], std::atoi (argv[2]));
    return 0;
}
