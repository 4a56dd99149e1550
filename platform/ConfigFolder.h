#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// The user's per-computer configuration folder. On Linux it follows the XDG base directory rule:
// $XDG_CONFIG_HOME when it holds an absolute path, else $HOME/.config. This JUCE's
// userApplicationDataDirectory never reads the variable there; elsewhere it is what the framework gives.
juce::File userConfigFolder();

// The folder for data an installer puts there for every user of the computer, only read by the plug-in:
// /usr/share on Linux, the common application-data folder on Windows.
juce::File sharedDataFolder();
} // namespace vt
