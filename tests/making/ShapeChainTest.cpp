// The SHAPE chain: card order, lead-in, loudness match or peak normalisation, and the untouched all-off path.
#include "making/ShapeChain.h"
#include "making/ShapeProcesses.h"
#include "making/ShapeTestSignals.h"
#include <gtest/gtest.h>
#include <cmath>

using vt::test::shapeRates;

namespace
{
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int bOffset = 0)
{
    if (a.getNumChannels() != b.getNumChannels())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, bOffset + i))
                return false;
    return true;
}

using vt::test::everyShapeCardOn;
} // namespace

TEST (ShapeChain, EveryCardOffGivesTheSpanBitForBit)
{
    const auto input = vt::test::noiseBuffer (0.5, 48000.0, 21, 3.0f); // beyond full scale, which nothing may touch
    vt::ShapeSettings off = everyShapeCardOn();
    off.eqOn = off.driveOn = off.foldOn = off.crushOn = off.exciteOn = off.combOn = off.bellOn = off.chopOn = false;
    off.normaliseSelection = true;

    const auto out = vt::applyShapeChain (input, 7000, 19000, 48000.0, off, 220.0, 133.0);
    ASSERT_EQ (out.getNumSamples(), 12000);
    EXPECT_TRUE (sameSamples (out, input, 7000));

    juce::AudioBuffer<float> cleared (2, 4000);
    cleared.clear();
    const auto silent = vt::applyShapeChain (cleared, 100, 900, 48000.0, off, 0.0, 120.0);
    EXPECT_EQ (silent.getNumSamples(), 800);
    EXPECT_EQ (silent.getMagnitude (0, 800), 0.0f);
}

TEST (ShapeChain, SpansAreClampedAndSilenceComesBackUnscaled)
{
    const auto input = vt::test::noiseBuffer (0.1, 48000.0, 2);
    const auto s = everyShapeCardOn();
    EXPECT_EQ (vt::applyShapeChain (input, 99999, 100500, 48000.0, s, 0.0, 120.0).getNumSamples(), 0);
    EXPECT_EQ (vt::applyShapeChain (input, 300, 100, 48000.0, s, 0.0, 120.0).getNumSamples(), 0);
    EXPECT_EQ (vt::applyShapeChain (input, -50, 100, 48000.0, s, 0.0, 120.0).getNumSamples(), 100);

    // Noise in the lead-in only: the span itself is silent and stays silent, whatever the cards would make of it,
    // even where the chain would bring its peak to full level.
    auto quietSpan = input;
    quietSpan.clear (0, 3000, 1800);
    quietSpan.clear (1, 3000, 1800);
    for (const bool normalise : { false, true })
    {
        auto t = s;
        t.normaliseSelection = normalise;
        const auto out = vt::applyShapeChain (quietSpan, 3000, 4800, 48000.0, t, 0.0, 120.0);
        EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f) << normalise;
    }
}

TEST (ShapeChain, LoudnessMatchOrPeakNormalisation)
{
    for (const double rate : shapeRates)
        for (const bool normalise : { false, true })
            for (const float amplitude : { 0.02f, 0.6f })
            {
                auto s = everyShapeCardOn();
                s.normaliseSelection = normalise;
                const auto input = vt::test::sineBuffer (220.0, 0.6, rate, amplitude);
                const int start = (int) (0.1 * rate), end = input.getNumSamples();
                const auto out = vt::applyShapeChain (input, start, end, rate, s, 220.0, 120.0);
                ASSERT_EQ (out.getNumSamples(), end - start);

                juce::AudioBuffer<float> span (2, end - start);
                for (int ch = 0; ch < 2; ++ch)
                    span.copyFrom (ch, 0, input, ch, start, end - start);
                const auto label = testing::Message() << "rate " << rate << " normalise " << normalise << " amplitude " << amplitude;
                if (normalise)
                    EXPECT_NEAR (vt::peakFrom (out, 0), 1.0f, 1e-6f) << label;
                else
                    EXPECT_NEAR (vt::rmsFrom (out, 0) / vt::rmsFrom (span, 0), 1.0, 1e-5) << label;
                EXPECT_FALSE (sameSamples (out, span)) << label;
            }
}

