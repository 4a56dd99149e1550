// A recording far above full scale is valid audio: it is kept as it is, and the sound MAKE makes from it is
// finite and plays finite audio through the output limiter.
#include "core/VizidazoziProcessor.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include "support/ProcessorPlayback.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
// One million is 120 dB above full scale and is exact as a float, so the check on the imported
// peak compares against an unrounded target.
constexpr float recordingPeak = 1.0e6f;
constexpr int makeTimeoutMs = 300000;

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                return false;
    return true;
}

bool allFinite (const std::vector<float>& values)
{
    return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
}

// Hands each version of each band to the vector overload above; a table with no bands counts as
// finite.
bool allFinite (const vt::BandLoopTable& table)
{
    for (const auto& band : table)
        for (const auto& version : band)
            if (! allFinite (version))
                return false;
    return true;
}
} // namespace

TEST (LoudRecording, PeakOfAMillionMakesAFiniteSoundThatPlaysFinite)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-loud", {});
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Loud pluck.wav");

    auto note = vt::test::pluckedNote (220.0, 1.5);
    // The peak is taken across the channels, so one gain brings the loudest sample to the target:
    // a note peaking at 0.5 would be multiplied by 2,000,000.
    note.applyGain (recordingPeak / note.getMagnitude (0, note.getNumSamples()));
    {
        // The block closes before the import so that the writer's destructor has completed the WAV
        // header. At 32 bits this writer stores floats, which keep values above 1 where an integer
        // format would clip them.
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), vt::test::makeRate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once it exists; released any earlier, the stream would leak
        // if creating the writer failed.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (note, 0, note.getNumSamples()));
    }

    VizidazoziProcessor p;
    ASSERT_EQ (p.importAndReset (file, true), "");
    const auto& imported = *p.getCurrentSource()->entries[0].buffer;
    EXPECT_FLOAT_EQ (imported.getMagnitude (0, imported.getNumSamples()), recordingPeak) << "loud audio is kept as it is";

    p.resetSnippets (0.0, 1.4);
    ASSERT_EQ (p.startMake(), "");
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, makeTimeoutMs));
    const auto sound = p.getCurrentSound();
    ASSERT_NE (sound, nullptr) << p.getStatusText();

    // Counts the methods checked, since a sound with none available would pass the loop untested.
    int playable = 0;
    for (const auto& m : sound->methods)
    {
        if (! m.available)
            continue;
        ++playable;
        EXPECT_TRUE (std::isfinite (m.gain));
        EXPECT_TRUE (allFinite (m.bandLoops) && allFinite (m.phaseBandLoops));
        EXPECT_TRUE (allFinite (m.envelope) && allFinite (m.envelopeLeft) && allFinite (m.envelopeRight));
    }
    EXPECT_GT (playable, 0);
    EXPECT_TRUE (allFinite (sound->onset.bandLoops) && allFinite (sound->onset.gains));

    const auto played = vt::test::playNotes (p);
    // Checked before the peak, because comparisons with NaN are false and a peak search can step
    // over one.
    ASSERT_TRUE (allFinite (played));
    EXPECT_GT (played.getMagnitude (0, played.getNumSamples()), 0.0f) << "the notes sound";
    EXPECT_LE (played.getMagnitude (0, played.getNumSamples()), 1.0f) << "the limiter holds its ceiling";

    // Jobs end first, so none is still at work when the folder goes.
    ASSERT_TRUE (p.filesPool.waitForIdle (makeTimeoutMs));
    folder.deleteRecursively();
}
