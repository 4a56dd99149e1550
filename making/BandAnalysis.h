#pragma once

#include "making/AnalysisWorkers.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <vector>

namespace vt
{
// Band energies of a signal in frames of `hop` samples, frame after frame: frame f, band b at
// f x numBands + b. Large, so it is moved between stages, never copied.
struct BandFrames
{
    int32_t numFrames = 0;
    int32_t numBands = 0;
    int32_t hop = 1;
    std::vector<double> energies;

    BandFrames() = default;
    BandFrames (BandFrames&&) noexcept = default;
    BandFrames& operator= (BandFrames&&) noexcept = default;
    BandFrames (const BandFrames&) = delete;
    BandFrames& operator= (const BandFrames&) = delete;

    double energy (int frame, int band) const noexcept
    {
        return energies[(size_t) frame * (size_t) numBands + (size_t) band];
    }
};

// The time grid and the two transform sizes every band-energy analysis of a snippet shares.
struct BandFrameSizes
{
    int hop = 1;        // about 5 ms between frame centres
    int longSize = 1;   // about 46 ms: fine frequency resolution for the bands below 2 kHz
    int shortSize = 1;  // about 11.6 ms: fine time resolution for the bands above
};

BandFrameSizes bandFrameSizes (double sampleRate) noexcept;

// Ascending edges in Hz: 0, 100, 200, then third-octave steps; the last edge lies 1 Hz above the Nyquist
// frequency so the top band holds it. Band b spans [edge b, edge b + 1).
std::vector<double> makeBandEdges (double sampleRate);

// The band that holds frequency x: the largest b below the band count with edge b <= x. A frequency on an
// edge belongs to the band above it; everything from the last band's low edge up to the last band.
int bandOfFrequency (double x, const std::vector<double>& edges) noexcept;

// mid = (A + B) / 2 and side = (A - B) / 2 of channels 0 and min(1, channels - 1), so mono gives a
// silent side. Both vectors get the buffer's length.
void splitMidSide (const juce::AudioBuffer<float>& buffer, std::vector<float>& mid, std::vector<float>& side);

// Symmetric Hann window of n values with zeros at both ends; all ones when n <= 1.
std::vector<float> hannWindow (int n);

// The smallest power of two >= n, 1 for n <= 1; n must not exceed 2^30.
int32_t nextPowerOfTwo (int n) noexcept;

// Band energies of the (mid, side) pair, each `length` samples, in frames centred every hop samples: the
// bands below 2 kHz through the long transform, the others through the short one, mid and side powers
// summed per band. Frames are shared out in tasks of 32 over the workers; the result does not depend on
// their number. Throws what a task threw (std::bad_alloc when memory runs out).
BandFrames analyseBandFrames (const float* mid, const float* side, int length, double sampleRate,
                              const std::vector<double>& edges, AnalysisWorkers& workers);
} // namespace vt
