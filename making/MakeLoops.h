#pragma once

#include "making/LoopSet.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <memory>

namespace vt
{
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
} // namespace vt
