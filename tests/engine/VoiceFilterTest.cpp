/*
 * Checks a two-channel voice filter by measurement: test signals go through it and the output is
 * compared with closed-form responses or fixed limits. The usual path is a seeded filter, a
 * generated signal, an in-place run in chunks, then a reading of amplitude, pitch or difference
 * from the later part of the output. The filter keeps state and a drifting cutoff between calls,
 * so a test that needs a known start builds a new filter from a seed. Expected values depend on
 * the scatter that seed drew, which is read back from the filter's channels.
 */
#include "engine/VoiceFilter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// Test signals are generated at this rate, which is also handed to prepare. Cutoff warping uses
// f.getSampleRate() instead, and the two must not be swapped without checking that they agree.
constexpr double engineRate = 48000.0;
constexpr int chunk = 256; // the engine's largest chunk

using Complex = std::complex<double>;

// The order of the names is the filter's type numbering, which prototype() relies on too. The type
// must be 0 to 3, as nothing checks the index.
const char* typeName (int type)
{
    static const char* names[] { "low-pass", "band-pass", "high-pass", "notch" };
    return names[type];
}

// Equal seeds must give filters that behave identically. The notch and replay tests depend on
// this.
vt::VoiceFilter makeFilter (int seed)
{
    vt::VoiceFilter f;
    f.prepare (engineRate);
    f.randomise (seed);
    return f;
}

// Runs the filter over whole signals in engine-sized chunks with a constant cutoff and resonance.
void run (vt::VoiceFilter& f, float* left, float* right, int n, float cutoffHz, float resonance, int type, bool slope24)
{
    float cutoff[chunk], res[chunk];
    std::fill (cutoff, cutoff + chunk, cutoffHz);
    std::fill (res, res + chunk, resonance);
    for (int start = 0; start < n; start += chunk)
    {
        // The last chunk may be short: 24000 samples make 93 chunks of 256 and one of 192.
        const int count = std::min (chunk, n - start);
        // A missing channel has to stay null for every chunk. Adding start to it would turn it
        // into a pointer that looks like a real buffer.
        f.process (left != nullptr ? left + start : nullptr, right != nullptr ? right + start : nullptr, cutoff, count,
                   type, slope24, res);
    }
}

std::vector<float> sine (int n, double freq, double amplitude)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * freq * i / engineRate));
    return v;
}

// Amplitude of one frequency in y[from..), Hann-windowed so neighbouring tones and noise leak little.
double amplitudeAt (const std::vector<float>& y, size_t from, double freq)
{
    // The subtraction is unsigned, so from must lie below y.size().
    const size_t n = y.size() - from;
    Complex sum = 0.0;
    double weights = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) n);
        sum += w * (double) y[from + i] * std::polar (1.0, -2.0 * pi * freq * (double) (from + i) / engineRate);
        weights += w;
    }
    // A real sine splits evenly between its positive and negative frequency, so the sum sees half
    // its amplitude and the 2 restores it. Dividing by the summed weights removes the window's own
    // gain.
    return 2.0 * std::abs (sum) / weights;
}

