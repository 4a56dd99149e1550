// The helpers other GUI tests rely on must see the faults they are used to find.
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Lets every table row swap the paint code of one component. The function must be set before the
// first paint, since calling an empty std::function throws.
struct Painter : juce::Component
{
    std::function<void (juce::Graphics&)> draw;
    void paint (juce::Graphics& g) override { draw (g); }
};

TEST (GuiTestSupport, PaintStatsSeeBlankInsideAndOutside)
{
    Painter c;
    c.setBounds (0, 0, 40, 20);
    struct Row { const char* name; std::function<void (juce::Graphics&)> draw; bool blank, outside; };
    // The last rectangle runs from (30, 10) to (60, 40), past the 40 x 20 bounds on the right and
    // below, while its first 10 x 10 units lie inside. It therefore counts as painted and as
    // outside at once.
    const Row rows[] = {
        { "nothing", [] (juce::Graphics&) {}, true, false },
        { "inside", [] (juce::Graphics& g) { g.setColour (juce::Colours::red); g.fillRect (0, 0, 40, 20); }, false, false },
        { "outside", [] (juce::Graphics& g) { g.setColour (juce::Colours::red); g.fillRect (30, 10, 30, 30); }, false, true },
    };
    for (float scale : { 1.0f, 1.5f })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (scale));
            c.draw = row.draw;
            // Both calls take the same scale, because the picture is in device pixels: at 1.5 the
            // 40 x 20 component covers 60 x 30 of them.
            const auto stats = vt::test::statsOf (vt::test::paintComponent (c, scale), scale);
            EXPECT_EQ (stats.paintedPixels == 0, row.blank);
            EXPECT_EQ (stats.pixelsOutside > 0, row.outside);
        }
}

TEST (GuiTestSupport, GestureCounterFlagsUnpairedGestures)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> ("x", "X", 0.0f, 1.0f, 0.5f));
    vt::test::ParameterHost host (std::move (layout));
    auto& p = host.parameter ("x");
    vt::test::GestureCounter counter (p);

    p.beginChangeGesture();
    // The parameter's range is 0 to 1, so the normalised value sent here equals the plain value
    // and lastValue can be compared with it directly.
    p.setValueNotifyingHost (0.25f);
    p.endChangeGesture();
    EXPECT_EQ (counter.begins(), 1);
    EXPECT_EQ (counter.ends(), 1);
    EXPECT_EQ (counter.valueChanges(), 1);
    EXPECT_FLOAT_EQ (counter.lastValue(), 0.25f);
    EXPECT_TRUE (counter.wellPaired());

    // Two begins and two ends balance in number, so comparing totals would miss this. The fault is
    // the second begin inside a gesture that is still open.
    p.beginChangeGesture();
    p.beginChangeGesture();
    p.endChangeGesture();
    p.endChangeGesture();
    EXPECT_FALSE (counter.wellPaired());
}

TEST (GuiTestSupport, SynthesisedMouseEventsReachTheHandlers)
{
    struct Recorder : juce::Component
    {
        juce::StringArray seen;
        // The modifier is recorded for the press only, which is why the drag and release entries
        // below carry no suffix.
        void mouseDown (const juce::MouseEvent& e) override { seen.add ("down " + e.position.toString() + (e.mods.isAltDown() ? " alt" : "")); }
        void mouseDrag (const juce::MouseEvent& e) override { seen.add ("drag " + e.position.toString()); }
        void mouseUp (const juce::MouseEvent& e) override { seen.add ("up " + e.position.toString()); }
    } r;
    r.setBounds (0, 0, 50, 50);
    vt::test::pressAt (r, { 3.0f, 4.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    vt::test::dragTo (r, { 5.0f, 6.0f });
    vt::test::releaseAt (r, { 7.0f, 8.0f });
    // One joined string checks the order, the number of events, their positions and the Alt key
    // together; a doubled or missing event changes it.
    EXPECT_EQ (r.seen.joinIntoString ("|"), "down 3, 4 alt|drag 5, 6|up 7, 8");
}

TEST (GuiTestSupport, PostedMessagesArePumped)
{
    bool ran = false;
    juce::MessageManager::callAsync ([&ran] { ran = true; });
    // callAsync queues the call even when made on the message thread, so the flag must still be
    // false before the pump.
    EXPECT_FALSE (ran);
    vt::test::pumpMessages (50);
    EXPECT_TRUE (ran);
}

TEST (GuiTestSupport, SnapshotsAreWrittenAsPictures)
{
    const auto image = vt::test::paintInto (12, 8, [] (juce::Graphics& g) { g.fillAll (juce::Colours::teal); });
    const auto file = vt::test::writeSnapshot (image, "support-check");
    ASSERT_TRUE (file.existsAsFile());
    const auto back = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (back.isValid());
    EXPECT_EQ (back.getWidth(), 12);
    // An exact match needs a lossless file format; teal is opaque, so premultiplied alpha adds no
    // rounding either.
    EXPECT_EQ (back.getPixelAt (3, 3).getARGB(), juce::Colours::teal.getARGB());
    // A leftover picture of the same name could satisfy the existence check in a later run.
    file.deleteFile();
}
} // namespace
