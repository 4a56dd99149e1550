// Each SHAPE card by the effect that defines it, at 44.1 and 48 kHz.
#include "making/ShapeChain.h"
#include "making/ShapeProcesses.h"
#include "making/ShapeTestSignals.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <random>

using vt::test::amplitudeAt;
using vt::test::decibels;
using vt::test::shapeRates;
using vt::test::sineBuffer;

namespace
{
using Card = void (*) (juce::AudioBuffer<float>&, double, const vt::ShapeSettings&, int);

// Level change in dB a card gives a sine, measured over the second half.
double gainOfSine (Card card, const vt::ShapeSettings& s, double hz, double rate)
{
    // The first half of the half-second sine gives the card's filters time to settle. Both levels
    // come from the same window and frequency, so whatever the window does to the reading cancels
    // in the ratio.
    auto b = sineBuffer (hz, 0.5, rate);
    const int n = b.getNumSamples();
    // The level has to be read before the call, because the card overwrites b in place. The on
    // flags in s are left as the caller set them: a card called directly acts without its flag.
    const double before = amplitudeAt (b, 0, hz, rate, n / 2, n);
    card (b, rate, s, 0);
    return decibels (amplitudeAt (b, 0, hz, rate, n / 2, n) / before);
}

// Level of harmonic k of a 200 Hz sine after the card, in dB against the fundamental.
double harmonicAfter (Card card, const vt::ShapeSettings& s, int k, double rate)
{
    // A quarter second of 200 Hz is 50 whole periods at both rates, so the strong fundamental does
    // not leak into the reading of a weak harmonic. Dividing by the fundamental after the card
    // makes the result independent of a gain the card applies to its output.
    auto b = sineBuffer (200.0, 0.5, rate);
    card (b, rate, s, 0);
    const int n = b.getNumSamples();
    return decibels (amplitudeAt (b, 0, 200.0 * k, rate, n / 2, n) / amplitudeAt (b, 0, 200.0, rate, n / 2, n));
}

// Mean of channel 0 from sample from to the end. The caller must keep from below the buffer's
// length, or the division is by zero. Summing in double keeps rounding far below the 2e-3
// tolerance the result is held to.
double meanOf (const juce::AudioBuffer<float>& b, int from)
{
    double sum = 0.0;
    for (int i = from; i < b.getNumSamples(); ++i)
        sum += b.getSample (0, i);
    return sum / (b.getNumSamples() - from);
}
} // namespace

// Checks the tilt where both shelves have reached their full gain, and the vowels at points on and
// well off the formants. The exact course around the corners and at the formant centres is left to
// the two cookbook tests further down.
TEST (ShapeProcesses, EqTiltsAndShapesVowels)
{
    struct Row
    {
        // Vowel 0 leaves the formants out and tilt 0 leaves the shelves out, so a row tests one
        // half of the card at a time.
        const char* what;
        float tilt;
        int vowel;
        double hz, expectedDb, toleranceDb;
    };
    // Off the formants the level is the sum of three band-pass skirts, hence the wide tolerances.
    // For OO at 60 Hz, the 300 Hz band with Q 6 passes about 1 / (6 * (5 - 0.2)), or 1/29, which
    // is near -29 dB; the upper two bands lift the sum to about -27 dB, inside -22 +/- 8.
    const Row rows[] {
        { "tilt +6 lowers the lows", 6.0f, 0, 40.0, -6.0, 0.5 },
        { "tilt +6 raises the highs", 6.0f, 0, 16000.0, 6.0, 0.5 },
        { "tilt -6 raises the lows", -6.0f, 0, 40.0, 6.0, 0.5 },
        { "tilt -12 lowers the highs", -12.0f, 0, 16000.0, -12.0, 0.7 },
        { "AH passes its first formant", 0.0f, 1, 730.0, 0.0, 1.5 },
        { "AH drops what lies between formants", 0.0f, 1, 5000.0, -24.0, 10.0 },
        { "EE passes its first formant", 0.0f, 3, 270.0, 0.0, 1.5 },
        { "OO keeps nothing of the dry lows", 0.0f, 5, 60.0, -22.0, 8.0 },
    };
    for (const double rate : shapeRates)
        for (const auto& row : rows)
        {
            vt::ShapeSettings s;
            s.tilt = row.tilt;
            s.vowel = row.vowel;
            EXPECT_NEAR (gainOfSine (vt::shapeEq, s, row.hz, rate), row.expectedDb, row.toleranceDb) << row.what << " at " << rate;
        }
}

