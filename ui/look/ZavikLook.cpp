/*
 * Paints buttons as pills in several styles and leaves a button without a style to DesignSystem.
 * The style is an integer in the component's own properties: setPill writes it and both draw
 * overrides read it back on each paint, so the look keeps no list of buttons. For a pill,
 * pillGeometry supplies the shapes, while pillBackground and pillCaption turn style and button
 * state into plain colours and sizes that the overrides then paint. The switched-on fill and the
 * glow take gradientColour1 and gradientColour2 as they are at that moment, so a new pair shows at
 * the next repaint.
 */
#include "ui/look/ZavikLook.h"

namespace vt
{
namespace
{
// Setter and getter share this key; with different names every pill would fall back to the base
// drawing.
const juce::Identifier pillProperty { "zavikPill" };
const juce::Colour lightBorder { 0xffc6c5d0 };
const juce::Colour violetBorder { 0xff3d2d5e };
const juce::Colour greyBorder { 0xff57506a };

// Multiplied into alphas, so a disabled pill fades towards whatever lies behind it: a 0.7 border
// becomes 0.315.
float dimFactor (bool enabled) { return enabled ? 1.0f : 0.45f; }
} // namespace

ZavikLook::ZavikLook()
{
    // Starting pair, so the gradient fills have colours before the editor writes the project's
    // own.
    gradientColour1 = juce::Colour (0xff7a2cff);
    gradientColour2 = juce::Colour (0xffff2bd6);
}

ZavikLook::~ZavikLook() = default;

void ZavikLook::setPill (juce::Component& c, int style)
{
    c.getProperties().set (pillProperty, style);
    c.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::AlertWindow* ZavikLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                 const juce::String& button1, const juce::String& button2,
                                                 const juce::String& button3, juce::MessageBoxIconType iconType,
                                                 int numButtons, juce::Component* associatedComponent)
{
    auto* alert = DesignSystem::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                   associatedComponent);
    bool first = true;
    // Button captions play no part here: the first text button in child order gets the glow style
    // and the others dark grey. Children that are not text buttons, such as text fields, are
    // passed over.
    for (auto* child : alert->getChildren())
        if (auto* key = dynamic_cast<juce::TextButton*> (child))
        {
            setPill (*key, first ? pillGlow : pillDarkGrey);
            first = false;
        }
    return alert;
}

int ZavikLook::pillStyleOf (const juce::Component& c)
{
    // Without the property the result is -1, which the draw overrides take as "not a pill"; real
    // styles must therefore be zero or above.
    return (int) c.getProperties().getWithDefault (pillProperty, -1);
}

// The body sits one pixel inside the button, and the border half a pixel further in, so its
// one-pixel stroke stays within the body's edge. A button of 80 by 28 gives a 78 by 26 body, a 77
// by 25 border, radius 8.32 and a caption 68 wide. The radius stops growing at 9, and the max
// calls keep tiny buttons from producing negative sizes.
ZavikLook::PillGeometry ZavikLook::pillGeometry (int width, int height)
{
    const auto e = std::max ((float) height - 2.0f, 0.0f), o = std::max ((float) width - 2.0f, 0.0f);
    return { std::min (0.32f * e, 9.0f),
             { 1.0f, 1.0f, o, e },
             { 1.5f, 1.5f, std::max (o - 1.0f, 0.0f), std::max (e - 1.0f, 0.0f) },
             { 6, 0, std::max (width - 12, 0), std::max (height, 0) } };
}

