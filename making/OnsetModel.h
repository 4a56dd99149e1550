#pragma once

#include "making/AnalysisWorkers.h"
#include "making/BandAnalysis.h"
#include "making/Onset.h"
#include <cstdint>
#include <vector>

namespace vt
{
// Band energies of the attack's first attackLength samples on a 1 ms grid, scaled like the 5 ms band frames
// so both measure a steady sound alike. Each band is measured with a window about four periods of its own
// width long; the windows may reach past the attack into the rest of the n samples. Rethrows what a task threw.
BandFrames analyseOnsetBands (const float* mid, const float* side, int attackLength, int n, double sampleRate,
                              const std::vector<double>& edges, AnalysisWorkers& workers);

// The length of the attack noise's loop for an attack of attackLength samples; building the model takes this
// many draws of the random stream.
int onsetNoiseLength (int attackLength) noexcept;

// The attack model of a snippet whose first attackFrames band frames are its attack: per 1 ms frame and
// band the factor on the steady loop and the level of an attack noise loop made from the attack with the
// harmonics of f0 cut out, plus the attack's pitch against f0 (f0 is 0 without a usable pitch). Takes its
// noise phases from randomState, which it advances by the noise spectrum's size. mid and side hold the whole
// snippet's n samples each. Rethrows what a task threw.
Onset buildOnsetModel (int attackFrames, const BandFrames& bandFrames, const float* mid, const float* side, int n,
                       double sampleRate, const std::vector<double>& edges, double f0, RealFFT& fft,
                       uint64_t& randomState, AnalysisWorkers& workers);
} // namespace vt
