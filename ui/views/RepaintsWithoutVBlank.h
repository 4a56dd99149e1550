// A window of this JUCE on Windows paints only when the display reports a vertical blank; where none is reported
// (Wine does not), it would go on showing what it showed first while everything in it changes. This paints what
// the window has waiting, on each tick with no vertical blank for a while.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt
{
class RepaintsWithoutVBlank : private juce::Timer
{
public:
    explicit RepaintsWithoutVBlank (juce::Component& window);
    ~RepaintsWithoutVBlank() override;

    // How long without a vertical blank (about 17 ms apart at 60 Hz) before the ticks paint instead.
    static constexpr juce::uint32 patienceMs = 250;
    static constexpr int tickMs = 33;

private:
    void timerCallback() override;

    juce::Component& window;
    juce::uint32 lastVBlankMs;
    juce::VBlankAttachment vBlank;

    JUCE_DECLARE_NON_COPYABLE (RepaintsWithoutVBlank)
};
} // namespace vt
