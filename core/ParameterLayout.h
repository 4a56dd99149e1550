#pragma once

#include "engine/MusicalTables.h"
#include "stems/TimeText.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

namespace vt
{
extern const std::array<const char*, 12> noteNames;

inline constexpr int numCoreParameters = 62;

juce::String noteName (int note);

juce::String secondsToText (float v, int);
juce::String speedToText (float v, int);
juce::String panToText (float v, int);
float textToPan (const juce::String& text);
// What the value texts read back to: each takes its own text (and a plain typed number) to the value.
float textToSpeed (const juce::String& text);
float textToFade (const juce::String& text);
inline constexpr double fadeSecondsPerPercent = 0.02;
juce::String cutoffToText (float v, int);
juce::String signedPercentToText (float v, int);
juce::String gainDbToText (float v, int);
juce::String lfoRateToText (float v, int);
juce::String smoothToText (float v, int);
juce::String fadeToText (float v, int);

std::unique_ptr<juce::AudioParameterFloat> makeTimeParameter (const juce::String& id, const juce::String& name,
                                                              float start, float end, float defaultValue, float centre);

// Appends the 62 core parameters in host order.
void addCoreParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
} // namespace vt
