#pragma once

#include <juce_core/juce_core.h>
#include <cmath>

namespace vt
{
// A parameter's plain value is always its range's convertFrom0to1 of a float position, and a skew, a
// logarithm or the step arithmetic can land a default one float step away from itself, so that hosts
// and saved states show an untouched parameter as changed. The returned range converts and snaps
// exactly as the given one does, except that the default's own position and step give the default.
inline juce::NormalisableRange<float> exactAtDefault (const juce::NormalisableRange<float>& shape, float defaultValue)
{
    const float defaultPosition = shape.convertTo0to1 (defaultValue);
    const auto stepOf = [shape] (float v) { return std::floor ((v - shape.start) / shape.interval + 0.5f); };

    juce::NormalisableRange<float> exact (
        shape.start, shape.end,
        [shape, defaultValue, defaultPosition] (float, float, float p)
        { return p == defaultPosition ? defaultValue : shape.convertFrom0to1 (p); },
        [shape] (float, float, float v) { return shape.convertTo0to1 (v); },
        [shape, defaultValue, stepOf] (float, float, float v)
        { return shape.interval > 0.0f && stepOf (v) == stepOf (defaultValue) ? defaultValue : shape.snapToLegalValue (v); });
    // The conversions above ignore these, but hosts and editors read them for step counts and decimals.
    exact.interval = shape.interval;
    exact.skew = shape.skew;
    exact.symmetricSkew = shape.symmetricSkew;
    return exact;
}
} // namespace vt
