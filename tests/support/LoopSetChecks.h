#pragma once

#include "making/LoopSet.h"

namespace vt::test
{
// The invariants every finished made sound keeps; one sentence per break, empty when it holds them all.
juce::StringArray findInvariantBreaks (const LoopSet& sound);
} // namespace vt::test
