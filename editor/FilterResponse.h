// The filter's magnitude response as the editor's curve shows it, and the curve's points over the strip.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <vector>

namespace vt
{
// Response in dB (never below -120) of filter type 0..3 (low-pass, band-pass, high-pass, notch) at the frequency over
// the cutoff; the same two-pole and four-pole models the voices run, evaluated exactly.
float filterResponseDb (int filterType, bool slope24, float resonance, double relativeFrequency);

// What the curve is drawn from: the strip it spans, where 0 dB lies and the smoothed filter values.
struct FilterCurveInput
{
    juce::Rectangle<float> strip;
    float zeroDbY = 0.0f;
    float pixelsPerDb = 16.0f / 15.0f;
    int filterType = 0;
    bool slope24 = false;
    float resonance = 0.0f;
    double cutoffHz = 1000.0;
};

// One point per whole pixel of the strip's width from 20 Hz to 20 kHz (logarithmic), plus the point at the cutoff
// itself when it falls between two of them, so a narrow resonance peak is never stepped over.
std::vector<juce::Point<float>> filterCurvePoints (const FilterCurveInput& input);
} // namespace vt
