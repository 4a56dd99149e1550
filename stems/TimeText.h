#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// "12.34 s".
juce::String formatSeconds (double seconds);

// "m:ss" of whole seconds; negative times read as 0.
juce::String formatMinutesSeconds (double seconds);
} // namespace vt
