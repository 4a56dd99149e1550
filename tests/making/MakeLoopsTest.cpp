// The MAKE pipeline end to end: its boundaries, progress, cancel points, repeatability and the attack model
// of awkward snippets.
#include "making/MakeLoops.h"
#include "making/MethodNames.h"
#include "making/RunTasks.h"
#include "making/LoopBuildingBlocks.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetChecks.h"
#include "support/MakeFixtures.h"
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <thread>

namespace vt::test
{
namespace
{
const juce::String tooShort = "The snippet is too short. Please choose at least 0.02 s.";
const juce::String noPitch = "No pitch could be measured in this snippet, and the harmonic methods need one.";

struct Made
{
    std::shared_ptr<LoopSet> sound;
    juce::String error;
    std::vector<float> progress;
};

Made make (const juce::AudioBuffer<float>& snippet, int threads = 2, double attackEndByHand = -1.0,
           const juce::AudioBuffer<float>* measuring = nullptr, const std::atomic<bool>* cancel = nullptr,
           std::function<void (float)> onProgress = {})
{
    Made made;
    std::atomic<float> progress { -1.0f };
    MakeWatch watch;
    watch.progressStored = [&] (float v)
    {
        EXPECT_EQ (v, progress.load()) << "the watch must see the value just stored";
        made.progress.push_back (v);
        if (onProgress)
            onProgress (v);
    };
    made.sound = makeLoops (snippet, makeRate, cancel, &made.error, &progress, threads, attackEndByHand, measuring, &watch);
    return made;
}

void expectSound (const Made& made)
{
    ASSERT_NE (made.sound, nullptr) << made.error;
    EXPECT_TRUE (made.error.isEmpty()) << made.error;
    const auto breaks = findInvariantBreaks (*made.sound);
    EXPECT_TRUE (breaks.isEmpty()) << breaks.joinIntoString ("\n");
}

bool allFinite (const std::vector<float>& values)
{
    return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
}
} // namespace

TEST (MakeLoops, ShortestSnippetIsMadeAndOneSampleLessIsRefused)
{
    const int shortest = (int) (makeRate * 0.02);
    const auto note = pluckedNote (220.0, 0.1);

    juce::AudioBuffer<float> snippet (2, shortest);
    for (int ch = 0; ch < 2; ++ch)
        snippet.copyFrom (ch, 0, note, ch, 2000, shortest);
    const auto made = make (snippet);
    expectSound (made);
    EXPECT_FALSE (made.sound->onset.available);

    snippet.setSize (2, shortest - 1, true);
    const auto refused = make (snippet);
    EXPECT_EQ (refused.sound, nullptr);
    EXPECT_EQ (refused.error, tooShort);
    EXPECT_EQ (refused.progress, std::vector<float> { 0.0f }) << "nothing runs after the length check";

    juce::AudioBuffer<float> noChannels (0, shortest * 10);
    EXPECT_EQ (make (noChannels).error, tooShort);
}

TEST (MakeLoops, ProgressFollowsTheStagesAndNeverGoesBack)
{
    const std::vector<float> pitched { 0.0f, 0.025f, 0.05f, 0.075f, 0.1f, 0.125f, 0.15f, 0.175f, 0.2f,
                                       0.2f, 0.36f, 0.4f, 0.58f, 0.6f, 0.65f, 0.97f, 1.0f };
    const std::vector<float> unpitched { 0.0f, 0.025f, 0.05f, 0.075f, 0.1f, 0.125f, 0.15f, 0.175f, 0.2f,
                                         0.2f, 0.52f, 0.6f, 0.96f, 1.0f, 1.0f, 1.0f };
    struct Row
    {
        const char* name;
        juce::AudioBuffer<float> snippet;
        const std::vector<float>& expected;
    };
    const Row rows[] { { "pitched", pluckedNote (220.0, 0.4), pitched }, { "unpitched", antiPhaseNoise (0.4), unpitched } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto made = make (row.snippet);
        expectSound (made);
        ASSERT_EQ (made.progress.size(), row.expected.size());
        for (size_t i = 0; i < made.progress.size(); ++i)
        {
            EXPECT_NEAR (made.progress[i], row.expected[i], 1e-6f) << "step " << i;
            if (i > 0)
            {
                EXPECT_GE (made.progress[i], made.progress[i - 1]) << "step " << i;
            }
        }
    }
}

TEST (MakeLoops, CancelGivesNoSoundAtAnyCancelPoint)
{
    const auto note = pluckedNote (220.0, 0.4);

    std::atomic<bool> cancel { true };
    const auto before = make (note, 2, -1.0, nullptr, &cancel);
    EXPECT_EQ (before.sound, nullptr);
    EXPECT_EQ (before.error, "cancelled");
    EXPECT_EQ (before.progress, std::vector<float> { 0.0f }) << "stops after the remainder is cut";

    // Raised while the pipeline runs: it stops at the next cancel point.
    for (float raiseAt : { 0.1f, 0.65f })
    {
        SCOPED_TRACE (raiseAt);
        cancel = false;
        const auto during = make (note, 2, -1.0, nullptr, &cancel, [&] (float v)
        {
            if (v >= raiseAt)
                cancel = true;
        });
        EXPECT_EQ (during.sound, nullptr);
        EXPECT_EQ (during.error, "cancelled");
        ASSERT_FALSE (during.progress.empty());
        EXPECT_LT (during.progress.back(), 1.0f);
    }
}

TEST (MakeLoops, HandSetAttackEnd)
{
    const auto note = pluckedNote (220.0, 0.6);

    const auto none = make (note, 2, 0.0);
    expectSound (none);
    EXPECT_FALSE (none.sound->onset.available);
    EXPECT_TRUE (none.sound->measured.onsetSettled);
    EXPECT_EQ (none.sound->measured.onsetSeconds, 0.0);
    EXPECT_EQ (none.sound->measured.trebleLossDb, 0.0);

    // Beyond what leaves min(half the snippet, 0.5 s) for the loop: limited to that.
    const auto longest = make (note, 2, 10.0);
    expectSound (longest);
    const int hop = 240, length = note.getNumSamples();
    const int limit = (length - std::min (length / 2, 24000)) / hop;
    EXPECT_TRUE (longest.sound->onset.available);
    EXPECT_DOUBLE_EQ (longest.sound->onset.seconds, limit * hop / makeRate);
    EXPECT_TRUE (longest.sound->measured.onsetSettled);
}

TEST (MakeLoops, AttackBeforeDigitalSilenceStaysFinite)
{
    struct Row
    {
        const char* name;
        double attackEndByHand;
    };
    // Automatic on a note that stops, and by hand after the note so nothing but silence follows the attack.
    for (const Row row : { Row { "automatic", -1.0 }, Row { "by hand", 0.15 } })
    {
        SCOPED_TRACE (row.name);
        const auto made = make (noteThenSilence (220.0, 0.05, 1.0), 2, row.attackEndByHand);
        expectSound (made);
        const auto& onset = made.sound->onset;
        if (row.attackEndByHand > 0.0)
        {
            ASSERT_TRUE (onset.available);
            // Nothing follows the attack, so there is no steady level to scale: the noise carries it all.
            EXPECT_TRUE (std::all_of (onset.shape.begin(), onset.shape.end(), [] (float v) { return v == 0.0f; }));
            EXPECT_TRUE (std::any_of (onset.gains.begin(), onset.gains.end(), [] (float v) { return v > 0.0f; }));
        }
        EXPECT_TRUE (allFinite (onset.shape));
        EXPECT_TRUE (allFinite (onset.gains));
        EXPECT_TRUE (allFinite (onset.cents));
        for (const auto& method : made.sound->methods)
        {
            EXPECT_TRUE (std::isfinite (method.gain));
            EXPECT_TRUE (allFinite (method.envelope));
            EXPECT_TRUE (allFinite (method.spectrumDb));
        }
    }
}

TEST (MakeLoops, AttackBeforeDigitalSilenceIsHeard)
{
    // The made sound of a pluck with nothing after it is its attack alone: a note must start with the pluck.
    const auto pluck = noteThenSilence (220.0, 0.05, 1.0);
    const auto made = make (pluck, 2, 0.15);
    expectSound (made);
    ASSERT_TRUE (made.sound->onset.available);

    auto engine = makeEngine (makeRate);
    engine->setPendingSound (made.sound.get());
    const auto params = plainParams();
    ASSERT_TRUE (renderUntilAdopted (*engine, params));

    const int window = (int) (0.05 * makeRate), block = 480;
    juce::AudioBuffer<float> played (2, window);
    for (int start = 0; start < window; start += block)
    {
        juce::MidiBuffer midi;
        if (start == 0)
            addNoteOn (midi, 0, params.rootNote, 1.0f);
        const auto rendered = renderOneBlock (*engine, block, midi, params);
        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, start, rendered, ch, 0, block);
    }

