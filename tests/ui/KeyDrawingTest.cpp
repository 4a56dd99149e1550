/*
 * Checks how keys are coloured, shaped and captioned, first for the plain design system key and
 * then for the pill styles. State flags and a style number go into helpers that return colours and
 * geometry, so nearly every rule is tested as plain values without painting. A few tests do paint,
 * to prove that the layers combine as expected and that a button without a pill style matches the
 * plain key pixel for pixel. The pill style is stored as a property on the button, and the look
 * reads it back when drawing.
 */
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"

#include <gtest/gtest.h>

namespace
{
// These match the values the palette test expects at entries 1, 8 and 11.
const juce::Colour face { 0xffedf2f5 }, teal { 0xff13ad9a }, muted { 0xff6a7a8a };

TEST (KeyDrawing, PlainTextButtonColoursByState)
{
    struct Row { bool on, down, hovered; juce::Colour fill, border; bool pressed; };
    // The states have a fixed precedence: on beats down, and down beats hovered. Hovering changes
    // nothing once the key is down or on, and both of those states count as pressed.
    const Row rows[] = {
        { false, false, false, face, muted.withAlpha (0.45f), false },
        { false, false, true, face.brighter (0.18f), teal.withAlpha (0.55f), false },
        { false, true, false, face.overlaidWith (teal.withAlpha (0.32f)), teal.withAlpha (0.85f), true },
        { false, true, true, face.overlaidWith (teal.withAlpha (0.32f)), teal.withAlpha (0.85f), true },
        { true, false, false, teal.withAlpha (0.67f), teal, true },
        { true, true, true, teal.withAlpha (0.67f), teal, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("on ") + (row.on ? "1" : "0") + " down " + (row.down ? "1" : "0") + " hovered "
                      + (row.hovered ? "1" : "0"));
        const auto k = DesignSystem::textButtonKeyColours (row.on, row.down, row.hovered);
        EXPECT_EQ (k.fill.getARGB(), row.fill.getARGB());
        EXPECT_EQ (k.border.getARGB(), row.border.getARGB());
        EXPECT_EQ (k.pressed, row.pressed);
    }
}

TEST (KeyDrawing, SmallKeyCornerAndButtonFont)
{
    // The corner grows with the height but stays between 0 and 4. The first value equals 0.22 x
    // (10 - 2) = 1.76; the same sum for 40 gives 8.36, which is held at 4, and for 1 it is
    // negative, which becomes 0.
    EXPECT_FLOAT_EQ (DesignSystem::smallKeyCorner (10.0f), 1.76f);
    EXPECT_FLOAT_EQ (DesignSystem::smallKeyCorner (40.0f), 4.0f);
    EXPECT_FLOAT_EQ (DesignSystem::smallKeyCorner (1.0f), 0.0f);

    DesignSystem look;
    juce::TextButton button ("OK");
    const auto font = look.getTextButtonFont (button, 80);
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
    EXPECT_EQ (font.getTypefacePtr().get(), look.mediumFace.get());
    button.getProperties().set ("ds_fontScale", 1.5);
    // The scale comes from the button's own property: 14 x 1.5 = 21. The button height of 10
    // passed here does not limit the font, just as 80 did not enlarge it above.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 10).getHeight(), 21.0f);
}

TEST (KeyDrawing, DisabledSmallKeyDimsItsFill)
{
    // Samples the middle of the key, away from the border and the rounded corners, so the result
    // depends only on the fill and the shadow under it.
    auto centreAlpha = [] (bool enabled)
    {
        const auto image = vt::test::paintInto (60, 30, [enabled] (juce::Graphics& g)
        { DesignSystem::drawSmallKeyBody (g, { 0.0f, 0.0f, 60.0f, 30.0f }, face, muted, false, enabled); });
        return (int) image.getPixelAt (30, 15).getAlpha();
    };
    // The fill lies over the key's own shadow (black at 0.45 under the body's middle).
    EXPECT_EQ (centreAlpha (true), 255);
    // Two layers add up here: the shadow lets 0.55 through and the fill, at 0.3, lets 0.7 through,
    // so the coverage is 1 - 0.55 x 0.7 = 0.615, or about 157 of 255. The tolerance of 2 leaves
    // room for 8-bit rounding in each layer.
    EXPECT_NEAR (centreAlpha (false), (1.0 - 0.55 * (1.0 - 0.3)) * 255, 2.0);
}

TEST (KeyDrawing, ButtonWithoutPillLooksLikeDesignSystemKey)
{
    // Both looks are declared before the button and so outlive it; a component refers to its look
    // without owning it.
    DesignSystem plain;
    vt::ZavikLook zavik;
    juce::TextButton button ("SAVE");
    button.setBounds (0, 0, 70, 24);

    for (bool on : { false, true })
    {
        button.setToggleState (on, juce::dontSendNotification);
        button.setLookAndFeel (&plain);
        // The reference is drawn again for each toggle state, since on and off have different
        // colours.
        const auto expected = vt::test::paintComponent (button, 1.0f);
        // A missing property, -1 and another negative number must all mean that the key has no
        // pill.
        for (juce::var pill : { juce::var(), juce::var (-1), juce::var (-7) })
        {
            SCOPED_TRACE (pill.toString() + (on ? " on" : " off"));
            if (pill.isVoid())
                button.getProperties().remove ("zavikPill");
            else
                button.getProperties().set ("zavikPill", pill);
            button.setLookAndFeel (&zavik);
            const auto image = vt::test::paintComponent (button, 1.0f);
            // Counts the differing pixels and checks the total once, so a mismatch gives one
            // failure with its size instead of thousands of lines.
            int differing = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    differing += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0);
        }
    }
    button.setLookAndFeel (nullptr);
}

