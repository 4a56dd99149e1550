// Band loop tables: the versions of a band, seamless loops, unit power for the attack, and the rebuild of a
// loaded sound, which must refuse damaged data before it builds anything and must give MAKE's own bits.
#include "LoopFixtures.h"
#include "support/LoopSetChecks.h"
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <cmath>
#include <cstring>
#include <fstream>

namespace vt::test
{
namespace
{
// A band spectrum of n / 2 + 1 bins that is zero outside [from, to).
std::pair<Spectrum, Spectrum> bandSpectra (int n, int from, int to, juce::int64 seed)
{
    juce::Random random (seed);
    Spectrum mid ((size_t) n / 2 + 1), side ((size_t) n / 2 + 1);
    for (int k = from; k < to; ++k)
    {
        mid[(size_t) k] = { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f };
        side[(size_t) k] = { 0.3f * (random.nextFloat() - 0.5f), 0.3f * (random.nextFloat() - 0.5f) };
    }
    return { mid, side };
}

// The jump from the last sample into the first, against the RMS of the loop's own steps.
double seamRatio (const float* x, int n)
{
    double steps = 0.0;
    for (int t = 1; t < n; ++t)
        steps += (double) (x[t] - x[t - 1]) * (x[t] - x[t - 1]);
    const double typical = std::sqrt (steps / (n - 1));
    return typical > 0.0 ? std::abs ((double) x[0] - x[n - 1]) / typical : 0.0;
}

Recipe plainRecipe (int n, const std::vector<int32_t>& firstBin, const std::vector<int32_t>& versions, juce::int64 seed)
{
    Recipe r;
    r.length = n;
    auto [mid, side] = bandSpectra (n, 1, n / 2 + 1, seed);
    r.mid = std::move (mid);
    r.side = std::move (side);
    r.firstBin = firstBin;
    r.versions = versions;
    return r;
}
} // namespace

TEST (BandLoops, VersionCountsAndLengths)
{
    struct Row
    {
        int n, asked;
        std::vector<int> lengths;
    };
    const Row rows[] {
        { 131072, 6, { 131072, 65536, 32768, 16384, 8192, 4096 } },
        { 131072, 3, { 131072, 65536, 32768 } },
        { 4096, 6, { 4096, 2048 } },
        { 2048, 3, { 2048 } },
        { 1024, 1, { 1024 } },
    };

    RealFFT fft;
    for (const auto& row : rows)
    {
        const auto [mid, side] = bandSpectra (row.n, 1, 8, 1);
        const auto versions = buildBandVersions (mid, side, row.n, fft, row.asked);
        ASSERT_EQ (versions.size(), row.lengths.size()) << "n " << row.n << ", asked " << row.asked;
        for (size_t v = 0; v < versions.size(); ++v)
        {
            EXPECT_EQ (versions[v].getNumChannels(), 2);
            EXPECT_EQ (versions[v].getNumSamples(), row.lengths[v]) << "n " << row.n << " version " << v;
        }
    }
}

TEST (BandLoops, EachVersionIsTheSameLoopAtHalfTheRate)
{
    const int n = 16384;
    RealFFT fft;
    // Every bin lies below the Nyquist frequency of version 3 (bin 1024).
    const auto [mid, side] = bandSpectra (n, 10, 1000, 2);
    const auto versions = buildBandVersions (mid, side, n, fft, 4);
    ASSERT_EQ (versions.size(), 4u);

    const auto& top = versions[0];
    const float peak = top.getMagnitude (0, n);
    ASSERT_GT (peak, 0.0f);
    for (size_t v = 1; v < versions.size(); ++v)
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < versions[v].getNumSamples(); ++t)
                ASSERT_NEAR (versions[v].getSample (c, t), top.getSample (c, t << v), 1e-5f * peak)
                    << "version " << v << " channel " << c << " sample " << t;

    // Left is mid + side and right mid - side: their sum and difference give the two spectra back.
    juce::dsp::FFT forward (14);
    std::vector<float> work (2 * (size_t) n);
    for (int t = 0; t < n; ++t)
        work[(size_t) t] = 0.5f * (top.getSample (0, t) + top.getSample (1, t));
    forward.performRealOnlyForwardTransform (work.data(), true);
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_NEAR (std::abs (std::complex<float> (work[2 * (size_t) k], work[2 * (size_t) k + 1]) - mid[(size_t) k]),
                     0.0f, 1e-4f) << "bin " << k;
}

