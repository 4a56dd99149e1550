/*
 * Draws the user interface in one visual style: it loads the two text faces, registers default
 * colours, and overrides the framework's painting of buttons, text fields, menus, combo boxes,
 * tooltips and alert windows. The framework calls the overrides; most of them ask a small helper
 * for colours or geometry and then paint, so that measuring and drawing agree, as with tooltips,
 * where the same text layout sizes the box and later fills it. Components tune their look through
 * named "ds_" properties, which readStyle collects into one struct. The palette, the two faces and
 * fontScale are the shared state behind the fonts and most default colours. The constructor has to
 * finish before any of it is used, because it fills the palette and faces.
 */
#include "ui/look/DesignSystem.h"

#include <VtResources.h>

namespace
{
using juce::Colour;

// The key painting reads these constants directly, while the constructor goes through the palette.
// makePalette copies the same constants into it, so a colour changed here changes in both places.
const Colour lightKeyFaceColour { 0xffedf2f5 };
const Colour accentColour { 0xff13ad9a };
const Colour inkColour { 0xff2a3a4a };
const Colour mutedInkColour { 0xff6a7a8a };
const Colour tooltipBackgroundColour { 0xf0202030 };

const Colour alertCyan { 0xff32b8ff };
const Colour alertOrange { 0xffff9a2e };

// Entry i lies i / (size - 1) of the way along the ramp, so the first is the dark ground and the
// last the light face. The division needs a palette of at least two entries.
std::array<Colour, DesignSystem::paletteSize> makePalette()
{
    // Only five entries are read; the others are a neutral ramp from the darkest ground to the light face.
    std::array<Colour, DesignSystem::paletteSize> p;
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = Colour (0xff07060c).interpolatedWith (lightKeyFaceColour, (float) i / (float) (p.size() - 1));
    // The named entries overwrite their places in the ramp, so they have to be set after the loop.
    p[DesignSystem::lightKeyFace] = lightKeyFaceColour;
    p[DesignSystem::accent] = accentColour;
    p[DesignSystem::ink] = inkColour;
    p[DesignSystem::mutedInk] = mutedInkColour;
    p[DesignSystem::tooltipBackground] = tooltipBackgroundColour;
    return p;
}

juce::Typeface::Ptr faceFrom (vt::EmbeddedData bytes)
{
    return juce::Typeface::createSystemTypefaceFor (bytes.data, bytes.size);
}

// The fallback for colour properties, kept as text because the properties are read as hex text. It
// has to spell the same value as accentColour.
const juce::String accentText = "ff13ad9a";

Colour colourProperty (const juce::NamedValueSet& props, const juce::Identifier& id)
{
    // The property must hold ARGB hex digits as text, alpha first: a number stored there would be
    // turned into decimal text and then misread as hex. An opaque colour such as ff13ad9a has its
    // top bit set and comes back as a negative int, and the cast restores the bit pattern.
    return Colour ((juce::uint32) props.getWithDefault (id, accentText).toString().getHexValue32());
}

bool boolProperty (const juce::NamedValueSet& props, const juce::Identifier& id)
{
    return (bool) props.getWithDefault (id, false);
}

double doubleProperty (const juce::Component& c, const juce::Identifier& id, double fallback)
{
    return (double) c.getProperties().getWithDefault (id, fallback);
}
} // namespace

namespace vt
{
// These four hand out a pointer and a size without copying. The bytes belong to VtResources, so
// callers must not free them.
EmbeddedData interRegularData() { return { VtResources::InterRegular_otf, (size_t) VtResources::InterRegular_otfSize }; }
EmbeddedData interMediumData() { return { VtResources::InterMedium_otf, (size_t) VtResources::InterMedium_otfSize }; }
EmbeddedData displayFaceData() { return { VtResources::DisplayFace_otf, (size_t) VtResources::DisplayFace_otfSize }; }
EmbeddedData logoData() { return { VtResources::Logo_png, (size_t) VtResources::Logo_pngSize }; }
} // namespace vt

