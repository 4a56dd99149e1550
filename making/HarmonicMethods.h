#pragma once

#include "making/FrozenToneMethods.h"

namespace vt
{
// Method 3 up to its spectra: one line per harmonic at a whole multiple of the spacing, and the noise left
// when the harmonic regions are faded out.
struct HarmonicSpectra
{
    Spectrum linesMid, linesSide, noiseMid, noiseSide;
    int spacing = 1;  // loop bins per harmonic
};

// The loop bins per harmonic that make a loop of loopSize samples hold whole periods of a pitch near f0.
int harmonicSpacing (int loopSize, double f0, double sampleRate) noexcept;

// Method 2 up to its spectra: every harmonic of source.f0 (which must be above 0) as one line carrying its
// measured energy and phase, plus the rest as noise with random phases, on a loop as long as the remainder's
// transform. Takes its noise phases from randomState and advances it by the transform size. Reads nothing of
// source.movement.
LoopSpectra makeHarmonicsPlusRemainderSpectra (const MethodSource& source, uint64_t& randomState);

// Method 2's recipe and loops from its spectra, moved towards the movement's band levels.
void finishHarmonicsPlusRemainder (Method& method, LoopSpectra spectra, const MethodSource& source);

// Method 3 up to its spectra, on the loop of movingLoopLength samples, from method 1's analysis. Advances
// randomState by movingLoopLength. Reads nothing of source.movement.
HarmonicSpectra makeMovingHarmonicsSpectra (const MethodSource& source, const FoldedAnalysis& analysis,
                                            uint64_t& randomState);

// Method 3's recipe and loops from its spectra, with the movement's band envelopes.
void finishMovingHarmonics (Method& method, HarmonicSpectra spectra, const MethodSource& source);
} // namespace vt
