// Writes small ONNX stem-mask models for the stem tests and benchmarks: a protobuf encoder of the few
// ModelProto fields these models need, so no ONNX tooling is required to make them.
#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vt::test
{
// One protobuf message under construction (fields in the order they are added).
class ProtoMessage
{
public:
    ProtoMessage& integer (int field, uint64_t value)
    {
        key (field, 0);
        varint (value);
        return *this;
    }

    ProtoMessage& bytes (int field, const std::string& data)
    {
        key (field, 2);
        varint (data.size());
        encoded += data;
        return *this;
    }

    ProtoMessage& message (int field, const ProtoMessage& inner) { return bytes (field, inner.encoded); }

    const std::string& data() const { return encoded; }

private:
    void key (int field, int wireType) { varint ((uint64_t) field << 3 | (uint64_t) wireType); }

    void varint (uint64_t value)
    {
        do
        {
            auto byte = (char) (value & 0x7f);
            value >>= 7;
            if (value != 0)
                byte = (char) (byte | 0x80);
            encoded += byte;
        } while (value != 0);
    }

    std::string encoded;
};

// A model that ignores the spectrum's values and gives every stem one constant complex mask:
// input "spectrum" [1, rows, frames, 2], output "masks" [1, stems, rows, frames, 2].
struct MaskModelSpec
{
    std::vector<std::pair<std::string, std::string>> metadata;
    std::vector<int64_t> inputDims;             // a negative entry is left open
    std::vector<std::pair<float, float>> masks; // one (real, imaginary) per stem
    bool doubleInput = false;                   // the input is 64-bit floats, cast inside the model
};

namespace onnx
{
constexpr int floatType = 1, int64Type = 7, doubleType = 11;

inline ProtoMessage tensorType (int elementType, const std::vector<int64_t>& dims)
{
    ProtoMessage shape;
    for (auto d : dims)
    {
        ProtoMessage dim;
        if (d >= 0)
            dim.integer (1, (uint64_t) d);
        else
            dim.bytes (2, "open");
        shape.message (1, dim);
    }
    ProtoMessage tensor;
    tensor.integer (1, (uint64_t) elementType).message (2, shape);
    return ProtoMessage().message (1, tensor);
}

inline ProtoMessage valueInfo (const std::string& name, int elementType, const std::vector<int64_t>& dims)
{
    return ProtoMessage().bytes (1, name).message (2, tensorType (elementType, dims));
}

template <typename T>
ProtoMessage initialiser (const std::string& name, int elementType, const std::vector<int64_t>& dims,
                          const std::vector<T>& values)
{
    ProtoMessage tensor;
    for (auto d : dims)
        tensor.integer (1, (uint64_t) d);
    tensor.integer (2, (uint64_t) elementType).bytes (8, name);
    tensor.bytes (9, std::string (reinterpret_cast<const char*> (values.data()), values.size() * sizeof (T)));
    return tensor;
}

inline ProtoMessage node (const std::string& op, const std::vector<std::string>& inputs, const std::string& output)
{
    ProtoMessage n;
    for (const auto& in : inputs)
        n.bytes (1, in);
    n.bytes (2, output).bytes (3, output + "_node").bytes (4, op);
    return n;
}
} // namespace onnx

inline std::string maskModelBytes (const MaskModelSpec& design)
{
    using namespace onnx;
    const auto stems = (int64_t) design.masks.size();
    std::vector<int64_t> outputDims { 1, stems };
    for (size_t i = 1; i < design.inputDims.size(); ++i)
        outputDims.push_back (design.inputDims[i]);

    std::vector<float> maskValues;
    for (const auto& [re, im] : design.masks)
        maskValues.insert (maskValues.end(), { re, im });

    ProtoMessage graph;
    std::string spectrum = "spectrum";
    if (design.doubleInput)
    {
        ProtoMessage cast = node ("Cast", { "spectrum" }, "spectrum_float");
        cast.message (5, ProtoMessage().bytes (1, "to").integer (3, floatType).integer (20, 2));
        graph.message (1, cast);
        spectrum = "spectrum_float";
    }
    graph.message (1, node ("Unsqueeze", { spectrum, "axes" }, "lifted"))
        .message (1, node ("Mul", { "lifted", "zero" }, "silent"))
        .message (1, node ("Add", { "silent", "stem_masks" }, "masks"))
        .bytes (2, "stem_masks_graph")
        .message (5, initialiser<int64_t> ("axes", int64Type, { 1 }, { 1 }))
        .message (5, initialiser<float> ("zero", floatType, {}, { 0.0f }))
        .message (5, initialiser<float> ("stem_masks", floatType, { 1, stems, 1, 1, 2 }, maskValues))
        .message (11, valueInfo ("spectrum", design.doubleInput ? doubleType : floatType, design.inputDims))
        .message (12, valueInfo ("masks", floatType, outputDims));

    ProtoMessage model;
    model.integer (1, 8).bytes (2, "vizidazozi-tests").message (7, graph).message (8, ProtoMessage().bytes (1, "").integer (2, 13));
    for (const auto& [key, value] : design.metadata)
        model.message (14, ProtoMessage().bytes (1, key).bytes (2, value));
    return model.data();
}

inline bool writeMaskModel (const juce::File& file, const MaskModelSpec& design)
{
    const auto bytes = maskModelBytes (design);
    return file.replaceWithData (bytes.data(), bytes.size());
}

// Metadata of a consistent model; tests change or drop single keys from it.
inline std::vector<std::pair<std::string, std::string>> stemMetadata (int nFft, int hop, int chunk, int channels, int overlap,
                                                                      const std::string& stems)
{
    return { { "vizidazozi.format", "stem-mask-v1" },
             { "vizidazozi.stems", stems },
             { "vizidazozi.sample_rate", "44100" },
             { "vizidazozi.chunk_samples", std::to_string (chunk) },
             { "vizidazozi.n_fft", std::to_string (nFft) },
             { "vizidazozi.hop", std::to_string (hop) },
             { "vizidazozi.channels", std::to_string (channels) },
             { "vizidazozi.overlap", std::to_string (overlap) },
             { "vizidazozi.zero_dc", "0" } };
}

// The input dimensions a model of that description must declare.
inline std::vector<int64_t> stemInputDims (int nFft, int hop, int chunk, int channels)
{
    return { 1, (int64_t) (nFft / 2 + 1) * channels, (int64_t) (chunk / hop + 1), 2 };
}
} // namespace vt::test
