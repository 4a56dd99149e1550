#include "making/BandLoops.h"

#include "making/RecipeBuilding.h"
#include "platform/LargeTableMemory.h"
#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

namespace vt
{
namespace
{
// Halved versions shorter than this would not carry the band's low frequencies well enough to be worth it.
constexpr int shortestHalvedVersion = 2048;
constexpr double silentMeanSquare = 1e-20;

using Bin = std::complex<float>;

int versionsBuilt (int n, int versionCount) noexcept
{
    int v = 0;
    while (v < versionCount && (v == 0 || (n >> v) >= shortestHalvedVersion))
        ++v;
    return v;
}

// The samples the versions of a band take: n >> v for every version built, once per channel kept.
size_t bandFloats (int n, int versionCount, int channelsKept = 2) noexcept
{
    size_t floats = 0;
    for (int v = 0; v < versionsBuilt (n, versionCount); ++v)
        floats += (size_t) channelsKept * (size_t) (n >> v);
    return floats;
}

// Where the side of bins [from, to) is silent (any mono recording), left and right are the same loop: both
// channels then refer to one block of samples, which halves the band's memory and changes no value read.
bool sideIsSilent (const std::vector<std::complex<float>>& side, int from, int to) noexcept
{
    const auto end = std::min ((size_t) std::max (0, to), side.size());
    for (auto k = (size_t) std::max (0, from); k < end; ++k)
        if (side[k] != std::complex<float> {})
            return false;
    return true;
}

int channelsKept (const std::vector<std::complex<float>>& side, int from, int to, ChannelSharing sharing) noexcept
{
    return sharing == ChannelSharing::whereSideIsSilent && sideIsSilent (side, from, to) ? 1 : 2;
}

// A gain on every sample of a version, once on samples both channels share.
void applyGainOnce (juce::AudioBuffer<float>& version, float gain)
{
    if (version.getNumChannels() == 2 && version.getReadPointer (0) == version.getReadPointer (1))
        version.applyGain (0, 0, version.getNumSamples(), gain);
    else
        version.applyGain (gain);
}

// The versions of the bins [from, to) of mid and side; every other bin counts as zero. Filling only the
// band's bins gives the same bits as transforming a zero-padded copy of the band. transforms[v] is the
// inverse transform of size n >> v; running one needs no state of its own, so threads may share it. The
// inverse real transform reads only bins 0 .. size / 2, so the upper half is never mirrored; the work area is
// the calling thread's scratch, reused from task to task so that no task maps fresh memory for it. With
// destination (bandFloats values) the versions refer to it, version after version, channel after channel;
// without, each version owns its samples. With one channel kept, only the left channel is transformed and
// both channels refer to it.
std::vector<juce::AudioBuffer<float>> versionsOfBins (const Bin* mid, const Bin* side, int from, int to, int n,
                                                      const juce::dsp::FFT* const* transforms, int versionCount,
                                                      RealFFT& scratchOwner, float* destination, int channelsKept = 2)
{
    std::vector<juce::AudioBuffer<float>> versions;

    const int count = versionsBuilt (n, versionCount);
    jassert (destination != nullptr || channelsKept == 2);
    if (destination != nullptr)
        prefaultLargeTable (destination, bandFloats (n, versionCount, channelsKept));
    for (int v = 0; v < count; ++v)
    {
        const int size = n >> v;
        const int half = size / 2;
        const auto scale = (float) ((double) size / n);
        const auto& transform = *transforms[v];
        if (destination != nullptr)
        {
            float* const channels[] { destination, channelsKept == 2 ? destination + size : destination };
            versions.emplace_back (channels, 2, size);
            destination += (size_t) channelsKept * (size_t) size;
        }
        else
        {
            versions.emplace_back (2, size);
        }
        auto& version = versions.back();
        // The framework asks for room for 2 x size values, though it reads and writes only the first
        // size + 2 of them.
        float* work = scratchOwner.scratch (2 * (size_t) size);

        for (int channel = 0; channel < channelsKept; ++channel)
        {
            // Every bin outside the band is zero; those inside are all written below.
            const int first = std::clamp (from, 0, half + 1);
            const int end = std::clamp (to, first, half + 1);
            std::fill (work, work + 2 * (size_t) first, 0.0f);
            std::fill (work + 2 * (size_t) end, work + size + 2, 0.0f);
            for (int k = first; k < end; ++k)
            {
                Bin c = channel == 0 ? mid[k] + side[k] : mid[k] - side[k];
                if (k == half && v >= 1)
                    c = {};
                if (k == 0 || k == half)
                    c.imag (0.0f);
                work[2 * (size_t) k] = c.real();
                work[2 * (size_t) k + 1] = c.imag();
            }

            transform.performRealOnlyInverseTransform (work);

            float* out = version.getWritePointer (channel);
            for (int t = 0; t < size; ++t)
                out[t] = scale * work[(size_t) t];
        }
    }
    return versions;
}

double meanSquare (const float* x, int count) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) x[i] * x[i];
    return count > 0 ? sum / count : 0.0;
}

