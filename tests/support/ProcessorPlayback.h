// A made sound and a short performance for tests that compare how two instances play.
#pragma once

#include "core/VizidazoziProcessor.h"
#include "making/MakeLoops.h"
#include "support/MakeFixtures.h"

namespace vt::test
{
// A short plucked note made once by MAKE's own analysis.
inline std::shared_ptr<const LoopSet> pluckedMadeSound()
{
    static const auto sound = [] {
        juce::String error;
        std::shared_ptr<const LoopSet> made = makeLoops (pluckedNote (220.0, 0.6), makeRate, nullptr, &error, nullptr, 2,
                                                         -1.0, nullptr);
        return made;
    }();
    return sound;
}

// The same notes, with the same voice-start draws, as played after a fresh prepare; the sound is taken up on
// the first block.
inline juce::AudioBuffer<float> playNotes (VizidazoziProcessor& p)
{
    constexpr int rate = 48000, blockSize = 256, blocks = rate / blockSize;
    p.prepareToPlay (rate, blockSize);
    p.engine.seedRandomGenerators (11, 12, 13);
    juce::AudioBuffer<float> played (2, blocks * blockSize), block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 17);
        if (b == blocks / 4)
            midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 70), 3);
        if (b == blocks / 2)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
        block.clear();
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    p.releaseResources();
    return played;
}
} // namespace vt::test
