// The MAKE command's checks, the snippet audio it gathers, the joined snippets, the report and the
// test of whether the current sound belongs to the current snippets.
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include "support/MakeGate.h"
#include "support/MessagePump.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace
{
constexpr double rate = 48000.0;
// One second longer than MAKE's limit of 20 s, so that spans just over the limit still lie inside
// the recording and are refused for their length alone.
constexpr double recordingSeconds = 21.0;
// The change falls at sample 504,000 of 1,008,000. Tests choose spans on either side of it to
// decide whether SAME PITCH has anything to retune.
constexpr double pitchChangeSeconds = 10.5;
constexpr double lowHz = 110.0, highHz = 220.0;
constexpr double lowLevel = 0.3, highLevel = 0.15;
constexpr int makeTimeoutMs = 300000;

// A tone at 110 Hz for the first 10.5 s, then at 220 Hz and half the level, in both channels: joining
// with SAME PITCH stretches a part from the second half to twice its length.
bool writeTwoPitchRecording (const juce::File& file)
{
    const int samples = (int) (recordingSeconds * rate);
    juce::AudioBuffer<float> audio (2, samples);
    // The phase is summed sample by sample rather than computed from the time, so the tone changes
    // frequency at 10.5 s without a jump in phase.
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const bool first = i < (int) (pitchChangeSeconds * rate);
        phase += juce::MathConstants<double>::twoPi * (first ? lowHz : highHz) / rate;
        const float v = (float) ((first ? lowLevel : highLevel) * std::sin (phase));
        audio.setSample (0, i, v);
        audio.setSample (1, i, v);
    }

    // A file output stream appends to a file that exists, so an old recording has to go first or
    // the new header would land behind its data.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    // From here the writer deletes the stream. Both early returns come before this, while the
    // stream still belongs to the unique_ptr. The writer completes the header when it is destroyed
    // at the return.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, samples);
}

// The recording is written once for the whole suite and is only read by the tests, while each test
// gets its own gate and processor. State such as snippets, parameters and the made sound therefore
// does not carry over from one test to the next, but it does carry over between the rows of a
// table inside one test.
class MakeCommand : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-make", {}));
        folder->createDirectory();
        recording = new juce::File (folder->getChildFile ("Two pitches.wav"));
        ASSERT_TRUE (writeTwoPitchRecording (*recording));
    }

    static void TearDownTestSuite()
    {
        folder->deleteRecursively();
        delete recording;
        delete folder;
    }

    // The order matters: the gate opens first so that a held job can move on, the made sound is
    // cleared, and the pool is waited for. Messages are pumped last so that anything the jobs
    // posted is delivered while the processor still exists.
    void TearDown() override
    {
        // A job a test started must not outlive its processor's test.
        gate.open();
        processor.clearMadeSound();
        processor.filesPool.waitForIdle (60000);
        vt::test::pumpMessagesFor (20);
    }

    void importRecording() { ASSERT_EQ (processor.importAndReset (*recording, true), ""); }

    // Puts the spans in as the snippet list, in the order given. The first replaces the old list;
    // each later one is added and then written through liveSpan, which stands for the snippet just
    // added. The last span is therefore the live one afterwards, which the tests that edit
    // liveSpan rely on. The list must hold at least one span, and { 0.0, 0.0 } stands for no
    // snippet.
    void setSnippets (const std::vector<std::pair<double, double>>& spans)
    {
        processor.resetSnippets (spans[0].first, spans[0].second);
        for (size_t i = 1; i < spans.size(); ++i)
        {
            ASSERT_TRUE (processor.addSnippet());
            processor.liveSpan = { spans[i].first, spans[i].second };
        }
    }

    static juce::File* folder;
    static juce::File* recording;
    vt::test::MakeGate gate; // outlives the processor, whose jobs may still report to it
    VizidazoziProcessor processor;
};

juce::File* MakeCommand::folder = nullptr;
juce::File* MakeCommand::recording = nullptr;

// One refused press of MAKE. The sentence is expected twice, as the return value and as the status
// text, and the text in what only labels a failure.
struct RefusalRow
{
    const char* what;
    bool withRecording;
    const char* sourceName;
    std::vector<std::pair<double, double>> snippets;
    bool samePitch;
    const char* sentence;
};
} // namespace