//==================================================================================================
// Pills

TEST (PillLook, SetPillMarksTheKey)
{
    juce::TextButton key;
    // -1 is the answer for a key that was never marked, which keeps 0 free as a real style.
    EXPECT_EQ (vt::ZavikLook::pillStyleOf (key), -1);
    vt::ZavikLook::setPill (key, 2);
    // Marking a key again replaces the earlier style.
    vt::ZavikLook::setPill (key, 3);
    EXPECT_EQ (vt::ZavikLook::pillStyleOf (key), 3);
    EXPECT_TRUE (key.getProperties()["zavikPill"].isInt());
    EXPECT_EQ (key.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST (PillLook, Geometry)
{
    struct Row { int w, h; float radius; juce::Rectangle<float> body, border; juce::Rectangle<int> caption; };
    // The body is inset by 1 on each side, the border by 1.5, and the caption by 6 at the left and
    // right only. The radius fits 0.32 of the body height up to a limit of 9: 18 x 0.32 = 5.76,
    // while 38 x 0.32 = 12.16 becomes 9. In the tiny rows, sizes that would turn negative stop at
    // 0, such as the caption width 10 - 12.
    const Row rows[] = {
        { 80, 20, 5.76f, { 1, 1, 78, 18 }, { 1.5f, 1.5f, 77, 17 }, { 6, 0, 68, 20 } },
        { 80, 40, 9.0f, { 1, 1, 78, 38 }, { 1.5f, 1.5f, 77, 37 }, { 6, 0, 68, 40 } },
        { 10, 2, 0.0f, { 1, 1, 8, 0 }, { 1.5f, 1.5f, 7, 0 }, { 6, 0, 0, 2 } },
        { 1, 1, 0.0f, { 1, 1, 0, 0 }, { 1.5f, 1.5f, 0, 0 }, { 6, 0, 0, 1 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + "x" + juce::String (row.h));
        const auto g = vt::ZavikLook::pillGeometry (row.w, row.h);
        // The radius is a rounded float product and needs a tolerance; the rectangles hold whole
        // and half numbers, which floats store exactly, so they are compared for equality.
        EXPECT_NEAR (g.radius, row.radius, 1e-5);
        EXPECT_EQ (g.body, row.body);
        EXPECT_EQ (g.border, row.border);
        EXPECT_EQ (g.caption, row.caption);
    }
}

TEST (PillLook, BackgroundLayersForEveryStyleAndState)
{
    vt::ZavikLook look;
    const auto g1 = look.gradientColour1, g2 = look.gradientColour2;
    // Colour at a fraction of the way between the two gradient colours; the hover borders use it
    // at a different point for each style.
    auto mix = [&] (float p) { return g1.interpolatedWith (g2, p); };
    const juce::Colour none = juce::Colours::transparentBlack;
    using F = vt::ZavikLook::Fill;

    struct State { const char* name; bool on, hovered, down, enabled; };
    const State idle { "idle", false, false, false, true }, hover { "hover", false, true, false, true },
        down { "down", false, false, true, true }, off { "disabled", false, false, false, false },
        on { "on", true, false, false, true }, onHover { "on hover", true, true, false, true },
        onOff { "on disabled", true, false, false, false };

    struct Row
    {
        int style;
        State state;
        juce::Colour drop;
        F fill;
        juce::Colour top, bottom, border, highlight, glow;
    };
    const auto white = juce::Colours::white, black = juce::Colours::black;
    // Being on replaces the fill with the gradient pair and removes the drop and highlight.
    // Disabled multiplies a layer's own alpha by 0.45, so the 0.16 drop becomes 0.072. The hover
    // film of style 2 is an exception and keeps its 0.06 when disabled. Hovering recolours the
    // border of styles 0, 1 and 3, but not that of style 2, even when on. Style 5 draws nothing
    // until it is on.
    const Row rows[] = {
        { 0, idle, black.withAlpha (0.16f), F::vertical, juce::Colour (0xfffcfcfe), juce::Colour (0xffe2e2e9), juce::Colour (0xffc6c5d0), white.withAlpha (0.9f), none },
        { 0, hover, black.withAlpha (0.16f), F::vertical, juce::Colour (0xfffcfcfe), juce::Colour (0xffe2e2e9), mix (0.3f).withAlpha (0.55f), white.withAlpha (0.9f), none },
        { 0, down, black.withAlpha (0.16f), F::vertical, juce::Colour (0xffe6e6ec), juce::Colour (0xffdcdce3), juce::Colour (0xffc6c5d0), white.withAlpha (0.9f), none },
        { 0, off, black.withAlpha (0.16f * 0.45f), F::vertical, juce::Colour (0xfffcfcfe).withAlpha (0.45f), juce::Colour (0xffe2e2e9).withAlpha (0.45f), juce::Colour (0xffc6c5d0).withAlpha (0.45f), white.withAlpha (0.9f * 0.45f), none },
        { 0, on, none, F::gradientPair, g1, g2, juce::Colour (0xffc6c5d0), none, none },
        { 0, onHover, none, F::gradientPair, g1, g2, mix (0.3f).withAlpha (0.55f), none, none },
        { 1, idle, black.withAlpha (0.22f), F::vertical, juce::Colour (0xff2a1b48), juce::Colour (0xff140b26), juce::Colour (0xff3d2d5e), none, none },
        { 1, hover, black.withAlpha (0.22f), F::vertical, juce::Colour (0xff2a1b48), juce::Colour (0xff140b26), mix (0.6f), none, none },
        { 1, down, black.withAlpha (0.22f), F::vertical, juce::Colour (0xff2a1b48), juce::Colour (0xff140b26), juce::Colour (0xff3d2d5e), none, none },
        { 1, on, none, F::gradientPair, g1, g2, juce::Colour (0xff3d2d5e), none, none },
        { 1, onHover, none, F::gradientPair, g1, g2, mix (0.6f), none, none },
        { 2, idle, none, F::none, none, none, none, none, none },
        { 2, down, none, F::none, none, none, none, none, none },
        { 2, hover, none, F::flat, white.withAlpha (0.06f), white.withAlpha (0.06f), none, none, none },
        { 2, { "hover disabled", false, true, false, false }, none, F::flat, white.withAlpha (0.06f), white.withAlpha (0.06f), none, none, none },
        { 2, on, none, F::gradientPair, g1, g2, juce::Colour (0xff57506a), none, none },
        { 2, onHover, none, F::gradientPair, g1, g2, juce::Colour (0xff57506a), none, none },
        { 3, idle, none, F::vertical, juce::Colour (0xff403b4c), juce::Colour (0xff2e2a37), juce::Colour (0xff57506a), none, none },
        { 3, hover, none, F::vertical, juce::Colour (0xff403b4c), juce::Colour (0xff2e2a37), mix (0.5f), none, none },
        { 3, onHover, none, F::gradientPair, g1, g2, mix (0.5f), none, none },
        { 3, onOff, none, F::gradientPair, g1.withAlpha (0.45f), g2.withAlpha (0.45f), juce::Colour (0xff57506a).withAlpha (0.45f), none, none },
        { 5, idle, none, F::none, none, none, none, none, none },
        { 5, hover, none, F::none, none, none, none, none, none },
        { 5, on, none, F::gradientPair, g1, g2, juce::Colour (0xff57506a), none, none },
        { 9, onHover, none, F::gradientPair, g1, g2, juce::Colour (0xff57506a), none, none },
    };
    // Fully transparent colours can still carry different red, green and blue values, which are
    // invisible, so they are all compared as 0.
    auto argb = [] (juce::Colour c) { return c.isTransparent() ? 0u : c.getARGB(); };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.style) + " " + row.state.name);
        // Hovered comes before down here, the reverse of textButtonKeyColours. All the flags are
        // bool, so the compiler would not notice a swap.
        const auto b = look.pillBackground (row.style, row.state.on, row.state.hovered, row.state.down, row.state.enabled);
        EXPECT_EQ (argb (b.drop), argb (row.drop));
        // The offset matters only when a drop is drawn. A key held down has a shorter one, 1.5
        // instead of 2.5.
        if (! row.drop.isTransparent())
        {
            EXPECT_FLOAT_EQ (b.dropY, row.state.down ? 1.5f : 2.5f);
        }
        EXPECT_EQ (b.fill, row.fill);
        // With no fill, the two fill colours have no effect and are left unchecked.
        if (row.fill != F::none)
        {
            EXPECT_EQ (argb (b.fillTop), argb (row.top));
            EXPECT_EQ (argb (b.fillBottom), argb (row.bottom));
        }
        EXPECT_EQ (argb (b.border), argb (row.border));
        EXPECT_EQ (argb (b.highlight), argb (row.highlight));
        EXPECT_EQ (argb (b.glow), argb (row.glow));
    }
}

