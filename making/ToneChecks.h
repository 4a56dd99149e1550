#pragma once

#include "making/BandAnalysis.h"
#include "making/Measured.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace vt
{
// The median over frames [firstFrame, endFrame) of the share of a frame's energy that lies in the bands
// from 2000 Hz up, in dB. Frames at or below 1e-6 of the loudest frame total, or without treble, are left
// out; a quiet NaN when none is left.
double medianTrebleShareDb (const BandFrames& frames, const std::vector<double>& edges,
                            double largestFrameTotal, int firstFrame, int endFrame);

// The largest sum of one frame's band energies; 0 for no frames.
double largestFrameTotal (const BandFrames& frames);

// How much brighter the attack's first attackFrames frames are than the frames after them: sets
// trebleLossDb to max(0, difference of the median treble shares) when both are defined, else leaves it.
void measureTrebleLoss (const BandFrames& frames, const std::vector<double>& edges, int attackFrames,
                        Measured& measured);

// How the balance between the bands changes from the late attack to the steady part, for an attack that
// does not settle: writes toneChangeDb, fundamentalDropDb and toneWarning, and nothing when the windows or
// the bands are too few to tell. f0 is the measured pitch when it lies in 30..2000 Hz, else 0.
void checkToneChange (const BandFrames& frames, int attackFrames, double sampleRate,
                      const std::vector<double>& edges, double f0, Measured& measured);
// How many dB the RMS of the samples from `from` to the end lies under the RMS of the snippet's loudest 50 ms
// (windows half a window apart); 0 for a silent or too short snippet.
double levelDropAfter (const juce::AudioBuffer<float>& snippet, int from, double sampleRate);
} // namespace vt
