#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/ZavikKnob.h"

#include <gtest/gtest.h>

namespace
{
using vt::ZavikKnob;
using namespace vt::test;

juce::AudioProcessorValueTreeState::ParameterLayout knobLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // -10..10 in steps of 0.01, default 0: linear, so proportions read directly.
    layout.add (std::make_unique<juce::AudioParameterFloat> ("gain", "Gain", juce::NormalisableRange<float> (-10.0f, 10.0f, 0.01f),
                                                             0.0f, juce::AudioParameterFloatAttributes().withLabel ("dB")));
    return layout;
}

struct KnobFixture : ::testing::Test
{
    vt::ZavikLook look;
    ParameterHost host { knobLayout() };
    juce::RangedAudioParameter& gain = host.parameter ("gain");
    ZavikKnob knob { look, host.tree(), "gain", "GAIN", "tip", 1, false, false };

    KnobFixture() { knob.setBounds (0, 0, 80, 97); } // face 80 x 80, 220 px drag

    float plain() const { return gain.convertFrom0to1 (gain.getValue()); }
    void set (float v) { gain.setValueNotifyingHost (gain.convertTo0to1 (v)); }
    ZavikKnob::Face& face() { return knob.getFace(); }
};

juce::ModifierKeys withLeft (int flags)
{
    return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | flags);
}

