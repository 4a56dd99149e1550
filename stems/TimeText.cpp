/*
 * Turns a time in seconds into display text; the minutes form drops the fraction, so 125.9 gives
 * "2:05".
 */
#include "stems/TimeText.h"

namespace vt
{
juce::String formatSeconds (double seconds)
{
    return juce::String (seconds, 2) + " s";
}

juce::String formatMinutesSeconds (double seconds)
{
    const auto whole = seconds > 0.0 ? (long long) seconds : 0LL;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}
} // namespace vt
