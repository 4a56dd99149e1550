/*
 * Turns audio into overlapping windowed spectra and back. The constructor builds the tables that
 * later calls read: the window, the bit reversal and the twiddle factors. forward() cuts the
 * samples into frames, runs fft() on work and copies the bins out block by block.
 * inverseMaskedPair() gathers them again, multiplied by a mask if there is one; addFrame() inverts
 * each frame into the overlap sums, which are finally divided by the summed squared window.
 * inverse() is its single, unmasked case.
 */
#include "stems/SpectrogramCodec.h"

#include <algorithm>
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
    // Dividing by n rather than n - 1 makes the window periodic: for n = 8 it is 0 at i = 0, 0.5
    // at 2 and 1 at 4, and the next zero would fall at 8.
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / n));

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    bitReverse.resize ((size_t) n);
    // Mirrors the bits of each index: for n = 8, k = 3 (011) becomes 6 (110).
    for (int k = 0; k < n; ++k)
    {
        int reversed = 0;
        for (int j = 0; j < bits; ++j)
            if ((k >> j) & 1)
                reversed |= 1 << (bits - 1 - j);
        bitReverse[(size_t) k] = reversed;
    }

    // Each stage's factors side by side, forward then inverse, so that a stage reads them in order.
    twiddles.resize (2 * (size_t) (n - 1));
    // The stage with halfSize h has h factors and starts at h - 1, so for n = 8 the stages fill 1
    // + 2 + 4 = 7 places, which is n - 1. The inverse set, their conjugates, starts at n - 1.
    for (int halfSize = 1; halfSize < n; halfSize *= 2)
        for (int j = 0; j < halfSize; ++j)
        {
            const int k = j * (n / (2 * halfSize));
            const std::complex<double> w { std::cos (-twoPi * k / n), std::sin (-twoPi * k / n) };
            twiddles[(size_t) (halfSize - 1 + j)] = w;
            twiddles[(size_t) (n - 1 + halfSize - 1 + j)] = { w.real(), -w.imag() };
        }
    work.resize ((size_t) n);
    blockFirst.resize ((size_t) framesPerBlock * (size_t) (n / 2 + 1));
    blockSecond.resize (blockFirst.size());
}

void SpectrogramCodec::fft (bool inverseDirection) noexcept
{
    const int n = fftSize;
    auto* data = work.data();
    // Swapping only when k is the smaller index moves each pair once; swapping from both ends
    // would undo it.
    for (int k = 0; k < n; ++k)
        if (k < bitReverse[(size_t) k])
            std::swap (data[k], data[bitReverse[(size_t) k]]);

    // The first stage's factor is 1.
    for (int k = 0; k < n; k += 2)
    {
        const auto low = data[k], high = data[k + 1];
        data[k] = low + high;
        data[k + 1] = low - high;
    }
    const auto* stages = twiddles.data() + (inverseDirection ? n - 1 : 0);
    for (int halfSize = 2; halfSize < n; halfSize *= 2)
    {
        const auto* w = stages + (halfSize - 1);
        for (int group = 0; group < n; group += 2 * halfSize)
        {
            auto* low = data + group;
            auto* high = low + halfSize;
            for (int j = 0; j < halfSize; ++j)
            {
                // Written out: std::complex's operator* checks for infinities on every call.
                const double wr = w[j].real(), wi = w[j].imag(), hr = high[j].real(), hi = high[j].imag();
                const double tr = wr * hr - wi * hi, ti = wr * hi + wi * hr;
                const double lr = low[j].real(), li = low[j].imag();
                high[j] = { lr - tr, li - ti };
                low[j] = { lr + tr, li + ti };
            }
        }
    }
}

namespace
{
bool stopped (const std::atomic<bool>* stop, int frame) noexcept
{
    // Callers pass block starts (0, 8, 16 and so on), so the flag is read at frames 0, 64, 128. A
    // block size that does not divide 64 would miss some of these checks.
    return stop != nullptr && frame % SpectrogramCodec::framesBetweenStopChecks == 0 && stop->load();
}
} // namespace