TEST (BandLoops, DeeperVersionsDropTheBinsAboveTheirNyquist)
{
    const int n = 8192;
    RealFFT fft;
    const auto [mid, side] = bandSpectra (n, 900, 1200, 3);
    const auto versions = buildBandVersions (mid, side, n, fft, 3);
    ASSERT_EQ (versions.size(), 3u);

    // Version 2 (2048 samples, Nyquist at bin 1024 of the full grid) keeps only bins 900 .. 1023.
    std::vector<float> work (2 * 2048);
    juce::dsp::FFT forward (11);
    std::copy_n (versions[2].getReadPointer (0), 2048, work.begin());
    forward.performRealOnlyForwardTransform (work.data(), true);
    const float scale = 2048.0f / n;
    for (int k = 0; k <= 1024; ++k)
    {
        const std::complex<float> got (work[2 * (size_t) k], work[2 * (size_t) k + 1]);
        const auto expected = k < 900 || k >= 1024 ? std::complex<float> {} : scale * (mid[(size_t) k] + side[(size_t) k]);
        ASSERT_NEAR (std::abs (got - expected), 0.0f, 1e-4f) << "bin " << k;
    }
}

TEST (BandLoops, MadeLoopsAreSeamless)
{
    const auto* sound = &sharedTestSound();
    int loops = 0;
    for (const auto* table : { &sound->methods[0].bandLoops, &sound->methods[0].phaseBandLoops,
                               &sound->methods[1].bandLoops, &sound->onset.bandLoops })
        for (const auto& band : *table)
            for (const auto& version : band)
                for (int c = 0; c < 2; ++c)
                {
                    const float* x = version.getReadPointer (c);
                    ASSERT_LT (seamRatio (x, version.getNumSamples()), 4.0) << "loop " << loops;
                    ++loops;
                }
    EXPECT_GT (loops, 200);

    // The measure does find a seam: the lowest band's loop cut short by a tenth jumps at its end.
    const auto& low = sound->methods[0].bandLoops[1][0];
    EXPECT_GT (seamRatio (low.getReadPointer (0), low.getNumSamples() * 9 / 10), 10.0);
}

TEST (BandLoops, PowerOneScalesBandsAndSilencesEmptyOnes)
{
    const int n = 4096, bands = 4, frames = 3;
    // Band 1 has no bins; band 3 has bins whose spectrum is zero.
    auto recipe = plainRecipe (n, { 0, 100, 100, 600, 2049 }, { 2, 2, 2, 1 }, 4);
    for (int k = 600; k < 2049; ++k)
        recipe.mid[(size_t) k] = recipe.side[(size_t) k] = {};
    recipe.powerOne = true;

    std::vector<float> gains ((size_t) (frames * bands), 0.7f);
    gains.push_back (0.9f);  // a partial row is left alone
    BandLoopTable main, phase;
    AnalysisWorkers workers (3);
    ASSERT_EQ (buildBandLoops (recipe, main, phase, workers, &gains), juce::String());
    ASSERT_EQ (main.size(), (size_t) bands);
    EXPECT_TRUE (phase.empty());

    for (int b = 0; b < bands; ++b)
    {
        const bool silent = b == 1 || b == 3;
        const auto& top = main[(size_t) b][0];
        double power = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < n; ++t)
                power += (double) top.getSample (c, t) * top.getSample (c, t);
        EXPECT_NEAR (power / (2.0 * n), silent ? 0.0 : 1.0, 1e-5) << "band " << b;
        for (const auto& version : main[(size_t) b])
        {
            if (silent)
            {
                EXPECT_EQ (version.getMagnitude (0, version.getNumSamples()), 0.0f) << "band " << b;
            }
        }

        for (int f = 0; f < frames; ++f)
            EXPECT_EQ (gains[(size_t) (f * bands + b)], silent ? 0.0f : 0.7f) << "frame " << f << " band " << b;
    }
    EXPECT_EQ (gains.back(), 0.9f);
}

