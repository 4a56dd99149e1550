// Stem separation at the default model sizes (FFT 2048, hop 441, chunk 485100): the codec per chunk channel,
// the whole cost around the model per chunk, and a 60 s stereo four-stem separation through ONNX Runtime with a
// model that only gives identity masks (VIZIDAZOZI_ORT_LIBRARY names the runtime).
#include "stems/ChunkedSeparation.h"
#include "stems/OnnxStemSeparator.h"
#include "stems/SpectrogramCodec.h"
#include "support/OnnxModelWriter.h"
#include "support/StemFixtures.h"
#include "benchmarks/support/ResidentMemory.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <complex>

namespace
{
constexpr int rate = 44100;
constexpr int sixtySeconds = 60 * rate;

vt::StemModelDescription fourStems()
{
    vt::StemModelDescription d;
    d.stems = { "vocals", "drums", "bass", "other" };
    return d;
}

std::vector<std::vector<float>> stereoNoise (int length)
{
    return vt::test::noiseChannels (2, length, 1, 0.5f);
}

void codecForwardAndInverse (benchmark::State& state)
{
    const auto d = fourStems();
    vt::SpectrogramCodec codec (d.nFft, d.hop);
    const auto x = stereoNoise (d.chunkSamples);
    std::vector<std::complex<float>> spectrum;
    std::vector<float> y ((size_t) d.chunkSamples);
    for (auto _ : state)
    {
        codec.forward (x[0].data(), d.chunkSamples, spectrum);
        codec.inverse (spectrum.data(), codec.frameCount (d.chunkSamples), d.chunkSamples, y.data());
        benchmark::DoNotOptimize (y.data());
    }
}

// Everything a separation does besides the model, with a model call that leaves the masks as they are.
void costAroundTheModel (benchmark::State& state)
{
    const auto d = fourStems();
    const auto x = stereoNoise (sixtySeconds);
    int chunks = 0;
    double seconds = 0.0;
    auto noModel = [&] (float*, float*, std::string&) { ++chunks; return true; };
    for (auto _ : state)
    {
        chunks = 0;
        const auto start = std::chrono::steady_clock::now();
        vt::StemAudio stems;
        std::string error;
        if (! vt::separateInChunks (d, x, stems, noModel, {}, nullptr, error))
            state.SkipWithError (error.c_str());
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["chunks"] = chunks;
    state.counters["ms_per_chunk"] = seconds * 1e3 / ((double) state.iterations() * chunks);
}

void sixtySecondsThroughTheRuntime (benchmark::State& state)
{
    const auto d = fourStems();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-stem-bench", "");
    folder.createDirectory();
    const auto modelFile = folder.getChildFile ("identity.onnx");
    vt::test::MaskModelSpec design;
    design.metadata = vt::test::stemMetadata (d.nFft, d.hop, d.chunkSamples, d.channels, d.overlap, "vocals,drums,bass,other");
    design.inputDims = vt::test::stemInputDims (d.nFft, d.hop, d.chunkSamples, d.channels);
    design.masks.assign (4, { 1.0f, 0.0f });
    vt::test::writeMaskModel (modelFile, design);

    juce::String openError;
    auto separator = vt::OnnxStemSeparator::create (modelFile.getFullPathName(), folder, true, &openError);
    if (separator == nullptr)
    {
        state.SkipWithError (openError.toRawUTF8());
        folder.deleteRecursively();
        return;
    }

    const auto x = stereoNoise (sixtySeconds);
    const double residentBefore = vt::bench::residentBytes ("VmRSS:");
    vt::bench::resetPeakResident();
    for (auto _ : state)
    {
        vt::StemAudio stems;
        std::string error;
        if (! separator->separate (x, stems, {}, nullptr, error))
            state.SkipWithError (error.c_str());
    }
    state.counters["peak_MB"] = vt::bench::residentBytes ("VmHWM:") / 1.0e6;
    state.counters["peak_above_start_MB"] = (vt::bench::residentBytes ("VmHWM:") - residentBefore) / 1.0e6;
    separator.reset();
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (codecForwardAndInverse)->Unit (benchmark::kMillisecond);
BENCHMARK (costAroundTheModel)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (sixtySecondsThroughTheRuntime)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
