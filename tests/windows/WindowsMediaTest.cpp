// Windows Media files read through Media Foundation. tools/test-windows.sh encodes a tone as .wma with
// ffmpeg and names it in VT_WMA_FILE: a 440 Hz sine, 2 s, 44100 Hz stereo, at half of full scale.
#include "core/VizidazoziProcessor.h"
#include "platform/MediaFoundationAudioFormat.h"
#include "platform/SndfileAudioFormat.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt
{
namespace
{
juce::File wmaFixture()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("VT_WMA_FILE", {});
    return path.isEmpty() ? juce::File() : juce::File (path);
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

TEST (WindowsMedia, AToneDecodesAndImports)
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

    // The middle second: a steady tone at the encoded pitch and level, read in two pieces out of order.
    juce::AudioBuffer<float> audio (2, 44100);
    ASSERT_TRUE (reader->read (&audio, 22050, 22050, 44100, true, true));
    ASSERT_TRUE (reader->read (&audio, 0, 22050, 22050, true, true));
    int crossings = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        crossings += (audio.getSample (0, i - 1) < 0.0f) != (audio.getSample (0, i) < 0.0f) ? 1 : 0;
    EXPECT_NEAR (crossings / 2.0, 440.0, 5.0);
    EXPECT_NEAR (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.5 / std::sqrt (2.0), 0.05);
    EXPECT_NEAR (audio.getRMSLevel (1, 0, audio.getNumSamples()), 0.5 / std::sqrt (2.0), 0.05);

    VizidazoziProcessor processor;
    EXPECT_EQ (processor.importRecording (file), "");
    EXPECT_EQ (processor.getRecordingPath(), file.getFullPathName());
}
} // namespace vt