TEST (BandLoops, ThePhaseLayerHasTheMainLayersShape)
{
    const int n = 8192;
    auto recipe = plainRecipe (n, { 0, 50, 300, 4097 }, { 3, 2, 1 }, 5);
    AnalysisWorkers workers (2);
    BandLoopTable main, phase;
    ASSERT_EQ (buildBandLoops (recipe, main, phase, workers, nullptr), juce::String());
    EXPECT_EQ (main.size(), 3u);
    EXPECT_TRUE (phase.empty());

    recipe.phaseMid = plainRecipe (n, recipe.firstBin, recipe.versions, 6).mid;
    recipe.phaseSide = plainRecipe (n, recipe.firstBin, recipe.versions, 7).side;
    ASSERT_EQ (buildBandLoops (recipe, main, phase, workers, nullptr), juce::String());
    ASSERT_EQ (phase.size(), main.size());
    for (size_t b = 0; b < main.size(); ++b)
    {
        ASSERT_EQ (phase[b].size(), main[b].size());
        for (size_t v = 0; v < main[b].size(); ++v)
            EXPECT_EQ (phase[b][v].getNumSamples(), main[b][v].getNumSamples());
        EXPECT_FALSE (sameBits (BandLoopTable { phase[b] }, BandLoopTable { main[b] }));
    }

    // A malformed recipe builds nothing and says so.
    recipe.phaseSide.pop_back();
    EXPECT_TRUE (buildBandLoops (recipe, main, phase, workers, nullptr).isNotEmpty());
    EXPECT_TRUE (main.empty());
    EXPECT_TRUE (phase.empty());
}

//==============================================================================
TEST (RebuildLoopSet, OneThreadAndEightThreadsGiveMakesOwnBits)
{
    const auto* made = &sharedTestSound();
    ASSERT_TRUE (findInvariantBreaks (*made).isEmpty()) << findInvariantBreaks (*made).joinIntoString (" ");

    auto one = storedCopy (*made);
    auto eight = storedCopy (*made);
    ASSERT_EQ (rebuildLoopSet (*one, 1), juce::String());
    ASSERT_EQ (rebuildLoopSet (*eight, 8), juce::String());

    EXPECT_TRUE (sameLoops (*one, *eight));
    EXPECT_TRUE (sameLoops (*one, *made));
    EXPECT_TRUE (findInvariantBreaks (*one).isEmpty()) << findInvariantBreaks (*one).joinIntoString (" ");

    // Tables left in an unavailable method are dropped.
    one->methods[3].bandLoops = made->methods[2].bandLoops;
    ASSERT_EQ (rebuildLoopSet (*one, 2), juce::String());
    EXPECT_TRUE (one->methods[3].bandLoops.empty());
}

