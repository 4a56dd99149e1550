#pragma once

#include "making/AnalysisWorkers.h"
#include <cstdint>
#include <vector>

namespace vt
{
// How the remainder changes over time, in 5 ms frames: a seamless loop of band envelopes of whole movement
// periods, the band's stereo balance where it moves, one average cycle of the pitch's wobble, and the
// level ratios that undo the weighting of the long Hann window the frozen spectra are taken with.
struct MovementAnalysis
{
    int32_t numFrames = 1;          // frames in the movement loop
    double frameSeconds = 0.01;     // replaced by hop / sample rate
    std::vector<float> envelope;    // numFrames x bands gains, frame after frame; unit RMS per band over the loop
    std::vector<float> pitchCents;  // empty, or numFrames values: whole wobble cycles over the loop
    std::vector<float> stereoShare; // empty, or numFrames x bands left shares 0..1; -1 where a band has none
    double movementRateHz = 0.0;    // 0 when the band movement has no period
    std::vector<double> frozenLevelRatios; // per band: plain mean energy over all frames / Hann-weighted mean
    std::vector<double> movingLevelRatios; // per band: plain mean energy over the loop / Hann-weighted mean
};

// Analyses length samples of the remainder's mid and side (side may be null for a mono remainder) against
// the band edges. f0 is the measured pitch when it lies in 30..2000 Hz, else 0: only then is the pitch
// tracked. The heavy parts run as tasks on the workers; the result does not depend on their number.
// Rethrows the first failure of a task.
MovementAnalysis analyseMovement (const float* mid, const float* side, int length, double sampleRate,
                                  const std::vector<double>& edges, double f0, AnalysisWorkers& workers);

// Per band, measured / reference where both are above 1e-30, else 1.
std::vector<double> levelRatios (const std::vector<double>& reference, const std::vector<double>& measured);
} // namespace vt
