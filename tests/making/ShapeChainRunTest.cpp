// The SHAPE chain on threads, from a memo of the last chain, and stopped midway: the samples must be those of one
// plain pass, bit for bit, since the preview and MAKE must play the same sound.
#include "making/AnalysisWorkers.h"
#include "making/ShapeChain.h"
#include "making/LoopFixtures.h"
#include "making/ShapeTestSignals.h"
#include <gtest/gtest.h>
#include <atomic>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
constexpr int lead = 12000; // 0.25 s
constexpr int workerThreads = 4;

// Noise and a tone, with a stretch quiet enough to reach the denormal range once filtered, and one of silence:
// a worker that flushed denormals or a stretch that started its filters too late would change samples.
std::shared_ptr<const juce::AudioBuffer<float>> recording (int seed)
{
    auto audio = vt::test::noiseBuffer (3.5, rate, seed, 0.3f);
    const auto tone = vt::test::sineBuffer (196.0, 3.5, rate, 0.3f);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        audio.addFrom (ch, 0, tone, ch, 0, audio.getNumSamples());
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        audio.applyGain (ch, 60000, 20000, 1e-37f);
        audio.clear (ch, 90000, 5000);
    }
    return std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
}

// COMB's delay swept as well, so every card does its most.
vt::ShapeSettings everyCardOn()
{
    auto s = vt::test::everyShapeCardOn();
    s.combSweep = 40.0f;
    return s;
}

using vt::test::sameBits;

juce::AudioBuffer<float> plain (const juce::AudioBuffer<float>& input, const vt::ShapeSettings& s, double pitch)
{
    return vt::applyShapeChain (input, lead, input.getNumSamples(), rate, s, pitch, 120.0);
}
} // namespace

TEST (ShapeChainRun, ThreadsGiveTheBitsOfOnePlainPass)
{
    const auto input = recording (1);
    vt::AnalysisWorkers workers (workerThreads);
    ASSERT_GT (workers.getThreadCount(), 1) << "this computer has one processor";
    const vt::ShapeRunner runner { &workers, nullptr };

    const auto only = [] (bool vt::ShapeSettings::*card)
    {
        vt::ShapeSettings s;
        s.*card = true;
        return s;
    };
    struct Row
    {
        const char* name;
        vt::ShapeSettings settings;
    };
    auto foldAndChop = only (&vt::ShapeSettings::foldOn);
    foldAndChop.chopOn = true;
    foldAndChop.bias = 30.0f;
    const Row rows[] = {
        { "DRIVE alone", only (&vt::ShapeSettings::driveOn) },
        { "EXCITE alone", only (&vt::ShapeSettings::exciteOn) },
        { "FOLD and CHOP", foldAndChop },
        { "every card", everyCardOn() },
    };
    for (const auto& row : rows)
    {
        const auto expected = plain (*input, row.settings, 196.0);
        const auto got = vt::applyShapeChain (*input, lead, input->getNumSamples(), rate, row.settings, 196.0, 120.0,
                                              { &runner, nullptr, nullptr });
        EXPECT_TRUE (sameBits (got, expected)) << row.name;
    }
}

// A run of knob moves as a user makes them, each chain starting from the memo the last one left.
TEST (ShapeChainRun, AMemoGivesTheBitsOfOnePlainPass)
{
    const auto input = recording (2);
    const auto other = recording (3);
    vt::ShapeChainMemo memo;

    struct Row
    {
        const char* name;
        std::function<void (vt::ShapeSettings&)> change;
        double pitch;
        bool otherInput;
        int memoCardsAfter; // where the memo holds the work afterwards
    };
    const Row rows[] = {
        { "first chain", [] (vt::ShapeSettings&) {}, 196.0, false, 0 },
        { "EXCITE moved", [] (vt::ShapeSettings& s) { s.excite = 70.0f; }, 196.0, false, 4 },
        { "EXCITE moved again", [] (vt::ShapeSettings& s) { s.excite = 71.0f; }, 196.0, false, 4 },
        { "CHOP moved", [] (vt::ShapeSettings& s) { s.chopDepth = 50.0f; }, 196.0, false, 7 },
        { "a new pitch for COMB", [] (vt::ShapeSettings&) {}, 220.0, false, 5 },
        { "TILT moved", [] (vt::ShapeSettings& s) { s.tilt = -3.0f; }, 220.0, false, 0 },
        { "DRIVE turned off", [] (vt::ShapeSettings& s) { s.driveOn = false; }, 220.0, false, 1 },
        { "an off card's knob moved", [] (vt::ShapeSettings& s) { s.drive = 90.0f; }, 220.0, false, 1 },
        { "EQ and CHOP swapped", [] (vt::ShapeSettings& s) { std::swap (s.order[0], s.order[7]); }, 220.0, false, 0 },
        { "another recording", [] (vt::ShapeSettings&) {}, 220.0, true, 0 },
    };
    auto settings = everyCardOn();
    for (const auto& row : rows)
    {
        row.change (settings);
        const auto& source = row.otherInput ? other : input;
        const auto got = vt::applyShapeChain (*source, lead, source->getNumSamples(), rate, settings, row.pitch, 120.0,
                                              { nullptr, &memo, source });
        EXPECT_TRUE (sameBits (got, plain (*source, settings, row.pitch))) << row.name;
        EXPECT_EQ (memo.cardsDone, row.memoCardsAfter) << row.name;
    }
}

// A newer knob move stops the chain at its next poll, inside a card or between two: nothing is returned and the
// memo still holds work the next chain can start from.
TEST (ShapeChainRun, AStopAnywhereLeavesAMemoTheNextChainCanUse)
{
    const auto input = recording (4);
    vt::AnalysisWorkers workers (workerThreads);
    for (const int pollsBeforeStop : { 1, 3, 10, 40, 120 })
    {
        SCOPED_TRACE (pollsBeforeStop);
        vt::ShapeChainMemo memo;
        auto settings = everyCardOn();
        (void) vt::applyShapeChain (*input, lead, input->getNumSamples(), rate, settings, 196.0, 120.0,
                                    { nullptr, &memo, input });

        std::atomic<int> polls { 0 };
        const vt::ShapeRunner stopping { &workers, [&] { return ++polls > pollsBeforeStop; } };
        settings.excite = 80.0f;
        const auto stopped = vt::applyShapeChain (*input, lead, input->getNumSamples(), rate, settings, 196.0, 120.0,
                                                  { &stopping, &memo, input });
        EXPECT_EQ (stopped.getNumSamples(), 0) << "a stopped chain returned samples";

        settings.excite = 81.0f;
        const vt::ShapeRunner running { &workers, nullptr };
        const auto next = vt::applyShapeChain (*input, lead, input->getNumSamples(), rate, settings, 196.0, 120.0,
                                               { &running, &memo, input });
        EXPECT_TRUE (sameBits (next, plain (*input, settings, 196.0)));
    }
}
