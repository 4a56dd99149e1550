/*
 * Checks pitch measurement from the raw difference function up to the choice of a root note.
 * Synthetic sines and seeded noise go into the detector and its building blocks, and the results
 * are compared with known frequencies, directly computed sums or limits worked out from the lag
 * range. A lag is a shift in samples, so frequency is rate / lag and the shortest lag belongs to
 * the highest frequency. Later tests cover the separate search that takes the deepest dip,
 * agreement between threads, and the mapping of name and pitch to a MIDI note.
 */
#include "making/PitchDetection.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// The phase is computed from the index rather than summed up, so rounding does not build up and
// long fixtures keep their exact frequency.
std::vector<float> sine (double hz, double sampleRate, int count, double amplitude = 0.5)
{
    std::vector<float> x ((size_t) count);
    for (int i = 0; i < count; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (twoPi * hz * i / sampleRate));
    return x;
}

// Uniform values from -1 up to 1. A fixed seed gives the same samples on each run, so a failure
// can be repeated.
std::vector<float> noise (int count, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) count);
    for (auto& v : x)
        v = random.nextFloat() * 2.0f - 1.0f;
    return x;
}

// A result of 0 Hz gives minus infinity here, so a missing pitch also fails the EXPECT_NEAR checks
// built on this.
double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

// The lags detectPitch searches, by its own rules, to check that a result stays inside them.
struct LagRange
{
    // Both ends are inclusive lags in samples; minLag sets the highest frequency that may be
    // reported and maxLag the lowest.
    int minLag = 0, maxLag = 0;
    bool searchable = false;
};

// With 4096 samples at 48000 Hz and 30 to 2000 Hz, the longest lag is 1600, the window 2496 and
// the shortest lag 24. With 600 samples from 100 Hz, lag 480 would leave a window of 120, so lag
// and window both become 300.
LagRange lagRange (int count, double sampleRate, double minHz, double maxHz)
{
    LagRange r;
    const double candidate = std::min ((double) count, std::floor (sampleRate / minHz));
    int window = 0;
    // A window of at least 256 samples must remain beside the longest lag; otherwise the input is
    // split in half, which gives up the lowest frequencies.
    if (count - candidate >= 256)
    {
        r.maxLag = (int) candidate;
        window = count - r.maxLag;
    }
    else
    {
        r.maxLag = count / 2;
        window = count - count / 2;
    }
    // The cap shortens the compared stretch but leaves the lags alone: 96000 samples at 96000 Hz
    // from 30 Hz keep lag 3200, while the window drops from 92800 to 65536.
    window = std::min (window, 65536);
    r.minLag = (int) std::max (2.0, std::min ((double) count, std::floor (sampleRate / maxHz)));
    // An inverted frequency range ends up here too, since its shortest lag exceeds its longest. So
    // does very short input: 100 samples halve to a window of 50, below 64.
    r.searchable = ! (r.maxLag <= r.minLag + 2 || window < 64);
    return r;
}
} // namespace

// The period is 218.18 samples. The nearest whole lag, 218, would read about 1.4 cents sharp, so
// the 0.1 cent tolerance holds only if the dip is interpolated between lags.
TEST (PitchDetection, SineAt220HzOnTheFFTPathIsExact)
{
    // 1601 x 2496 multiply-adds put this on the FFT path.
    const auto x = sine (220.0, 48000.0, 4096);
    const auto result = vt::detectPitch (x.data(), 4096, 48000.0, 30.0, 2000.0);
    EXPECT_NEAR (centsBetween (result.frequency, 220.0), 0.0, 0.1) << result.frequency;
    EXPECT_LT (result.aperiodicity, 0.01);
}

