/*
 * Measures how a signal's power spreads over frequency bands as time passes. splitMidSide and
 * makeBandEdges supply the samples and band limits that analyseBandFrames takes; it then builds
 * one grid per transform size and lets the workers fill the energy table frame by frame. Both
 * grids share the same frame centres, so each row joins long-window low bands with short-window
 * high bands. The edges must be made for the same sample rate as the signal, since bins find their
 * band by frequency.
 */
#include "making/BandAnalysis.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double hopSeconds = 0.005;
constexpr double longWindowSeconds = 0.046;
constexpr double shortWindowSeconds = 0.0116;
constexpr double firstEdgesHz[] { 0.0, 100.0, 200.0 };
// Bands from here up are measured with the short transform.
constexpr double shortTransformFromHz = 2000.0;
// Fixed rather than derived from the thread count, so the split into tasks is the same on any
// number of threads.
constexpr int framesPerTask = 32;

// One transform size with its window and the band of every bin it measures (-1: left to the other size).
struct Grid
{
    int size = 1;
    std::vector<float> window;
    std::vector<int> bandOfBin;
};

Grid makeGrid (int size, double sampleRate, const std::vector<double>& edges, bool highBands)
{
    Grid grid;
    grid.size = size;
    grid.window = hannWindow (size);
    grid.bandOfBin.assign ((size_t) size / 2 + 1, -1);
    for (int k = 0; k <= size / 2; ++k)
    {
        const int band = bandOfFrequency (k * sampleRate / size, edges);
        // The band's low edge decides, not the bin's own frequency, so a band that straddles 2 kHz
        // stays whole in the long grid and no band mixes the two sizes.
        if ((edges[(size_t) band] >= shortTransformFromHz) == highBands)
            grid.bandOfBin[(size_t) k] = band;
    }
    return grid;
}

void rethrowFailure (const AnalysisWorkers::Outcome& outcome)
{
    if (! outcome.succeeded())
        std::rethrow_exception (outcome.firstFailure);
}
} // namespace

// At 48 kHz the hop is 240 samples; 2208 samples round up to a long size of 4096 and 557 to a
// short size of 1024.
BandFrameSizes bandFrameSizes (double sampleRate) noexcept
{
    BandFrameSizes sizes;
    const long hop = std::lround (sampleRate * hopSeconds);
    sizes.hop = hop < 2 ? 1 : (int) hop;
    sizes.longSize = nextPowerOfTwo ((int) std::lround (sampleRate * longWindowSeconds));
    sizes.shortSize = nextPowerOfTwo ((int) std::lround (sampleRate * shortWindowSeconds));
    return sizes;
}

std::vector<double> makeBandEdges (double sampleRate)
{
    // A rate that is not a positive number would never end the loop below.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
    {
        jassertfalse;
        return { 0.0, 1.0 };
    }

    std::vector<double> edges (std::begin (firstEdgesHz), std::end (firstEdgesHz));
    const double step = std::pow (2.0, 1.0 / 3.0);
    const double nyquist = sampleRate / 2.0;
    // At 48 kHz the last step kept is about 20319 Hz, since the next, 25600 Hz, lies past 24000;
    // the top band then runs from there to 24001.
    while (nyquist > step * edges.back())
        edges.push_back (step * edges.back());
    edges.push_back (nyquist + 1.0);
    return edges;
}

int bandOfFrequency (double x, const std::vector<double>& edges) noexcept
{
    const int bands = (int) edges.size() - 1;
    if (bands <= 1)
        return 0;
    // The search leaves out the final edge, so a frequency past it still lands in the last band.
    // With edges 0, 100, 200 and on, x = 100 stops at index 2 and gives band 1.
    const auto above = std::upper_bound (edges.begin(), edges.begin() + bands, x);
    return std::max (0, (int) (above - edges.begin()) - 1);
}

void splitMidSide (const juce::AudioBuffer<float>& buffer, std::vector<float>& mid, std::vector<float>& side)
{
    const auto length = (size_t) std::max (0, buffer.getNumSamples());
    mid.assign (length, 0.0f);
    side.assign (length, 0.0f);

    const int channels = buffer.getNumChannels();
    if (channels < 1)
        return;

    const float* a = buffer.getReadPointer (0);
    const float* b = buffer.getReadPointer (std::min (1, channels - 1));
    for (size_t i = 0; i < length; ++i)
    {
        mid[i] = (a[i] + b[i]) * 0.5f;
        side[i] = (a[i] - b[i]) * 0.5f;
    }
}