TEST (RebuildLoopSet, DamagedOrCraftedDataIsRefusedBeforeAnythingIsBuilt)
{
    const auto stored = storedCopy (sharedTestSound());

    struct Row
    {
        const char* name;
        std::function<void (LoopSet&)> damage;
    };
    const std::vector<Row> rows {
        { "method length differs from its recipe", [] (LoopSet& s) { s.methods[2].length = 131072; } },
        { "envelope one value short", [] (LoopSet& s) { s.methods[1].envelope.pop_back(); } },
        { "no frames", [] (LoopSet& s) { s.methods[0].numFrames = 0; } },
        { "more frames than the envelope", [] (LoopSet& s) { s.methods[1].numFrames = 1 << 30; } },
        { "pitch not per frame", [] (LoopSet& s) { s.methods[1].pitchCents.push_back (0.0f); } },
        { "one stereo envelope", [] (LoopSet& s) { s.methods[0].envelopeLeft = s.methods[0].envelope; } },
        { "bandLowHz short", [] (LoopSet& s) { s.methods[0].bandLowHz.pop_back(); } },
        { "sample rate 0", [] (LoopSet& s) { s.methods[0].sampleRate = 0.0; } },
        { "sample rate not a number", [] (LoopSet& s) { s.methods[0].sampleRate = std::nan (""); } },
        { "sample rate infinite", [] (LoopSet& s) { s.methods[0].sampleRate = HUGE_VAL; } },
        { "made at 48 kHz, stored as 44.1 kHz", [] (LoopSet& s) { s.methods[2].sampleRate = 44100.0; } },
        { "a band version too many", [] (LoopSet& s) { s.methods[0].recipe.versions[20] += 1; } },
        { "a band starting one bin late", [] (LoopSet& s) { s.methods[1].recipe.firstBin[5] += 1; } },
        { "phase spectrum missing", [] (LoopSet& s) { s.methods[0].recipe.phaseSide.clear(); } },
        { "recipe shorter than any loop", [] (LoopSet& s)
          {
              auto& m = s.methods[0];
              m.length = m.recipe.length = 4096;
              m.recipe.mid.resize (2049);
              m.recipe.side.resize (2049);
              m.recipe.phaseMid.clear();
              m.recipe.phaseSide.clear();
              m.recipe.firstBin = bandFirstBins (2049, 0, 4096, 48000.0, makeBandEdges (48000.0));
              m.recipe.versions = methodBandVersions (4096, 48000.0, makeBandEdges (48000.0));
          } },
        { "2^24 samples and 300 bands", [] (LoopSet& s)
          {
              auto& m = s.methods[1];
              m.length = m.recipe.length = 1 << 24;
              m.recipe.mid.assign ((1 << 23) + 1, {});
              m.recipe.side.assign ((1 << 23) + 1, {});
              m.recipe.versions.assign (300, 6);
              m.recipe.firstBin.assign (301, 0);
              m.bandLowHz.assign (300, 0.0f);
              m.numFrames = 1;
              m.envelope.assign (300, 1.0f);
              m.envelopeLeft.clear();
              m.envelopeRight.clear();
              m.pitchCents.clear();
          } },
        { "attack with a phase layer", [] (LoopSet& s) { s.onset.recipe.phaseMid = s.onset.recipe.phaseSide = s.onset.recipe.mid; } },
        { "attack bands counted from bin 0", [] (LoopSet& s) { s.onset.recipe.firstBin[0] = 0; } },
        { "attack length differs", [] (LoopSet& s) { s.onset.length = 131072; } },
        { "attack gains short", [] (LoopSet& s) { s.onset.gains.pop_back(); } },
        { "attack shape long", [] (LoopSet& s) { s.onset.shape.push_back (1.0f); } },
        { "attack pitch not per frame", [] (LoopSet& s) { s.onset.cents = { 1.0f, 2.0f }; } },
        { "attack taper of 0", [] (LoopSet& s) { s.onset.taperFrames = 0; } },
        { "attack without any method", [] (LoopSet& s) { for (auto& m : s.methods) m = Method {}; } },
    };

    for (const auto& row : rows)
    {
        auto damaged = std::make_shared<LoopSet> (*stored);
        row.damage (*damaged);
        EXPECT_EQ (rebuildLoopSet (*damaged, 4), juce::String (damagedSoundMessage)) << row.name;
        for (const auto& m : damaged->methods)
            EXPECT_TRUE (m.bandLoops.empty() && m.phaseBandLoops.empty()) << row.name;
        EXPECT_TRUE (damaged->onset.bandLoops.empty()) << row.name;
    }
}

// Channels that hold samples of their own: a band with a silent side keeps one block for both.
int distinctChannels (const juce::AudioBuffer<float>& version)
{
    int distinct = 0;
    for (int ch = 0; ch < version.getNumChannels(); ++ch)
        if (ch == 0 || version.getReadPointer (ch) != version.getReadPointer (ch - 1))
            ++distinct;
    return distinct;
}

size_t builtTableBytes (const LoopSet& sound)
{
    size_t bytes = 0;
    const auto add = [&bytes] (const BandLoopTable& table)
    {
        for (const auto& band : table)
            for (const auto& version : band)
                bytes += (size_t) distinctChannels (version) * (size_t) version.getNumSamples() * sizeof (float);
    };
    for (const auto& m : sound.methods)
    {
        add (m.bandLoops);
        add (m.phaseBandLoops);
    }
    add (sound.onset.bandLoops);
    return bytes;
}