juce::String failureSentence (std::exception_ptr failure)
{
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::bad_alloc&)
    {
        return loopsOutOfMemoryMessage;
    }
    catch (const std::length_error&)
    {
        return loopsOutOfMemoryMessage;
    }
    catch (...)
    {
        return "The loops could not be built.";
    }
}

bool holdsFrames (size_t values, int64_t frames, size_t bands) noexcept
{
    return frames >= 0 && values == (size_t) frames * bands;
}

// Everything the engine reads of a loaded method besides its loops.
juce::String checkMethod (const Method& m)
{
    if (auto problem = checkRecipe (m.recipe, m.sampleRate, RecipeUse::method); problem.isNotEmpty())
        return problem;

    const size_t bands = m.recipe.versions.size();
    if (m.length != m.recipe.length)
        return "The method's loop length differs from its recipe's.";
    if (m.bandLowHz.size() != bands)
        return "The method counts its bands differently from its recipe.";
    if (m.numFrames < 1 || (m.banded && ! holdsFrames (m.envelope.size(), m.numFrames, bands)))
        return "The method's envelope does not hold one value per frame and band.";
    if (! m.pitchCents.empty() && ! holdsFrames (m.pitchCents.size(), m.numFrames, 1))
        return "The method's pitch does not hold one value per frame.";
    if (m.envelopeLeft.size() != m.envelopeRight.size()
        || (! m.envelopeLeft.empty() && m.envelopeLeft.size() != m.envelope.size()))
        return "The method's left and right envelopes do not match its envelope.";
    return {};
}

juce::String checkOnset (const Onset& o, double sampleRate)
{
    if (auto problem = checkRecipe (o.recipe, sampleRate, RecipeUse::onset); problem.isNotEmpty())
        return problem;

    const size_t bands = o.recipe.versions.size();
    if (o.length != o.recipe.length)
        return "The attack's loop length differs from its recipe's.";
    if (o.bandLowHz.size() != bands)
        return "The attack counts its bands differently from its recipe.";
    if (! holdsFrames (o.shape.size(), o.numFrames, bands) || ! holdsFrames (o.gains.size(), o.numFrames, bands))
        return "The attack's shape or gains do not hold one value per frame and band.";
    if (! o.cents.empty() && ! holdsFrames (o.cents.size(), o.numFrames, 1))
        return "The attack's pitch does not hold one value per frame.";
    if (o.taperFrames < 1)
        return "The attack hands over to the loop in less than one frame.";
    return {};
}
} // namespace

std::vector<juce::AudioBuffer<float>> buildBandVersions (const std::vector<std::complex<float>>& mid,
                                                         const std::vector<std::complex<float>>& side, int n,
                                                         RealFFT& fft, int versionCount)
{
    const int bins = (int) std::min (mid.size(), side.size());
    jassert (bins == n / 2 + 1);
    std::vector<const juce::dsp::FFT*> transforms;
    for (int v = 0; v < versionsBuilt (n, versionCount); ++v)
        transforms.push_back (&fft.fftOfSize (n >> v));
    return versionsOfBins (mid.data(), side.data(), 0, std::min (bins, n / 2 + 1), n, transforms.data(), versionCount, fft,
                           nullptr);
}

