// The whole road through the window: a recorded note is dropped, a snippet marked, MAKE pressed, and the made
// sound played through processBlock at the pitch MAKE measured; and SEPARATE with a small real model, whose stem
// a sound is made from.
#include "SectionTestKit.h"
#include "engine/RootNote.h"
#include "making/SnippetJoining.h"
#include "support/OrtTestLibrary.h"
#include "support/RenderedNotes.h"
#include "support/ScopedAppData.h"

#include <cmath>

namespace
{
constexpr int rate = 48000;
constexpr int blockSize = 256;
constexpr int oboe = 68;
constexpr int noteKey = 57; // A2 here, where 60 is C3
constexpr int makeTimeoutMs = 300000;

// Returns an empty string on success and the reason otherwise, so a failed ASSERT_EQ against ""
// prints what went wrong.
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate = rate)
{
    // A JUCE file stream starts at the end of an existing file, so a leftover recording would stay
    // in front of the new one.
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    const auto channels = (unsigned int) audio.getNumChannels();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, channels, 24, {}, 0) : nullptr);
    if (writer == nullptr)
        return "the recording could not be written";
    // A writer that was created owns the stream and deletes it, so the unique_ptr must let go. On
    // the failure path above there is no writer, and the unique_ptr still frees the stream.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) ? juce::String()
                                                                                 : "the recording could not be written";
}

// Holds one key for the whole render, as no note-off is sent. The length is cut to whole blocks:
// 2.0 s gives 96000 / 256 = 375 blocks, with nothing lost.
juce::AudioBuffer<float> playKey (VizidazoziProcessor& p, int key, double seconds)
{
    const int blocks = (int) (seconds * rate) / blockSize;
    juce::AudioBuffer<float> played (2, blocks * blockSize), block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        // The note-on goes into the first block alone. The MIDI buffer is new in each pass, so the
        // key isn't struck again.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        block.clear();
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    return played;
}

using EditorMakeRoad = vt::test::EditorFixture;

TEST_F (EditorMakeRoad, DroppedNoteIsMadeFromTheWindowAndPlaysAtItsPitch)
{
    if (const auto why = vt::test::RenderedNotes::unavailableReason(); why.isNotEmpty())
        GTEST_SKIP() << why;
    juce::AudioBuffer<float> note;
    ASSERT_EQ (vt::test::RenderedNotes::render ({ { oboe, noteKey, 2.5, 100 } }, 3.0, rate, note), "");
    const juce::TemporaryFile recording ("Oboe.wav");
    ASSERT_EQ (writeWav (recording.getFile(), note), "");

    auto& e = open().editor;
    processor.prepareToPlay (rate, blockSize);
    ASSERT_EQ (processor.importAndReset (recording.getFile(), true), "");
    vt::test::showCurrentSource (processor, e);
    e.refreshMakeState();
    EXPECT_FALSE (e.makeKey.isEnabled()) << "no snippet yet";

    // The MAKE key needs a snippet with length before it is enabled. These times come back in the
    // status line as 0.50 s to 1.80 s.
    processor.resetSnippets (0.5, 1.8);
    e.refreshMakeState();
    ASSERT_TRUE (e.makeKey.isEnabled());
    e.makeKey.onClick();
    ASSERT_TRUE (processor.makeState.running.load()) << processor.getStatusText();
    e.refreshMakeState();
    EXPECT_EQ (e.makeKey.getButtonText(), "MAKING");

    // Waiting has to pump messages, since the editor's timer runs on this thread and must see MAKE
    // both running and ended for the blink to start.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! processor.makeState.running.load(); }, makeTimeoutMs));
    e.refreshMakeState();
    const auto sound = processor.getCurrentSound();
    ASSERT_NE (sound, nullptr) << processor.getStatusText();
    // The display timer may have ticked once or twice since the end was seen.
    EXPECT_GT (e.makeBlinkTicks, 30);
    EXPECT_EQ (e.makeKey.getButtonText(), "MAKE");
    EXPECT_TRUE (e.statusLine.startsWith ("Playing Moving frozen tone. Snippet: 0.50 s to 1.80 s. Root "))
        << e.statusLine;
    EXPECT_EQ (e.shownStatus, processor.getStatusText());
    EXPECT_FALSE (e.shownStatusWarning);

    // Index 1 is the method the status line names, Moving frozen tone. A measured 220 Hz converts
    // to 12 * log2 (220 / 440) + 69 = 57, the recorded key, and half a semitone either way is
    // accepted.
    const double measured = sound->methods[1].rootHz;
    ASSERT_GT (measured, 0.0);
    EXPECT_NEAR (12.0 * std::log2 (measured / 440.0) + 69.0, noteKey, 0.5);

    const int root = vt::nearestNoteFor (measured);
    const auto played = playKey (processor, root + 12, 2.0);
    // Drops the first 24000 of the 96000 samples, so that the start of the note doesn't disturb
    // the pitch measurement. The silence check comes first because a pitch measured from silence
    // would mean nothing.
    const int settled = rate / 2;
    const auto tail = vt::test::RenderedNotes::cut (played, settled, played.getNumSamples() - settled);
    ASSERT_GT (tail.getMagnitude (0, tail.getNumSamples()), 1e-4f) << "the sound is silent";
    const double playedHz = vt::measurePartPitch (tail, rate);
    // The key an octave above the root plays the sound's own pitch an octave up, whatever its cents.
    EXPECT_NEAR (1200.0 * std::log2 (playedHz / (2.0 * measured)), 0.0, 20.0) << playedHz << " Hz";
    processor.releaseResources();
}

