#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vt
{
// Reads Windows Media audio (.wma) through Media Foundation's source reader on Windows, standing in for
// the framework's Windows Media reader, which this JUCE leaves out of MinGW builds. Media Foundation is
// opened at run time, so a Windows edition without it only loses this format. Read-only; the reader
// delivers floats, decoding in order and seeking when asked for an earlier or later place.
class MediaFoundationAudioFormat : public juce::AudioFormat
{
public:
    MediaFoundationAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Takes the stream when it returns a reader; otherwise deletes it when told to.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // True when this computer's Media Foundation could be opened.
    static bool isAvailable();
};
} // namespace vt
