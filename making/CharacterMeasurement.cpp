/*
 * Judges a snippet from its mid signal: one pitch detection over the whole of it, then six more
 * over half-length windows and a spectral sum around the harmonics. The whole-length pitch has to
 * come first, because the harmonic sum needs it as its fundamental. The window pitches and the
 * harmonic share do not depend on one another and are shared out as tasks; their results are
 * reduced to a spread in cents and a percentage. Fixed thresholds on these figures then choose
 * between method 1 and method 2 and give the reason.
 */
#include "making/CharacterMeasurement.h"

#include "making/BandAnalysis.h"
#include "making/PitchDetection.h"
#include "making/RunTasks.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace vt
{
namespace
{
constexpr int shortestBuffer = 64;
constexpr double lowestHz = 30.0;
constexpr double highestHz = 2000.0;
constexpr double pitchedAperiodicity = 0.2;
constexpr int spreadWindows = 6;
constexpr double progressStep = 0.125;

// A pure, steady single note: the harmonic method rebuilds it best.
constexpr double pureHarmonicPercent = 99.0;
constexpr double steadySpreadCents = 50.0;
constexpr double pureAperiodicity = 0.1;

// The harmonic share looks at the spectrum with at least this many bins, for fine resolution.
constexpr int harmonicTransformSize = 262144;
// Harmonics this close to the Nyquist frequency are left out.
constexpr double nyquistMarginHz = 200.0;
constexpr double harmonicWidthShare = 0.015;
constexpr double widestShareOfSpacing = 0.45;
constexpr double fewestUnpaddedBins = 3.0;

constexpr int methodMovingFrozenTone = 1;
constexpr int methodHarmonicsPlusRemainder = 2;
} // namespace

double measureHarmonicPercent (const float* mid, int count, double sampleRate, double f0, RealFFT& fft)
{
    if (mid == nullptr || count <= 0 || ! (sampleRate > 0.0) || ! (f0 > 0.0) || ! std::isfinite (f0))
        return 0.0;

    // A shorter snippet is zero-padded up to this size, which places the bins closer together but
    // does not sharpen the peaks. At 48000 Hz, 262144 points put the bins about 0.18 Hz apart.
    const int N = std::max (harmonicTransformSize, nextPowerOfTwo (count));
    const auto window = hannWindow (count);
    std::vector<float> windowed ((size_t) count);
    for (int i = 0; i < count; ++i)
        windowed[(size_t) i] = mid[i] * window[(size_t) i];

    std::vector<std::complex<float>> spectrum;
    fft.forward (windowed.data(), count, N, spectrum);
    if (spectrum.empty())
        return 0.0;

    const int lastBin = N / 2;
    auto power = [&spectrum] (int k)
    {
        const double re = spectrum[(size_t) k].real(), im = spectrum[(size_t) k].imag();
        return re * re + im * im;
    };

    double total = 0.0;
    // Bin 0 is left out here and in the harmonic bands, so a constant offset does not lower the
    // share.
    for (int k = 1; k <= lastBin; ++k)
        total += power (k);

    double harmonic = 0.0;
    const double top = sampleRate / 2.0 - nyquistMarginHz;
    if (f0 < top)
    {
        const double binsPerHz = (double) N / sampleRate;
        // The cap of 0.45 of the spacing keeps neighbouring bands from meeting in the middle,
        // where they would take in everything between the harmonics and push the share towards 1.
        const double widest = widestShareOfSpacing * f0 * binsPerHz;
        // Three bins of the unpadded transform, enough to hold the main lobe of a Hann window,
        // which reaches two bins to either side. With 48000 samples at 48000 Hz and f0 = 100, the
        // half width is 3 Hz at first, follows 1.5 % of the frequency from the third harmonic (4.5
        // Hz) and stops growing at 45 Hz, from 3000 Hz up.
        const double narrowest = fewestUnpaddedBins * (double) N / (double) count;
        int summedUpTo = 0; // rounding out to whole bins must not count a bin twice for close harmonics
        for (int h = 1; (double) h * f0 < top; ++h)
        {
            const double centre = (double) h * f0 * binsPerHz;
            const double halfWidth = std::min (widest, std::max (harmonicWidthShare * centre, narrowest));
            const int first = std::max ({ 1, (int) std::floor (centre - halfWidth), summedUpTo + 1 });
            const int last = std::min (lastBin, (int) std::ceil (centre + halfWidth));
            for (int k = first; k <= last; ++k)
                harmonic += power (k);
            summedUpTo = std::max (summedUpTo, last);
            if (last >= lastBin)
                break;
        }
    }

    // Written as a negated comparison so that NaN is caught along with silence.
    if (! (total > 0.0) || ! std::isfinite (total) || ! std::isfinite (harmonic))
        return 0.0;
    return std::clamp (harmonic / total, 0.0, 1.0);
}

Measured measureCharacter (const juce::AudioBuffer<float>& buffer, double sampleRate, const CharacterProgress& progress)
{
    AnalysisWorkers callingThread (1);
    return measureCharacter (buffer, sampleRate, progress, callingThread);
}

Measured measureCharacter (const juce::AudioBuffer<float>& buffer, double sampleRate, const CharacterProgress& progress,
                           AnalysisWorkers& workers)
{
    Measured m;

    std::vector<float> mid, side;
    splitMidSide (buffer, mid, side);
    const int n = (int) mid.size();
    // Too short a buffer or an unusable rate gives the default result, and no progress is
    // reported.
    if (n < shortestBuffer || ! (sampleRate > 0.0))
        return m;

    auto report = [&progress] (double done)
    {
        if (progress)
            progress (done);
    };

    const auto whole = detectPitch (mid.data(), n, sampleRate, lowestHz, highestHz);
    report (progressStep);
    m.pitchHz = whole.frequency;
    m.aperiodicity = whole.aperiodicity;
    m.pitched = whole.frequency >= lowestHz && whole.frequency <= highestHz && whole.aperiodicity < pitchedAperiodicity;

    // Half-length windows spread evenly from the start to the end of the buffer, and the harmonic share (the
    // longest task, so the first), side by side.
    const int w = n / 2;
    std::vector<double> windowPitch ((size_t) spreadWindows, 0.0);
    // Task 0 is the one that writes to m; the others write to their own slot of windowPitch, so no
    // lock is needed. The progress callback stays out of the tasks, which may run on other
    // threads.
    runTasks (workers, spreadWindows + 1, [&] (int task, RealFFT& fft)
    {
        if (task == 0)
        {
            if (m.pitchHz > 0.0)
                m.harmonicPercent = 100.0 * measureHarmonicPercent (mid.data(), n, sampleRate, m.pitchHz, fft);
            return;
        }
        const int i = task - 1;
        // With n = 1000 and w = 500 the windows start at 0, 100, 200, 300, 400 and 500, so the
        // last ends with the buffer. The product is formed in 64 bits because it can exceed an int
        // for very long buffers.
        const auto start = (int) ((int64_t) i * (n - w) / (spreadWindows - 1));
        windowPitch[(size_t) i] = detectPitch (mid.data() + start, w, sampleRate, lowestHz, highestHz).frequency;
    });

    // Windows without a pitch report 0 and are passed over, or they would make the ratio below
    // infinite.
    double smallest = 1e9, largest = 0.0;
    for (int i = 0; i < spreadWindows; ++i)
    {
        const double frequency = windowPitch[(size_t) i];
        if (frequency > 0.0)
        {
            smallest = std::min (smallest, frequency);
            largest = std::max (largest, frequency);
        }
        // The first step was reported after the whole-length detection; these six run from 0.25 to
        // 0.875, and the last call brings it to 1.
        report ((i + 2) * progressStep);
    }
    // 440 Hz against 452.9 Hz is about 50 cents. The spread is also 0 when fewer than two windows
    // found a pitch, so 0 alone does not prove a steady note.
    m.pitchSpreadCents = largest > 0.0 ? 1200.0 * std::log2 (largest / smallest) : 0.0;
    report (1.0);

    if (m.pitched && m.harmonicPercent >= pureHarmonicPercent && m.pitchSpreadCents < steadySpreadCents
        && m.aperiodicity < pureAperiodicity)
    {
        m.suggestion = methodHarmonicsPlusRemainder;
        m.suggestionReason = "a pure, steady single note";
    }
    else
    {
        // The reasons are tried in order, and the first that fits is given. A note with
        // aperiodicity 0.15 still counts as pitched but misses the stricter limit of 0.1, so if
        // its pitch is steady it gets the last reason.
        m.suggestion = methodMovingFrozenTone;
        if (! m.pitched)
            m.suggestionReason = "no single steady pitch";
        else if (m.pitchSpreadCents >= steadySpreadCents)
            m.suggestionReason = "its pitch moves";
        else
            m.suggestionReason = "more than pure harmonics (breath, noise, other notes)";
    }
    return m;
}
} // namespace vt
