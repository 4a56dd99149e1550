#include "making/CharacterMeasurement.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

juce::AudioBuffer<float> stereoOf (int length, const std::function<float (int)>& sample)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float v = sample (i);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    return buffer;
}

juce::AudioBuffer<float> sine (double hz, double seconds, double sampleRate = rate)
{
    return stereoOf ((int) (seconds * sampleRate),
                     [=] (int i) { return (float) (0.5 * std::sin (twoPi * hz * i / sampleRate)); });
}

juce::AudioBuffer<float> noise (double seconds)
{
    juce::Random random (11);
    return stereoOf ((int) (seconds * rate), [&] (int) { return random.nextFloat() - 0.5f; });
}

// A tone whose pitch rises evenly from one frequency to another over its length.
juce::AudioBuffer<float> glide (double fromHz, double toHz, double seconds)
{
    const int length = (int) (seconds * rate);
    double phase = 0.0;
    return stereoOf (length, [&] (int i)
    {
        const float v = (float) (0.5 * std::sin (phase));
        phase += twoPi * (fromHz + (toHz - fromHz) * i / length) / rate;
        return v;
    });
}

// Six harmonics of 220 Hz with a little noise under them.
juce::AudioBuffer<float> breathyTone (double seconds)
{
    juce::Random random (5);
    return stereoOf ((int) (seconds * rate), [&] (int i)
    {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += 0.15 / h * std::sin (twoPi * 220.0 * h * i / rate);
        return (float) (v + 0.12 * (random.nextFloat() - 0.5f));
    });
}

struct Row
{
    const char* sound;
    juce::AudioBuffer<float> audio;
    bool pitched;
    int suggestion;
    const char* reason;
};
} // namespace

TEST (CharacterMeasurement, SuggestionsAndTheirReasons)
{
    const Row rows[] {
        { "sine at 440 Hz", sine (440.0, 1.0), true, 2, "a pure, steady single note" },
        { "white noise", noise (1.0), false, 1, "no single steady pitch" },
        { "glide from 400 to 460 Hz", glide (400.0, 460.0, 2.0), true, 1, "its pitch moves" },
        { "harmonic tone with breath", breathyTone (1.0), true, 1, "more than pure harmonics (breath, noise, other notes)" },
    };

    for (const auto& row : rows)
    {
        const auto m = vt::measureCharacter (row.audio, rate);
        EXPECT_EQ (m.pitched, row.pitched) << row.sound;
        EXPECT_EQ (m.suggestion, row.suggestion) << row.sound;
        EXPECT_EQ (m.suggestionReason, juce::String (row.reason)) << row.sound;
        // What the character measurement does not measure keeps its default.
        EXPECT_EQ (m.movementRateHz, 0.0) << row.sound;
        EXPECT_TRUE (m.onsetSettled) << row.sound;
        EXPECT_EQ (m.toneWarning, 0) << row.sound;
    }
}

TEST (CharacterMeasurement, MeasuresPitchSpreadAndHarmonicShare)
{
    const auto pure = vt::measureCharacter (sine (440.0, 1.0), rate);
    EXPECT_NEAR (1200.0 * std::log2 (pure.pitchHz / 440.0), 0.0, 1.0);
    EXPECT_LT (pure.aperiodicity, 0.1);
    EXPECT_NEAR (pure.pitchSpreadCents, 0.0, 2.0);
    EXPECT_GT (pure.harmonicPercent, 99.9);

    // The first and last half-windows centre on 415 and 445 Hz: about 120 cents apart.
    const auto moving = vt::measureCharacter (glide (400.0, 460.0, 2.0), rate);
    EXPECT_NEAR (moving.pitchSpreadCents, 1200.0 * std::log2 (445.0 / 415.0), 15.0);

    // Noise has no pitch, yet the detector's best frequency is kept.
    const auto hiss = vt::measureCharacter (noise (1.0), rate);
    EXPECT_GT (hiss.pitchHz, 0.0);
    EXPECT_GE (hiss.aperiodicity, 0.2);

    // About 7 % of the breathy tone's power is noise. The bands around the high harmonics are wide enough
    // to hold most of the noise above 6 kHz, so only about a third of it counts as off the harmonics.
    const auto breathy = vt::measureCharacter (breathyTone (1.0), rate);
    EXPECT_GT (breathy.harmonicPercent, 95.0);
    EXPECT_LT (breathy.harmonicPercent, 99.0);
}

