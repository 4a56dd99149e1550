// What the end-to-end separation tests share: a recording of a sustained chord with clicks, a set made from it,
// and a median-split model installed in the test's own per-computer folder.
#pragma once

#include "core/SourceSet.h"
#include "stems/StemModelFiles.h"
#include "support/MedianSplitModel.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

namespace vt::test
{
constexpr double chordHz[] { 220.0, 277.18, 329.63 };
constexpr double clickEverySeconds = 0.25;

struct ChordAndClicks
{
    juce::AudioBuffer<float> chord, clicks, mix;
};

// A chord of three steady sines at 0.1 each and a short broadband click every quarter second, one per channel
// alike, and their sum.
inline ChordAndClicks chordAndClicks (double seconds, double rate, int channels = 2)
{
    const int length = (int) std::lround (seconds * rate);
    ChordAndClicks audio;
    for (auto* b : { &audio.chord, &audio.clicks, &audio.mix })
    {
        b->setSize (channels, length);
        b->clear();
    }
    for (int i = 0; i < length; ++i)
    {
        float value = 0.0f;
        for (double hz : chordHz)
            value += 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate);
        for (int c = 0; c < channels; ++c)
            audio.chord.setSample (c, i, value);
    }
    const int every = (int) std::lround (clickEverySeconds * rate);
    for (int start = every / 2; start + 4 < length; start += every)
        for (int c = 0; c < channels; ++c)
        {
            // A two-sample pulse with its mean taken out: flat across the spectrum above the lowest bins.
            audio.clicks.setSample (c, start, 0.8f);
            audio.clicks.setSample (c, start + 1, -0.8f);
        }
    for (int c = 0; c < channels; ++c)
    {
        audio.mix.copyFrom (c, 0, audio.chord, c, 0, length);
        audio.mix.addFrom (c, 0, audio.clicks, c, 0, length);
    }
    return audio;
}

inline std::shared_ptr<SourceSet> recordingSet (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name = "/recordings/chord.wav")
{
    auto set = std::make_shared<SourceSet>();
    set->name = name;
    set->sampleRate = rate;
    set->length = audio.getNumSamples();
    set->serial = nextSourceSerial();
    set->entries.push_back ({ "original", std::make_shared<juce::AudioBuffer<float>> (audio) });
    return set;
}

// Writes the model where the install puts models and gives its path.
inline juce::String installMedianSplitModel (const MedianSplitSpec& design = {}, const juce::String& name = "median.onnx")
{
    const auto file = stemModelsFolder().getChildFile (name);
    file.getParentDirectory().createDirectory();
    return writeMedianSplitModel (file, design) ? file.getFullPathName() : juce::String();
}

// How much of reference r is in a: <a, r> / <r, r> over all channels.
inline double shareOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& r)
{
    double dot = 0.0, self = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            dot += (double) a.getSample (c, i) * r.getSample (c, i);
            self += (double) r.getSample (c, i) * r.getSample (c, i);
        }
    return self > 0.0 ? dot / self : 0.0;
}

// Sum of squares of a - b over all channels (b may be null for the energy of a).
inline double energyOfDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>* b)
{
    double sum = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double d = a.getSample (c, i) - (b != nullptr ? b->getSample (c, i) : 0.0f);
            sum += d * d;
        }
    return sum;
}
} // namespace vt::test
