// The main road: a recording of a real instrument note is imported, a snippet marked, MAKE run on the
// files pool, the made sound installed from the message loop and played through processBlock.
#include "core/ParameterLayout.h"
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "making/SnippetJoining.h"
#include "support/MakeGate.h"
#include "support/MessagePump.h"
#include "support/RenderedNotes.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
// Samples per second for the rendered note, the WAV file and playback alike, so sample counts need
// no conversion between them.
constexpr int renderRate = 48000;
constexpr int clarinet = 71;
constexpr int noteKey = 55;          // G2 here, where 60 is C3
// 440 * 2^((55 - 69) / 12) = 195.998, as key 69 is 440 Hz. The measured pitch is compared with
// this in cents.
constexpr double noteHz = 195.998;   // its equal-tempered pitch
constexpr double noteSeconds = 3.0;
constexpr double leadInSeconds = 0.5; // silence before the note
constexpr int makeTimeoutMs = 300000;
constexpr int blockSize = 256;

// The note as a recording would hold it: a WAV file, silent for the first half second.
juce::String writeNoteRecording (const juce::File& file)
{
    juce::AudioBuffer<float> note;
    if (auto failure = vt::test::RenderedNotes::render ({ { clarinet, noteKey, noteSeconds, 100 } }, noteSeconds + 1.0,
                                                        renderRate, note);
        failure.isNotEmpty())
        return failure;

    // 0.5 s * 48000 = 24000 samples, so the note begins at 0.5 s on the recording's time line.
    // Snippet times in the tests count from the start of the file, not of the note.
    const int leadIn = (int) (leadInSeconds * renderRate);
    juce::AudioBuffer<float> audio (note.getNumChannels(), leadIn + note.getNumSamples());
    // A new AudioBuffer holds undefined samples, and the copy below fills only what follows the
    // lead-in, so without this the first half second would be noise.
    audio.clear();
    for (int ch = 0; ch < note.getNumChannels(); ++ch)
        audio.copyFrom (ch, leadIn, note, ch, 0, note.getNumSamples());

    // An output stream on an existing file starts at its end, so an old file has to go first or
    // the new WAV data would be appended to it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    // A stream that could not be opened gives no writer, so both failures meet in the one null
    // check below. If createWriterFor fails it leaves the stream alone, and the unique_ptr still
    // frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), renderRate, (unsigned int) audio.getNumChannels(), 24, {}, 0) : nullptr);
    if (writer == nullptr)
        return "the recording could not be written";
    // The writer owns the stream from here on. Letting go only after the null check avoids both a
    // leak on failure and a double delete on success.
    stream.release();
    // The writer's destructor completes the WAV header as the function returns, so the file can be
    // read once the caller has the result.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) ? juce::String() : "the recording could not be written";
}

// One recording is rendered for the whole suite and shared by its tests, which only read it. Each
// test builds its own processor. The suite setup only notes why something went wrong, and SetUp
// turns that into a skip or a failure for each test.
class MakeEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        whyNotHere = new juce::String (vt::test::RenderedNotes::unavailableReason());
        whyNot = new juce::String();
        // A name not yet in use keeps the folder apart from one left by another run, and lets the
        // teardown delete it with all it holds.
        folder = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-makejob", {}));
        folder->createDirectory();
        // The name carries the pitch, as a sample library's would.
        recording = new juce::File (folder->getChildFile ("Reed_G2.wav"));
        // Without the renderer nothing is written and whyNot stays empty, so the two reasons are
        // not mixed up.
        if (whyNotHere->isEmpty())
            *whyNot = writeNoteRecording (*recording);
    }

    static void TearDownTestSuite()
    {
        // Takes the recording file with it, and must come before the File objects that hold the
        // paths are deleted.
        folder->deleteRecursively();
        delete recording;
        delete folder;
        delete whyNot;
        delete whyNotHere;
    }

    // Only a machine without the note renderer skips; a note that cannot be written is a failure.
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the check below is reached only where the renderer
        // exists.
        if (whyNotHere->isNotEmpty())
            GTEST_SKIP() << *whyNotHere << ", so there is no instrument note to make a sound from";
        ASSERT_TRUE (whyNot->isEmpty()) << *whyNot;
    }

    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    static void importNote (VizidazoziProcessor& p)
    {
        ASSERT_EQ (p.importAndReset (*recording, true), "");
        // Pitch class 7 is G counted from C = 0, read with octave 2 from the file name
        // "Reed_G2.wav". Together they give the rendered key: 12 * (2 + 2) + 7 = 55.
        ASSERT_EQ (p.namePitchClass, 7);
        ASSERT_EQ (p.nameOctave, 2);
    }

    // The message loop has to be pumped while waiting, as the result is installed from there. True
    // means only that the job is over, within five minutes, not that it made a sound: callers
    // check getCurrentSound for that.
    static bool waitForMake (VizidazoziProcessor& p)
    {
        return vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, makeTimeoutMs);
    }

    // Lets a job that was superseded run out and its posted result be handled.
    static void drain (VizidazoziProcessor& p)
    {
        // The order matters: once the pool is idle the job has posted all it will post, and only
        // then can pumping be sure to meet its result.
        ASSERT_TRUE (p.filesPool.waitForIdle (makeTimeoutMs));
        vt::test::pumpMessagesFor (100);
    }

    static juce::String* whyNotHere;
    static juce::String* whyNot;
    static juce::File* folder;
    static juce::File* recording;
};

