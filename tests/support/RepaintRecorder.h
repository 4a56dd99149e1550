// Records the areas a component asks to repaint, in its own coordinates, in place of its cached image: tests and
// benchmarks paint exactly those areas, as a window's peer would.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt::test
{
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::Component& owner;
    juce::RectangleList<int> areas;
};

// The whole component painted into a fresh picture.
inline juce::Image wholePictureOf (juce::Component& component)
{
    juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Paints only the given areas of the component over its last picture, as a window's peer would; what lies below
// the component is painted first, as a fresh picture starts black.
inline void paintAreasOver (juce::Image& picture, juce::Component& component, const juce::RectangleList<int>& areas)
{
    if (areas.isEmpty())
        return;
    juce::Graphics g (picture);
    g.reduceClipRegion (areas);
    g.fillAll (juce::Colours::black);
    component.paintEntireComponent (g, true);
}
} // namespace vt::test
