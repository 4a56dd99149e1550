// The SHAPE watch step and its jobs: which changes post work, which results are published, the pitch before
// shaping, the preview's root, and the orderings between the message thread and the SHAPE thread that could
// publish a stale result.
#include "core/GlobalSettings.h"
#include "core/ParameterLayout.h"
#include "core/VizidazoziProcessor.h"
#include "making/MakeLoops.h"
#include "making/ShapeChain.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include "support/ShapeJobGate.h"
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace
{
using Stage = VizidazoziProcessor::ShapeJobStage;
// Whole-sample arithmetic further down rests on this rate: 0.1 s is sample 4800, 0.5 s is 24000
// and 1.5 s is 72000. Some tests use those numbers as literals, so they change together with it.
constexpr double rate = 48000.0;
// An upper bound for waiting on the pool, one minute. Tests assert the result of the wait, so a
// job that hangs fails the test instead of letting it compare half-finished state.
constexpr int jobTimeoutMs = 60000;

// Adds five sines whose levels fall as 1/h. The peak can't exceed 0.2 * (1 + 1/2 + 1/3 + 1/4 +
// 1/5), about 0.46, so the tone stays clear of full scale. The right channel is nine tenths of the
// left, which makes a swapped or doubled channel show up in an exact comparison.
juce::AudioBuffer<float> harmonicTone (double hz, double seconds, double sampleRate = rate)
{
    const int n = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        double x = 0.0;
        // The fifth harmonic has to stay below half the sample rate: 220 Hz at 8000 Hz gives 1100
        // Hz against a limit of 4000 Hz.
        for (int h = 1; h <= 5; ++h)
            x += std::sin (juce::MathConstants<double>::twoPi * h * hz * i / sampleRate) / h;
        b.setSample (0, i, (float) (0.2 * x));
        b.setSample (1, i, (float) (0.18 * x));
    }
    return b;
}

// Takes the audio by value and hands it to the set, which then shares it as a const buffer. The
// tests look it up by the entry name "original", so that name has to match what they pass to find.
std::shared_ptr<vt::SourceSet> setOf (juce::AudioBuffer<float> audio, double sampleRate = rate)
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = "/nowhere/tone.wav";
    set->sampleRate = sampleRate;
    // The length has to be read here, before the audio is moved into the entry below.
    set->length = audio.getNumSamples();
    // Each set gets a serial of its own because its address can't identify it: a later set may be
    // built where a freed one was, as the ShapeJobIdentity test arranges.
    set->serial = vt::nextSourceSerial();
    set->entries.push_back ({ "original", std::make_shared<const juce::AudioBuffer<float>> (std::move (audio)) });
    return set;
}

// Compares sample by sample with no tolerance, so an expected buffer must be computed with the
// same settings and the very same pitch value as the job used. A NaN in either buffer makes them
// differ, and two buffers without samples but with equal channel counts are the same.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Checking the dimensions first keeps the loops below inside both buffers.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

using JobGate = vt::test::ShapeJobGate;

// Plays the message thread's part by hand: a test changes state, calls updateShapePreview as one
// watch step, then waits for the pool. The gate's hook counts the stages that jobs reach and can
// hold a job at one of them, which turns a race between threads into a fixed order. GoogleTest
// builds a new fixture for each test, so no source, counter or setting carries over.
class ShapeJobs : public ::testing::Test
{
public:
    // The hook has to be in place before the first job is posted; SetUp runs ahead of the test
    // body.
    void SetUp() override { p.shapeJobHook = gate.hook(); }

    // Runs even when a fatal assertion left the body early with a job still held. The gate must
    // open first, or the wait would sit out its whole timeout; the wait then lets the jobs end
    // before the members are destroyed.
    void TearDown() override
    {
        gate.open();
        p.shapePool.waitForIdle (jobTimeoutMs);
    }

    // The state lock is held around installLoadedSource and released on return, so a caller may go
    // straight on to a watch step.
    void install (juce::AudioBuffer<float> audio, double sampleRate = rate)
    {
        const juce::ScopedLock sl (p.stateLock);
        p.installLoadedSource (setOf (std::move (audio), sampleRate));
    }

    // Stores the plain value, such as 48 for a root note, not a 0 to 1 position. Writing the
    // atomic directly tells no listener, so nothing happens until the test calls
    // updateShapePreview. JUCE returns null for an unknown id, so a misspelt one crashes here.
    void setRaw (const char* id, float value) { p.parameters.getRawParameterValue (id)->store (value); }