bool SpectrogramCodec::forward (const float* x, int length, std::vector<std::complex<float>>& out,
                                const std::atomic<bool>* stop)
{
    out.assign ((size_t) binCount() * (size_t) frameCount (length), {});
    return forward (x, length, out.data(), (size_t) frameCount (length), stop);
}

bool SpectrogramCodec::forward (const float* x, int length, std::complex<float>* out, size_t binStride,
                                const std::atomic<bool>* stop)
{
    const int n = fftSize;
    const int half = n / 2;
    // Frame 0 starts half a window before the first sample, and index -half is reflected to half,
    // which must exist: n = 8 needs at least 5 samples.
    if (length <= half)
        throw std::invalid_argument ("SpectrogramCodec: too few samples for reflect padding");

    const int frames = frameCount (length);
    const auto bins = (size_t) half + 1;
    // A block of frames at a time, each bin's values of the block then written side by side: frame by frame,
    // a bin-major output is written a value per memory page.
    for (int f0 = 0; f0 < frames; f0 += framesPerBlock)
    {
        if (stopped (stop, f0))
            return false;
        const int count = std::min (framesPerBlock, frames - f0);
        for (int j = 0; j < count; ++j)
        {
            // 64-bit, as f * hop reaches the length and the reflection doubles it.
            const long long first = (long long) (f0 + j) * hop - half;
            if (first >= 0 && first + n <= length)
                for (int l = 0; l < n; ++l)
                    work[(size_t) l] = { (double) (window[(size_t) l] * x[first + l]), 0.0 };
            else
                for (int l = 0; l < n; ++l)
                {
                    // The edge sample itself is not repeated. With n = 8, hop 4 and length 16,
                    // frame 0 begins at -4 and reads x[4], and frame 4 ends at 19 and reads x[11].
                    auto p = first + l;
                    if (p < 0)
                        p = -p;
                    else if (p >= length)
                        p = 2LL * length - 2 - p;
                    work[(size_t) l] = { (double) (window[(size_t) l] * x[p]), 0.0 };
                }
            fft (false);
            auto* row = blockFirst.data() + (size_t) j * bins;
            for (size_t b = 0; b < bins; ++b)
                row[b] = std::complex<float> (work[b]);
        }
        for (size_t b = 0; b < bins; ++b)
            for (int j = 0; j < count; ++j)
                out[b * binStride + (size_t) (f0 + j)] = blockFirst[(size_t) j * bins + b];
    }
    return true;
}

bool SpectrogramCodec::inverse (const std::complex<float>* spectrum, int frames, int length, float* y,
                                const std::atomic<bool>* stop)
{
    return inverseMaskedPair ({ spectrum, nullptr, y }, {}, (size_t) frames, false, frames, length, stop);
}

namespace
{
// In single precision, as the masked spectrum of a chunk has always been formed.
std::complex<float> maskedBin (const SpectrogramCodec::MaskedSpectrum& m, size_t i) noexcept
{
    const auto s = m.spectrum[i];
    if (m.mask == nullptr)
        return s;
    const auto k = m.mask[i];
    return { s.real() * k.real() - s.imag() * k.imag(), s.real() * k.imag() + s.imag() * k.real() };
}
} // namespace

