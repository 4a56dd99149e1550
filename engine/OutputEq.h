#pragma once

#include <array>
#include <cstddef>

namespace vt
{
// The three-band output EQ: a low shelf at 100 Hz, a peak at 1 kHz and a high shelf at 8 kHz, each
// -12..+12 dB. A gain move ramps across the host block and glides with a 20 ms one-pole; a band back at
// 0 dB is bypassed once its filter has rung out, so an untouched EQ passes the signal bit for bit.
class OutputEq
{
public:
    static constexpr int numBands = 3;
    static constexpr double maxGainDb = 12.0;
    static constexpr double noCoefficients = 1.0e9;

    struct Band
    {
        double targetDb = 0.0;
        double smoothedDb = 0.0;
        double coeffDb = noCoefficients;
        double rampStartDb = 0.0;
        bool active = false;
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double state[2][2] {}; // two values for each of the first two channels
    };

    OutputEq() noexcept;

    // Keeps each band's target; a band whose target is not 0 dB starts from it without a glide.
    void prepare (double sampleRate) noexcept;

    // Equalises the first two channels in place. gainsDb: bass, mid and treble.
    void process (float* const* channels, int numChannels, int numSamples,
                  const std::array<float, numBands>& gainsDb) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const Band& getBand (int index) const noexcept { return bands[(std::size_t) index]; }

private:
    void updateCoefficients (int index) noexcept;
    void filter (Band& band, float* const* channels, int numChannels, int from, int to) noexcept;

    double sampleRate = 44100.0;
    double smoothing = 0.0;
    std::array<double, numBands> cosW0 {}, sinW0 {};
    std::array<Band, numBands> bands {};
};
} // namespace vt
