/*
 * Turns the spectra of a sustained loop into a playable method, and checks that a stored recipe
 * still fits the band layout its sample rate gives. bandFirstBins and the two version functions
 * derive the layout; buildRecipe stores it with the spectra, has the band loops built from that
 * recipe, and sets one gain from their sum. buildMovingRecipe corrects the band levels first, goes
 * through buildRecipe, and then replaces its single flat frame with the measured envelopes.
 * checkRecipe recomputes the same layout and compares it exactly, so a change to the layout
 * functions also makes recipes stored earlier fail the check.
 */
#include "making/RecipeBuilding.h"

#include "making/BandAnalysis.h"
#include "making/BandLoops.h"
#include "making/RunTasks.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// Same limit as Recipe::maxVersions; the two have to move together.
constexpr int maxVersionsPerBand = 6;
constexpr int shortestHalvedVersion = 2048;
constexpr double staticFrameSeconds = 0.01;
// The loops' summed peak may reach this after the gain; the single-precision value, as the gain is a float.
constexpr double loudestPeak = (double) 0.89f;
constexpr double minRecipeRate = 8000.0;
constexpr double maxRecipeRate = 768000.0;
constexpr int shortestMethodLoop = 131072;
constexpr int shortestOnsetLoop = 65536;
// The left share of a band is kept away from 0 and 1 so that the side gains stay finite.
constexpr double extremeShare = 1e-6;
// The cap takes effect once a side's wanted share is more than 16 times its share in the loop, as
// the gain is the root of that quotient.
constexpr double largestSideGain = 4.0;
constexpr double unchangedGain = 1e-4;

// Pools the samples of all channels into one level. A buffer without samples gives 0, because the
// divisor is never below 1.
double bufferRms (const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels(), samples = buffer.getNumSamples();
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < samples; ++i)
            sum += (double) x[i] * x[i];
    }
    const double count = (double) channels * samples;
    return std::sqrt (sum / (count < 2.0 ? 1.0 : count));
}

double channelMeanSquare (const juce::AudioBuffer<float>& buffer, int channel)
{
    const float* x = buffer.getReadPointer (channel);
    const int samples = buffer.getNumSamples();
    double sum = 0.0;
    for (int i = 0; i < samples; ++i)
        sum += (double) x[i] * x[i];
    return samples > 0 ? sum / samples : 0.0;
}

// Only exact zeros count as silence, so a band with the faintest content is still summed. A buffer
// without samples is silent.
bool isSilent (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (x[i] != 0.0f)
                return false;
    }
    return true;
}

// True when bin i of an n-point grid lies at or above the edge: the one comparison every band split uses.
bool reaches (int64_t bin, double sampleRate, int n, double edge) noexcept
{
    return (double) bin * sampleRate / n >= edge;
}
} // namespace

// Returns bands + 1 bin indices, band b covering first[b] up to but not including first[b + 1].
// The outer bands take whatever lies beyond the outer edges: band 0 starts at firstBin whatever
// edges[0] is, and the last band runs to the end of the spectrum. With n = 131072 at 48000 Hz an
// edge of 100 Hz gives 273.07, so the band starts at bin 274 (100.34 Hz), while bin 273 (99.98 Hz)
// stays below.
std::vector<int32_t> bandFirstBins (int bins, int firstBin, int n, double sampleRate, const std::vector<double>& edges)
{
    const int bands = (int) edges.size() - 1;
    if (bands < 1)
        return { firstBin };

    // The end never falls below firstBin, which keeps the clamp's range valid; an edge above the
    // spectrum then leaves its band empty.
    const int64_t end = std::max (bins, firstBin);
    std::vector<int32_t> first ((size_t) bands + 1);
    first[0] = firstBin;
    for (int b = 1; b < bands; ++b)
    {
        // The bins below band b are those that do not reach its low edge; the comparison only grows with the
        // bin, so the estimate is moved to the exact first bin that reaches it.
        const double estimate = std::ceil (edges[(size_t) b] * n / sampleRate);
        auto i = (int64_t) std::clamp (estimate, (double) firstBin, (double) end);
        while (i > firstBin && reaches (i - 1, sampleRate, n, edges[(size_t) b]))
            --i;
        while (i < end && ! reaches (i, sampleRate, n, edges[(size_t) b]))
            ++i;
        first[(size_t) b] = (int32_t) i;
    }
    first[(size_t) bands] = (int32_t) end;
    return first;
}

