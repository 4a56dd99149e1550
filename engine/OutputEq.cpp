/*
 * Runs three biquad filters in series, in place, each with its own gain glide and its own state
 * per channel. For each block, process clamps the requested gains, skips bands resting at 0 dB,
 * and moves the others towards their targets, calling updateCoefficients only when the smoothed
 * gain has changed and then filter. The sines and cosines it uses are cached by prepare, so a new
 * sample rate takes effect only through prepare, which also clears the filter states.
 */
#include "engine/OutputEq.h"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace vt
{
namespace
{
constexpr double defaultRate = 44100.0;
constexpr double glideSeconds = 0.02;
// A one-pole only creeps towards its goal. Snapping within this distance makes the smoothed gain
// equal the target exactly, which the whole-block path and the bypass both test for.
constexpr double snapDb = 1.0e-4;
constexpr double idleState = 1.0e-9;
// Keeps band frequencies below half the sample rate: at 16000 Hz the top band moves from 8000 to
// 7200 Hz.
constexpr double highestFrequencyShare = 0.45;
constexpr std::array<double, OutputEq::numBands> bandFrequencies { 100.0, 1000.0, 8000.0 };
constexpr std::array<double, OutputEq::numBands> bandQ { 0.7071, 0.7, 0.7071 };

bool stateIsFinite (const OutputEq::Band& band) noexcept
{
    for (auto& channel : band.state)
        for (double s : channel)
            if (! std::isfinite (s))
                return false;
    return true;
}

bool stateIsIdle (const OutputEq::Band& band) noexcept
{
    for (auto& channel : band.state)
        for (double s : channel)
            if (std::abs (s) >= idleState)
                return false;
    return true;
}

void clearState (OutputEq::Band& band) noexcept
{
    for (auto& channel : band.state)
        channel[0] = channel[1] = 0.0;
}
} // namespace

OutputEq::OutputEq() noexcept
{
    prepare (defaultRate);
}

void OutputEq::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : defaultRate;
    // Share of the remaining distance covered per sample: at 44100 Hz the time constant is 882
    // samples, giving about 0.00113.
    smoothing = 1.0 - std::exp (-1.0 / (glideSeconds * sampleRate));
    for (int k = 0; k < numBands; ++k)
    {
        const double frequency = std::min (highestFrequencyShare * sampleRate, bandFrequencies[(size_t) k]);
        const double w0 = 2.0 * std::numbers::pi * frequency / sampleRate;
        cosW0[(size_t) k] = std::cos (w0);
        sinW0[(size_t) k] = std::sin (w0);

        auto& band = bands[(size_t) k];
        band.smoothedDb = band.rampStartDb = band.targetDb;
        band.active = band.targetDb != 0.0;
        // This marker lies far outside the gain range, so it never equals a smoothed gain and
        // forces new coefficients for the new rate.
        band.coeffDb = noCoefficients;
        clearState (band);
    }
}

