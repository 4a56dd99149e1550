/*
 * Reworks audio buffers in place with eight effects, from filtering, saturation and folding to a
 * tuned echo and rhythmic gating. The four level-dependent ones first scale the buffer by the peak
 * found after the lead-in, and three of those then bend the samples through one shared
 * oversampling routine. Filters and delays keep their state in local variables, so each call
 * starts from silence and needs whole channels. Work that can be split goes through
 * ShapeRunner::run, as a plain loop or on worker threads, and each task writes samples or slots of
 * its own.
 */
#include "making/ShapeProcesses.h"
#include "making/AnalysisWorkers.h"
#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vt
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr double quietestPeak = 1e-9;
constexpr double offsetBlockerExponent = -125.66370614359172; // -2 pi 20 Hz
constexpr double lowestCornerHz = 10.0, highestCornerShare = 0.45;
constexpr int oversamplingBlock = 4096;

constexpr double tiltLowHz = 300.0, tiltHighHz = 2000.0;
constexpr float smallestTilt = 0.05f;
// Row 0 lets the vowel setting index the table directly, and shapeEq skips it. The rows follow
// shapeVowelNames, so both must change together.
constexpr std::array<std::array<double, 3>, 6> vowelFormantsHz { {
    { 0.0, 0.0, 0.0 },
    { 730.0, 1090.0, 2440.0 },
    { 530.0, 1840.0, 2480.0 },
    { 270.0, 2290.0, 3010.0 },
    { 570.0, 840.0, 2410.0 },
    { 300.0, 870.0, 2240.0 },
} };
constexpr std::array<double, 3> formantQ { 6.0, 7.0, 8.0 };
constexpr std::array<float, 3> formantGain { 1.0f, 0.7f, 0.45f };

constexpr float excitePush = 8.0f;
constexpr double exciteQ = 1.41421356;

constexpr double defaultTuningHz = 130.81, lowestTuningHz = 20.0;
constexpr double combSweepHz = 0.35;
constexpr float smallestRing = 0.01f, smallestShift = 0.5f;
// The two sets belong together: over nearly the whole band chain A, delayed by one more sample,
// lags chain B by about 90 degrees. The frequency shift in shapeBell rests on that.
constexpr std::array<double, 4> allpassA { 0.6923878, 0.9360654322959, 0.988229522686, 0.9987488452737 };
constexpr std::array<double, 4> allpassB { 0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278 };

// Lengths in whole notes, in the order of shapeChopRateNames. A triplet lasts two thirds of the
// plain note, so 1/4T is 1/4 * 2/3 = 1/6.
constexpr std::array<double, 8> chopWholeNotes { 1.0 / 2, 1.0 / 4, 1.0 / 6, 1.0 / 8, 1.0 / 12, 1.0 / 16, 1.0 / 24, 1.0 / 32 };
constexpr double slowestTempo = 20.0, fallbackTempo = 120.0;
constexpr double chopRiseSeconds = 0.003, chopFallSeconds = 0.005;

// The upper limit stays under half the sample rate, where the sine of the result would reach zero
// and the filters lose their width. std::clamp needs its bounds in order, so the rate must be at
// least 22.3 Hz.
double cornerRadians (double hz, double sampleRate) noexcept
{
    return twoPi * std::clamp (hz, lowestCornerHz, highestCornerShare * sampleRate) / sampleRate;
}

// Four allpass sections in series, each y[t] = a^2 (x[t] + y[t-2]) - x[t-2], in double from zero state.
std::vector<double> allpassChain (const float* x, int count, const std::array<double, 4>& coefficients)
{
    std::vector<double> signal (x, x + count);
    for (const double a : coefficients)
    {
        const double a2 = a * a;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto& s : signal)
        {
            const double y = a2 * (s + y2) - x2;
            x2 = x1;
            x1 = s;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }
    return signal;
}
} // namespace

float peakFrom (const juce::AudioBuffer<float>& buffer, int start)
{
    start = std::clamp (start, 0, buffer.getNumSamples());
    const int count = buffer.getNumSamples() - start;
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels() && count > 0; ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, start, count));
    return peak;
}

double rmsFrom (const juce::AudioBuffer<float>& buffer, int start)
{
    start = std::clamp (start, 0, buffer.getNumSamples());
    const int count = buffer.getNumSamples() - start;
    if (count <= 0 || buffer.getNumChannels() == 0)
        return 0.0;
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch, start);
        for (int i = 0; i < count; ++i)
            sum += (double) x[i] * (double) x[i];
    }
    return std::sqrt (sum / ((double) count * buffer.getNumChannels()));
}

