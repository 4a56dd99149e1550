#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vt
{
// Reads recordings with libsndfile, a decoder made and fuzzed for files from anywhere, in place of
// this JUCE's own readers, which crash, hang or exhaust memory on damaged files. Read-only.
//
// One format per family of file names (so isCompressed says what the family is); each reads whatever
// WAV, AIFF, FLAC, Ogg or MPEG audio the file really holds, and refuses every other kind of content.
// Its reader delivers floats and reports bitsPerSample only for content stored as fixed-size frames,
// 0 otherwise, so that byte counts are never mistaken for sample counts.
class SndfileAudioFormat : public juce::AudioFormat
{
public:
    // The container a family of file names promises. libsndfile picks its parser from the content, so
    // every parser it has could be reached by any dropped file: a file whose leading bytes are not its
    // name's container is refused before libsndfile sees it.
    enum class Container
    {
        wave,  // RIFF, RIFX, RF64, BW64 or Sony Wave64
        aiff,  // FORM with AIFF or AIFC
        flac,  // fLaC, after an optional ID3v2 tag
        ogg,   // OggS
        mpeg   // an MPEG audio frame's sync, after an optional ID3v2 tag
    };

    SndfileAudioFormat (const juce::String& name, const juce::StringArray& extensions, bool compressed,
                        Container container);

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return compressed; }

    // Takes the stream when it returns a reader; otherwise deletes it when told to.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    // True when the stream, read from its start, begins as the container does; leaves it at its start.
    static bool startsAsContainer (juce::InputStream& stream, Container container);

private:
    const bool compressed;
    const Container container;
};

// True once a reader of these formats met a sample that is not a number (NaN or infinite) and delivered
// silence for it; false for any other reader.
bool readerMetNonFiniteSamples (const juce::AudioFormatReader& reader);

// The recording formats, in the order the import tries them: .wav, .aif/.aiff, .flac, .ogg/.oga
// (Ogg audio) and .mp3; on Windows also .wma (MediaFoundationAudioFormat).
void registerRecordingFormats (juce::AudioFormatManager& manager);
} // namespace vt
