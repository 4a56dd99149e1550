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
} // namespace vt::test
