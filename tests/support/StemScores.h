// What a stem separation is measured against: the plain filters anyone could use in place of a model (a low-pass
// for the bass, the percussive part of a median-filter split for the drums, the remainder for the rest), the
// ideal ratio mask on the model's own spectrogram, and the energy shares that say where a recording went.
// Shared by the stem tests and the stem benchmarks.
#pragma once

#include "stems/SpectrogramCodec.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace vt::test
{
// The model's spectrogram: 2048-point frames every 441 samples.
constexpr int scoreFftSize = 2048;
constexpr int scoreHop = 441;
constexpr double bassCutoffHz = 150.0;
constexpr int medianSpan = 17; // frames (harmonic) or bins (percussive) each median looks at

// One channel's spectrogram, bin-major (bin b of frame f at b * frames + f), as vt::SpectrogramCodec makes it.
struct ChannelSpectrogram
{
    int frames = 0;
    int bins = 0;
    std::vector<std::complex<float>> values;
};

inline std::vector<ChannelSpectrogram> spectrogramsOf (const juce::AudioBuffer<float>& audio)
{
    SpectrogramCodec codec (scoreFftSize, scoreHop);
    std::vector<ChannelSpectrogram> out ((size_t) audio.getNumChannels());
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto& s = out[(size_t) c];
        codec.forward (audio.getReadPointer (c), audio.getNumSamples(), s.values);
        s.frames = codec.frameCount (audio.getNumSamples());
        s.bins = codec.binCount();
    }
    return out;
}

// The signal of a spectrogram scaled bin by bin: mask(channel, bin, frame) in 0..1.
template <typename Mask>
juce::AudioBuffer<float> masked (const std::vector<ChannelSpectrogram>& mix, int length, Mask&& mask)
{
    SpectrogramCodec codec (scoreFftSize, scoreHop);
    juce::AudioBuffer<float> out ((int) mix.size(), length);
    std::vector<std::complex<float>> scaled;
    for (size_t c = 0; c < mix.size(); ++c)
    {
        const auto& s = mix[c];
        scaled.resize (s.values.size());
        for (int b = 0; b < s.bins; ++b)
            for (int f = 0; f < s.frames; ++f)
            {
                const size_t i = (size_t) b * (size_t) s.frames + (size_t) f;
                scaled[i] = s.values[i] * mask ((int) c, b, f);
            }
        codec.inverse (scaled.data(), s.frames, length, out.getWritePointer ((int) c));
    }
    return out;
}

inline double binHz (int bin, double rate) { return bin * rate / scoreFftSize; }

// The percussive share of every bin of a median-filter harmonic/percussive split: the power of the median across
// medianSpan bins over the sum of that and the power of the median across medianSpan frames.
inline std::vector<std::vector<float>> percussiveMasks (const std::vector<ChannelSpectrogram>& mix)
{
    std::vector<std::vector<float>> masks;
    std::vector<float> window;
    for (const auto& s : mix)
    {
        std::vector<float> magnitude (s.values.size());
        for (size_t i = 0; i < magnitude.size(); ++i)
            magnitude[i] = std::abs (s.values[i]);
        auto median = [&] (int b, int f, bool acrossBins)
        {
            window.clear();
            for (int k = -medianSpan / 2; k <= medianSpan / 2; ++k)
            {
                const int bb = acrossBins ? b + k : b, ff = acrossBins ? f : f + k;
                if (bb >= 0 && bb < s.bins && ff >= 0 && ff < s.frames)
                    window.push_back (magnitude[(size_t) bb * (size_t) s.frames + (size_t) ff]);
            }
            const auto middle = window.begin() + (std::ptrdiff_t) (window.size() / 2);
            std::nth_element (window.begin(), middle, window.end());
            return *middle;
        };
        std::vector<float> mask (s.values.size());
        for (int b = 0; b < s.bins; ++b)
            for (int f = 0; f < s.frames; ++f)
            {
                const float p = median (b, f, true), h = median (b, f, false);
                const float pp = p * p, hh = h * h;
                mask[(size_t) b * (size_t) s.frames + (size_t) f] = pp + hh > 0.0f ? pp / (pp + hh) : 0.0f;
            }
        masks.push_back (std::move (mask));
    }
    return masks;
}

