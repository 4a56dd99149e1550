// Snippets written in code for the MAKE tests and benchmarks, and the measures they check sounds with.
#pragma once

#include "making/LoopSet.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vt::test
{
inline constexpr double makeRate = 48000.0;
inline constexpr double fixtureTwoPi = 6.283185307179586476925;

// A plucked harmonic note: a loud, bright start over a short noise burst that settles within about 80 ms to a
// steady tone of `harmonics` partials at 1/h. The right channel leans towards the second harmonic, so the side
// is not silent.
inline juce::AudioBuffer<float> pluckedNote (double hz, double seconds, double rate = makeRate, int harmonics = 8)
{
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (17);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double burst = 0.2 * std::exp (-t / 0.01) * (random.nextDouble() * 2.0 - 1.0);
        double left = 0.0, right = 0.0;
        for (int h = 1; h <= harmonics; ++h)
        {
            const double brightness = 1.0 + 6.0 * std::exp (-t / 0.015) * h / harmonics;
            const double partial = brightness * std::sin (fixtureTwoPi * h * hz * t) / h;
            left += partial;
            right += (h == 2 ? 1.5 : 1.0) * partial;
        }
        buffer.setSample (0, i, (float) (0.12 * left + burst));
        buffer.setSample (1, i, (float) (0.12 * right + burst));
    }
    return buffer;
}

// A steady harmonic tone whose level swings by half at rateHz: no attack, and a clear movement period.
inline juce::AudioBuffer<float> tremoloTone (double hz, double seconds, double tremoloHz, double rate = makeRate)
{
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double x = 0.0;
        for (int h = 1; h <= 6; ++h)
            x += std::sin (fixtureTwoPi * h * hz * t) / h;
        const double level = 0.15 * (1.0 + 0.5 * std::sin (fixtureTwoPi * tremoloHz * t));
        buffer.setSample (0, i, (float) (level * x));
        buffer.setSample (1, i, (float) (level * x * 0.9));
    }
    return buffer;
}

// Noise in opposite phase on the two channels: a silent mid, so no pitch can be measured, but a sound.
inline juce::AudioBuffer<float> antiPhaseNoise (double seconds, double rate = makeRate)
{
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (29);
    for (int i = 0; i < length; ++i)
    {
        const float x = 0.3f * (random.nextFloat() * 2.0f - 1.0f);
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, -x);
    }
    return buffer;
}

// The first `soundSeconds` of a plucked note, then digital silence to the end.
inline juce::AudioBuffer<float> noteThenSilence (double hz, double soundSeconds, double seconds, double rate = makeRate)
{
    auto buffer = pluckedNote (hz, seconds, rate);
    const int sound = (int) (soundSeconds * rate);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, sound, buffer.getNumSamples() - sound);
    return buffer;
}

// FNV-1a over raw bytes, so equal hashes mean equal bits.
struct BitHash
{
    uint64_t value = 14695981039346656037ull;

    void bytes (const void* data, size_t count)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < count; ++i)
            value = (value ^ p[i]) * 1099511628211ull;
    }
    template <typename T>
    void add (const T& x) { bytes (&x, sizeof (T)); }
    template <typename T>
    void add (const std::vector<T>& v)
    {
        add (v.size());
        bytes (v.data(), v.size() * sizeof (T));
    }
    void add (const juce::String& s) { bytes (s.toRawUTF8(), s.getNumBytesAsUTF8()); }
    void add (const BandLoopTable& table)
    {
        for (const auto& band : table)
            for (const auto& version : band)
                for (int ch = 0; ch < version.getNumChannels(); ++ch)
                    bytes (version.getReadPointer (ch), (size_t) version.getNumSamples() * sizeof (float));
    }
    void add (const Recipe& r)
    {
        add (r.length);
        add (r.mid);
        add (r.side);
        add (r.phaseMid);
        add (r.phaseSide);
        add (r.firstBin);
        add (r.versions);
        add (r.powerOne);
    }
};

// One hash per kind of result, so a mismatch says where the bits first differ.
struct SoundHashes
{
    uint64_t measured = 0, recipes = 0, tables = 0, envelopes = 0, display = 0;

    bool operator== (const SoundHashes&) const = default;
};

inline SoundHashes hashSound (const LoopSet& sound)
{
    BitHash measured, recipes, tables, envelopes, display;
    const auto& m = sound.measured;
    for (double v : { m.pitchHz, m.aperiodicity, m.pitchSpreadCents, m.movementRateHz, m.harmonicPercent,
                      m.onsetSeconds, m.steadyStart, m.steadyEnd, m.toneChangeDb, m.fundamentalDropDb, m.trebleLossDb })
        measured.add (v);
    measured.add (m.pitched);
    measured.add (m.onsetSettled);
    measured.add (m.toneWarning);
    measured.add (m.suggestion);
    measured.add (m.suggestionReason);

    for (const auto& method : sound.methods)
    {
        recipes.add (method.recipe);
        tables.add (method.bandLoops);
        tables.add (method.phaseBandLoops);
        envelopes.add (method.available);
        envelopes.add (method.rootHz);
        envelopes.add (method.gain);
        envelopes.add (method.numFrames);
        envelopes.add (method.envelope);
        envelopes.add (method.envelopeLeft);
        envelopes.add (method.envelopeRight);
        envelopes.add (method.pitchCents);
        display.add (method.bandLevelDb);
        display.add (method.spectrumDb);
        display.add (method.harmonicDb);
    }
    const auto& o = sound.onset;
    recipes.add (o.recipe);
    tables.add (o.bandLoops);
    envelopes.add (o.available);
    envelopes.add (o.numFrames);
    envelopes.add (o.shape);
    envelopes.add (o.gains);
    envelopes.add (o.cents);
    return { measured.value, recipes.value, tables.value, envelopes.value, display.value };
}

// Version `level` of the method's main layer, all bands summed, one channel.
inline std::vector<float> summedLoop (const Method& method, int level, int channel)
{
    std::vector<float> sum ((size_t) (method.length >> level), 0.0f);
    for (const auto& band : method.bandLoops)
        if ((int) band.size() > level)
            for (int i = 0; i < band[(size_t) level].getNumSamples(); ++i)
                sum[(size_t) i] += band[(size_t) level].getSample (channel, i);
    return sum;
}
} // namespace vt::test