// The peak ignores the lead-in but divides it too, so the lead-in may pass full scale: 0.8 before
// start with a peak of 0.5 after it ends at 1.6.
void normaliseToPeak (juce::AudioBuffer<float>& buffer, int start)
{
    const float peak = peakFrom (buffer, start);
    if (peak <= quietestPeak)
        return;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            x[i] /= peak;
    }
}

void blockOffset (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // The share of the output kept per sample, about 0.9974 at 48 kHz. A constant input of 1 is
    // down to 0.37 after some 382 samples, or 8 ms.
    const double r = std::exp (offsetBlockerExponent / sampleRate);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        double y = 0.0, x1 = 0.0;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            y = (y + x[i] - x1) * r;
            x1 = x[i];
            x[i] = (float) y;
        }
    }
}

BiquadCoefficients shelfCoefficients (double sampleRate, double hz, double gainDb, bool high)
{
    // The square root of the linear gain, hence 40 and not 20: 12 dB gives 1.995, and the shelf
    // itself settles at the square, 3.98.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = cornerRadians (hz, sampleRate);
    const double cosW = std::cos (w0);
    const double alpha = std::sin (w0) / 2.0 * std::sqrt (2.0);
    const double rootA = 2.0 * std::sqrt (a) * alpha;
    const double sign = high ? -1.0 : 1.0; // the high shelf mirrors the cosine terms

    const double b0 = a * ((a + 1.0) - sign * (a - 1.0) * cosW + rootA);
    const double b1 = sign * 2.0 * a * ((a - 1.0) - sign * (a + 1.0) * cosW);
    const double b2 = a * ((a + 1.0) - sign * (a - 1.0) * cosW - rootA);
    const double a0 = (a + 1.0) + sign * (a - 1.0) * cosW + rootA;
    const double a1 = -sign * 2.0 * ((a - 1.0) + sign * (a + 1.0) * cosW);
    const double a2 = (a + 1.0) + sign * (a - 1.0) * cosW - rootA;
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

// The history lives in this call, so a channel passed in two halves would restart the filter
// midway. y1 and y2 keep the double result, so the rounding to float is not fed back.
void filterBiquad (float* samples, int count, const BiquadCoefficients& c)
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        const double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = (float) y;
    }
}

// Tasks must not touch one another's data, as they may run at the same time. With one task or no
// workers they run here in index order.
void ShapeRunner::run (int count, const std::function<void (int)>& task) const
{
    if (workers == nullptr || count <= 1)
    {
        for (int i = 0; i < count; ++i)
            task (i);
        return;
    }
    using juce::FloatVectorOperations;
    // The denormal mode belongs to a thread, so it is read on the calling thread and handed to the
    // tasks by value.
    const bool denormalsOff = FloatVectorOperations::areDenormalsDisabled();
    const auto outcome = workers->run (count, [&task, denormalsOff] (int i, RealFFT&)
    {
        // The workers flush denormals; the calling thread's own handling keeps the samples it would make.
        const bool workerDenormalsOff = FloatVectorOperations::areDenormalsDisabled();
        FloatVectorOperations::disableDenormalisedNumberSupport (denormalsOff);
        task (i);
        FloatVectorOperations::disableDenormalisedNumberSupport (workerDenormalsOff);
    });
    if (! outcome.succeeded())
        std::rethrow_exception (outcome.firstFailure);
}

