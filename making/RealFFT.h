#pragma once

#include <juce_dsp/juce_dsp.h>
#include <complex>
#include <map>
#include <memory>
#include <vector>

namespace vt
{
// The FFT object of one analysis thread: the framework's real transforms cached by size, and one scratch
// buffer. Never shared between threads, so plans and scratch need no lock.
class RealFFT
{
public:
    RealFFT() = default;

    // The transform of order round(log2 size), planned on first use and kept for this object's life.
    juce::dsp::FFT& fftOfSize (int size);

    // Unscaled forward transform of a frame zero-padded or cut to size (a power of two): out receives
    // bins 0 .. size / 2, bin k = sum over t of x[t] e^(-2 pi i k t / size). Allocates only when a larger
    // size than before is asked for.
    void forward (const float* frame, int frameLength, int size, std::vector<std::complex<float>>& out);

    // At least count floats of this thread's scratch, kept for the next caller; forward() overwrites it.
    float* scratch (size_t count);

private:
    std::map<int, std::unique_ptr<juce::dsp::FFT>> transforms;
    std::vector<float> scratchValues;

    JUCE_DECLARE_NON_COPYABLE (RealFFT)
};
} // namespace vt