    auto rms = [window] (const juce::AudioBuffer<float>& audio)
    {
        return std::hypot (audio.getRMSLevel (0, 0, window), audio.getRMSLevel (1, 0, window)) / std::sqrt (2.0f);
    };
    const float heard = rms (played), plucked = rms (pluck);
    EXPECT_GT (heard, 0.5f * plucked) << "heard " << heard << ", plucked " << plucked;
    EXPECT_LT (heard, 2.0f * plucked) << "heard " << heard << ", plucked " << plucked;
}

TEST (MakeLoops, NumbersOutOfRangeGiveASentenceNotASound)
{
    auto note = pluckedNote (220.0, 0.3);
    note.setSample (1, 5000, std::numeric_limits<float>::quiet_NaN());
    const auto notANumber = make (note);
    EXPECT_EQ (notANumber.sound, nullptr);
    EXPECT_EQ (notANumber.error, "The snippet holds samples that are not numbers, so no sound can be made from it.");

    // Finite samples so large that the spectra overflow: caught before the sound is published.
    auto huge = pluckedNote (220.0, 0.3);
    huge.applyGain (1e36f);
    const auto overflowed = make (huge);
    EXPECT_EQ (overflowed.sound, nullptr);
    EXPECT_EQ (overflowed.error, "The sound could not be made: its analysis gave numbers out of range.");
    ASSERT_FALSE (overflowed.progress.empty());
    EXPECT_LT (overflowed.progress.back(), 1.0f);
}

