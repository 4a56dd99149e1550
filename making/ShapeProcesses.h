#pragma once

#include "making/ShapeSettings.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <functional>

namespace vt
{
// The eight SHAPE cards and the routines they share. Each card works in place on a work buffer whose first
// `lead` samples come from before the snippet; time-dependent parts count time from `lead`. Off the audio
// thread only: they allocate freely.

// Largest absolute sample over all channels from start to the end; 0 when there is none.
float peakFrom (const juce::AudioBuffer<float>& buffer, int start);
// Root mean square over all channels from start to the end, summed in double; 0 when there is none.
double rmsFrom (const juce::AudioBuffer<float>& buffer, int start);
// Divides every sample, lead-in included, by the peak from start, unless that peak is at most 1e-9.
void normaliseToPeak (juce::AudioBuffer<float>& buffer, int start);
// 20 Hz one-pole offset blocker, from silence on every channel.
void blockOffset (juce::AudioBuffer<float>& buffer, double sampleRate);

// b0, b1, b2, a1, a2, divided by a0.
using BiquadCoefficients = std::array<double, 5>;
// Cookbook shelf with slope 1; high selects the high shelf. Corners below 10 Hz read as 10, above 0.45 sr as 0.45 sr.
BiquadCoefficients shelfCoefficients (double sampleRate, double hz, double gainDb, bool high);
// Direct form I in double, from zero state.
void filterBiquad (float* samples, int count, const BiquadCoefficients& c);

class AnalysisWorkers;

// How a chain runs: threads for the work that splits, and a stop polled between cards and blocks. Every split
// gives the samples one thread would, bit for bit.
struct ShapeRunner
{
    AnalysisWorkers* workers = nullptr; // null: everything on the calling thread
    std::function<bool()> stopped;      // true once the result is no longer wanted; what is left is then garbage

    bool shouldStop() const { return stopped != nullptr && stopped(); }
    // Runs task(0 .. count - 1) and returns when all have; on the workers with the calling thread's
    // floating-point mode, so denormals are treated as they are on one thread.
    void run (int count, const std::function<void (int)>& task) const;
};

// Runs shape on every sample at four times the rate (two half-band stages), aligned with the input. With a
// runner, stretches of each channel run on its threads, each started early enough for its filters to hold
// exactly what one pass would.
void shapeOversampled (juce::AudioBuffer<float>& buffer, const std::function<float (float)>& shape,
                       const ShapeRunner* runner = nullptr);

void shapeEq (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead);
void shapeDrive (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead);
void shapeFold (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead);
void shapeCrush (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead);
void shapeExcite (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead);
// The oversampled cards on a runner's threads.
void shapeDrive (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead,
                 const ShapeRunner* runner);
void shapeFold (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead,
                const ShapeRunner* runner);
void shapeExcite (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead,
                  const ShapeRunner* runner);
void shapeComb (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead, double pitchHz);
void shapeBell (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead, double pitchHz,
                const ShapeRunner* runner = nullptr);
void shapeChop (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead, double tempo);

// The pitch COMB and BELL tune to: the measured one from 20 Hz up, else C3.
double shapeTuningHz (double pitchHz) noexcept;
// Seconds of one CHOP note ("1/2" .. "1/32") at the tempo; tempo 20 or below reads as 120.
double chopNoteSeconds (int chopRate, double tempo) noexcept;
} // namespace vt