// Takes an amplitude ratio, not a power ratio: 0.1 gives -20 dB.
double toDb (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// The filter's small-signal shape ratio at its bias, as the saturation scales a quiet input.
double shapeRatio (double y)
{
    // This is a clipped rational approximation of tanh, divided by its input. At 3 the fraction is
    // 36 / 108 = 1/3, so both branches meet without a step. At a bias of 0.12 it gives about
    // 0.996.
    return std::abs (y) >= 3.0 ? 1.0 / std::abs (y) : (y * y + 27.0) / (9.0 * y * y + 27.0);
}

// The analog prototype each digital filter matches exactly at its pre-warped cutoff (s = j at the cutoff).
Complex prototype (int type, bool slope24, double res, const vt::VoiceFilter::Channel& ch, Complex s)
{
    // The channel's scale can push full resonance slightly past 1, for example to 1.012, hence the
    // clamp.
    const double d = std::clamp (ch.resonanceScale * res, 0.0, 1.0);
    if (! slope24)
    {
        if (type == 3)
        {
            const double r = std::pow (0.07, res);
            // At the cutoff s * s + 1 is zero and the fraction reduces to mix, so mix alone sets
            // the depth: -10 dB at res 0 and -40 dB at res 1. It uses res rather than d, so the
            // resonance scatter does not change the depth.
            const double mix = std::pow (10.0, (-10.0 - 30.0 * res) / 20.0);
            return shapeRatio (ch.bias) * (s * s + 1.0 + 2.0 * mix * r * s) / (s * s + 2.0 * r * s + 1.0);
        }
        // Damping falls from 1 to -0.02 and crosses zero near d = 0.98. Beyond that the filter
        // oscillates by itself.
        const double h = 1.0 - 1.02 * d;
        const Complex den = s * s + 2.0 * h * s + 1.0;
        // The band-pass peaks at unity while 2h is at least 1, up to d of about 0.49. Above that
        // its numerator stays fixed and the peak grows as 1 / (2h).
        const Complex shapes[] { 1.0 / den, std::max (2.0 * h, 1.0) * s / den, s * s / den };
        return shapeRatio (ch.bias) * shapes[type];
    }
    const Complex p = 1.0 / (1.0 + s);
    if (type == 3)
    {
        const double m = 3.0 * res;
        const double mix = std::pow (10.0, (-10.0 - 30.0 * res) / 20.0);
        const double t = 2.0 + std::sqrt (2.0) * std::pow (m, 0.25);
        // At the cutoff p is (1 - j) / 2 and this polynomial is zero for any t and m, which leaves
        // only mix. At p = 1 it equals 1 + m, the same as the denominator, and at p = 0 both are
        // 1, so the far ends pass at unity.
        const Complex num = 1.0 + (t - 4.0) * p + (8.0 - 3.0 * t + m) * p * p + (4.0 * t - 8.0 - 2.0 * m) * p * p * p
                            + (4.0 - 2.0 * t + 2.0 * m) * p * p * p * p;
        return shapeRatio (ch.bias) * ((1.0 - mix) * num / (1.0 + m * p * p * p * p) + mix);
    }
    // The first stage's input saturation scales its gain by T(bias / 2) for a quiet signal.
    const double k = std::max (d - 0.98, 0.0) * 1.5 / 0.02 + std::min (d, 0.98) * 4.0 / 0.98;
    const double tIn = shapeRatio (ch.bias / 2.0);
    const Complex fb = 1.0 + k * tIn * std::pow (p, 4);
    const Complex q = 1.0 - p;
    // The factor 1 + k / 2 recovers part of the bass that feedback removes: with k = 2 and tIn
    // near 1, the gain at DC is 2/3 instead of 1/3. The band-pass needs its 4 because p * q is 1/2
    // at the cutoff.
    const Complex shapes[] { (1.0 + k / 2.0) * tIn * std::pow (p, 4) / fb, 4.0 * tIn * p * p * q * q / fb,
                             (1.0 + tIn * (std::pow (q, 4) - 1.0)) / fb };
    return shapes[type];
}

// Where the channel's scattered cutoff really sits, in Hz at the engine rate's view of frequency.
double effectiveCutoff (const vt::VoiceFilter& f, int channel, double cutoffHz)
{
    const double rate = f.getSampleRate();
    // The scatter and drift multiply the warped tangent, not the frequency in Hz, so the cutoff is
    // warped, scaled and warped back. The factor moves while the filter runs, so the result holds
    // for the moment of the call.
    return std::atan (std::tan (pi * cutoffHz / rate) * f.getChannel (channel).cutoffFactor) * rate / pi;
}

// Frequency of the component near guessHz in y[from..): the slope of its phase from block to block,
// which harmonics, a DC offset and the saturation's waveform do not disturb.
double oscillationFrequency (const std::vector<float>& y, size_t from, double guessHz)
{
    const auto block = (size_t) (0.2 * engineRate), hop = (size_t) (0.05 * engineRate);
    double previous = 0.0, unwrapped = 0.0, firstPhase = 0.0;
    size_t firstStart = 0, lastStart = 0;
    bool first = true;
    for (size_t start = from; start + block <= y.size(); start += hop)
    {
        Complex sum = 0.0;
        for (size_t i = 0; i < block; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) block);
            // The reference phase counts from the start of y, not of the block. A tone exactly at
            // guessHz therefore shows the same phase in every block.
            sum += w * (double) y[start + i] * std::polar (1.0, -2.0 * pi * guessHz * (double) (start + i) / engineRate);
        }
        const double phase = std::arg (sum);
        if (first)
        {
            firstPhase = unwrapped = phase;
            firstStart = start;
            first = false;
        }
        else
        {
            // Wrapping to half a turn per hop of 0.05 s limits the readable offset to 10 Hz either
            // side of the guess.
            unwrapped += std::remainder (phase - previous, 2.0 * pi);
        }
        previous = phase;
        lastStart = start;
    }
    // A tone 1 Hz sharp gains 0.05 turn per hop, which this turns back into 1 Hz. At least two
    // blocks, 12000 samples after from, are needed, or the division is by zero.
    return guessHz + (unwrapped - firstPhase) / (2.0 * pi) * engineRate / (double) (lastStart - firstStart);
}
} // namespace

