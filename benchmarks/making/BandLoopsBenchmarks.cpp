// Time and memory of building band loop tables from a recipe: 23 bands at 48 kHz, loops of 2^17, 2^20 and
// 2^21 samples, on 1, 2, 4 and 8 threads. Memory is reported twice: the bytes of the built tables, and the
// peak resident size during the first build of each size above the resident size just before it (the sizes
// run in ascending order, so each first build sets a new peak).
#include "making/BandAnalysis.h"
#include "making/BandLoops.h"
#include "making/RecipeBuilding.h"
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>
#include <map>

namespace
{
constexpr double rate = 48000.0;

vt::Recipe makeRecipe (int n)
{
    const auto edges = vt::makeBandEdges (rate);
    uint64_t state = vt::makeRandomSeed;
    std::vector<float> magnitudes ((size_t) n / 2 + 1, 1.0f);
    magnitudes[0] = 0.0f;
    vt::Recipe r;
    r.length = n;
    r.mid = vt::randomPhases (magnitudes, state);
    r.side = vt::randomPhases (magnitudes, state);
    r.firstBin = vt::bandFirstBins (n / 2 + 1, 0, n, rate, edges);
    r.versions = vt::methodBandVersions (n, rate, edges);
    return r;
}

double tableBytes (const vt::BandLoopTable& table)
{
    double bytes = 0.0;
    for (const auto& band : table)
        for (const auto& version : band)
            bytes += (double) version.getNumChannels() * version.getNumSamples() * sizeof (float);
    return bytes;
}

double peakResidentBytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss * 1024.0;
}

double residentBytes()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

std::map<int, double> peakRise;
} // namespace

static void BM_BuildBandLoops (benchmark::State& state)
{
    const int n = 1 << state.range (0);
    const int threads = (int) state.range (1);
    const auto recipe = makeRecipe (n);
    vt::AnalysisWorkers workers (threads);

    vt::BandLoopTable main, phase;
    const double before = residentBytes();
    juce::String problem = vt::buildBandLoops (recipe, main, phase, workers, nullptr);
    if (peakRise.count (n) == 0)
        peakRise[n] = peakResidentBytes() - before;

    for (auto _ : state)
    {
        problem = vt::buildBandLoops (recipe, main, phase, workers, nullptr);
        benchmark::DoNotOptimize (main.data());
    }

    if (problem.isNotEmpty())
        state.SkipWithError (problem.toRawUTF8());
    state.counters["n"] = n;
    state.counters["threads"] = workers.getThreadCount();
    state.counters["bands"] = (double) main.size();
    state.counters["table_MiB"] = tableBytes (main) / (1024.0 * 1024.0);
    state.counters["peak_rss_rise_MiB"] = peakRise[n] / (1024.0 * 1024.0);
    state.counters["recipe_MiB"] = 2.0 * (double) recipe.mid.size() * sizeof (recipe.mid[0]) / (1024.0 * 1024.0);
}
BENCHMARK (BM_BuildBandLoops)
    ->ArgsProduct ({ { 17, 20, 21 }, { 1, 2, 4, 8 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

// Refusing a crafted recipe of 2^24 samples and 300 bands: the check runs before anything is built.
static void BM_RefuseCraftedRecipe (benchmark::State& state)
{
    vt::Recipe crafted;
    crafted.length = 1 << 24;
    crafted.versions.assign (300, 6);
    crafted.firstBin.assign (301, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize (vt::checkRecipe (crafted, rate, vt::RecipeUse::method));
}
BENCHMARK (BM_RefuseCraftedRecipe)->Unit (benchmark::kMicrosecond);

// The whole check of a valid recipe of 2^20 samples.
static void BM_CheckValidRecipe (benchmark::State& state)
{
    const auto recipe = makeRecipe (1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize (vt::checkRecipe (recipe, rate, vt::RecipeUse::method));
}
BENCHMARK (BM_CheckValidRecipe)->Unit (benchmark::kMicrosecond);