void OutputEq::process (float* const* channels, int numChannels, int numSamples,
                        const std::array<float, numBands>& gainsDb) noexcept
{
    // Also keeps the ramp below from dividing by zero.
    if (numSamples <= 0)
        return;
    numChannels = std::min (numChannels, 2);

    for (int k = 0; k < numBands; ++k)
    {
        auto& band = bands[(size_t) k];
        // A NaN would pass through the clamp and stay in the smoothed gain, so non-finite gains
        // count as 0 dB.
        const double gain = std::isfinite (gainsDb[(size_t) k]) ? (double) gainsDb[(size_t) k] : 0.0;
        band.targetDb = std::clamp (gain, -maxGainDb, maxGainDb);

        if (! band.active)
        {
            if (band.targetDb == 0.0)
                continue;
            band.active = true;
            band.smoothedDb = band.rampStartDb = 0.0;
            band.coeffDb = noCoefficients;
            clearState (band);
        }

        // Steady bands filter the block in one go; moving ones take one sample per step.
        const bool steady = band.smoothedDb == band.targetDb && band.rampStartDb == band.targetDb;
        const int step = steady ? numSamples : 1;
        for (int from = 0; from < numSamples; from += step)
        {
            const int to = std::min (from + step, numSamples);
            // Uses the end of the step, so the last sample aims at the target: from 0 to 8 dB over
            // 4 samples gives 2, 4, 6, 8. In a steady band it is simply the target.
            const double ramp = band.rampStartDb + (band.targetDb - band.rampStartDb) * (double) to / (double) numSamples;
            band.smoothedDb += (ramp - band.smoothedDb) * smoothing;
            if (std::abs (ramp - band.smoothedDb) < snapDb)
                band.smoothedDb = ramp;
            if (band.smoothedDb != band.coeffDb)
            {
                updateCoefficients (k);
                band.coeffDb = band.smoothedDb;
            }
            filter (band, channels, numChannels, from, to);
        }

        // The smoothed gain may still lag here; the band then stays on single-sample steps in
        // later blocks until it catches up.
        band.rampStartDb = band.targetDb;
        // A non-finite input leaves a non-finite state that would silence the band for good.
        if (! stateIsFinite (band))
            clearState (band);
        // All three must hold: dropping the band during the glide or while its state still rings
        // would cut the sound off with a step.
        if (band.targetDb == 0.0 && band.smoothedDb == 0.0 && stateIsIdle (band))
            band.active = false;
    }
}

// Transposed direct form II: s1 takes the old s2 before s2 is replaced, so the order of these
// lines matters. The state is written back so the next step or block continues seamlessly.
void OutputEq::filter (Band& band, float* const* channels, int numChannels, int from, int to) noexcept
{
    const double b0 = band.b0, b1 = band.b1, b2 = band.b2, a1 = band.a1, a2 = band.a2;
    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = channels[c];
        double s1 = band.state[c][0], s2 = band.state[c][1];
        for (int i = from; i < to; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            samples[i] = (float) y;
        }
        band.state[c][0] = s1;
        band.state[c][1] = s2;
    }
}

// Audio EQ Cookbook: low shelf, peaking EQ and high shelf.
void OutputEq::updateCoefficients (int k) noexcept
{
    auto& band = bands[(size_t) k];
    // Dividing by 40 rather than 20 gives the square root of the linear gain: 12 dB gives about
    // 1.995, and the band's full gain is its square, about 3.98.
    const double A = std::pow (10.0, band.smoothedDb / 40.0);
    const double cw = cosW0[(size_t) k];
    const double alpha = sinW0[(size_t) k] / (2.0 * bandQ[(size_t) k]);
    const double shelfTerm = 2.0 * std::sqrt (A) * alpha;
    double b0, b1, b2, a0, a1, a2;

    if (k == 0)
    {
        b0 = A * ((A + 1.0) - (A - 1.0) * cw + shelfTerm);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
        b2 = A * ((A + 1.0) - (A - 1.0) * cw - shelfTerm);
        a0 = (A + 1.0) + (A - 1.0) * cw + shelfTerm;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
        a2 = (A + 1.0) + (A - 1.0) * cw - shelfTerm;
    }
    else if (k == 1)
    {
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cw;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha / A;
    }
    else
    {
        b0 = A * ((A + 1.0) + (A - 1.0) * cw + shelfTerm);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
        b2 = A * ((A + 1.0) + (A - 1.0) * cw - shelfTerm);
        a0 = (A + 1.0) - (A - 1.0) * cw + shelfTerm;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
        a2 = (A + 1.0) - (A - 1.0) * cw - shelfTerm;
    }

    // Scales so that a0 becomes 1, which filter relies on by leaving it out.
    band.b0 = b0 / a0;
    band.b1 = b1 / a0;
    band.b2 = b2 / a0;
    band.a1 = a1 / a0;
    band.a2 = a2 / a0;
}
} // namespace vt