TEST_F (MakeCommand, RefusalsSetAWarningAndChangeNothing)
{
    // At 48 kHz the minimum of 0.02 s is 960 samples; 1.0 to 1.019 s gives 912. The two long
    // snippets last 10.0 and 10.55 s and share a 0.25 s fade, which makes 20.30 s. The span from
    // 20.99 to 21.5 s looks long enough, but the recording ends at 21.0 s and leaves 480 samples,
    // so it gets a different sentence from a span that was drawn too short.
    const RefusalRow rows[] {
        { "no recording", false, "original", { { 1.0, 2.0 } }, false, "Drag a recording onto Vizidazozi first." },
        { "a stem that is not there", true, "vocals", { { 1.0, 2.0 } }, false,
          "That source is not available. Press SEPARATE to make the stems." },
        { "no snippet", true, "original", { { 0.0, 0.0 } }, false, "Drag across the waveform to choose a snippet first." },
        { "a snippet under 0.02 s", true, "original", { { 1.0, 1.019 } }, false,
          "Drag across the waveform to choose a snippet first." },
        { "one snippet of 20.01 s", true, "original", { { 0.5, 20.51 } }, false,
          "The snippet is 20.01 s long. MAKE takes up to 20.00 s." },
        { "two snippets joined to 20.30 s", true, "original", { { 0.0, 10.0 }, { 10.0, 20.55 } }, false,
          "The snippets joined are 20.30 s long. MAKE takes up to 20.00 s." },
        { "a snippet mostly past the recording's end", true, "original", { { 20.99, 21.5 } }, false,
          "The snippet is too short. Please choose at least 0.02 s." },
        // 240 samples, then 480 of which the first 240 fade into them: counted without the audio.
        { "two snippets joined mostly past the recording's end", true, "original", { { 20.995, 21.5 }, { 20.99, 21.6 } },
          false, "The snippet is too short. Please choose at least 0.02 s." },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        if (row.withRecording)
            importRecording();
        else
            processor.clearRecording();
        processor.sourceName = row.sourceName;
        setSnippets (row.snippets);
        processor.samePitch = row.samePitch;
        processor.handAttackEnd = 50.0; // outside every snippet: MAKE would drop it, a refusal must not
        // Both counters are compared for equality after the press, so a refusal that started a job
        // and then took it back would be noticed as well.
        const int generation = processor.makeState.generation.load();
        const int restore = processor.restoreGeneration.load();

        // At once, on the message thread, before any job could copy the audio.
        const auto refusal = processor.startMake();
        EXPECT_EQ (refusal, row.sentence);
        EXPECT_EQ (processor.getStatusText(), refusal);
        EXPECT_TRUE (processor.statusIsWarning());
        EXPECT_FALSE (processor.makeState.running.load());
        EXPECT_EQ (processor.makeState.generation.load(), generation);
        EXPECT_EQ (processor.restoreGeneration.load(), restore);
        // No wait comes before this check: a refusal must not have queued a job at all, not even
        // one that ends quickly.
        EXPECT_EQ (processor.filesPool.getNumJobs(), 0);
        EXPECT_EQ (processor.handAttackEnd, 50.0);
    }
}

TEST_F (MakeCommand, TwentySecondsExactlyIsAccepted)
{
    importRecording();
    // The limit is inclusive: 20.5 less 0.5 is 20.00 s and passes, while the refusal table has
    // 20.01 s turned away.
    setSnippets ({ { 0.5, 20.5 } });
    processor.handAttackEnd = 30.0; // no longer inside the lead snippet

    EXPECT_EQ (processor.startMake(), "");
    EXPECT_TRUE (processor.makeState.running.load());
    EXPECT_EQ (processor.getStatusText(), "Making the loops from the original snippet, 20.00 s long");
    EXPECT_FALSE (processor.statusIsWarning());
    // An accepted MAKE drops an attack end outside the lead snippet by setting it to -1.0; a
    // refused one leaves it alone.
    EXPECT_EQ (processor.handAttackEnd, -1.0);

    // Pressing MAKE again while it runs changes nothing, the status included.
    const int generation = processor.makeState.generation.load();
    EXPECT_EQ (processor.startMake(), "MAKE is already running.");
    EXPECT_EQ (processor.getStatusText(), "Making the loops from the original snippet, 20.00 s long");
    EXPECT_EQ (processor.makeState.generation.load(), generation);
    // At most one, not exactly one: the first job is not held here and runs at its own pace. What
    // matters is that the second press queued nothing.
    EXPECT_LE (processor.filesPool.getNumJobs(), 1);
}

