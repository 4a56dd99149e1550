/*
 * Draws a caption, two level bars and a row of dB labels from geometry that static functions work
 * out from the component's size. paint reads `levels` as they stand and keeps nothing between
 * calls, so whoever writes them must also ask for the repaint. The labels pass through a chain:
 * scaleLabels makes the boxes, textExtent measures the text in them, labelsShown drops those that
 * would crowd, and paint draws the rest in the font it passed for measuring.
 */
#include "ui/widgets/OutputMeter.h"

namespace vt
{
namespace
{
const juce::Colour captionColour { 0xffb9b3cb };
const juce::Colour trackColour { 0xff0d0b13 };
const juce::Colour clipColour { 0xffff8c2e };
} // namespace

OutputMeter::OutputMeter (DesignSystem& l) : look (l)
{
}

OutputMeter::Layout OutputMeter::layout (int width, int height)
{
    // Height is handed out from the top down, each part taking its full size or what is left, so a
    // low component flattens the lower parts to zero instead of giving negative heights. At height
    // 60 the caption takes 14 and the gap 6, the bars start at 20 and 33, and scaleY is 46.
    const auto w = (float) width, h = (float) height;
    Layout result;
    const auto c = std::min (h, 14.0f);
    result.caption = { 0.0f, 0.0f, w, c };
    auto rest = h - c;
    const auto gap = std::min (rest, 6.0f);
    auto y = c + gap;
    rest -= gap;
    for (auto& bar : result.bars)
    {
        const auto b = std::min (rest, 8.0f);
        const auto g = std::min (rest - b, 5.0f);
        rest -= b + g;
        bar = { 0.0f, y, w, b };
        y += b + g;
    }
    result.scaleY = y;
    return result;
}

float OutputMeter::barFraction (float level)
{
    // The floor of 1e-5 keeps log10 away from zero. A level of 0.1 is -20 dB and gives 40 / 60 =
    // 0.667.
    const auto n = (20.0f * std::log10 (std::max (level, 1e-5f)) + 60.0f) / 60.0f;
    // A NaN level fails this comparison and gives 0, so it does not reach the fill's width.
    return n >= 0.0f ? std::min (n, 1.0f) : 0.0f;
}

juce::Rectangle<float> OutputMeter::clipMark (juce::Rectangle<float> track)
{
    const auto m = std::min (track.getWidth(), 6.0f);
    return track.withLeft (track.getRight() - m);
}

std::array<OutputMeter::ScaleLabel, 5> OutputMeter::scaleLabels (int width, float y)
{
    std::array<ScaleLabel, 5> labels;
    const int values[] = { -60, -40, -20, -6, 0 };
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const auto v = values[i];
        // The same linear scale as barFraction: at width 300, -20 stands at x 200 and -6 at 270.
        const auto x = (float) (v + 60) * (float) width / 60.0f;
        auto& label = labels[i];
        label.text = juce::String (v);
        if (v == -60)
            label = { label.text, { x, y, 28.0f, 12.0f }, juce::Justification::centredLeft };
        else if (v == 0)
            label = { label.text, { x - 28.0f, y, 28.0f, 12.0f }, juce::Justification::centredRight };
        else
            label = { label.text, { x - 14.0f, y, 28.0f, 12.0f }, juce::Justification::centred };
    }
    return labels;
}

juce::Range<float> OutputMeter::textExtent (const ScaleLabel& label, const juce::Font& font)
{
    const float tw = std::min (font.getStringWidthFloat (label.text), label.box.getWidth());
    if (label.justification == juce::Justification::centredLeft)
        return { label.box.getX(), label.box.getX() + tw };
    if (label.justification == juce::Justification::centredRight)
        return { label.box.getRight() - tw, label.box.getRight() };
    return { label.box.getCentreX() - tw / 2.0f, label.box.getCentreX() + tw / 2.0f };
}

std::array<bool, 5> OutputMeter::labelsShown (int width, const juce::Font& font)
{
    const auto labels = scaleLabels (width, 0.0f);
    std::array<bool, 5> shown { true, false, false, false, true };
    const float lastStart = textExtent (labels.back(), font).getStart();
    float previousEnd = textExtent (labels.front(), font).getEnd();
    for (size_t i = 1; i + 1 < labels.size(); ++i)
    {
        const auto extent = textExtent (labels[i], font);
        // Measured from the last label shown, not from the neighbour, so a dropped label leaves
        // its room to the next.
        shown[i] = extent.getStart() >= previousEnd + labelGap && extent.getEnd() + labelGap <= lastStart;
        if (shown[i])
            previousEnd = extent.getEnd();
    }
    return shown;
}

void OutputMeter::paint (juce::Graphics& g)
{
    const auto l = layout (getWidth(), getHeight());
    g.setColour (captionColour);
    g.setFont (look.mediumFont (10.5f).withExtraKerningFactor (0.14f));
    g.drawText ("OUTPUT", l.caption, juce::Justification::centredLeft, true);

    const auto w = (float) getWidth();
    for (size_t ch = 0; ch < l.bars.size(); ++ch)
    {
        const auto track = l.bars[ch];
        g.setColour (trackColour);
        g.fillRoundedRectangle (track, 3.0f);

        if (const auto fraction = barFraction (levels[ch]); fraction > 0.0f)
        {
            // The gradient spans the component's whole width rather than the filled part, so the
            // colour at a given x stays put while the level moves.
            g.setGradientFill (juce::ColourGradient (look.gradientColour1, 0.0f, 0.0f, look.gradientColour2, w, 0.0f, false));
            g.fillRoundedRectangle (track.withWidth (std::max (w * fraction, 0.0f)), 3.0f);
        }
        if (levels[ch] >= 1.0f)
        {
            g.setColour (clipColour);
            g.fillRoundedRectangle (clipMark (track), 2.0f);
        }
    }

    g.setColour (captionColour.withAlpha (0.6f));
    const auto font = labelFont();
    g.setFont (font);
    const auto labels = scaleLabels (getWidth(), l.scaleY);
    const auto shown = labelsShown (getWidth(), font);
    for (size_t i = 0; i < labels.size(); ++i)
        if (shown[i])
            g.drawText (labels[i].text, labels[i].box, labels[i].justification, true);
}
} // namespace vt