TEST_F (EditorMakeRoad, SeparateFromTheWindowMakesStemsASoundIsMadeFrom)
{
    if (vt::test::realOrtLibrary().empty())
        GTEST_SKIP() << vt::test::missingOrtLibraryAdvice();
    const vt::test::ScopedAppData appData;
    vt::test::MedianSplitSpec design;
    design.stems = "Bass, Drums";
    // Success is a non-empty string here, the reverse of writeWav, where an empty one means
    // success.
    ASSERT_NE (vt::test::installMedianSplitModel (design), "");
    const auto recording = appData.root.getChildFile ("Chord.wav");
    ASSERT_EQ (writeWav (recording, vt::test::chordAndClicks (2.0, 44100.0).mix, 44100.0), "");

    auto& e = open().editor;
    ASSERT_EQ (processor.importAndReset (recording, true), "");
    vt::test::showCurrentSource (processor, e);
    EXPECT_FALSE (e.sourceKeys[1].key.isEnabled());

    // The job is held after its first chunk, so the running state is seen for certain.
    auto& job = *processor.separationJob;
    // Both events are manual-reset, so chunkDone stays signalled after the first chunk and later
    // chunks pass the hook without stopping. The hook holds shared copies, which keeps the events
    // alive if an assertion ends the test while the job still waits.
    auto chunkDone = std::make_shared<juce::WaitableEvent> (true), letGo = std::make_shared<juce::WaitableEvent> (true);
    job.checkpointHook = [chunkDone, letGo] (vt::SeparationJob::Checkpoint point) {
        if (point == vt::SeparationJob::Checkpoint::chunkDone && ! chunkDone->wait (0))
        {
            chunkDone->signal();
            // The wait has a limit, so the job's thread can go on even when a failed assertion
            // means letGo is never signalled.
            letGo->wait (makeTimeoutMs);
        }
    };
    e.separateKey.onClick();
    // This blocks the message thread without pumping, which works because the hook signals from
    // the job's own thread.
    ASSERT_TRUE (chunkDone->wait (makeTimeoutMs)) << "the separation never finished a chunk: " << job.getStatus().text;
    // The sync's copy of the status, which the key's text follows.
    e.separationStatus = job.getStatus();
    e.updateSourceKeys();
    EXPECT_EQ (e.separateKey.getButtonText(), "CANCEL");
    EXPECT_TRUE (e.separateKey.isEnabled());
    EXPECT_GT (e.separationStatus.progress, 0.0);
    EXPECT_LE (e.separationStatus.progress, 1.0);
    // Either ending is accepted: after one chunk the job may or may not have a time estimate yet.
    EXPECT_TRUE (e.separationStatus.text.endsWith (": working out how long it will take")
                 || e.separationStatus.text.endsWith (" s left"))
        << e.separationStatus.text;
    letGo->signal();
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! job.isThreadRunning(); }, makeTimeoutMs));
    e.separationStatus = job.getStatus();
    ASSERT_TRUE (e.separationStatus.text.startsWith ("Separated 2.00 s of audio in ")) << e.separationStatus.text;

    vt::test::showCurrentSource (processor, e);
    EXPECT_EQ (e.separateKey.getButtonText(), "SEPARATE");
    // The model makes two stems, so keys 1 and 2 join key 0, and the last two keys have nothing to
    // select.
    const bool enabled[] = { true, true, true, false, false };
    for (size_t i = 0; i < std::size (enabled); ++i)
        EXPECT_EQ (e.sourceKeys[i].key.isEnabled(), enabled[i]) << e.sourceKeys[i].name;

    e.sourceKeys[1].key.onClick();
    ASSERT_EQ (processor.sourceName, "bass");
    processor.resetSnippets (0.5, 1.5);
    e.refreshMakeState();
    e.makeKey.onClick();
    ASSERT_TRUE (processor.makeState.running.load()) << processor.getStatusText();
    // Ticks while the MAKE runs.
    ASSERT_TRUE (vt::test::pumpMessagesUntil (
        [&] {
            // The refresh runs inside the wait so that the editor sees the MAKE running. The blink
            // checked below starts at 35 ticks when a later refresh finds that it ended with a new
            // sound.
            e.refreshMakeState();
            return ! processor.makeState.running.load();
        },
        makeTimeoutMs));
    const auto sound = processor.getCurrentSound();
    ASSERT_NE (sound, nullptr) << processor.getStatusText();
    EXPECT_EQ (sound->sourceId, "bass");
    // The display timer may have ticked once or twice since the end was seen.
    EXPECT_GT (e.makeBlinkTicks, 30);
}
} // namespace
