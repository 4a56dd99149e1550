// Text placement shared by the stage views.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>

namespace vt::views
{
inline const juce::Colour quietText { 0xff8f86a8 };
// Joins the parts of a caption.
inline const juce::String captionDot = juce::String::fromUTF8 ("  \xc2\xb7  ");

// The one-line caption box along a view's bottom edge: 14 px in from each side, at most 14 px high,
// ending 8 px above the bottom.
inline juce::Rectangle<float> bottomCaptionBox (int width, int height)
{
    const float h = (float) std::min (14, std::max (0, height - 16));
    const float y = height <= 16 ? 8.0f : (float) height - 8.0f - h;
    return { 14.0f, y, (float) std::max (0, width - 28), h };
}

// The text shown while a view has nothing to show: centred in the bounds less 40 px all round.
inline juce::Rectangle<int> emptyTextBox (int width, int height)
{
    return { 40, 40, std::max (0, width - 80), std::max (0, height - 80) };
}
} // namespace vt::views
