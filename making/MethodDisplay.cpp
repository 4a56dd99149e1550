/*
 * Turns a finished method's level-0 band loops into three arrays of decibel values. The energy of
 * each band gives the band levels, while the bands are also summed into one mono loop whose single
 * Fourier transform supplies the powers for both the spectrum slices and the harmonic levels. Band
 * levels are relative to the loudest band; the other two arrays share the largest bin power as
 * their 0 dB. The overload without workers makes a worker set of its own and then takes the same
 * path.
 */
#include "making/MethodDisplay.h"

#include "making/RunTasks.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr int spectrumSlices = 256;
constexpr double lowestSliceHz = 30.0;
constexpr int mostHarmonics = 64;
constexpr double harmonicTopMarginHz = 100.0;
// A harmonic is searched 0.6 % of its bin number to either side, but at least 2 bins; the share
// takes over above bin 333.
constexpr double harmonicHalfWidthShare = 0.006;
constexpr double harmonicHalfWidthBins = 2.0;
// -120 dB: what a silent slice or band reads.
constexpr double floorRatio = 1e-12;
constexpr double smallestPeak = 1e-30;

// The ratios are of powers, so the factor is 10 and not 20. A ratio of 0 is lifted to the floor,
// which keeps the logarithm finite.
float decibelsOf (double ratio)
{
    return (float) (10.0 * std::log10 (std::max (floorRatio, ratio)));
}
} // namespace

void buildMethodDisplay (Method& method, RealFFT& fft)
{
    AnalysisWorkers callingThread (1);
    buildMethodDisplay (method, fft, callingThread);
}

void buildMethodDisplay (Method& method, RealFFT& fft, AnalysisWorkers& workers)
{
    if (! method.available || method.bandLoops.empty() || method.length <= 0)
        return;

    const int n = method.length;
    const double sr = method.sampleRate;
    const auto& bands = method.bandLoops;
    // A buffer shorter than the method's length adds what it has instead of being read past its
    // end.
    const auto samplesOf = [n] (const juce::AudioBuffer<float>& loop) { return std::min (n, loop.getNumSamples()); };

    // Each task writes its own band's slot, so no lock is needed; a band without loops keeps 0.
    std::vector<double> energies (bands.size(), 0.0);
    runTasks (workers, (int) bands.size(), [&] (int b, RealFFT&)
    {
        if (bands[(size_t) b].empty())
            return;
        const auto& loop = bands[(size_t) b].front();
        const int count = samplesOf (loop);
        double energy = 0.0;
        for (int ch = 0; ch < loop.getNumChannels(); ++ch)
        {
            const float* x = loop.getReadPointer (ch);
            // Four running sums in a fixed order: the same bits every time, without one long chain of adds.
            double partial[4] {};
            int t = 0;
            for (; t + 4 <= count; t += 4)
                for (int lane = 0; lane < 4; ++lane)
                    partial[lane] += (double) x[t + lane] * (double) x[t + lane];
            for (; t < count; ++t)
                partial[0] += (double) x[t] * (double) x[t];
            energy += (partial[0] + partial[1]) + (partial[2] + partial[3]);
        }
        energies[(size_t) b] = energy;
    });

    // Every sample adds the bands and channels in the same order, whichever chunk it is in.
    std::vector<float> mono ((size_t) n, 0.0f);
    forChunks (workers, n, 65536, [&] (int64_t from, int64_t to)
    {
        for (const auto& band : bands)
        {
            if (band.empty())
                continue;
            const auto& loop = band.front();
            const auto end = std::min (to, (int64_t) samplesOf (loop));
            for (int ch = 0; ch < loop.getNumChannels(); ++ch)
            {
                const float* x = loop.getReadPointer (ch);
                // Left is mid + side and right is mid - side, so half of each adds up to mid.
                for (auto t = from; t < end; ++t)
                    mono[(size_t) t] += 0.5f * x[t];
            }
        }
    });

    const double largestEnergy = std::max (smallestPeak, *std::max_element (energies.begin(), energies.end()));
    method.bandLevelDb.clear();
    for (double e : energies)
        method.bandLevelDb.push_back (decibelsOf (e / largestEnergy));

    std::vector<std::complex<float>> spectrum;
    // The loop is seamless, so its whole length is one period and is transformed without a window.
    fft.forward (mono.data(), n, n, spectrum);
    mono = {};

    const int last = n / 2;
    std::vector<double> power (spectrum.size());
    double largestPower = smallestPeak;
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        const double re = spectrum[k].real(), im = spectrum[k].imag();
        power[k] = re * re + im * im;
        largestPower = std::max (largestPower, power[k]);
    }

    auto peakOver = [&] (int from, int to) // bins [from, to)
    {
        double peak = 0.0;
        for (int k = std::max (0, from); k < std::min (to, (int) power.size()); ++k)
            peak = std::max (peak, power[(size_t) k]);
        return peak;
    };

    method.spectrumDb.assign ((size_t) spectrumSlices, -120.0f);
    const double a = std::log (lowestSliceHz);
    const double r = std::log (sr * 0.5) - std::log (lowestSliceHz);
    for (int i = 0; i < spectrumSlices; ++i)
    {
        const double lo = std::exp (a + i * r / spectrumSlices);
        const double hi = std::exp (a + (i + 1) * r / spectrumSlices);
        // Low slices can be narrower than a bin, so each takes at least one. With n and sr both
        // 48000, slice 1 spans about 30.8 to 31.6 Hz and reads bins 30 and 31. Bin 0, the constant
        // offset, is left out.
        int first = (int) std::floor ((double) n * lo / sr);
        first = first > 0 ? std::min (first, last) : 1;
        const int end = std::max (first + 1, std::min (last + 1, (int) std::ceil ((double) n * hi / sr)));
        method.spectrumDb[(size_t) i] = decibelsOf (peakOver (first, end) / largestPower);
    }

    method.harmonicDb.clear();
    if (method.rootHz > 0.0)
    {
        for (int k = 1; k <= mostHarmonics && sr * 0.5 - harmonicTopMarginHz > k * method.rootHz; ++k)
        {
            // The harmonic's place in bins: a 100 Hz root with n and sr both 48000 gives bin 100
            // for k = 1, searched from 98 to 102.
            const double centre = k * method.rootHz * n / sr;
            const double halfWidth = std::max (harmonicHalfWidthShare * centre, harmonicHalfWidthBins);
            const int from = std::max (1, (int) (centre - halfWidth));
            const int to = std::min ((int) (centre + halfWidth), last);
            method.harmonicDb.push_back (decibelsOf (peakOver (from, to + 1) / largestPower));
        }
    }
}
} // namespace vt