TEST (MakeLoops, SameSnippetGivesTheSameBitsOnAnyThreadCount)
{
    const auto note = pluckedNote (196.0, 0.5);
    const auto first = make (note, 1);
    expectSound (first);
    ASSERT_TRUE (first.sound->onset.available) << "the fixture's pluck is found as an attack";
    ASSERT_TRUE (first.sound->methods[0].recipe.hasPhaseLayer());
    const auto reference = hashSound (*first.sound);

    // Made again with the same settings, and on other thread counts.
    for (int threads : { 3, 8 })
    {
        SCOPED_TRACE (threads);
        const auto again = make (note, threads);
        ASSERT_NE (again.sound, nullptr) << again.error;
        const auto hashes = hashSound (*again.sound);
        EXPECT_EQ (hashes.measured, reference.measured);
        EXPECT_EQ (hashes.recipes, reference.recipes);
        EXPECT_EQ (hashes.tables, reference.tables);
        EXPECT_EQ (hashes.envelopes, reference.envelopes);
        EXPECT_EQ (hashes.display, reference.display);
    }
}

// The stages after the pitch run side by side and the methods wait for the movement before they finish. Started
// only once the methods' spectra are long done, the movement still gives the same bits; failing while they
// wait, it fails the MAKE with its own sentence instead of leaving them waiting.
TEST (MakeLoops, MethodsWaitForALateOrFailingMovement)
{
    const auto note = pluckedNote (196.0, 0.5);
    const auto reference = hashSound (*make (note, 4).sound);

    MakeWatch watch;
    std::vector<float> progressWhenStarted;
    std::atomic<float> progress { 0.0f };
    watch.movementStarts = [&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (400));
        progressWhenStarted.push_back (progress.load());
    };
    juce::String error;
    const auto late = makeLoops (note, makeRate, nullptr, &error, &progress, 4, -1.0, nullptr, &watch);
    ASSERT_NE (late, nullptr) << error;
    EXPECT_EQ (hashSound (*late), reference);
    EXPECT_EQ (progressWhenStarted, std::vector<float> { 0.2f }) << "no method's progress is shown before the movement's";

    watch.movementStarts = [] { throw MakeFailure ("The movement could not be measured."); };
    const auto failed = makeLoops (note, makeRate, nullptr, &error, nullptr, 4, -1.0, nullptr, &watch);
    EXPECT_EQ (failed, nullptr);
    EXPECT_EQ (error, "The movement could not be measured.");
}

