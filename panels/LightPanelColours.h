// The inks every light panel (colours, presets, SHAPE) writes and rules with.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vt::lightPanel
{
inline const juce::Colour ink { 0xff3f3954 };
inline const juce::Colour muted { 0xff6d6684 };
inline const juce::Colour titleColour { 0xff655e7c };
inline const juce::Colour rule { 0xffc6c5d0 };
} // namespace vt::lightPanel