std::vector<float> hannWindow (int n)
{
    std::vector<float> w ((size_t) std::max (0, n), 1.0f);
    if (n <= 1)
        return w;

    constexpr double twoPi = 6.283185307179586476925;
    for (int i = 0; i < n; ++i)
        w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / (n - 1)));
    return w;
}

int32_t nextPowerOfTwo (int n) noexcept
{
    constexpr int largest = 1 << 30;
    jassert (n <= largest);
    int32_t p = 1;
    // The second test stops the doubling at 2^30, as one more shift would overflow.
    while (p < n && p < largest)
        p <<= 1;
    return p;
}

BandFrames analyseBandFrames (const float* mid, const float* side, int length, double sampleRate,
                              const std::vector<double>& edges, AnalysisWorkers& workers)
{
    BandFrames frames;
    if (edges.size() < 2)
        return frames;

    length = std::max (0, length);
    const auto sizes = bandFrameSizes (sampleRate);
    frames.numBands = (int32_t) edges.size() - 1;
    frames.hop = sizes.hop;
    // One frame for each centre that falls on a sample: 481 samples at hop 240 give 3 frames,
    // centred at 0, 240 and 480.
    frames.numFrames = (length - 1) / frames.hop + 1;
    frames.energies.assign ((size_t) frames.numFrames * (size_t) frames.numBands, 0.0);

    const Grid grids[] { makeGrid (sizes.longSize, sampleRate, edges, false),
                         makeGrid (sizes.shortSize, sampleRate, edges, true) };
    const float* const channels[] { mid, side };
    const int largestSize = std::max (sizes.longSize, sizes.shortSize);

    const int tasks = (frames.numFrames + framesPerTask - 1) / framesPerTask;
    // Each task writes only the rows of its own frames, so the shared table needs no lock.
    const auto outcome = workers.run (tasks, [&] (int task, RealFFT& fft)
    {
        std::vector<float> frame ((size_t) largestSize);
        std::vector<std::complex<float>> spectrum;

        const int first = task * framesPerTask;
        const int end = std::min (frames.numFrames, first + framesPerTask);
        for (int f = first; f < end; ++f)
        {
            double* cells = frames.energies.data() + (size_t) f * (size_t) frames.numBands;

            for (const auto& grid : grids)
            {
                const int n = grid.size;
                // The first frames shift right to start at 0, the last ones left to end with the signal.
                const auto centred = (int64_t) f * frames.hop - n / 2;
                // With n = 4096, hop 240 and 48000 samples, frame 0 moves from -2048 to 0 and
                // frame 199 from 45712 back to 43904. A signal shorter than n starts at 0 and
                // fills only part of the window.
                const int start = (int) std::clamp<int64_t> (centred, 0, std::max (0, length - n));
                const int inside = std::min (n, length - start);

                double windowPower = 0.0;
                for (int i = 0; i < inside; ++i)
                    windowPower += (double) grid.window[(size_t) i] * grid.window[(size_t) i];
                // The window opens with a zero, so a single sample has no weight; skipping leaves
                // the cells at 0 and avoids dividing by zero.
                if (windowPower == 0.0)
                    continue;
                // Dividing by the power of the window part in use makes a cell a mean square,
                // whatever the transform size: a steady sine of amplitude 1 in mid adds up to
                // about 0.5. The factor 2 below stands for the mirrored negative frequencies.
                const double normaliser = (double) n * windowPower;

                for (const float* channel : channels)
                {
                    for (int i = 0; i < inside; ++i)
                        frame[(size_t) i] = channel[start + i] * grid.window[(size_t) i];
                    // The buffer is reused across grids, channels and frames, so old samples must
                    // not remain behind a short signal.
                    std::fill (frame.begin() + inside, frame.begin() + n, 0.0f);

                    fft.forward (frame.data(), n, n, spectrum);

                    // Starts at 1 to keep a constant offset out of the lowest band.
                    for (int k = 1; k <= n / 2; ++k)
                    {
                        const int band = grid.bandOfBin[(size_t) k];
                        if (band < 0)
                            continue;
                        const double re = spectrum[(size_t) k].real();
                        const double im = spectrum[(size_t) k].imag();
                        cells[band] += (re * re + im * im) * 2.0 / normaliser;
                    }
                }
            }
        }
    });
    // A failed task leaves rows unfilled, so the table is given up here instead of being returned.
    rethrowFailure (outcome);
    return frames;
}
} // namespace vt