TEST (PillLook, GlowStyleIsTheSameInEveryState)
{
    vt::ZavikLook look;
    const auto expected = look.pillBackground (4, false, false, false, true);
    EXPECT_EQ (expected.fill, vt::ZavikLook::Fill::flat);
    EXPECT_EQ (expected.fillTop.getARGB(), 0xff0e0920u);
    EXPECT_EQ (expected.glow.getARGB(), look.gradientColour1.withAlpha (0.12f).getARGB());
    EXPECT_EQ (expected.border.getARGB(), look.gradientColourAt (0.4f).withAlpha (0.7f).getARGB());
    EXPECT_TRUE (expected.drop.isTransparent());
    // The bits of s stand for on, hovered and down, so 1 to 7 cover every combination except the
    // all-off one used as the reference; 5, for example, is on and down without hover.
    for (int s = 1; s < 8; ++s)
    {
        const auto b = look.pillBackground (4, (s & 1) != 0, (s & 2) != 0, (s & 4) != 0, true);
        EXPECT_EQ (b.fillTop.getARGB(), expected.fillTop.getARGB());
        EXPECT_EQ (b.glow.getARGB(), expected.glow.getARGB());
        EXPECT_EQ (b.border.getARGB(), expected.border.getARGB());
    }
    const auto dim = look.pillBackground (4, true, false, false, false);
    EXPECT_EQ (dim.fillTop.getAlpha(), juce::Colour (0xff0e0920).withAlpha (0.45f).getAlpha());
    // Dimming multiplies the border's own 0.7 by 0.45, giving 0.315, or an alpha of 80. Black
    // serves as well as the real colour because only the alpha is compared.
    EXPECT_EQ (dim.border.getAlpha(), juce::Colours::black.withAlpha (0.7f * 0.45f).getAlpha());
}

