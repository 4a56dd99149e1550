// The notes both sides of the host round trip play, the project's maker and the host: two overlapping notes
// at two velocities, one let go, 1.5 s at 48 kHz in blocks of 512 after a fresh prepare.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vt::roundtrip
{
inline constexpr double rate = 48000.0;
inline constexpr int blockSize = 512;
inline constexpr int blocks = (int) (1.5 * rate) / blockSize;

inline void addEvents (int block, juce::MidiBuffer& midi)
{
    if (block == 0)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 17);
    if (block == blocks / 4)
        midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 70), 3);
    if (block == blocks / 2)
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
}
} // namespace vt::roundtrip
