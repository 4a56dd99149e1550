// Wall time, time per stage and memory of one MAKE of a pitched snippet, stereo or mono, by length and thread
// count. The stages after the pitch run side by side: their s_ figures are each one's own seconds, which
// overlap, and s_side_by_side is the wall time of all of them.
// Memory: the bytes the finished sound keeps (kept), of which its loop tables (tables, split by level and by
// layer; samples both channels share counted once), the tables' bytes that some playable rate reads (read),
// and the resident memory the process holds for the sound once MAKE's own working memory has gone back
// (resident).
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

// A pitched, moving stereo snippet: a plucked note with a slow tremolo on top. The mono one is its mid on one
// channel, as a mono recording is imported.
const juce::AudioBuffer<float>& snippetOf (int milliseconds, bool mono)
{
    static std::map<std::pair<int, bool>, juce::AudioBuffer<float>> made;
    auto found = made.find ({ milliseconds, mono });
    if (found == made.end())
    {
        const double seconds = milliseconds / 1000.0;
        auto note = vt::test::pluckedNote (196.0, seconds);
        const auto tremolo = vt::test::tremoloTone (196.0, seconds, 4.0);
        for (int ch = 0; ch < 2; ++ch)
            note.addFrom (ch, 0, tremolo, ch, 0, note.getNumSamples());
        if (mono)
        {
            note.addFrom (0, 0, note, 1, 0, note.getNumSamples());
            note.applyGain (0, 0, note.getNumSamples(), 0.5f);
            note.setSize (1, note.getNumSamples(), true);
        }
        found = made.emplace (std::make_pair (milliseconds, mono), std::move (note)).first;
    }
    return found->second;
}

// The bytes a version's samples take, samples its channels share once.
double bytesOf (const juce::AudioBuffer<float>& version)
{
    int distinct = 0;
    for (int ch = 0; ch < version.getNumChannels(); ++ch)
        if (ch == 0 || version.getReadPointer (ch) != version.getReadPointer (ch - 1))
            ++distinct;
    return (double) distinct * version.getNumSamples() * sizeof (float);
}

double bytesOf (const vt::BandLoopTable& table)
{
    double bytes = 0.0;
    for (const auto& band : table)
        for (const auto& version : band)
            bytes += bytesOf (version);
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
                const double bytes = bytesOf (table[b][v]);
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
    const bool mono = state.range (2) != 0;
    const auto& snippet = snippetOf (milliseconds, mono);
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
    state.counters["mono"] = mono ? 1.0 : 0.0;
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
// Every length and thread count for the stereo snippet; the mono one, whose tables are what it changes, at
// 0.5, 5 and 20 s on 8 threads.
static void makeLoopsCases (benchmark::internal::Benchmark* b)
{
    for (const int ms : { 500, 1000, 5000, 20000 })
        for (const int threads : { 1, 2, 4, 8 })
            b->Args ({ ms, threads, 0 });
    for (const int ms : { 500, 5000, 20000 })
        b->Args ({ ms, 8, 1 });
}
BENCHMARK (BM_MakeLoops)
    ->Apply (makeLoopsCases)
    ->ArgNames ({ "ms", "threads", "mono" })
    ->Iterations (1)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