bool SpectrogramCodec::inverseMaskedPair (const MaskedSpectrum& first, const MaskedSpectrum& second, size_t binStride,
                                          bool zeroFirstBin, int frames, int length, const std::atomic<bool>* stop)
{
    const int n = fftSize;
    const int half = n / 2;
    const bool pair = second.spectrum != nullptr;
    // Length of the overlap-added signal: 5 frames with hop 4 and n = 8 give 4 * 4 + 8 = 24. No
    // frames give 0, and the output is then silent.
    const auto total = frames > 0 ? (size_t) hop * (size_t) (frames - 1) + (size_t) n : 0;
    overlapSum.assign (total, 0.0);
    if (pair)
        overlapSumSecond.assign (total, 0.0);
    // The window's overlap depends on the frame count alone: it is summed again only when that changes.
    if (frames != windowSumFrames)
    {
        // Summed in full before the first stop check, so a stopped call still leaves a complete
        // sum for the next one.
        windowSum.assign (total, 0.0);
        sumWindow (frames);
    }

    const auto bins = (size_t) half + 1;
    for (int f0 = 0; f0 < frames; f0 += framesPerBlock)
    {
        if (stopped (stop, f0))
            return false;
        // A block of frames at a time, read bin by bin (see forward).
        const int count = std::min (framesPerBlock, frames - f0);
        for (size_t b = 0; b < bins; ++b)
            for (int j = 0; j < count; ++j)
            {
                const auto i = b * binStride + (size_t) (f0 + j);
                blockFirst[(size_t) j * bins + b] = maskedBin (first, i);
                if (pair)
                    blockSecond[(size_t) j * bins + b] = maskedBin (second, i);
            }
        for (int j = 0; j < count; ++j)
            addFrame (f0 + j, blockFirst.data() + (size_t) j * bins, pair ? blockSecond.data() + (size_t) j * bins : nullptr, zeroFirstBin);
    }

    for (int i = 0; i < length; ++i)
    {
        const auto q = (size_t) half + (size_t) i;
        // Positions that no frame reaches, or where the squared windows add up to almost nothing,
        // give 0 instead of a division by it. With hop = n = 8, output 4 falls on index 8, where
        // the window is 0.
        const bool covered = q < total && windowSum[q] > 1e-11;
        first.out[i] = covered ? (float) (overlapSum[q] / windowSum[q]) : 0.0f;
        if (pair && second.out != nullptr)
            second.out[i] = covered ? (float) (overlapSumSecond[q] / windowSum[q]) : 0.0f;
    }
    return true;
}

void SpectrogramCodec::addFrame (int f, const std::complex<float>* x, const std::complex<float>* y, bool zeroFirstBin) noexcept
{
    const int n = fftSize;
    const int half = n / 2;
    const bool pair = y != nullptr;
    if (! pair)
    {
        for (int b = 0; b <= half; ++b)
            work[(size_t) b] = std::complex<double> (x[b]);
        if (zeroFirstBin)
            work[0] = {};
        // Restores the conjugate upper half that forward() leaves out; without it the real part
        // would not be the frame's signal.
        for (int k = 1; k < half; ++k)
            work[(size_t) (n - k)] = std::conj (work[(size_t) k]);
    }
    else
    {
        // x + iy: the first output comes back as the real part, the second as the imaginary part. Bins 0
        // and n / 2 keep only their real parts, as the real part of a single inverse would.
        work[0] = { (double) x[0].real(), (double) y[0].real() };
        work[(size_t) half] = { (double) x[half].real(), (double) y[half].real() };
        for (int b = 1; b < half; ++b)
        {
            // Bin b gets x + iy, and bin n - b gets conj(x) + i conj(y). With x = 1 + 2i and y = 3
            // + 4i these are -3 + 5i and 5 + i.
            const double xr = x[b].real(), xi = x[b].imag(), yr = y[b].real(), yi = y[b].imag();
            work[(size_t) b] = { xr - yi, xi + yr };
            work[(size_t) (n - b)] = { xr + yi, yr - xi };
        }
        if (zeroFirstBin)
            work[0] = {};
    }
    fft (true);

    const auto start = (size_t) f * (size_t) hop;
    for (int l = 0; l < n; ++l)
    {
        const double w = window[(size_t) l];
        // The division by n makes up for the unnormalised transform. The frame is windowed a
        // second time here, which is why the divisor is the squared window.
        overlapSum[start + (size_t) l] += work[(size_t) l].real() / n * w;
        if (pair)
            overlapSumSecond[start + (size_t) l] += work[(size_t) l].imag() / n * w;
    }
}

void SpectrogramCodec::sumWindow (int frames) noexcept
{
    const int n = fftSize;
    // Adds to what is there, so the caller clears windowSum first. For n = 8 and hop 4 the sums
    // away from the ends vary between 0.5 and 1, so one constant could not replace the division at
    // each sample.
    for (int f = 0; f < frames; ++f)
        for (int l = 0; l < n; ++l)
        {
            const double w = window[(size_t) l];
            windowSum[(size_t) f * (size_t) hop + (size_t) l] += w * w;
        }
    windowSumFrames = frames;
}
} // namespace vt
