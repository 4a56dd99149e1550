// A view's frame at device size for views that move every tick: the view's cached still picture (made at canvas
// size) lands in it as one copy, what moves is drawn over it at device size (through a Graphics or straight
// into its pixels), and the frame goes to the screen as one image. The device copy of the still picture is
// resampled once per picture, scale and opacity, like DevicePicture's, so a frame looks as the picture drawn
// with that opacity and the moving parts drawn over it.
// Given what lies beneath the view (its owner's cached backdrop at device size), the copy starts from that and
// the frame is opaque: the view can say so, and nothing beneath it paints each frame.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cmath>
#include <cstring>

namespace vt
{
class LiveFrame
{
public:
    struct Backdrop
    {
        juce::Image picture;     // at device size; invalid when unknown
        juce::Point<int> origin; // the view's top left in it
    };

    // Starts a frame of width x height view pixels for g: the backdrop's part under the view when there is one,
    // then the still picture at the given opacity. Draw the moving parts into image() with scale() as the
    // view-to-pixel factor, then call end.
    void begin (juce::Graphics& g, int width, int height, const juce::Image& still, float opacity = 1.0f,
                const Backdrop& under = {})
    {
        begin (g.getInternalContext().getPhysicalPixelScaleFactor(), width, height, still, opacity, under);
    }

    // The same for a device scale, on any thread (one at a time). A frame that someone else still holds (handed to
    // another thread to show) is left alone: the next frame goes into another picture.
    void begin (float physicalScale, int width, int height, const juce::Image& still, float opacity = 1.0f,
                const Backdrop& under = {})
    {
        deviceScale = std::clamp (physicalScale, 0.25f, 4.0f);
        viewWidth = std::max (1, width);
        viewHeight = std::max (1, height);
        const float faded = std::clamp (opacity, 0.0f, 1.0f);
        const int w = std::max (1, juce::roundToInt ((float) viewWidth * deviceScale));
        const int h = std::max (1, juce::roundToInt ((float) viewHeight * deviceScale));
        const bool opaque = under.picture.isValid()
                            && under.picture.getBounds().contains (juce::Rectangle<int> (under.origin.x, under.origin.y, w, h));
        const auto backdrop = opaque ? under.picture : juce::Image();
        if (still != source || deviceScale != madeScale || backdrop != madeOn || under.origin != madeAt
            || w != size.x || h != size.y)
        {
            source = still;
            madeScale = deviceScale;
            madeOn = backdrop;
            madeAt = under.origin;
            size = { w, h };
            copies[0] = copies[1] = {};
        }
        Copy* copy = nullptr;
        for (auto& c : copies)
            if (c.picture.isValid() && c.opacity == faded)
                copy = &c;
        // One copy for each of the two opacities a view switches between (playing and idle).
        if (copy == nullptr)
        {
            copy = &copies[nextEvicted++ % 2];
            copy->opacity = faded;
            copy->picture = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, w, h, true);
            juce::Graphics d (copy->picture);
            if (opaque)
                d.drawImageAt (backdrop, -under.origin.x, -under.origin.y);
            if (still.isValid())
            {
                d.addTransform (juce::AffineTransform::scale ((float) w / (float) still.getWidth(),
                                                              (float) h / (float) still.getHeight()));
                d.setOpacity (faded);
                d.drawImageAt (still, 0, 0);
            }
            ++builds;
        }
        const auto fits = [&] (const juce::Image& f) {
            return f.isValid() && f.getWidth() == w && f.getHeight() == h && f.getFormat() == copy->picture.getFormat();
        };
        // Two pictures take turns, so that the one shown elsewhere is not drawn over; only ours: a count of 1.
        const bool spareFree = spare.getReferenceCount() <= 1;
        if (frame.getReferenceCount() > 1 || ! fits (frame))
        {
            std::swap (frame, spare);
            if (! spareFree || ! fits (frame))
                frame = juce::Image (copy->picture.getFormat(), w, h, false);
        }
        const juce::Image::BitmapData from (copy->picture, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (frame, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) w * (size_t) from.pixelStride);
    }

    // Takes the device copies another frame made (on another thread), so that the next begin with the same picture,
    // scale, size and backdrop only copies.
    void takeCopies (const LiveFrame& made)
    {
        source = made.source;
        madeOn = made.madeOn;
        madeAt = made.madeAt;
        size = made.size;
        madeScale = made.madeScale;
        copies[0] = made.copies[0];
        copies[1] = made.copies[1];
        nextEvicted = made.nextEvicted;
    }

    juce::Image& image() { return frame; }
    // The view's size the frame was begun for.
    int width() const { return viewWidth; }
    int height() const { return viewHeight; }
    float scale() const { return deviceScale; }

    // Draws the frame at the component's origin, one frame pixel to one device pixel.
    void end (juce::Graphics& g) { show (g, frame, viewWidth, viewHeight); }

    // Draws a frame made for a view of width x height at the component's origin, as end does.
    static void show (juce::Graphics& g, const juce::Image& made, int width, int height)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOpacity (1.0f);
        g.addTransform (juce::AffineTransform::scale ((float) width / (float) made.getWidth(),
                                                      (float) height / (float) made.getHeight()));
        g.drawImageAt (made, 0, 0);
    }

    // How many device copies were made: one per picture, backdrop, scale and opacity.
    int builds = 0;

private:
    struct Copy
    {
        float opacity = 1.0f;
        juce::Image picture;
    };
    juce::Image source, madeOn, frame, spare;
    juce::Point<int> madeAt, size;
    Copy copies[2];
    float deviceScale = 1.0f, madeScale = 0.0f;
    int viewWidth = 1, viewHeight = 1;
    unsigned nextEvicted = 0;
};
} // namespace vt