// Colours set here are defaults: findColour returns them only where a component has not set its
// own. They come from file-level constants, so a DesignSystem must not be built by another file's
// static initialiser, which could run before those constants are set.
DesignSystem::DesignSystem()
    : palette (makePalette()),
      regularFace (faceFrom (vt::interRegularData())),
      mediumFace (faceFrom (vt::interMediumData()))
{
    setColour (juce::Slider::rotarySliderFillColourId, palette[accent]);
    setColour (juce::Slider::rotarySliderOutlineColourId, palette[lightKeyFace]);
    setColour (juce::Slider::thumbColourId, palette[ink]);
    setColour (juce::TextButton::buttonColourId, palette[lightKeyFace]);
    setColour (juce::TextButton::textColourOnId, palette[ink]);
    setColour (juce::TextButton::textColourOffId, palette[mutedInk]);
    // drawTooltip takes the palette entry and white directly instead of looking these up, so a new
    // tooltip colour has to be changed there as well.
    setColour (juce::TooltipWindow::backgroundColourId, palette[tooltipBackground]);
    setColour (juce::TooltipWindow::textColourId, juce::Colours::white);
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, popupMenuTop);
    setColour (juce::PopupMenu::textColourId, popupMenuText);
    setColour (juce::PopupMenu::headerTextColourId, popupMenuText);
    // drawPopupMenuItem paints its highlight from the gradient pair, not from this colour, which
    // serves only code that looks the id up.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff2e2150));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

DesignSystem::~DesignSystem() = default;

juce::Font DesignSystem::regularFont (float height) const
{
    return juce::Font (regularFace).withHeight (height);
}

juce::Font DesignSystem::mediumFont (float height) const
{
    return juce::Font (mediumFace).withHeight (height);
}

// Clamps t first, so 0 or less gives the first colour, 1 or more the second, and 0.5 the even mix
// used for menu highlights and ticks.
juce::Colour DesignSystem::gradientColourAt (float t) const
{
    return gradientColour1.interpolatedWith (gradientColour2, juce::jlimit (0.0f, 1.0f, t));
}

// The blend runs from the bottom left to the top right corner of r. Pass the whole shape's bounds,
// not a part of it, if its edges are to share one sweep.
juce::ColourGradient DesignSystem::gradientFill (juce::Rectangle<float> r) const
{
    return juce::ColourGradient (gradientColour1, r.getBottomLeft(), gradientColour2, r.getTopRight(), false);
}

// Reads the properties afresh on each call and keeps nothing, so a changed property shows at the
// next read. A missing colour reads as the accent, a missing flag as false.
DesignSystem::ComponentStyle DesignSystem::readStyle (const juce::Component& c)
{
    const auto& props = c.getProperties();
    ComponentStyle s;
    s.accent = colourProperty (props, "ds_accent");
    s.gradStart = colourProperty (props, "ds_gradStart");
    // Only the middle colour is left alone when absent, so the struct's own default tells a
    // two-colour gradient from a three-colour one.
    if (props.contains ("ds_gradMid"))
        s.gradMid = colourProperty (props, "ds_gradMid");
    s.gradEnd = colourProperty (props, "ds_gradEnd");
    s.bipolar = boolProperty (props, "ds_bipolar");
    s.macroGlow = boolProperty (props, "ds_macroGlow");
    // Splits at commas and skips blank pieces: "0, 0.5,,1" gives 0, 0.5 and 1. A piece that is not
    // a number reads as 0, and the order of the text is kept, not sorted.
    for (auto& token : juce::StringArray::fromTokens (props.getWithDefault ("ds_detentPositions", "").toString(), ",", ""))
        if (token.trim().isNotEmpty())
            s.detentPositions.push_back (token.trim().getDoubleValue());
    s.whiteTicks = boolProperty (props, "ds_whiteTicks");
    s.modOffset = (double) props.getWithDefault ("ds_modOffset", 0.0);
    // An absent style reads as -1, which keeps it apart from style 0.
    s.buttonStyle = (int) props.getWithDefault ("ds_buttonStyle", -1);
    s.toggleStyle = (int) props.getWithDefault ("ds_toggleStyle", -1);
    s.browserKey = boolProperty (props, "ds_browserKey");
    s.buttonAccent = colourProperty (props, "ds_buttonAccent");
    s.darkKey = boolProperty (props, "ds_darkKey");
    s.lcdKey = boolProperty (props, "ds_lcdKey");
    s.litKey = boolProperty (props, "ds_litKey");
    s.keyOwnText = boolProperty (props, "ds_keyOwnText");
    s.fontScale = (double) props.getWithDefault ("ds_fontScale", 1.0);
    s.lcd = boolProperty (props, "ds_lcd");
    s.insetField = boolProperty (props, "ds_insetField");
    return s;
}

