#include "making/PitchDetection.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vt
{
namespace
{
// Below this many multiply-adds the difference is summed directly; above it the FFT pair is cheaper.
constexpr int64_t directDifferenceLimit = 250000;

// A lag whose normalised difference dips below this counts as a period.
constexpr double yinThreshold = 0.15;
// The dip at the double period must be deeper by this much before the lower octave is taken.
constexpr double octaveMargin = 0.05;
constexpr int minimumWindow = 64;
// Below this many samples beyond the longest lag, the window and lags split the data in halves.
constexpr int minimumSpareSamples = 256;
constexpr int maximumWindow = 65536;

size_t nextPowerOfTwo (size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Truncated lag for a frequency limit, kept in int range for any rate and limit.
int lagFor (double sampleRate, double hz, int ceiling) noexcept
{
    const double lag = std::floor (sampleRate / hz);
    return lag >= (double) ceiling ? ceiling : (int) lag;
}

// Parabolic step towards the true minimum around lag t. Only a dip (positive curvature) is refined,
// and never by more than half a lag, so the estimate stays beside the lag that was chosen.
double parabolicShift (const std::vector<double>& d, int t) noexcept
{
    const double a = d[(size_t) t - 1], b = d[(size_t) t], c = d[(size_t) t + 1];
    const double curvature = a - 2.0 * b + c;
    if (! (curvature > 0.0))
        return 0.0;

    const double shift = 0.5 * (a - c) / curvature;
    return std::isfinite (shift) ? std::clamp (shift, -0.5, 0.5) : 0.0;
}

void differenceDirect (const float* x, int window, int maxLag, std::vector<double>& d)
{
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        double sum = 0.0;
        for (int j = 0; j < window; ++j)
        {
            const double diff = (double) x[j] - (double) x[j + tau];
            sum += diff * diff;
        }
        d[(size_t) tau] = sum;
    }
}

// One complex transform carries both real signals: the window in the real part, the whole span in the
// imaginary part. Their spectra are separated by symmetry and correlated in one inverse transform.
void differenceByFFT (const float* x, int window, int maxLag, std::vector<double>& d)
{
    const size_t span = (size_t) window + (size_t) maxLag;
    const size_t n = span < 2 ? 1 : nextPowerOfTwo (span);

    std::vector<std::complex<double>> z (n);
    for (size_t i = 0; i < span; ++i)
        z[i] = { i < (size_t) window ? (double) x[i] : 0.0, (double) x[i] };

    fftInPlace (z, false);

    // conj(A[k]) B[k] for k and its mirror together, so the product can overwrite the spectrum in place.
    auto product = [] (std::complex<double> zk, std::complex<double> zm)
    {
        const double ar = 0.5 * (zk.real() + zm.real()), ai = 0.5 * (zk.imag() - zm.imag());
        // B = (Z[k] - conj Z[m]) / 2i
        const double dr = zk.real() - zm.real(), di = zk.imag() + zm.imag();
        const double br = 0.5 * di, bi = -0.5 * dr;
        return std::complex<double> (ar * br + ai * bi, ar * bi - ai * br);
    };

    for (size_t k = 0; k <= n / 2; ++k)
    {
        const size_t m = (n - k) & (n - 1);
        const auto zk = z[k], zm = z[m];
        z[k] = product (zk, zm);
        if (m != k)
            z[m] = product (zm, zk);
    }

    fftInPlace (z, true);

    std::vector<double> energy (span + 1, 0.0);
    for (size_t i = 0; i < span; ++i)
        energy[i + 1] = energy[i] + (double) x[i] * (double) x[i];

    const double windowEnergy = energy[(size_t) window];
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const double correlation = z[(size_t) tau].real() / (double) n;
        const double value = (energy[(size_t) (window + tau)] - energy[(size_t) tau]) + windowEnergy - 2.0 * correlation;
        d[(size_t) tau] = std::max (0.0, value);
    }
}
} // namespace