TEST (ShapeProcesses, EqBelowTheSmallestTiltLeavesTheBufferAlone)
{
    // Noise has energy across the band, so even a very shallow shelf changes some sample and shows
    // up in an exact comparison.
    const auto input = vt::test::noiseBuffer (0.1, 48000.0, 3);
    // The two values straddle the threshold: 0.04 dB must skip the filters entirely, while -0.05
    // dB, judged by its size without the sign, must already run them.
    for (const float tilt : { 0.04f, -0.05f })
    {
        vt::ShapeSettings s;
        s.tilt = tilt;
        auto b = input;
        vt::shapeEq (b, 48000.0, s, 0);
        bool same = true;
        for (int i = 0; i < b.getNumSamples(); ++i)
            same = same && b.getSample (1, i) == input.getSample (1, i);
        // The loop variable holds the very literal it is compared with, so the float comparison is
        // exact. It makes the expectation "untouched" for 0.04 and "changed" for -0.05.
        EXPECT_EQ (same, tilt == 0.04f) << tilt;
    }
}

// Odd curves such as a plain tanh give odd harmonics; rectifying or biasing breaks that symmetry
// and brings in even ones together with a constant offset. The test therefore looks at one
// harmonic per row and then at the mean.
TEST (ShapeProcesses, DriveAndFoldBendTheWaveAsSetAndLeaveNoOffset)
{
    struct Row
    {
        const char* what;
        Card card;
        float drive, symmetry, folds, bias;
        int harmonic;
        double lowestDb, highestDb;
    };
    // A square wave's third harmonic is 1/3 of its fundamental, or -9.5 dB, which full drive must
    // approach within -12 to -8. A lower limit of -400 means the harmonic may be as weak as it
    // likes. Limits above 0 dB are there because folding can make a harmonic louder than the
    // fundamental.
    const Row rows[] {
        { "gentle drive stays almost clean", vt::shapeDrive, 0, 0, 0, 0, 3, -80, -25 },
        { "full drive squares the wave", vt::shapeDrive, 100, 0, 0, 0, 3, -12, -8 },
        { "a symmetric drive makes no even harmonics", vt::shapeDrive, 100, 0, 0, 0, 2, -400, -60 },
        { "a half-rectifying drive makes even harmonics", vt::shapeDrive, 40, 50, 0, 0, 2, -30, 10 },
        { "one fold stays almost a sine", vt::shapeFold, 0, 0, 1, 0, 3, -80, -15 },
        { "eight folds spread above the fundamental", vt::shapeFold, 0, 0, 8, 0, 11, -20, 30 },
        { "an unbiased fold makes no even harmonics", vt::shapeFold, 0, 0, 3, 0, 2, -400, -60 },
        { "a biased fold makes even harmonics", vt::shapeFold, 0, 0, 3, 50, 2, -30, 20 },
    };
    for (const double rate : shapeRates)
        for (const auto& row : rows)
        {
            vt::ShapeSettings s;
            s.drive = row.drive;
            // Symmetry mixes the rectified wave with the plain one. At 50 the output is 0.5 |y| +
            // 0.5 y, so y = -1 gives 0 and y = 1 gives 1: a half-wave rectifier.
            s.symmetry = row.symmetry;
            s.folds = row.folds;
            s.bias = row.bias;
            const double level = harmonicAfter (row.card, s, row.harmonic, rate);
            EXPECT_GE (level, row.lowestDb) << row.what << " at " << rate;
            EXPECT_LE (level, row.highestDb) << row.what << " at " << rate;

            // harmonicAfter keeps its buffer to itself, so the card runs again on a new sine. The
            // mean covers 50 whole periods, over which a wave without offset averages to zero, and
            // it skips the first half, where the offset filter is still settling.
            auto b = sineBuffer (200.0, 0.5, rate);
            row.card (b, rate, s, 0);
            EXPECT_NEAR (meanOf (b, b.getNumSamples() / 2), 0.0, 2e-3) << row.what << " leaves an offset at " << rate;
        }
}

