// Wall time, time per stage and memory of one MAKE of a pitched stereo snippet, by length and thread count.
// Memory: the bytes the finished sound keeps (kept), of which its loop tables (tables, split by level and by
// layer), the tables' bytes that some playable rate reads (read), and the resident memory the process holds
// for the sound once MAKE's own working memory has gone back (resident).
#include "benchmarks/support/ResidentMemory.h"
#include "making/MakeLoops.h"
#include "support/MakeFixtures.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <malloc.h>
#include <map>
#include <string>

namespace
{
using vt::bench::residentBytes;
using vt::bench::resetPeakResident;

// A pitched, moving stereo snippet: a plucked note with a slow tremolo on top.
const juce::AudioBuffer<float>& snippetOf (int milliseconds)
{
    static std::map<int, juce::AudioBuffer<float>> made;
    auto found = made.find (milliseconds);
    if (found == made.end())
    {
        const double seconds = milliseconds / 1000.0;
        auto note = vt::test::pluckedNote (196.0, seconds);
        const auto tremolo = vt::test::tremoloTone (196.0, seconds, 4.0);
        for (int ch = 0; ch < 2; ++ch)
            note.addFrom (ch, 0, tremolo, ch, 0, note.getNumSamples());
        found = made.emplace (milliseconds, std::move (note)).first;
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

// The table bytes by level (version index), and those a voice can read: version v of a band is read at level v,
// which rates of 2^v and up choose, and only while the band's low edge lies below the level's Nyquist frequency.
struct TableFigures
{
    double byLevel[vt::Recipe::maxVersions] {};
    double phase = 0.0;
    double read = 0.0;

    void add (const vt::BandLoopTable& table, const std::vector<float>& bandLowHz, double sampleRate, bool phaseLayer)
    {
        for (size_t b = 0; b < table.size(); ++b)
            for (size_t v = 0; v < table[b].size(); ++v)
            {
                const double bytes = (double) table[b][v].getNumChannels() * table[b][v].getNumSamples() * sizeof (float);
                byLevel[std::min (v, std::size (byLevel) - 1)] += bytes;
                if (phaseLayer)
                    phase += bytes;
                const double low = b < bandLowHz.size() ? bandLowHz[b] : 0.0;
                if (low < sampleRate * 0.5 / std::exp2 ((double) v))
                    read += bytes;
            }
    }
};

TableFigures tableFigures (const vt::LoopSet& sound)
{
    TableFigures figures;
    for (const auto& m : sound.methods)
    {
        figures.add (m.bandLoops, m.bandLowHz, m.sampleRate, false);
        figures.add (m.phaseBandLoops, m.bandLowHz, m.sampleRate, true);
    }
    const double rate = sound.methods[0].sampleRate;
    figures.add (sound.onset.bandLoops, sound.onset.bandLowHz, rate, false);
    return figures;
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
    const int milliseconds = (int) state.range (0);
    const int threads = (int) state.range (1);
    const auto& snippet = snippetOf (milliseconds);
    constexpr double mebibyte = 1024.0 * 1024.0;

    vt::MakeWatch watch;
    double peak = 0.0, before = 0.0, kept = 0.0, resident = 0.0;
    TableFigures tables;
    vt::test::SoundHashes bits;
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
        // What follows is measuring, not making.
        state.PauseTiming();
        kept = keptBytes (*sound);
        tables = tableFigures (*sound);
        malloc_trim (0);
        resident = residentBytes ("VmRSS:") - before;
        bits = vt::test::hashSound (*sound);
        benchmark::DoNotOptimize (sound.get());
        sound.reset();
        state.ResumeTiming();
    }

    state.counters["snippet_s"] = milliseconds / 1000.0;
    state.counters["threads"] = threads;
    for (const auto& [stage, s] : watch.stageSeconds)
        state.counters[("s_" + stage.replaceCharacter (' ', '_')).toStdString()] = s;
    state.counters["peak_MiB"] = peak / mebibyte;
    state.counters["peak_over_start_MiB"] = (peak - before) / mebibyte;
    state.counters["kept_MiB"] = kept / mebibyte;
    state.counters["resident_MiB"] = resident / mebibyte;
    double tableBytes = 0.0;
    for (size_t v = 0; v < std::size (tables.byLevel); ++v)
    {
        state.counters["tables_level" + std::to_string (v) + "_MiB"] = tables.byLevel[v] / mebibyte;
        tableBytes += tables.byLevel[v];
    }
    state.counters["tables_MiB"] = tableBytes / mebibyte;
    state.counters["tables_phase_MiB"] = tables.phase / mebibyte;
    state.counters["tables_read_MiB"] = tables.read / mebibyte;
    // The made sound's bits, to compare between builds: the low 48 bits of each hash, which a double holds exactly.
    const auto low48 = [] (uint64_t h) { return (double) (h & ((1ull << 48) - 1)); };
    state.counters["bits_tables"] = low48 (bits.tables);
    state.counters["bits_recipes"] = low48 (bits.recipes);
    state.counters["bits_envelopes"] = low48 (bits.envelopes);
}
BENCHMARK (BM_MakeLoops)
    ->ArgsProduct ({ { 500, 1000, 5000, 20000 }, { 1, 2, 4, 8 } })
    ->ArgNames ({ "ms", "threads" })
    ->Iterations (1)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