juce::String* MakeEndToEnd::whyNotHere = nullptr;
juce::String* MakeEndToEnd::whyNot = nullptr;
juce::File* MakeEndToEnd::folder = nullptr;
juce::File* MakeEndToEnd::recording = nullptr;

// 1200 cents make an octave, and the result is positive when hz lies above the reference: 392 Hz
// against 196 Hz gives 1200.
double centsBetween (double hz, double reference)
{
    return 1200.0 * std::log2 (hz / reference);
}
} // namespace

TEST_F (MakeEndToEnd, MakesInstallsReportsAndPlays)
{
    VizidazoziProcessor p;
    p.prepareToPlay (renderRate, blockSize);
    ASSERT_NO_FATAL_FAILURE (importNote (p));
    // Starts half a second into the note, past its attack, and spans 1.5 s, the length the status
    // text has to show.
    p.liveSpan = { 1.0, 2.5 };

    ASSERT_EQ (p.startMake(), "");
    EXPECT_TRUE (p.makeState.running.load());
    EXPECT_EQ (p.getStatusText(), "Making the loops from the original snippet, 1.50 s long");
    ASSERT_TRUE (waitForMake (p)) << "MAKE did not finish";

    const auto sound = p.getCurrentSound();
    ASSERT_NE (sound, nullptr) << p.getStatusText();
    // No block has been processed yet, so the engine must still have the sound waiting to be taken
    // up.
    EXPECT_EQ (p.engine.getPendingSound(), sound.get());
    EXPECT_FLOAT_EQ (p.getMakeProgress(), 1.0f);

    // The report is the status, and it names the note that was rendered.
    EXPECT_FALSE (p.statusIsWarning());
    EXPECT_EQ (p.getStatusText(), VizidazoziProcessor::buildMakeReport (*sound));
    EXPECT_TRUE (p.getStatusText().startsWith ("Measured pitch G2 (")) << p.getStatusText();
    // Ten cents are about 1.1 Hz at this pitch.
    EXPECT_NEAR (centsBetween (sound->measured.pitchHz, noteHz), 0.0, 10.0) << sound->measured.pitchHz;
    EXPECT_EQ (p.suggestedRootNote.load(), noteKey);

    EXPECT_EQ (sound->sourceId, "original");
    EXPECT_EQ (sound->recording, recording->getFullPathName());
    EXPECT_DOUBLE_EQ (sound->snippetStart, 1.0);
    EXPECT_DOUBLE_EQ (sound->snippetEnd, 2.5);
    // A sound whose attack end was not set by hand carries -1 here.
    EXPECT_EQ (sound->attackEndByHand, -1.0);
    // A single snippet is described by snippetStart and snippetEnd alone. Parts appear when
    // snippets are joined.
    EXPECT_TRUE (sound->parts.empty());

    // Its saved form names the recording, so the recording can be reloaded and its tempo kept.
    EXPECT_EQ (p.getRecordingPath(), recording->getFullPathName());
    {
        // savedSound is read under stateLock, and the braces give the lock back before the
        // processor is called again.
        const juce::ScopedLock sl (p.stateLock);
        ASSERT_NE (p.savedSound, nullptr);
        // The fallback of 0.0 differs from the expected 2.5, so a missing attribute fails too. The
        // same holds for the two below, which would read as 0.
        EXPECT_DOUBLE_EQ (vt::hexToDouble (*p.savedSound, "snippetEnd", 0.0), 2.5);
        EXPECT_EQ (p.savedSound->getIntAttribute ("namePitchClass"), 7);
        EXPECT_EQ (p.savedSound->getIntAttribute ("nameOctave"), 2);
    }

    EXPECT_TRUE (p.soundMatchesSnippets());
    // Moving the snippet's end by a single millisecond is enough to make the sound stale, and
    // moving it back makes it match again without another MAKE.
    p.liveSpan[1] += 0.001;
    EXPECT_FALSE (p.soundMatchesSnippets());
    p.liveSpan[1] -= 0.001;
    EXPECT_TRUE (p.soundMatchesSnippets());

    // An octave above the root, held for two seconds.
    constexpr int playedKey = noteKey + 12;
    // 2 * 48000 / 256 = 375 blocks with no remainder, 96000 samples in all.
    constexpr int blocks = 2 * renderRate / blockSize;
    juce::AudioBuffer<float> played (2, blocks * blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        // The note-on goes out once, at the first sample of the first block. No note-off follows,
        // so the key stays held to the end.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, playedKey, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    p.releaseResources();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < played.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (played.getSample (ch, i))) << "channel " << ch << " sample " << i;

    // The first 24000 samples are left out so that the start of the note does not disturb the
    // measurement, which leaves 1.5 s.
    const int settled = renderRate / 2;
    juce::AudioBuffer<float> tail (2, played.getNumSamples() - settled);
    for (int ch = 0; ch < 2; ++ch)
        tail.copyFrom (ch, 0, played, ch, settled, tail.getNumSamples());
    // Comes before the pitch is measured, as a pitch read from silence would mean nothing.
    ASSERT_GT (tail.getMagnitude (0, tail.getNumSamples()), 1e-3f) << "the made sound plays silence";

    const double playedHz = vt::measurePartPitch (tail, renderRate);
    // Compared with twice the pitch MAKE measured, not with noteHz, so an error in that
    // measurement is not counted a second time here.
    EXPECT_NEAR (centsBetween (playedHz, 2.0 * sound->measured.pitchHz), 0.0, 20.0) << playedHz << " Hz";
}

TEST_F (MakeEndToEnd, JoinedSnippetsWithAShapeCardOn)
{
    VizidazoziProcessor p;
    ASSERT_NO_FATAL_FAILURE (importNote (p));
    // The first snippet is set here. After addSnippet the live span belongs to the second one, so
    // the assignment below leaves 0.6 to 1.6 s as it was.
    p.resetSnippets (0.6, 1.6);
    ASSERT_TRUE (p.addSnippet());
    p.liveSpan = { 2.0, 3.2 };
    p.samePitch = true;
    p.parameters.getParameter ("shapeChopOn")->setValueNotifyingHost (1.0f);

    // The expected length comes from the joining itself, not from adding 1.0 s and 1.2 s, so the
    // status is held to the audio that is really used.
    const auto joined = p.joinSelectedSnippets (*p.getCurrentSource());
    ASSERT_EQ (p.startMake(), "");
    EXPECT_EQ (p.getStatusText(), "Making the loops from 2 original snippets joined, "
                                      + vt::formatSeconds (joined.audio.getNumSamples() / (double) renderRate) + " long");
    ASSERT_TRUE (waitForMake (p));

    const auto sound = p.getCurrentSound();
    ASSERT_NE (sound, nullptr) << p.getStatusText();
    ASSERT_EQ (sound->parts.size(), 2u);
    EXPECT_DOUBLE_EQ (sound->parts[1].start, 2.0);
    EXPECT_DOUBLE_EQ (sound->parts[1].end, 3.2);
    // Letters count from 0, so the second snippet has 1.
    EXPECT_EQ (sound->parts[1].letter, 1);
    EXPECT_TRUE (sound->samePitch);
    EXPECT_DOUBLE_EQ (sound->snippetStart, 0.6);
    EXPECT_TRUE (p.soundMatchesSnippets());
    {
        const juce::ScopedLock sl (p.stateLock);
        ASSERT_NE (p.savedSound, nullptr);
        const auto stored = vt::readSoundSnippets (*p.savedSound);
        ASSERT_TRUE (stored.has_value());
        EXPECT_EQ (stored->snippets.size(), 2u);
        EXPECT_TRUE (stored->samePitch);
    }

    // The spans are unchanged here: the same-pitch choice alone decides whether the sound still
    // matches.
    p.samePitch = false;
    EXPECT_FALSE (p.soundMatchesSnippets());
}

TEST_F (MakeEndToEnd, ClearingOrANewImportDuringMakeDropsTheResult)
{
    // Each act is a lambda without captures, which converts to a plain function pointer. The
    // recording can be used inside because it is a static member of the fixture.
    const struct
    {
        const char* what;
        void (*act) (VizidazoziProcessor&);
    } rows[] {
        { "clearing the made sound", [] (VizidazoziProcessor& p) { p.clearMadeSound(); } },
        { "a new recording dropped", [] (VizidazoziProcessor& p) { EXPECT_EQ (p.importAndReset (*recording, true), ""); } },
        { "a new recording dropped with Shift", [] (VizidazoziProcessor& p) { EXPECT_EQ (p.importAndReset (*recording, false), ""); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        VizidazoziProcessor p;
        ASSERT_NO_FATAL_FAILURE (importNote (p));
        p.liveSpan = { 1.0, 2.5 };
        ASSERT_EQ (p.startMake(), "");

        // No message has been pumped since startMake, so a result cannot have been installed yet,
        // however quick the job was.
        row.act (p);
        // MAKE counts as over at once, although the dropped job may still be running on the pool.
        EXPECT_FALSE (p.makeState.running.load());
        // Only after the old job has ended and its message been handled do the checks below show
        // that a late result is ignored.
        ASSERT_NO_FATAL_FAILURE (drain (p));

        EXPECT_EQ (p.getCurrentSound(), nullptr);
        EXPECT_EQ (p.engine.getPendingSound(), nullptr);
        EXPECT_FALSE (p.makeState.running.load());
        EXPECT_EQ (p.getStatusText(), "");
        EXPECT_EQ (p.getRecordingPath(), "");
    }
}

TEST_F (MakeEndToEnd, RemovingThePluginDuringMakeCancelsAndWaits)
{
    vt::test::MakeGate gate; // outlives the processor, whose job reports to it
    auto p = std::make_unique<VizidazoziProcessor>();
    ASSERT_NO_FATAL_FAILURE (importNote (*p));
    p->liveSpan = { 1.0, 2.5 };
    // Set before startMake, so that the job finds the gate from its first step.
    p->makeState.watch = &gate.watch;
    ASSERT_EQ (p->startMake(), "");
    // Kept here and copied into the gate's condition, because the run's flags are read again after
    // the processor is gone.
    const auto run = p->makeState.latest;
    ASSERT_NE (run, nullptr);
    // The job is held at the start of its analysis, before any cancel point, until its own cancel comes:
    // the removal meets a running job.
    gate.openWhen ([run] { return run->cancel.load(); });
    ASSERT_TRUE (gate.waitUntilHolding());

    // Copied before the reset for the same reason: the flag has to be readable once its processor
    // no longer exists.
    const auto liveness = p->alive;
    p.reset(); // returns only once the job has
    EXPECT_FALSE (liveness->load());
    EXPECT_TRUE (run->cancel.load());
    EXPECT_EQ (run->progress.load(), 0.0f) << "the job went on past its first cancel point";
    // A result the job posted finds the processor gone and does nothing.
    vt::test::pumpMessagesFor (200);
}

TEST_F (MakeEndToEnd, AMakeAfterAMakeReplacesTheSound)
{
    VizidazoziProcessor p;
    ASSERT_NO_FATAL_FAILURE (importNote (p));
    p.liveSpan = { 1.0, 2.0 };
    ASSERT_EQ (p.startMake(), "");
    ASSERT_TRUE (waitForMake (p));
    // A weak pointer watches the sound without keeping it alive. A shared one here would make the
    // expiry check below fail.
    std::weak_ptr<const vt::LoopSet> first = p.getCurrentSound();
    ASSERT_FALSE (first.expired());
    p.engine.adoptPendingSound(); // the audio thread took it up

    p.liveSpan = { 1.5, 2.5 };
    EXPECT_FALSE (p.soundMatchesSnippets());
    ASSERT_EQ (p.startMake(), "");
    EXPECT_EQ (p.getCurrentSound(), nullptr) << "the engine is asked to fall silent while the new sound is made";
    // No processBlock runs in this test, so the engine has to be told to take up the silence.
    // Until it does, it still holds the first sound.
    p.engine.adoptPendingSound();
    ASSERT_TRUE (waitForMake (p));

    // The job let go of the old sound once the engine had, before it made the new one.
    EXPECT_TRUE (first.expired());
    EXPECT_TRUE (p.retiredSounds.empty());
    const auto second = p.getCurrentSound();
    ASSERT_NE (second, nullptr);
    EXPECT_DOUBLE_EQ (second->snippetStart, 1.5);
    EXPECT_TRUE (p.soundMatchesSnippets());
}