namespace
{
using Oversampler = juce::dsp::Oversampling<float>;

// The 2 is an exponent, 2^2 = 4 times the rate. The final false leaves the latency unrounded, so
// callers round it. No call may pass more than the oversamplingBlock samples prepared here.
std::unique_ptr<Oversampler> makeOversampler (int channels)
{
    auto oversampling = std::make_unique<Oversampler> ((size_t) channels, 2, Oversampler::filterHalfBandFIREquiripple,
                                                       true, false);
    oversampling->initProcessing ((size_t) oversamplingBlock);
    return oversampling;
}

// Shapes samples from..to - 1 of one channel (or of all, when channel is below 0) from a copy of the input,
// feeding the filters from feedFrom on, silence past the input's end.
void oversampleStretch (const juce::AudioBuffer<float>& input, float* const* output, int channel, int from, int to,
                        int feedFrom, const std::function<float (float)>& shape, const ShapeRunner* runner)
{
    const int first = channel < 0 ? 0 : channel;
    const int channels = channel < 0 ? input.getNumChannels() : 1;
    const int n = input.getNumSamples();
    auto oversampling = makeOversampler (channels);
    const int latency = (int) std::lround (oversampling->getLatencyInSamples());

    juce::AudioBuffer<float> block (channels, oversamplingBlock);
    // Sample i leaves the filters at position i + latency, so the loop runs latency samples beyond
    // the end to collect the last ones.
    for (int position = feedFrom; position < to + latency; position += oversamplingBlock)
    {
        if (runner != nullptr && runner->shouldStop())
            return;
        const int length = std::min (oversamplingBlock, to + latency - position);
        block.clear();
        // For n = 5000 the second block starts at 4096 and takes 904 samples; the rest keeps the
        // zeros just written and pushes out the filters' tail.
        const int fromInput = std::clamp (n - position, 0, length);
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, first + ch, position, fromInput);

        juce::dsp::AudioBlock<float> plain (block.getArrayOfWritePointers(), (size_t) channels, (size_t) length);
        // This refers to the oversampler's own buffer, which processSamplesDown reads, so the
        // shape has to be applied in place.
        auto up = oversampling->processSamplesUp (plain);
        for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
        {
            float* x = up.getChannelPointer (ch);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                x[i] = shape (x[i]);
        }
        oversampling->processSamplesDown (plain);

        // Shifted back by the filters' latency.
        for (int k = 0; k < length; ++k)
        {
            const int index = position + k - latency;
            // Drops the settling samples. Without this test neighbouring stretches would write the
            // same samples from two threads.
            if (index < from || index >= to)
                continue;
            for (int ch = 0; ch < channels; ++ch)
                output[first + ch][index] = block.getSample (ch, k);
        }
    }
}
} // namespace

// With workers, shape is called from several threads at once, so it must not change anything it
// captures.
void shapeOversampled (juce::AudioBuffer<float>& buffer, const std::function<float (float)>& shape,
                       const ShapeRunner* runner)
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels == 0 || n == 0)
        return;

    juce::AudioBuffer<float> input (buffer); // the output overwrites samples later blocks still read
    // Taken here once: the buffer's own accessors write its cleared flag, which threads must not share.
    float* const* output = buffer.getArrayOfWritePointers();
    const int threads = runner != nullptr && runner->workers != nullptr ? runner->workers->getThreadCount() : 1;
    if (threads <= 1)
    {
        // Fresh for every call, so each call starts from silence.
        oversampleStretch (input, output, -1, 0, n, 0, shape, runner);
        return;
    }

    // The half-band filters remember far fewer input samples than this, so a stretch fed from this many
    // samples earlier, from silence, holds exactly what one pass from the start holds when it gets there.
    constexpr int settleSamples = oversamplingBlock;
    constexpr int shortestStretch = 8 * oversamplingBlock;
    // Allows about two tasks per thread: 200000 stereo samples would fill 6 stretches, but 4
    // threads limit them to 2 * 4 / 2 = 4, so 8 tasks run. A short buffer gives 0 and is raised to
    // 1.
    const int stretches = std::clamp (n / shortestStretch, 1, std::max (1, 2 * threads / channels));
    const int latency = (int) std::lround (makeOversampler (1)->getLatencyInSamples());
    jassert (4 * latency <= settleSamples);

    runner->run (channels * stretches, [&] (int task)
    {
        const int channel = task % channels, stretch = task / channels;
        // Formed in 64 bits, as the product can exceed an int. The end uses the same formula, so
        // stretches meet exactly: 100000 in 3 has inner borders at 33333 and 66666.
        const int from = (int) ((juce::int64) n * stretch / stretches);
        const int to = (int) ((juce::int64) n * (stretch + 1) / stretches);
        // The first kept sample comes out at from + latency, so feeding starts settleSamples
        // before that point, or at 0 near the beginning.
        oversampleStretch (input, output, channel, from, to, std::max (0, from + latency - settleSamples), shape, runner);
    });
}