//==================================================================================================
// Keys and buttons

DesignSystem::KeyColours DesignSystem::textButtonKeyColours (bool on, bool down, bool highlighted)
{
    // The order of the tests is the priority: on beats down, and down beats highlighted. A key
    // that is on therefore looks pressed even while the mouse is elsewhere.
    if (on)
        return { accentColour.withAlpha (0.67f), accentColour, true };
    // Overlaying tints the light face and leaves it opaque, whereas the fill of an on key is
    // translucent and lets what lies behind show through.
    if (down)
        return { lightKeyFaceColour.overlaidWith (accentColour.withAlpha (0.32f)), accentColour.withAlpha (0.85f), true };
    if (highlighted)
        return { lightKeyFaceColour.brighter (0.18f), accentColour.withAlpha (0.55f), false };
    return { lightKeyFaceColour, mutedInkColour.withAlpha (0.45f), false };
}

// The corner is 22% of the body's height, which is the key's height less a pixel at each end, and
// at most 4. A height of 20 gives 0.22 * 18 = 3.96; a height of 26 would give 5.28 and is held at
// 4. Heights of 2 or less give 0.
float DesignSystem::smallKeyCorner (float height)
{
    return std::min (0.22f * std::max (height - 2.0f, 0.0f), 4.0f);
}

// Paints from back to front: shadow, fill, edge shading, border. The body is inset by a pixel on
// each side to leave room for the border and some of the shadow, and its size never goes below
// zero.
void DesignSystem::drawSmallKeyBody (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour fill,
                                     juce::Colour border, bool pressed, bool enabled)
{
    const juce::Rectangle<float> body (r.getX() + 1.0f, r.getY() + 1.0f, std::max (r.getWidth() - 2.0f, 0.0f),
                                       std::max (r.getHeight() - 2.0f, 0.0f));
    // Takes the full height, since smallKeyCorner removes the two pixels itself; passing the
    // body's height would remove them twice.
    const auto corner = smallKeyCorner (r.getHeight());
    juce::Path path;
    path.addRoundedRectangle (body, corner);

    if (pressed)
        juce::DropShadow (juce::Colours::black.withAlpha (0.25f), 1, { 0, 1 }).drawForPath (g, path);
    else
        juce::DropShadow (juce::Colours::black.withAlpha (0.45f), 3, { 1, 2 }).drawForPath (g, path);

    if (! enabled)
        fill = fill.withMultipliedAlpha (0.3f);
    // Light falls from above: a raised key is brighter at the top and darker at the bottom, a
    // pressed one is darker at the top, so it looks sunk.
    if (pressed)
        g.setGradientFill (juce::ColourGradient::vertical (fill.darker (0.1f), body.getY(), fill, body.getBottom()));
    else
        g.setGradientFill (juce::ColourGradient::vertical (fill.brighter (0.06f), body.getY(), fill.darker (0.12f),
                                                          body.getBottom()));
    g.fillPath (path);

    {
        // The clip keeps the edge shading inside the rounded corners. The scope ends before the
        // border is stroked, because the stroke is centred on the path and the clip would cut off
        // its outer half.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (path);
        const auto left = body.getX() + corner, right = body.getRight() - corner;
        if (pressed)
        {
            // An inner shadow that fades out over the top 4 pixels.
            g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::black.withAlpha (0.35f), body.getY(),
                                                              juce::Colours::transparentBlack, body.getY() + 4.0f));
            g.fillPath (path);
        }
        else
        {
            // The light and dark edge lines cover only the straight part between the corners,
            // hence left and right.
            g.setColour (juce::Colours::white.withAlpha (0.75f));
            g.drawLine (left, body.getY() + 0.8f, right, body.getY() + 0.8f, 1.0f);
            g.setColour (juce::Colours::black.withAlpha (0.18f));
            g.drawLine (left, body.getBottom() - 0.8f, right, body.getBottom() - 0.8f, 1.2f);
        }
    }

    // Multiplies the alpha the border already has: the resting border at 0.45 drops to 0.18.
    if (! enabled)
        border = border.withMultipliedAlpha (0.4f);
    g.setColour (border);
    g.strokePath (path, juce::PathStrokeType (0.8f));
}