TEST_F (MakeCommand, JoinedSnippetsAnnounceTheirCountAndJoinedLength)
{
    importRecording();
    setSnippets ({ { 1.0, 2.0 }, { 3.0, 4.5 }, { 6.0, 7.0 } });
    // Joined here before the press, so that the length expected in the status comes from a join of
    // the test's own and not from what MAKE reports.
    const auto joined = processor.joinSelectedSnippets (*processor.getCurrentSource());
    ASSERT_EQ (joined.parts.size(), 3u);
    // Two fades of 0.25 s each overlap.
    EXPECT_NEAR (joined.audio.getNumSamples() / rate, 3.0, 1e-3);
    // This length is counted from the spans, 1.0 + 1.5 + 1.0 less two fades of 0.25 s, so it is
    // compared more tightly than the audio, which is cut to whole samples.
    EXPECT_DOUBLE_EQ (processor.joinedSnippetSeconds(), 3.0);

    // An accepted MAKE raises this counter by exactly one, where a refusal leaves it as it was.
    const int restore = processor.restoreGeneration.load();
    EXPECT_EQ (processor.startMake(), "");
    EXPECT_EQ (processor.getStatusText(),
               "Making the loops from 3 original snippets joined, " + vt::formatSeconds (joined.audio.getNumSamples() / rate) + " long");
    EXPECT_EQ (processor.restoreGeneration.load(), restore + 1);
}

// Retuning is measured on the audio, which the job joins: it reports the length, and no sound comes of it.
TEST_F (MakeCommand, SamePitchStretchingPastTwentySecondsIsReportedByTheJob)
{
    importRecording();
    // Counted from the spans this is 9.9 + 10.0 - 0.25 = 19.65 s, so the press is accepted. The
    // second span lies wholly in the 220 Hz half; brought down to 110 Hz it lasts about 20 s, and
    // the join comes to about 29.65 s.
    setSnippets ({ { 0.0, 9.9 }, { 10.6, 20.6 } });
    processor.samePitch = true;
    gate.open();

    ASSERT_EQ (processor.startMake(), "");
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! processor.makeState.running.load(); }, makeTimeoutMs));
    const auto status = processor.getStatusText();
    EXPECT_TRUE (status.startsWith ("The snippets joined are ")) << status;
    EXPECT_TRUE (status.endsWith (" s long. MAKE takes up to 20.00 s.")) << status;
    // Reads the number out of the sentence. The bound of 25 s leaves room for the retuner's exact
    // length, yet is far above the 19.65 s counted without retuning.
    EXPECT_GT (status.fromFirstOccurrenceOf ("are ", false, false).getDoubleValue(), 25.0) << status;
    EXPECT_TRUE (processor.statusIsWarning());
    EXPECT_EQ (processor.getCurrentSound(), nullptr);
}