TEST (PitchDetection, SinesAcrossTheRangeAndBothDifferencePaths)
{
    struct Row
    {
        double hz, sampleRate;
        int count;
        double minHz, maxHz, toleranceCents;
    };
    // The second row keeps its full lag of 220, since 700 - 220 leaves a window of 480. The
    // tolerance is wider where the input is short or the period spans few samples, as at 1567.98
    // Hz with about 31.
    const Row rows[] {
        { 440.0, 48000.0, 600, 100.0, 2000.0, 0.5 },    // direct path: 301 x 300
        { 1000.0, 44100.0, 700, 200.0, 2000.0, 0.5 },   // direct path
        { 55.0, 48000.0, 8192, 30.0, 2000.0, 0.1 },
        { 1567.98, 48000.0, 4096, 30.0, 2000.0, 0.5 },
        { 98.0, 96000.0, 96000, 30.0, 2000.0, 0.1 },    // window capped at 65536
        { 261.63, 22050.0, 3000, 30.0, 2000.0, 0.2 },
    };
    for (const auto& row : rows)
    {
        const auto x = sine (row.hz, row.sampleRate, row.count);
        const auto result = vt::detectPitch (x.data(), row.count, row.sampleRate, row.minHz, row.maxHz);
        EXPECT_NEAR (centsBetween (result.frequency, row.hz), 0.0, row.toleranceCents)
            << row.hz << " Hz at " << row.sampleRate << ", " << row.count << " samples: " << result.frequency;
        EXPECT_LT (result.aperiodicity, 0.02) << row.hz;
    }
}

TEST (PitchDetection, TooShortOrConstantGivesNoPitch)
{
    // A constant stretch matches itself at every lag; it must not read as the highest pitch allowed.
    for (const float level : { 0.0f, 0.3f })
    {
        const std::vector<float> flat (8192, level);
        const auto result = vt::detectPitch (flat.data(), 8192, 48000.0, 30.0, 2000.0);
        EXPECT_EQ (result.frequency, 0.0) << level;
        EXPECT_EQ (result.aperiodicity, 1.0) << level;
    }

    // There is a clear tone here, but 100 samples leave a window of 50, too short to search, so
    // the answer is 0 Hz with full aperiodicity.
    const auto x = sine (440.0, 48000.0, 100);
    const auto result = vt::detectPitch (x.data(), 100, 48000.0, 30.0, 2000.0);
    EXPECT_EQ (result.frequency, 0.0);
    EXPECT_EQ (result.aperiodicity, 1.0);

    // A null pointer is acceptable with a count of zero, so the length has to be tested before a
    // sample is read.
    const auto none = vt::detectPitch (nullptr, 0, 48000.0, 30.0, 2000.0);
    EXPECT_EQ (none.frequency, 0.0);
    EXPECT_EQ (none.aperiodicity, 1.0);
}

// Noise has no period, yet the search still reports its best lag. Callers therefore have to judge
// by the aperiodicity, not by whether the frequency is non-zero.
TEST (PitchDetection, WhiteNoiseIsAperiodicButStillAnswers)
{
    const auto x = noise (8192, 11);
    const auto result = vt::detectPitch (x.data(), 8192, 48000.0, 30.0, 2000.0);
    EXPECT_GT (result.aperiodicity, 0.5);
    EXPECT_GE (result.frequency, 30.0);
    EXPECT_LE (result.frequency, 2000.0);
}