TEST (ShapeChain, CardOrderDecidesWhichCardHearsWhich)
{
    // Chop then drive saturates the gate's edges; drive then chop gates the saturated sound.
    const double rate = 48000.0;
    const auto input = vt::test::sineBuffer (110.0, 0.5, rate, 0.5f);
    vt::ShapeSettings s;
    s.chopOn = s.driveOn = true;
    s.drive = 100.0f;
    s.chopDepth = 60.0f;
    const auto driveFirst = vt::applyShapeChain (input, 0, input.getNumSamples(), rate, s, 0.0, 120.0);
    s.order = { 7, 6, 5, 4, 3, 2, 1, 0 };
    const auto chopFirst = vt::applyShapeChain (input, 0, input.getNumSamples(), rate, s, 0.0, 120.0);

    // In the shut half the gate keeps 40 %: after the drive that is 40 % of a loud square, before it the drive
    // lifts the quiet part almost to full level again.
    const auto shutHalfPeak = [&] (const juce::AudioBuffer<float>& b)
    { return b.getMagnitude (0, (int) (0.08 * rate), (int) (0.04 * rate)) / b.getMagnitude (0, (int) (0.01 * rate), (int) (0.04 * rate)); };
    EXPECT_NEAR (shutHalfPeak (driveFirst), 0.4, 0.05);
    EXPECT_GT (shutHalfPeak (chopFirst), 0.8);

    // A repeated entry runs its card twice; entries outside 0..7 are skipped.
    vt::ShapeSettings twice;
    twice.crushOn = true;
    twice.bits = 3.0f;
    twice.order = { 3, 3, 9, -1, 0, 1, 2, 4 };
    vt::ShapeSettings once = twice;
    once.order = vt::defaultShapeOrder;
    const auto a = vt::applyShapeChain (input, 0, 20000, rate, twice, 0.0, 120.0);
    const auto b = vt::applyShapeChain (input, 0, 20000, rate, once, 0.0, 120.0);
    EXPECT_TRUE (sameSamples (a, b)) << "crushing twice at the same depth changes nothing more";

    vt::ShapeSettings combTwice;
    combTwice.combOn = true;
    combTwice.order = { 5, 5, 0, 1, 2, 3, 4, 6 };
    vt::ShapeSettings combOnce = combTwice;
    combOnce.order = vt::defaultShapeOrder;
    EXPECT_FALSE (sameSamples (vt::applyShapeChain (input, 0, 20000, rate, combTwice, 110.0, 120.0),
                               vt::applyShapeChain (input, 0, 20000, rate, combOnce, 110.0, 120.0)));
}

TEST (ShapeChain, CardsSettleOnTheLeadInBeforeTheSpan)
{
    // A comb hears up to 0.25 s before the span, so its first samples already ring; a span at the buffer's
    // start has nothing before it.
    const double rate = 44100.0;
    const auto input = vt::test::sineBuffer (441.0, 1.0, rate, 0.5f);
    vt::ShapeSettings s;
    s.combOn = true;
    s.combTune = 0.0f;
    s.combFeedback = 90.0f;

    const int start = (int) (0.1 * rate), length = 2000;
    const auto withLead = vt::applyShapeChain (input, start, start + length, rate, s, 441.0, 120.0);

    juce::AudioBuffer<float> cut (2, length);
    for (int ch = 0; ch < 2; ++ch)
        cut.copyFrom (ch, 0, input, ch, start, length);
    const auto withoutLead = vt::applyShapeChain (cut, 0, length, rate, s, 441.0, 120.0);

    // Within the first comb period the cut span is still dry; the span with its lead-in rings at once.
    const int period = 100;
    const float early = withLead.getMagnitude (0, 0, period) / withLead.getMagnitude (0, length - period, period);
    const float earlyCut = withoutLead.getMagnitude (0, 0, period) / withoutLead.getMagnitude (0, length - period, period);
    EXPECT_GT (early, 0.9f);
    EXPECT_LT (earlyCut, 0.5f);

    // The lead-in is at most 0.25 s: audio further back changes nothing.
    const int late = (int) (0.6 * rate), lead = (int) std::lround (0.25 * rate);
    juce::AudioBuffer<float> tail (2, lead + length);
    for (int ch = 0; ch < 2; ++ch)
        tail.copyFrom (ch, 0, input, ch, late - lead, lead + length);
    EXPECT_TRUE (sameSamples (vt::applyShapeChain (input, late, late + length, rate, s, 441.0, 120.0),
                              vt::applyShapeChain (tail, lead, lead + length, rate, s, 441.0, 120.0)));
}

TEST (ShapeChain, LoudnessAndPeakAreThoseOfTheSpanNotItsLeadIn)
{
    // A loud lead-in before a quiet span: the level the chain matches, and the peak it normalises, are the span's.
    const double rate = 48000.0;
    const int lead = (int) std::lround (0.25 * rate);
    auto input = vt::test::noiseBuffer (0.75, rate, 33, 0.9f);
    const auto quiet = vt::test::sineBuffer (220.0, 0.5, rate, 0.05f);
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, lead, quiet, ch, 0, quiet.getNumSamples());

    for (const bool normalise : { false, true })
    {
        auto s = everyShapeCardOn();
        s.normaliseSelection = normalise;
        const auto out = vt::applyShapeChain (input, lead, input.getNumSamples(), rate, s, 220.0, 120.0);
        ASSERT_EQ (out.getNumSamples(), quiet.getNumSamples());
        if (normalise)
            EXPECT_NEAR (vt::peakFrom (out, 0), 1.0f, 1e-6f);
        else
            EXPECT_NEAR (vt::rmsFrom (out, 0) / vt::rmsFrom (quiet, 0), 1.0, 1e-5);
    }
}