    // Needs at least one span. The first goes in through the reset and each further one through
    // addSnippet, which commits the live span to the snippet selected before and selects the new
    // one. A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void setSnippets (const std::vector<std::pair<double, double>>& spans)
    {
        p.resetSnippets (spans[0].first, spans[0].second);
        for (size_t i = 1; i < spans.size(); ++i)
        {
            ASSERT_TRUE (p.addSnippet());
            // Fills the snippet just added. The last span is never committed here: it stays in the
            // live span with its snippet selected, so a test can move that snippet by writing
            // liveSpan.
            p.liveSpan = { spans[i].first, spans[i].second };
        }
    }

    bool idle() { return p.shapePool.waitForIdle (jobTimeoutMs); }

    // Adopts the sound the last job handed the preview and returns it.
    const vt::ShapePreview::Sound* previewSound()
    {
        // No audio thread runs in these tests, so a short block is rendered by hand to make the
        // preview pick up what was handed over. The returned pointer is only borrowed; fetch it
        // again after another job.
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        p.shapePreview.render (block, {}, 1.0f, 0.5f, 0.0);
        return p.shapePreview.getCurrentSound();
    }

    // What the job should have made of the current source's first snippet.
    juce::AudioBuffer<float> expectedShape (double start, double end, double pitch, double tempo = 0.0)
    {
        // Source and settings are read at the time of the call, so call this before changing
        // another knob. The tempo defaults to 0, which the tests use with CHOP off.
        const auto set = p.getCurrentSource();
        return vt::applyShapeChain (*set->find ("original"), (int) std::trunc (start * set->sampleRate),
                                    (int) std::trunc (end * set->sampleRate), set->sampleRate, p.readShapeSettings(),
                                    pitch, tempo);
    }

    // Members are destroyed in reverse order of declaration, so p goes first. Swapping these two
    // lines would break that.
    JobGate gate; // outlives the processor, whose jobs may still call it
    VizidazoziProcessor p;
};
} // namespace

// Holds one job at its start while 50 further changes arrive. Each change raises the generation,
// which makes the jobs before it outdated, and only the last generation may reach the shaped and
// finished stages.
TEST_F (ShapeJobs, AKnobSweepPublishesOnlyTheLastJobsResult)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    setRaw ("shapeDriveOn", 1.0f);

    // The hold must be set before the update posts the job; afterwards the job could already have
    // run past this stage.
    gate.holdAt (Stage::started);
    p.updateShapePreview();
    ASSERT_TRUE (gate.waitUntilHolding());
    // Read while the job is held, so this is that job's generation and the result counter can't
    // move underneath.
    const int first = p.shapeGeneration.load();
    const int publishedBefore = p.shapeResultCounter.load();

    // The drive runs from 10 to 59 and differs at each step, so no step is dropped as unchanged
    // and the generation rises by exactly 50.
    for (int step = 0; step < 50; ++step)
    {
        setRaw ("shapeDrive", 10.0f + (float) step);
        p.updateShapePreview();
    }
    const int last = p.shapeGeneration.load();
    EXPECT_EQ (last, first + 50);
    gate.open();
    ASSERT_TRUE (idle());

    EXPECT_EQ (p.shapeResultCounter.load(), publishedBefore + 1);
    EXPECT_EQ (gate.count (Stage::shaped), 1) << "only the newest shapes; the held job stops in its chain, the queued ones at once";
    EXPECT_EQ (gate.count (Stage::shaped, last), 1);
    EXPECT_EQ (gate.count (Stage::finished), 1);
    EXPECT_EQ (gate.count (Stage::finished, last), 1);
    EXPECT_EQ (p.shapeFinishedGeneration.load(), last);

    const auto result = p.getShapeResult();
    ASSERT_NE (result.audio, nullptr);
    // The pitch comes from the processor rather than being written as 220, because the measured
    // value is only close to that and the comparison is exact.
    EXPECT_TRUE (sameAudio (*result.audio, expectedShape (0.5, 1.5, p.shapeInputPitch.load())));
    const auto* sound = previewSound();
    ASSERT_NE (sound, nullptr);
    EXPECT_EQ (sound->length, (double) result.audio->getNumSamples());
}

