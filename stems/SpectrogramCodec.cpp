#include "stems/SpectrogramCodec.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vt
{
SpectrogramCodec::SpectrogramCodec (int n, int hopSamples) : fftSize (n), hop (hopSamples)
{
    if (n < 8 || (n & (n - 1)) != 0)
        throw std::invalid_argument ("SpectrogramCodec: the FFT size must be a power of two");
    if (hopSamples < 1 || hopSamples > n)
        throw std::invalid_argument ("SpectrogramCodec: the hop must be between 1 and the FFT size");

    const double twoPi = 2.0 * std::numbers::pi;
    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / n));

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    bitReverse.resize ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        int reversed = 0;
        for (int j = 0; j < bits; ++j)
            if ((k >> j) & 1)
                reversed |= 1 << (bits - 1 - j);
        bitReverse[(size_t) k] = reversed;
    }

    twiddles.resize ((size_t) n / 2);
    for (int k = 0; k < n / 2; ++k)
        twiddles[(size_t) k] = { std::cos (-twoPi * k / n), std::sin (-twoPi * k / n) };
    work.resize ((size_t) n);
}

void SpectrogramCodec::fft (bool inverseDirection) noexcept
{
    const int n = fftSize;
    for (int k = 0; k < n; ++k)
        if (k < bitReverse[(size_t) k])
            std::swap (work[(size_t) k], work[(size_t) bitReverse[(size_t) k]]);

    for (int size = 2; size <= n; size *= 2)
    {
        const int halfSize = size / 2;
        const int stride = n / size;
        for (int group = 0; group < n; group += size)
            for (int j = 0; j < halfSize; ++j)
            {
                const auto& w = twiddles[(size_t) (j * stride)];
                const double wr = w.real(), wi = inverseDirection ? -w.imag() : w.imag();
                auto& low = work[(size_t) (group + j)];
                auto& high = work[(size_t) (group + j + halfSize)];
                // Written out: std::complex's operator* checks for infinities on every call.
                const std::complex<double> t (wr * high.real() - wi * high.imag(), wr * high.imag() + wi * high.real());
                high = low - t;
                low = low + t;
            }
    }
}

namespace
{
bool stopped (const std::atomic<bool>* stop, int frame) noexcept
{
    return stop != nullptr && frame % SpectrogramCodec::framesBetweenStopChecks == 0 && stop->load();
}
} // namespace

bool SpectrogramCodec::forward (const float* x, int length, std::vector<std::complex<float>>& out,
                                const std::atomic<bool>* stop)
{
    const int n = fftSize;
    const int half = n / 2;
    if (length <= half)
        throw std::invalid_argument ("SpectrogramCodec: too few samples for reflect padding");

    const int frames = frameCount (length);
    out.assign ((size_t) (half + 1) * (size_t) frames, {});

    for (int f = 0; f < frames; ++f)
    {
        if (stopped (stop, f))
            return false;
        for (int l = 0; l < n; ++l)
        {
            // 64-bit, as f * hop reaches the length and the reflection doubles it.
            auto p = (long long) f * hop - half + l;
            if (p < 0)
                p = -p;
            else if (p >= length)
                p = 2LL * length - 2 - p;
            work[(size_t) l] = { (double) (window[(size_t) l] * x[p]), 0.0 };
        }
        fft (false);
        for (int b = 0; b <= half; ++b)
            out[(size_t) b * (size_t) frames + (size_t) f] = std::complex<float> (work[(size_t) b]);
    }
    return true;
}

bool SpectrogramCodec::inverse (const std::complex<float>* spectrum, int frames, int length, float* y,
                                const std::atomic<bool>* stop)
{
    const int n = fftSize;
    const int half = n / 2;
    const auto total = frames > 0 ? (size_t) hop * (size_t) (frames - 1) + (size_t) n : 0;
    overlapSum.assign (total, 0.0);
    windowSum.assign (total, 0.0);

    for (int f = 0; f < frames; ++f)
    {
        if (stopped (stop, f))
            return false;
        for (int b = 0; b <= half; ++b)
            work[(size_t) b] = std::complex<double> (spectrum[(size_t) b * (size_t) frames + (size_t) f]);
        for (int k = 1; k < half; ++k)
            work[(size_t) (n - k)] = std::conj (work[(size_t) k]);
        fft (true);

        const auto start = (size_t) f * (size_t) hop;
        for (int l = 0; l < n; ++l)
        {
            const double w = window[(size_t) l];
            overlapSum[start + (size_t) l] += work[(size_t) l].real() / n * w;
            windowSum[start + (size_t) l] += w * w;
        }
    }

    for (int i = 0; i < length; ++i)
    {
        const auto q = (size_t) half + (size_t) i;
        y[i] = q < total && windowSum[q] > 1e-11 ? (float) (overlapSum[q] / windowSum[q]) : 0.0f;
    }
    return true;
}
} // namespace vt
