/*
 * Checks a three-stop switch bound to a choice parameter, from its geometry up to its painting.
 * The plain geometry cases call the static functions stopY, thumbBounds and nearestStop, while the
 * fixture cases send mouse events to a 60 by 60 switch and read the result back through position()
 * and a gesture counter on the same parameter. Stop 0 is at the bottom and stop 2 at the top, so a
 * smaller y means a higher stop. Counts are exact, so each case first brings the parameter to a
 * known stop and clears the counter.
 */
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/ZavikThreeWaySwitch.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout keyTrackLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The last argument is the default index, so the parameter starts at stop 1 ("0.5"), which is
    // also the stop an Alt click has to restore.
    layout.add (std::make_unique<juce::AudioParameterChoice> ("keyTrack", "Key track", juce::StringArray { "0", "0.5", "1" }, 1));
    return layout;
}

// Member order matters: the parameter reference comes from the host, and the switch and the
// counter are built from both, so they are also destroyed before the host.
struct SwitchFixture : ::testing::Test
{
    vt::ZavikLook look;
    vt::test::ParameterHost host { keyTrackLayout() };
    juce::RangedAudioParameter& parameter = host.parameter ("keyTrack");
    vt::ZavikThreeWaySwitch sw { look, host.tree(), "keyTrack", "KEY TRACK", "How far the filter follows the key" };
    vt::test::GestureCounter gestures { parameter };

    SwitchFixture() { sw.setBounds (0, 0, 60, 60); }
    // Takes a stop index, not a normalised value: with three choices, index 1 becomes 0.5. The
    // counter is cleared after the change, so this setup step never shows up in a test's counts.
    void setStop (int k) { parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) k)); gestures.reset(); }
    juce::Point<float> at (float y) { return { 30.0f, y }; }
};

// The left button stays in the modifiers because these events stand for a left press or drag with
// Alt held.
const auto alt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);

TEST (ThreeWaySwitch, StopGeometry)
{
    struct Row { int h; float y0, y1, y2; };
    // The top stop stays at 13 and the bottom one sits 30 above the lower edge, but never above
    // 13; the middle is their mean. At height 100 that gives 70, 13 and (70 + 13) / 2 = 41.5; from
    // height 43 down all three coincide.
    const Row rows[] = { { 60, 30, 21.5f, 13 }, { 100, 70, 41.5f, 13 }, { 43, 13, 13, 13 }, { 20, 13, 13, 13 }, { 0, 13, 13, 13 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.h);
        EXPECT_FLOAT_EQ (vt::ZavikThreeWaySwitch::stopY (0, row.h), row.y0);
        EXPECT_FLOAT_EQ (vt::ZavikThreeWaySwitch::stopY (1, row.h), row.y1);
        EXPECT_FLOAT_EQ (vt::ZavikThreeWaySwitch::stopY (2, row.h), row.y2);
    }
    // However short the switch, the bottom stop never rises above the top one.
    for (int h = 0; h < 80; ++h)
    {
        EXPECT_GE (vt::ZavikThreeWaySwitch::stopY (0, h), vt::ZavikThreeWaySwitch::stopY (1, h)) << h;
        EXPECT_GE (vt::ZavikThreeWaySwitch::stopY (1, h), vt::ZavikThreeWaySwitch::stopY (2, h)) << h;
    }
    // The 22 by 13 thumb is centred on its stop: x is (60 - 22) / 2 = 19 and y is 13 - 13 / 2 =
    // 6.5.
    EXPECT_EQ (vt::ZavikThreeWaySwitch::thumbBounds (2, 60, 60), juce::Rectangle<float> (19, 6.5f, 22, 13));
}

TEST (ThreeWaySwitch, NearestStopAndTies)
{
    struct Row { int h; float y; int stop; };
    const Row rows[] = {
        { 60, 26.0f, 0 },   // 4 from stop 0 against 4.5 from stop 1
        { 60, 25.75f, 0 },  // halfway between 0 and 1 keeps the lower
        { 60, 17.25f, 1 },  // halfway between 1 and 2 keeps the lower
        { 60, 17.0f, 2 },   { 60, 21.5f, 1 }, { 60, -50.0f, 2 }, { 60, 500.0f, 0 },
        { 20, 0.0f, 0 },    // all stops meet: the lowest wins
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.h) + " px at " + juce::String (row.y));
        EXPECT_EQ (vt::ZavikThreeWaySwitch::nearestStop (row.y, row.h), row.stop);
    }
}