// Two properties are checked on noise: the values lie on the quantising grid, and each one is held
// for the expected number of samples.
TEST (ShapeProcesses, CrushHoldsAndQuantises)
{
    for (const double rate : shapeRates)
    {
        const auto input = vt::test::noiseBuffer (0.2, rate, 7, 0.7f); // the first sample is not 0
        // The peak is taken over both the whole length and all channels of the untouched input,
        // because the card scales the channels by one common factor before it quantises.
        const float peak = input.getMagnitude (0, input.getNumSamples());
        struct Row
        {
            float bits, holdRate;
            float step; // quantising step, 0 for none
            int run;    // samples each held value lasts
        };
        // The step is 2 to the power of 1 - bits: 4 bits give 1/8, 1 bit gives 1, and 2.5 bits
        // give 1 / 2^1.5, so fractional depths count too. At 16 and already at 15.95 bits the
        // values must pass without quantising. A hold rate of rate / 8 keeps each value for 8
        // samples.
        const Row rows[] { { 4.0f, (float) rate, 1.0f / 8.0f, 1 }, { 1.0f, (float) rate, 1.0f, 1 },
                           { 16.0f, (float) (rate / 8.0), 0.0f, 8 }, { 15.95f, (float) rate, 0.0f, 1 },
                           { 2.5f, (float) (rate / 4.0), 1.0f / std::pow (2.0f, 1.5f), 4 } };
        for (const auto& row : rows)
        {
            vt::ShapeSettings s;
            s.bits = row.bits;
            s.rate = row.holdRate;
            auto b = input;
            vt::shapeCrush (b, rate, s, 0);
            const auto label = testing::Message() << "bits " << row.bits << " rate " << row.holdRate << " at " << rate;

            // The input was normalised to a peak of 1 first.
            if (row.step == 0.0f) // the first sample is always taken
                EXPECT_NEAR (b.getSample (0, 0), input.getSample (0, 0) / peak, 1e-6) << label;
            // With neither holding nor quantising, a sample well inside the buffer must be the
            // scaled input as well; the check on sample 0 alone would miss a hold that should not
            // be there.
            if (row.step == 0.0f && row.run == 1)
                EXPECT_NEAR (b.getSample (0, 100), input.getSample (0, 100) / peak, 1e-5) << label;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float x = b.getSample (0, i);
                // On the grid, x / step is a whole number. With step 1/8, x = 0.375 gives 3, while
                // 0.4 would give 3.2 and fail.
                if (row.step > 0.0f)
                    ASSERT_NEAR (x / row.step, std::round (x / row.step), 1e-4) << label << " sample " << i;
                // The first sample is taken, then one every run samples counted from the phase's first wrap.
                const int taken = i + 1 < row.run ? 0 : (i + 1) / row.run * row.run - 1;
                // With run 8, samples 0 to 6 repeat sample 0, samples 7 to 14 repeat sample 7, and
                // 15 takes a new value. With run 1 taken equals i, and the check holds trivially.
                ASSERT_EQ (x, b.getSample (0, taken)) << label << " sample " << i;
            }
            // Equality within the runs would also hold for a constant output, so a change is
            // required at a boundary: for run 8, sample 15 must differ from 14. Quantised rows are
            // left out because two neighbouring values may round to the same step.
            if (row.run > 1 && row.step == 0.0f)
                EXPECT_NE (b.getSample (0, 2 * row.run - 1), b.getSample (0, 2 * row.run - 2)) << label;
        }
    }
}

// Overtones of a sine above the corner must appear, while a sine far below the corner must come
// through nearly unchanged.
TEST (ShapeProcesses, ExciteAddsOvertonesAboveItsCornerOnly)
{
    for (const double rate : shapeRates)
    {
        vt::ShapeSettings s; // 50 % from 2 kHz
        auto high = sineBuffer (3000.0, 0.5, rate, 1.0f);
        const int n = high.getNumSamples();
        // Makes sure the test sine itself has nothing at 9 kHz, its third harmonic, so that what
        // is measured there after the card was added by the card.
        EXPECT_LT (decibels (amplitudeAt (high, 0, 9000.0, rate, n / 2, n)), -100.0);
        vt::shapeExcite (high, rate, s, 0);
        EXPECT_GT (decibels (amplitudeAt (high, 0, 9000.0, rate, n / 2, n)), -25.0) << rate;

        // Same length and rate as the high sine, so n still fits. The comparison is sample by
        // sample, which would also reveal a shift in time or a change of level, not just added
        // overtones.
        auto low = sineBuffer (150.0, 0.5, rate, 1.0f);
        const auto before = low;
        vt::shapeExcite (low, rate, s, 0);
        double largest = 0.0; // once the filters have settled
        for (int i = n / 2; i < n; ++i)
            largest = std::max (largest, (double) std::abs (low.getSample (0, i) - before.getSample (0, i)));
        EXPECT_LT (largest, 0.01) << rate;
    }
}

// An impulse through a feedback comb returns after one delay at the feedback's level, after two at
// its square, and so on. Position and level of the first three echoes thus check tuning and
// feedback together.
TEST (ShapeProcesses, CombEchoesAtThePitchItIsTunedTo)
{
    struct Row
    {
        const char* what;
        float tune, feedback;
        double pitch;
        double delaySeconds;
    };
    // Tuning multiplies the pitch by 2^(tune / 12). So 240 Hz an octave up and 960 Hz an octave
    // down both land on 480 Hz and expect the same delay: 100 samples at 48 kHz, 91.875 at 44.1
    // kHz.
    const Row rows[] {
        { "unison at 480 Hz", 0.0f, 70.0f, 480.0, 1.0 / 480.0 },
        { "an octave up", 12.0f, 50.0f, 240.0, 1.0 / 480.0 },
        { "negative feedback", -12.0f, -60.0f, 960.0, 1.0 / 480.0 },
        { "no pitch tunes to C3", 0.0f, 90.0f, 0.0, 1.0 / 130.81 },
    };
    for (const double rate : shapeRates)
        for (const auto& row : rows)
        {
            vt::ShapeSettings s;
            s.combTune = row.tune;
            s.combFeedback = row.feedback;
            // 4000 samples leave room for the third echo of the longest delay: 50 + 3 * 367 = 1151
            // at 48 kHz.
            juce::AudioBuffer<float> b (1, 4000);
            b.clear();
            constexpr int at = 50;
            b.setSample (0, at, 1.0f);
            vt::shapeComb (b, rate, s, at, row.pitch);

            // The delay falls between two samples; linear reading shares the echo between them.
            const double delay = row.delaySeconds * rate;
            const double fb = row.feedback / 100.0;
            for (int echo = 1; echo <= 3; ++echo)
            {
                // Each pass through the delay spreads the echo over one more sample, so three
                // samples from the floor of the exact position are added up. At 44.1 kHz the third
                // echo of 480 Hz is centred on 275.6, and samples 275 to 277 after the impulse
                // hold about 96 % of it.
                const int k = at + (int) std::floor (echo * delay);
                // Despite its name this is a plain sum, not a sum of squares, which keeps the
                // sign: at -60 % feedback the echoes must be -0.6, 0.36 and -0.216.
                const double energy = b.getSample (0, k) + b.getSample (0, k + 1) + b.getSample (0, k + 2);
                EXPECT_NEAR (energy, std::pow (fb, echo), 0.02) << row.what << " echo " << echo << " at " << rate;
            }
            // Halfway to the first echo the output must be exactly silent. The cast applies to
            // delay before the division, so 91.875 gives 91 / 2 = 45.
            EXPECT_EQ (b.getSample (0, at + (int) delay / 2), 0.0f) << row.what;
        }
}

