#pragma once

#include <juce_dsp/juce_dsp.h>
#include <complex>
#include <map>
#include <memory>
#include <vector>

namespace vt
{
// The FFT object of one analysis thread: the framework's transforms by size, and one scratch buffer. The
// object is never shared between threads; the transforms it hands out may be, as running one needs no state
// of its own.
class RealFFT
{
public:
    RealFFT() = default;

    // The transform of order round(log2 size). Sizes up to largestSharedSize are planned once per process
    // and shared by every object: a plan takes tens of milliseconds under the framework's process-wide lock.
    // Larger ones are planned on first use and kept for this object's life.
    juce::dsp::FFT& fftOfSize (int size);

    static constexpr int largestSharedSize = 1 << 21;

    // Unscaled forward transform of a frame zero-padded or cut to size (a power of two): out receives
    // bins 0 .. size / 2, bin k = sum over t of x[t] e^(-2 pi i k t / size). Allocates only when a larger
    // size than before is asked for.
    void forward (const float* frame, int frameLength, int size, std::vector<std::complex<float>>& out);

    // At least count floats of this thread's scratch, kept for the next caller; forward() overwrites it.
    float* scratch (size_t count);

private:
    std::map<int, juce::dsp::FFT*> transforms;
    std::vector<std::unique_ptr<juce::dsp::FFT>> ownTransforms;
    std::vector<float> scratchValues;

    JUCE_DECLARE_NON_COPYABLE (RealFFT)
};
} // namespace vt
