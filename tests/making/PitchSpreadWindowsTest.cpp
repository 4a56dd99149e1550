// Where the pitch spread is measured: six half-length windows spread evenly from the start to the end of the
// remainder, so on an even glide the spread is the pitch difference between the first and the last quarter mark.
#include "making/CharacterMeasurement.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> glide (double fromHz, double toHz, int length)
{
    juce::AudioBuffer<float> buffer (1, length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        buffer.setSample (0, i, (float) (0.5 * std::sin (phase)));
        phase += juce::MathConstants<double>::twoPi * (fromHz + (toHz - fromHz) * i / length) / rate;
    }
    return buffer;
}
} // namespace

TEST (PitchSpreadWindows, FirstAndLastWindowsCentreOnTheQuarterMarks)
{
    struct Row
    {
        double fromHz, toHz;
        int length;
    };
    const Row rows[] { { 400.0, 460.0, 96000 }, { 460.0, 400.0, 72001 }, { 300.0, 330.0, 48000 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.fromHz) + " to " + juce::String (row.toHz) + " Hz over " + juce::String (row.length));
        const double quarter = row.fromHz + 0.25 * (row.toHz - row.fromHz);
        const double threeQuarters = row.fromHz + 0.75 * (row.toHz - row.fromHz);
        const auto m = vt::measureCharacter (glide (row.fromHz, row.toHz, row.length), rate);
        EXPECT_NEAR (m.pitchSpreadCents, std::abs (1200.0 * std::log2 (threeQuarters / quarter)), 2.0);
    }
}