// The job cuts and joins what MAKE pressed used to gather on the message thread, sample for sample: the play
// order, the cross-fades, SAME PITCH, the peak of a normalised selection and SHAPE's pre-roll.
TEST_F (MakeCommand, TheJobCutsTheSnippetAsTheMessageThreadDid)
{
    // Each row turns on at most one of the three settings, so a mismatch points to the step that
    // caused it.
    const struct
    {
        const char* what;
        std::vector<std::pair<double, double>> snippets;
        bool samePitch, normalisedSelection, shapeOn;
    } rows[] {
        { "three snippets, the last first in the recording", { { 6.0, 7.5 }, { 12.0, 13.0 }, { 1.0, 2.0 } }, false, false, false },
        { "three snippets at the same pitch", { { 1.0, 2.0 }, { 12.0, 13.5 }, { 6.0, 7.0 } }, true, false, false },
        { "three snippets normalised to a selection", { { 1.0, 2.0 }, { 12.0, 13.0 }, { 3.0, 4.0 } }, false, true, false },
        { "three snippets shaped", { { 1.0, 2.0 }, { 12.0, 13.0 }, { 3.0, 4.0 } }, false, false, true },
        { "one snippet shaped, 0.1 s of pre-roll", { { 0.1, 1.1 } }, false, false, true },
    };

    // Holds copies, because the buffers passed to the hook belong to the job. The flag keeps a
    // missing shape input apart from an empty one, which would look alike in the buffer.
    struct Cut
    {
        juce::AudioBuffer<float> snippet, shapeInput;
        bool shaped = false;
    };
    // The hook runs on the job's thread while the test reads the result on its own, so each access
    // to cut takes this lock.
    std::mutex mutex;
    std::optional<Cut> cut;
    gate.open();
    gate.watch.snippetCut = [&] (const juce::AudioBuffer<float>& snippet, const juce::AudioBuffer<float>* shapeInput)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        cut = Cut { snippet, shapeInput != nullptr ? *shapeInput : juce::AudioBuffer<float>(), shapeInput != nullptr };
    };
    processor.makeState.watch = &gate.watch;

    // Compares bytes, not values, since the claim is sample for sample: even 0.0 and -0.0 count as
    // different. Sizes are compared first, so memcmp stays within both buffers.
    const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };

    importRecording();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The live span is the selection that the normalising measures, so it is set before the
        // mode. The wait makes sure that the source fetched below is the processed one. The row's
        // own snippets replace this span afterwards.
        processor.liveSpan = { 12.0, 13.0 };
        processor.setNormaliseMode (row.normalisedSelection ? 2 : 0);
        ASSERT_TRUE (processor.waitForSourceProcessing (5000));
        processor.parameters.getRawParameterValue ("shapeBellOn")->store (row.shapeOn ? 1.0f : 0.0f);
        setSnippets (row.snippets);
        processor.samePitch = row.samePitch;

        // What MAKE pressed gathered before the join moved into the job.
        const auto set = processor.getCurrentSource();
        const auto recording = set->find ("original");
        const auto joined = processor.joinSelectedSnippets (*set);
        ASSERT_EQ (joined.parts.size(), row.snippets.size());
        // Parts must follow the play order and not the time line: in the first row the second part
        // starts at 12.0 s although the third starts at 1.0 s.
        if (row.snippets.size() > 1)
            EXPECT_NEAR (joined.parts[1].start, row.snippets[1].first, 1e-9);
        juce::AudioBuffer<float> expectedShape;
        if (row.shapeOn)
        {
            // Up to 0.25 s of the recording, 12,000 samples, goes before the lead snippet, but no
            // more than there is. A snippet at 1.0 s takes samples 36,000 to 47,999; one at 0.1 s
            // has only 4,800 samples before it, and uncapped the copy would begin at -7,200.
            const int first = (int) std::trunc (rate * row.snippets.front().first);
            const int preRoll = std::min ((int) std::lround (rate * 0.25), first);
            expectedShape.setSize (2, preRoll + joined.audio.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
            {
                expectedShape.copyFrom (ch, 0, *recording, ch, first - preRoll, preRoll);
                expectedShape.copyFrom (ch, preRoll, joined.audio, ch, 0, joined.audio.getNumSamples());
            }
        }

        {
            // Emptied before the press, or the cut of the row before would end the wait at once
            // and be compared with this row's audio.
            const std::lock_guard<std::mutex> lock (mutex);
            cut.reset();
        }
        ASSERT_EQ (processor.startMake(), "");
        const auto arrived = [&]
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return cut.has_value();
        };
        ASSERT_TRUE (vt::test::pumpMessagesUntil (arrived, makeTimeoutMs));
        // The analysis is not what this test is about.
        processor.clearMadeSound();
        // The cleared job has to be gone before the next row, which changes settings and waits for
        // a new cut.
        ASSERT_TRUE (processor.filesPool.waitForIdle (makeTimeoutMs));

        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_TRUE (same (cut->snippet, joined.audio)) << cut->snippet.getNumSamples() << " samples, "
                                                        << joined.audio.getNumSamples() << " expected";
        EXPECT_EQ (cut->shaped, row.shapeOn);
        if (row.shapeOn)
            EXPECT_TRUE (same (cut->shapeInput, expectedShape));
    }
    // The hook refers to locals of this test, and the gate outlives them, so it is taken off
    // before they go.
    gate.watch.snippetCut = nullptr;
}