// Ignores the background colour passed in, so setting a button's own buttonColourId does not
// recolour its key. The toggle state stands for "on".
void DesignSystem::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                         bool highlighted, bool down)
{
    const auto key = textButtonKeyColours (button.getToggleState(), down, highlighted);
    drawSmallKeyBody (g, button.getLocalBounds().toFloat(), key.fill, key.border, key.pressed, button.isEnabled());
}

// The shared scale and the button's own ds_fontScale multiply. The button's height plays no part,
// so a very low button needs a smaller scale of its own.
juce::Font DesignSystem::getTextButtonFont (juce::TextButton& button, int)
{
    return mediumFont (14.0f * fontScale * (float) doubleProperty (button, "ds_fontScale", 1.0));
}

void DesignSystem::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    // The framework's version asks getTextButtonFont for the font and picks the text colour by
    // toggle state, so the on and off text colours from the constructor take effect here.
    LookAndFeel_V2::drawButtonText (g, button, highlighted, down);
}

//==================================================================================================
// Text fields, combo boxes, menus

void DesignSystem::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    // An editor placed directly in an alert gets a flat fill and a one-pixel line along its bottom
    // row; others get the plain fill. With no parent the cast yields null, which also leads to the
    // plain fill.
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
    {
        g.fillRect (0, 0, width, height);
        if (width > 0)
        {
            g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
            g.fillRect (0, height - 1, width, 1);
        }
        return;
    }
    g.fillAll();
}

juce::Font DesignSystem::getPopupMenuFont()
{
    return mediumFont (15.0f * fontScale);
}

const juce::Colour DesignSystem::popupMenuTop { 0xff140c26 };
const juce::Colour DesignSystem::popupMenuBottom { 0xff07040f };
const juce::Colour DesignSystem::popupMenuText { 0xffefe8ff };

// Cuts a row into tick, optional icon and text, from left to right. A 200 by 24 row at the origin
// shrinks to x 5, width 188, height 22; the column is 22 / 1.3, rounded to 17. The tick takes 5 to
// 22 and the text starts at 28, or at 62 after a 34-pixel icon.
DesignSystem::PopupItemLayout DesignSystem::popupItemLayout (juce::Rectangle<int> area, bool hasIcon)
{
    auto r = area.reduced (1).withTrimmedLeft (4).withTrimmedRight (6);
    PopupItemLayout l;
    const int column = juce::roundToInt ((float) r.getHeight() / 1.3f);
    // Each removeFromLeft also shrinks r, so these cuts have to stay in left-to-right order.
    l.tick = r.removeFromLeft (column);
    if (hasIcon)
        l.icon = r.removeFromLeft (2 * column);
    // The text keeps clear of the tick, or of the icon, by a gap the eye reads as one.
    r.removeFromLeft (6);
    l.text = r;
    return l;
}

void DesignSystem::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto r = juce::Rectangle<int> (width, height).toFloat();
    g.setGradientFill (juce::ColourGradient::vertical (popupMenuTop, 0.0f, popupMenuBottom, r.getHeight()));
    g.fillRect (r);
    g.setGradientFill (gradientFill (r));
    // The edge is drawn after the fill, since it lies inside the same rectangle and would be
    // covered otherwise.
    g.drawRect (r, 1.0f);
}

