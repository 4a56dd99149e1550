// What the editor benchmarks share: a step's wall time, and a processor playing 32 voices of one method.
#pragma once

#include "core/VizidazoziProcessor.h"
#include "support/LoopSetBuilder.h"

#include <chrono>
#include <cmath>
#include <memory>

namespace vt::bench
{
template <typename Step>
double elapsedMs (Step&& step)
{
    const auto t0 = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}

inline void setPlain (VizidazoziProcessor& p, const char* id, float plain)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// A minute of stereo noise over a slow sine named as a recording, alone or with four stems beside it.
inline std::shared_ptr<vt::SourceSet> minuteRecording (double sampleRate, bool withStems)
{
    auto set = std::make_shared<vt::SourceSet>();
    set->name = "/recordings/minute.wav";
    set->sampleRate = sampleRate;
    set->length = (int) (60.0 * sampleRate);
    set->serial = vt::nextSourceSerial();
    juce::Random random (7);
    for (const char* name : { "original", "bass", "drums", "vocals", "other" })
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, set->length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < set->length; ++i)
                buffer->setSample (c, i, 0.3f * std::sin (0.05f * (float) i) * (float) ((i / 22050) % 3)
                                             + random.nextFloat() * 0.2f - 0.1f);
        set->entries.push_back ({ name, buffer });
        if (! withStems)
            break;
    }
    return set;
}

// Prepares the processor, installs a one-method sound and holds 32 notes; returns how many voices sound.
inline int startThirtyTwoVoices (VizidazoziProcessor& processor, double sampleRate)
{
    setPlain (processor, "method", 0.0f);
    setPlain (processor, "voices", 32.0f);
    setPlain (processor, "sustain", 100.0f);
    setPlain (processor, "filterOn", 1.0f);
    processor.prepareToPlay (sampleRate, 256);
    vt::test::MethodSpec method;
    processor.installSound (
        vt::test::LoopSetBuilder().sampleRate (sampleRate).loopLength (8192).pitch (220.0).method (0, method).build());
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        midi.clear();
        if (block == 10) // once the engine has adopted the sound
            for (int v = 0; v < 32; ++v)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);
    }
    int sounding = 0;
    for (int v = 0; v < 32; ++v)
        sounding += processor.engine.getVoice (v).active ? 1 : 0;
    return sounding;
}
} // namespace vt::bench
