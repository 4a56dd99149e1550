#include "making/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vt
{
namespace
{
// The process's shared transforms, kept until it ends; about 7 MiB for the plans of 2^20 points.
class SharedTransforms
{
public:
    SharedTransforms()
    {
        // The framework's own statics (its plan lock, its count of live transforms) are made first, so they
        // are destroyed after this cache, which still needs them then.
        const juce::dsp::FFT first (1);
    }

    juce::dsp::FFT& ofOrder (int order)
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto& transform = transforms[order];
        if (transform == nullptr)
            transform = std::make_unique<juce::dsp::FFT> (order);
        return *transform;
    }

private:
    std::mutex lock;
    std::map<int, std::unique_ptr<juce::dsp::FFT>> transforms;
};

SharedTransforms& sharedTransforms()
{
    static SharedTransforms shared;
    return shared;
}
} // namespace

juce::dsp::FFT& RealFFT::fftOfSize (int size)
{
    jassert (size >= 1);
    auto found = transforms.find (size);
    if (found == transforms.end())
    {
        const int order = (int) std::lround (std::log2 ((double) std::max (1, size)));
        juce::dsp::FFT* transform = nullptr;
        if (size <= largestSharedSize)
        {
            transform = &sharedTransforms().ofOrder (order);
        }
        else
        {
            ownTransforms.push_back (std::make_unique<juce::dsp::FFT> (order));
            transform = ownTransforms.back().get();
        }
        found = transforms.emplace (size, transform).first;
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

    // The framework asks for room for 2 x size values; the transform reads the first size and writes the
    // first size + 2, so only the padding of the frame needs zeros.
    float* work = scratch (2 * (size_t) size);
    const int used = frame == nullptr ? 0 : std::clamp (frameLength, 0, size);
    if (used > 0)
        std::memcpy (work, frame, (size_t) used * sizeof (float));
    std::fill (work + used, work + size, 0.0f);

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
