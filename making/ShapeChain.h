#pragma once

#include "making/ShapeProcesses.h"
#include "making/ShapeSettings.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

namespace vt
{
// The work as it entered one card of an earlier chain on the same input, so a knob moved on that card or a
// later one does not run the cards before it again. Owned by the caller between chains, one thread at a time.
struct ShapeChainMemo
{
    std::weak_ptr<const juce::AudioBuffer<float>> input;
    int start = 0, end = 0;
    double sampleRate = 0.0, pitchHz = 0.0, tempo = 0.0;
    ShapeSettings settings; // of the chain that saved the work
    int cardsDone = -1;     // how many cards of settings.order the work went through; below 0 none saved
    juce::AudioBuffer<float> work;
    double rmsIn = 0.0;
};

// How one chain may run: threads and a stop (see ShapeRunner), and a memo of the last chain on input, which
// owns the input buffer. The result is the same bits with or without them.
struct ShapeChainOptions
{
    const ShapeRunner* runner = nullptr;
    ShapeChainMemo* memo = nullptr;
    std::shared_ptr<const juce::AudioBuffer<float>> input; // the memo is used only when this is the input's owner
};

// A new buffer holding samples start..end - 1 of the input with the switched-on SHAPE processes applied
// in card order. Pure; any thread. Stopped through the runner, it returns an empty buffer.
juce::AudioBuffer<float> applyShapeChain (const juce::AudioBuffer<float>& input, int start, int end, double sampleRate,
                                          const ShapeSettings& settings, double pitchHz, double hostTempo,
                                          const ShapeChainOptions& options = {});

// The pitch in Hz of samples first..end - 1 (mean of the first two channels) between 30 and 2000 Hz;
// 0 for fewer than 64 samples, no channel, or a pitch outside that range.
double measureSnippetPitch (const juce::AudioBuffer<float>& buffer, int first, int end, double sampleRate);
} // namespace vt