// Counts up while half the sample rate, halved v times, still lies above the band's low edge. At
// 48000 Hz a band from 1000 Hz passes 12000, 6000, 3000 and 1500 and stops at 750, which gives 5
// versions.
std::vector<int32_t> methodBandVersions (int n, double sampleRate, const std::vector<double>& edges)
{
    std::vector<int32_t> versions;
    const double nyquist = sampleRate * 0.5;
    for (size_t b = 0; b + 1 < edges.size(); ++b)
    {
        int v = 1;
        while (v < maxVersionsPerBand && nyquist / std::exp2 (v) > edges[b])
            ++v;
        // Takes versions away until n >> (v - 1) is at least 2048: with n = 8192, 5 versions
        // become 3. From n = 65536 upwards even 6 versions pass, so only shorter loops are
        // affected.
        while (v > 1 && (n >> (v - 1)) < shortestHalvedVersion)
            --v;
        versions.push_back (v);
    }
    return versions;
}

// The same halving rule as for methods but without the length floor, which would change nothing at
// the lengths checkRecipe accepts for an attack: 65536 >> 5 is still 2048.
std::vector<int32_t> onsetBandVersions (double sampleRate, const std::vector<double>& edges)
{
    std::vector<int32_t> versions;
    const double nyquist = sampleRate / 2.0;
    for (size_t b = 0; b + 1 < edges.size(); ++b)
    {
        int v = 1;
        while (v < maxVersionsPerBand && edges[b] < nyquist / std::exp2 (v))
            ++v;
        versions.push_back (v);
    }
    return versions;
}

juce::String buildRecipe (Method& method, LoopSpectra spectra, int n, double sampleRate,
                          const std::vector<double>& edges, AnalysisWorkers& workers,
                          const juce::AudioBuffer<float>& remainder)
{
    // Cleared first and set again only as the last step, so every early return leaves the method
    // marked as unavailable.
    method.available = false;
    method.phaseBandLoops.clear();
    method.bandLoops.clear();
    method.banded = true;
    method.length = n;
    method.sampleRate = sampleRate;
    method.bandLowHz.clear();

    try
    {
        auto& recipe = method.recipe;
        // Starting from an empty recipe drops a phase layer left by an earlier build. The new one
        // is taken over only when both of its channels are present.
        recipe = Recipe {};
        recipe.length = n;
        recipe.mid = std::move (spectra.mid);
        recipe.side = std::move (spectra.side);
        if (! spectra.phaseMid.empty() && ! spectra.phaseSide.empty())
        {
            recipe.phaseMid = std::move (spectra.phaseMid);
            recipe.phaseSide = std::move (spectra.phaseSide);
        }
        recipe.firstBin = bandFirstBins ((int) recipe.mid.size(), 0, n, sampleRate, edges);
        recipe.versions = methodBandVersions (n, sampleRate, edges);
        for (size_t b = 0; b < recipe.versions.size(); ++b)
            method.bandLowHz.push_back ((float) edges[b]);

        // The loops MAKE plays are built from the recipe's own copies, exactly as a reload rebuilds them.
        if (auto problem = buildBandLoops (recipe, method.bandLoops, method.phaseBandLoops, workers, nullptr);
            problem.isNotEmpty())
            return problem;

        // The bands' first versions summed, band after band in every sample, in chunks side by side. As the
        // framework adds into a cleared buffer, the left channel starts as a copy of the first band heard and the
        // right one as zeros.
        constexpr int chunkSamples = 65536;
        const auto bandCount = method.bandLoops.size();
        // One char per band rather than bool: the tasks write their entries at the same time, and
        // vector<bool> would pack neighbouring bands into shared bytes.
        std::vector<char> heard (bandCount);
        runTasks (workers, (int) bandCount, [&] (int b, RealFFT&)
        {
            heard[(size_t) b] = isSilent (method.bandLoops[(size_t) b].front()) ? 0 : 1;
        });
        juce::AudioBuffer<float> sum (2, n);
        // The write pointers are fetched once before the tasks start, as getWritePointer also
        // changes the buffer's own cleared flag.
        float* const sumChannels[] { sum.getWritePointer (0), sum.getWritePointer (1) };
        const int chunksPerChannel = (n + chunkSamples - 1) / chunkSamples;
        // Tasks are numbered channel first, then chunk. With n = 131072 there are 2 chunks per
        // channel and 4 tasks, and task 3 is the right channel from sample 65536. No two tasks
        // write the same samples, so the sum needs no lock.
        runTasks (workers, 2 * chunksPerChannel, [&] (int task, RealFFT&)
        {
            const int c = task / chunksPerChannel;
            const int start = (task % chunksPerChannel) * chunkSamples;
            const int count = std::min (chunkSamples, n - start);
            float* out = sumChannels[c] + start;
            bool copied = false;
            if (c == 1)
                juce::FloatVectorOperations::clear (out, count);
            for (size_t b = 0; b < bandCount; ++b)
            {
                if (heard[b] == 0)
                    continue;
                const float* in = method.bandLoops[b].front().getReadPointer (c, start);
                if (c == 0 && ! copied)
                    juce::FloatVectorOperations::copy (out, in, count);
                else
                    juce::FloatVectorOperations::add (out, in, count);
                copied = true;
            }
            // The buffer's memory starts uninitialised, so a left chunk that no band was copied
            // into has to be zeroed here.
            if (c == 0 && ! copied)
                juce::FloatVectorOperations::clear (out, count);
        });

        const auto bands = method.bandLoops.size();
        // A static method is one frame with factor 1 for each band. buildMovingRecipe overwrites
        // these fields after this function has succeeded.
        method.numFrames = 1;
        method.frameSeconds = staticFrameSeconds;
        method.envelope.assign (bands, 1.0f);
        method.envelopeLeft.clear();
        method.envelopeRight.clear();
        method.pitchCents.clear();
        method.wobbleCents = 0.0f;

        // The gain brings the summed loops to the level of the remainder; the small addend keeps
        // the division defined when the sum is silent.
        const double ratio = bufferRms (remainder) / (bufferRms (sum) + 1e-12);
        double peak = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (sum.getReadPointer (c), n);
            peak = std::max ({ peak, (double) -range.getStart(), (double) range.getEnd() });
        }
        // The peak limit wins over the level match. With a ratio of 2 and a peak of 0.5 the result
        // would reach 1.0, so the gain becomes 0.89 / 0.5 = 1.78 instead.
        method.gain = (float) (peak * ratio > loudestPeak ? loudestPeak / peak : ratio);
        method.available = true;
        return {};
    }
    catch (const std::bad_alloc&)
    {
        method.bandLoops.clear();
        method.phaseBandLoops.clear();
        return loopsOutOfMemoryMessage;
    }
}

