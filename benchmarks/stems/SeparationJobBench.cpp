// SEPARATE end to end through a separation job: 60 s of stereo at 44.1 kHz, models at the default sizes (FFT 2048,
// hop 441, chunk 485100) run by ONNX Runtime on the main processor (VIZIDAZOZI_ORT_LIBRARY names it). Reports the
// wall time from start to the stems, the real-time factor, the peak resident memory, and how the model run splits
// into the model itself and the codec and masking around it (the same chunked walk with a model call that does
// nothing). Each figure is the fastest of its runs, the least disturbed by other work on the machine.
#include "core/SourceSet.h"
#include "stems/ChunkedSeparation.h"
#include "stems/OnnxStemSeparator.h"
#include "stems/SeparationJob.h"
#include "stems/StemModelFiles.h"
#include "support/MedianSplitModel.h"
#include "support/StemFixtures.h"
#include "benchmarks/support/ResidentMemory.h"

#include <benchmark/benchmark.h>
#include <chrono>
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

void separationJobSixtySeconds (benchmark::State& state)
{
    const auto kind = (Model) state.range (0);
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-job-bench", "");
    root.createDirectory();
    setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
    vt::stemModelsFolder().createDirectory();
    writeModel (kind, vt::stemModelsFolder().getChildFile ("bench.onnx"));

    const auto noise = vt::test::noiseChannels (2, seconds * rate, 5, 0.5f);
    juce::AudioBuffer<float> audio (2, seconds * rate);
    for (int c = 0; c < 2; ++c)
        audio.copyFrom (c, 0, noise[(size_t) c].data(), seconds * rate);
    auto set = std::make_shared<vt::SourceSet>();
    set->name = "/bench/sixty.wav";
    set->sampleRate = rate;
    set->length = audio.getNumSamples();
    set->entries.push_back ({ "original", std::make_shared<juce::AudioBuffer<float>> (std::move (audio)) });

    std::shared_ptr<vt::SourceSet> stems;
    vt::SeparationJob job;
    job.setStemsReadyCallback ([&stems] (std::shared_ptr<vt::SourceSet> s, int) { stems = std::move (s); return true; });
    while (job.model->getState() == vt::SharedStemModel::State::Loading)
        juce::Thread::sleep (10);

    double wall = 1e30, run = 1e30;
    const double residentBefore = vt::bench::residentBytes ("VmRSS:");
    vt::bench::resetPeakResident();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        job.start (set, 1);
        while (job.isThreadRunning())
            juce::Thread::sleep (1);
        wall = std::min (wall, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        if (stems == nullptr)
        {
            state.SkipWithError (job.getStatus().text.toRawUTF8());
            break;
        }
        run = std::min (run, stems->separationSeconds);
        stems.reset();
    }
    const double peak = vt::bench::residentBytes ("VmHWM:");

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
    state.counters["wall_s"] = wall;
    state.counters["realtime_factor"] = wall / seconds;
    state.counters["model_run_s"] = run;
    state.counters["codec_masking_s"] = around;
    state.counters["model_s"] = run - around;
    state.counters["outside_run_s"] = wall - run; // model check, input copies, finishing
    state.counters["peak_MB"] = peak / 1.0e6;
    state.counters["peak_above_start_MB"] = (peak - residentBefore) / 1.0e6;
    root.deleteRecursively();
}
} // namespace

BENCHMARK (separationJobSixtySeconds)->Arg ((int) Model::fourConstantMasks)->Arg ((int) Model::medianSplit)
    ->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