// At the 440 Hz period, lag 109, the 220 Hz part is half a turn out and adds about 2 x 0.11² =
// 0.0242 to a mean difference near 0.262. That gives a dip of about 0.09, under the threshold but
// not zero. At lag 218 both parts line up and the dip almost vanishes.
TEST (PitchDetection, DeeperDipAtTheDoublePeriodReportsTheLowerOctave)
{
    constexpr double rate = 48000.0;
    constexpr int count = 8192;
    // 440 Hz with a weak 220 Hz component: the dip at the 440 Hz period passes the threshold,
    // the one at the 220 Hz period is deeper.
    auto withSub = [] (double subAmplitude)
    {
        std::vector<float> x ((size_t) count);
        for (int i = 0; i < count; ++i)
            x[(size_t) i] = (float) (0.5 * std::sin (twoPi * 440.0 * i / rate) + subAmplitude * std::sin (twoPi * 220.0 * i / rate + 0.3));
        return x;
    };

    const auto strong = withSub (0.11);
    // Window and longest lag match what the detector derives for 8192 samples from 30 Hz, so the
    // dips checked here are the ones it sees.
    const auto d = vt::cumulativeMeanNormalisedDifference (strong.data(), count - 1600, 1600);
    const double upperDip = std::min ({ d[108], d[109], d[110] });
    const double lowerDip = std::min ({ d[217], d[218], d[219] });
    ASSERT_LT (upperDip, 0.15) << "the fixture must stop the threshold search at the upper octave";
    ASSERT_LT (lowerDip, upperDip - 0.05) << "the fixture must have a clearly deeper dip an octave down";

    const auto lower = vt::detectPitch (strong.data(), count, rate, 30.0, 2000.0);
    EXPECT_NEAR (centsBetween (lower.frequency, 220.0), 0.0, 1.0) << lower.frequency;

    // A trace of the lower octave is not enough to move.
    const auto faint = withSub (0.02);
    // With 0.02 the upper dip is already about 0.003, so the octave below has almost nothing left
    // to improve and the answer stays at 440 Hz.
    const auto upper = vt::detectPitch (faint.data(), count, rate, 30.0, 2000.0);
    EXPECT_NEAR (centsBetween (upper.frequency, 440.0), 0.0, 1.0) << upper.frequency;
}

TEST (PitchDetection, FFTAndDirectDifferencesAgree)
{
    struct Row
    {
        int window, maxLag;
    };
    // Both below and above the direct limit; the test sums directly in every case.
    const Row rows[] { { 2496, 1600 }, { 400, 300 }, { 65536, 40 }, { 7000, 1200 }, { 300, 900 } };
    juce::int64 seed = 1;
    for (const auto& row : rows)
    {
        // The last term at the longest lag reads index window - 1 + maxLag, so the input needs
        // window + maxLag samples.
        const auto x = noise (row.window + row.maxLag, seed++);
        const auto d = vt::yinDifference (x.data(), row.window, row.maxLag);
        ASSERT_EQ (d.size(), (size_t) row.maxLag + 1);
        EXPECT_EQ (d[0], 0.0);

        double worst = 0.0;
        // A stride of 7 spreads the checks over the lag range while keeping the direct sums
        // affordable.
        for (int tau = 1; tau <= row.maxLag; tau += 7)
        {
            double sum = 0.0;
            for (int j = 0; j < row.window; ++j)
            {
                const double diff = (double) x[(size_t) j] - (double) x[(size_t) (j + tau)];
                sum += diff * diff;
            }
            // The error is relative because the sums grow with the window; noise keeps the divisor
            // above zero for these lags.
            worst = std::max (worst, std::abs (d[(size_t) tau] - sum) / sum);
        }
        EXPECT_LT (worst, 1.0e-9) << "window " << row.window << ", max lag " << row.maxLag;
    }
}

// The sizes are powers of two, with 1 as the edge case where the transform has to leave its single
// value unchanged.
TEST (PitchDetection, OwnFFTRoundTripsAndMatchesADirectTransform)
{
    for (const size_t n : { (size_t) 1, (size_t) 2, (size_t) 8, (size_t) 64, (size_t) 512 })
    {
        juce::Random random ((juce::int64) n);
        std::vector<std::complex<double>> z (n);
        for (auto& v : z)
            v = { random.nextDouble() - 0.5, random.nextDouble() - 0.5 };

        auto spectrum = z;
        vt::fftInPlace (spectrum, false);
        for (size_t k = 0; k < n; k += std::max ((size_t) 1, n / 16))
        {
            std::complex<double> expected;
            // Taking k * t modulo n keeps the angle within one turn, so the reference does not
            // lose precision at large products. The minus sign fixes the forward direction.
            for (size_t t = 0; t < n; ++t)
                expected += z[t] * std::polar (1.0, -twoPi * (double) (k * t % n) / (double) n);
            EXPECT_LT (std::abs (spectrum[k] - expected), 1.0e-9) << "size " << n << ", bin " << k;
        }

        // Unnormalised both ways: forward then inverse gives n times the input.
        auto back = spectrum;
        vt::fftInPlace (back, true);
        for (size_t t = 0; t < n; ++t)
            EXPECT_LT (std::abs (back[t] / (double) n - z[t]), 1.0e-12) << "size " << n;
    }
}