// Clearing raises the generation while a job is held, so the job is outdated by the time it goes
// on. If it published all the same, the cleared result would come back with no later step to
// remove it.
TEST_F (ShapeJobs, AClearedResultIsNeverBroughtBackByAJobStillRunning)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    setRaw ("shapeFoldOn", 1.0f);

    struct Row
    {
        const char* what;
        bool publishedFirst; // a result with audio stands when the job is held
        Stage holdAt;
    };
    const Row rows[] { { "a result stands, the job has shaped", true, Stage::shaped },
                       { "a result stands, the job has started", true, Stage::started },
                       { "no result yet, the job has shaped", false, Stage::shaped } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The row before ended with the card switched off, so it has to be switched on again.
        setRaw ("shapeFoldOn", 1.0f);
        if (row.publishedFirst)
        {
            p.updateShapePreview();
            ASSERT_TRUE (idle());
            ASSERT_NE (p.getShapeResult().audio, nullptr);
            // The same request posts nothing, so without a changed knob there would be no second
            // job to hold. Adding to the current value keeps the rows distinct: the first raises
            // it by 0.5 and the second by another 0.5.
            setRaw ("shapeFolds", p.parameters.getRawParameterValue ("shapeFolds")->load() + 0.5f);
        }

        gate.holdAt (row.holdAt);
        p.updateShapePreview();
        ASSERT_TRUE (gate.waitUntilHolding());

        setRaw ("shapeFoldOn", 0.0f); // SHAPE mode is off too: nothing is wanted any more
        p.updateShapePreview();
        // Read after the clearing step, so that step's own publication is already counted and an
        // equal value at the end means that the held job added none.
        const int counter = p.shapeResultCounter.load();
        gate.open();
        ASSERT_TRUE (idle());

        EXPECT_EQ (p.getShapeResult().audio, nullptr);
        EXPECT_EQ (p.shapeResultCounter.load(), counter);
    }
}

// Of the three steps, the first clears and raises both counters by one. The other two find the
// empty request already recorded and do nothing.
TEST_F (ShapeJobs, ClearingWhenNothingIsWantedHappensOnceAndPostsNothing)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    setRaw ("shapeCrushOn", 1.0f);
    p.updateShapePreview();
    ASSERT_TRUE (idle());
    ASSERT_NE (p.getShapeResult().audio, nullptr);

    setRaw ("shapeCrushOn", 0.0f);
    // Read between switching the card off and the first step. The knob alone changes neither
    // counter.
    const int generation = p.shapeGeneration.load(), counter = p.shapeResultCounter.load();
    for (int tick = 0; tick < 3; ++tick)
        p.updateShapePreview();
    ASSERT_TRUE (idle());
    EXPECT_EQ (p.shapeGeneration.load(), generation + 1);
    EXPECT_EQ (p.shapeResultCounter.load(), counter + 1);
    EXPECT_EQ (p.getShapeResult().audio, nullptr);
    EXPECT_EQ (p.lastShapeRequest, vt::ShapeRequest {});
}

// The rows run in turn on one processor and build on each other, so their order matters: the tempo
// is tried while CHOP is still off, then CHOP goes on, then the tempo moves from 97 to 140. A new
// row has to differ from the state left by those above it.
TEST_F (ShapeJobs, WhatPostsANewJob)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    // With the automatic root off, the root comes from rootNote, so the row that changes the note
    // changes the request.
    setRaw ("rootAuto", 0.0f);

    struct Row
    {
        const char* what;
        std::function<void (ShapeJobs&)> change;
        bool posts;
    };
    const Row rows[] {
        { "nothing changed", [] (ShapeJobs&) {}, false },
        { "a knob", [] (ShapeJobs& t) { t.setRaw ("shapeTilt", -3.0f); }, true },
        { "the card order", [] (ShapeJobs& t) { vt::writeShapeOrder (t.p.parameters, { 1, 0, 2, 3, 4, 5, 6, 7 }); }, true },
        { "the root note", [] (ShapeJobs& t) { t.setRaw ("rootNote", 50.0f); }, true },
        { "snap", [] (ShapeJobs& t) { t.setRaw ("snap", 1.0f); }, true },
        { "the tempo with CHOP off", [] (ShapeJobs& t) { t.p.hostTiming.bpm.store (97.0); }, false },
        { "CHOP on", [] (ShapeJobs& t) { t.setRaw ("shapeChopOn", 1.0f); }, true },
        { "the tempo with CHOP on", [] (ShapeJobs& t) { t.p.hostTiming.bpm.store (140.0); }, true },
        { "the snippet's end", [] (ShapeJobs& t) { t.p.liveSpan[1] = 1.4; }, true },
        { "same pitch with one snippet", [] (ShapeJobs& t) { t.p.samePitch = true; }, true },
        { "a stem that is not there", [] (ShapeJobs& t) { t.p.sourceName = "drums"; }, false },
    };

    // One card must be on for any shaping to be wanted. The step below records a first real
    // request, against which the row without a change is compared.
    setRaw ("shapeEqOn", 1.0f);
    p.updateShapePreview();
    for (const auto& row : rows)
    {
        const auto before = p.lastShapeRequest;
        row.change (*this);
        p.updateShapePreview();
        // A request that became empty is a clearing, not a post. Without the second condition the
        // missing stem in the last row would count as a new job.
        EXPECT_EQ (p.lastShapeRequest != before && p.lastShapeRequest != vt::ShapeRequest {}, row.posts) << row.what;
    }
    ASSERT_TRUE (idle());
    EXPECT_EQ (p.getShapeResult().audio, nullptr) << "the missing stem cleared the result";
}