ZavikLook::PillBackground ZavikLook::pillBackground (int style, bool on, bool hovered, bool down, bool enabled) const
{
    const auto k = dimFactor (enabled);
    PillBackground b;
    // The glow style returns before on, hovered and down are looked at, so it looks the same in
    // all of those states and only dims when disabled.
    if (style == pillGlow)
    {
        b.fill = Fill::flat;
        b.fillTop = b.fillBottom = juce::Colour (0xff0e0920).withAlpha (k);
        b.glow = gradientColour1.withAlpha (0.12f * k);
        b.border = mix (0.4f).withAlpha (0.7f * k);
        return b;
    }

    // Only three styles have a hover colour; the others keep the idle one. Callers multiply the
    // result by k, so the light style's 0.55 alpha is scaled, not replaced.
    auto hoverBorder = [&] (juce::Colour idle) -> juce::Colour
    {
        if (! hovered)
            return idle;
        switch (style)
        {
            case pillLight: return mix (0.3f).withAlpha (0.55f);
            case pillDarkViolet: return mix (0.6f);
            case pillDarkGrey: return mix (0.5f);
            default: return idle;
        }
    };

    // A switched-on pill sets neither drop nor highlight and ignores down. Ghost falls into the
    // grey case here, the only state in which it is given a border.
    if (on)
    {
        b.fill = Fill::gradientPair;
        b.fillTop = gradientColour1.withMultipliedAlpha (k);
        b.fillBottom = gradientColour2.withMultipliedAlpha (k);
        const auto idle = style == pillLight ? lightBorder : style == pillDarkViolet ? violetBorder : greyBorder;
        b.border = hoverBorder (idle).withMultipliedAlpha (k);
        return b;
    }

    // The body's top is at 1, so the drop shows 1.5 pixels below it at rest and 0.5 when pressed,
    // which makes the key appear to sink.
    b.dropY = down ? 1.5f : 2.5f;
    switch (style)
    {
        case pillLight:
            b.drop = juce::Colours::black.withAlpha (0.16f * k);
            b.fill = Fill::vertical;
            b.fillTop = juce::Colour (down ? 0xffe6e6ec : 0xfffcfcfe).withMultipliedAlpha (k);
            b.fillBottom = juce::Colour (down ? 0xffdcdce3 : 0xffe2e2e9).withMultipliedAlpha (k);
            b.border = hoverBorder (lightBorder).withMultipliedAlpha (k);
            b.highlight = juce::Colours::white.withAlpha (0.9f * k);
            break;
        case pillDarkViolet:
            b.drop = juce::Colours::black.withAlpha (0.22f * k);
            b.fill = Fill::vertical;
            b.fillTop = juce::Colour (0xff2a1b48).withMultipliedAlpha (k);
            b.fillBottom = juce::Colour (0xff140b26).withMultipliedAlpha (k);
            b.border = hoverBorder (violetBorder).withMultipliedAlpha (k);
            break;
        // Idle and switched off, a ghost pill sets no colours at all, leaving just its caption.
        case pillGhost:
            if (hovered)
            {
                b.fill = Fill::flat;
                b.fillTop = b.fillBottom = juce::Colours::white.withAlpha (0.06f);
            }
            break;
        case pillDarkGrey:
            b.fill = Fill::vertical;
            b.fillTop = juce::Colour (0xff403b4c).withMultipliedAlpha (k);
            b.fillBottom = juce::Colour (0xff2e2a37).withMultipliedAlpha (k);
            b.border = hoverBorder (greyBorder).withMultipliedAlpha (k);
            break;
        default:
            break;
    }
    return b;
}

ZavikLook::PillCaption ZavikLook::pillCaption (int style, bool on, bool hovered, bool enabled)
{
    // An unknown style keeps this fully transparent colour, so its caption is invisible.
    PillCaption c { juce::Colours::transparentWhite, 12.0f, 0.08f };
    switch (style)
    {
        case pillLight: c.colour = on ? juce::Colours::white : juce::Colour (0xff3f3954); break;
        case pillDarkViolet: c.colour = juce::Colours::white; break;
        case pillGhost:
            c.colour = on ? juce::Colours::white : hovered ? juce::Colour (0xffe9e2ff) : juce::Colour (0xff8f86a8);
            c.height = 11.5f;
            break;
        case pillDarkGrey: c.colour = on ? juce::Colours::white : juce::Colour (0xffb9b3cb); break;
        case pillGlow: c = { juce::Colour (0xfff2e2ff), 15.0f, 0.0f }; break;
        default: break;
    }
    // Applied after the switch so that every style dims alike, including the glow style, which
    // replaces the whole struct.
    c.colour = c.colour.withMultipliedAlpha (dimFactor (enabled));
    return c;
}

void ZavikLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                      bool highlighted, bool down)
{
    const auto style = pillStyleOf (button);
    if (style < 0)
    {
        DesignSystem::drawButtonBackground (g, button, background, highlighted, down);
        return;
    }

    const auto geo = pillGeometry (button.getWidth(), button.getHeight());
    const auto b = pillBackground (style, button.getToggleState(), highlighted, down, button.isEnabled());
    const auto body = geo.body;

    // Painted before the body, which then covers all but the strip showing beneath it.
    if (! b.drop.isTransparent())
    {
        g.setColour (b.drop);
        g.fillRoundedRectangle (body.withY (b.dropY), geo.radius);
    }
    switch (b.fill)
    {
        case Fill::none: break;
        case Fill::vertical:
            g.setGradientFill (juce::ColourGradient::vertical (b.fillTop, 1.0f, b.fillBottom, body.getBottom()));
            g.fillRoundedRectangle (body, geo.radius);
            break;
        case Fill::gradientPair:
            // Here fillTop is the bottom-left colour and fillBottom the top-right one, the same
            // direction as DesignSystem::gradientFill.
            g.setGradientFill (juce::ColourGradient (b.fillTop, body.getBottomLeft(), b.fillBottom, body.getTopRight(),
                                                     false));
            g.fillRoundedRectangle (body, geo.radius);
            break;
        case Fill::flat:
            g.setColour (b.fillTop);
            g.fillRoundedRectangle (body, geo.radius);
            break;
    }
    if (! b.glow.isTransparent())
    {
        g.setColour (b.glow);
        // Insets of 1.5, 3 and 4.5 with a 1.5 stroke make the three rings touch, forming one soft
        // band inside the edge.
        for (int i = 1; i <= 3; ++i)
        {
            const auto inset = 1.5f * (float) i;
            g.drawRoundedRectangle (1.0f + inset, 1.0f + inset, std::max (body.getWidth() - 2.0f * inset, 0.0f),
                                    std::max (body.getHeight() - 2.0f * inset, 0.0f), geo.radius, 1.5f);
        }
    }
    if (! b.highlight.isTransparent())
    {
        g.setColour (b.highlight);
        // Runs only between the rounded corners: with a 78 wide body and radius 8.32 it goes from
        // x 9.32 to 70.68.
        g.drawLine (geo.radius + 1.0f, 2.0f, body.getWidth() + 1.0f - geo.radius, 2.0f, 1.0f);
    }
    if (! b.border.isTransparent())
    {
        g.setColour (b.border);
        g.drawRoundedRectangle (geo.border, geo.radius, 1.0f);
    }
}

void ZavikLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto style = pillStyleOf (button);
    if (style < 0)
    {
        DesignSystem::drawButtonText (g, button, highlighted, down);
        return;
    }
    const auto caption = pillCaption (style, button.getToggleState(), highlighted, button.isEnabled());
    g.setColour (caption.colour);
    // Kerning is a fraction of the font height, so 0.08 at height 12 adds about one pixel between
    // letters.
    g.setFont (mediumFont (caption.height).withExtraKerningFactor (caption.kerning));
    // Kept to one line: a long caption is squeezed to no less than 80% of its width, then cut
    // short with an ellipsis.
    g.drawFittedText (button.getButtonText(), pillGeometry (button.getWidth(), button.getHeight()).caption,
                      juce::Justification::centred, 1, 0.8f);
}
} // namespace vt
