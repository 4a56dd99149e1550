/*
 * Pins what the look classes promise to their users: embedded typefaces, font heights, palette and
 * framework colours, gradient arithmetic, style properties and the embedded logo. Looks and
 * components are built afresh in each test that uses them, so a test may change a look's public
 * members without affecting the next. Tables pair inputs with expected values, and SCOPED_TRACE
 * names the row that failed. Style values travel as named properties on a component, and readStyle
 * gathers them into one struct.
 */
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"

#include <gtest/gtest.h>

namespace
{
// Keeps the alpha digits in the text, so colours that differ only in opacity compare unequal and a
// failure prints readable hex.
juce::String hex (juce::Colour c)
{
    return c.toDisplayString (true);
}

TEST (DesignSystem, EmbeddedFacesLoadFromMemory)
{
    DesignSystem look;
    // ASSERT rather than EXPECT: the lines below dereference both faces, so a failed load has to
    // end the test here.
    ASSERT_NE (look.regularFace, nullptr);
    ASSERT_NE (look.mediumFace, nullptr);
    EXPECT_EQ (look.regularFace->getName(), "Inter");
    EXPECT_EQ (look.mediumFace->getName(), "Inter");
    EXPECT_EQ (look.regularFace->getStyle(), "Regular");
    EXPECT_EQ (look.mediumFace->getStyle(), "Medium");

    // Real outlines come from the embedded data, not from a stand-in face.
    for (const auto& font : { look.regularFont (20.0f), look.mediumFont (20.0f) })
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "R", 0.0f, 0.0f);
        juce::Path outline;
        glyphs.createPath (outline);
        EXPECT_FALSE (outline.isEmpty());
    }
    // The two weights differ: the medium face's letters are wider.
    EXPECT_GT (look.mediumFont (20.0f).getStringWidthFloat ("MAKE OUTPUT"),
               look.regularFont (20.0f).getStringWidthFloat ("MAKE OUTPUT"));
}

TEST (DesignSystem, FontsAreTheEmbeddedFacesAtExactlyTheHeightAsked)
{
    DesignSystem look;
    // The requested height must not be multiplied by this member: with it at 2, asking for 16
    // still gives 16.
    look.fontScale = 2.0f;
    struct Row { float asked, height; };
    // Heights are held between 0.1 and 10000, so 0.01 and -3 both come out as 0.1, and 20000 as
    // 10000.
    const Row rows[] = { { 16.0f, 16.0f }, { 9.5f, 9.5f }, { 0.01f, 0.1f }, { -3.0f, 0.1f }, { 20000.0f, 10000.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.asked);
        const auto regular = look.regularFont (row.asked);
        const auto medium = look.mediumFont (row.asked);
        EXPECT_FLOAT_EQ (regular.getHeight(), row.height);
        EXPECT_FLOAT_EQ (medium.getHeight(), row.height);
        // Compares the typeface objects, not their names, because an installed system font called
        // Inter would satisfy a name check.
        EXPECT_EQ (regular.getTypefacePtr().get(), look.regularFace.get());
        EXPECT_EQ (medium.getTypefacePtr().get(), look.mediumFace.get());
        // The weight comes from the medium face itself, so the font must not also carry a bold
        // style.
        EXPECT_FALSE (medium.isBold());
    }
    // Extra kerning, which the pills and widgets add, keeps the embedded face.
    EXPECT_EQ (look.mediumFont (12.0f).withExtraKerningFactor (0.08f).getTypefacePtr().get(), look.mediumFace.get());
}

TEST (DesignSystem, PaletteAndFrameworkColours)
{
    DesignSystem look;
    struct Row { int index; juce::uint32 argb; };
    const Row palette[] = { { 1, 0xffedf2f5 }, { 8, 0xff13ad9a }, { 10, 0xff2a3a4a }, { 11, 0xff6a7a8a }, { 35, 0xf0202030 } };
    for (const auto& row : palette)
    {
        SCOPED_TRACE (row.index);
        EXPECT_EQ (hex (look.palette[(size_t) row.index]), hex (juce::Colour (row.argb)));
    }

    struct Id { int id; juce::uint32 argb; };
    // Several ids share values with the palette rows above: rotary fill with entry 8, its outline
    // with 1, the thumb with 10, the off text with 11 and the tooltip background with 35. A colour
    // change may therefore touch both tables.
    const Id ids[] = {
        { juce::Slider::rotarySliderFillColourId, 0xff13ad9a }, { juce::Slider::rotarySliderOutlineColourId, 0xffedf2f5 },
        { juce::Slider::thumbColourId, 0xff2a3a4a },            { juce::TextButton::buttonColourId, 0xffedf2f5 },
        { juce::TextButton::textColourOnId, 0xff2a3a4a },       { juce::TextButton::textColourOffId, 0xff6a7a8a },
        { juce::TooltipWindow::backgroundColourId, 0xf0202030 }, { juce::TooltipWindow::textColourId, 0xffffffff },
        { juce::TooltipWindow::outlineColourId, 0x00000000 },
    };
    for (const auto& row : ids)
    {
        SCOPED_TRACE (juce::String::toHexString (row.id));
        EXPECT_EQ (look.findColour (row.id).getARGB(), row.argb);
    }
}

