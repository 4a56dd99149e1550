#pragma once

#include "making/AnalysisWorkers.h"
#include "making/Measured.h"
#include "making/RealFFT.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <functional>

namespace vt
{
// Receives the share of the measurement done, 0..1.
using CharacterProgress = std::function<void (double done)>;

// What kind of sound the snippet is: its pitch and how periodic it is, how far the pitch wanders, how much
// of the energy sits on the harmonics, and from these the method to suggest with its reason. Fills pitched,
// pitchHz, aperiodicity, pitchSpreadCents, harmonicPercent, suggestion and suggestionReason; every other
// field keeps its default. Reads the mid of the buffer's first two channels. Pure; any thread.
Measured measureCharacter (const juce::AudioBuffer<float>& buffer, double sampleRate,
                           const CharacterProgress& progress = {});

// The same, with the parts that need only the whole pitch spread over the workers; progress is reported on
// the calling thread, in the same steps.
Measured measureCharacter (const juce::AudioBuffer<float>& buffer, double sampleRate,
                           const CharacterProgress& progress, AnalysisWorkers& workers);

// The share 0..1 of the Hann-windowed spectrum's energy that lies within a narrow band around each
// harmonic of f0 below sampleRate / 2 - 200 Hz; 0 when there is no energy or no f0.
double measureHarmonicPercent (const float* mid, int count, double sampleRate, double f0, RealFFT& fft);
} // namespace vt