// The buffer ends before the first echo could arrive. Reads that reach back before its start must
// contribute nothing, and the direct sound must keep its level to the last bit.
TEST (ShapeProcesses, CombShorterThanItsDelayPassesUnchanged)
{
    auto b = vt::test::noiseBuffer (0.002, 48000.0, 5); // 96 samples, less than the 367-sample C3 delay
    const auto input = b;
    vt::ShapeSettings s;
    s.combTune = 0.0f;
    vt::shapeComb (b, 48000.0, s, 0, 0.0);
    for (int i = 0; i < b.getNumSamples(); ++i)
        ASSERT_EQ (b.getSample (0, i), input.getSample (0, i)) << i;
}

// Shift and ring are tested one at a time, with the other at 0, and then both at values too small
// to count as on.
TEST (ShapeProcesses, BellRingsAndShiftsUpwards)
{
    for (const double rate : shapeRates)
    {
        const int n = (int) rate;
        {
            vt::ShapeSettings s;
            s.ring = 0.0f;
            s.shift = 100.0f;
            // Skipping the first quarter of this second lets the filters settle. The remaining
            // 0.75 s holds a whole number of periods of each frequency measured, for example 825
            // of 1100 Hz and 675 of 900 Hz, so a strong partial does not leak into the reading of
            // a weak one.
            auto b = sineBuffer (1000.0, 1.0, rate);
            vt::shapeBell (b, rate, s, 0, 0.0);
            const double up = amplitudeAt (b, 0, 1100.0, rate, n / 4, n);
            // A frequency shift moves the sine without splitting it, so it keeps its amplitude of
            // 0.5. The mirror image at 900 Hz and the unshifted 1000 Hz must both lie 40 dB below
            // it.
            EXPECT_NEAR (up, 0.5, 0.01) << rate;
            EXPECT_LT (decibels (amplitudeAt (b, 0, 900.0, rate, n / 4, n) / up), -40.0) << rate;
            EXPECT_LT (decibels (amplitudeAt (b, 0, 1000.0, rate, n / 4, n) / up), -40.0) << rate;
        }
        {
            vt::ShapeSettings s;
            s.ring = 1.5f;
            s.shift = 0.0f;
            auto b = sineBuffer (1000.0, 1.0, rate);
            vt::shapeBell (b, rate, s, 0, 200.0); // rings at 300 Hz: sidebands at 700 and 1300 Hz
            // Multiplying two sines gives their difference and sum at half the amplitude: 0.5
            // becomes 0.25 at each sideband. The original 1000 Hz must vanish, which shows that no
            // dry signal is mixed in.
            EXPECT_NEAR (amplitudeAt (b, 0, 700.0, rate, n / 4, n), 0.25, 0.005) << rate;
            EXPECT_NEAR (amplitudeAt (b, 0, 1300.0, rate, n / 4, n), 0.25, 0.005) << rate;
            EXPECT_LT (amplitudeAt (b, 0, 1000.0, rate, n / 4, n), 0.005) << rate;
        }
    }

    // Both settings are above 0 but below what the card acts on, so it must return the noise bit
    // for bit, even with a lead-in and a pitch given.
    vt::ShapeSettings quiet;
    quiet.ring = 0.005f;
    quiet.shift = 0.4f;
    auto b = vt::test::noiseBuffer (0.05, 48000.0, 9);
    const auto input = b;
    vt::shapeBell (b, 48000.0, quiet, 10, 220.0);
    for (int i = 0; i < b.getNumSamples(); ++i)
        ASSERT_EQ (b.getSample (0, i), input.getSample (0, i)) << i;
}