bool holdsNoTables (const LoopSet& sound)
{
    return builtTableBytes (sound) == 0;
}

TEST (RebuildLoopSet, LoopMemoryIsCountedFromTheRecipesAndBoundedBeforeAnythingIsBuilt)
{
    const auto stored = storedCopy (sharedTestSound());
    const auto tables = loopSetTableBytes (*stored);
    const auto needed = rebuildBytes (*stored, 1);
    ASSERT_GT (tables, (size_t) 0);
    // The transforms, the buffers they are planned with and the threads' work areas count too: a sound whose
    // tables alone fit the budget used to build past it.
    EXPECT_GT (needed, tables);
    EXPECT_LT (rebuildBytes (*stored, 1), rebuildBytes (*stored, 2));

    // At the budget's edge: exactly what it needs is built on one thread, and counted right; one byte less
    // builds nothing, and neither do the tables' bytes alone.
    for (const auto& [budget, builds] : { std::pair { needed, true }, std::pair { needed - 1, false }, std::pair { tables, false } })
    {
        auto sound = std::make_shared<LoopSet> (*stored);
        EXPECT_EQ (rebuildLoopSet (*sound, 4, budget), builds ? juce::String() : juce::String (damagedSoundMessage)) << budget;
        EXPECT_EQ (builtTableBytes (*sound), builds ? tables : 0) << budget;
    }

    // A crafted method with exactly the layout the band analysis gives at 768 kHz, 2^22 samples and a phase
    // layer: 64 MiB of recipe that would build several gigabytes of loops (with a side that is not silent, so
    // every band keeps both channels).
    constexpr double rate = 768000.0;
    constexpr int n = 1 << 22;
    const auto edges = makeBandEdges (rate);
    auto crafted = std::make_shared<LoopSet> (*stored);
    auto& m = crafted->methods[0];
    m.length = m.recipe.length = n;
    m.sampleRate = rate;
    for (auto* spectrum : { &m.recipe.mid, &m.recipe.side, &m.recipe.phaseMid, &m.recipe.phaseSide })
        spectrum->assign (n / 2 + 1, { 1.0f, 0.0f });
    m.recipe.firstBin = bandFirstBins (n / 2 + 1, 0, n, rate, edges);
    m.recipe.versions = methodBandVersions (n, rate, edges);
    m.bandLowHz.assign (m.recipe.versions.size(), 0.0f);
    m.numFrames = 1;
    m.envelope.assign (m.recipe.versions.size(), 1.0f);
    m.envelopeLeft.clear();
    m.envelopeRight.clear();
    m.pitchCents.clear();
    for (size_t i = 1; i < crafted->methods.size(); ++i)
        crafted->methods[i].available = false;
    crafted->onset.available = false;
    ASSERT_EQ (checkRecipe (m.recipe, rate, RecipeUse::method), juce::String()) << "the layout itself passes";
    EXPECT_GT (loopSetTableBytes (*crafted), rebuildMemoryBudget) << loopSetTableBytes (*crafted) / 1048576 << " MiB";
    EXPECT_EQ (rebuildLoopSet (*crafted, 1), juce::String (damagedSoundMessage));
    EXPECT_TRUE (holdsNoTables (*crafted));
}