void fftInPlace (std::vector<std::complex<double>>& z, bool inverse)
{
    const size_t n = z.size();
    if (n < 2)
        return;

    if ((n & (n - 1)) != 0)
    {
        jassertfalse;
        return;
    }

    thread_local std::vector<std::complex<double>> twiddles;
    if (twiddles.size() != n / 2)
    {
        twiddles.resize (n / 2);
        for (size_t k = 0; k < n / 2; ++k)
        {
            const double angle = -2.0 * juce::MathConstants<double>::pi * (double) k / (double) n;
            twiddles[k] = { std::cos (angle), std::sin (angle) };
        }
    }

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (z[i], z[j]);
    }

    // std::complex<double> is laid out as two doubles; plain arrays let the compiler keep the loop tight.
    double* values = reinterpret_cast<double*> (z.data());
    const double* table = reinterpret_cast<const double*> (twiddles.data());
    const double sign = inverse ? -1.0 : 1.0;
    for (size_t g = 2; g <= n; g <<= 1)
    {
        const size_t half = g / 2, stride = n / g;
        for (size_t l = 0; l < n; l += g)
        {
            double* u = values + 2 * l;
            double* v = u + 2 * half;
            for (size_t i = 0; i < half; ++i)
            {
                const double wr = table[2 * i * stride], wi = sign * table[2 * i * stride + 1];
                const double vr = v[2 * i], vi = v[2 * i + 1];
                const double ur = u[2 * i], ui = u[2 * i + 1];
                const double tr = wr * vr - wi * vi;
                const double ti = wr * vi + wi * vr;
                v[2 * i] = ur - tr;
                v[2 * i + 1] = ui - ti;
                u[2 * i] = ur + tr;
                u[2 * i + 1] = ui + ti;
            }
        }
    }
}

std::vector<double> yinDifference (const float* data, int window, int maxLag)
{
    if (maxLag < 0)
        return {};

    std::vector<double> d ((size_t) maxLag + 1, 0.0);
    if (data == nullptr || window <= 0 || maxLag == 0)
        return d;

    if ((int64_t) (maxLag + 1) * window < directDifferenceLimit)
        differenceDirect (data, window, maxLag, d);
    else
        differenceByFFT (data, window, maxLag, d);

    return d;
}

std::vector<double> cumulativeMeanNormalisedDifference (const float* data, int window, int maxLag)
{
    auto d = yinDifference (data, window, maxLag);
    if (d.empty())
        return d;

    d[0] = 1.0;
    double sum = 0.0;
    for (size_t tau = 1; tau < d.size(); ++tau)
    {
        sum += d[tau];
        d[tau] = sum > 0.0 ? d[tau] * (double) tau / sum : 1.0;
    }
    return d;
}