// A MAKE held while it joins the snippets, then cleared, or cleared and pressed again: the held job's result is
// never installed, nor does its analysis start; the MAKE pressed after it installs its own sound.
TEST_F (MakeCommand, AMakeOvertakenWhileItJoinsNeverInstalls)
{
    const std::vector<std::pair<double, double>> firstSnippets { { 1.0, 2.0 }, { 3.0, 4.5 }, { 6.0, 7.0 } };
    const std::vector<std::pair<double, double>> secondSnippets { { 2.0, 3.0 }, { 4.0, 5.0 } };
    importRecording();
    gate.open();
    // With SHAPE on, the shaping is what a job does between its join and its analysis.
    processor.parameters.getRawParameterValue ("shapeBellOn")->store (1.0f);
    // Atomic because the hook counts on the job's thread. The count has to stay at zero as long as
    // the first job is the only one let past its join.
    std::atomic<int> shapings { 0 };
    gate.watch.shaped = [&] (const juce::AudioBuffer<float>&, double) { shapings.fetch_add (1); };

    for (const bool pressedAgain : { false, true })
    {
        SCOPED_TRACE (pressedAgain ? "cleared and pressed again" : "cleared");
        // Tells the two jobs apart: fetch_add returns the count before it adds, so the first job
        // to reach the hook gets 0 and the next gets 1.
        std::atomic<int> cuts { 0 };
        juce::WaitableEvent firstHeld, secondHeld, letFirstGo, letSecondGo;
        // Each job reports that it is inside its join, then waits for its own release, so the test
        // decides which goes on and when. The wait has a limit, so a failed test does not hang the
        // pool.
        gate.watch.snippetCut = [&] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>*)
        {
            const bool first = cuts.fetch_add (1) == 0;
            (first ? firstHeld : secondHeld).signal();
            (first ? letFirstGo : letSecondGo).wait (vt::test::MakeGate::holdLimitMs);
        };
        processor.makeState.watch = &gate.watch;

        setSnippets (firstSnippets);
        ASSERT_EQ (processor.startMake(), "");
        // Kept now, because the next press puts its own run into latest and the first job's
        // progress could no longer be read there.
        const auto firstRun = processor.makeState.latest;
        // The clear below must hit the job during its join; without this wait it could come before
        // the job had begun.
        ASSERT_TRUE (firstHeld.wait (makeTimeoutMs));

        processor.clearMadeSound();
        // Stays empty when nothing is pressed again, so the check below then expects a status
        // without text. After a second press it holds that MAKE's sentence, which the end of the
        // first job must not overwrite.
        juce::String making;
        if (pressedAgain)
        {
            setSnippets (secondSnippets);
            ASSERT_EQ (processor.startMake(), "");
            making = processor.getStatusText();
        }
        // Released after the second press, so the first job comes back to a processor that is
        // already making something else.
        letFirstGo.signal();

        // The held job has ended and handed back whatever it had; the second one, if any, is held in its join.
        if (pressedAgain)
            ASSERT_TRUE (secondHeld.wait (makeTimeoutMs));
        // After the second press one job is left, held in its join; otherwise the pool has to run
        // empty.
        const int left = pressedAgain ? 1 : 0;
        ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return processor.filesPool.getNumJobs() == left; }, makeTimeoutMs));
        // Gives an install that was posted by mistake time to arrive, since the checks below look
        // for something that must not happen.
        vt::test::pumpMessagesFor (100);
        EXPECT_EQ (processor.getCurrentSound(), nullptr);
        EXPECT_EQ (processor.makeState.running.load(), pressedAgain);
        EXPECT_EQ (processor.getStatusText(), making);
        EXPECT_FALSE (processor.statusIsWarning());
        EXPECT_EQ (firstRun->progress.load(), 0.0f) << "the overtaken job went on into its analysis";
        EXPECT_EQ (shapings.load(), 0) << "the overtaken job went on to shape its snippet";

        letSecondGo.signal();
        if (pressedAgain)
        {
            ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! processor.makeState.running.load(); }, makeTimeoutMs));
            const auto sound = processor.getCurrentSound();
            ASSERT_NE (sound, nullptr) << processor.getStatusText();
            ASSERT_EQ (sound->parts.size(), secondSnippets.size());
            // The starts tell whose sound it is: the second MAKE's parts begin at 2.0 and 4.0 s,
            // the first one's at 1.0, 3.0 and 6.0 s.
            for (size_t i = 0; i < secondSnippets.size(); ++i)
                EXPECT_DOUBLE_EQ (sound->parts[i].start, secondSnippets[i].first);
        }
        ASSERT_TRUE (processor.filesPool.waitForIdle (makeTimeoutMs));
        processor.clearMadeSound();
        // The hook refers to the counter and events of this pass, which end with it; the pool is
        // idle by now, so no job is still inside.
        gate.watch.snippetCut = nullptr;
        // The second job may shape its own snippet once it is let go, so the count starts again
        // from zero.
        shapings.store (0);
    }
    gate.watch.shaped = nullptr;
}