juce::String buildMovingRecipe (Method& method, LoopSpectra spectra, double sampleRate,
                                const std::vector<double>& edges, const MovingEnvelopes& movement,
                                AnalysisWorkers& workers, const juce::AudioBuffer<float>& remainder)
{
    // The levels are corrected before the build because the recipe keeps these spectra and the
    // loops are made from them. The phase layer gets the same ratios, so both tables stay matched.
    correctBandLevels (spectra.mid, spectra.side, movingLoopLength, sampleRate, edges, movement.movingLevelRatios,
                       workers);
    if (! spectra.phaseMid.empty() && ! spectra.phaseSide.empty())
        correctBandLevels (spectra.phaseMid, spectra.phaseSide, movingLoopLength, sampleRate, edges,
                           movement.movingLevelRatios, workers);

    if (auto problem = buildRecipe (method, std::move (spectra), movingLoopLength, sampleRate, edges, workers, remainder);
        problem.isNotEmpty())
        return problem;

    try
    {
        method.numFrames = movement.numFrames;
        method.frameSeconds = movement.frameSeconds;
        method.envelope.assign (movement.envelope.begin(), movement.envelope.end());
        method.pitchCents.assign (movement.pitchCents.begin(), movement.pitchCents.end());

        float wobble = 0.0f;
        for (float cents : method.pitchCents)
            wobble = std::max (wobble, std::abs (cents));
        // The largest distance from the base pitch in either direction, 0 when there is no pitch
        // curve.
        method.wobbleCents = wobble;

        method.envelopeLeft.clear();
        method.envelopeRight.clear();

        const size_t bands = method.bandLoops.size();
        const size_t cells = (size_t) std::max (0, method.numFrames) * bands;
        // Without a share for every frame and band the method still succeeds: the side envelopes
        // stay empty and the common envelope stands alone.
        if (movement.stereoShare.empty() || movement.stereoShare.size() != cells || method.envelope.size() != cells)
            return {};

        // Both sides start as the common envelope, so bands and cells skipped below keep its
        // value.
        auto left = method.envelope, right = method.envelope;
        bool changed = false;
        for (size_t b = 0; b < bands; ++b)
        {
            const auto& loop = method.bandLoops[b].front();
            if (loop.getNumSamples() == 0 || loop.getNumChannels() < 2)
                continue;
            const double pl = channelMeanSquare (loop, 0);
            const double pr = channelMeanSquare (loop, 1);
            if (! (pl + pr > 0.0))
                continue;

            // The left channel's part of the loop's own power, against which the wanted share is
            // measured.
            const double own = std::clamp (pl / (pl + pr), extremeShare, 1.0 - extremeShare);
            for (size_t f = 0; f < (size_t) method.numFrames; ++f)
            {
                const size_t i = f * bands + b;
                const double share = movement.stereoShare[i];
                // A negative share marks a cell without a stereo measurement.
                if (share < 0.0)
                    continue;
                // Gains go by the root since shares are of power. With own = 0.5 and share = 0.8
                // the left gain is 1.265 and the right 0.632; the band's total power stays the
                // same unless the cap takes effect.
                const double gl = std::min (std::sqrt (share / own), largestSideGain);
                const double gr = std::min (std::sqrt ((1.0 - share) / (1.0 - own)), largestSideGain);
                left[i] = (float) (method.envelope[i] * gl);
                right[i] = (float) (method.envelope[i] * gr);
                changed = changed || std::abs (gl - 1.0) > unchangedGain || std::abs (gr - 1.0) > unchangedGain;
            }
        }

        // One cell beyond the threshold is enough to store both envelopes in full; otherwise both
        // remain empty.
        if (changed)
        {
            method.envelopeLeft = std::move (left);
            method.envelopeRight = std::move (right);
        }
        return {};
    }
    catch (const std::bad_alloc&)
    {
        // buildRecipe has already set the flag by now, so it has to be withdrawn along with the
        // loops.
        method.available = false;
        method.bandLoops.clear();
        method.phaseBandLoops.clear();
        return loopsOutOfMemoryMessage;
    }
}

