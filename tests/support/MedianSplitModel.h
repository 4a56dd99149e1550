// A stem model that really separates, for the end-to-end stem tests and benchmarks: a harmonic/percussive
// split. The magnitude spectrogram is median-filtered across time (sustained partials survive) and across
// frequency (broadband clicks survive); each stem's mask is its filtered magnitude squared over the sum of
// both squared (real part; imaginary part 0). Medians are TopK over shifted slices of an edge-padded copy.
#pragma once

#include "stems/StemSeparator.h"
#include "support/OnnxModelWriter.h"

namespace vt::test
{
struct MedianSplitSpec
{
    int nFft = 512;
    int hop = 128;
    int chunk = 128 * 64;
    int channels = 2;
    int sampleRate = 44100;
    int overlap = 2;
    int timeTaps = 9;      // frames in the median across time (odd)
    int frequencyTaps = 9; // bins in the median across frequency (odd)
    std::string name = "Median split";
    std::string stems = "Harmonic, Percussive "; // the harmonic part's name, then the percussive part's
};

namespace onnx
{
inline ProtoMessage intAttribute (const std::string& name, int64_t value)
{
    return ProtoMessage().bytes (1, name).integer (3, (uint64_t) value).integer (20, 2);
}

inline ProtoMessage stringAttribute (const std::string& name, const std::string& value)
{
    return ProtoMessage().bytes (1, name).bytes (4, value).integer (20, 3);
}
} // namespace onnx

inline std::string medianSplitModelBytes (const MedianSplitSpec& design)
{
    using namespace onnx;
    const int64_t rows = (int64_t) (design.nFft / 2 + 1) * design.channels;
    const int64_t frames = design.chunk / design.hop + 1;

    ProtoMessage graph;
    std::vector<ProtoMessage> initialisers;
    int constants = 0;
    auto ints = [&] (const std::vector<int64_t>& values)
    {
        const auto name = "c" + std::to_string (constants++);
        initialisers.push_back (initialiser<int64_t> (name, int64Type, { (int64_t) values.size() }, values));
        return name;
    };
    auto add = [&] (const std::string& op, const std::vector<std::string>& inputs, const std::string& output,
                    const std::vector<ProtoMessage>& attributes = {})
    {
        auto n = node (op, inputs, output);
        for (const auto& a : attributes)
            n.message (5, a);
        graph.message (1, n);
        return output;
    };
    auto slice = [&] (const std::string& in, int64_t axis, int64_t start, int64_t end, const std::string& out)
    { return add ("Slice", { in, ints ({ start }), ints ({ end }), ints ({ axis }) }, out); };

    // |X| of [1, rows, frames, 2] as [1, rows, frames, 1]
    slice ("spectrum", 3, 0, 1, "re");
    slice ("spectrum", 3, 1, 2, "im");
    add ("Mul", { "re", "re" }, "re2");
    add ("Mul", { "im", "im" }, "im2");
    add ("Add", { "re2", "im2" }, "power");
    add ("Sqrt", { "power" }, "magnitude");

    // The median of taps shifted copies along one axis; one step along rows is one bin, i.e. `channels` rows.
    auto median = [&] (const std::string& prefix, int64_t axis, int taps, int64_t stride, int64_t length)
    {
        const int64_t half = taps / 2;
        std::vector<int64_t> pads (8, 0);
        pads[(size_t) axis] = pads[(size_t) axis + 4] = half * stride;
        add ("Pad", { "magnitude", ints (pads) }, prefix + "_padded", { stringAttribute ("mode", "edge") });
        std::vector<std::string> shifted;
        for (int t = 0; t < taps; ++t)
            shifted.push_back (slice (prefix + "_padded", axis, t * stride, t * stride + length, prefix + "_s" + std::to_string (t)));
        add ("Concat", shifted, prefix + "_stack", { intAttribute ("axis", 3) });
        // TopK has two outputs, values and indices; only the values are used.
        ProtoMessage topK;
        topK.bytes (1, prefix + "_stack").bytes (1, ints ({ half + 1 })).bytes (2, prefix + "_top").bytes (2, prefix + "_index");
        topK.bytes (3, prefix + "_topk").bytes (4, "TopK").message (5, intAttribute ("axis", 3));
        graph.message (1, topK);
        return slice (prefix + "_top", 3, half, half + 1, prefix + "_median");
    };
    const auto harmonic = median ("time", 2, design.timeTaps, 1, frames);
    const auto percussive = median ("freq", 1, design.frequencyTaps, design.channels, rows);

    initialisers.push_back (initialiser<float> ("tiny", floatType, {}, { 1e-12f }));
    initialisers.push_back (initialiser<float> ("zero", floatType, {}, { 0.0f }));
    add ("Mul", { harmonic, harmonic }, "h2");
    add ("Mul", { percussive, percussive }, "p2");
    add ("Add", { "h2", "p2" }, "sum2");
    add ("Add", { "sum2", "tiny" }, "total");
    add ("Div", { "h2", "total" }, "hmask");
    add ("Div", { "p2", "total" }, "pmask");
    add ("Mul", { "re", "zero" }, "nothing");
    add ("Concat", { "hmask", "nothing" }, "hcomplex", { intAttribute ("axis", 3) });
    add ("Concat", { "pmask", "nothing" }, "pcomplex", { intAttribute ("axis", 3) });
    const auto stemAxis = ints ({ 1 });
    add ("Unsqueeze", { "hcomplex", stemAxis }, "hstem");
    add ("Unsqueeze", { "pcomplex", stemAxis }, "pstem");
    add ("Concat", { "hstem", "pstem" }, "masks", { intAttribute ("axis", 1) });

    graph.bytes (2, "median_split");
    for (const auto& i : initialisers)
        graph.message (5, i);
    graph.message (11, valueInfo ("spectrum", floatType, { 1, rows, frames, 2 }))
        .message (12, valueInfo ("masks", floatType, { 1, 2, rows, frames, 2 }));

    ProtoMessage model;
    model.integer (1, 8).bytes (2, "vizidazozi-tests").message (7, graph).message (8, ProtoMessage().bytes (1, "").integer (2, 13));
    auto metadata = stemMetadata (design.nFft, design.hop, design.chunk, design.channels, design.overlap, design.stems);
    metadata.emplace_back ("vizidazozi.name", design.name);
    for (auto& [key, value] : metadata)
    {
        if (key == "vizidazozi.sample_rate")
            value = std::to_string (design.sampleRate);
        model.message (14, ProtoMessage().bytes (1, key).bytes (2, value));
    }
    return model.data();
}

// The description the separator reads from such a model.
inline StemModelDescription medianSplitDescription (const MedianSplitSpec& design = {})
{
    StemModelDescription d;
    d.sampleRate = design.sampleRate;
    d.chunkSamples = design.chunk;
    d.nFft = design.nFft;
    d.hop = design.hop;
    d.channels = design.channels;
    d.overlap = design.overlap;
    d.zeroFirstBin = false;
    d.stems = { "harmonic", "percussive" };
    d.name = design.name;
    return d;
}

inline bool writeMedianSplitModel (const juce::File& file, const MedianSplitSpec& design = {})
{
    const auto bytes = medianSplitModelBytes (design);
    return file.replaceWithData (bytes.data(), bytes.size());
}
} // namespace vt::test