TEST_F (SwitchFixture, PositionFollowsTheParameter)
{
    // Read before anything is set, so this is the parameter's default.
    EXPECT_EQ (sw.position(), 1);
    for (int k : { 0, 2, 1 })
    {
        setStop (k);
        EXPECT_EQ (sw.position(), k);
    }
    EXPECT_EQ (sw.stopLabel (0), "0");
    EXPECT_EQ (sw.stopLabel (1), "0.5");
    EXPECT_EQ (sw.stopLabel (2), "1");
}

TEST_F (SwitchFixture, OneGesturePerDragAndNoValueForTheSameStop)
{
    setStop (1);
    vt::test::pressAt (sw, at (30.0f)); // stop 0
    EXPECT_TRUE (gestures.open());
    EXPECT_EQ (sw.position(), 0);
    vt::test::dragTo (sw, at (29.0f)); // still stop 0
    vt::test::dragTo (sw, at (21.5f)); // stop 1
    vt::test::dragTo (sw, at (22.0f)); // still stop 1
    vt::test::dragTo (sw, at (13.0f)); // stop 2
    vt::test::releaseAt (sw, at (13.0f));
    EXPECT_EQ (sw.position(), 2);
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_TRUE (gestures.wellPaired());
    // Stops 0, 1 and 2 were each entered once from a different stop; the two drags within a stop
    // add nothing.
    EXPECT_EQ (gestures.valueChanges(), 3);

    // A press on the stop already set is a gesture without a value.
    vt::test::clickAt (sw, at (13.0f));
    EXPECT_EQ (gestures.begins(), 2);
    EXPECT_EQ (gestures.valueChanges(), 3);
    EXPECT_TRUE (gestures.wellPaired());
}

TEST_F (SwitchFixture, AltClickSetsTheDefaultAsOneGesture)
{
    setStop (2);
    // The press lands on stop 0 while the parameter is at 2, so ending at 1 can only come from the
    // default.
    vt::test::pressAt (sw, at (30.0f), alt);
    EXPECT_EQ (sw.position(), 1);
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_FALSE (gestures.open());
    // Dragging and releasing with Alt held do nothing more.
    vt::test::dragTo (sw, at (30.0f), alt);
    vt::test::releaseAt (sw, at (30.0f), alt);
    EXPECT_EQ (sw.position(), 1);
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_EQ (gestures.valueChanges(), 1);
}

TEST_F (SwitchFixture, AltPressedDuringADragStillEndsItsGesture)
{
    setStop (1);
    vt::test::pressAt (sw, at (13.0f));
    // Without Alt this position would select stop 0.
    vt::test::dragTo (sw, at (30.0f), alt); // ignored while Alt is held
    EXPECT_EQ (sw.position(), 2);
    vt::test::releaseAt (sw, at (30.0f), alt);
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_TRUE (gestures.wellPaired());
}

TEST_F (SwitchFixture, PaintShowsTheParameterStop)
{
    setStop (0);
    vt::test::pumpMessages (30);
    EXPECT_EQ (sw.position(), 0);
    const auto before = vt::test::paintComponent (sw, 1.0f, 0);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (2.0f));
    vt::test::pumpMessages (30);
    const auto after = vt::test::paintComponent (sw, 1.0f, 0);
    // The thumb moved from the bottom stop to the top one.
    const auto thumbTop = vt::ZavikThreeWaySwitch::thumbBounds (2, 60, 60).getCentre().toInt();
    // The thumb's centre, (30, 13), is used directly as a pixel position, which fits an image
    // painted at scale 1.
    EXPECT_NE (before.getPixelAt (thumbTop.x, thumbTop.y), after.getPixelAt (thumbTop.x, thumbTop.y));
}

TEST (ThreeWaySwitch, MissingParameterLeavesTheSwitchInert)
{
    vt::ZavikLook look;
    vt::test::ParameterHost host (keyTrackLayout());
    vt::ZavikThreeWaySwitch sw (look, host.tree(), "noSuchParameter", "KEY TRACK", {});
    sw.setBounds (0, 0, 60, 60);
    EXPECT_EQ (sw.parameter, nullptr);
    EXPECT_EQ (sw.attachment, nullptr);
    EXPECT_EQ (sw.position(), 0);
    EXPECT_EQ (sw.stopLabel (0) + sw.stopLabel (1) + sw.stopLabel (2), "012");

    // The counter watches the parameter that does exist, to show that the unbound switch does not
    // touch it either.
    vt::test::GestureCounter gestures (host.parameter ("keyTrack"));
    vt::test::pressAt (sw, { 30.0f, 13.0f });
    vt::test::dragTo (sw, { 30.0f, 30.0f });
    vt::test::releaseAt (sw, { 30.0f, 30.0f });
    vt::test::pressAt (sw, { 30.0f, 13.0f }, alt);
    EXPECT_EQ (sw.position(), 0);
    EXPECT_EQ (gestures.begins() + gestures.valueChanges(), 0);
}
} // namespace
