#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// The user's per-computer configuration folder. On Linux it follows the XDG base directory rule:
// $XDG_CONFIG_HOME when it holds an absolute path, else $HOME/.config. This JUCE's
// userApplicationDataDirectory never reads the variable there; elsewhere it is what the framework gives.
juce::File userConfigFolder();
} // namespace vt