void DesignSystem::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                      bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                      const juce::String& text, const juce::String& shortcutKeyText,
                                      const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour (popupMenuText.withAlpha (0.14f));
        // The line is one pixel high, centred in the row and 8 pixels short of each side: 184 wide
        // in a row of 200.
        g.fillRect (area.reduced (8, 0).withSizeKeepingCentre (area.getWidth() - 16, 1));
        return;
    }

    // An inactive item gets no highlight bar, though its text still turns white under the mouse,
    // at 40% strength.
    if (isHighlighted && isActive)
    {
        g.setColour (gradientColourAt (0.5f).withAlpha (0.32f));
        g.fillRoundedRectangle (area.reduced (3, 1).toFloat(), 4.0f);
    }

    // A colour given by the caller wins over the highlight's white, which wins over the menu's
    // text colour. Dimming multiplies the alpha, so it also works on a translucent caller's
    // colour.
    const auto ink = (textColour != nullptr ? *textColour : (isHighlighted ? juce::Colours::white : popupMenuText))
                         .withMultipliedAlpha (isActive ? 1.0f : 0.4f);
    const auto l = popupItemLayout (area, icon != nullptr);
    if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.setColour (gradientColourAt (0.5f).interpolatedWith (juce::Colours::white, 0.45f));
        // Keeps the tick's proportions and leaves a fifth of the column free on each side, 3.4
        // pixels of 17.
        g.fillPath (tick, tick.getTransformToScaleToFit (l.tick.toFloat().reduced ((float) l.tick.getWidth() / 5.0f, 2.0f),
                                                         true));
    }
    if (icon != nullptr)
        icon->drawWithin (g, l.icon.toFloat().reduced (0.0f, 2.0f),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    auto textArea = l.text;
    // The arrow's strip, half as wide as the row is high, is taken off the right before any text
    // is drawn, so neither the label nor the shortcut runs under it.
    if (hasSubMenu)
    {
        const auto arrowArea = textArea.removeFromRight (textArea.getHeight() / 2).toFloat();
        juce::Path arrow;
        arrow.addTriangle (arrowArea.getX(), arrowArea.getCentreY() - 4.0f, arrowArea.getX(),
                           arrowArea.getCentreY() + 4.0f, arrowArea.getRight(), arrowArea.getCentreY());
        g.setColour (ink);
        g.fillPath (arrow);
    }

    // Shrinks a copy of the menu font when the row is too low for it, and never enlarges it. A
    // text area 22 high allows 16.9, so a 15-point font stays; one 16 high brings it down to 12.3.
    auto font = getPopupMenuFont();
    const float fittingHeight = (float) textArea.getHeight() / 1.3f;
    if (font.getHeight() > fittingHeight)
        font.setHeight (fittingHeight);
    g.setFont (font);
    g.setColour (ink);
    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is three quarters of the label's size. The full font has to be set again
        // before the label is drawn.
        g.setFont (font.withHeight (font.getHeight() * 0.75f));
        g.drawText (shortcutKeyText, textArea, juce::Justification::centredRight, true);
        g.setFont (font);
    }
    // One line only: a long label is squeezed to 90% of its width at most and then cut short.
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1, 0.9f);
}

juce::Font DesignSystem::getComboBoxFont (juce::ComboBox&)
{
    return mediumFont (14.0f * fontScale);
}

// Gives the label's box and the arrow's corners, so positionComboBoxText and drawComboBox share
// one layout. For 100 by 24 the label spans x 4 to 88, and the arrow has corners (89, 10), (95,
// 10) and (92, 14), centred on the height and one pixel clear of the label.
DesignSystem::ComboGeometry DesignSystem::comboGeometry (int width, int height)
{
    const auto w = (float) width, m = (float) (height - 4) / 2.0f;
    return { { 4, 1, width - 16, height - 2 }, { { { w - 11.0f, m }, { w - 5.0f, m }, { w - 8.0f, m + 4.0f } } } };
}

void DesignSystem::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setFont (getComboBoxFont (box));
    label.setBounds (comboGeometry (box.getWidth(), box.getHeight()).label);
    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);
}