TEST (PillLook, CaptionColourAndFont)
{
    struct Row { int style; bool on, hovered, enabled; juce::uint32 argb; float height, kerning; };
    // On beats hovered: style 2 brightens under the pointer but turns white once on. Style 4 keeps
    // its tint in every state and is the one style here with a 15 high font and no extra kerning.
    // Style 6 has an invisible caption when on. Disabled captions keep their colour at 0.45 alpha.
    const Row rows[] = {
        { 0, false, false, true, 0xff3f3954, 12.0f, 0.08f }, { 0, true, false, true, 0xffffffff, 12.0f, 0.08f },
        { 1, false, true, true, 0xffffffff, 12.0f, 0.08f },  { 2, false, false, true, 0xff8f86a8, 11.5f, 0.08f },
        { 2, false, true, true, 0xffe9e2ff, 11.5f, 0.08f },  { 2, true, true, true, 0xffffffff, 11.5f, 0.08f },
        { 3, false, false, true, 0xffb9b3cb, 12.0f, 0.08f }, { 3, true, false, true, 0xffffffff, 12.0f, 0.08f },
        { 4, true, true, true, 0xfff2e2ff, 15.0f, 0.0f },    { 6, true, false, true, 0x00ffffff, 12.0f, 0.08f },
        { 0, false, false, false, juce::Colour (0xff3f3954).withAlpha (0.45f).getARGB(), 12.0f, 0.08f },
        { 4, false, false, false, juce::Colour (0xfff2e2ff).withAlpha (0.45f).getARGB(), 15.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.style) + (row.on ? " on" : "") + (row.hovered ? " hovered" : "")
                      + (row.enabled ? "" : " disabled"));
        const auto c = vt::ZavikLook::pillCaption (row.style, row.on, row.hovered, row.enabled);
        // Both sides reduce zero alpha to 0, so an invisible caption passes whatever its hidden
        // colour is.
        EXPECT_EQ (c.colour.getAlpha() == 0 ? 0u : c.colour.getARGB(), (row.argb >> 24) == 0 ? 0u : row.argb);
        EXPECT_FLOAT_EQ (c.height, row.height);
        EXPECT_FLOAT_EQ (c.kerning, row.kerning);
    }
}

