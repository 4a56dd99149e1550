/*
 * Shows a parameter as a vertical slot with three stops, stop 0 at the bottom, and lets a press or
 * drag move the thumb between them. The parameter holds the only copy of the position: mouse
 * handlers write through the attachment, whose callback repaints, and paint() reads the value back
 * with position(). Stops, thumb and labels are all placed from stopY(), which hit testing uses
 * too, so what is drawn and what is clicked agree.
 */
#include "ui/widgets/ZavikThreeWaySwitch.h"

namespace vt
{
namespace
{
constexpr float topStop = 13.0f;
const juce::Colour quietCaption { 0xffb9b3cb };
const juce::Colour slotEdge { 0xff57506a };

// The result is used as the slot's height. With the slot drawn from y = 4, a switch 80 px high
// gets 55 and its slot ends at 59.
float slotBottom (int height)
{
    return (float) std::max (0, height - 17) - 8.0f;
}
} // namespace

ZavikThreeWaySwitch::ZavikThreeWaySwitch (DesignSystem& l, juce::AudioProcessorValueTreeState& tree,
                                          const juce::String& parameterId, const juce::String& captionText,
                                          const juce::String& tooltip)
    : look (l), caption (captionText), parameter (tree.getParameter (parameterId))
{
    setTooltip (tooltip);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // An unknown ID gives a null parameter. The attachment then stays null too, the mouse handlers
    // return early, and the switch paints at stop 0 with digits as labels.
    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (*parameter, [this] (float) { repaint(); });
        attachment->sendInitialUpdate();
    }
}

ZavikThreeWaySwitch::~ZavikThreeWaySwitch() = default;

// getValue() is normalised, so it is converted to the parameter's own range and snapped before
// rounding. In a linear range of 0 to 2, 0.5 becomes stop 1. The last clamp keeps the index within
// the three stops whatever the range is.
int ZavikThreeWaySwitch::position() const
{
    if (parameter == nullptr)
        return 0;
    const auto& range = parameter->getNormalisableRange();
    const auto value = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getValue())));
    return juce::jlimit (0, 2, juce::roundToInt (value));
}

float ZavikThreeWaySwitch::stopY (int stop, int height)
{
    // On a switch shorter than 43 px the bottom stop would rise above the top one; they meet instead.
    const auto base = std::max ((float) std::max (0, height - 17) - topStop, topStop);
    // Stops are evenly spaced upwards from base: a height of 80 gives base 50 and stops at 50,
    // 31.5 and 13.
    return base + (float) stop * (topStop - base) / 2.0f;
}

// The strict comparison leaves a tie with the lower index, so when a short switch makes all stops
// meet the answer is 0. A y beyond either end picks the end stop, which lets a drag run outside
// the switch.
int ZavikThreeWaySwitch::nearestStop (float y, int height)
{
    int best = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs (y - stopY (k, height)) < std::abs (y - stopY (best, height)))
            best = k;
    return best;
}

juce::Rectangle<float> ZavikThreeWaySwitch::thumbBounds (int stop, int width, int height)
{
    // Half the 12 px slot plus 5 px of overhang puts the left edge 11 px from the middle, so the
    // 22 px thumb is centred on the slot.
    return { (float) width / 2.0f - 6.0f - 5.0f, stopY (stop, height) - 6.5f, 22.0f, 13.0f };
}

juce::Rectangle<float> ZavikThreeWaySwitch::labelBox (int stop, int width, int height)
{
    const float left = thumbBounds (stop, width, height).getRight() + 3.0f;
    const float pitch = std::abs (stopY (0, height) - stopY (1, height));
    // A box is never taller than the distance between stops, so neighbouring labels don't overlap:
    // at height 60 the stops are 8.5 px apart and so are the boxes.
    const float boxHeight = std::min (14.0f, pitch);
    return { left, stopY (stop, height) - boxHeight / 2.0f, std::max (0.0f, (float) width - left), boxHeight };
}

float ZavikThreeWaySwitch::labelFontHeight (int height)
{
    // Stop and width don't affect the box height, so 0 and 1 serve here. Height 80 gives the full
    // 10.5, height 60 gives 7.5.
    return std::max (1.0f, std::min (10.5f, labelBox (0, 1, height).getHeight() - 1.0f));
}