// The vowel comes first and the tilt works on its result. The unnamed argument is the lead, which
// no step needs because nothing here counts time.
void shapeEq (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int)
{
    const int n = work.getNumSamples();
    if (settings.vowel >= 1 && settings.vowel <= 5)
    {
        const auto& formants = vowelFormantsHz[(size_t) settings.vowel];
        std::vector<float> sum ((size_t) n), band ((size_t) n);
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
        {
            float* x = work.getWritePointer (ch);
            std::fill (sum.begin(), sum.end(), 0.0f);
            for (size_t f = 0; f < formants.size(); ++f)
            {
                const double w0 = cornerRadians (formants[f], sampleRate);
                const double alpha = std::sin (w0) / (2.0 * formantQ[f]);
                const double a0 = 1.0 + alpha;
                const BiquadCoefficients bandPass { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w0) / a0, (1.0 - alpha) / a0 };
                // Each band filters the untouched channel, so the three run in parallel; x must
                // stay intact until the sum replaces it.
                std::copy (x, x + n, band.begin());
                filterBiquad (band.data(), n, bandPass);
                for (int i = 0; i < n; ++i)
                    sum[(size_t) i] += formantGain[f] * band[(size_t) i];
            }
            std::copy (sum.begin(), sum.end(), x);
        }
    }

    if (std::abs (settings.tilt) >= smallestTilt)
    {
        // The shelves move in opposite directions: a tilt of 6 lowers the bass by 6 dB and raises
        // the treble by 6 dB.
        const auto low = shelfCoefficients (sampleRate, tiltLowHz, -settings.tilt, false);
        const auto high = shelfCoefficients (sampleRate, tiltHighHz, settings.tilt, true);
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
        {
            filterBiquad (work.getWritePointer (ch), n, low);
            filterBiquad (work.getWritePointer (ch), n, high);
        }
    }
}

void shapeDrive (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead,
                 const ShapeRunner* runner)
{
    normaliseToPeak (work, lead);
    // Grows exponentially from 0.5 at drive 0 to 30 at 100; drive 40 gives 0.5 * 60^0.4, about
    // 2.57. Dividing by tanh (g) below keeps an input of 1 at 1.
    const auto g = (float) (0.5 * std::pow (60.0, std::clamp (settings.drive, 0.0f, 100.0f) / 100.0));
    const float c = 1.0f / std::tanh (g);
    const float s = std::clamp (settings.symmetry, 0.0f, 100.0f) / 100.0f;
    shapeOversampled (work, [g, c, s] (float x)
                      {
                          const float y = c * std::tanh (g * x);
                          // Positive y passes unchanged and negative y is scaled by 1 - 2s: with s
                          // = 0.2, -0.5 becomes -0.3. At s = 1 the negative side is mirrored
                          // upwards.
                          return s * std::abs (y) + (1.0f - s) * y;
                      }, runner);
    // Treating the two halves unequally adds a constant; with s = 0 the curve is symmetrical and
    // adds none.
    if (s > 0.0f)
        blockOffset (work, sampleRate);
}

void shapeFold (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead,
                const ShapeRunner* runner)
{
    normaliseToPeak (work, lead);
    // Counts quarter turns: without bias, folds 1 puts a full-scale sample on the sine's crest,
    // while 2.5 takes it to 3.93 radians, folded back to -0.71.
    const float m = std::clamp (settings.folds, 1.0f, 8.0f) * 1.5707964f;
    const float o = std::clamp (settings.bias, -100.0f, 100.0f) * 0.005f;
    shapeOversampled (work, [m, o] (float x) { return std::sin ((o + x) * m); }, runner);
    // With a bias even silence maps to a constant: bias 50 and folds 2 give sin (0.25 * pi) =
    // 0.71.
    blockOffset (work, sampleRate);
}

void shapeCrush (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead)
{
    normaliseToPeak (work, lead);
    const int n = work.getNumSamples();

    if (settings.rate < 0.999 * sampleRate)
    {
        // 4000 Hz at 48 kHz gives 1/12, so a value is held for about twelve samples. The lower
        // limit keeps a rate of zero from freezing the output.
        const double step = std::max (settings.rate / sampleRate, 0.0001);
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
        {
            float* x = work.getWritePointer (ch);
            double phase = 1.0; // the first sample is always taken
            float held = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                phase += step;
                if (phase >= 1.0)
                {
                    // Keeping the fraction lets uneven ratios average out to the wanted rate.
                    phase -= std::floor (phase);
                    held = x[i];
                }
                x[i] = held;
            }
        }
    }

    if (settings.bits < 15.95f)
    {
        // Steps per unit of level: 4 bits give 8, so 0.3 becomes round (2.4) / 8 = 0.25.
        // Fractional bits give a count between powers of two.
        const float q = std::pow (2.0f, std::clamp (settings.bits, 1.0f, 16.0f) - 1.0f);
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
        {
            float* x = work.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                x[i] = std::round (x[i] * q) / q;
        }
    }
}