TEST (CharacterMeasurement, TooShortBuffersKeepTheDefaultsAndReportNoProgress)
{
    std::vector<double> reported;
    const auto record = [&reported] (double done) { reported.push_back (done); };

    const auto tiny = vt::measureCharacter (sine (440.0, 63.0 / rate), rate, record);
    EXPECT_TRUE (reported.empty());
    EXPECT_EQ (tiny.suggestion, 1);
    EXPECT_TRUE (tiny.suggestionReason.isEmpty());
    EXPECT_EQ (tiny.aperiodicity, 1.0);

    // 64 samples are measured: the detector finds nothing in so little, and says why.
    const auto small = vt::measureCharacter (sine (440.0, 64.0 / rate), rate, record);
    EXPECT_EQ (small.suggestionReason, juce::String ("no single steady pitch"));
    const std::vector<double> steps { 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0 };
    EXPECT_EQ (reported, steps);
}

// A mono buffer measures as a stereo one with two identical channels, and a buffer without audio as silence.
TEST (CharacterMeasurement, MonoMeasuresLikeIdenticalChannels)
{
    const auto stereo = breathyTone (0.5);
    juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
    mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());

    const auto a = vt::measureCharacter (stereo, rate);
    const auto b = vt::measureCharacter (mono, rate);
    EXPECT_EQ (a.pitchHz, b.pitchHz);
    EXPECT_EQ (a.aperiodicity, b.aperiodicity);
    EXPECT_EQ (a.pitchSpreadCents, b.pitchSpreadCents);
    EXPECT_EQ (a.harmonicPercent, b.harmonicPercent);

    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    const auto silent = vt::measureCharacter (silence, rate);
    EXPECT_FALSE (silent.pitched);
    EXPECT_EQ (silent.pitchHz, 0.0);
    EXPECT_EQ (silent.harmonicPercent, 0.0);
    EXPECT_EQ (silent.pitchSpreadCents, 0.0);
}

// The harmonics counted stop 200 Hz below the Nyquist frequency: at 44.1 kHz and 2000 Hz the tenth
// (20 kHz) counts and the eleventh (22 kHz) does not.
TEST (CharacterMeasurement, HarmonicShareStopsBelowTheNyquistMargin)
{
    constexpr double sr = 44100.0;
    struct Case
    {
        const char* sound;
        double secondHz;
        double expected;
    };
    const Case cases[] {
        { "fundamental and tenth harmonic", 20000.0, 1.0 },
        { "fundamental and eleventh harmonic", 22000.0, 0.5 },
        { "fundamental and a tone between harmonics", 3000.0, 0.5 },
    };

    const int n = 44100;
    for (const auto& c : cases)
    {
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = (float) (0.3 * std::sin (twoPi * 2000.0 * i / sr) + 0.3 * std::sin (twoPi * c.secondHz * i / sr));
        vt::RealFFT fft;
        EXPECT_NEAR (vt::measureHarmonicPercent (x.data(), n, sr, 2000.0, fft), c.expected, 0.01) << c.sound;
    }

    std::vector<float> silence ((size_t) n, 0.0f);
    vt::RealFFT fft;
    EXPECT_EQ (vt::measureHarmonicPercent (silence.data(), n, sr, 2000.0, fft), 0.0);
    const auto tone = sine (440.0, 0.5);
    EXPECT_EQ (vt::measureHarmonicPercent (tone.getReadPointer (0), tone.getNumSamples(), rate, 0.0, fft), 0.0);
}

// A damaged sample does not make any measurement non-finite.
TEST (CharacterMeasurement, NonFiniteSamplesGiveFiniteResults)
{
    auto audio = sine (440.0, 0.5);
    audio.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 9000, std::numeric_limits<float>::infinity());
    const auto m = vt::measureCharacter (audio, rate);
    EXPECT_TRUE (std::isfinite (m.pitchHz));
    EXPECT_TRUE (std::isfinite (m.aperiodicity));
    EXPECT_TRUE (std::isfinite (m.pitchSpreadCents));
    EXPECT_TRUE (std::isfinite (m.harmonicPercent));
    EXPECT_FALSE (m.suggestionReason.isEmpty());
}
