// Stem separation at the default model sizes (FFT 2048, hop 441, chunk 485100): the codec per chunk channel,
// the whole cost around the model per chunk, and a 60 s stereo four-stem separation through ONNX Runtime with a
// model that only gives identity masks (VIZIDAZOZI_ORT_LIBRARY names the runtime); and opening a crafted model of
// a few hundred bytes whose constant part, if folded at load, would be a 1 GiB tensor: the time and the memory
// the opening takes.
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

// One chunk's work for a pair of stem channels, as the separation lays them out: two spectra side by side in each
// bin, each times its masks, inverted in one transform.
void codecMaskedPairInverse (benchmark::State& state)
{
    const auto d = fourStems();
    vt::SpectrogramCodec codec (d.nFft, d.hop);
    const auto x = stereoNoise (d.chunkSamples);
    const auto frames = (size_t) d.frames(), stride = 2 * frames;
    std::vector<std::complex<float>> tensor ((size_t) d.bins() * stride), masks (tensor.size(), { 0.5f, 0.1f });
    for (size_t c = 0; c < 2; ++c)
        codec.forward (x[c].data(), d.chunkSamples, tensor.data() + c * frames, stride);
    std::vector<float> first ((size_t) d.chunkSamples), second ((size_t) d.chunkSamples);
    for (auto _ : state)
    {
        codec.inverseMaskedPair ({ tensor.data(), masks.data(), first.data() },
                                 { tensor.data() + frames, masks.data() + frames, second.data() }, stride, true,
                                 (int) frames, d.chunkSamples);
        benchmark::DoNotOptimize (second.data());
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
// An identity-mask model with a side branch of constants only: ConstantOfShape makes 2^28 floats, ReduceSum
// adds them up, and the sum (times zero) joins the masks so the branch is not dropped.
std::string craftedModelBytes (const vt::StemModelDescription& d)
{
    using namespace vt::test::onnx;
    const auto dims = vt::test::stemInputDims (d.nFft, d.hop, d.chunkSamples, d.channels);
    std::vector<int64_t> outputDims { 1, 1, dims[1], dims[2], dims[3] };
    vt::test::ProtoMessage graph;
    graph.message (1, node ("ConstantOfShape", { "huge_shape" }, "huge"))
        .message (1, node ("ReduceSum", { "huge" }, "huge_sum"))
        .message (1, node ("Mul", { "huge_sum", "zero" }, "nothing"))
        .message (1, node ("Unsqueeze", { "spectrum", "axes" }, "lifted"))
        .message (1, node ("Add", { "lifted", "nothing" }, "masks"))
        .bytes (2, "crafted")
        .message (5, initialiser<int64_t> ("huge_shape", int64Type, { 1 }, { 1LL << 28 }))
        .message (5, initialiser<int64_t> ("axes", int64Type, { 1 }, { 1 }))
        .message (5, initialiser<float> ("zero", floatType, {}, { 0.0f }))
        .message (11, valueInfo ("spectrum", floatType, dims))
        .message (12, valueInfo ("masks", floatType, outputDims));
    vt::test::ProtoMessage model;
    model.integer (1, 8).message (7, graph).message (8, vt::test::ProtoMessage().bytes (1, "").integer (2, 13));
    for (const auto& [key, value] : vt::test::stemMetadata (d.nFft, d.hop, d.chunkSamples, d.channels, d.overlap, "all"))
        model.message (14, vt::test::ProtoMessage().bytes (1, key).bytes (2, value));
    return model.data();
}

void openingACraftedModel (benchmark::State& state)
{
    vt::StemModelDescription d;
    d.chunkSamples = 4410;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-stem-bench", "");
    folder.createDirectory();
    const auto file = folder.getChildFile ("crafted.onnx");
    const auto bytes = craftedModelBytes (d);
    file.replaceWithData (bytes.data(), bytes.size());

    const double residentBefore = vt::bench::residentBytes ("VmRSS:");
    vt::bench::resetPeakResident();
    double slowest = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::String error;
        auto separator = vt::OnnxStemSeparator::create (file.getFullPathName(), folder, true, &error);
        slowest = std::max (slowest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        if (separator == nullptr)
            state.SkipWithError (error.toRawUTF8());
    }
    state.counters["file_bytes"] = (double) bytes.size();
    state.counters["open_s"] = slowest;
    state.counters["peak_above_start_MB"] = (vt::bench::residentBytes ("VmHWM:") - residentBefore) / 1.0e6;
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (openingACraftedModel)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (codecForwardAndInverse)->Unit (benchmark::kMillisecond);
BENCHMARK (codecMaskedPairInverse)->Unit (benchmark::kMillisecond);
BENCHMARK (costAroundTheModel)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (sixtySecondsThroughTheRuntime)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