PitchResult detectPitch (const float* data, int count, double sampleRate, double minHz, double maxHz)
{
    const PitchResult none;
    if (data == nullptr || count <= 0 || ! (sampleRate > 0.0) || ! (minHz > 0.0) || ! (maxHz > 0.0)
        || ! std::isfinite (sampleRate))
        return none;

    const int longestLag = lagFor (sampleRate, minHz, count);
    int window = 0, maxLag = 0;
    if (count - longestLag >= minimumSpareSamples)
    {
        maxLag = longestLag;
        window = count - longestLag;
    }
    else
    {
        maxLag = count / 2;
        window = count - count / 2;
    }
    window = std::min (window, maximumWindow);

    const int minLag = std::max (2, lagFor (sampleRate, maxHz, count));
    if (maxLag <= minLag + 2 || window < minimumWindow)
        return none;

    // A constant stretch (silence included) matches itself at every lag and has no period; without
    // this it would report the highest frequency allowed.
    const int used = window + maxLag;
    if (std::all_of (data + 1, data + used, [first = data[0]] (float v) { return v == first; }))
        return none;

    const auto d = cumulativeMeanNormalisedDifference (data, window, maxLag);

    int tau = -1;
    for (int t = minLag; t < maxLag; ++t)
    {
        if (d[(size_t) t] < yinThreshold)
        {
            tau = t;
            break;
        }
    }

    double period = 0.0;
    if (tau >= 0)
    {
        while (tau + 1 < maxLag && d[(size_t) tau] > d[(size_t) tau + 1])
            ++tau;

        // A clearly deeper dip at twice the period means the first dip was an octave too high.
        while (2 * tau + 1 < maxLag)
        {
            int best = 2 * tau;
            const int last = std::min (2 * tau + 2, maxLag - 2);
            for (int lag = std::max (minLag, 2 * tau - 2); lag <= last; ++lag)
                if (d[(size_t) lag] < d[(size_t) best])
                    best = lag;

            if (d[(size_t) best] < d[(size_t) tau] - octaveMargin)
                tau = best;
            else
                break;
        }

        period = (double) tau + parabolicShift (d, tau);
        period = std::clamp (period, (double) minLag, (double) maxLag);
    }
    else
    {
        tau = minLag;
        for (int t = minLag + 1; t < maxLag; ++t)
            if (d[(size_t) t] < d[(size_t) tau])
                tau = t;
        period = (double) tau;
    }

    // Non-finite input leaves no usable dip; report it as no pitch rather than a number.
    const double aperiodicity = d[(size_t) tau];
    if (! std::isfinite (aperiodicity))
        return none;

    return { sampleRate / period, aperiodicity };
}

double searchPitchLag (const float* samples, int count, double sampleRate, double lowestHz, double highestHz,
                       double* aperiodicity)
{
    constexpr int minimumSearchWindow = 16;

    if (aperiodicity != nullptr)
        *aperiodicity = 1.0;

    const double middle = 0.5 * (lowestHz + highestHz);
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0) || ! (lowestHz > 0.0) || ! (highestHz > 0.0)
        || ! std::isfinite (sampleRate))
        return middle;

    const int longestLag = lagFor (sampleRate, lowestHz, count);
    const int window = std::min (count - longestLag, maximumWindow);
    // Lag 0 always matches itself; searching it would give an infinite frequency.
    const int shortestLag = std::max (1, lagFor (sampleRate, highestHz, count));
    if (window < minimumSearchWindow || shortestLag >= longestLag)
        return middle;

    const auto d = cumulativeMeanNormalisedDifference (samples, window, longestLag);

    int best = shortestLag;
    for (int lag = shortestLag + 1; lag < longestLag; ++lag)
        if (d[(size_t) lag] < d[(size_t) best])
            best = lag;

    if (! std::isfinite (d[(size_t) best]))
        return middle;

    if (aperiodicity != nullptr)
        *aperiodicity = d[(size_t) best];

    const double lag = std::clamp ((double) best + parabolicShift (d, best), (double) shortestLag, (double) longestLag);
    return sampleRate / lag;
}

int chooseRootNote (int pitchClass, int octave, bool usePitch, double pitchHz)
{
    constexpr int highestNote = 127;
    constexpr int middleOctaveC = 60;

    if (pitchClass < 0)
        return -1;

    if (octave >= 0)
        return (int) std::clamp ((int64_t) pitchClass + 12 * (int64_t) octave + 24, (int64_t) 0, (int64_t) highestNote);

    if (usePitch && pitchHz > 0.0 && std::isfinite (pitchHz))
    {
        const double measured = 12.0 * std::log2 (pitchHz / 440.0) + 69.0;
        int best = -1;
        double bestDistance = 0.0;
        for (int note = pitchClass; note <= highestNote; note += 12)
        {
            const double distance = std::abs ((double) note - measured);
            if (best < 0 || distance < bestDistance)
            {
                best = note;
                bestDistance = distance;
            }
        }
        if (best >= 0)
            return best;
    }

    return (int) std::clamp ((int64_t) pitchClass + middleOctaveC, (int64_t) 0, (int64_t) highestNote);
}
} // namespace vt