// Posts two jobs that differ only in the root. The second must give the preview a new root while
// using the pitch the first one measured.
TEST_F (ShapeJobs, TheRootFollowsTheRootSettingsWithoutMeasuringAgain)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    setRaw ("rootAuto", 0.0f);
    setRaw ("rootNote", 48.0f);
    p.setShapeMode (true); // every card off: the keys play the snippet as it is
    ASSERT_TRUE (idle());
    EXPECT_NEAR (p.shapeInputPitch.load(), 220.0, 1.0);
    auto* sound = previewSound();
    ASSERT_NE (sound, nullptr);
    EXPECT_EQ (sound->rootNote, 48.0);
    EXPECT_EQ (p.getShapeResult().audio, nullptr) << "every card off publishes the empty result";

    // The job reads the root as it was when it was posted, not as it is when it gets there.
    gate.holdAt (Stage::started);
    setRaw ("rootNote", 50.0f);
    p.updateShapePreview();
    ASSERT_TRUE (gate.waitUntilHolding());
    // No watch step follows these two changes, so the held job remains the newest. A job that read
    // the live settings would end with 70 instead of 50.
    setRaw ("rootNote", 70.0f);
    p.namePitchClass = 2;
    gate.open();
    ASSERT_TRUE (idle());
    // Renders again to adopt the second job's sound; the earlier pointer belongs to the sound
    // before it.
    sound = previewSound();
    ASSERT_NE (sound, nullptr);
    EXPECT_EQ (sound->rootNote, 50.0);
    EXPECT_EQ (gate.count (Stage::pitchMeasured), 1) << "only the first job measured";
}

// Calls the root calculation directly, so no processor, job or audio is involved.
TEST (ShapeRoot, PreviewRootFromTheSettingsAndThePitch)
{
    struct Row
    {
        const char* what;
        float rootAuto, snap, rootNote;
        int pitchClass, octave;
        double hz, expected;
    };
    // A4 is 440 Hz and MIDI note 69, so 445 Hz lies at about note 69.196. Snap adds this fraction
    // to the root; without it the root is a whole note.
    const double above = 12.0 * std::log2 (445.0 / 440.0); // about 0.196
    // Pitch class 9 with octave 2 is 12 * (2 + 2) + 9 = 57, and an octave of -1 means that the
    // name gave none. Class 0 without an octave then takes the C nearest to 69.196: 72 is 2.8
    // above, 60 is 9.2 below. The matching class matters only for a key from the name; a ROOT set
    // by hand takes the fraction even though 48 is a C and the pitch an A.
    const Row rows[] {
        { "auto and snap, no key in the name", 1, 1, 60, -1, -1, 445.0, 69.0 + above },
        { "auto without snap", 1, 0, 60, -1, -1, 445.0, 69.0 },
        { "the name's key wins", 1, 0, 60, 9, 2, 445.0, 57.0 },
        { "snap to the name's key of the same class", 1, 1, 60, 9, 2, 445.0, 57.0 + above },
        { "no snap to a name's key of another class", 1, 1, 60, 0, -1, 445.0, 72.0 },
        { "auto without a pitch falls back to ROOT", 1, 1, 55, -1, -1, 0.0, 55.0 },
        { "ROOT by hand is truncated", 0, 0, 48.7f, 9, 2, 445.0, 48.0 },
        { "ROOT by hand with snap", 0, 1, 48, -1, -1, 445.0, 48.0 + above },
    };
    // The settings are filled by position: class, octave, auto, note, snap. The row lists them in
    // another order, so they are named one by one here.
    for (const auto& row : rows)
        EXPECT_NEAR (vt::shapePreviewRoot (row.hz, { row.pitchClass, row.octave, row.rootAuto, row.rootNote, row.snap }),
                     row.expected, 1e-9)
            << row.what;
}