void DesignSystem::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox& box)
{
    // The half-pixel inset puts the one-pixel outline on whole pixels and inside the bounds.
    const juce::Rectangle<float> r (0.5f, 0.5f, std::max ((float) width - 1.0f, 0.0f),
                                    std::max ((float) height - 1.0f, 0.0f));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    const auto arrow = comboGeometry (width, height).arrow;
    juce::Path triangle;
    triangle.addTriangle (arrow[0], arrow[1], arrow[2]);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (triangle);
}

void DesignSystem::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                     float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The system's knobs paint themselves; a plain rotary slider keeps the framework's drawing.
    LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
}

//==================================================================================================
// Tooltips

juce::Font DesignSystem::tooltipFont() const
{
    return regularFont (11.0f * fontScale);
}

// Adds the margins and places the box 20 below the pointer, to its right or, past the middle of
// the parent, to its left. With text 100 by 11 in an 800 by 600 parent at the origin, the box is
// 116 by 21: a pointer at (500, 300) puts it at (384, 320), one at (300, 300) at (312, 320).
juce::Rectangle<int> DesignSystem::tooltipBox (int textWidth, int textHeight, juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea)
{
    const int bw = textWidth + 16, bh = textHeight + 10;
    const int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - bw : screenPos.x + 12;
    const int y = screenPos.y + 20;
    // Keeps the box inside the parent. If the parent is smaller than the box, the upper limit
    // falls back to the parent's own corner, so the range stays valid, and the box shrinks to fit.
    return { juce::jlimit (parentArea.getX(), parentArea.getX() + std::max (parentArea.getWidth() - bw, 0), x),
             juce::jlimit (parentArea.getY(), parentArea.getY() + std::max (parentArea.getHeight() - bh, 0), y),
             std::min (bw, parentArea.getWidth()), std::min (bh, parentArea.getHeight()) };
}

// Wraps the text to the given width and measures what came out. The first baseline sits at the
// ascent, so the text's top is at 0 and drawTooltip only has to shift it.
DesignSystem::TooltipText DesignSystem::tooltipText (const juce::String& text, float width) const
{
    const auto font = tooltipFont();
    TooltipText t;
    t.glyphs.addJustifiedText (font, text, 0.0f, font.getAscent(), std::max (width, 1.0f), juce::Justification::left,
                               tooltipLeading);
    float widest = 0.0f, lastBaseline = -1.0e9f;
    for (auto& glyph : t.glyphs)
    {
        // A baseline more than half a pixel lower starts a new line, so rounding within a line is
        // not counted. The very low start value makes the first glyph count as line one.
        if (glyph.getBaselineY() > lastBaseline + 0.5f)
        {
            lastBaseline = glyph.getBaselineY();
            ++t.lines;
        }
        // Spaces left at the end of a wrapped line do not widen the box.
        if (! glyph.isWhitespace())
            widest = std::max (widest, glyph.getRight());
    }
    t.width = (int) std::ceil (widest);
    // Three lines take three font heights and two leadings. Empty text has no lines and leaves the
    // height at its default.
    if (t.lines > 0)
        t.height = (int) (font.getHeight() + (float) (t.lines - 1) * (font.getHeight() + tooltipLeading));
    return t;
}

juce::Rectangle<int> DesignSystem::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                     juce::Rectangle<int> parentArea)
{
    // Leaves room for the 16 pixels of side margins tooltipBox adds, and keeps at least one pixel
    // in a tiny parent.
    const auto width = (float) std::min (tooltipTextWidth, std::max (parentArea.getWidth() - 16, 1));
    const auto t = tooltipText (tipText, width);
    // The box is at least one line high, even for an empty tip.
    return tooltipBox (t.width, std::max (t.height, (int) tooltipFont().getHeight()), screenPos, parentArea);
}