juce::String buildBandLoops (const Recipe& recipe, BandLoopTable& mainTable, BandLoopTable& phaseTable,
                             AnalysisWorkers& workers, std::vector<float>* gains, ChannelSharing sharing)
{
    mainTable.clear();
    phaseTable.clear();
    if (! recipe.isValid())
        return "The sound's recipe is malformed, so its loops cannot be built.";

    try
    {
        const int bands = recipe.numBands();
        const int n = recipe.length;
        const bool withPhase = ! recipe.phaseMid.empty() && ! recipe.phaseSide.empty();

        mainTable.resize ((size_t) bands);
        if (withPhase)
            phaseTable.resize ((size_t) bands);

        // Each layer's versions live in one block, band after band, so that they fault in by huge pages.
        const int layers = withPhase ? 2 : 1;
        std::vector<int> kept ((size_t) (layers * bands));
        std::vector<size_t> bandStart ((size_t) (layers * (bands + 1)), 0);
        for (int layer = 0; layer < layers; ++layer)
        {
            const auto& side = layer == 0 ? recipe.side : recipe.phaseSide;
            size_t* start = bandStart.data() + layer * (bands + 1);
            for (int b = 0; b < bands; ++b)
            {
                const int channels = channelsKept (side, recipe.firstBin[(size_t) b], recipe.firstBin[(size_t) b + 1], sharing);
                kept[(size_t) (layer * bands + b)] = channels;
                start[b + 1] = start[b] + bandFloats (n, recipe.versions[(size_t) b], channels);
            }
        }
        std::shared_ptr<float> blocks[] { allocateLargeTable (bandStart[(size_t) bands]),
                                          withPhase ? allocateLargeTable (bandStart.back()) : nullptr };
        mainTable.samples = blocks[0];
        phaseTable.samples = blocks[1];

        // The framework plans each transform under one process-wide lock, at tens of milliseconds for the long
        // sizes; every task therefore runs the calling thread's transforms instead of planning its own.
        const int deepest = versionsBuilt (n, *std::max_element (recipe.versions.begin(), recipe.versions.end()));
        std::vector<const juce::dsp::FFT*> transforms;
        for (int v = 0; v < deepest; ++v)
            transforms.push_back (&workers.callerFFT().fftOfSize (n >> v));

        // The longest tasks (the low bands, which keep the most versions) first, so none is left to run alone
        // at the end.
        std::vector<int> order ((size_t) (layers * bands));
        std::iota (order.begin(), order.end(), 0);
        const auto floatsOf = [&] (int task)
        {
            const int layer = task / bands, b = task % bands;
            return bandStart[(size_t) (layer * (bands + 1) + b + 1)] - bandStart[(size_t) (layer * (bands + 1) + b)];
        };
        std::stable_sort (order.begin(), order.end(), [&] (int x, int y) { return floatsOf (x) > floatsOf (y); });

        const auto outcome = workers.run ((int) order.size(), [&] (int index, RealFFT& threadFFT)
        {
            const int task = order[(size_t) index];
            const int b = task % bands;
            const bool main = task < bands;
            const auto& mid = main ? recipe.mid : recipe.phaseMid;
            const auto& side = main ? recipe.side : recipe.phaseSide;

            const int layer = main ? 0 : 1;
            auto versions = versionsOfBins (mid.data(), side.data(), recipe.firstBin[(size_t) b],
                                            recipe.firstBin[(size_t) b + 1], n, transforms.data(),
                                            recipe.versions[(size_t) b], threadFFT,
                                            blocks[layer].get() + bandStart[(size_t) (layer * (bands + 1) + b)],
                                            kept[(size_t) (layer * bands + b)]);

            if (recipe.powerOne)
            {
                const auto& top = versions.front();
                const double ms = (meanSquare (top.getReadPointer (1), n) + meanSquare (top.getReadPointer (0), n)) / 2.0;
                if (ms > silentMeanSquare)
                {
                    const auto factor = (float) (1.0 / std::sqrt (ms));
                    for (auto& version : versions)
                        applyGainOnce (version, factor);
                }
                else
                {
                    for (auto& version : versions)
                        version.clear();
                    // Only the main layer's task owns the band's column, so two tasks never write it.
                    if (main && gains != nullptr)
                        for (size_t i = (size_t) b; i + (size_t) bands - (size_t) b <= gains->size(); i += (size_t) bands)
                            (*gains)[i] = 0.0f;
                }
            }

            (main ? mainTable : phaseTable)[(size_t) b] = std::move (versions);
        });

        if (! outcome.succeeded())
        {
            mainTable.clear();
            phaseTable.clear();
            return failureSentence (outcome.firstFailure);
        }
        return {};
    }
    catch (...)
    {
        mainTable.clear();
        phaseTable.clear();
        return failureSentence (std::current_exception());
    }
}

