// Windows Media files read through Media Foundation. tools/test-windows.sh encodes two tones as .wma (WMA 2,
// 128 kbit/s) with ffmpeg and names the file in VT_WMA_FILE: 2 s, 44100 Hz, stereo, each channel its own pair
// of partials (below), so a shift, a channel swap or a wrong rate each lose the match.
#include "core/VizidazoziProcessor.h"
#include "platform/MediaFoundationAudioFormat.h"
#include "platform/SndfileAudioFormat.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <vector>

namespace vt
{
namespace
{
juce::File wmaFixture()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("VT_WMA_FILE", {});
    return path.isEmpty() ? juce::File() : juce::File (path);
}

// What tools/test-windows.sh encodes, sample by sample.
constexpr double wmaRate = 44100.0;
double encodedSample (int channel, juce::int64 sample)
{
    const double t = (double) sample / wmaRate, twoPi = juce::MathConstants<double>::twoPi;
    return channel == 0 ? 0.3 * std::sin (twoPi * 440.0 * t) + 0.2 * std::sin (twoPi * 1237.0 * t)
                        : 0.3 * std::sin (twoPi * 661.0 * t) + 0.15 * std::sin (twoPi * 3100.0 * t);
}

struct Match
{
    int lag = 0;           // decoded sample n holds encoded sample n - lag
    double correlation = 0; // normalised, at that lag
    double gain = 0;       // least-squares level of the decoded against the encoded
};

// The lag within the codec's delay at which the decoded channel best matches what was encoded.
Match bestMatch (const juce::AudioBuffer<float>& decoded, int channel, juce::int64 firstSample, int mostLag)
{
    std::vector<double> encoded ((size_t) (decoded.getNumSamples() + 2 * mostLag));
    for (size_t i = 0; i < encoded.size(); ++i)
        encoded[i] = encodedSample (channel, firstSample - mostLag + (juce::int64) i);
    const auto* d = decoded.getReadPointer (channel);
    Match best;
    for (int lag = -mostLag; lag <= mostLag; ++lag)
    {
        const double* e = encoded.data() + mostLag - lag;
        double cross = 0, decodedPower = 0, encodedPower = 0;
        for (int i = 0; i < decoded.getNumSamples(); ++i)
        {
            cross += d[i] * e[i];
            decodedPower += (double) d[i] * d[i];
            encodedPower += e[i] * e[i];
        }
        const double correlation = cross / std::sqrt (decodedPower * encodedPower + 1e-30);
        if (correlation > best.correlation)
            best = { lag, correlation, cross / (encodedPower + 1e-30) };
    }
    return best;
}
} // namespace

TEST (WindowsMedia, DamagedFilesAreRefusedWithoutHarm)
{
    if (! MediaFoundationAudioFormat::isAvailable())
        GTEST_SKIP() << "this system has no Media Foundation";
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("damaged", ".wma");
    for (const auto* content : { "", "not a Windows Media file at all", "\x30\x26\xb2\x75\x8e\x66\xcf\x11 truncated header" })
    {
        file.replaceWithText (content);
        juce::AudioFormatManager formats;
        registerRecordingFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        EXPECT_EQ (reader, nullptr) << content;
    }
    file.deleteFile();
}

TEST (WindowsMedia, TonesDecodeAsEncodedAndImport)
{
    const auto file = wmaFixture();
    if (! file.existsAsFile())
        GTEST_SKIP() << "no .wma fixture (tools/test-windows.sh makes one where ffmpeg is installed)";
    if (! MediaFoundationAudioFormat::isAvailable())
        GTEST_SKIP() << "this system has no Media Foundation";

    juce::AudioFormatManager formats;
    registerRecordingFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr) << "Media Foundation could not decode " << file.getFullPathName();
    EXPECT_EQ (reader->getFormatName(), "Windows Media file");
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_NEAR ((double) reader->lengthInSamples, 2.0 * 44100.0, 0.05 * 44100.0);

    // The whole file in order, as an import reads it; its middle half second against the encoded samples.
    // WMA 2 at 128 kbit/s keeps these partials with a correlation above 0.999 and their level within a few per
    // cent. Decoders differ in how much of the codec's delay (2048 frames) they keep, so the match may be
    // shifted by up to 4096 frames, but never the channels apart. A channel swap or a wrong rate leaves
    // correlations near 0.
    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> whole (2, frames);
    ASSERT_TRUE (reader->read (&whole, 0, frames, 0, true, true));
    constexpr juce::int64 first = 33075;
    constexpr int length = 22050, mostLag = 4096;
    juce::AudioBuffer<float> audio (2, length);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, whole, ch, (int) first, length);
    const auto left = bestMatch (audio, 0, first, mostLag), right = bestMatch (audio, 1, first, mostLag);
    std::printf ("wma_match left lag=%d correlation=%.5f gain=%.4f right lag=%d correlation=%.5f gain=%.4f\n", left.lag,
                 left.correlation, left.gain, right.lag, right.correlation, right.gain);
    for (const auto& match : { left, right })
    {
        EXPECT_GE (match.correlation, 0.99);
        EXPECT_NEAR (match.gain, 1.0, 0.05);
    }
    EXPECT_EQ (left.lag, right.lag) << "the channels are decoded out of step";

    // Pieces read out of order, after seeks back and on, are the same frames as the read in order.
    juce::AudioBuffer<float> pieces (2, length);
    ASSERT_TRUE (reader->read (&pieces, length / 2, length / 2, first + length / 2, true, true));
    ASSERT_TRUE (reader->read (&pieces, 0, length / 2, first, true, true));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (pieces.getSample (ch, i), audio.getSample (ch, i)) << "channel " << ch << ", frame " << first + i;

    VizidazoziProcessor processor;
    ASSERT_EQ (processor.importRecording (file), "");
    const auto source = processor.getCurrentSource();
    ASSERT_NE (source, nullptr);
    EXPECT_EQ (source->name, file.getFullPathName());
    EXPECT_EQ (source->sampleRate, wmaRate);
    EXPECT_EQ (source->length, (int) reader->lengthInSamples);
}
} // namespace vt