// No block is rendered in this test, so the flags meant for the audio thread are read just as
// setShapeMode left them, and an audition can't stop by running out.
TEST_F (ShapeJobs, ShapeModeSilencesTheEngineAndReleasesThePreview)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    const int generation = p.shapeGeneration.load();
    p.setShapeMode (true);
    EXPECT_TRUE (p.shapeMode.load());
    EXPECT_TRUE (p.pendingAllNotesOff.load());
    EXPECT_EQ (p.shapeGeneration.load(), generation + 1) << "posted at once";
    p.setShapeMode (true);
    EXPECT_EQ (p.shapeGeneration.load(), generation + 1) << "no change, no job";

    p.setShapeMode (false);
    EXPECT_FALSE (p.shapeMode.load());
    EXPECT_TRUE (p.shapePreview.releaseAll.load());
    ASSERT_TRUE (idle());

    // The keys now play the shaped snippet: an audition still sounding stops when SHAPE mode comes on, and
    // one started in SHAPE mode plays on when it goes off.
    p.auditionRange ("original", 0.2, 2.5);
    ASSERT_TRUE (p.audition.isPlaying());
    p.setShapeMode (true);
    EXPECT_FALSE (p.audition.isPlaying());
    p.auditionRange ("original", 0.2, 2.5);
    p.setShapeMode (false);
    EXPECT_TRUE (p.audition.isPlaying());
    ASSERT_TRUE (idle());
}

// Joined snippets are shaped with the source before the first one as their lead-in, and their pitch is measured
// on every join: the join's length and place can stay the same while its audio changes.
TEST_F (ShapeJobs, JoinedSnippetsSettleOnTheSourceBeforeThemAndAreMeasuredEachTime)
{
    // 220 Hz for two seconds, then 330 Hz.
    auto tone = harmonicTone (220.0, 4.0);
    // Two seconds of the higher note overwrite the second half of the first: copying starts at
    // sample 96000 of 192000 and replaces what was there rather than mixing with it.
    const auto higher = harmonicTone (330.0, 2.0);
    for (int ch = 0; ch < 2; ++ch)
        tone.copyFrom (ch, (int) (2.0 * rate), higher, ch, 0, higher.getNumSamples());
    install (tone);
    // A comb with strong feedback carries earlier samples into later ones, so the audio before the
    // snippet leaves its mark on the result. A job that began without the lead-in would fail the
    // exact comparison.
    setRaw ("shapeCombOn", 1.0f);
    setRaw ("shapeCombFeedback", 90.0f);

    // Rebuilds the job's input from its parts: up to a quarter second of source, then the join.
    // The measured pitch goes out through the argument so that it can be compared as well.
    const auto expected = [&] (double& pitch)
    {
        const auto set = p.getCurrentSource();
        const auto& entry = *set->find ("original");
        const auto ordered = p.getOrderedSnippets();
        const auto join = vt::joinSnippetParts (entry, rate, ordered, p.samePitch);
        // The lead is 0.25 * 48000 = 12000 samples, but no more than there are before the snippet.
        // With a start at 0.5 s, sample 24000, it is copied from sample 12000; the limit keeps a
        // snippet near the beginning from reading before sample 0.
        const int first = (int) std::trunc (ordered[0].start * rate), lead = std::min ((int) std::lround (0.25 * rate), first);
        const int length = join.audio.getNumSamples();
        juce::AudioBuffer<float> input (2, lead + length);
        for (int ch = 0; ch < 2; ++ch)
        {
            input.copyFrom (ch, 0, entry, ch, first - lead, lead);
            input.copyFrom (ch, lead, join.audio, ch, 0, length);
        }
        // Only the join is measured, from lead onwards. The lead-in would otherwise add sound to
        // the measurement that the snippet doesn't contain.
        pitch = vt::measureSnippetPitch (input, lead, lead + length, rate);
        return vt::applyShapeChain (input, lead, lead + length, rate, p.readShapeSettings(), pitch, 0.0);
    };

    // A short first snippet and a long second one, so the second decides the join's pitch.
    ASSERT_NO_FATAL_FAILURE (setSnippets ({ { 0.5, 0.6 }, { 1.2, 2.0 } }));
    p.updateShapePreview();
    ASSERT_TRUE (idle());
    double pitch = 0.0;
    auto wanted = expected (pitch);
    auto result = p.getShapeResult();
    ASSERT_NE (result.audio, nullptr);
    EXPECT_NEAR (p.shapeInputPitch.load(), 220.0, 1.0);
    EXPECT_EQ (p.shapeInputPitch.load(), pitch);
    EXPECT_TRUE (sameAudio (*result.audio, wanted)) << "shaped with the source's quarter second before the first snippet";

    // The second snippet moves into the higher note: same first snippet, same joined length.
    p.liveSpan = { 2.5, 3.3 };
    p.updateShapePreview();
    ASSERT_TRUE (idle());
    wanted = expected (pitch);
    result = p.getShapeResult();
    ASSERT_NE (result.audio, nullptr);
    ASSERT_EQ (result.audio->getNumSamples(), wanted.getNumSamples());
    // Guards the test itself: if the pitch had stayed near 220 Hz, a job that reused the old
    // measurement could pass unnoticed.
    EXPECT_GT (std::abs (pitch - 220.0), 50.0) << "the join's pitch changed";
    EXPECT_EQ (p.shapeInputPitch.load(), pitch);
    EXPECT_TRUE (sameAudio (*result.audio, wanted));
}