TEST (VoiceFilter, HalfBandKernelIsSymmetricAndSumsToHalf)
{
    const auto& h = vt::halfBandKernel();
    // The same address on both calls shows that the kernel is one shared table.
    EXPECT_EQ (&h, &vt::halfBandKernel());
    double sum = 0.0;
    for (size_t i = 0; i < 32; ++i)
    {
        EXPECT_EQ (h[i], h[31 - i]) << "tap " << i;
        sum += h[i];
    }
    // In a half-band filter the centre tap holds the other half of the unity gain.
    EXPECT_NEAR (sum, 0.5, 1e-7);
    // The taps next to the centre are close to 1/pi, the outermost nearly vanish under the window.
    EXPECT_NEAR (h[15], 1.0 / pi, 0.01);
    EXPECT_LT (std::abs (h[0]), 1e-4f);
    // Odd taps of a half-band sinc alternate in sign away from the centre.
    for (size_t i = 15; i > 0; --i)
        EXPECT_LT (h[i] * h[i - 1], 0.0f) << "tap " << i;

    std::vector<float> values (32);
    std::iota (values.begin(), values.end(), 1.0f);
    double direct = 0.0;
    for (size_t i = 0; i < 32; ++i)
        direct += (double) h[i] * values[i];
    // With symmetric taps summing to 0.5 and a ramp averaging 16.5, both sides should come to
    // about 8.25.
    EXPECT_NEAR (vt::dot32 (h.data(), values.data()), direct, 1e-5);
}

TEST (VoiceFilter, SmallConstantInputPassesTheLowPassAtUnity)
{
    for (bool slope24 : { false, true })
    {
        auto f = makeFilter (3);
        std::vector<float> l (24000, 0.01f), r (24000, 0.01f);
        run (f, l.data(), r.data(), (int) l.size(), 2000.0f, 0.0f, 0, slope24);
        for (int c = 0; c < 2; ++c)
        {
            const auto& y = c == 0 ? l : r;
            // Averaging the last 0.1 s leaves out the settling and evens out the noise floor.
            const double mean = std::accumulate (y.end() - 4800, y.end(), 0.0) / 4800.0;
            // Only the saturation's gain at its bias, T(bias) or T(bias / 2), stands between.
            EXPECT_NEAR (mean / 0.01, 1.0, 0.01) << (slope24 ? "24 dB" : "12 dB") << " channel " << c;
        }
    }
}

TEST (VoiceFilter, SineResponseMatchesTheAnalogPrototypeAroundTheCutoff)
{
    constexpr double amplitude = 0.002; // quiet enough that the saturation stays linear
    constexpr int settle = 9600, measure = 9600;
    const double cutoffs[] { 700.0, 4000.0 };
    const double ratios[] { 0.5, 1.0, 2.0 };
    // These stay below the onset of self-oscillation near 0.98, where the output would no longer
    // be a response to the sine alone.
    const float resonances[] { 0.0f, 0.5f, 0.85f };

    for (bool slope24 : { false, true })
        for (int type = 0; type < 4; ++type)
            for (float res : resonances)
                for (double fc : cutoffs)
                    for (double ratio : ratios)
                    {
                        auto f = makeFilter (7);
                        const double freq = fc * ratio;
                        auto l = sine (settle + measure, freq, amplitude);
                        run (f, l.data(), nullptr, (int) l.size(), (float) fc, res, type, slope24);
                        const double measured = toDb (amplitudeAt (l, settle, freq) / amplitude);

                        const double rate = f.getSampleRate();
                        // The channel's real cutoff goes into g, so scatter and drift do not count
                        // as errors. A sine exactly at that cutoff gives s = j.
                        const double g = std::tan (pi * fc / rate) * f.getChannel (0).cutoffFactor;
                        const Complex s (0.0, std::tan (pi * freq / rate) / g);
                        const double expected = toDb (std::abs (prototype (type, slope24, res, f.getChannel (0), s)));
                        EXPECT_NEAR (measured, expected, 0.05)
                            << (slope24 ? "24 dB " : "12 dB ") << typeName (type) << " res " << res << " cutoff " << fc
                            << " at " << freq << " Hz";
                    }
}