TEST (DesignSystem, GradientPairHelpers)
{
    vt::ZavikLook look;
    EXPECT_EQ (look.gradientColour1.getARGB(), 0xff7a2cffu);
    EXPECT_EQ (look.gradientColour2.getARGB(), 0xffff2bd6u);

    look.gradientColour1 = juce::Colour (0xff000000);
    // The channels 200, 100 and 10 halve without a remainder, so the midpoint can be written out
    // exactly below.
    look.gradientColour2 = juce::Colour (0xffc8640a);
    struct Row { float t; juce::Colour expected; };
    // Positions outside 0 to 1 give the nearer end colour: -0.5 acts as 0 and 2 acts as 1.
    const Row rows[] = {
        { -0.5f, look.gradientColour1 }, { 0.0f, look.gradientColour1 },
        { 0.5f, look.gradientColour1.interpolatedWith (look.gradientColour2, 0.5f) },
        { 1.0f, look.gradientColour2 },  { 2.0f, look.gradientColour2 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.t);
        EXPECT_EQ (hex (look.gradientColourAt (row.t)), hex (row.expected));
    }
    // The table's middle row takes its expectation from interpolatedWith; this literal checks the
    // same point independently: 0xc8 becomes 0x64, 0x64 becomes 0x32 and 0x0a becomes 0x05.
    EXPECT_EQ (hex (look.gradientColourAt (0.5f)), hex (juce::Colour (0xff643205)));

    // The gradient runs from the bottom left corner to the top right: x from 10 to 10 + 100, y
    // from 20 + 50 up to 20.
    const auto fill = look.gradientFill ({ 10.0f, 20.0f, 100.0f, 50.0f });
    EXPECT_EQ (fill.point1, juce::Point<float> (10.0f, 70.0f));
    EXPECT_EQ (fill.point2, juce::Point<float> (110.0f, 20.0f));
    EXPECT_FALSE (fill.isRadial);
    ASSERT_EQ (fill.getNumColours(), 2);
    EXPECT_EQ (fill.getColour (0), look.gradientColour1);
    EXPECT_EQ (fill.getColour (1), look.gradientColour2);
}

TEST (DesignSystem, StylePropertiesReadWithTheirDefaults)
{
    // A component without properties must read the same as one that spells the defaults out. The
    // middle gradient colour has no default colour, so it is left unset in both.
    juce::Component bare, explicitDefaults, set;
    auto& p = explicitDefaults.getProperties();
    for (auto id : { "ds_accent", "ds_gradStart", "ds_gradEnd", "ds_buttonAccent" })
        p.set (id, "ff13ad9a");
    p.set ("ds_buttonStyle", -1);
    p.set ("ds_fontScale", 1.0);
    p.set ("ds_detentPositions", "");

    const auto a = DesignSystem::readStyle (bare), b = DesignSystem::readStyle (explicitDefaults);
    for (const auto& s : { a, b })
    {
        EXPECT_EQ (s.accent.getARGB(), 0xff13ad9au);
        EXPECT_EQ (s.gradStart.getARGB(), 0xff13ad9au);
        EXPECT_FALSE (s.gradMid.has_value());
        EXPECT_EQ (s.gradEnd.getARGB(), 0xff13ad9au);
        EXPECT_EQ (s.buttonAccent.getARGB(), 0xff13ad9au);
        EXPECT_FALSE (s.bipolar || s.macroGlow || s.whiteTicks || s.browserKey || s.darkKey || s.lcdKey || s.litKey
                      || s.keyOwnText || s.lcd || s.insetField);
        EXPECT_TRUE (s.detentPositions.empty());
        EXPECT_EQ (s.modOffset, 0.0);
        EXPECT_EQ (s.buttonStyle, -1);
        EXPECT_EQ (s.toggleStyle, -1);
        EXPECT_EQ (s.fontScale, 1.0);
    }

    // Colour texts skip what is not a hex digit; detents are a comma list.
    set.getProperties().set ("ds_accent", "#FF00ff00");
    // The leading 0 is itself a hex digit but adds nothing to the value, so once the x is skipped
    // 0x80102030 remains.
    set.getProperties().set ("ds_gradMid", "0x80102030");
    set.getProperties().set ("ds_detentPositions", "0, 0.5 ,1");
    const auto c = DesignSystem::readStyle (set);
    EXPECT_EQ (c.accent.getARGB(), 0xff00ff00u);
    // Dereferencing an empty optional is undefined, so the test stops here if no colour was read.
    ASSERT_TRUE (c.gradMid.has_value());
    EXPECT_EQ (c.gradMid->getARGB(), 0x80102030u);
    EXPECT_EQ (c.detentPositions, (std::vector<double> { 0.0, 0.5, 1.0 }));
}

TEST (DesignSystem, LogoAndDisplayFaceAreEmbedded)
{
    const auto logoBytes = vt::logoData();
    const auto logo = juce::ImageCache::getFromMemory (logoBytes.data, (int) logoBytes.size);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 600);
    EXPECT_EQ (logo.getHeight(), 100);
    EXPECT_TRUE (logo.hasAlphaChannel());

    const auto face = vt::displayFaceData();
    auto display = juce::Typeface::createSystemTypefaceFor (face.data, face.size);
    ASSERT_NE (display, nullptr);
    EXPECT_TRUE (display->getName().isNotEmpty());
    // The display face has to be a family of its own, not the text face under another accessor.
    EXPECT_NE (display->getName(), "Inter");
}
} // namespace
