#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// The name of a method by its number, which is also the index of the "method" parameter's choices;
// empty for any other number.
juce::String methodDisplayName (int method);
} // namespace vt
