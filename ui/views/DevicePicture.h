// A view's cached picture (made at canvas size) as it lands on the device at the context's scale. Made once per
// picture and scale, so that a frame copies it pixel for pixel instead of resampling the whole picture again; the
// look is that of the resampled drawing (a few edge pixels differ by one level).
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cmath>

namespace vt
{
class DevicePicture
{
public:
    // Draws picture at the component's origin with the given opacity.
    void drawAt (juce::Graphics& g, const juce::Image& picture, float opacity = 1.0f)
    {
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        g.setOpacity (opacity);
        if (! picture.isValid() || std::abs (scale - 1.0f) < 0.002f)
        {
            g.drawImageAt (picture, 0, 0);
            g.setOpacity (1.0f);
            return;
        }
        if (picture != source || scale != deviceScale)
        {
            source = picture;
            deviceScale = scale;
            device = juce::Image (juce::Image::ARGB, std::max (1, juce::roundToInt ((float) picture.getWidth() * scale)),
                                  std::max (1, juce::roundToInt ((float) picture.getHeight() * scale)), true);
            juce::Graphics d (device);
            d.addTransform (juce::AffineTransform::scale (scale));
            d.drawImageAt (picture, 0, 0);
            ++builds;
        }
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.addTransform (juce::AffineTransform::scale ((float) picture.getWidth() / (float) device.getWidth(),
                                                          (float) picture.getHeight() / (float) device.getHeight()));
            g.drawImageAt (device, 0, 0);
        }
        g.setOpacity (1.0f);
    }

    // How many device copies were made: one per picture and scale.
    int builds = 0;

private:
    juce::Image source, device;
    float deviceScale = 0.0f;
};
} // namespace vt
