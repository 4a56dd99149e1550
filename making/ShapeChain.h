#pragma once

#include "making/ShapeSettings.h"
#include <juce_audio_basics/juce_audio_basics.h>

namespace vt
{
// A new buffer holding samples start..end - 1 of the input with the switched-on SHAPE processes applied
// in card order. Pure; any thread.
juce::AudioBuffer<float> applyShapeChain (const juce::AudioBuffer<float>& input, int start, int end, double sampleRate,
                                          const ShapeSettings& settings, double pitchHz, double hostTempo);

// The pitch in Hz of samples first..end - 1 (mean of the first two channels) between 30 and 2000 Hz;
// 0 for fewer than 64 samples, no channel, or a pitch outside that range.
double measureSnippetPitch (const juce::AudioBuffer<float>& buffer, int first, int end, double sampleRate);
} // namespace vt
