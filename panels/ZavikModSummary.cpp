/*
 * Paints the floating list of a knob's modulation routes, and supplies the panel background,
 * colour and number helpers it is built from. A caller fills title and rows, and paint then walks
 * the rows downwards, giving each a share of the height that is left. Sizes are clamped at zero
 * along the way, so a component too small for its contents still gets valid rectangles. The look
 * is held as a pointer, so it has to outlive the component.
 */
#include "panels/ZavikModSummary.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
const juce::Colour lightText { 0xffe9e2ff };
const juce::Colour dimText { 0xff8f86a8 };
const juce::Colour panelTop { 0xff140c26 };
const juce::Colour panelBottom { 0xff07040f };
constexpr float sourceBrightening = 0.45f;
constexpr float mutedAlpha = 0.4f;
} // namespace

int nearestEven (double value) noexcept
{
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4.
    return (int) std::nearbyint (value);
}

juce::Colour brightenedBy (juce::Colour c, float amount)
{
    // With amount 0.45 a channel of 0 becomes 79 and one of 100 becomes 148, fractions being cut
    // off; 255 stays 255, so the result cannot overflow a byte.
    const auto lift = [amount] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) / (1.0f + amount)); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

juce::Colour withAlphaScaled (juce::Colour c, double factor)
{
    return c.withAlpha ((juce::uint8) std::clamp (nearestEven ((double) c.getAlpha() * factor), 0, 255));
}

juce::String modulationDepthText (const ModRoute& r)
{
    // A unipolar depth of -0.2 therefore reads "0 %". A bipolar depth is not clamped, gets its
    // minus sign from the number itself, and has no sign when it rounds to zero.
    const float d = r.bipolar ? r.depth : std::clamp (r.depth, 0.0f, 1.0f);
    const int k = nearestEven ((double) d * 100.0);
    return (r.bipolar && k > 0 ? "+" : "") + juce::String (k) + " %";
}

juce::Colour modSourceColour (const ZavikLook& look, int source)
{
    const bool firstGroup = source == (int) ModSource::pitchBend || source == (int) ModSource::footPedal
                            || source == (int) ModSource::modWheel;
    return firstGroup ? look.gradientColour1 : look.gradientColour2;
}

void drawModulationPanel (juce::Graphics& g, const ZavikLook& look, juce::Rectangle<float> area, float r)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 115));
    // The shadow reaches 2 pixels out on the left and right and 6 below, and starts 2 below the
    // top edge, so it seems to fall downwards.
    g.fillRoundedRectangle ({ x - 2.0f, y + 2.0f, std::max (w + 4.0f, 0.0f), std::max (h + 4.0f, 0.0f) }, r + 2.0f);

    g.setGradientFill (juce::ColourGradient (panelTop, 0.0f, y, panelBottom, 0.0f, y + h, false));
    g.fillRoundedRectangle (area, r);

    g.setGradientFill (juce::ColourGradient (look.gradientColour1.withAlpha ((juce::uint8) 41), x, y,
                                             look.gradientColour2.withAlpha ((juce::uint8) 26), x + w, y + h, false));
    g.fillRoundedRectangle (area, r);

    g.setGradientFill (juce::ColourGradient (withAlphaScaled (look.gradientColour1, 0.75), x, y + h,
                                             withAlphaScaled (look.gradientColour2, 0.75), x + w, y, false));
    // The half pixel inset centres the stroke inside the edge instead of on it.
    g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f) }, r, 1.2f);

    // The highlight spans the straight part between the corners; at radius 8 a panel 16 wide or
    // less has none.
    if (x + w - r > x + r)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 26));
        g.fillRect (juce::Rectangle<float> (x + r, std::floor (y) + 2.0f, w - 2.0f * r, 1.0f));
    }
}

ZavikModSummary::ZavikModSummary (const ZavikLook& l) : look (&l)
{
    // The knob underneath keeps its hover and clicks.
    setInterceptsMouseClicks (false, false);
}

ZavikModSummary::Columns ZavikModSummary::columnsFor (int contentWidth) noexcept
{
    Columns c;
    // The name is served first, then polarity, and depth takes the rest. The usual content width
    // of 196 gives 110, 34 and 52; a width of 120 gives 110, 10 and 0.
    c.nameWidth = std::min (contentWidth, 110);
    c.polarityWidth = std::min (contentWidth - c.nameWidth, 34);
    c.depthWidth = contentWidth - c.nameWidth - c.polarityWidth;
    return c;
}

void ZavikModSummary::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    drawModulationPanel (g, *look, { 2.0f, 2.0f, (float) std::max (W - 4, 0), (float) std::max (H - 4, 0) }, 8.0f);

    const int contentWidth = W >= 25 ? W - 24 : 0;
    const int contentHeight = H >= 17 ? H - 16 : 0;
    const int titleHeight = std::min (contentHeight, 20);

    g.setColour (lightText);
    g.setFont (look->mediumFont (11.5f).withExtraKerningFactor (0.12f));
    g.drawText (title, 12, 8, contentWidth, titleHeight, juce::Justification::centredLeft, true);

    g.setFont (look->mediumFont (10.5f).withExtraKerningFactor (0.08f));
    const auto cols = columnsFor (contentWidth);
    int y = 8 + titleHeight;
    // Two rows make a height of 74, so 38 remain here and 2 are left over at the end. Rows beyond
    // the space get height 0 and y stops advancing.
    int left = contentHeight - titleHeight;
    for (const auto& row : rows)
    {
        const int rowHeight = std::min (left, 18);
        left -= rowHeight;
        const double a = row.muted ? mutedAlpha : 1.0;

        g.setColour (withAlphaScaled (brightenedBy (modSourceColour (*look, row.source), sourceBrightening), a));
        g.drawText (row.name, 12, y, cols.nameWidth, rowHeight, juce::Justification::centredLeft, true);

        g.setColour (dimText.withAlpha ((juce::uint8) nearestEven (255.0 * a)));
        g.drawText (row.polarityText, 12 + cols.nameWidth + cols.depthWidth, y, cols.polarityWidth, rowHeight,
                    juce::Justification::centredRight, true);

        g.setColour (lightText.withAlpha ((juce::uint8) nearestEven (255.0 * a)));
        g.drawText (row.depthText, 12 + cols.nameWidth, y, cols.depthWidth, rowHeight, juce::Justification::centredRight, true);
        y += rowHeight;
    }
}
} // namespace vt
