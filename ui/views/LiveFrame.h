// A view's frame at device size for views that move every tick: the view's cached still picture (made at canvas
// size) lands in it as one copy, what moves is drawn over it at device size (through a Graphics or straight
// into its pixels), and the frame goes to the screen as one image. The device copy of the still picture is
// resampled once per picture, scale and opacity, like DevicePicture's, so a frame looks as the picture drawn
// with that opacity and the moving parts drawn over it.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cmath>
#include <cstring>

namespace vt
{
class LiveFrame
{
public:
    // Starts a frame for g: the still picture at the given opacity, at g's device scale. Draw the moving parts
    // into image() with scale() as the view-to-pixel factor, then call end.
    void begin (juce::Graphics& g, const juce::Image& still, float opacity = 1.0f)
    {
        deviceScale = std::clamp (g.getInternalContext().getPhysicalPixelScaleFactor(), 0.25f, 4.0f);
        const float faded = std::clamp (opacity, 0.0f, 1.0f);
        const int w = std::max (1, juce::roundToInt ((float) still.getWidth() * deviceScale));
        const int h = std::max (1, juce::roundToInt ((float) still.getHeight() * deviceScale));
        if (still != source || deviceScale != madeScale)
        {
            source = still;
            madeScale = deviceScale;
            copies[0] = copies[1] = {};
        }
        // One copy for each of the two opacities a view switches between (playing and idle).
        Copy* copy = nullptr;
        for (auto& c : copies)
            if (c.picture.isValid() && c.opacity == faded)
                copy = &c;
        if (copy == nullptr)
        {
            copy = &copies[nextEvicted++ % 2];
            copy->opacity = faded;
            copy->picture = juce::Image (juce::Image::ARGB, w, h, true);
            juce::Graphics d (copy->picture);
            d.addTransform (juce::AffineTransform::scale ((float) w / (float) std::max (1, still.getWidth()),
                                                          (float) h / (float) std::max (1, still.getHeight())));
            d.setOpacity (faded);
            if (still.isValid())
                d.drawImageAt (still, 0, 0);
            ++builds;
        }
        if (! frame.isValid() || frame.getWidth() != w || frame.getHeight() != h)
            frame = juce::Image (juce::Image::ARGB, w, h, false);
        const juce::Image::BitmapData from (copy->picture, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (frame, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) w * (size_t) from.pixelStride);
    }

    juce::Image& image() { return frame; }
    float scale() const { return deviceScale; }

    // Draws the frame at the component's origin, one frame pixel to one device pixel.
    void end (juce::Graphics& g)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOpacity (1.0f);
        g.addTransform (juce::AffineTransform::scale ((float) source.getWidth() / (float) frame.getWidth(),
                                                      (float) source.getHeight() / (float) frame.getHeight()));
        g.drawImageAt (frame, 0, 0);
    }

    // How many device copies were made: one per picture, scale and opacity.
    int builds = 0;

private:
    struct Copy
    {
        float opacity = 1.0f;
        juce::Image picture;
    };
    juce::Image source, frame;
    Copy copies[2];
    float deviceScale = 1.0f, madeScale = 0.0f;
    unsigned nextEvicted = 0;
};
} // namespace vt
