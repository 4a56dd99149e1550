// SEPARATE end to end through a separation job: 60 s of stereo at 44.1 or 48 kHz, models at the default sizes (FFT
// 2048, hop 441, chunk 485100, 44.1 kHz) run by ONNX Runtime on the main processor (VIZIDAZOZI_ORT_LIBRARY names it).
// Reports the wall time from start to the stems, the real-time factor, the share spent resampling, the resident
// memory before, at the peak of and after a separation, and how the model run splits into the model itself and the
// codec and masking around it (the same chunked walk with a model call that does nothing). Each time is the fastest
// of its runs, the least disturbed by other work on the machine.
// VT_BENCH_STEM_MODELS=A.onnx:B.onnx adds a run of those model files taking turns at each rate.
// A second benchmark destroys a job in each of its phases and reports how long the destruction took.
#include "stems/ChunkedSeparation.h"
#include "stems/OnnxStemSeparator.h"
#include "stems/SeparationJob.h"
#include "stems/StemModelFiles.h"
#include <optional>
#include "support/MedianSplitModel.h"
#include "support/StemFixtures.h"
#include "benchmarks/support/ResidentMemory.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <algorithm>
#include <cstdlib>

namespace
{
constexpr int rate = 44100;
constexpr int seconds = 60;

enum class Model { fourConstantMasks, medianSplit };

bool writeModel (Model kind, const juce::File& file)
{
    vt::StemModelDescription d;
    if (kind == Model::medianSplit)
    {
        vt::test::MedianSplitSpec design;
        design.nFft = d.nFft;
        design.hop = d.hop;
        design.chunk = d.chunkSamples;
        return vt::test::writeMedianSplitModel (file, design);
    }
    vt::test::MaskModelSpec design;
    design.metadata = vt::test::stemMetadata (d.nFft, d.hop, d.chunkSamples, d.channels, d.overlap, "vocals,drums,bass,other");
    design.inputDims = vt::test::stemInputDims (d.nFft, d.hop, d.chunkSamples, d.channels);
    design.masks = { { 0.4f, 0.0f }, { 0.3f, 0.0f }, { 0.2f, 0.0f }, { 0.1f, 0.0f } };
    return vt::test::writeMaskModel (file, design);
}

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// A private config folder with the model installed; removed when it goes.
struct BenchFolder
{
    explicit BenchFolder (Model kind)
    {
        root.createDirectory();
        setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
        vt::stemModelsFolder().createDirectory();
        writeModel (kind, vt::stemModelsFolder().getChildFile ("bench.onnx"));
    }
    explicit BenchFolder (const juce::File& model)
    {
        root.createDirectory();
        setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
        vt::stemModelsFolder().createDirectory();
        model.copyFileTo (vt::stemModelsFolder().getChildFile (model.getFileName()));
    }
    ~BenchFolder() { root.deleteRecursively(); }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-job-bench", "");
};

vt::SeparationInput sixtySeconds (const std::vector<std::vector<float>>& noise, double sampleRate)
{
    const int length = (int) noise.front().size();
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, length);
    for (int c = 0; c < 2; ++c)
        audio->copyFrom (c, 0, noise[(size_t) c].data(), length);
    return { "/bench/sixty.wav", sampleRate, length, false, 1, std::move (audio) };
}

void waitForModel (const vt::SeparationJob& job)
{
    while (job.model->getState() == vt::SharedStemModel::State::Loading)
        juce::Thread::sleep (10);
}

