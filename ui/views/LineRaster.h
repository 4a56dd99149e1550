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
    // Draws into an ARGB or RGB picture whose pixels are `scale` times the coordinates given.
    LineRaster (juce::Image& target, float scale);

    // As Graphics::drawLine (line, width): a rectangle with square-cut ends, blended over what is there.
    void drawLine (juce::Line<float> line, float width, juce::Colour colour) noexcept;

    // As Graphics::fillEllipse of the circle round centre.
    void fillCircle (juce::Point<float> centre, float radius, juce::Colour colour) noexcept;

    // As Graphics::strokePath of the polyline with curved joints and rounded ends: pieces that overlap are
    // blended once. `scratch` keeps its storage between calls.
    void strokePolyline (const juce::Point<float>* points, int count, float width, juce::Colour colour,
                         std::vector<uint8_t>& scratch);

    // As strokePolyline of the same polyline once per layer (widths and colours in turn), for a graph (x never
    // decreasing) such as a densely sampled wave. Column by column, each pixel's distance measured once for every
    // layer: across the piece under its column where the line runs gently, else to the pieces near the column.
    // The polyline's stroke costs a mask over its whole bounds and every piece's box, most of a frame for a lane
    // of waves.
    // `scratch` keeps its storage between calls.
    void strokeGraph (const juce::Point<float>* points, int count, const float* widths, const juce::Colour* colours,
                      int layers, std::vector<float>& scratch) noexcept;

private:
    void blend (uint8_t* line, int x, juce::PixelARGB colour, uint8_t cover) const noexcept
    {
        if (cover == 0)
            return;
        // As the framework's fills: full coverage blends the colour as it is (an extra alpha of 255 would dim it).
        auto* at = line + (size_t) x * (size_t) pixels.pixelStride;
        if (opaque)
            cover == 255 ? reinterpret_cast<juce::PixelRGB*> (at)->blend (colour)
                         : reinterpret_cast<juce::PixelRGB*> (at)->blend (colour, cover);
        else
            cover == 255 ? reinterpret_cast<juce::PixelARGB*> (at)->blend (colour)
                         : reinterpret_cast<juce::PixelARGB*> (at)->blend (colour, cover);
    }

    juce::Image::BitmapData pixels;
    float scale;
    bool opaque;
};
} // namespace vt