TEST (VoiceFilter, NotchDepthFollowsResonance)
{
    const struct
    {
        bool slope24;
        float resonance;
        double depthDb;
    } rows[] { { false, 0.0f, -10.0 }, { false, 1.0f, -40.0 }, { true, 0.0f, -10.0 }, { true, 1.0f, -40.0 } };
    for (const auto& row : rows)
    {
        for (double fc : { 500.0, 3000.0 })
        {
            // The drift's path does not depend on the input, so a silent run finds where the centre will be.
            constexpr int settle = 1200, measure = 2400;
            auto dry = makeFilter (11);
            // The silent run ends after 2400 samples, the middle of the window from 1200 to 3600
            // measured below. The sine thus sits where the notch is halfway through the
            // measurement.
            std::vector<float> silence (settle + measure / 2, 0.0f);
            run (dry, silence.data(), nullptr, (int) silence.size(), (float) fc, row.resonance, 3, row.slope24);
            const double centre = effectiveCutoff (dry, 0, fc);

            // The seed must match the dry run's, or this filter's notch would lie elsewhere.
            auto f = makeFilter (11);
            auto l = sine (settle + measure, centre, 0.05);
            run (f, l.data(), nullptr, (int) l.size(), (float) fc, row.resonance, 3, row.slope24);
            const double depth = toDb (amplitudeAt (l, settle, centre) / 0.05);
            EXPECT_NEAR (depth, row.depthDb, 0.3) << (row.slope24 ? "24 dB" : "12 dB") << " res " << row.resonance
                                                  << " cutoff " << fc;
        }
    }
}

TEST (VoiceFilter, SelfOscillationStaysInTune)
{
    // The notch is left out because it does not self-oscillate: its damping stays at 0.07 or more
    // and its loop gain at 3 or less. For the other types, even the lowest resonance scale of
    // 0.988 keeps full resonance above the onset.
    for (bool slope24 : { false, true })
        for (int type = 0; type < 3; ++type)
            for (double fc : { 50.0, 110.0, 440.0, 1000.0, 2500.0, 5000.0 })
            {
                auto f = makeFilter (5);
                std::vector<float> l (96000, 0.0f);
                l[0] = 0.5f; // a kick; the noise floor alone starts it too, only later
                run (f, l.data(), nullptr, (int) l.size(), (float) fc, 1.0f, type, slope24);
                // Only the second half counts, so a kick that merely dies away fails the level
                // check.
                const double peak = *std::max_element (l.begin() + 48000, l.end());
                const double cents = 1200.0 * std::log2 (oscillationFrequency (l, 48000, fc) / fc);
                EXPECT_GT (peak, 0.05);
                // The scatter alone may detune the cutoff by 0.0025 octave, which is 3 of these 6
                // cents.
                EXPECT_NEAR (cents, 0.0, 6.0) << (slope24 ? "24 dB " : "12 dB ") << typeName (type) << " at " << fc;
            }
}

TEST (VoiceFilter, RandomSettingsNeverBlowUp)
{
    std::mt19937 gen (1234);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::normal_distribution<float> gauss (0.0f, 1.0f);

    // One filter lives through all 1875 chunks, so each change of type or slope meets the state
    // left by the previous setting.
    auto f = makeFilter (9);
    float l[chunk], r[chunk], cutoff[chunk], res[chunk];
    std::vector<float> inputPeaks;
    float worstRatio = 0.0f;
    const int chunks = (int) (10.0 * engineRate) / chunk;
    for (int c = 0; c < chunks; ++c)
    {
        // Each chunk a new type, slope and loudness; cutoff and resonance jump around per sample.
        const int type = (int) (unit (gen) * 4.0f) % 4;
        const bool slope24 = unit (gen) < 0.5f;
        const float loudness = unit (gen) < 0.1f ? 0.0f : std::pow (10.0f, unit (gen) * 4.0f - 3.0f); // 0.001 to 10
        const bool jumpy = unit (gen) < 0.5f;
        // The ranges overshoot on purpose of the test's limits: cutoff runs from 10 Hz to 30 kHz,
        // above half the engine rate, and resonance from -0.1 to 1.1.
        float cut = 10.0f * std::pow (3000.0f, unit (gen)), q = unit (gen) * 1.2f - 0.1f;
        float inputPeak = 0.0f;
        for (int i = 0; i < chunk; ++i)
        {
            if (jumpy)
            {
                cut = 10.0f * std::pow (3000.0f, unit (gen));
                q = unit (gen) * 1.2f - 0.1f;
            }
            cutoff[i] = cut;
            res[i] = q;
            l[i] = loudness * gauss (gen);
            r[i] = unit (gen) < 0.01f ? loudness * 20.0f : loudness * gauss (gen);
            inputPeak = std::max ({ inputPeak, std::abs (l[i]), std::abs (r[i]) });
        }
        f.process (l, r, cutoff, chunk, type, slope24, res);
        float outputPeak = 0.0f;
        for (int i = 0; i < chunk; ++i)
        {
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << "chunk " << c << " sample " << i;
            outputPeak = std::max ({ outputPeak, std::abs (l[i]), std::abs (r[i]) });
        }
        // The output answers the input of the last 0.5 s (a resonant filter rings on); a self-oscillating
        // one rings at about unity on its own.
        inputPeaks.push_back (inputPeak);
        const auto recent = inputPeaks.end() - std::min<long> ((long) inputPeaks.size(), (long) (0.5 * engineRate) / chunk);
        const float recentPeak = *std::max_element (recent, inputPeaks.end());
        // The added 1 allows for self-oscillation after silence and keeps the division defined
        // when the recent input is all zero.
        worstRatio = std::max (worstRatio, outputPeak / (recentPeak + 1.0f));
    }
    EXPECT_LT (worstRatio, 4.0f);
}