void sixtySecondsThroughAJob (benchmark::State& state, double recordingRate)
{
    const auto noise = vt::test::noiseChannels (2, seconds * (int) recordingRate, 5, 0.5f);
    const auto input = sixtySeconds (noise, recordingRate);

    std::optional<vt::SeparatedStems> stems;
    vt::SeparationJob job;
    job.setStemsReadyCallback ([&stems] (vt::SeparatedStems s, int) { stems = std::move (s); return true; });
    waitForModel (job);

    // Resampling is what happens before the model's run starts and after it ends.
    Clock::time_point started, runStarted, runEnded, handOver;
    job.checkpointHook = [&] (vt::SeparationJob::Checkpoint point)
    {
        if (point == vt::SeparationJob::Checkpoint::runStarted)
            runStarted = Clock::now();
        if (point == vt::SeparationJob::Checkpoint::runEnded)
            runEnded = Clock::now();
        if (point == vt::SeparationJob::Checkpoint::beforeHandOver)
            handOver = Clock::now();
    };

    double wall = 1e30, run = 1e30, resampling = 1e30, share = 1e30;
    const double residentBefore = vt::bench::residentBytes ("VmRSS:");
    vt::bench::resetPeakResident();
    for (auto _ : state)
    {
        started = Clock::now();
        job.start (input, 1);
        while (job.isThreadRunning())
            juce::Thread::sleep (1);
        const double whole = secondsSince (started);
        wall = std::min (wall, whole);
        if (! stems.has_value())
        {
            state.SkipWithError (job.getStatus().text.toRawUTF8());
            break;
        }
        run = std::min (run, stems->separationSeconds);
        const double resampled = std::chrono::duration<double> ((runStarted - started) + (handOver - runEnded)).count();
        resampling = std::min (resampling, resampled);
        share = std::min (share, resampled / whole);
        stems.reset();
    }
    const double peak = vt::bench::residentBytes ("VmHWM:");
    // After the run, with its stems let go.
    juce::Thread::sleep (200);
    const double after = vt::bench::residentBytes ("VmRSS:");

    // The same walk with a model call that does nothing: codec, packing, masking and overlap-add.
    const auto description = job.model->getSeparator() != nullptr ? job.model->getSeparator()->getDescription() : vt::StemModelDescription {};
    double around = 1e30;
    for (int i = 0; i < 3; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        vt::StemAudio out;
        std::string error;
        vt::separateInChunks (description, noise, out, [] (float*, float*, std::string&) { return true; }, {}, nullptr, error);
        around = std::min (around, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    state.counters["stems"] = (double) description.stems.size();
    state.counters["recording_Hz"] = recordingRate;
    state.counters["wall_s"] = wall;
    state.counters["resampling_s"] = resampling;
    state.counters["resampling_pct"] = 100.0 * share;
    state.counters["realtime_factor"] = wall / seconds;
    state.counters["model_run_s"] = run;
    state.counters["codec_masking_s"] = around;
    state.counters["model_s"] = run - around;
    state.counters["outside_run_s"] = wall - run; // model check, input copies, finishing
    state.counters["before_MB"] = residentBefore / 1.0e6;
    state.counters["peak_MB"] = peak / 1.0e6;
    state.counters["peak_above_start_MB"] = (peak - residentBefore) / 1.0e6;
    state.counters["after_MB"] = after / 1.0e6;
}

void separationJobSixtySeconds (benchmark::State& state)
{
    const BenchFolder folder ((Model) state.range (0));
    sixtySecondsThroughAJob (state, (double) state.range (1));
}

// Model files named in VT_BENCH_STEM_MODELS (separated by colons), at each rate: the way to compare models on the
// same machine under the same load. The models take turns, one separation each per round, so a change in the
// machine's load falls on all of them alike; per model the fastest and the median real-time factor of its rounds
// and its peak memory above the start. VT_BENCH_STEM_ROUNDS sets the rounds (3).
void modelFilesTakingTurns (benchmark::State& state, const juce::StringArray& paths, double recordingRate)
{
    const auto noise = vt::test::noiseChannels (2, seconds * (int) recordingRate, 5, 0.5f);
    const auto input = sixtySeconds (noise, recordingRate);
    const char* roundsText = std::getenv ("VT_BENCH_STEM_ROUNDS");
    const int rounds = std::max (1, roundsText != nullptr ? std::atoi (roundsText) : 3);
    std::vector<std::vector<double>> factors ((size_t) paths.size());
    std::vector<double> peaks ((size_t) paths.size(), 0.0);
    for (auto _ : state)
        for (int round = 0; round < rounds; ++round)
            for (int m = 0; m < paths.size(); ++m)
            {
                const BenchFolder folder { juce::File (paths[m]) };
                std::optional<vt::SeparatedStems> stems;
                vt::SeparationJob job;
                job.setStemsReadyCallback ([&stems] (vt::SeparatedStems s, int) { stems = std::move (s); return true; });
                waitForModel (job);
                const double before = vt::bench::residentBytes ("VmRSS:");
                vt::bench::resetPeakResident();
                const auto started = Clock::now();
                job.start (input, 1);
                while (job.isThreadRunning())
                    juce::Thread::sleep (1);
                const double wall = secondsSince (started);
                if (! stems.has_value())
                {
                    state.SkipWithError (job.getStatus().text.toRawUTF8());
                    return;
                }
                factors[(size_t) m].push_back (wall / seconds);
                peaks[(size_t) m] = std::max (peaks[(size_t) m], (vt::bench::residentBytes ("VmHWM:") - before) / 1.0e6);
            }
    for (int m = 0; m < paths.size(); ++m)
    {
        auto f = factors[(size_t) m];
        std::sort (f.begin(), f.end());
        const auto name = juce::File (paths[m]).getFileNameWithoutExtension().toStdString();
        state.counters[name + "_rtf_min"] = f.front();
        state.counters[name + "_rtf_median"] = f[f.size() / 2];
        state.counters[name + "_peak_above_start_MB"] = peaks[(size_t) m];
    }
}

const bool modelFilesRegistered = []
{
    const char* list = std::getenv ("VT_BENCH_STEM_MODELS");
    if (list == nullptr)
        return false;
    const auto paths = juce::StringArray::fromTokens (list, ":", "");
    for (const int recordingRate : { 44100, 48000 })
        benchmark::RegisterBenchmark (("modelFiles/" + juce::String (recordingRate)).toRawUTF8(),
                                      [paths, recordingRate] (benchmark::State& state)
                                      { modelFilesTakingTurns (state, paths, (double) recordingRate); })
            ->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
    return true;
}();

// Destroys a job (as closing an instance does) at the first moment it reaches a phase, and times the destruction.
void destroyingAJobInEachPhase (benchmark::State& state)
{
    enum Phase { preparing, modelCall, betweenChunks, finishing, count };
    static const char* const names[] { "preparing_ms", "model_call_ms", "between_chunks_ms", "finishing_ms" };
    const BenchFolder folder (Model::medianSplit);
    const auto noise = vt::test::noiseChannels (2, seconds * 48000, 5, 0.5f);
    const auto input = sixtySeconds (noise, 48000.0);

    double worst[count] {};
    for (auto _ : state)
        for (int phase = 0; phase < count; ++phase)
        {
            auto job = std::make_unique<vt::SeparationJob>();
            job->setStemsReadyCallback ([] (vt::SeparatedStems, int) { return true; });
            waitForModel (*job);
            std::atomic<bool> reached { false };
            const auto mark = [&reached] { reached = true; };
            const auto separator = job->model->getSeparator();
            int calls = 0;
            if (phase == modelCall)
                separator->modelCallHook = [&] { if (++calls == 2) mark(); };
            job->checkpointHook = [&, phase] (vt::SeparationJob::Checkpoint point)
            {
                using C = vt::SeparationJob::Checkpoint;
                if ((phase == preparing && point == C::preparingBlock) || (phase == betweenChunks && point == C::chunkDone)
                    || (phase == finishing && point == C::finishingBlock))
                    mark();
            };
            job->start (input, 1);
            while (! reached && job->isThreadRunning())
                juce::Thread::yield();
            const auto start = Clock::now();
            job.reset();
            worst[phase] = std::max (worst[phase], secondsSince (start) * 1e3);
            separator->modelCallHook = nullptr;
        }
    for (int phase = 0; phase < count; ++phase)
        state.counters[names[phase]] = worst[phase];
}
} // namespace

BENCHMARK (separationJobSixtySeconds)->Args ({ (int) Model::fourConstantMasks, 44100 })->Args ({ (int) Model::fourConstantMasks, 48000 })
    ->Args ({ (int) Model::medianSplit, 48000 })->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (destroyingAJobInEachPhase)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