TEST_F (ShapeJobs, JoinedSnippetsAndLongSnippets)
{
    // The low rate keeps 26 s down to 208000 samples, while leaving room for the spans below that
    // reach 23 s and 25 s.
    install (harmonicTone (220.0, 26.0, 8000.0), 8000.0);

    // Two parts: their lengths add up to the joined audio, which is what comes back shaped.
    ASSERT_NO_FATAL_FAILURE (setSnippets ({ { 0.5, 1.5 }, { 2.0, 2.6 } }));
    setRaw ("shapeExciteOn", 1.0f);
    p.updateShapePreview();
    ASSERT_TRUE (idle());
    auto result = p.getShapeResult();
    ASSERT_NE (result.audio, nullptr);
    // The expected length comes from the join itself, not from 1.0 s + 0.6 s, so this test doesn't
    // settle how the seam is made. The parts' lengths count samples, while sourceStart is in
    // seconds of the source.
    const auto joined = vt::joinSnippetParts (*p.getCurrentSource()->find ("original"), 8000.0, p.getOrderedSnippets(), false);
    ASSERT_EQ (result.parts.size(), 2u);
    EXPECT_EQ (result.parts[0].shapedStart, 0);
    EXPECT_EQ (result.parts[0].length + result.parts[1].length, joined.audio.getNumSamples());
    EXPECT_EQ (result.audio->getNumSamples(), joined.audio.getNumSamples());
    EXPECT_DOUBLE_EQ (result.parts[1].sourceStart, 2.0);
    EXPECT_EQ (result.sampleRate, 8000.0);
    EXPECT_EQ (result.sourceName, "original");

    // Joined beyond 20 s: refused with a warning once, and nothing shaped.
    ASSERT_NO_FATAL_FAILURE (setSnippets ({ { 0.0, 11.0 }, { 12.0, 23.0 } }));
    const int generation = p.shapeGeneration.load();
    p.updateShapePreview();
    EXPECT_TRUE (p.getStatusText().startsWith ("The snippets joined are ")) << p.getStatusText();
    EXPECT_TRUE (p.statusIsWarning());
    EXPECT_EQ (p.getShapeResult().audio, nullptr);
    EXPECT_EQ (p.shapeGeneration.load(), generation + 1) << "only the clearing";
    // Replaces the warning, so a second one from the next step would be seen. That step meets the
    // same refused spans and must leave both the status and the generation alone.
    p.setStatus ("something else", false);
    p.updateShapePreview();
    EXPECT_EQ (p.getStatusText(), "something else");
    EXPECT_EQ (p.shapeGeneration.load(), generation + 1);

    // One snippet beyond 20 s is shaped over its first 20 s.
    ASSERT_NO_FATAL_FAILURE (setSnippets ({ { 1.0, 25.0 } }));
    p.updateShapePreview();
    ASSERT_TRUE (idle());
    result = p.getShapeResult();
    ASSERT_NE (result.audio, nullptr);
    EXPECT_EQ (result.audio->getNumSamples(), 20 * 8000);
    ASSERT_EQ (result.parts.size(), 1u);
    EXPECT_EQ (result.parts[0].length, 20 * 8000);
}

TEST_F (ShapeJobs, ANewRecordingIsShapedAndMeasuredAfresh)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    setRaw ("shapeCombOn", 1.0f);
    p.updateShapePreview();
    ASSERT_TRUE (idle());
    EXPECT_NEAR (p.shapeInputPitch.load(), 220.0, 1.0);

    // A new recording with the same name, length and snippet, reversed and turned back within the same step.
    install (harmonicTone (330.0, 3.0));
    // Each change of direction is waited for, so the second starts from a finished first one. No
    // watch step runs in between, which is why the next one sees an unreversed recording just as
    // before.
    p.setRecordingReversed (true);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    p.setRecordingReversed (false);
    ASSERT_TRUE (p.waitForSourceProcessing (5000));
    // Set again so that the request has the same times as the first one, whatever installing and
    // reversing did to the span. Only the recording itself is then left to tell them apart.
    p.liveSpan = { 0.5, 1.5 };
    p.updateShapePreview();
    ASSERT_TRUE (idle());

    const auto result = p.getShapeResult();
    ASSERT_NE (result.audio, nullptr);
    EXPECT_EQ (result.source, p.getCurrentSource().get());
    EXPECT_NEAR (p.shapeInputPitch.load(), 330.0, 1.5);
    EXPECT_TRUE (sameAudio (*result.audio, expectedShape (0.5, 1.5, p.shapeInputPitch.load())));
}