void shapeExcite (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead,
                  const ShapeRunner* runner)
{
    normaliseToPeak (work, lead);
    const int n = work.getNumSamples();

    const double w0 = cornerRadians (settings.exciteFrom, sampleRate);
    const double cosW = std::cos (w0), alpha = std::sin (w0) / exciteQ, a0 = 1.0 + alpha;
    const BiquadCoefficients highPass { (1.0 + cosW) / 2.0 / a0, -(1.0 + cosW) / a0, (1.0 + cosW) / 2.0 / a0,
                                        -2.0 * cosW / a0, (1.0 - alpha) / a0 };

    juce::AudioBuffer<float> bright (work);
    for (int ch = 0; ch < bright.getNumChannels(); ++ch)
        filterBiquad (bright.getWritePointer (ch), n, highPass);
    shapeOversampled (bright, [] (float x) { return std::tanh (excitePush * x); }, runner);
    // tanh also creates difference tones below the corner, so the same high-pass runs again before
    // the mix.
    for (int ch = 0; ch < bright.getNumChannels(); ++ch)
        filterBiquad (bright.getWritePointer (ch), n, highPass);

    const float a = std::clamp (settings.excite, 0.0f, 100.0f) / 100.0f;
    for (int ch = 0; ch < work.getNumChannels(); ++ch)
        work.addFrom (ch, 0, bright, ch, 0, n, a);
}

void shapeDrive (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead)
{
    shapeDrive (work, sampleRate, settings, lead, nullptr);
}

void shapeFold (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead)
{
    shapeFold (work, sampleRate, settings, lead, nullptr);
}

void shapeExcite (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead)
{
    shapeExcite (work, sampleRate, settings, lead, nullptr);
}

// The comparison is false for a NaN, which therefore also gets the default.
double shapeTuningHz (double pitchHz) noexcept
{
    return pitchHz >= lowestTuningHz ? pitchHz : defaultTuningHz;
}

// Each output sample feeds later ones, so a channel cannot be split into stretches here.
void shapeComb (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead, double pitchHz)
{
    const int n = work.getNumSamples();
    const double f0 = shapeTuningHz (pitchHz);
    // One period of the tuned note in samples: at 48 kHz, 130.81 Hz and +12 semitones it is 48000
    // / 261.62, about 183.5.
    const double d0 = sampleRate / (std::pow (2.0, std::clamp ((double) settings.combTune, -24.0, 24.0) / 12.0) * f0);
    // Staying below 1 in size makes each repeat weaker than the last; a negative value also flips
    // its sign.
    const double fb = std::clamp ((double) settings.combFeedback, -95.0, 95.0) / 100.0;
    const double w = std::clamp ((double) settings.combSweep, 0.0, 100.0) / 100.0;
    const double longest = std::max (n, 2);

    std::vector<double> y ((size_t) n);
    for (int ch = 0; ch < work.getNumChannels(); ++ch)
    {
        float* x = work.getWritePointer (ch);
        std::fill (y.begin(), y.end(), 0.0);
        for (int i = 0; i < n; ++i)
        {
            // The sweep passes through d0 at the lead and takes about 2.9 seconds per cycle. At w
            // = 1 the delay swings between twice and half of d0, an octave each way.
            double delay = w > 0.0 ? d0 * std::pow (2.0, w * std::sin (twoPi * combSweepHz * (i - lead) / sampleRate)) : d0;
            // A delay of at least 2 keeps both samples read below behind i, where y is already
            // filled in.
            delay = std::clamp (delay, 2.0, longest);
            const double position = i - delay;
            double read = 0.0;
            if (position >= 0.0)
            {
                const auto k = (int) std::floor (position);
                const double f = position - k;
                // Linear interpolation: with i = 200 and a delay of 183.5 the position is 16.5, so
                // the read is the mean of y[16] and y[17].
                read = (1.0 - f) * y[(size_t) k] + f * (k + 1 < i ? y[(size_t) k + 1] : 0.0);
            }
            y[(size_t) i] = x[i] + fb * read;
        }
        for (int i = 0; i < n; ++i)
            x[i] = (float) y[(size_t) i];
    }
}

