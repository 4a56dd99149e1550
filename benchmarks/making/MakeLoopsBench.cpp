// Wall time, time per stage and memory of one MAKE of a pitched stereo snippet, by length and thread count.
#include "benchmarks/support/ResidentMemory.h"
#include "making/MakeLoops.h"
#include "support/MakeFixtures.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <map>
#include <string>

namespace
{
using vt::bench::residentBytes;
using vt::bench::resetPeakResident;

// A pitched, moving stereo snippet: a plucked note with a slow tremolo on top.
const juce::AudioBuffer<float>& snippetOf (int seconds)
{
    static std::map<int, juce::AudioBuffer<float>> made;
    auto found = made.find (seconds);
    if (found == made.end())
    {
        auto note = vt::test::pluckedNote (196.0, seconds);
        const auto tremolo = vt::test::tremoloTone (196.0, seconds, 4.0);
        for (int ch = 0; ch < 2; ++ch)
            note.addFrom (ch, 0, tremolo, ch, 0, note.getNumSamples());
        found = made.emplace (seconds, std::move (note)).first;
    }
    return found->second;
}

double bytesOf (const vt::BandLoopTable& table)
{
    double bytes = 0.0;
    for (const auto& band : table)
        for (const auto& version : band)
            bytes += (double) version.getNumChannels() * version.getNumSamples() * sizeof (float);
    return bytes;
}

double bytesOf (const vt::Recipe& r)
{
    return (double) (r.mid.size() + r.side.size() + r.phaseMid.size() + r.phaseSide.size()) * sizeof (r.mid[0])
           + (double) (r.firstBin.size() + r.versions.size()) * sizeof (int32_t);
}

// What the finished sound keeps alive while it is the current sound.
double keptBytes (const vt::LoopSet& sound)
{
    double bytes = sizeof (sound);
    for (const auto& m : sound.methods)
    {
        bytes += bytesOf (m.bandLoops) + bytesOf (m.phaseBandLoops) + bytesOf (m.recipe);
        bytes += (double) (m.envelope.size() + m.envelopeLeft.size() + m.envelopeRight.size() + m.pitchCents.size()
                           + m.bandLevelDb.size() + m.spectrumDb.size() + m.harmonicDb.size() + m.bandLowHz.size())
                 * sizeof (float);
    }
    const auto& o = sound.onset;
    bytes += bytesOf (o.bandLoops) + bytesOf (o.recipe);
    bytes += (double) (o.shape.size() + o.gains.size() + o.cents.size() + o.bandLowHz.size()) * sizeof (float);
    return bytes;
}
} // namespace

static void BM_MakeLoops (benchmark::State& state)
{
    const int seconds = (int) state.range (0);
    const int threads = (int) state.range (1);
    const auto& snippet = snippetOf (seconds);
    constexpr double mebibyte = 1024.0 * 1024.0;

    vt::MakeWatch watch;
    double peak = 0.0, before = 0.0, kept = 0.0;
    for (auto _ : state)
    {
        watch.stageSeconds.clear();
        // Memory freed by earlier runs goes back first, so the peak is this run's own.
        malloc_trim (0);
        before = residentBytes ("VmRSS:");
        resetPeakResident();
        juce::String error;
        auto sound = vt::makeLoops (snippet, vt::test::makeRate, nullptr, &error, nullptr, threads, -1.0, nullptr, &watch);
        peak = residentBytes ("VmHWM:");
        if (sound == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        kept = keptBytes (*sound);
        benchmark::DoNotOptimize (sound.get());
    }

    state.counters["snippet_s"] = seconds;
    state.counters["threads"] = threads;
    for (const auto& [stage, s] : watch.stageSeconds)
        state.counters[("s_" + stage.replaceCharacter (' ', '_')).toStdString()] = s;
    state.counters["peak_MiB"] = peak / mebibyte;
    state.counters["peak_over_start_MiB"] = (peak - before) / mebibyte;
    state.counters["kept_MiB"] = kept / mebibyte;
}
BENCHMARK (BM_MakeLoops)
    ->ArgsProduct ({ { 1, 5, 20 }, { 1, 2, 4, 8 } })
    ->ArgNames ({ "seconds", "threads" })
    ->Iterations (1)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