// SAME PITCH stretches the part from the higher half: the length named at the press is counted without retuning,
// and the job names the length it joined to before its analysis goes on.
TEST_F (MakeCommand, SamePitchJoinsAnnounceTheLengthTheJobJoinedTo)
{
    importRecording();
    // Counted without retuning, three snippets of 1 s less two fades of 0.25 s make 2.5 s. The
    // middle one is at 220 Hz and doubles to about 2 s at 110 Hz, which gives about 3.5 s; hence
    // the bound of 3.4 below.
    setSnippets ({ { 1.0, 2.0 }, { 12.0, 13.0 }, { 3.0, 4.0 } });
    processor.samePitch = true;
    const auto joined = processor.joinSelectedSnippets (*processor.getCurrentSource());
    const auto sentence = [] (double seconds)
    {
        return "Making the loops from 3 original snippets joined, " + vt::formatSeconds (seconds) + " long";
    };
    ASSERT_GT (joined.audio.getNumSamples() / rate, 3.4) << "the second part is stretched";
    processor.makeState.watch = &gate.watch;

    ASSERT_EQ (processor.startMake(), "");
    EXPECT_EQ (processor.getStatusText(), sentence (2.5));
    // The job is now held at the start of its analysis, so a new length in the status must have
    // been sent before the analysis went on.
    ASSERT_TRUE (gate.waitUntilHolding());
    // The job's sentence reaches the status while messages are pumped, so the test waits for a
    // change first and then compares the text, which gives a clearer failure than a timeout.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return processor.getStatusText() != sentence (2.5); }, 5000));
    EXPECT_EQ (processor.getStatusText(), sentence (joined.audio.getNumSamples() / rate));
    EXPECT_FALSE (processor.statusIsWarning());
}

TEST_F (MakeCommand, AClearedMakeStopsWhenTheNextOneStarts)
{
    importRecording();
    setSnippets ({ { 1.0, 2.0 } });
    processor.makeState.watch = &gate.watch;

    // The first job is held at the start of its analysis, where no cancel point has been reached yet.
    ASSERT_EQ (processor.startMake(), "");
    // Holds on to the first job's own flags and progress after the second press has put a new run
    // into latest.
    const auto firstRun = processor.makeState.latest;
    ASSERT_NE (firstRun, nullptr);
    ASSERT_TRUE (gate.waitUntilHolding());

    // Cleared, and MAKE pressed again before the first job looks at its cancel flag.
    processor.clearMadeSound();
    EXPECT_FALSE (processor.makeState.running.load());
    ASSERT_EQ (processor.startMake(), "");
    // Each press gets a run of its own. With a shared one, starting the second job could undo the
    // first one's cancel flag.
    EXPECT_NE (processor.makeState.latest, firstRun);
    gate.open();

    std::vector<float> shown;
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&]
    {
        // Progress is read on each turn of the wait, as the interface would see it, to test below
        // that it does not fall back when one job gives way to the next.
        shown.push_back (processor.getMakeProgress());
        return ! processor.makeState.running.load();
    }, makeTimeoutMs));
    // Both jobs must have ended before the stage list and the stored values are read.
    ASSERT_TRUE (processor.filesPool.waitForIdle (makeTimeoutMs));

    EXPECT_NE (processor.getCurrentSound(), nullptr) << processor.getStatusText();
    EXPECT_TRUE (firstRun->cancel.load());
    EXPECT_EQ (firstRun->progress.load(), 0.0f) << "the cleared job went on past its first cancel point";
    // Both jobs' stages are listed, the first job's first: it stopped after fewer than the second made.
    const auto& stages = gate.watch.stageSeconds;
    // The second job begins where the first stage's name turns up again; the search starts one
    // entry in so that it does not find the first entry itself. With stages A, A, B, C the second
    // job starts at index 1, so one stage is compared with three.
    const auto secondStart = std::find_if (stages.begin() + 1, stages.end(),
                                           [&] (const auto& stage) { return stage.first == stages.front().first; });
    ASSERT_NE (secondStart, stages.end());
    EXPECT_LT (secondStart - stages.begin(), stages.end() - secondStart);

    // The MAKE key never runs backwards, neither as shown nor as stored.
    EXPECT_TRUE (std::is_sorted (shown.begin(), shown.end()));
    const auto stored = gate.storedValues();
    EXPECT_TRUE (std::is_sorted (stored.begin(), stored.end()));
    // Reaching exactly 1 shows that the second job's progress ran to its end and was not merely
    // free of backward steps.
    EXPECT_EQ (stored.back(), 1.0f);
}