TEST (ShapeProcesses, BellCountsItsPhaseFromTheSnippetStart)
{
    // The ring is at phase 0 on the snippet's first sample, wherever the lead-in ends.
    vt::ShapeSettings s;
    s.ring = 1.0f;
    // A constant input of 1 makes the output the ring's own sine, so its phase can be read
    // straight from single samples.
    juce::AudioBuffer<float> b (1, 1000);
    for (int i = 0; i < 1000; ++i)
        b.setSample (0, i, 1.0f);
    // Ring 1 at pitch 480 has a period of 100 samples at 48 kHz. With the snippet starting at 300,
    // sample 325 is the crest and sample 275 the trough, so the phase runs backwards into negative
    // values over the lead-in.
    vt::shapeBell (b, 48000.0, s, 300, 480.0);
    EXPECT_EQ (b.getSample (0, 300), 0.0f);
    EXPECT_NEAR (b.getSample (0, 325), 1.0f, 1e-6); // a quarter period of 480 Hz later
    EXPECT_NEAR (b.getSample (0, 275), -1.0f, 1e-6);
}

// Within each grid step the gate is open for the first half and shut for the second, with its
// edges inside the open half. The rows pick moments on both sides of these edges.
TEST (ShapeProcesses, ChopGatesOnTheTempoGrid)
{
    struct Row
    {
        const char* what;
        int chopRate;
        double tempo;
        float depth;
        double seconds, expectedGain;
    };
    // At 120 BPM a 1/16 lasts 125 ms and is open up to 62.5 ms; the fall takes the last 5 ms of
    // that, so its middle is at 60 ms. A 1/8T lasts 166.7 ms and shuts at 83.3 ms. At 20 BPM a
    // 1/16 would last 750 ms and be open at 100 ms, so the expected 0 proves the fallback to 120.
    const Row rows[] {
        { "1/16 at 120 BPM is open at 30 ms", 5, 120.0, 100.0f, 0.030, 1.0 },
        { "1/16 at 120 BPM is shut at 100 ms", 5, 120.0, 100.0f, 0.100, 0.0 },
        { "the next 1/16 opens at 125 ms", 5, 120.0, 100.0f, 0.1300, 1.0 },
        { "halfway up the 3 ms rise", 5, 120.0, 100.0f, 0.0015, 0.5 },
        { "halfway down the 5 ms fall", 5, 120.0, 100.0f, 0.0600, 0.5 },
        { "depth 40 % leaves 60 %", 5, 120.0, 40.0f, 0.100, 0.6 },
        { "depth 0 leaves everything", 5, 120.0, 0.0f, 0.100, 1.0 },
        { "tempo 0 plays at 120 BPM", 5, 0.0, 100.0f, 0.030, 1.0 },
        { "a tempo below 0 plays at 120 BPM", 5, -50.0, 100.0f, 0.100, 0.0 },
        { "tempo 20 plays at 120 BPM", 5, 20.0, 100.0f, 0.100, 0.0 },
        { "1/8T at 120 BPM is shut at 90 ms", 4, 120.0, 100.0f, 0.090, 0.0 },
        { "1/8T at 120 BPM is open at 60 ms", 4, 120.0, 100.0f, 0.060, 1.0 },
        { "1/2 at 60 BPM is open at 0.9 s", 0, 60.0, 100.0f, 0.9, 1.0 },
        { "1/2 at 60 BPM is shut at 1.9 s", 0, 60.0, 100.0f, 1.9, 0.0 },
    };
    for (const double rate : shapeRates)
        for (const auto& row : rows)
        {
            vt::ShapeSettings s;
            s.chopRate = row.chopRate;
            s.chopDepth = row.depth;
            constexpr int lead = 100;
            // 2.5 seconds after the lead-in reach past the latest moment in the table, 1.9 s. The
            // constant 0.5 turns the output into the gate's curve at half height.
            juce::AudioBuffer<float> b (2, lead + (int) (2.5 * rate));
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.5f, b.getNumSamples());
            vt::shapeChop (b, rate, s, lead, row.tempo);
            // Times count from the snippet's first sample, so the lead-in is added after rounding
            // to a whole sample.
            const int at = lead + (int) std::lround (row.seconds * rate);
            EXPECT_NEAR (b.getSample (1, at), 0.5 * row.expectedGain, 0.01) << row.what << " at " << rate;
            // The gate starts at its lowest point, not at 0 in general: depth 40 leaves 0.5 * 0.6
            // = 0.3 on the first sample. It also covers channel 0, where the line before reads
            // channel 1.
            EXPECT_EQ (b.getSample (0, lead), row.depth == 0.0f ? 0.5f : 0.5f * (1.0f - row.depth / 100.0f)) << row.what;
        }
}