// Allocation failure is a sentence, not a crash: in a child process whose address space is capped a little
// above what it already uses, rebuilding loops that need far more memory must report it and leave no tables.
// One thread, so that the transforms are planned while memory is still there: the FFT library cannot report
// a failure of its own.
TEST (RebuildLoopSet, RunningOutOfMemoryIsASentence)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory cannot live under an address-space cap";
#else
    // 2^21 samples, 23 bands: over half a gigabyte of loops.
    constexpr double rate = 48000.0;
    constexpr int n = 1 << 21;
    const auto edges = makeBandEdges (rate);
    auto sound = std::make_shared<LoopSet>();
    auto& m = sound->methods[0];
    uint64_t state = makeRandomSeed;
    m.available = true;
    m.banded = true;
    m.length = n;
    m.sampleRate = rate;
    m.numFrames = 1;
    m.recipe.length = n;
    m.recipe.mid = loopSpectrum (n, rate, state);
    m.recipe.side = loopSpectrum (n, rate, state);
    m.recipe.firstBin = bandFirstBins (n / 2 + 1, 0, n, rate, edges);
    m.recipe.versions = methodBandVersions (n, rate, edges);
    for (size_t b = 0; b + 1 < edges.size(); ++b)
        m.bandLowHz.push_back ((float) edges[b]);
    m.envelope.assign (m.bandLowHz.size(), 1.0f);

    const auto rebuildUnderCap = [&]
    {
        long pages = 0;
        std::ifstream ("/proc/self/statm") >> pages;
        const auto limit = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + ((rlim_t) 160 << 20);
        const rlimit cap { limit, limit };
        setrlimit (RLIMIT_AS, &cap);

        const auto result = rebuildLoopSet (*sound, 1);
        const bool ok = result == juce::String (loopsOutOfMemoryMessage) && sound->methods[0].bandLoops.empty();
        std::_Exit (ok ? 0 : 1);
    };

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (rebuildUnderCap(), ::testing::ExitedWithCode (0), "");
#endif
}
} // namespace vt::test

namespace vt::test
{
TEST (BandLoops, EveryVersionsTopBinIsItsOwnNyquist)
{
    // A band reaching the top of the spectrum: version 0 keeps its Nyquist bin (real), each halved version
    // drops the bin at its own Nyquist, which would alias as a half-rate tone.
    const int n = 8192;
    RealFFT fft;
    const auto [mid, side] = bandSpectra (n, 500, n / 2 + 1, 4);
    const auto versions = buildBandVersions (mid, side, n, fft, 3);
    ASSERT_EQ (versions.size(), 3u);
    for (int v = 0; v < 3; ++v)
    {
        const int size = n >> v, half = size / 2;
        std::vector<float> work (2 * (size_t) size);
        juce::dsp::FFT forward (juce::roundToInt (std::log2 (size)));
        std::copy_n (versions[(size_t) v].getReadPointer (0), size, work.begin());
        forward.performRealOnlyForwardTransform (work.data(), true);
        const std::complex<float> top (work[2 * (size_t) half], work[2 * (size_t) half + 1]);
        const float expected = v == 0 ? (mid[(size_t) half] + side[(size_t) half]).real() : 0.0f;
        EXPECT_NEAR (top.real(), (float) size / n * expected, 1e-4f) << "version " << v;
        EXPECT_NEAR (top.imag(), 0.0f, 1e-4f) << "version " << v;
        const std::complex<float> below (work[2 * (size_t) (half - 1)], work[2 * (size_t) (half - 1) + 1]);
        EXPECT_NEAR (std::abs (below - (float) size / n * (mid[(size_t) half - 1] + side[(size_t) half - 1])), 0.0f, 1e-4f)
            << "version " << v << " keeps the bin below";
    }
}
} // namespace vt::test

namespace vt::test
{
// The built versions refer into one block per layer that the table owns: a copy must keep the samples alive
// after the table it was copied from is cleared or gone, and clearing a table lets go of its block.
TEST (BandLoops, ACopiedTableKeepsItsSamplesAfterTheOriginalGoes)
{
    const int n = 8192;
    auto recipe = plainRecipe (n, { 0, 50, 300, 4097 }, { 3, 2, 1 }, 5);
    recipe.phaseMid = plainRecipe (n, recipe.firstBin, recipe.versions, 6).mid;
    recipe.phaseSide = plainRecipe (n, recipe.firstBin, recipe.versions, 7).side;
    AnalysisWorkers workers (2);

    BandLoopTable reference, referencePhase;
    ASSERT_EQ (buildBandLoops (recipe, reference, referencePhase, workers, nullptr), juce::String());

    std::unique_ptr<BandLoopTable> copy, phaseCopy;
    {
        auto method = std::make_unique<Method>();
        ASSERT_EQ (buildBandLoops (recipe, method->bandLoops, method->phaseBandLoops, workers, nullptr), juce::String());
        ASSERT_NE (method->bandLoops.samples, nullptr);
        copy = std::make_unique<BandLoopTable> (method->bandLoops);
        phaseCopy = std::make_unique<BandLoopTable> (method->phaseBandLoops);

        const std::weak_ptr<const float> block = method->bandLoops.samples;
        method->bandLoops.clear();
        EXPECT_EQ (method->bandLoops.samples, nullptr);
        EXPECT_EQ (block.use_count(), 1) << "only the copy holds the block now";
        // The method goes, and its blocks are unmapped unless a copy holds them; then fresh blocks take the
        // memory, so stale references would read other values.
        method.reset();
        BandLoopTable otherMain, otherPhase;
        auto other = plainRecipe (n, recipe.firstBin, recipe.versions, 8);
        ASSERT_EQ (buildBandLoops (other, otherMain, otherPhase, workers, nullptr), juce::String());
    }

    EXPECT_TRUE (sameBits (*copy, reference));
    EXPECT_TRUE (sameBits (*phaseCopy, referencePhase));
    const auto& top = (*copy)[0][0];
    EXPECT_EQ (top.getReadPointer (1), top.getReadPointer (0) + n) << "both channels in the block, one after the other";
}
} // namespace vt::test

