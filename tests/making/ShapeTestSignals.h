// Signals and measures for the SHAPE process and chain tests.
#pragma once

#include "making/ShapeSettings.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

namespace vt::test
{
// Inline gives the array one definition however many test files include it.
inline constexpr double shapeRates[] { 44100.0, 48000.0 };

inline vt::ShapeSettings everyShapeCardOn()
{
    // Starts from the defaults of ShapeSettings, so a setting not assigned here follows a change
    // to those defaults.
    vt::ShapeSettings s;
    s.eqOn = s.driveOn = s.foldOn = s.crushOn = s.exciteOn = s.combOn = s.bellOn = s.chopOn = true;
    s.vowel = 2;
    s.shift = 40.0f;
    s.bits = 9.0f;
    return s;
}

inline juce::AudioBuffer<float> sineBuffer (double hz, double seconds, double rate, float amplitude = 0.5f, int channels = 2)
{
    // Rounded, so a product that lands just under a whole number does not lose a sample.
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return b;
}

// One generator fills channel 0 and then channel 1, so the channels differ, while the same seed
// repeats the same buffer.
inline juce::AudioBuffer<float> noiseBuffer (double seconds, double rate, int seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> b (2, n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
    return b;
}

// Amplitude of the component at hz in samples from..to of one channel, Hann-windowed (leakage far below -60 dB
// a few bins away).
inline double amplitudeAt (const juce::AudioBuffer<float>& b, int channel, double hz, double rate, int from, int to)
{
    // The range must hold at least two samples: the window's first weight is 0, so with one sample
    // the result is 0 / 0.
    const int n = to - from;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / n);
        const double phase = juce::MathConstants<double>::twoPi * hz * i / rate;
        const double x = b.getSample (channel, from + i) * w;
        re += x * std::cos (phase);
        im -= x * std::sin (phase);
        windowSum += w;
    }
    // A sine of amplitude A sums to about A * windowSum / 2. With n = 4800 and A = 0.5, windowSum
    // is 2400, hypot gives 600, and 2 * 600 / 2400 returns 0.5.
    return 2.0 * std::hypot (re, im) / windowSum;
}

inline double decibels (double ratio)
{
    // The floor turns a ratio of 0 into -400 dB instead of minus infinity.
    return 20.0 * std::log10 (std::max (ratio, 1e-20));
}
} // namespace vt::test