// The filters of an oversampler delay the signal. An impulse that comes out at its own position
// shows that the card takes this delay out again without changing the buffer's length.
TEST (ShapeProcesses, OversampledCardsKeepLengthAndAlignment)
{
    for (const double rate : shapeRates)
        for (const Card card : { (Card) vt::shapeDrive, (Card) vt::shapeFold, (Card) vt::shapeExcite })
            for (const int at : { 5, 4095, 9000 })
            {
                vt::ShapeSettings s;
                // Without rectifying and with a single fold the shaping stays mild, so the loudest
                // sample still marks where the impulse is.
                s.symmetry = 0.0f;
                s.folds = 1.0f;
                juce::AudioBuffer<float> b (2, 12000);
                b.clear();
                b.setSample (0, at, 1.0f);
                b.setSample (1, at, 1.0f);
                card (b, rate, s, 0);
                ASSERT_EQ (b.getNumSamples(), 12000);
                // The comparison below is strict, so the earliest of equally loud samples wins.
                int loudest = 0;
                for (int i = 0; i < b.getNumSamples(); ++i)
                    if (std::abs (b.getSample (1, i)) > std::abs (b.getSample (1, loudest)))
                        loudest = i;
                EXPECT_NEAR (loudest, at, 1) << "impulse at " << at << " rate " << rate;
            }
}

TEST (ShapeProcesses, RandomSettingsOnNoiseAndSilenceStayFinite)
{
    // The fixed seed makes a failing round repeatable with the same standard library. The draws
    // share one generator, so adding or moving one changes the settings of all that follow.
    std::mt19937 random (2026);
    const auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };
    const auto coin = [&] { return (random() & 1) != 0; };
    for (const double rate : shapeRates)
    {
        const auto noise = vt::test::noiseBuffer (0.8, rate, 11, 0.9f); // long enough for a runaway filter to overflow
        juce::AudioBuffer<float> silence (1, 3000);
        silence.clear();
        for (int round = 0; round < 24; ++round)
        {
            vt::ShapeSettings s;
            s.eqOn = coin(), s.driveOn = coin(), s.foldOn = coin(), s.crushOn = coin();
            s.exciteOn = coin(), s.combOn = coin(), s.bellOn = coin(), s.chopOn = coin();
            // The cast cuts off the fraction, so (0, 6) yields vowels 0 to 5, and (0, 8) below
            // yields chop rates 0 to 7.
            s.tilt = (float) uniform (-12, 12), s.vowel = (int) uniform (0, 6);
            s.drive = (float) uniform (0, 100), s.symmetry = (float) uniform (0, 100);
            s.folds = (float) uniform (1, 8), s.bias = (float) uniform (-100, 100);
            s.bits = (float) uniform (1, 16), s.rate = (float) uniform (500, 48000);
            s.excite = (float) uniform (0, 100), s.exciteFrom = (float) uniform (500, 8000);
            s.combTune = (float) uniform (-24, 24), s.combFeedback = (float) uniform (-95, 95), s.combSweep = (float) uniform (0, 100);
            s.ring = (float) uniform (0, 4), s.shift = (float) uniform (0, 500);
            s.chopRate = (int) uniform (0, 8), s.chopDepth = (float) uniform (0, 100);
            s.normaliseSelection = coin();
            std::shuffle (s.order.begin(), s.order.end(), random);
            // Half the rounds have no pitch and every fourth has no tempo, to reach the fallbacks;
            // the other tempos may also lie below 0 or be very slow.
            const double pitch = coin() ? 0.0 : uniform (20, 2000), tempo = round % 4 == 0 ? 0.0 : uniform (-10, 300);

            for (const juce::AudioBuffer<float>* input : { &noise, (const juce::AudioBuffer<float>*) &silence })
            {
                // The start lies in the first half, so the selection is never empty and often has
                // a lead-in before it.
                const int start = (int) uniform (0, input->getNumSamples() / 2);
                const auto out = vt::applyShapeChain (*input, start, input->getNumSamples(), rate, s, pitch, tempo);
                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    for (int i = 0; i < out.getNumSamples(); ++i)
                        ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << "round " << round << " rate " << rate;
                // Silence must stay exactly 0 with any card on: a fold's bias must not leave an
                // offset, and normalising must cope with a peak of 0.
                if (input == &silence)
                    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
            }

            // Each card alone too: the chain's final gain would turn a card's NaN into silence.
            const int lead = (int) uniform (0, 2000);
            // The cards run regardless of the random on flags. A further card needs a case of its
            // own here, since the default would run the chop again in its place.
            for (int card = 0; card < vt::numShapeCards; ++card)
            {
                // The cards work in place, so each gets a fresh copy of the noise instead of the
                // previous card's output.
                auto b = noise;
                switch (card)
                {
                    case 0: vt::shapeEq (b, rate, s, lead); break;
                    case 1: vt::shapeDrive (b, rate, s, lead); break;
                    case 2: vt::shapeFold (b, rate, s, lead); break;
                    case 3: vt::shapeCrush (b, rate, s, lead); break;
                    case 4: vt::shapeExcite (b, rate, s, lead); break;
                    case 5: vt::shapeComb (b, rate, s, lead, pitch); break;
                    case 6: vt::shapeBell (b, rate, s, lead, pitch); break;
                    default: vt::shapeChop (b, rate, s, lead, tempo); break;
                }
                for (int i = 0; i < b.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (1, i))) << "card " << card << " round " << round << " rate " << rate;
            }
        }
    }
}