// Uses no fixture because the processor has to be destroyed in the middle of the test. The gate is
// declared first and therefore outlives it.
TEST (ShapeJobLifetime, RemovingThePluginWhileAJobRuns)
{
    JobGate gate;
    auto p = std::make_unique<VizidazoziProcessor>();
    p->shapeJobHook = gate.hook();
    {
        const juce::ScopedLock sl (p->stateLock);
        p->installLoadedSource (setOf (harmonicTone (220.0, 3.0)));
    }
    p->liveSpan = { 0.5, 2.5 };
    p->parameters.getRawParameterValue ("shapeDriveOn")->store (1.0f);

    // The held job goes on only once the processor has begun to go.
    const auto alive = p->alive;
    gate.release = [alive] { return ! alive->load(); };
    gate.holdAt (Stage::shaped);
    p->updateShapePreview();
    ASSERT_TRUE (gate.waitUntilHolding());
    // Destruction has to lower the flag before it waits for the job, since the gate lets the job
    // go only then; the other way round the two would wait for each other. The counts below show
    // that the job had shaped but ended without finishing.
    p.reset();

    EXPECT_EQ (gate.count (Stage::shaped), 1);
    EXPECT_EQ (gate.count (Stage::finished), 0);
}

// Makes the same snippet twice, with the bell off and on, and compares the two sounds: the
// spectrum must change and the measured pitch must not.
TEST (ShapeMake, MakeShapesFromThePreRollAndMeasuresTheSnippetAsItWas)
{
    vt::GlobalSettings::instance().setMakeCores (2);
    vt::MakeWatch watch;
    juce::AudioBuffer<float> shapedByMake;
    double pitchForMake = 0.0;
    watch.shaped = [&] (const juce::AudioBuffer<float>& shaped, double pitch)
    {
        shapedByMake = shaped;
        pitchForMake = pitch;
    };

    // Each run has a processor of its own, and the returned shared pointer keeps the sound alive
    // after that processor is gone. The checks inside are EXPECTs because a GoogleTest ASSERT
    // can't be used in a function that returns a value.
    const auto make = [&] (bool bellOn) -> std::shared_ptr<const vt::LoopSet>
    {
        VizidazoziProcessor p;
        p.makeState.watch = &watch;
        {
            const juce::ScopedLock sl (p.stateLock);
            p.installLoadedSource (setOf (vt::test::pluckedNote (220.0, 2.0)));
        }
        p.liveSpan = { 0.1, 1.1 };
        p.parameters.getRawParameterValue ("shapeBellOn")->store (bellOn ? 1.0f : 0.0f);
        // Stored in both runs, so the bell's switch is the only difference between them.
        p.parameters.getRawParameterValue ("shapeShift")->store (70.0f);
        EXPECT_EQ (p.startMake(), "");
        // The make needs the message loop to finish, so the test pumps it for up to five minutes.
        // The watched audio and pitch are read only after running has gone false.
        EXPECT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, 300000));
        EXPECT_TRUE (p.getStatusText().startsWith ("Measured pitch A2 (220.")) << p.getStatusText();

        if (bellOn)
        {
            // The shaping saw 0.1 s of the recording before the snippet, as the preview does.
            const auto set = p.getCurrentSource();
            // 0.1 s to 1.1 s at 48000 Hz. The whole recording is passed with this range, which is
            // what makes the 4800 samples before the snippet available.
            const auto expected = vt::applyShapeChain (*set->find ("original"), 4800, 52800, rate, p.readShapeSettings(),
                                                       pitchForMake, p.hostTiming.bpm.load());
            EXPECT_TRUE (sameAudio (shapedByMake, expected));
            EXPECT_NEAR (pitchForMake, 220.0, 1.0);
        }
        return p.getCurrentSound();
    };

    // The plain run must come first: the captured buffer is still empty after it only because
    // nothing has been captured yet.
    const auto plain = make (false);
    EXPECT_EQ (shapedByMake.getNumSamples(), 0) << "nothing shaped with every card off";
    const auto shaped = make (true);
    ASSERT_NE (plain, nullptr);
    ASSERT_NE (shaped, nullptr);
    EXPECT_NEAR (shaped->measured.pitchHz, plain->measured.pitchHz, 1e-9) << "pitch is measured before shaping";
    EXPECT_NE (shaped->methods[0].spectrumDb, plain->methods[0].spectrumDb);
}