// The filters in place of a model, in the model's stem order (bass, drums, vocals, other): bass is the mix below
// bassCutoffHz, drums its percussive part, vocals silence, other the mix less both.
inline std::vector<juce::AudioBuffer<float>> simpleFilterStems (const juce::AudioBuffer<float>& mix, double rate,
                                                                const std::vector<ChannelSpectrogram>& spectra,
                                                                const std::vector<std::vector<float>>& percussive)
{
    const int length = mix.getNumSamples();
    auto bass = masked (spectra, length, [&] (int, int b, int) { return binHz (b, rate) <= bassCutoffHz ? 1.0f : 0.0f; });
    auto drums = masked (spectra, length, [&] (int c, int b, int f)
                         { return percussive[(size_t) c][(size_t) b * (size_t) spectra[(size_t) c].frames + (size_t) f]; });
    juce::AudioBuffer<float> vocals (mix.getNumChannels(), length);
    vocals.clear();
    juce::AudioBuffer<float> other (mix);
    for (int c = 0; c < mix.getNumChannels(); ++c)
    {
        other.addFrom (c, 0, bass, c, 0, length, -1.0f);
        other.addFrom (c, 0, drums, c, 0, length, -1.0f);
    }
    return { std::move (bass), std::move (drums), std::move (vocals), std::move (other) };
}

// The ideal ratio mask: each stem's power share of every bin, taken from the true stems and applied to the mix.
inline std::vector<juce::AudioBuffer<float>> idealRatioMaskStems (const std::vector<ChannelSpectrogram>& mix, int length,
                                                                  const std::vector<juce::AudioBuffer<float>>& trueStems)
{
    std::vector<std::vector<ChannelSpectrogram>> stemSpectra;
    for (const auto& stem : trueStems)
        stemSpectra.push_back (spectrogramsOf (stem));
    std::vector<juce::AudioBuffer<float>> out;
    for (size_t k = 0; k < trueStems.size(); ++k)
        out.push_back (masked (mix, length, [&] (int c, int b, int f)
                               {
                                   const size_t i = (size_t) b * (size_t) mix[(size_t) c].frames + (size_t) f;
                                   double total = 0.0;
                                   for (const auto& s : stemSpectra)
                                       total += std::norm (s[(size_t) c].values[i]);
                                   return total > 0.0 ? (float) (std::norm (stemSpectra[k][(size_t) c].values[i]) / total) : 0.0f;
                               }));
    return out;
}

inline double energyOf (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample (c, i) * audio.getSample (c, i);
    return sum;
}

// How much of reference the estimate carries: their inner product over the reference's energy (1: all of it, as a
// mask of one passes it; 0: none). Over a mix whose parts are unrelated, the stems' shares of a part add up to 1.
inline double shareCarried (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& estimate)
{
    double dot = 0.0;
    const int channels = std::min (reference.getNumChannels(), estimate.getNumChannels());
    const int length = std::min (reference.getNumSamples(), estimate.getNumSamples());
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            dot += (double) reference.getSample (c, i) * estimate.getSample (c, i);
    const double energy = energyOf (reference);
    return energy > 0.0 ? dot / energy : 0.0;
}

// The power of the spectrogram bins that pass, weighted by weight(channel, bin index) (bin index b * frames + f).
template <typename Weight>
double bandPower (const std::vector<ChannelSpectrogram>& spectra, double rate, double fromHz, double toHz, Weight&& weight)
{
    double sum = 0.0;
    for (size_t c = 0; c < spectra.size(); ++c)
    {
        const auto& s = spectra[c];
        for (int b = 0; b < s.bins; ++b)
        {
            const double hz = binHz (b, rate);
            if (hz < fromHz || hz >= toHz)
                continue;
            for (int f = 0; f < s.frames; ++f)
            {
                const size_t i = (size_t) b * (size_t) s.frames + (size_t) f;
                sum += std::norm (s.values[i]) * weight ((int) c, i);
            }
        }
    }
    return sum;
}

inline double bandPower (const std::vector<ChannelSpectrogram>& spectra, double rate, double fromHz, double toHz)
{
    return bandPower (spectra, rate, fromHz, toHz, [] (int, size_t) { return 1.0; });
}
} // namespace vt::test