size_t loopTableBytes (const Recipe& recipe) noexcept
{
    if (! recipe.isValid())
        return 0;
    size_t floats = 0;
    for (const auto* side : { &recipe.side, &recipe.phaseSide })
    {
        if (side == &recipe.phaseSide && ! recipe.hasPhaseLayer())
            break;
        for (size_t b = 0; b < recipe.versions.size(); ++b)
            floats += bandFloats (recipe.length, recipe.versions[b],
                                  channelsKept (*side, recipe.firstBin[b], recipe.firstBin[b + 1],
                                                ChannelSharing::whereSideIsSilent));
    }
    return floats * sizeof (float);
}

size_t rebuildBytes (const LoopSet& sound, int threads) noexcept
{
    // Besides the tables: the transforms of every size the versions use, kept for the whole rebuild, the two
    // complex buffers the framework plans each one with, and each thread's work area of twice the longest loop
    // (the framework's inverse transform asks for that much).
    std::vector<int> sizes;
    int longest = 0;
    const auto addRecipe = [&] (const Recipe& recipe) {
        if (! recipe.isValid())
            return;
        longest = std::max (longest, recipe.length);
        const int deepest = versionsBuilt (recipe.length, *std::max_element (recipe.versions.begin(), recipe.versions.end()));
        for (int v = 0; v < deepest; ++v)
            sizes.push_back (recipe.length >> v);
    };
    for (const auto& m : sound.methods)
        if (m.available)
            addRecipe (m.recipe);
    if (sound.onset.available)
        addRecipe (sound.onset.recipe);
    std::sort (sizes.begin(), sizes.end());
    sizes.erase (std::unique (sizes.begin(), sizes.end()), sizes.end());

    size_t bytes = loopSetTableBytes (sound);
    for (const int size : sizes)
        bytes += transformBytesPerPoint * (size_t) size;
    bytes += 2 * (size_t) longest * sizeof (std::complex<float>);
    bytes += (size_t) std::max (1, threads) * 2 * (size_t) longest * sizeof (float);
    return bytes;
}

size_t loopSetTableBytes (const LoopSet& sound) noexcept
{
    size_t bytes = 0;
    for (const auto& m : sound.methods)
        if (m.available)
            bytes += loopTableBytes (m.recipe);
    if (sound.onset.available)
        bytes += loopTableBytes (sound.onset.recipe);
    return bytes;
}

juce::String rebuildLoopSet (LoopSet& sound, int threadCount, size_t memoryBudget)
{
    // Everything is checked before anything is built, so a damaged sound costs no memory.
    const Method* rateSource = nullptr;
    for (const auto& m : sound.methods)
    {
        if (! m.available)
            continue;
        if (rateSource == nullptr)
            rateSource = &m;
        if (checkMethod (m).isNotEmpty())
            return damagedSoundMessage;
    }

    // The attack plays at the methods' rate; MAKE never makes an attack without methods.
    if (sound.onset.available
        && (rateSource == nullptr || checkOnset (sound.onset, rateSource->sampleRate).isNotEmpty()))
        return damagedSoundMessage;

    // A recipe of a few megabytes can ask for gigabytes of loops. Fewer threads need less working memory and
    // build the same loops, so the budget takes threads away before it refuses the sound.
    int threads = AnalysisWorkers::threadCountFor (threadCount, juce::SystemStats::getNumCpus());
    while (threads > 1 && rebuildBytes (sound, threads) > memoryBudget)
        --threads;
    if (rebuildBytes (sound, threads) > memoryBudget)
        return damagedSoundMessage;

    try
    {
        AnalysisWorkers workers (threads);

        for (auto& m : sound.methods)
        {
            if (! m.available)
            {
                m.bandLoops.clear();
                m.phaseBandLoops.clear();
                continue;
            }
            if (auto problem = buildBandLoops (m.recipe, m.bandLoops, m.phaseBandLoops, workers, nullptr);
                problem.isNotEmpty())
                return problem;
        }

        auto& onset = sound.onset;
        if (! onset.available)
        {
            onset.bandLoops.clear();
            return {};
        }

        BandLoopTable unusedPhase;
        return buildBandLoops (onset.recipe, onset.bandLoops, unusedPhase, workers, &onset.gains);
    }
    catch (...)
    {
        return failureSentence (std::current_exception());
    }
}
} // namespace vt
