#pragma once

#include <array>

namespace vt
{
inline constexpr int numMidiChannelSlots = 17; // index 1..16 = MIDI channel; 0 only holds its rest value

// The MIDI controller values the modulation sources are made from, all in -1..1.
struct ControllerState
{
    std::array<float, numMidiChannelSlots> channelBend {};
    std::array<float, numMidiChannelSlots> channelPressure {};
    float globalBend = 0.0f;
    float modWheel = -1.0f;
    float footPedal = -1.0f;
    bool modWheelJump = false; // the mod wheel was put to rest this block: sources skip their glide

    ControllerState() noexcept { reset(); }

    void reset() noexcept
    {
        channelBend.fill (0.0f);
        channelPressure.fill (-1.0f);
        globalBend = 0.0f;
        modWheel = -1.0f;
        footPedal = -1.0f;
        modWheelJump = false;
    }
};
} // namespace vt