// Each stage takes its phases from the one stream seeded 20261028, in a fixed order: the attack noise (N draws),
// then methods 0, 1, 2 and 3. The lowest bins of each mid spectrum still carry the phase 2 pi u of their draw:
// below the first harmonic nothing but a positive level correction touches them.
TEST (MakeLoops, RandomStreamIsTakenInTheFixedOrder)
{
    const auto made = make (pluckedNote (220.0, 0.6));
    expectSound (made);
    const auto& sound = *made.sound;
    ASSERT_TRUE (sound.onset.available);

    uint64_t state = stepRandom48 (makeRandomSeed, (uint64_t) sound.onset.length);
    const uint64_t advance[] { (uint64_t) sound.methods[0].length, 131072, (uint64_t) sound.methods[2].length, 131072 };
    for (int index = 0; index < numLoopMethods; ++index)
    {
        SCOPED_TRACE (methodDisplayName (index).toStdString());
        const auto& mid = sound.methods[(size_t) index].recipe.mid;
        ASSERT_GT (mid.size(), 200u);
        uint64_t draws = state;
        int compared = 0;
        for (size_t k = 1; k <= 200; ++k)
        {
            const double phase = juce::MathConstants<double>::twoPi * drawRandom48 (draws);
            if (std::abs (mid[k]) < 1e-20f)
                continue;
            const double difference = std::remainder (std::arg (mid[k]) - phase, juce::MathConstants<double>::twoPi);
            EXPECT_NEAR (difference, 0.0, 1e-3) << "bin " << k;
            ++compared;
        }
        EXPECT_GT (compared, 150);
        state = stepRandom48 (state, advance[index]);
    }
}

TEST (MakeLoops, MeasuringBufferOfAnotherLengthIsIgnored)
{
    const auto note = pluckedNote (220.0, 0.3);
    const auto alone = make (note);
    ASSERT_NE (alone.sound, nullptr) << alone.error;

    const auto longer = pluckedNote (330.0, 0.4);
    const auto withOther = make (note, 2, -1.0, &longer);
    ASSERT_NE (withOther.sound, nullptr) << withOther.error;
    EXPECT_EQ (hashSound (*withOther.sound), hashSound (*alone.sound));

    // Of the same length it is what pitch and character are measured on; the loops still come from the snippet.
    const auto other = pluckedNote (330.0, 0.3);
    const auto measuredOnOther = make (note, 2, -1.0, &other);
    ASSERT_NE (measuredOnOther.sound, nullptr) << measuredOnOther.error;
    EXPECT_NEAR (measuredOnOther.sound->measured.pitchHz, 330.0, 2.0);
    EXPECT_NEAR (alone.sound->measured.pitchHz, 220.0, 2.0);
}

TEST (MakeLoops, UnpitchedSnippetHasNoHarmonicMethods)
{
    const auto made = make (antiPhaseNoise (0.5));
    expectSound (made);
    const auto& sound = *made.sound;
    EXPECT_EQ (sound.measured.pitchHz, 0.0);
    for (int i : { 0, 1 })
    {
        EXPECT_TRUE (sound.methods[(size_t) i].available) << methodDisplayName (i);
        EXPECT_EQ (sound.methods[(size_t) i].rootHz, 0.0);
        EXPECT_TRUE (sound.methods[(size_t) i].recipe.phaseMid.empty()) << "no phase layer without a pitch";
        EXPECT_TRUE (sound.methods[(size_t) i].harmonicDb.empty());
    }
    for (int i : { 2, 3 })
    {
        EXPECT_FALSE (sound.methods[(size_t) i].available) << methodDisplayName (i);
        EXPECT_EQ (sound.methods[(size_t) i].whyNot, noPitch);
    }
}

// Allocation failure is a sentence, not a crash: in a child process whose address space is capped a little
// above what it already uses, a snippet whose loops need far more memory must say so and make nothing. One
// thread, so that each transform is planned before the large tables are asked for: the FFT library cannot
// report a failure of its own.
TEST (MakeLoops, RunningOutOfMemoryGivesASentence)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory cannot live under an address-space cap";
#else
    const auto note = pluckedNote (220.0, 6.0);
    const auto makeUnderCap = [&]
    {
        long pages = 0;
        std::ifstream ("/proc/self/statm") >> pages;
        const auto limit = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + ((rlim_t) 200 << 20);
        const rlimit cap { limit, limit };
        setrlimit (RLIMIT_AS, &cap);

        juce::String error;
        const auto sound = makeLoops (note, makeRate, nullptr, &error, nullptr, 1, -1.0, nullptr);
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        std::_Exit (sound == nullptr && error == "There is not enough memory to make this sound." ? 0 : 1);
    };

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (makeUnderCap(), ::testing::ExitedWithCode (0), "");
#endif
}
} // namespace vt::test