void DesignSystem::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> r (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (palette[tooltipBackground]);
    g.fillRoundedRectangle (r, 4.0f);
    // The box is the text's size plus the margins, so the same width wraps the same way.
    auto t = tooltipText (text, (float) width - 16.0f + 0.5f);
    g.setColour (juce::Colours::white);
    // The 8 is half the 16 that tooltipBox adds to the width. Rounding the vertical offset down
    // keeps the text on whole pixels; with the usual 10 extra in height it comes to 5.
    t.glyphs.draw (g, juce::AffineTransform::translation (8.0f, std::floor ((float) (height - t.height) / 2.0f)));
}

//==================================================================================================
// Alerts

int DesignSystem::getAlertWindowButtonHeight() { return 26; }
// The alert fonts leave out fontScale because the alert's geometry below is in fixed pixels: a
// 40-pixel title band and 17 pixels for each line of message.
juce::Font DesignSystem::getAlertWindowTitleFont() { return mediumFont (15.0f); }
juce::Font DesignSystem::getAlertWindowMessageFont() { return regularFont (14.0f); }
juce::Font DesignSystem::getAlertWindowFont() { return regularFont (13.0f); }

juce::AlertWindow* DesignSystem::createAlertWindow (const juce::String& title, const juce::String& message,
                                                    const juce::String& button1, const juce::String& button2,
                                                    const juce::String& button3, juce::MessageBoxIconType iconType,
                                                    int numButtons, juce::Component* associatedComponent)
{
    auto* alert = LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                     associatedComponent);
    // The buttons were sized by the default look; size them by this one before the alert lays itself out again.
    juce::Array<juce::TextButton*> buttons;
    // The alert may hold other children too, so the cast picks out the buttons. The widths come
    // back in the order of this array, which the loop below relies on.
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.add (b);
    const auto widths = getWidthsForTextButtons (*alert, buttons);
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setSize (widths[i], getAlertWindowButtonHeight());
    // Has to follow the resizing, since changing the look is what sets off the new layout. The
    // look must also outlive the alert's use of it; the caller owns the returned window.
    alert->setLookAndFeel (this);
    return alert;
}

// Recovers the message from a description of the form "title. message": "Delete. Are you sure?"
// with the title "Delete" gives "Are you sure?". The title has to match exactly, case included;
// otherwise the result is empty and drawAlertBox paints no message.
juce::String DesignSystem::alertMessage (const juce::String& description, const juce::String& title)
{
    const auto prefix = title + ". ";
    if (! description.startsWith (prefix))
        return {};
    return description.substring (prefix.length()).trim();
}

juce::String DesignSystem::alertMessage (const juce::AlertWindow& alert)
{
    return alertMessage (alert.getDescription(), alert.getName());
}

// With an icon the title starts at 40, clear of the orb, whose rim ends at 31.3.
float DesignSystem::alertTitleLeft (juce::MessageBoxIconType icon)
{
    return icon == juce::MessageBoxIconType::NoIcon ? 18.0f : 40.0f;
}

juce::Colour DesignSystem::alertIconColour (juce::MessageBoxIconType icon)
{
    return icon == juce::MessageBoxIconType::WarningIcon ? alertOrange : alertCyan;
}

// The message starts at 54, 14 below the title band, and ends above the highest visible child,
// labels aside. An editor keeps 22 pixels free above it for its caption, other children 6. In an
// alert 160 high with buttons at 120, the bottom is min (152, 114) = 114, so the box is 60 high.
// It is never less than 20, even when the children leave less.
juce::Rectangle<float> DesignSystem::alertMessageBox (const juce::AlertWindow& alert)
{
    int bottom = alert.getHeight() - 8;
    for (auto* child : alert.getChildren())
    {
        if (! child->isVisible() || dynamic_cast<juce::Label*> (child) != nullptr)
            continue;
        bottom = std::min (bottom, child->getY() - (dynamic_cast<juce::TextEditor*> (child) != nullptr ? 22 : 6));
    }
    return { 18.0f, 54.0f, (float) (alert.getWidth() - 36), (float) std::max (bottom - 54, 20) };
}

int DesignSystem::alertMessageMaxLines (float boxHeight)
{
    // A 60-pixel box holds three lines of 17. A box lower than one line still gets one, so the
    // message never vanishes.
    return std::max (1, (int) std::floor (boxHeight / 17.0f));
}

