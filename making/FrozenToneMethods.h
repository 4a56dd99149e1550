#pragma once

#include "making/AnalysisWorkers.h"
#include "making/Method.h"
#include "making/MovementAnalysis.h"
#include "making/RecipeBuilding.h"
#include "making/LoopBuildingBlocks.h"
#include <cstdint>
#include <vector>

namespace vt
{
// What every method stage reads: the remainder (the snippet without its attack), its mid and side, the band
// edges, the reference pitch and the movement measured in it.
struct MethodSource
{
    const juce::AudioBuffer<float>& remainder;
    const std::vector<float>& mid;
    const std::vector<float>& side;
    double sampleRate;
    const std::vector<double>& edges;
    double f0;  // the measured pitch when it lies in 30..2000 Hz, else 0: only then are harmonics treated apart
    const MovementAnalysis& movement;
    AnalysisWorkers& workers;

    int length() const noexcept { return (int) mid.size(); }
    bool harmonic() const noexcept { return f0 > 0.0; }
    MovingEnvelopes movingEnvelopes() const noexcept;
};

// Method 1's analysis spectra of the whole remainder, which the moving harmonics reuse.
struct FoldedAnalysis
{
    Spectrum mid, side;
    int ratio = 1;  // analysis size / loop size
};

// The loop length of the static methods (0 and 2): the remainder's transform size, at least 2^17.
int staticLoopLength (int remainderLength) noexcept;

// Method 0 up to its spectra: the remainder's whole magnitude spectrum with random phases, one loop as long as
// the remainder's transform. Takes its phases from randomState and advances it by the transform size. Reads
// nothing of source.movement, so it may run while the movement is still being measured.
LoopSpectra makeFrozenToneSpectra (const MethodSource& source, uint64_t& randomState);

// Method 0's recipe and loops from its spectra, moved towards the movement's band levels.
void finishFrozenTone (Method& method, LoopSpectra spectra, const MethodSource& source);

// Method 1 up to its loop spectra: the remainder's spectrum folded onto a loop of movingLoopLength samples.
// Advances randomState by movingLoopLength and leaves the analysis in `analysis` for the moving harmonics.
// Reads nothing of source.movement.
LoopSpectra makeMovingFrozenToneSpectra (const MethodSource& source, uint64_t& randomState, FoldedAnalysis& analysis);

// Method 1's recipe and loops from its spectra, with the movement's band envelopes.
void finishMovingFrozenTone (Method& method, LoopSpectra spectra, const MethodSource& source);
} // namespace vt
