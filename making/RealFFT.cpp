#include "making/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vt
{
juce::dsp::FFT& RealFFT::fftOfSize (int size)
{
    jassert (size >= 1);
    auto found = transforms.find (size);
    if (found == transforms.end())
    {
        const int order = (int) std::lround (std::log2 ((double) std::max (1, size)));
        found = transforms.emplace (size, std::make_unique<juce::dsp::FFT> (order)).first;
    }
    return *found->second;
}

void RealFFT::forward (const float* frame, int frameLength, int size, std::vector<std::complex<float>>& out)
{
    // The transform's own size must match the scratch it works in, so other sizes are refused.
    if (size < 1 || ! juce::isPowerOfTwo (size))
    {
        jassertfalse;
        out.clear();
        return;
    }

    auto& fft = fftOfSize (size);

    const size_t scratchSize = 2 * (size_t) size;
    float* work = scratch (scratchSize);
    std::fill_n (work, scratchSize, 0.0f);

    const int used = frame == nullptr ? 0 : std::clamp (frameLength, 0, size);
    if (used > 0)
        std::memcpy (work, frame, (size_t) used * sizeof (float));

    fft.performRealOnlyForwardTransform (work, true);

    const size_t bins = (size_t) size / 2 + 1;
    out.resize (bins);
    for (size_t k = 0; k < bins; ++k)
        out[k] = { work[2 * k], work[2 * k + 1] };
}

float* RealFFT::scratch (size_t count)
{
    if (scratchValues.size() < count)
        scratchValues.resize (count);
    return scratchValues.data();
}
} // namespace vt