// Returns an empty string for a recipe that fits, otherwise the first mismatch found. The rate is
// checked before band edges are made from it, and isValid comes before the bins and versions are
// compared.
juce::String checkRecipe (const Recipe& recipe, double sampleRate, RecipeUse use)
{
    // Written as a negated range test so that a NaN rate is refused too.
    if (! (sampleRate >= minRecipeRate && sampleRate <= maxRecipeRate))
        return "The sound's sample rate lies outside " + juce::String (minRecipeRate, 0) + " to "
               + juce::String (maxRecipeRate, 0) + " Hz.";

    const int shortest = use == RecipeUse::method ? shortestMethodLoop : shortestOnsetLoop;
    if (recipe.length < shortest || recipe.length > Recipe::maxLength || ! juce::isPowerOfTwo (recipe.length))
        return "The recipe's loop length of " + juce::String (recipe.length) + " samples is not one MAKE builds.";

    const auto edges = makeBandEdges (sampleRate);
    const int bands = (int) edges.size() - 1;
    if (recipe.numBands() != bands)
        return "The recipe has " + juce::String (recipe.numBands()) + " bands where "
               + juce::String (sampleRate, 0) + " Hz has " + juce::String (bands) + ".";

    if (! recipe.isValid())
        return "The recipe's spectra or bands do not fit its loop length.";
    if (use == RecipeUse::onset && recipe.hasPhaseLayer())
        return "The attack's recipe has a phase layer.";

    const int bins = recipe.length / 2 + 1;
    // A method's bands start at bin 0, an attack's at bin 1, which leaves out the constant
    // component.
    if (recipe.firstBin != bandFirstBins (bins, use == RecipeUse::method ? 0 : 1, recipe.length, sampleRate, edges))
        return "The recipe's bands do not start at the bins its sample rate gives.";

    const auto versions = use == RecipeUse::method ? methodBandVersions (recipe.length, sampleRate, edges)
                                                   : onsetBandVersions (sampleRate, edges);
    if (recipe.versions != versions)
        return "The recipe's band versions do not match its sample rate.";
    return {};
}
} // namespace vt
