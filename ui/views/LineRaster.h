// Thin antialiased lines drawn straight into an ARGB picture, for views that draw thousands of short lines a
// frame: the framework builds (and allocates) an edge table for every line, which costs far more than its few
// pixels. Coverage is a pixel's overlap with the line measured across and along it, which matches the
// framework's area coverage exactly for level and upright lines and to within a few levels otherwise.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstdint>
#include <vector>

namespace vt
{
class LineRaster
{
public:
    // Draws into an ARGB picture whose pixels are `scale` times the coordinates given.
    LineRaster (juce::Image& target, float scale);

    // As Graphics::drawLine (line, width): a rectangle with square-cut ends, blended over what is there.
    void drawLine (juce::Line<float> line, float width, juce::Colour colour) noexcept;

    // As Graphics::fillEllipse of the circle round centre.
    void fillCircle (juce::Point<float> centre, float radius, juce::Colour colour) noexcept;

    // As Graphics::strokePath of the polyline with curved joints and rounded ends: pieces that overlap are
    // blended once. `scratch` keeps its storage between calls.
    void strokePolyline (const juce::Point<float>* points, int count, float width, juce::Colour colour,
                         std::vector<uint8_t>& scratch);

private:
    void blendSpan (int x0, int x1, int y, const uint8_t* levels, juce::PixelARGB colour) noexcept;

    juce::Image::BitmapData pixels;
    float scale;
};
} // namespace vt