// Leaves the text area and layout passed in unused and places title and message by its own
// helpers. Whatever changes the title band's 40 pixels has to change alertMessageBox and the orb's
// position too.
void DesignSystem::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                 juce::TextLayout&)
{
    const auto w = (float) alert.getWidth(), h = (float) alert.getHeight();
    juce::Path card;
    card.addRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 6.0f);

    // The card of the pop-up menus: their dark violet, edged and ruled in the project's pair.
    const auto bounds = juce::Rectangle<float> (w, h);
    {
        // The band and the rule are square-cornered, so the clip trims them to the card. It is
        // lifted before the edge is stroked, which would otherwise lose its outer half.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (card);
        g.setGradientFill (juce::ColourGradient::vertical (popupMenuTop, 0.0f, popupMenuBottom, h));
        g.fillRect (bounds);

        g.setColour (juce::Colours::black.withAlpha (0.22f));
        g.fillRect (0.0f, 0.0f, w, 40.0f);

        // One pixel high and centred on y = 40, the lower edge of the band.
        const auto rule = juce::Rectangle<float> (10.0f, 39.5f, w - 20.0f, 1.0f);
        g.setGradientFill (gradientFill (rule));
        g.fillRect (rule);

        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawLine (6.0f, 1.2f, w - 6.0f, 1.2f, 1.0f);
    }
    g.setGradientFill (gradientFill (bounds));
    g.strokePath (card, juce::PathStrokeType (1.0f));

    const auto icon = alert.getAlertType();
    if (icon != juce::MessageBoxIconType::NoIcon)
    {
        const auto c = alertIconColour (icon);
        // The rim and the orb share the centre (25, 20), midway down the title band. The rim is
        // dark at the top left and lighter at the bottom right, which makes it look recessed.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff05060a), 18.7f, 13.7f, juce::Colour (0xff3a4258),
                                                 31.3f, 26.3f, false));
        g.fillEllipse (18.7f, 13.7f, 12.6f, 12.6f);

        juce::Path orb;
        orb.addEllipse (20.0f, 15.0f, 10.0f, 10.0f);
        const auto d = c.withMultipliedBrightness (0.32f).withAlpha (1.0f);
        g.setGradientFill (juce::ColourGradient (d.brighter (0.3f), 23.0f, 18.0f, d.darker (0.6f), 30.0f, 25.0f, true));
        g.fillPath (orb);
        g.setColour (c.withAlpha (0.18f));
        g.strokePath (orb, juce::PathStrokeType (0.8f));
        // The glow has no offset and spreads over the orb as well. The opaque shine painted next
        // covers that part and leaves only the halo outside.
        juce::DropShadow (c.withAlpha (0.75f), 6, { 0, 0 }).drawForPath (g, orb);

        juce::ColourGradient shine (juce::Colours::white, 23.5f, 18.5f, c.withAlpha (1.0f), 30.0f, 25.0f, true);
        shine.addColour (0.35, c.brighter (0.6f).withAlpha (1.0f));
        g.setGradientFill (shine);
        g.fillPath (orb);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.fillEllipse (22.25f, 17.0f, 2.75f, 2.1f);
    }

    const auto left = alertTitleLeft (icon);
    g.setColour (juce::Colours::white);
    g.setFont (getAlertWindowTitleFont());
    // Capitals are for painting only; the alert's name stays as it is, because alertMessage
    // compares it with the description.
    g.drawText (alert.getName().toUpperCase(), juce::Rectangle<float> (left, 0.0f, w - left - 12.0f, 40.0f),
                juce::Justification::centredLeft, true);

    const auto message = alertMessage (alert);
    if (message.isNotEmpty())
    {
        const auto box = alertMessageBox (alert);
        g.setColour (popupMenuText);
        g.setFont (getAlertWindowMessageFont());
        // The scale of 1 forbids squeezing the letters, so text beyond the allowed lines is cut
        // short instead.
        g.drawFittedText (message, box.toNearestInt(), juce::Justification::topLeft,
                          alertMessageMaxLines (box.getHeight()), 1.0f);
    }
}