namespace
{
using Complex = std::complex<double>;

// A biquad's response at hz, from its five coefficients (already divided by a0).
Complex biquadResponse (const vt::BiquadCoefficients& c, double hz, double rate)
{
    // z1 is one sample of delay at hz, a unit vector turned back by the angle the sine advances
    // per sample. The coefficients are in the order b0, b1, b2, a1, a2, with a0 taken as 1.
    const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / rate);
    return (c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 + c[3] * z1 + c[4] * z1 * z1);
}

// The published cookbook shelves with slope S = 1, written out as the cookbook gives them.
vt::BiquadCoefficients cookbookShelf (double rate, double hz, double gainDb, bool high)
{
    // The exponent is divided by 40, not 20, because the shelf reaches the square of a: +6 dB
    // gives a = 1.41 and a plateau of 2.0.
    const double a = std::pow (10.0, gainDb / 40.0), w0 = juce::MathConstants<double>::twoPi * hz / rate;
    const double cosW = std::cos (w0), slope = 1.0;
    // With slope 1 the first product under the root is 0, which leaves sin (w0) / 2 * sqrt (2).
    // The slope is kept in the formula so that the assumption can be seen.
    const double alpha = std::sin (w0) / 2.0 * std::sqrt ((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
    const double k = 2.0 * std::sqrt (a) * alpha;
    double b0, b1, b2, a0, a1, a2;
    if (high)
    {
        b0 = a * ((a + 1) + (a - 1) * cosW + k);
        b1 = -2 * a * ((a - 1) + (a + 1) * cosW);
        b2 = a * ((a + 1) + (a - 1) * cosW - k);
        a0 = (a + 1) - (a - 1) * cosW + k;
        a1 = 2 * ((a - 1) - (a + 1) * cosW);
        a2 = (a + 1) - (a - 1) * cosW - k;
    }
    else
    {
        // At 0 Hz the numerator adds up to 4 a^2 (1 - cosW) and the denominator to 4 (1 - cosW),
        // so the low shelf has its full gain a^2 there. The high shelf above gives exactly 1 at 0
        // Hz.
        b0 = a * ((a + 1) - (a - 1) * cosW + k);
        b1 = 2 * a * ((a - 1) - (a + 1) * cosW);
        b2 = a * ((a + 1) - (a - 1) * cosW - k);
        a0 = (a + 1) + (a - 1) * cosW + k;
        a1 = -2 * ((a - 1) + (a + 1) * cosW);
        a2 = (a + 1) + (a - 1) * cosW - k;
    }
    // Dividing by a0 gives the form that biquadResponse expects.
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}
} // namespace

TEST (ShapeProcesses, TiltShelvesHaveTheCookbooksSlope)
{
    // Around the corners, where the slope decides the level: the tilt's response against the cookbook's, and
    // a sine through the card against both.
    for (const double rate : shapeRates)
        for (const float tilt : { 9.0f, -6.0f })
        {
            // A tilt is two shelves with opposite gains: +9 lowers what lies below 300 Hz by 9 dB
            // and raises what lies above 2 kHz by 9 dB.
            const auto low = cookbookShelf (rate, 300.0, -tilt, false), high = cookbookShelf (rate, 2000.0, tilt, true);
            for (const double hz : { 100.0, 200.0, 300.0, 500.0, 1000.0, 2000.0, 3000.0, 5000.0 })
            {
                const auto label = testing::Message() << "tilt " << tilt << " at " << hz << " Hz, rate " << rate;
                // The shelves run one after the other, so their complex responses multiply and
                // their levels in dB add.
                const double expectedDb = decibels (std::abs (biquadResponse (low, hz, rate) * biquadResponse (high, hz, rate)));
                const double givenDb = decibels (std::abs (biquadResponse (vt::shelfCoefficients (rate, 300.0, -tilt, false), hz, rate)
                                                           * biquadResponse (vt::shelfCoefficients (rate, 2000.0, tilt, true), hz, rate)));
                EXPECT_NEAR (givenDb, expectedDb, 1e-9) << label;

                vt::ShapeSettings s;
                s.tilt = tilt;
                // The coefficients above are pure arithmetic and must agree to 1e-9 dB. This level
                // is measured on float samples through the card, so it is allowed 0.05 dB.
                EXPECT_NEAR (gainOfSine (vt::shapeEq, s, hz, rate), expectedDb, 0.05) << label;
            }
        }
}

TEST (ShapeProcesses, VowelFormantsHaveTheirOwnGains)
{
    // Each formant's centre: the three band-passes at their gains, summed with their phases.
    for (const double rate : shapeRates)
        for (int vowel = 1; vowel <= 5; ++vowel)
        {
            // Row 0 is empty so that the vowel number can be the index directly; vowel 0 means
            // none and is skipped by the loop.
            constexpr double formants[6][3] { {}, { 730, 1090, 2440 }, { 530, 1840, 2480 }, { 270, 2290, 3010 },
                                              { 570, 840, 2410 }, { 300, 870, 2240 } };
            constexpr double q[3] { 6, 7, 8 }, gain[3] { 1.0, 0.7, 0.45 };
            for (int at = 0; at < 3; ++at)
            {
                const double hz = formants[vowel][at];
                // The sum must stay complex. For AH at 730 Hz the neighbouring bands arrive almost
                // a quarter turn away and raise the level by only about 0.3 dB; adding magnitudes
                // would predict about 1.1 dB and miss the 0.1 dB tolerance.
                Complex sum;
                for (int f = 0; f < 3; ++f)
                {
                    const double w0 = juce::MathConstants<double>::twoPi * formants[vowel][f] / rate;
                    const double alpha = std::sin (w0) / (2.0 * q[f]), a0 = 1.0 + alpha;
                    // This band-pass has a gain of exactly 1 at its centre whatever its Q, so the
                    // factor in gain is the formant's peak level.
                    sum += gain[f] * biquadResponse ({ alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w0) / a0, (1.0 - alpha) / a0 },
                                                     hz, rate);
                }
                vt::ShapeSettings s;
                s.vowel = vowel;
                s.tilt = 0.0f;
                EXPECT_NEAR (gainOfSine (vt::shapeEq, s, hz, rate), decibels (std::abs (sum)), 0.1)
                    << "vowel " << vowel << " formant " << at << " at " << rate;
            }
        }
}