TEST (VoiceFilter, VoicesWithTheSameSettingsDifferSlightly)
{
    const auto input = sine (48000, 440.0, 0.3);
    const float cutoff = 800.0f, res = 0.7f;
    std::vector<std::vector<float>> outputs;
    // Each seed adds a left and a right output, so 0 and 1 belong to seed 1, 2 and 3 to seed 2,
    // and 4 and 5 to the repeat of seed 1.
    for (int seed : { 1, 2, 1 })
    {
        auto f = makeFilter (seed);
        auto l = input, r = input;
        run (f, l.data(), r.data(), (int) l.size(), cutoff, res, 0, true);
        outputs.push_back (l);
        outputs.push_back (r);
    }
    auto relativeDifference = [] (const std::vector<float>& a, const std::vector<float>& b) {
        double diff = 0.0, power = 0.0;
        for (size_t i = 4800; i < a.size(); ++i)
        {
            diff += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);
            power += (double) a[i] * a[i];
        }
        // The difference is relative to the level of a, so 0.05 means 5 percent. The first 0.1 s
        // is skipped to leave out the onset.
        return std::sqrt (diff / power);
    };
    const double voices = relativeDifference (outputs[0], outputs[2]);
    const double channels = relativeDifference (outputs[0], outputs[1]);
    EXPECT_GT (voices, 1e-3);
    EXPECT_LT (voices, 0.05);
    EXPECT_GT (channels, 1e-3);
    EXPECT_LT (channels, 0.05);
    // The same seed replays the same filter exactly.
    EXPECT_EQ (outputs[0], outputs[4]);
    EXPECT_EQ (outputs[1], outputs[5]);
}

TEST (VoiceFilter, ScatterStaysWithinItsDesignedRange)
{
    for (int seed = 0; seed < 200; ++seed)
    {
        auto f = makeFilter (seed);
        for (int c = 0; c < 2; ++c)
        {
            const auto& ch = f.getChannel (c);
            // The scatter is measured in octaves: 0.0025 is about 0.17 percent in frequency.
            ASSERT_LE (std::abs (std::log2 (ch.cutoffScatter)), 0.0025f) << "seed " << seed;
            ASSERT_LE (std::abs (ch.resonanceScale - 1.0f), 0.012f) << "seed " << seed;
            ASSERT_LE (std::abs (ch.bias - 0.12f), 0.05f) << "seed " << seed;
            ASSERT_LE (std::abs (ch.driftTarget), 0.0015f) << "seed " << seed;
            // Nothing has been processed yet, so drift has not moved the factor away from the
            // scatter.
            ASSERT_EQ (ch.cutoffFactor, ch.cutoffScatter) << "seed " << seed;
        }
    }
}

TEST (VoiceFilter, AbsentChannelIsSkipped)
{
    const auto input = sine (4800, 300.0, 0.2);
    auto stereo = makeFilter (4), mono = makeFilter (4);
    auto l = input, r = input, m = input;
    run (stereo, l.data(), r.data(), (int) l.size(), 1000.0f, 0.3f, 0, false);
    run (mono, m.data(), nullptr, (int) m.size(), 1000.0f, 0.3f, 0, false);
    // Only the noise floor draws differ when the right channel is missing.
    for (size_t i = 0; i < m.size(); ++i)
        ASSERT_NEAR (m[i], l[i], 1e-4f) << "sample " << i;
    // With both channels absent the call only has to return without touching a buffer.
    run (mono, nullptr, nullptr, 512, 1000.0f, 0.3f, 0, false);
}
