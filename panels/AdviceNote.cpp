/*
 * Builds the text of a dismissible note and draws it as a card centred on a darkened area. The
 * static text builders run first; their result goes to the constructor, which keeps text and area
 * fixed. Card height follows from the wrapped text, so measuring and painting share one layout
 * routine and one width. A press or a key only calls onClose; removing the note is left to its
 * owner.
 */
#include "panels/AdviceNote.h"

#include <cmath>

namespace vt
{
namespace
{
// 600 less a 28 pixel margin on each side gives 544. cardBounds measures at this width and paint
// draws at it, so the line breaks agree.
constexpr int textWidth = AdviceNote::cardWidth - 2 * 28;
const juce::Colour bodyColour { 0xffefe8ff };
const juce::Colour hintColour { 0xff8f86a8 };
} // namespace

juce::String AdviceNote::adviceText (bool fade, bool attack, const juce::String& quietLoop)
{
    juce::StringArray paragraphs;
    if (fade)
        paragraphs.add (fadeAdvice);
    if (quietLoop.isNotEmpty())
        paragraphs.add (quietLoop);
    if (attack)
        paragraphs.add (attackAdvice);
    return paragraphs.joinIntoString ("\n\n");
}

juce::String AdviceNote::quietLoopAdvice (double attackEndSeconds, double dropDb)
{
    // An attack end of 0 means there is none to name. With 0.25 s and a drop of 17.6 dB the text
    // says "after ATTACK END (0.25 s)" and "about 18 dB".
    const juce::String where = attackEndSeconds > 0.0 ? "after ATTACK END (" + juce::String (attackEndSeconds, 2) + " s)"
                                                      : "of the whole snippet";
    return "This note fades away and never holds steady. Held notes play the loop, which is made from the part " + where
           + ", about " + juce::String (juce::roundToInt (dropDb)) + " dB quieter than the note's loudest moment, so they "
           "sound quiet and dull. Drag ATTACK END nearer the start of the snippet, or choose a shorter snippet that "
           "starts on the note.";
}

AdviceNote::AdviceNote (ZavikLook& l, const juce::String& t, const juce::String& body, juce::Rectangle<int> a)
    : look (l), title (t), text (body), area (a)
{
    // Without keyboard focus keyPressed would not be reached.
    setWantsKeyboardFocus (true);
}

juce::TextLayout AdviceNote::layoutText (int width) const
{
    juce::AttributedString s;
    s.append (text, look.regularFont (15.0f), bodyColour);
    s.setLineSpacing (2.0f);
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (s, (float) width);
    return layout;
}

juce::Rectangle<int> AdviceNote::cardBounds() const
{
    // The 96 pixels are the 50 above the text and the 46 kept below it for the hint; paint uses
    // the same split.
    const int wanted = (int) std::ceil (layoutText (textWidth).getHeight()) + 96;
    // On the 378 pixel stage the height stays within 160..358. The inner max keeps the upper limit
    // from dropping under the minimum when the area is low.
    const int height = wanted < minimumCardHeight ? minimumCardHeight
                                                  : std::min (wanted, std::max (minimumCardHeight, area.getHeight() - 20));
    return { area.getX() + (area.getWidth() - cardWidth) / 2, area.getY() + (area.getHeight() - height) / 2, cardWidth, height };
}

juce::Colour AdviceNote::titleColour (juce::Colour colour1, juce::Colour colour2)
{
    const auto mid = colour1.interpolatedWith (colour2, 0.5f);
    // Keeps two thirds of each channel's distance from 255: 0 becomes 85, and 255 stays 255.
    const auto lift = [] (juce::uint8 c) { return (juce::uint8) (255.0f - (float) (255 - c) * 0.6666667f); };
    return juce::Colour (lift (mid.getRed()), lift (mid.getGreen()), lift (mid.getBlue()), mid.getAlpha());
}

void AdviceNote::mouseDown (const juce::MouseEvent&)
{
    if (onClose)
        onClose();
}

bool AdviceNote::keyPressed (const juce::KeyPress&)
{
    if (onClose)
        onClose();
    // Reports the key as used even without a callback, so it does not travel on to the parent.
    return true;
}

void AdviceNote::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.fillRect (area);

    const auto card = cardBounds();
    const auto c = card.toFloat();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    g.fillRoundedRectangle (c.getX() - 2.0f, c.getY() + 2.0f, c.getWidth() + 4.0f, c.getHeight() + 4.0f, 16.0f);
    g.setGradientFill ({ juce::Colour (0xff140c26), 0.0f, c.getY(), juce::Colour (0xff07040f), 0.0f, c.getBottom(), false });
    g.fillRoundedRectangle (c, 14.0f);
    g.setGradientFill (look.gradientFill (c));
    g.drawRoundedRectangle (c.reduced (0.5f), 14.0f, 1.2f);

    const juce::Rectangle<int> inner (card.getX() + 28, card.getY() + 22, textWidth, card.getHeight() - 44);
    g.setColour (titleColour (look.gradientColour1, look.gradientColour2));
    g.setFont (look.mediumFont (13.0f).withExtraKerningFactor (0.16f));
    g.drawText (title, inner.withHeight (20), juce::Justification::centredLeft, true);

    layoutText (textWidth).draw (g, juce::Rectangle<int> (inner.getX(), inner.getY() + 28, textWidth, card.getHeight() - 96).toFloat());

    g.setColour (hintColour);
    g.setFont (look.regularFont (12.0f));
    g.drawText (hint, juce::Rectangle<int> (inner.getX(), card.getBottom() - 46, textWidth, 24), juce::Justification::bottomRight, true);
}
} // namespace vt