// The true period is 22.86 samples, shorter than the first lag of 24. The refined lag has to be
// held at 24, which is why the upper limit is exactly 2000 Hz.
TEST (PitchDetection, RefinementStaysInsideTheSearchedLags)
{
    // 2100 Hz lies above the 2000 Hz limit: the first lag searched dips below the threshold, and the
    // parabola through it points beyond the shortest lag.
    const auto x = sine (2100.0, 48000.0, 4096);
    const auto result = vt::detectPitch (x.data(), 4096, 48000.0, 30.0, 2000.0);
    EXPECT_GT (result.frequency, 0.0);
    EXPECT_LE (result.frequency, 48000.0 / 24.0);
}

TEST (PitchDetection, AnyInputGivesAFiniteAnswerInsideTheSearchedLags)
{
    juce::Random random (1234);
    const double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    for (int run = 0; run < 600; ++run)
    {
        // One run in ten has fewer than 200 samples, possibly none, to reach the cases that are
        // too short to search.
        const int count = random.nextInt (run % 10 == 0 ? 200 : 12000);
        const double rate = rates[random.nextInt (6)];
        const double minHz = 1.0 + random.nextDouble() * 400.0;
        // The factor starts at 0.5, so the highest frequency can lie below the lowest; such runs
        // must come back as no pitch.
        const double maxHz = minHz * (0.5 + random.nextDouble() * 60.0);

        std::vector<float> x ((size_t) count);
        const int kind = random.nextInt (7);
        for (int i = 0; i < count; ++i)
        {
            float v = 0.0f;
            // Besides ordinary signals, the kinds include a click every 97 samples, values whose
            // squares overflow a float (around 1e60), and values so small that they are denormal
            // floats.
            switch (kind)
            {
                case 0: v = random.nextFloat() * 2.0f - 1.0f; break;
                case 1: v = (float) std::sin (twoPi * (minHz + 7.0) * i / rate); break;
                case 2: v = 0.0f; break;
                case 3: v = 0.25f; break;
                case 4: v = (i % 97 == 0) ? 1.0f : 0.0f; break;
                case 5: v = (random.nextFloat() - 0.5f) * 1.0e30f; break;
                default: v = (random.nextFloat() - 0.5f) * 1.0e-40f; break;
            }
            x[(size_t) i] = v;
        }

        const auto result = vt::detectPitch (x.data(), count, rate, minHz, maxHz);
        const auto range = lagRange (count, rate, minHz, maxHz);
        const std::string row = "run " + std::to_string (run) + " kind " + std::to_string (kind) + " count "
                              + std::to_string (count) + " rate " + std::to_string (rate) + " Hz "
                              + std::to_string (minHz) + ".." + std::to_string (maxHz);

        ASSERT_TRUE (std::isfinite (result.frequency)) << row;
        ASSERT_TRUE (std::isfinite (result.aperiodicity)) << row;
        if (! range.searchable)
        {
            EXPECT_EQ (result.frequency, 0.0) << row;
            continue;
        }
        if (kind == 2 || kind == 3)
        {
            EXPECT_EQ (result.frequency, 0.0) << row;
        }
        // No pitch is also accepted for a searchable range, so the limits below apply to non-zero
        // answers.
        if (result.frequency == 0.0)
            continue;
        // The factor of 1e-12 allows for rounding in the division when the result sits exactly on
        // the outermost lag.
        EXPECT_GE (result.frequency, rate / range.maxLag * (1.0 - 1.0e-12)) << row;
        EXPECT_LE (result.frequency, rate / range.minLag * (1.0 + 1.0e-12)) << row;
        EXPECT_GE (result.aperiodicity, 0.0) << row;
    }

    // Non-finite samples leave nothing to measure.
    std::vector<float> broken (4096, 0.1f);
    broken[100] = std::numeric_limits<float>::quiet_NaN();
    broken[200] = std::numeric_limits<float>::infinity();
    const auto result = vt::detectPitch (broken.data(), 4096, 48000.0, 30.0, 2000.0);
    EXPECT_TRUE (std::isfinite (result.frequency));
    EXPECT_TRUE (std::isfinite (result.aperiodicity));
}

