// Recordings written in code for the import tests and benchmarks.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <memory>

namespace vt::test
{
// Channel k carries a sine of 100 (k + 1) Hz at amplitude 0.1 (k + 1), so every channel is recognisable.
inline float fixtureSample (int channel, juce::int64 index, double rate)
{
    const double phase = juce::MathConstants<double>::twoPi * 100.0 * (channel + 1) * (double) index / rate;
    return (float) (0.1 * (channel + 1) * std::sin (phase));
}

inline std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::String& extension)
{
    if (extension == "wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (extension == "aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (extension == "flac")
        return std::make_unique<juce::FlacAudioFormat>();
    if (extension == "ogg")
        return std::make_unique<juce::OggVorbisAudioFormat>();
    return nullptr;
}

// Writes the fixture tone in the format the file's extension names; false when that fails.
inline bool writeFixture (const juce::File& file, double rate, int channels, juce::int64 samples)
{
    auto format = formatForExtension (file.getFileExtension().substring (1));
    if (format == nullptr)
        return false;

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    const int bits = format->getPossibleBitDepths().contains (16) ? 16 : format->getPossibleBitDepths().getLast();
    const int quality = juce::jmax (0, format->getQualityOptions().size() - 1);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    constexpr int block = 65536;
    juce::AudioBuffer<float> buffer (channels, block);
    for (juce::int64 done = 0; done < samples;)
    {
        const int n = (int) juce::jmin ((juce::int64) block, samples - done);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, fixtureSample (ch, done + i, rate));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return false;
        done += n;
    }
    return true;
}
} // namespace vt::test