juce::String ZavikThreeWaySwitch::stopLabel (int stop) const
{
    if (parameter == nullptr)
        return juce::String (stop);
    return parameter->getAllValueStrings()[stop];
}

void ZavikThreeWaySwitch::setPositionFromY (float y)
{
    const auto stop = nearestStop (y, getHeight());
    // Writing only when the stop changes keeps a drag within one stop from sending the same value
    // again and again.
    if (attachment != nullptr && stop != position())
        attachment->setValueAsPartOfGesture ((float) stop);
}

void ZavikThreeWaySwitch::mouseDown (const juce::MouseEvent& e)
{
    if (attachment == nullptr)
        return;
    if (e.mods.isAltDown())
    {
        // The default is normalised while the attachment takes plain values, hence the conversion.
        // A complete gesture begins and ends itself, so gestureOpen stays false and mouseUp() has
        // nothing to close.
        attachment->setValueAsCompleteGesture (parameter->convertFrom0to1 (parameter->getDefaultValue()));
        return;
    }
    // The gesture opens before the first value is set, so the host sees the press and the drag
    // after it as one change.
    attachment->beginGesture();
    gestureOpen = true;
    setPositionFromY (e.position.y);
}

void ZavikThreeWaySwitch::mouseDrag (const juce::MouseEvent& e)
{
    if (attachment == nullptr || e.mods.isAltDown())
        return;
    setPositionFromY (e.position.y);
}

void ZavikThreeWaySwitch::mouseUp (const juce::MouseEvent&)
{
    if (attachment == nullptr || ! gestureOpen)
        return;
    gestureOpen = false;
    attachment->endGesture();
}

void ZavikThreeWaySwitch::enablementChanged()
{
    repaint();
}

void ZavikThreeWaySwitch::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto bottom = slotBottom (h);
    const auto sx = (float) w / 2.0f - 6.0f;
    const auto disabled = ! isEnabled();
    // The layer fades the finished picture as a whole; fading each colour would let the slot show
    // through the thumb. It must be ended at the bottom of this method under the same flag.
    if (disabled)
        g.beginTransparencyLayer (0.38f);

    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillRoundedRectangle (sx, 5.5f, 12.0f, bottom, 6.0f);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1a1622), 4.0f, juce::Colour (0xff2c2735),
                                                      bottom + 4.0f));
    g.fillRoundedRectangle (sx, 4.0f, 12.0f, bottom, 6.0f);
    g.setColour (slotEdge);
    g.drawRoundedRectangle (sx + 0.5f, 4.5f, 11.0f, std::max (0.0f, bottom - 1.0f), 6.0f, 1.0f);

    const auto current = position();
    g.setFont (look.mediumFont (labelFontHeight (h)));
    for (int k = 0; k < 3; ++k)
    {
        const auto y = stopY (k, h);
        g.setColour (slotEdge);
        g.fillEllipse (sx + 6.0f - 1.5f, y - 1.5f, 3.0f, 3.0f);
        g.setColour (k == current ? juce::Colours::white : quietCaption.withAlpha (0.6f));
        g.drawFittedText (stopLabel (k), labelBox (k, w, h).getSmallestIntegerContainer(),
                          juce::Justification::centredLeft, 1, 0.85f);
    }

    // The thumb comes after the stops so that it covers the dot of the current one.
    const auto thumb = thumbBounds (current, w, h);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (thumb.translated (0.0f, 1.5f), 5.0f);
    g.setGradientFill (juce::ColourGradient (look.gradientColour1, thumb.getTopLeft(), look.gradientColour2,
                                             thumb.getBottomRight(), false));
    g.fillRoundedRectangle (thumb, 5.0f);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.45f), thumb.getY(),
                                                      juce::Colours::white.withAlpha (0.0f), thumb.getY() + 6.5f));
    g.fillRoundedRectangle (thumb.reduced (1.0f), 4.0f);

    g.setColour (quietCaption);
    g.setFont (look.mediumFont (11.0f).withExtraKerningFactor (0.14f));
    const auto ch = (float) std::min (15, h);
    g.drawText (caption, juce::Rectangle<float> (0.0f, (float) h - ch, (float) w, ch), juce::Justification::centred, true);

    if (disabled)
        g.endTransparencyLayer();
}
} // namespace vt
