// How the audition sounds: the source read between its samples through a Catmull-Rom cubic, and a gain that
// glides 0.002 of the way to the volume's gain at every output sample.
#include "core/VizidazoziProcessor.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
constexpr double outputRate = 44100.0;
constexpr int blockSize = 441;

void setVolume (VizidazoziProcessor& p, float dB)
{
    p.parameters.getRawParameterValue ("volume")->store (dB);
}

float gainOfDb (float dB)
{
    return (float) std::pow (10.0, 0.05 * dB);
}

void startAudition (VizidazoziProcessor& p, const juce::AudioBuffer<float>& source, double sourceRate, double from, double to)
{
    p.audition.buffer = &source;
    p.audition.sourceRate = sourceRate;
    p.audition.position = p.audition.startPosition = from;
    p.audition.endPosition = to;
    p.audition.playing = true;
}

// Channel 0 of `blocks` rendered blocks, without the processor's latency at the start.
std::vector<float> render (VizidazoziProcessor& p, int blocks, bool& latencySkipped)
{
    std::vector<float> out;
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        p.processBlock (audio, midi);
        out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
    }
    if (! latencySkipped)
    {
        out.erase (out.begin(), out.begin() + p.getLatencySamples());
        latencySkipped = true;
    }
    return out;
}

// The cubic through the four samples around x, ends held.
double catmullRom (const juce::AudioBuffer<float>& source, double x)
{
    const int last = source.getNumSamples() - 1;
    const int i = (int) std::floor (x);
    const double f = x - i;
    const double a = source.getSample (0, std::max (i - 1, 0)), b = source.getSample (0, i),
                 c = source.getSample (0, std::min (i + 1, last)), d = source.getSample (0, std::min (i + 2, last));
    return b + 0.5 * f * (c - a + f * (2.0 * a - 5.0 * b + 4.0 * c - d + f * (3.0 * (b - c) + d - a)));
}
} // namespace

// A 5 kHz sine at 48 kHz, under ten samples a cycle, played at 44.1 kHz from a position between two samples:
// where straight lines between the samples would miss by more than 1e-3, the output follows the cubic.
TEST (AuditionPlayer, ReadsBetweenSamplesAlongTheCatmullRomCubic)
{
    constexpr double sourceRate = 48000.0;
    juce::AudioBuffer<float> source (1, 6000);
    for (int i = 0; i < source.getNumSamples(); ++i)
        source.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 5000.0 * i / sourceRate)));

    VizidazoziProcessor p;
    p.prepareToPlay (outputRate, blockSize);
    const float gain = gainOfDb (-3.0f);
    setVolume (p, -3.0f);
    p.auditionGain = gain;
    const double start = 1000.3, end = 4000.0, fade = 0.005 * sourceRate;
    startAudition (p, source, sourceRate, start, end);

    bool latencySkipped = false;
    const auto out = render (p, 10, latencySkipped);
    const double step = sourceRate / outputRate;
    double widestLinearMiss = 0.0;
    int compared = 0;
    for (size_t t = 0; t < out.size(); ++t)
    {
        const double x = start + (double) t * step;
        if (x >= end)
            break;
        const double envelope = std::min ({ 1.0, (x - start) / fade, (end - x) / fade });
        const double cubic = catmullRom (source, x);
        ASSERT_NEAR (out[t], cubic * envelope * gain, 1e-5) << "output sample " << t << " at source position " << x;

        const int i = (int) x;
        const double line = source.getSample (0, i) + (x - i) * (source.getSample (0, i + 1) - source.getSample (0, i));
        widestLinearMiss = std::max (widestLinearMiss, std::abs (line - cubic));
        ++compared;
    }
    EXPECT_GT (compared, 2500);
    EXPECT_GT (widestLinearMiss, 1e-3) << "the source is fast enough to tell the two readings apart";
}

// A steady source playing at a gain of 1 when the volume is turned down to -12 dB: the gain falls towards the
// volume's by 0.002 of the remaining way per sample; when the volume moves back to 0 dB it rises again the same
// way.
TEST (AuditionPlayer, GainGlidesTowardsTheVolume)
{
    constexpr double sourceRate = 44100.0;
    juce::AudioBuffer<float> source (1, 30000);
    for (int i = 0; i < source.getNumSamples(); ++i)
        source.setSample (0, i, 0.5f);

    VizidazoziProcessor p;
    p.prepareToPlay (outputRate, blockSize);
    setVolume (p, -12.0f);
    p.auditionGain = 1.0f;
    const double fade = 0.005 * sourceRate;
    startAudition (p, source, sourceRate, 0.0, 29000.0);

    bool latencySkipped = false;
    auto out = render (p, 20, latencySkipped);
    setVolume (p, 0.0f);
    const auto later = render (p, 20, latencySkipped);
    const size_t changeAt = 20 * blockSize; // the first source sample rendered after the change
    out.insert (out.end(), later.begin(), later.end());

    double expected = 1.0;
    for (size_t t = 0; t < out.size(); ++t)
    {
        const double target = t < changeAt ? gainOfDb (-12.0f) : 1.0;
        expected += (target - expected) * 0.002;
        const double envelope = std::min (1.0, (double) t / fade);
        ASSERT_NEAR (out[t], 0.5 * envelope * expected, 2e-5) << "output sample " << t;
    }
    EXPECT_NEAR (expected, 1.0, 0.02) << "the glide has nearly reached the new volume";
}