// Results are compared for exact equality, with no tolerance, so state kept per thread must not
// change even the last bit. Each thread writes its own preallocated elements, and they are read
// after the joins.
TEST (PitchDetection, SameBitsOnEveryThread)
{
    const auto x = noise (30000, 5);
    const auto tone = sine (187.3, 44100.0, 30000);
    const auto reference = vt::detectPitch (tone.data(), 30000, 44100.0, 30.0, 2000.0);
    const auto referenceNoise = vt::detectPitch (x.data(), 30000, 44100.0, 30.0, 2000.0);

    std::vector<vt::PitchResult> results (8), noiseResults (8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            // A different transform size first, so each thread rebuilds its twiddle table.
            std::vector<std::complex<double>> warmUp ((size_t) 1 << (4 + t));
            vt::fftInPlace (warmUp, false);
            results[(size_t) t] = vt::detectPitch (tone.data(), 30000, 44100.0, 30.0, 2000.0);
            noiseResults[(size_t) t] = vt::detectPitch (x.data(), 30000, 44100.0, 30.0, 2000.0);
        });
    for (auto& t : threads)
        t.join();

    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ (results[(size_t) t].frequency, reference.frequency) << t;
        EXPECT_EQ (results[(size_t) t].aperiodicity, reference.aperiodicity) << t;
        EXPECT_EQ (noiseResults[(size_t) t].frequency, referenceNoise.frequency) << t;
        EXPECT_EQ (noiseResults[(size_t) t].aperiodicity, referenceNoise.aperiodicity) << t;
    }
}

// The period is 145.45 samples and the range covers lags 48 to 240. The double period, 290.9,
// stays outside; inside, it could tie with the true one.
TEST (PitchLagSearch, FindsASineAndReportsItsAperiodicity)
{
    // The range holds one octave of the tone only: the search takes the deepest dip, not the first.
    const auto x = sine (330.0, 48000.0, 6000);
    double aperiodicity = -1.0;
    const double hz = vt::searchPitchLag (x.data(), 6000, 48000.0, 200.0, 1000.0, &aperiodicity);
    EXPECT_NEAR (centsBetween (hz, 330.0), 0.0, 0.5) << hz;
    EXPECT_LT (aperiodicity, 0.01);

    // The aperiodicity pointer is optional, and leaving it out must not change the frequency.
    EXPECT_EQ (vt::searchPitchLag (x.data(), 6000, 48000.0, 200.0, 1000.0), hz);
}

// At least 16 samples must remain beyond the longest lag. With 975 the answer is (50 + 1000) / 2 =
// 525 at full aperiodicity, and one sample more starts a real search. Equal limits leave no lags
// to compare, so the middle is the limit itself.
TEST (PitchLagSearch, TooShortGivesTheMiddleOfTheRange)
{
    const auto x = sine (330.0, 48000.0, 2000);
    double aperiodicity = -1.0;
    // The longest lag is 960; 975 samples leave a window of 15.
    EXPECT_EQ (vt::searchPitchLag (x.data(), 975, 48000.0, 50.0, 1000.0, &aperiodicity), 525.0);
    EXPECT_EQ (aperiodicity, 1.0);
    EXPECT_NE (vt::searchPitchLag (x.data(), 976, 48000.0, 50.0, 1000.0, &aperiodicity), 525.0);
    EXPECT_EQ (vt::searchPitchLag (x.data(), 2000, 48000.0, 1000.0, 1000.0, &aperiodicity), 1000.0);
}