TEST (ZavikKnobEntry, TypedTextIsAcceptedOrRefusedByTheEntryRules)
{
    const juce::NormalisableRange<float> range (-10.0f, 10.0f, 0.5f);
    struct Row { const char* typed; std::optional<float> expected; };
    const Row rows[] = {
        { "-3.5", -3.5f },   { "+2", 2.0f },       { " 4 ", 4.0f },        { "3.2", 3.0f }, // snapped to 0.5 steps
        { ".5", 0.5f },      { "3-", {} },         { "1.2.3", {} },        { "abc", {} },
        { "", {} },          { ".", {} },          { "+-1", {} },          { "1e3", {} },
        { "10.0000005", 10.0f }, { "10.00001", {} }, { "-10.0000005", -10.0f }, { "-11", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        const auto v = ZavikKnob::entryToValue (row.typed, range, nullptr);
        ASSERT_EQ (v.has_value(), row.expected.has_value());
        if (v)
        {
            EXPECT_FLOAT_EQ (*v, *row.expected);
        }
    }

    // A text hook decides instead of the range; its value is still clamped, and an empty answer refuses.
    auto doubled = [] (double n) -> std::optional<float> { if (n < 0) return {}; return (float) n * 2.0f; };
    EXPECT_FLOAT_EQ (*ZavikKnob::entryToValue ("3", range, doubled), 6.0f);
    EXPECT_FLOAT_EQ (*ZavikKnob::entryToValue ("40", range, doubled), 10.0f);
    EXPECT_FALSE (ZavikKnob::entryToValue ("-1", range, doubled).has_value());
    EXPECT_FALSE (ZavikKnob::entryToValue ("x", range, doubled).has_value());
}

TEST (ZavikKnobEntry, EditTextAndUnits)
{
    struct EditRow { float value, interval; const char* text; };
    for (const auto& row : { EditRow { 0.5f, 0.01f, "0.5" }, EditRow { 2.0f, 0.01f, "2" }, EditRow { -1.25f, 0.0f, "-1.25" },
                             EditRow { 10.0f, 0.1f, "10" }, EditRow { 6.6f, 1.0f, "7" }, EditRow { 0.0f, 0.01f, "0" } })
        EXPECT_EQ (ZavikKnob::editText (row.value, row.interval), row.text) << row.value;

    struct UnitRow { const char* text; const char* unit; const char* shown; };
    for (const auto& row : { UnitRow { "12", "cents", "12 c" }, UnitRow { "50", "%", "50%" }, UnitRow { "3", "dB", "3 dB" },
                             UnitRow { "3 dB", "dB", "3 dB" }, UnitRow { "7", "", "7" } })
        EXPECT_EQ (ZavikKnob::withUnit (row.text, row.unit), row.shown) << row.text << " " << row.unit;
}

TEST_F (KnobFixture, TypedEntryCommitsOnceOrStaysOpenInOrange)
{
    GestureCounter gestures (gain);
    set (1.5f);
    gestures.reset();

    knob.getFace().mouseDoubleClick (mouseEventFor (face(), { 40, 40 }));
    auto& field = knob.getEntryField();
    ASSERT_TRUE (field.isVisible());
    EXPECT_EQ (field.getText(), "1.5");

    // Typing is limited to eight characters of the number alphabet.
    field.setText ({}, false);
    field.insertTextAtCaret ("12x3456789");
    EXPECT_EQ (field.getText(), "12345678");

    // Return on a refused entry keeps the field open with the warning outline.
    field.setText ("1-2", false);
    field.onReturnKey();
    EXPECT_TRUE (field.isVisible());
    EXPECT_EQ (field.findColour (juce::TextEditor::outlineColourId), juce::Colour (0xffff8c2e));
    EXPECT_EQ (gestures.begins(), 0);

    // Return on a good one sets the parameter in one gesture and closes.
    field.setText (" -2.5 ", false);
    field.onReturnKey();
    EXPECT_FALSE (field.isVisible());
    EXPECT_FLOAT_EQ (plain(), -2.5f);
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_EQ (gestures.valueChanges(), 1);
    EXPECT_TRUE (gestures.wellPaired());

    // Reopening resets the outline; Escape and focus loss with a refused text close without a change.
    knob.getFace().mouseDoubleClick (mouseEventFor (face(), { 40, 40 }));
    EXPECT_NE (field.findColour (juce::TextEditor::outlineColourId), juce::Colour (0xffff8c2e));
    field.setText ("5", false);
    field.onEscapeKey();
    EXPECT_FALSE (field.isVisible());
    knob.getFace().mouseDoubleClick (mouseEventFor (face(), { 40, 40 }));
    field.setText ("99", false);
    field.onFocusLost();
    EXPECT_FALSE (field.isVisible());
    EXPECT_FLOAT_EQ (plain(), -2.5f);
    EXPECT_EQ (gestures.begins(), 1);
}

TEST_F (KnobFixture, DragIsOneGestureAndShiftDragsFourTimesFinerWithoutJumping)
{
    GestureCounter gestures (gain);
    const juce::Point<float> start (40, 40);
    pressAt (face(), start);
    dragTo (face(), start.translated (22, 0)); // 22 of 220 px: a tenth of the range
    EXPECT_NEAR (plain(), 2.0f, 0.011f);

    // Shift pressed without moving: no jump.
    dragTo (face(), start.translated (22, 0), withLeft (juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR (plain(), 2.0f, 0.011f);
    EXPECT_TRUE (face().isFineDrag());
    // 44 px with Shift: a fortieth of the range times two.
    dragTo (face(), start.translated (66, 0), withLeft (juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR (plain(), 3.0f, 0.011f);
    // Up counts as much as right.
    dragTo (face(), start.translated (66, -44), withLeft (juce::ModifierKeys::shiftModifier));
    EXPECT_NEAR (plain(), 4.0f, 0.011f);

    // Shift released: re-anchored where the pointer is, full speed again, still no jump.
    dragTo (face(), start.translated (66, -44));
    EXPECT_NEAR (plain(), 4.0f, 0.011f);
    dragTo (face(), start.translated (88, -44));
    EXPECT_NEAR (plain(), 6.0f, 0.011f);
    releaseAt (face(), start.translated (88, -44));
    EXPECT_FALSE (face().isFineDrag());

    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_EQ (gestures.ends(), 1);
    EXPECT_TRUE (gestures.wellPaired());
    EXPECT_GT (gestures.valueChanges(), 3);
}

TEST_F (KnobFixture, FineDragProportionFollowsTheAnchor)
{
    const juce::Point<float> a (10, 10);
    struct Row { juce::Point<float> at; bool bar, shift; double expected; };
    const Row rows[] = {
        { { 32, 10 }, false, false, 0.6 },  { { 32, 10 }, false, true, 0.525 }, { { 10, -12 }, false, false, 0.6 },
        { { 10, -12 }, true, false, 0.5 },  { { 1000, 10 }, false, false, 1.0 }, { { -1000, 10 }, false, true, 0.0 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (ZavikKnob::fineDragProportion (0.5, a, row.at, row.bar, 220, row.shift), row.expected, 1e-9)
            << row.at.toString() << " bar " << row.bar << " shift " << row.shift;
}

TEST_F (KnobFixture, AltClickResetsUnlessTheHookTakesIt)
{
    set (7.0f);
    GestureCounter gestures (gain);
    pressAt (face(), { 40, 40 }, withLeft (juce::ModifierKeys::altModifier));
    EXPECT_FLOAT_EQ (plain(), 0.0f);
    EXPECT_EQ (gestures.begins(), 1);
    EXPECT_TRUE (gestures.wellPaired());

    set (7.0f);
    int altClicks = 0;
    knob.onAltClick = [&] { ++altClicks; };
    pressAt (face(), { 40, 40 }, withLeft (juce::ModifierKeys::altModifier));
    EXPECT_EQ (altClicks, 1);
    EXPECT_FLOAT_EQ (plain(), 7.0f);
    // An Alt drag does not move the value either.
    dragTo (face(), { 90, 40 }, withLeft (juce::ModifierKeys::altModifier));
    EXPECT_FLOAT_EQ (plain(), 7.0f);
}

TEST_F (KnobFixture, DisabledKnobShowsDashesAndIgnoresClicksAndEntry)
{
    set (3.0f);
    EXPECT_EQ (knob.valueText(), "3.00 dB");
    knob.valueToText = [] { return juce::String ("three"); };
    EXPECT_EQ (knob.valueText(), "three");
    knob.valueToText = [] { return juce::String(); }; // empty hook text falls back to the parameter's
    EXPECT_EQ (knob.valueText(), "3.00 dB");

    int rightClicks = 0;
    knob.onRightClick = [&] { ++rightClicks; };
    pressAt (face(), { 40, 40 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (rightClicks, 1);

    juce::Component parent;
    parent.addAndMakeVisible (knob);
    parent.setEnabled (false);
    EXPECT_EQ (knob.valueText(), "--");
    pressAt (face(), { 40, 40 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (rightClicks, 1);
    knob.getFace().mouseDoubleClick (mouseEventFor (face(), { 40, 40 }));
    EXPECT_FALSE (knob.getEntryField().isVisible());
    parent.removeChildComponent (&knob);
}

TEST_F (KnobFixture, BadgeShowsWhileRoutesExistAndMutedRoutesDrawNoModulation)
{
    EXPECT_FALSE (knob.getBadge().isVisible());
    struct Row { int count; bool muted; float amount; bool changed, badge, modulation; };
    const Row rows[] = {
        { 0, false, 0.0f, false, false, false },
        { 2, false, 0.2f, true, true, true },
        { 2, false, 0.2003f, false, true, true }, // under the repaint threshold
        { 2, true, 0.0f, true, true, false },
        { 2, false, 0.0004f, true, true, false }, // too small to draw
        { 0, false, 0.0f, true, false, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.count) + (row.muted ? " muted " : " ") + juce::String (row.amount));
        EXPECT_EQ (knob.setModulation (row.count, row.muted, row.amount), row.changed);
        EXPECT_EQ (knob.getBadge().isVisible(), row.badge);
        EXPECT_EQ (knob.modulationShown(), row.modulation);
    }

    // The muted ring and number are grey: no pixel of the badge carries the gradient's colour.
    auto colouredPixels = [this]
    {
        const auto image = paintComponent (knob.getBadge(), 2.0f, 0);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 40 && c.getSaturation() > 0.5f && c.getBrightness() > 0.4f)
                    ++n;
        return n;
    };
    knob.setModulation (3, false, 0.1f);
    EXPECT_GT (colouredPixels(), 10);
    knob.setModulation (3, true, 0.0f);
    EXPECT_EQ (colouredPixels(), 0);
}

TEST (KnobLayout, BadgeOnTheUpperRightDiagonalAndValueTextSize)
{
    struct Row
    {
        const char* what;
        int w, h;
        bool large, bar;
        juce::Rectangle<int> face, badge;
    };
    const Row rows[] = {
        { "the editor's small knob", 72, 82, false, false, { 3, 0, 65, 65 }, { 51, 0, 16, 16 } },
        { "MOVEMENT", 176, 216, true, false, { 0, 0, 176, 176 }, { 143, 12, 20, 20 } },
        { "an LFO knob", 62, 70, false, false, { 4, 0, 53, 53 }, { 42, 0, 16, 16 } },
        { "FLUCTUATIONS as a bar", 172, 44, false, true, { 0, 0, 172, 26 }, { 156, 29, 16, 16 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto l = ZavikKnob::layoutFor (row.w, row.h, row.large, row.bar);
        EXPECT_EQ (l.face, row.face);
        EXPECT_EQ (l.badge, row.badge);
    }

    struct Size
    {
        float diameter;
        bool large;
        int characters;
        float height;
    };
    const Size sizes[] = {
        { 176.0f, true, 8, 0.17f * 176.0f }, { 65.0f, false, 5, 13.0f }, { 65.0f, false, 6, 0.17f * 65.0f },
        { 40.0f, false, 3, 9.5f },           { 100.0f, false, 3, 15.0f },
    };
    for (const auto& size : sizes)
        EXPECT_FLOAT_EQ (ZavikKnob::valueTextHeight (size.diameter, size.large, size.characters), size.height)
            << size.diameter << (size.large ? " large " : " ") << size.characters;
}

TEST_F (KnobFixture, SlowModulationDriftAddsUpToARepaint)
{
    // 0.06 over 150 ticks: each step lies under the threshold, the sum far over it.
    knob.setModulation (1, false, 0.1f);
    int repaints = 0;
    float amount = 0.1f;
    for (int tick = 0; tick < 150; ++tick)
    {
        amount += 0.0004f;
        repaints += knob.setModulation (1, false, amount) ? 1 : 0;
    }
    EXPECT_GE (repaints, 40);
    EXPECT_LE (repaints, 150);
    EXPECT_NEAR (knob.repaintedAmount, amount, 5.0e-4f);
}

TEST_F (KnobFixture, PaintsInsideItsBoundsAtBothScales)
{
    ZavikKnob bar { look, host.tree(), "gain", "FLUCTUATIONS", "tip", 2, false, false };
    bar.useHorizontalBar();
    bar.setBounds (0, 0, 200, 44); // a face 26 px high holds the thumb with its shadow
    ZavikKnob big { look, host.tree(), "gain", "MOVEMENT", "tip", 0, true, true };
    big.setBounds (0, 0, 176, 216);
    big.captionLift = 5;
    big.valueSubText = [] { return juce::String ("1/4 bar"); };
    knob.setModulation (2, false, 0.3f);
    bar.setModulation (1, false, -0.2f);
    set (4.0f);
    struct Row { const char* name; juce::Component* c; };
    for (const auto& row : { Row { "knob", &knob }, Row { "bar", &bar }, Row { "large", &big } })
        for (float scale : { 1.0f, 1.5f })
        {
            SCOPED_TRACE (juce::String (row.name) + " " + juce::String (scale));
            const auto image = paintComponent (*row.c, scale);
            const auto stats = statsOf (image, scale);
            EXPECT_GT (stats.paintedPixels, 200);
            EXPECT_EQ (stats.pixelsOutside, 0);
            EXPECT_GT (stats.distinctColours, 10);
            writeSnapshot (image, juce::String ("knob-") + row.name + "-x" + juce::String (scale));
            // The face alone: its glow, shadow and thumb stay inside the face's own bounds.
            auto& face = static_cast<ZavikKnob*> (row.c)->getFace();
            EXPECT_EQ (statsOf (paintComponent (face, scale), scale).pixelsOutside, 0);
        }
}

TEST (ZavikKnobMissing, AParameterThatDoesNotExistLeavesAKnobThatStillDraws)
{
    vt::ZavikLook look;
    ParameterHost host { knobLayout() };
    ZavikKnob knob { look, host.tree(), "nothing", "NONE", "", 0, false, false };
    knob.setBounds (0, 0, 60, 77);
    EXPECT_EQ (knob.getParameter(), nullptr);
    EXPECT_EQ (knob.valueText(), "");
    pressAt (knob.getFace(), { 30, 30 }, withLeft (juce::ModifierKeys::altModifier));
    knob.getFace().mouseDoubleClick (mouseEventFor (knob.getFace(), { 30, 30 }));
    EXPECT_FALSE (knob.getEntryField().isVisible());
    EXPECT_GT (statsOf (paintComponent (knob, 1.0f), 1.0f).paintedPixels, 100);
}
//==================================================================================================
// The rotary face's fixed parts come from an image in device pixels: at every size, window scale, value and
// sub-pixel origin the knob must look as drawn from scratch, and a change of colours, enablement, scale or phase
// must make the image again, never show the old one.

// Where the knob lands: the window's scale and the knob's origin in device pixels (whole and fraction).
struct Placement
{
    float scale;
    juce::Point<float> origin;
};

// The knob painted over a patterned backdrop, its rotary face's fixed parts from the image or from scratch.
juce::Image render (ZavikKnob& knob, Placement at, bool cached)
{
    juce::Image frame (juce::Image::ARGB, (int) std::ceil ((float) knob.getWidth() * at.scale + at.origin.x) + 2,
                       (int) std::ceil ((float) knob.getHeight() * at.scale + at.origin.y) + 2, true);
    juce::Graphics g (frame);
    g.setGradientFill ({ juce::Colour (0xff1b1530), 0.0f, 0.0f, juce::Colour (0xff6a5a8c), (float) frame.getWidth(),
                         (float) frame.getHeight(), false });
    g.fillAll();
    g.addTransform (juce::AffineTransform::scale (at.scale).translated (at.origin));
    knob.getFace().cacheFixedParts = cached;
    knob.paintEntireComponent (g, true);
    return frame;
}

// Composing the fixed parts over a transparent image first rounds antialiased edges by a level or two; a face
// drawn at another phase or from a stale look differs by tens of levels.
constexpr int tolerance = 3;

// The cached knob against the one drawn from scratch, at the same value and placement; the largest difference.
int compare (ZavikKnob& knob, Placement at)
{
    const auto cached = render (knob, at, true);
    return worstDifference (cached, render (knob, at, false));
}

TEST_F (KnobFixture, FaceLooksAsDrawnFromScratchAtEverySizeScaleValueAndSubPixelOrigin)
{
    struct Size
    {
        int width, height, style;
        bool large;
    };
    const Size sizes[] = { { 60, 77, 1, false }, { 80, 97, 0, false }, { 176, 216, 2, true } };
    const float scales[] = { 1.0f, 1.25f, 1.5f, 2.0f };
    const juce::Point<float> origins[] = { { 6.0f, 4.0f }, { 6.5f, 4.5f }, { 7.25f, 3.75f }, { 5.37f, 4.81f } };
    const float values[] = { 2.5f, -10.0f, 10.0f, -3.7f };
    int worst = 0;
    for (const auto& size : sizes)
    {
        ZavikKnob shown { look, host.tree(), "gain", "GAIN", "tip", size.style, false, size.large };
        shown.setBounds (0, 0, size.width, size.height);
        for (float scale : scales)
            for (auto origin : origins)
            {
                const int buildsBefore = shown.getFace().getFixedLayer().builds;
                for (float value : values)
                {
                    set (value);
                    const Placement at { scale, origin };
                    const int difference = compare (shown, at);
                    worst = std::max (worst, difference);
                    EXPECT_LE (difference, tolerance) << size.width << " x " << size.height << " at scale " << scale
                                                      << ", origin " << origin.x << ", " << origin.y << ", value " << value;
                }
                // One image for the placement, whatever the values drawn over it.
                EXPECT_EQ (shown.getFace().getFixedLayer().builds - buildsBefore, 1)
                    << size.width << " x " << size.height << " at scale " << scale << ", origin " << origin.x << ", "
                    << origin.y;
            }
    }
    std::printf ("largest difference from the face drawn from scratch: %d levels\n", worst);
}

TEST_F (KnobFixture, FaceImageIsMadeAgainOnAChangeOfColoursEnablementScaleOrPhase)
{
    struct Row
    {
        const char* change;
        std::function<void (ZavikKnob&, Placement&)> apply;
    };
    const Row rows[] = {
        { "first colour", [this] (ZavikKnob&, Placement&) { look.gradientColour1 = juce::Colour (0xff20e0a0); } },
        { "second colour", [this] (ZavikKnob&, Placement&) { look.gradientColour2 = juce::Colour (0xffff3060); } },
        { "disabled", [] (ZavikKnob& k, Placement&) { k.setEnabled (false); } },
        { "scale 150 % to 125 %", [] (ZavikKnob&, Placement& at) { at.scale = 1.25f; } },
        { "half a pixel right", [] (ZavikKnob&, Placement& at) { at.origin.x += 0.5f; } },
        { "a third of a pixel down", [] (ZavikKnob&, Placement& at) { at.origin.y += 0.33f; } },
        { "a whole pixel left", [] (ZavikKnob&, Placement& at) { at.origin.x -= 1.0f; } },
        { "resized", [] (ZavikKnob& k, Placement&) { k.setSize (70, 87); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.change);
        vt::ZavikLook freshLook;
        look.gradientColour1 = freshLook.gradientColour1;
        look.gradientColour2 = freshLook.gradientColour2;
        ZavikKnob shown { look, host.tree(), "gain", "GAIN", "tip", 1, false, false };
        shown.setBounds (0, 0, 80, 97);
        set (4.0f);
        Placement at { 1.5f, { 6.0f, 4.0f } };
        render (shown, at, true);
        ASSERT_EQ (shown.getFace().getFixedLayer().builds, 1);

        row.apply (shown, at);
        EXPECT_LE (compare (shown, at), tolerance);
        // A whole-pixel move keeps the image: it lands on the same fraction of a pixel.
        const bool wholePixel = juce::String (row.change) == "a whole pixel left";
        EXPECT_EQ (shown.getFace().getFixedLayer().builds, wholePixel ? 1 : 2);
    }
}
} // namespace
