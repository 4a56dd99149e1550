#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// Seconds one chunk took the last time a model ran on a device, kept per computer in "SeparationTimes.txt"
// as lines of "<label>=<seconds>". Every failure is silent: no estimate, or the old file stays.
juce::File separationTimesFile();

// 0 when the label is not stored or its value is no time (negative, infinite, not a number).
double loadSeparationTime (const juce::String& label);
void saveSeparationTime (const juce::String& label, double secondsPerChunk);
} // namespace vt