TEST_F (MakeCommand, JoinSelectedSnippets)
{
    importRecording();
    auto set = processor.getCurrentSource();

    // This recording has no such stem, so the join returns no audio and no parts instead of
    // falling back to the original.
    processor.sourceName = "drums";
    setSnippets ({ { 1.0, 2.0 }, { 3.0, 4.0 } });
    auto joined = processor.joinSelectedSnippets (*set);
    EXPECT_EQ (joined.audio.getNumSamples(), 0);
    EXPECT_TRUE (joined.parts.empty());

    // Normalised to a selection, one snippet is taken as it is and joined ones are brought to a peak of 1.
    processor.sourceName = "original";
    processor.liveSpan = { 12.0, 13.0 };
    processor.setNormaliseMode (2);
    ASSERT_TRUE (processor.waitForSourceProcessing (5000));
    set = processor.getCurrentSource();
    setSnippets ({ { 1.0, 2.0 } });
    joined = processor.joinSelectedSnippets (*set);
    ASSERT_EQ (joined.parts.size(), 1u);
    // The lone snippet keeps its peak of 0.3, which shows that the normalising has not changed the
    // source itself.
    EXPECT_NEAR (joined.audio.getMagnitude (0, joined.audio.getNumSamples()), lowLevel, 0.001f);

    setSnippets ({ { 1.0, 2.0 }, { 12.0, 13.0 } });
    // The same join without the processor's scaling, used as a control: if it already peaked near
    // 1, the check after it would prove nothing.
    const auto unscaled = vt::joinSnippetParts (*set->find ("original"), rate, processor.getOrderedSnippets(), false);
    // The second part is matched to the first part's level, well below the selection's peak of 1.
    ASSERT_LT (unscaled.audio.getMagnitude (0, unscaled.audio.getNumSamples()), 0.5f);
    joined = processor.joinSelectedSnippets (*set);
    ASSERT_EQ (joined.parts.size(), 2u);
    EXPECT_NEAR (joined.audio.getMagnitude (0, joined.audio.getNumSamples()), 1.0f, 1e-6f);
    // Letters count from zero in the order of the list, so the second snippet has 1.
    EXPECT_EQ (joined.parts[1].letter, 1);
    EXPECT_DOUBLE_EQ (joined.parts[1].start, 12.0);
}

TEST_F (MakeCommand, SoundMatchesSnippets)
{
    EXPECT_FALSE (processor.soundMatchesSnippets()) << "no sound";

    // A sound without parts is compared by its snippetStart and snippetEnd. It is installed
    // directly, so no MAKE has to run.
    auto single = std::make_shared<vt::LoopSet>();
    single->snippetStart = 1.0;
    single->snippetEnd = 2.0;
    processor.installSound (single);

    // The tolerance is tried from both sides: an end 5e-7 s off still matches, one 1e-3 s off does
    // not.
    const struct
    {
        const char* what;
        std::vector<std::pair<double, double>> snippets;
        bool matches;
    } singleRows[] {
        { "the same span", { { 1.0, 2.0 } }, true },
        { "within 1e-6 s", { { 1.0 + 5e-7, 2.0 - 5e-7 } }, true },
        { "end moved by 1 ms", { { 1.0, 2.001 } }, false },
        { "start moved by 1 ms", { { 0.999, 2.0 } }, false },
        { "a second snippet added", { { 1.0, 2.0 }, { 3.0, 4.0 } }, false },
        { "no snippet", { { 0.0, 0.0 } }, false },
    };
    for (const auto& row : singleRows)
    {
        setSnippets (row.snippets);
        EXPECT_EQ (processor.soundMatchesSnippets(), row.matches) << row.what;
    }

    auto joined = std::make_shared<vt::LoopSet>();
    // A joined sound is compared part by part, and the SAME PITCH setting it was made with has to
    // agree too.
    joined->parts = { { 1.0, 2.0, 0.0, 1.0, 0 }, { 3.0, 4.0, 0.75, 1.0, 1 } };
    joined->samePitch = true;
    processor.installSound (joined);

    setSnippets ({ { 1.0, 2.0 }, { 3.0, 4.0 } });
    processor.samePitch = true;
    EXPECT_TRUE (processor.soundMatchesSnippets());
    processor.samePitch = false;
    EXPECT_FALSE (processor.soundMatchesSnippets()) << "made with SAME PITCH, now without";
    processor.samePitch = true;
    // One thing is changed at a time and then put back, so each mismatch has a single cause.
    processor.setSnippetOrder ({ 1, 0 });
    EXPECT_FALSE (processor.soundMatchesSnippets()) << "play order changed";
    processor.setSnippetOrder ({ 0, 1 });
    // The live snippet is the second one, the last that setSnippets added, so this moves its end
    // by 5e-7 s.
    processor.liveSpan = { 3.0, 4.0000005 };
    EXPECT_TRUE (processor.soundMatchesSnippets()) << "1e-6 s apart still matches";
    processor.liveSpan = { 3.0, 4.001 };
    EXPECT_FALSE (processor.soundMatchesSnippets());
}

