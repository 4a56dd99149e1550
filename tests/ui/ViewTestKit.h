// Small helpers for the stage view tests: drags measured from a press point, wheel and pinch events, a view
// shown on the desktop so that repaints turn into paints, and voice rows.
#pragma once

#include "engine/VoiceDisplay.h"
#include "support/GuiTestSupport.h"
#include "ui/views/MadeViewBase.h"

namespace vt::test
{
// A drag event whose press point is `from`, as the framework delivers it while the button stays down.
inline juce::MouseEvent dragEvent (juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                                   juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), to, mods, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, from, now, 1, true };
}

// Press at `from`, then drag to `to`.
inline void pressAndDrag (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
{
    pressAt (c, from);
    c.mouseDrag (dragEvent (c, from, to));
}

inline void wheelAt (juce::Component& c, juce::Point<float> at, float deltaX, float deltaY,
                     juce::ModifierKeys mods = {})
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = deltaX;
    wheel.deltaY = deltaY;
    c.mouseWheelMove (mouseEventFor (c, at, mods), wheel);
}

inline void doubleClickAt (juce::Component& c, juce::Point<float> at)
{
    c.mouseDoubleClick (mouseEventFor (c, at, juce::ModifierKeys::leftButtonModifier, 2));
}

// Counts a component's repaint requests: the framework tells a component's cached image of every repaint
// of a visible component, window or not. The component owns the image; the counter shares the count.
class RepaintCounter
{
public:
    explicit RepaintCounter (juce::Component& c)
    {
        c.setVisible (true);
        c.setCachedComponentImage (new Image (count));
    }

    // Repaints since the last call.
    int take() { return std::exchange (*count, 0); }

private:
    struct Image : juce::CachedComponentImage
    {
        explicit Image (std::shared_ptr<int> c) : seen (std::move (c)) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++*seen; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++*seen; return true; }
        void releaseResources() override {}
        std::shared_ptr<int> seen;
    };
    std::shared_ptr<int> count = std::make_shared<int> (0);
};

// Pixels of at least 3 % opacity outside the component in an image made by paintComponent at scale 1. The
// framework's stroker leaves slivers of opacity 1/255 across the whole image beside a dead flat polyline
// stroked with curved joints, which nobody can see.
inline int visiblePixelsOutside (const juce::Image& image, int margin)
{
    const juce::Rectangle<int> inside (margin - 1, margin - 1, image.getWidth() - 2 * margin + 2, image.getHeight() - 2 * margin + 2);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! inside.contains (x, y) && image.getPixelAt (x, y).getAlpha() >= 8)
                ++count;
    return count;
}

inline VoiceRows idleRows()
{
    VoiceRows rows;
    resetVoiceDisplays (rows);
    return rows;
}

inline VoiceDisplayValues voiceRow (int state, int method, float sinceNoteOn, float onsetTime = -1.0f,
                                    float movementPos = 0.0f, int cyclesDone = 0, int note = 60)
{
    VoiceDisplayValues r;
    r.state = state;
    r.method = method;
    r.sinceNoteOn = sinceNoteOn;
    r.onsetTime = onsetTime;
    r.movementPos = movementPos;
    r.cyclesDone = cyclesDone;
    r.note = note;
    return r;
}
} // namespace vt::test
