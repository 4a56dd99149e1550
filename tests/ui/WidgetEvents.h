// Mouse events that remember where the press was, for gestures that measure the distance from it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt::test
{
inline juce::MouseEvent eventFrom (juce::Component& c, juce::Point<float> pressedAt, juce::Point<float> position,
                                   juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &c, &c, now, pressedAt, now, clicks, pressedAt != position };
}

// A press, drags through the points and a release at the last one, all with the same modifiers.
struct Gesture
{
    juce::Component& c;
    juce::Point<float> pressedAt;
    juce::ModifierKeys mods;

    Gesture (juce::Component& comp, juce::Point<float> at,
             juce::ModifierKeys m = juce::ModifierKeys::leftButtonModifier)
        : c (comp), pressedAt (at), mods (m)
    {
        c.mouseDown (eventFrom (c, at, at, mods));
    }
    Gesture& to (juce::Point<float> p) { c.mouseDrag (eventFrom (c, pressedAt, p, mods)); last = p; return *this; }
    Gesture& to (juce::Point<float> p, juce::ModifierKeys m) { c.mouseDrag (eventFrom (c, pressedAt, p, m)); last = p; return *this; }
    void release() { c.mouseUp (eventFrom (c, pressedAt, last, mods.withoutMouseButtons())); }

    juce::Point<float> last = pressedAt;
};
} // namespace vt::test