TEST (PillLook, PillInsideDisabledParentIsDimmed)
{
    vt::ZavikLook look;
    juce::Component parent;
    juce::TextButton key ("GO");
    parent.setBounds (0, 0, 100, 40);
    parent.addAndMakeVisible (key);
    key.setBounds (0, 0, 100, 40);
    key.setLookAndFeel (&look);
    vt::ZavikLook::setPill (key, 1);

    // This pixel shows the fill alone: it is half way down, just past the rounded corner on the
    // left, and clear of the centred caption.
    const auto bright = vt::test::paintComponent (key, 1.0f, 0).getPixelAt (10, 20);
    // The key's own flag stays enabled; isEnabled also asks the parents, so the look must go by
    // that combined answer.
    parent.setEnabled (false);
    const auto dim = vt::test::paintComponent (key, 1.0f, 0).getPixelAt (10, 20);
    // The dimmed fill lies over the dimmed drop (black at 0.22 x 0.45).
    EXPECT_EQ (bright.getAlpha(), 255);
    // The drop covers 0.22 x 0.45 = 0.099 and the fill 0.45, so together they cover 1 - 0.901 x
    // 0.55 = 0.504, or about 129 of 255.
    EXPECT_NEAR (dim.getAlpha(), (1.0 - (1.0 - 0.22 * 0.45) * (1.0 - 0.45)) * 255, 2.0);
    key.setLookAndFeel (nullptr);
}
} // namespace