TEST (ShapeProcesses, DriveFollowsItsCurveOverTheWholeRange)
{
    // A slow sine, so the shaped wave lies far inside the band the oversampler keeps: each sample is the curve
    // c tanh (g x) of the normalised input, g running from 0.5 at drive 0 to 30 at drive 100.
    for (const double rate : shapeRates)
        for (const float drive : { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f, 140.0f })
            for (const float symmetry : { 0.0f, 30.0f })
            {
                // Drive 50 gives g = 0.5 * sqrt (60) = 3.87. The value 140 checks that drive is
                // held at 100. The factor c is 1 / tanh (g), so an input peak of 1 comes out as 1
                // at each drive.
                const double g = 0.5 * std::pow (60.0, std::min (drive, 100.0f) / 100.0), c = 1.0 / std::tanh (g);
                const double s = symmetry / 100.0;
                const auto input = sineBuffer (5.0, 1.0, rate, 0.3f, 1);
                auto b = input;
                vt::ShapeSettings settings;
                settings.drive = drive;
                settings.symmetry = symmetry;
                vt::shapeDrive (b, rate, settings, 0);

                juce::AudioBuffer<float> expected (1, b.getNumSamples());
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    // Dividing by the sine's amplitude of 0.3 stands in for the card's
                    // normalising. With symmetry 30, y = 1 stays 1 while y = -1 becomes 0.3 - 0.7
                    // = -0.4.
                    const double y = c * std::tanh (g * input.getSample (0, i) / 0.3);
                    expected.setSample (0, i, (float) (s * std::abs (y) + (1.0 - s) * y));
                }
                // Rectifying adds an offset which the card removes. The expected wave has to go
                // through the same filter, because at 5 Hz that filter also alters the wave itself
                // and not just its mean.
                if (s > 0.0)
                    vt::blockOffset (expected, rate);

                double worst = 0.0;
                // Only the middle half is compared, since filters start and run out at the
                // buffer's ends.
                for (int i = b.getNumSamples() / 4; i < 3 * b.getNumSamples() / 4; ++i)
                    worst = std::max (worst, (double) std::abs (b.getSample (0, i) - expected.getSample (0, i)));
                // The oversampler's filters round the steepest turns of drive 100 by about 0.01.
                EXPECT_LT (worst, 0.02) << "drive " << drive << " symmetry " << symmetry << " at " << rate;
            }
}

TEST (ShapeProcesses, CombSweepStartsAtTheSnippet)
{
    // The sweep's sine is at phase 0 on the snippet's first sample, however long the lead-in: an impulse there
    // echoes after the unswept delay, both with no lead-in and with a quarter second of one.
    for (const double rate : shapeRates)
        for (const int lead : { 0, (int) (0.25 * rate) })
        {
            vt::ShapeSettings s;
            s.combTune = 0.0f;
            s.combFeedback = 90.0f;
            s.combSweep = 100.0f;
            juce::AudioBuffer<float> b (1, lead + 2000);
            b.clear();
            b.setSample (0, lead, 1.0f);
            vt::shapeComb (b, rate, s, lead, 480.0);

            // The search starts after the impulse, which would otherwise win. At 90 % feedback the
            // first echo is the loudest of those that follow, as the second has only 0.81.
            int echo = lead + 1;
            for (int i = lead + 1; i < b.getNumSamples(); ++i)
                if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, echo)))
                    echo = i;
            // The expected distance is 100 samples at 48 kHz and 91.9 at 44.1 kHz. Two samples of
            // tolerance cover the split between neighbours and the little the sweep has moved by
            // then.
            EXPECT_NEAR (echo - lead, rate / 480.0, 2.0) << "lead " << lead << " at " << rate;
        }
}
