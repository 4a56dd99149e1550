// Small drawing helpers the widgets and views share.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt::drawing
{
// Each of red, green and blue moves from c to 255 - (255 - c) / (1 + amount); alpha is kept.
inline juce::Colour brighter (juce::Colour c, float amount)
{
    return c.brighter (amount);
}

// The embedded faces have no bold cut, and asking the framework for bold would swap the face for a system
// one; so "bold" letters are the medium face with a thin outline of the same colour.
inline void drawBoldText (juce::Graphics& g, const juce::Font& font, const juce::String& text,
                          juce::Rectangle<float> box, juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification, 1);
    juce::Path path;
    glyphs.createPath (path);
    g.fillPath (path);
    g.strokePath (path, juce::PathStrokeType (0.45f, juce::PathStrokeType::curved));
}
} // namespace vt::drawing
