/*
 * Compares how a sound's energy is spread over frequency bands in its attack and afterwards, and
 * measures how far the level falls after a given sample. The band checks read a table with one row
 * of energies per frame and share the test that the table is complete. Results go into the
 * caller's Measured record only when they can be worked out; otherwise its fields stay as they
 * came in.
 */
#include "making/ToneChecks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vt
{
namespace
{
constexpr double trebleFromHz = 2000.0;
// As a share of energy this is 60 dB below the loudest frame.
constexpr double quietFrameShare = 1e-6;

constexpr double attackSkipSeconds = 0.02;
constexpr double steadyTailSeconds = 0.023;
constexpr int fewestWindowFrames = 4;
// A band counts from 40 dB below its window's loudest band upwards.
constexpr double countedBandShare = 1e-4;
// Added to both sides of the balance ratio, this keeps the logarithm finite for an empty band and
// limits a change to about 70 dB either way.
constexpr double balanceFloor = 1e-7;
constexpr int fewestCountedBands = 3;
constexpr double fundamentalWarningDb = 8.0;

// frameRow does no checking of its own, so each public check on frames has to pass this test
// before reading rows. The product is formed in size_t to avoid int overflow.
bool framesAreWhole (const BandFrames& frames) noexcept
{
    return frames.numFrames > 0 && frames.numBands > 0 && frames.hop > 0
        && frames.energies.size() >= (size_t) frames.numFrames * (size_t) frames.numBands;
}

const double* frameRow (const BandFrames& frames, int frame) noexcept
{
    return frames.energies.data() + (size_t) frame * (size_t) frames.numBands;
}
} // namespace

double largestFrameTotal (const BandFrames& frames)
{
    double largest = 0.0;
    if (! framesAreWhole (frames))
        return largest;

    for (int f = 0; f < frames.numFrames; ++f)
    {
        const double* row = frameRow (frames, f);
        double total = 0.0;
        for (int b = 0; b < frames.numBands; ++b)
            total += row[b];
        largest = std::max (largest, total);
    }
    return largest;
}

double medianTrebleShareDb (const BandFrames& frames, const std::vector<double>& edges, double largestTotal,
                            int firstFrame, int endFrame)
{
    // NaN marks a missing result, because 0 dB is a real one: a frame with nothing but treble.
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    if (! framesAreWhole (frames))
        return none;

    // The band's low edge decides whether it is treble; bands without an edge are not.
    const int bands = std::min (frames.numBands, (int) edges.size());
    std::vector<double> shares;
    for (int f = std::max (firstFrame, 0); f < std::min (frames.numFrames, endFrame); ++f)
    {
        const double* row = frameRow (frames, f);
        double total = 0.0, treble = 0.0;
        for (int b = 0; b < frames.numBands; ++b)
        {
            total += row[b];
            if (b < bands && edges[(size_t) b] >= trebleFromHz)
                treble += row[b];
        }
        // The strict comparison drops silent frames even when the largest total is 0, and the
        // treble test keeps log10 away from zero.
        if (total > quietFrameShare * largestTotal && treble > 0.0)
            shares.push_back (10.0 * std::log10 (treble / total));
    }

    if (shares.empty())
        return none;
    std::sort (shares.begin(), shares.end());
    // With an even count this is the upper of the two middle values: the third smallest of four.
    return shares[shares.size() / 2];
}

void measureTrebleLoss (const BandFrames& frames, const std::vector<double>& edges, int attackFrames,
                        Measured& measured)
{
    // Both medians use the loudest frame of the whole table, so quiet frames are judged by the
    // same limit on either side. Shares of -10 dB in the attack and -16 dB afterwards give a loss
    // of 6 dB; a gain in treble gives 0.
    const double largest = largestFrameTotal (frames);
    const double attack = medianTrebleShareDb (frames, edges, largest, 0, attackFrames);
    const double rest = medianTrebleShareDb (frames, edges, largest, attackFrames, frames.numFrames);
    if (std::isfinite (attack) && std::isfinite (rest))
        measured.trebleLossDb = std::max (0.0, attack - rest);
}

void checkToneChange (const BandFrames& frames, int attackFrames, double sampleRate,
                      const std::vector<double>& edges, double f0, Measured& measured)
{
    if (! framesAreWhole (frames) || attackFrames < 1 || attackFrames >= frames.numFrames || ! (sampleRate > 0.0))
        return;

    // The late attack (without its first 20 ms) against the steady part (without its last 23 ms).
    const int hop = frames.hop;
    // At 48 kHz with a hop of 256, 20 ms is 3.75 frames and rounds to 4, while 23 ms is 4.3 frames
    // and rounds up to 5.
    const int skip = (int) std::lround (attackSkipSeconds * sampleRate / hop);
    const int tail = (int) std::ceil (steadyTailSeconds * sampleRate / hop);
    // These limits leave at least one frame in each window, so the test below compares positive
    // counts even for a very short attack or tail.
    const int attackStart = std::min (skip, attackFrames - 1);
    const int steadyEnd = std::min (frames.numFrames, std::max (attackFrames + 1, frames.numFrames - tail));
    if (attackFrames - attackStart < fewestWindowFrames || steadyEnd - attackFrames < fewestWindowFrames)
        return;

    const auto bands = (size_t) frames.numBands;
    std::vector<double> attack (bands, 0.0), steady (bands, 0.0);
    for (int f = attackStart; f < attackFrames; ++f)
        for (size_t b = 0; b < bands; ++b)
            attack[b] += frameRow (frames, f)[b];
    for (int f = attackFrames; f < steadyEnd; ++f)
        for (size_t b = 0; b < bands; ++b)
            steady[b] += frameRow (frames, f)[b];

    const double loudestAttack = *std::max_element (attack.begin(), attack.end());
    const double loudestSteady = *std::max_element (steady.begin(), steady.end());
    if (! (loudestAttack > 0.0) || ! (loudestSteady > 0.0))
        return;

    // Each window relative to its own loudest band, so only the balance between the bands counts.
    std::vector<double> change (bands, 0.0);
    std::vector<bool> counted (bands, false);
    int count = 0;
    double sum = 0.0;
    for (size_t b = 0; b < bands; ++b)
    {
        // A band is skipped only when it is weak in both windows, so one that fades away or newly
        // appears still counts.
        if (attack[b] < countedBandShare * loudestAttack && steady[b] < countedBandShare * loudestSteady)
            continue;
        // A band at 0.1 of the loudest in the attack and 0.01 in the steady part changes by about
        // -10 dB.
        change[b] = 10.0 * std::log10 ((steady[b] / loudestSteady + balanceFloor) / (attack[b] / loudestAttack + balanceFloor));
        counted[b] = true;
        sum += change[b];
        ++count;
    }
    if (count < fewestCountedBands)
        return;

    const double mean = sum / count;
    double squares = 0.0;
    for (size_t b = 0; b < bands; ++b)
        if (counted[b])
            squares += (change[b] - mean) * (change[b] - mean);
    // This is the standard deviation of the changes, so a shift common to the counted bands adds
    // nothing: 0, -3 and -6 dB have mean -3 and spread 2.45 dB.
    const double spread = std::sqrt (squares / count);
    if (! std::isfinite (spread))
        return;
    measured.toneChangeDb = spread;

    if (f0 > 0.0 && ! edges.empty())
    {
        const int k = bandOfFrequency (f0, edges);
        // An uncounted band still holds the initial change of 0 and must not be used. With a mean
        // of -3 dB, a fundamental at -12 dB has dropped by 9 dB, enough for the warning.
        if (k >= 0 && (size_t) k < bands && counted[(size_t) k])
            measured.fundamentalDropDb = mean - change[(size_t) k];
    }

    // The flag is only raised here, so a record that comes in with it set keeps it.
    if (measured.fundamentalDropDb >= fundamentalWarningDb)
        measured.toneWarning = 1;
}
// Sets the loudest 50 ms window of the whole snippet against the mean energy of everything from
// the given sample on, so a short loud start shows up as a drop.
double levelDropAfter (const juce::AudioBuffer<float>& snippet, int from, double sampleRate)
{
    constexpr double windowSeconds = 0.05;
    const int length = snippet.getNumSamples(), channels = snippet.getNumChannels();
    const int window = (int) (windowSeconds * sampleRate);
    from = juce::jlimit (0, length, from);
    // Requiring two samples per window also keeps the half-window step below at 1 or more, without
    // which the loop would not end.
    if (channels < 1 || window < 2 || length < window || from >= length)
        return 0.0;

    const auto squares = [&] (int a, int b)
    {
        double sum = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = snippet.getReadPointer (ch);
            for (int i = a; i < b; ++i)
                sum += (double) x[i] * (double) x[i];
        }
        return sum / (double) ((b - a) * channels);
    };
    double loudest = 0.0;
    for (int a = 0; a + window <= length; a += window / 2)
        loudest = std::max (loudest, squares (a, a + window));
    const double rest = squares (from, length);
    if (! (loudest > 0.0))
        return 0.0;
    // The floor limits the drop to 120 dB when the rest is silent. A rest with a hundredth of the
    // loudest window's energy gives 20 dB, and a louder rest gives 0.
    return std::max (0.0, 10.0 * std::log10 (loudest / std::max (rest, loudest * 1.0e-12)));
}
} // namespace vt
