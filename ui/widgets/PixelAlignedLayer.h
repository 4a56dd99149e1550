// A widget's drawing that does not change from one repaint to the next, kept as an image in device pixels: made
// at the context's scale and at the sub-pixel phase of the widget's origin on the device, and copied pixel for
// pixel on later repaints, so it looks as the drawing made again each time (edges round by a level or two where
// the layer is composed over a transparent image first). Made again when the scale, the phase or the drawing's
// own look (the owner says) changes. Message thread only; the owner keeps one per widget.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <functional>
#include <optional>

namespace vt
{
class PixelAlignedLayer
{
public:
    // Draws what paint draws in the area (0, 0, width, height) of g's coordinates through the image, making it
    // first when lookChanged or when g's scale or phase differ from the image's. A context that is not the
    // framework's software renderer, or that rotates or mirrors, gets paint's drawing directly.
    void draw (juce::Graphics& g, int width, int height, bool lookChanged,
               const std::function<void (juce::Graphics&)>& paint);

    // Forgets the image (a change of look the owner cannot compare).
    void reset() { image = {}; }
    bool holdsImage() const { return image.isValid(); }

    // How many images were made: once per look, scale and phase.
    int builds = 0;

    // The transform from g's coordinates to the device's pixels, when g draws through the framework's software
    // renderer without rotating or mirroring.
    static std::optional<juce::AffineTransform> deviceTransform (juce::Graphics& g);

private:
    juce::Image image;
    // The device transform's scale and its translation's fractional part, in 1/256 px as the renderer's edges.
    float scaleX = 0.0f, scaleY = 0.0f;
    int phaseX = -1, phaseY = -1;
};
} // namespace vt
