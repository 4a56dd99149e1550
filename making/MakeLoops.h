#pragma once

#include "making/LoopSet.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vt
{
// What a caller may watch of one MAKE besides its progress value: every progress value as it is stored and
// the seconds each stage took. For tests and benchmarks; the MAKE job needs neither.
struct MakeWatch
{
    std::function<void (float)> progressStored;  // called on the MAKE thread, after each store
    std::vector<std::pair<juce::String, double>> stageSeconds;
    // Called on the thread that measures the movement, before it does; the methods wait for the movement
    // before they finish. What it throws fails the MAKE as the movement's own failure would.
    std::function<void()> movementStarts;
    // Called on the MAKE thread with the snippet as the job cut or joined it from the recording and, with SHAPE on,
    // the pre-roll and snippet the processes run on (null otherwise), before the job looks at its cancel flag.
    std::function<void (const juce::AudioBuffer<float>& snippet, const juce::AudioBuffer<float>* shapeInput)> snippetCut;
    // Called on the MAKE thread with the shaped snippet and the pitch measured before shaping.
    std::function<void (const juce::AudioBuffer<float>& shaped, double pitchHz)> shaped;
};

// Analyses one snippet and resynthesises it into a new made sound. Runs on the calling pool thread plus up
// to `workers` short-lived analysis threads; never takes the processor lock.
// Returns the sound, or null with *error set to "cancelled" or the reason no sound could be made.
std::shared_ptr<LoopSet> makeLoops (const juce::AudioBuffer<float>& snippet,
                                    double sampleRate,
                                    const std::atomic<bool>* cancel,
                                    juce::String* error,
                                    std::atomic<float>* progress,
                                    int workers,
                                    double attackEndByHand,
                                    const juce::AudioBuffer<float>* measuringBuffer);

// The same, reporting to watch when it is not null.
std::shared_ptr<LoopSet> makeLoops (const juce::AudioBuffer<float>& snippet,
                                    double sampleRate,
                                    const std::atomic<bool>* cancel,
                                    juce::String* error,
                                    std::atomic<float>* progress,
                                    int workers,
                                    double attackEndByHand,
                                    const juce::AudioBuffer<float>* measuringBuffer,
                                    MakeWatch* watch);
} // namespace vt