TEST (PitchLagSearch, AlwaysFiniteAndInsideTheSearchedLags)
{
    // Silence with a highest frequency above the rate: every lag ties, and lag 0 must not win.
    std::vector<float> silence (4096, 0.0f);
    double aperiodicity = 0.0;
    // 48000 / 60000 truncates to lag 0, which would turn into an infinite frequency; the shortest
    // lag has to be raised to 1.
    const double hz = vt::searchPitchLag (silence.data(), 4096, 48000.0, 30.0, 60000.0, &aperiodicity);
    EXPECT_TRUE (std::isfinite (hz));
    EXPECT_GT (hz, 0.0);

    juce::Random random (99);
    for (int run = 0; run < 300; ++run)
    {
        const int count = 20 + random.nextInt (9000);
        const double rate = 44100.0 + random.nextInt (3) * 3900.0;
        const double lowest = 20.0 + random.nextDouble() * 300.0;
        const double highest = lowest * (1.5 + random.nextDouble() * 40.0);
        auto x = noise (count, run);
        if (run % 3 == 0)
            x = sine (lowest * 1.7, rate, count);

        double a = -1.0;
        const double found = vt::searchPitchLag (x.data(), count, rate, lowest, highest, &a);
        ASSERT_TRUE (std::isfinite (found)) << run;
        ASSERT_TRUE (std::isfinite (a)) << run;

        const int longest = (int) (rate / lowest);
        const int shortest = std::max (1, (int) (rate / highest));
        // These are the same two refusals as in the short-input test. At 48000 Hz from 20 Hz the
        // longest lag is 2400, so fewer than 2416 samples return the middle of the range.
        if (count - longest < 16 || shortest >= longest)
        {
            EXPECT_EQ (found, (lowest + highest) / 2.0) << run;
            EXPECT_EQ (a, 1.0) << run;
            continue;
        }
        EXPECT_GE (found, rate / longest * (1.0 - 1.0e-12)) << run;
        EXPECT_LE (found, rate / shortest * (1.0 + 1.0e-12)) << run;
    }
}

// An octave of -1 means none was given, and the note is otherwise (octave + 2) x 12 + pitch class.
// Class 11 in octave 8 would be 131 and is clamped to 127. Without an octave, the pitch picks the
// nearest note of that class: 220 Hz is note 57, six semitones from both 51 and 63.
TEST (RootNote, ChosenFromTheNameAndThePitch)
{
    struct Row
    {
        int pitchClass, octave;
        bool usePitch;
        double hz;
        int expected;
    };
    const Row rows[] {
        { -1, 3, true, 440.0, -1 },       // no pitch class
        { 9, -1, true, 220.0, 57 },       // A nearest 220 Hz
        { 9, 3, true, 220.0, 69 },        // the octave wins over the pitch
        { 9, -1, false, 220.0, 69 },      // no usable pitch: A above middle C
        { 9, -1, true, 0.0, 69 },
        { 9, -1, true, std::nan (""), 69 },
        { 0, 3, false, 0.0, 60 },         // C3 is 60
        { 0, 0, false, 0.0, 24 },
        { 11, 7, false, 0.0, 119 },
        { 11, 8, false, 0.0, 127 },       // clamped
        { 3, -1, true, 220.0, 51 },       // exactly between D#2 (51) and D#3 (63): the lower wins
        { 0, -1, true, 8.0, 0 },          // far below: the lowest C
        { 7, -1, true, 20000.0, 127 },    // far above: the highest G
        { 4, -1, true, 329.63, 64 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vt::chooseRootNote (row.pitchClass, row.octave, row.usePitch, row.hz), row.expected)
            << "class " << row.pitchClass << " octave " << row.octave << " use " << row.usePitch << " hz " << row.hz;
}