TEST (MakeReport, SentencesFromTheMeasurements)
{
    // A pitch is named from 30 to 2000 Hz with both ends included, so 29.99 and 2000.01 count as
    // unmeasured even when pitched is true. Note names put 261.63 Hz at C3; 30 Hz lies at about
    // 22.51 on the MIDI scale, rounds to 23 and reads B-1. An onset of 0 leaves out the attack
    // sentence, and in the unsettled row with no onset the steady part goes unmentioned too. Where
    // that part is mentioned, toneWarning chooses between the fading end and the advice to take a
    // longer snippet.
    const struct
    {
        double pitchHz;
        bool pitched;
        double onsetSeconds;
        bool settled;
        int toneWarning;
        const char* report;
    } rows[] {
        { 0.0, false, 0.0, true, 0, "No pitch measured, so set the root note yourself. " },
        { 261.63, true, 0.12, true, 0, "Measured pitch C3 (261.63 Hz). Attack found, 0.12 s. " },
        { 440.0, false, 0.0, false, 1, "Measured pitch A3 (440.00 Hz), not steady. " },
        { 29.99, true, 0.3, false, 1,
          "No pitch measured, so set the root note yourself. Attack found, 0.30 s. No steady part: the loop is made from the fading end. " },
        { 2000.0, true, 0.05, false, 0,
          "Measured pitch B5 (2000.00 Hz). Attack found, 0.05 s. No steady part: a longer snippet gives a truer loop. " },
        { 30.0, true, 0.0, true, 0, "Measured pitch B-1 (30.00 Hz). " },
        { 2000.01, true, 0.0, true, 0, "No pitch measured, so set the root note yourself. " },
    };
    for (const auto& row : rows)
    {
        // A new sound for each row, so no measurement is left over from the row before.
        vt::LoopSet sound;
        sound.measured.pitchHz = row.pitchHz;
        sound.measured.pitched = row.pitched;
        sound.measured.onsetSeconds = row.onsetSeconds;
        sound.measured.onsetSettled = row.settled;
        sound.measured.toneWarning = row.toneWarning;
        EXPECT_EQ (VizidazoziProcessor::buildMakeReport (sound), row.report) << row.pitchHz << " Hz";
    }
}

TEST (MakeSettings, ShapeSettingsReadFromTheProcessor)
{
    VizidazoziProcessor processor;
    EXPECT_FALSE (processor.anyShapeProcessOn());
    EXPECT_FALSE (processor.readShapeSettings().anyProcessOn());

    // Set through the parameter itself, to show that both the quick check and the full settings
    // read the same switch.
    auto* chop = processor.parameters.getParameter ("shapeChopOn");
    chop->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (processor.anyShapeProcessOn());
    EXPECT_TRUE (processor.readShapeSettings().chopOn);

    // The two calls differ in one flag only: false gives normaliseSelection and true takes it
    // away, with the span left the same.
    processor.setRecordingProcessing (false, { false, 1.0, 2.0 });
    EXPECT_TRUE (processor.readShapeSettings().normaliseSelection);
    processor.setRecordingProcessing (false, { true, 1.0, 2.0 });
    EXPECT_FALSE (processor.readShapeSettings().normaliseSelection);

    // The chop switch is still on from above, so this shows that the reset turns it off.
    processor.resetToDefaults();
    EXPECT_FALSE (processor.anyShapeProcessOn());
}