// Multiplies by a sine, then shifts the result in frequency. Both stages take their phase from the
// sample index instead of accumulating it, so a stretch can begin anywhere.
void shapeBell (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead, double pitchHz,
                const ShapeRunner* runner)
{
    const int n = work.getNumSamples();
    const int channels = work.getNumChannels();
    const double f0 = shapeTuningHz (pitchHz);
    const ShapeRunner plainRunner;
    const auto& run = runner != nullptr ? *runner : plainRunner;
    float* const* channelData = work.getArrayOfWritePointers(); // once, not on the threads
    // Every sample is worked out on its own, so stretches of a channel can go to different threads.
    const int stretches = run.workers != nullptr ? std::max (1, n / (8 * oversamplingBlock)) : 1;
    const auto forStretches = [&] (const std::function<void (int channel, int from, int to)>& body)
    {
        run.run (channels * stretches, [&] (int task)
        {
            const int stretch = task / channels;
            body (task % channels, (int) ((juce::int64) n * stretch / stretches),
                  (int) ((juce::int64) n * (stretch + 1) / stretches));
        });
    };

    // The skip is needed for the sound, too: a ring of 0 would multiply everything by sin (0) and
    // silence it.
    if (settings.ring >= smallestRing)
    {
        const double step = twoPi * settings.ring * f0 / sampleRate;
        forStretches ([&] (int ch, int from, int to)
        {
            float* x = channelData[ch];
            for (int i = from; i < to; ++i)
                x[i] *= (float) std::sin ((i - lead) * step);
        });
    }

    if (settings.shift >= smallestShift && ! run.shouldStop())
    {
        const double step = twoPi * settings.shift / sampleRate;
        // The two allpass chains of every channel run side by side.
        std::vector<std::vector<double>> chains ((size_t) (2 * channels));
        // The chains are recursive, so each covers a whole channel as one task. They must all
        // finish before the loop below overwrites the channels they read.
        run.run (2 * channels, [&] (int task)
        {
            chains[(size_t) task] = allpassChain (channelData[task / 2], n, task % 2 == 0 ? allpassA : allpassB);
        });
        forStretches ([&] (int ch, int from, int to)
        {
            float* x = channelData[ch];
            const auto& a = chains[(size_t) (2 * ch)];
            const auto& b = chains[(size_t) (2 * ch + 1)];
            for (int i = from; i < to; ++i)
            {
                const double theta = step * (i - lead);
                // The extra sample of delay completes the 90 degree pair. Mixed with cosine and
                // sine, it moves frequencies up by an equal amount in Hz: a shift of 100 turns 440
                // and 880 into 540 and 980.
                const double delayedA = i > 0 ? a[(size_t) i - 1] : 0.0;
                x[i] = (float) (std::cos (theta) * delayedA + std::sin (theta) * b[(size_t) i]);
            }
        });
    }
}

// A whole note is four beats: index 5 at tempo 120 gives 1/16 * 4 * 60 / 120 = 0.125 seconds.
double chopNoteSeconds (int chopRate, double tempo) noexcept
{
    const double bpm = tempo > slowestTempo ? tempo : fallbackTempo;
    return chopWholeNotes[(size_t) std::clamp (chopRate, 0, (int) chopWholeNotes.size() - 1)] * 4.0 * 60.0 / bpm;
}

void shapeChop (juce::AudioBuffer<float>& work, double sampleRate, const ShapeSettings& settings, int lead, double tempo)
{
    const double period = chopNoteSeconds (settings.chopRate, tempo);
    // The gate is open for the first half of each note. A ramp takes at most a quarter of that:
    // 1/32 at tempo 300 is open for 12.5 ms, which cuts the fall from 5 to 3.125 ms.
    const double open = period / 2.0, edge = open / 4.0;
    const double rise = std::min (edge, chopRiseSeconds), fall = std::min (edge, chopFallSeconds);
    const float depth = std::clamp (settings.chopDepth, 0.0f, 100.0f) / 100.0f;

    for (int i = 0; i < work.getNumSamples(); ++i)
    {
        double t = (i - lead) / sampleRate;
        // floor also wraps the negative times of the lead-in, so the pattern extends backwards:
        // -0.01 s in a 0.125 s note becomes 0.115, in the closed half.
        t -= std::floor (t / period) * period;
        const double gate = t < open ? std::min ({ t / rise, (open - t) / fall, 1.0 }) : 0.0;
        // Depth sets how far the closed half drops: 0.6 leaves a gain of 0.4, and 0 leaves the
        // sound untouched.
        const float gain = (float) gate * depth + (1.0f - depth);
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
            work.getWritePointer (ch)[i] *= gain;
    }
}
} // namespace vt