TEST_F (ShapeJobs, KeysPlayTheShapedSnippetWhileShapeModeIsOn)
{
    install (harmonicTone (220.0, 3.0));
    p.liveSpan = { 0.5, 1.5 };
    setRaw ("shapeChopOn", 1.0f);
    p.prepareToPlay (rate, 256);
    p.setShapeMode (true);
    ASSERT_TRUE (idle());

    // Sends a note-on at sample 10 of the first block and never a note-off, and returns the
    // highest level over all blocks. The block isn't cleared here, so processBlock has to
    // overwrite what it is given; the exact zero at the end depends on that too.
    const auto play = [this] (int blocks, bool withNote)
    {
        float loudest = 0.0f;
        juce::AudioBuffer<float> block (2, 256);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (withNote && b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 10);
            p.processBlock (block, midi);
            loudest = std::max (loudest, block.getMagnitude (0, 256));
        }
        return loudest;
    };
    EXPECT_GT (play (40, true), 0.05f);
    p.setShapeMode (false);
    // 400 blocks of 256 samples are about 2.1 s, time for the released voice to die away before
    // the check.
    play (400, false);
    EXPECT_FALSE (p.shapePreview.hasActiveVoice());
    EXPECT_EQ (play (4, true), 0.0f) << "without a made sound the engine is silent";
    p.releaseResources();
}

// Builds the second recording at the first one's address, with the same length and snippet. A job
// that recognised its source by address alone would keep the 220 Hz pitch.
TEST (ShapeJobIdentity, ANewRecordingWhereAFreedOneWasIsStillNew)
{
    // One place for a set, handed out again once its set is gone, as an allocator may do.
    struct Slot
    {
        alignas (vt::SourceSet) unsigned char storage[sizeof (vt::SourceSet)];
        bool used = false;

        std::shared_ptr<vt::SourceSet> make (juce::AudioBuffer<float> audio)
        {
            // The slot holds one set at a time; building over a live one would destroy data still
            // in use.
            EXPECT_FALSE (used);
            used = true;
            // Copies a finished set into the storage. The copy takes over its serial, and its
            // entries share the audio rather than duplicating it.
            auto* set = new (storage) vt::SourceSet (*setOf (std::move (audio)));
            // The deleter runs the destructor by hand and marks the slot free. It must not call
            // delete, because the storage belongs to the slot.
            return { set, [this] (vt::SourceSet* s)
                     {
                         s->~SourceSet();
                         used = false;
                     } };
        }
    } slot; // outlives the processor, which frees the last set

    VizidazoziProcessor p;
    const auto install = [&p] (std::shared_ptr<vt::SourceSet> set)
    {
        const juce::ScopedLock sl (p.stateLock);
        p.installLoadedSource (std::move (set));
    };
    install (slot.make (harmonicTone (220.0, 3.0)));
    p.liveSpan = { 0.5, 1.5 };
    p.parameters.getRawParameterValue ("shapeDriveOn")->store (1.0f);
    p.updateShapePreview();
    ASSERT_TRUE (p.shapePool.waitForIdle (jobTimeoutMs));
    // A bare address, kept only for comparison. A shared pointer here would keep the set alive,
    // and the slot would never be freed.
    const auto* first = p.getCurrentSource().get();

    // Both within one step: the recording goes, and a new one arrives at the same address.
    p.clearRecording();
    // Holds only if clearing dropped the last owner of the set. The two checks before the next job
    // prove that the address really was reused, without which the test would show nothing.
    ASSERT_FALSE (slot.used);
    install (slot.make (harmonicTone (330.0, 3.0)));
    ASSERT_EQ (p.getCurrentSource().get(), first);
    p.liveSpan = { 0.5, 1.5 };
    p.updateShapePreview();
    ASSERT_TRUE (p.shapePool.waitForIdle (jobTimeoutMs));

    EXPECT_NEAR (p.shapeInputPitch.load(), 330.0, 1.5);
    const auto result = p.getShapeResult();
    ASSERT_NE (result.audio, nullptr);
    const auto expected = vt::applyShapeChain (*p.getCurrentSource()->find ("original"), 24000, 72000, rate,
                                               p.readShapeSettings(), p.shapeInputPitch.load(), 0.0);
    EXPECT_TRUE (sameAudio (*result.audio, expected));
}
