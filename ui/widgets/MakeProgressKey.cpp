/*
 * Draws a button whose body doubles as a progress bar: a dark rounded base, a two-colour gradient
 * over the filled part, then a thin outline and the caption. Each paint derives everything from
 * the current progress, the enabled state and the size through small pure functions, so nothing is
 * kept between paints.
 */
#include "ui/widgets/MakeProgressKey.h"

#include "ui/look/ZavikLook.h"

namespace vt
{
namespace
{
constexpr float inset = 3.0f;
constexpr float corner = 10.0f;
} // namespace

MakeProgressKey::MakeProgressKey (const juce::String& caption) : juce::TextButton (caption)
{
}

float MakeProgressKey::fillFraction (float p, bool enabled)
{
    // Negative progress means nothing is under way: an enabled key then shows full, a disabled one
    // empty.
    if (p < 0.0f)
        return enabled ? 1.0f : 0.0f;
    return std::min (p, 1.0f);
}

juce::Rectangle<float> MakeProgressKey::bodyBounds (int width, int height)
{
    // Clamped at zero, so a key narrower or lower than 6 px gets an empty body, not a negative
    // size.
    return { inset, inset, std::max ((float) width - 2.0f * inset, 0.0f), std::max ((float) height - 2.0f * inset, 0.0f) };
}

juce::Rectangle<float> MakeProgressKey::progressBounds (int width, int height, float fraction)
{
    // Grows from the left edge: at width 206 the body is 200 wide, and a fraction of 0.25 fills x
    // 3 to 53.
    const auto body = bodyBounds (width, height);
    return body.withWidth (std::max (body.getWidth() * fraction, 0.0f));
}

float MakeProgressKey::progressAlpha (bool down, bool highlighted)
{
    return down ? 0.75f : highlighted ? 0.95f : 0.88f;
}

void MakeProgressKey::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Null under another look and feel; the gradient fill is then left out and the caption uses a
    // plain font.
    auto* look = dynamic_cast<ZavikLook*> (&getLookAndFeel());
    const auto body = bodyBounds (getWidth(), getHeight());
    const auto enabled = isEnabled();
    const auto fraction = fillFraction (progress, enabled);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff2a1a48), inset, juce::Colour (0xff140b26),
                                                      body.getBottom()));
    g.fillRoundedRectangle (body, corner);

    if (look != nullptr && fraction > 0.0f)
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (body, corner);
        // The progress rectangle has square corners, so the rounded body clips it; the saved state
        // lifts the clip before the outline and caption.
        g.reduceClipRegion (clip);
        const auto alpha = progressAlpha (down, highlighted);
        // Spans the whole body, not the filled part, so colours stay put as progress advances.
        g.setGradientFill (juce::ColourGradient (look->gradientColour1.withMultipliedAlpha (alpha), body.getBottomLeft(),
                                                 look->gradientColour2.withMultipliedAlpha (alpha), body.getTopRight(),
                                                 false));
        g.fillRect (progressBounds (getWidth(), getHeight(), fraction));
    }

    g.setColour (juce::Colours::white.withAlpha (enabled ? 0.18f : 0.08f));
    // Half a pixel further in, the 1 px stroke stays inside the body's edge.
    g.drawRoundedRectangle (inset + 0.5f, inset + 0.5f, std::max (body.getWidth() - 1.0f, 0.0f),
                            std::max (body.getHeight() - 1.0f, 0.0f), corner, 1.0f);

    if (textVisible)
    {
        g.setColour (juce::Colours::white.withAlpha (enabled ? 1.0f : 0.4f));
        g.setFont (look != nullptr ? look->mediumFont (16.0f).withExtraKerningFactor (0.3f) : juce::Font (16.0f));
        g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
    }
}
} // namespace vt