namespace vt::test
{
// The builder hands the inverse transform only bins 0 .. size / 2 and reuses its thread's scratch from band to
// band and table to table. Every version must carry the bits of the band's whole mirrored spectrum transformed
// in fresh zeros, also for the band that reaches the top bin and on threads whose scratch a larger transform
// left dirty.
TEST (BandLoops, VersionsHaveTheBitsOfTheWholeMirroredSpectrum)
{
    const int n = 4096;
    const auto mirroredVersion = [n] (const Spectrum& spectrum, int v)
    {
        const int size = n >> v, half = size / 2;
        std::vector<float> work (2 * (size_t) size, 0.0f);
        for (int k = 0; k <= half; ++k)
        {
            auto c = spectrum[(size_t) k];
            if (k == half && v >= 1)
                c = {};
            if (k == 0 || k == half)
                c.imag (0.0f);
            work[2 * (size_t) k] = c.real();
            work[2 * (size_t) k + 1] = c.imag();
            if (k > 0 && k < half)
            {
                work[2 * (size_t) (size - k)] = c.real();
                work[2 * (size_t) (size - k) + 1] = -c.imag();
            }
        }
        juce::dsp::FFT ((int) std::lround (std::log2 (size))).performRealOnlyInverseTransform (work.data());
        const auto scale = (float) ((double) size / n);
        std::vector<float> out ((size_t) size);
        for (int t = 0; t < size; ++t)
            out[(size_t) t] = scale * work[(size_t) t];
        return out;
    };

    // Every thread's scratch is left full of a larger transform's values.
    AnalysisWorkers workers (3);
    std::vector<std::complex<float>> unused;
    std::vector<float> loud (4 * (size_t) n, 3.0f);
    for (int i = 0; i < workers.getThreadCount(); ++i)
        workers.getFFT (i).forward (loud.data(), 4 * n, 4 * n, unused);

    const auto recipe = plainRecipe (n, { 0, 40, 700, 1500, n / 2 + 1 }, { 2, 2, 2, 2 }, 9);
    BandLoopTable table, phase;
    ASSERT_EQ (buildBandLoops (recipe, table, phase, workers, nullptr), juce::String());
    ASSERT_EQ (table.size(), 4u);

    for (size_t b = 0; b < table.size(); ++b)
    {
        Spectrum left (recipe.mid.size()), right (recipe.mid.size());
        for (auto k = (size_t) recipe.firstBin[b]; k < (size_t) recipe.firstBin[b + 1]; ++k)
        {
            left[k] = recipe.mid[k] + recipe.side[k];
            right[k] = recipe.mid[k] - recipe.side[k];
        }
        ASSERT_EQ (table[b].size(), 2u);
        for (int v = 0; v < 2; ++v)
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto expected = mirroredVersion (channel == 0 ? left : right, v);
                EXPECT_EQ (std::memcmp (table[b][(size_t) v].getReadPointer (channel), expected.data(),
                                        expected.size() * sizeof (float)), 0)
                    << "band " << b << ", version " << v << ", channel " << channel;
            }
    }
}
} // namespace vt::test
