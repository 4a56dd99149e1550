// Stem models whose graphs make outsized tensors from shapes they compute, refused when the model is opened,
// and the memory watch that stops a run whose sizes come from what the model computes.
#include "stems/ModelGraphCheck.h"
#include "stems/OnnxStemSeparator.h"
#include "support/AllocationCounter.h"
#include "support/OnnxModelWriter.h"
#include "support/OrtTestLibrary.h"
#include "support/ShippedStemModel.h"
#include "support/StemFixtures.h"
#include "platform/ProcessMemory.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vt
{
namespace
{
using test::ProtoMessage;
using namespace test::onnx;

// The smallest transform sizes that still make a full spectrum. They give rows = (16 / 2 + 1) x 2
// = 18 and frames = 64 / 4 + 1 = 17, so the spectrum is [1, 18, 17, 2], 612 floats in all. The
// crafted sizes below are reckoned from these numbers, so changing one moves every case that is
// built from the spectrum.
constexpr int nFft = 16, hop = 4, chunk = 64, channels = 2;
constexpr int64_t rows = (nFft / 2 + 1) * channels, frames = chunk / hop + 1;
// The bound is a double, as checkModelGraph takes it. The expected sentences in this file spell it
// as 1024 MB, so they must change together with the constant.
constexpr double mostBytes = (double) OnnxStemSeparator::maxTensorBytes;
const std::vector<int64_t> spectrumDims { 1, rows, frames, 2 };

// The attribute helpers write ONNX's protobuf fields by number: 1 is the name, 20 the type tag,
// and the value's field depends on that tag. For a single integer the value is in field 3 and the
// tag is 2. A tag that disagrees with the field would make a different attribute from the one
// meant.
ProtoMessage intAttribute (const std::string& name, int64_t value)
{
    return ProtoMessage().bytes (1, name).integer (3, (uint64_t) value).integer (20, 2);
}

// Each number becomes a field 8 entry of its own, not one packed run, so the encoded size grows
// with every element. Negative values pass through the unsigned cast as two's complement, which is
// how protobuf stores an int64.
ProtoMessage intsAttribute (const std::string& name, const std::vector<int64_t>& values)
{
    ProtoMessage a;
    a.bytes (1, name);
    for (auto v : values)
        a.integer (8, (uint64_t) v);
    return a.integer (20, 7);
}

ProtoMessage tensorAttribute (const std::string& name, const ProtoMessage& tensor)
{
    return ProtoMessage().bytes (1, name).message (5, tensor).integer (20, 4);
}

// The graph goes in whole, as the body of a control-flow node such as If or Loop. Its nodes may
// read names from the enclosing graph, which the If cases below depend on.
ProtoMessage graphAttribute (const std::string& name, const ProtoMessage& graph)
{
    return ProtoMessage().bytes (1, name).message (6, graph).integer (20, 5);
}

// The node takes its name from its first output, so outputs must not be empty, and unique outputs
// give unique node names. An empty string among the inputs stands for an optional input left out,
// as ONNX defines it: the LSTM below skips its sequence lengths this way, and Resize its region
// and scales.
ProtoMessage nodeOf (const std::string& op, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                     const std::vector<ProtoMessage>& attributes = {})
{
    ProtoMessage n;
    for (const auto& in : inputs)
        n.bytes (1, in);
    for (const auto& out : outputs)
        n.bytes (2, out);
    n.bytes (3, outputs.front() + "_node").bytes (4, op);
    for (const auto& a : attributes)
        n.message (5, a);
    return n;
}

// Without dims the tensor is one-dimensional with as many elements as values. Empty dims mean
// "work it out" here, so this helper cannot make a scalar; int64Scalar does that.
ProtoMessage int64s (const std::string& name, const std::vector<int64_t>& values, std::vector<int64_t> dims = {})
{
    if (dims.empty())
        dims = { (int64_t) values.size() };
    return initialiser<int64_t> (name, int64Type, dims, values);
}

// Rank matters to the operators that read these: Range takes scalars, and Gather with a scalar
// index drops the axis it picks from, while a one-element list would keep it.
ProtoMessage int64Scalar (const std::string& name, int64_t value)
{
    return initialiser<int64_t> (name, int64Type, {}, { value });
}

// The values run through value x 1/7 up to value x 7/7 and start again, so a weight matrix isn't
// constant: 0.1 gives about 0.014, 0.029 and so on up to 0.1. A value of zero gives all zeros, as
// the biases use. The dims are multiplied out, so they must all be known and not negative.
ProtoMessage floats (const std::string& name, const std::vector<int64_t>& dims, float value)
{
    size_t count = 1;
    for (auto d : dims)
        count *= (size_t) d;
    std::vector<float> values (count);
    for (size_t i = 0; i < count; ++i)
        values[i] = value * (float) (1 + (int) (i % 7)) / 7.0f;
    return initialiser<float> (name, floatType, dims, values);
}

// A mask model (every stem's mask is 1) with a side branch whose result is multiplied by zero and added to
// the masks, so that the runtime keeps it: the branch's nodes and initialisers are the crafted part.
std::string modelWithBranch (const std::vector<ProtoMessage>& branchNodes, const std::vector<ProtoMessage>& branchInitialisers,
                             const std::string& branchOutput, int opset = 17, const std::vector<ProtoMessage>& functions = {},
                             const std::vector<ProtoMessage>& sparseInitialisers = {})
{
    // Nodes are written in the order they will run, so the branch goes first and its output exists
    // before branch_sum reads it. The names spectrum, zero, ones and axes belong to this function:
    // a branch may read them, and several do, but must not define them again.
    ProtoMessage graph;
    for (const auto& n : branchNodes)
        graph.message (1, n);
    // ReduceSum with keepdims 0 and no axes brings a branch result of any shape down to one
    // number, and the Cast makes it a float whatever its type was. The product with zero can then
    // be added to masks of any shape without changing them.
    graph.message (1, nodeOf ("ReduceSum", { branchOutput }, { "branch_sum" }, { intAttribute ("keepdims", 0) }))
        .message (1, nodeOf ("Cast", { "branch_sum" }, { "branch_float" }, { intAttribute ("to", floatType) }))
        .message (1, nodeOf ("Mul", { "branch_float", "zero" }, { "nothing" }))
        .message (1, nodeOf ("Unsqueeze", { "spectrum", "axes" }, { "lifted" }))
        .message (1, nodeOf ("Mul", { "lifted", "zero" }, { "silent" }))
        .message (1, nodeOf ("Add", { "silent", "ones" }, { "mask_ones" }))
        .message (1, nodeOf ("Add", { "mask_ones", "nothing" }, { "masks" }))
        .bytes (2, "crafted");
    for (const auto& i : branchInitialisers)
        graph.message (5, i);
    for (const auto& i : sparseInitialisers)
        graph.message (15, i);
    // The spectrum gains an axis at 1 to become [1, 1, 18, 17, 2] and is zeroed. Adding ones, [1,
    // 2, 1, 1, 2], broadcasts it to [1, 2, 18, 17, 2], the shape declared for the masks. The last
    // axis holds the real and imaginary parts, so 1, 0 is a mask that leaves its input as it is.
    graph.message (5, int64s ("axes", { 1 }))
        .message (5, initialiser<float> ("zero", floatType, {}, { 0.0f }))
        .message (5, initialiser<float> ("ones", floatType, { 1, 2, 1, 1, 2 }, { 1.0f, 0.0f, 1.0f, 0.0f }))
        .message (11, valueInfo ("spectrum", floatType, spectrumDims))
        .message (12, valueInfo ("masks", floatType, { 1, 2, rows, frames, 2 }));
    // Field 8 imports an operator set: the empty domain is ONNX's own, at the version the caller
    // chose. That version decides how operators take their arguments, for example whether axes are
    // an input or an attribute.
    ProtoMessage model;
    model.integer (1, 8).bytes (2, "vizidazozi-tests").message (7, graph).message (8, ProtoMessage().bytes (1, "").integer (2, (uint64_t) opset));
    for (const auto& [key, value] : test::stemMetadata (nFft, hop, chunk, channels, 2, "vocals,rest"))
        model.message (14, ProtoMessage().bytes (1, key).bytes (2, value));
    // A node from the "local" domain is valid only if the model imports that domain, so the import
    // is added just when there are functions to call.
    if (! functions.empty())
        model.message (8, ProtoMessage().bytes (1, "local").integer (2, 1));
    for (const auto& f : functions)
        model.message (25, f);
    return model.data();
}

// ConstantOfShape without a value attribute fills with float zeros, so the output takes 4 bytes
// per element: 2^29 elements are 2 GB and 2^20 are 4 MB. The file itself holds just the count.
std::string constantOfShape (int64_t count)
{
    return modelWithBranch ({ nodeOf ("ConstantOfShape", { "huge_shape" }, { "huge" }) }, { int64s ("huge_shape", { count }) }, "huge");
}

// A band-split network as PyTorch exports one (opset 17): the spectrum's rows split into two bands, each
// embedded, normalised, run through an LSTM and a GRU over time, self-attention over time, a convolution,
// a GELU written out with Erf, a normalisation written out with ReduceMean, Pow and Sqrt, and a mask head.
// Shapes are computed from Shape, Gather, Slice and Concat as the exporter writes them; the recurrent
// layers start from ConstantOfShape zeros of a computed shape.
std::string bandSplitModel()
{
    // The widths must agree with the spectrum: 18 rows of 2 values make 36 numbers per frame,
    // split into 12 and 24. Two bands of 8 hidden units make the 16 channels of the convolution.
    constexpr int64_t hidden = 8, bands = 2, low = 12, high = 2 * rows - low, stems = 2, convChannels = bands * hidden;
    ProtoMessage g;
    const auto add = [&g] (const std::string& op, const std::vector<std::string>& in, const std::vector<std::string>& out,
                           const std::vector<ProtoMessage>& attributes = {}) { g.message (1, nodeOf (op, in, out, attributes)); };

    // Frames come before rows so that each frame's rows and complex parts can be flattened
    // together: [1, 18, 17, 2] becomes [1, 17, 18, 2]. The computed flat_shape [1, 17, -1] then
    // gives [1, 17, 36], which Split cuts along axis 2.
    add ("Transpose", { "spectrum" }, { "by_frame" }, { intsAttribute ("perm", { 0, 2, 1, 3 }) });
    add ("Shape", { "by_frame" }, { "frame_shape" });
    add ("Gather", { "frame_shape", "index0" }, { "batch" }, { intAttribute ("axis", 0) });
    add ("Slice", { "frame_shape", "one", "two", "zero_axis" }, { "frame_count" });
    add ("Unsqueeze", { "batch", "zero_axis" }, { "batch_1d" });
    add ("Cast", { "frame_count" }, { "frame_count_64" }, { intAttribute ("to", int64Type) });
    add ("Concat", { "batch_1d", "frame_count_64", "minus_one" }, { "flat_shape" }, { intAttribute ("axis", 0) });
    add ("Reshape", { "by_frame", "flat_shape" }, { "flat" });
    add ("Split", { "flat", "band_sizes" }, { "band_low", "band_high" }, { intAttribute ("axis", 2) });
    add ("MatMul", { "band_low", "embed_low" }, { "low_raw" });
    add ("Add", { "low_raw", "embed_low_bias" }, { "low_embedded" });
    add ("MatMul", { "band_high", "embed_high" }, { "high_embedded" });
    // Each band is embedded as [1, 17, 8]. A new axis at 2 lets the Concat stack them into [1, 17,
    // 2, 8], so that from here on both bands pass through the same layers.
    add ("Unsqueeze", { "low_embedded", "two_axis" }, { "low_lifted" });
    add ("Unsqueeze", { "high_embedded", "two_axis" }, { "high_lifted" });
    add ("Concat", { "low_lifted", "high_lifted" }, { "banded" }, { intAttribute ("axis", 2) });
    add ("LayerNormalization", { "banded", "norm_scale", "norm_bias" }, { "normed" }, { intAttribute ("axis", -1) });

    // Time first for the recurrent layers: [frames, batch x bands, hidden].
    add ("Transpose", { "normed" }, { "time_first" }, { intsAttribute ("perm", { 1, 0, 2, 3 }) });
    add ("Shape", { "time_first" }, { "time_shape" });
    add ("Gather", { "time_shape", "index0" }, { "time_count" });
    add ("Unsqueeze", { "time_count", "zero_axis" }, { "time_1d" });
    // The -1 takes in batch x bands: [17, 1, 2, 8] becomes [17, 2, 8]. The state shape is then
    // read back from the reshaped tensor as [1, 2, 8], so a check that follows shapes has to
    // resolve the -1 before it can size the zero state.
    add ("Concat", { "time_1d", "minus_one", "hidden_1d" }, { "sequence_shape" }, { intAttribute ("axis", 0) });
    add ("Reshape", { "time_first", "sequence_shape" }, { "sequence" });
    add ("Shape", { "sequence" }, { "sequence_dims" });
    add ("Gather", { "sequence_dims", "index1" }, { "rnn_batch" });
    add ("Unsqueeze", { "rnn_batch", "zero_axis" }, { "rnn_batch_1d" });
    add ("Concat", { "one", "rnn_batch_1d", "hidden_1d" }, { "state_shape" }, { intAttribute ("axis", 0) });
    add ("ConstantOfShape", { "state_shape" }, { "zero_state" },
         { tensorAttribute ("value", initialiser<float> ("", floatType, { 1 }, { 0.0f })) });
    // The output is [17, 1, 2, 8], where the axis of length 1 is the direction. It has to be
    // squeezed out before the GRU can take the result as its sequence. One zero tensor serves as
    // both the hidden and the cell state, and later as the GRU's state.
    add ("LSTM", { "sequence", "lstm_w", "lstm_r", "lstm_b", "", "zero_state", "zero_state" }, { "lstm_y" },
         { intAttribute ("hidden_size", hidden) });
    add ("Squeeze", { "lstm_y", "one" }, { "lstm_out" });
    add ("GRU", { "lstm_out", "gru_w", "gru_r", "gru_b", "", "zero_state" }, { "gru_y" },
         { intAttribute ("hidden_size", hidden), intAttribute ("linear_before_reset", 1) });
    add ("Squeeze", { "gru_y", "one" }, { "gru_out" });
    add ("Add", { "lstm_out", "gru_out" }, { "recurrent" });

    // Self-attention over time, per band.
    add ("Transpose", { "recurrent" }, { "per_band" }, { intsAttribute ("perm", { 1, 0, 2 }) });
    add ("MatMul", { "per_band", "query" }, { "q" });
    add ("MatMul", { "per_band", "key" }, { "k" });
    add ("MatMul", { "per_band", "value" }, { "v" });
    add ("Transpose", { "k" }, { "k_t" }, { intsAttribute ("perm", { 0, 2, 1 }) });
    add ("MatMul", { "q", "k_t" }, { "scores_raw" });
    add ("Div", { "scores_raw", "root_hidden" }, { "scores" });
    add ("Softmax", { "scores" }, { "weights" }, { intAttribute ("axis", -1) });
    add ("MatMul", { "weights", "v" }, { "attended" });

    // A convolution over time with the bands' hidden units as channels.
    add ("Transpose", { "attended" }, { "channels_first" }, { intsAttribute ("perm", { 0, 2, 1 }) });
    add ("Reshape", { "channels_first", "conv_shape" }, { "conv_in" });
    add ("Conv", { "conv_in", "conv_w", "conv_b" }, { "conv_out" }, { intsAttribute ("pads", { 1, 1 }), intsAttribute ("kernel_shape", { 3 }) });
    add ("Div", { "conv_out", "root_two" }, { "gelu_scaled" });
    add ("Erf", { "gelu_scaled" }, { "gelu_erf" });
    add ("Add", { "gelu_erf", "one_float" }, { "gelu_sum" });
    add ("Mul", { "conv_out", "gelu_sum" }, { "gelu_double" });
    add ("Mul", { "gelu_double", "half" }, { "gelu" });
    // The axes are an attribute here because ReduceMean takes them so up to opset 17; from opset
    // 18 they are an input. Raising the model's opset would mean rewriting both ReduceMean nodes.
    add ("ReduceMean", { "gelu" }, { "mean" }, { intsAttribute ("axes", { 1 }) });
    add ("Sub", { "gelu", "mean" }, { "centred" });
    add ("Pow", { "centred", "two_float" }, { "squared" });
    add ("ReduceMean", { "squared" }, { "variance" }, { intsAttribute ("axes", { 1 }) });
    // The epsilon keeps the square root above zero, so the division that follows stays finite when
    // all channels of a frame are equal.
    add ("Add", { "variance", "epsilon" }, { "variance_safe" });
    add ("Sqrt", { "variance_safe" }, { "deviation" });
    add ("Div", { "centred", "deviation" }, { "standardised" });
    add ("Greater", { "standardised", "zero_float" }, { "positive" });
    add ("Mul", { "standardised", "leak" }, { "leaked" });
    add ("Where", { "positive", "standardised", "leaked" }, { "leaky" });
    add ("Tanh", { "leaky" }, { "squashed" });
    add ("Relu", { "squashed" }, { "rectified" });

    // The mask head: one complex mask per stem, row and frame.
    add ("Transpose", { "rectified" }, { "head_in" }, { intsAttribute ("perm", { 0, 2, 1 }) });
    add ("MatMul", { "head_in", "head_w" }, { "head_raw" });
    add ("Sigmoid", { "head_raw" }, { "head" });
    add ("Reshape", { "head", "mask_shape" }, { "mask_by_frame" });
    add ("Transpose", { "mask_by_frame" }, { "masks" }, { intsAttribute ("perm", { 0, 2, 3, 1, 4 }) });
    g.bytes (2, "band_split");

    // The weights carry ONNX's recurrent layouts: an LSTM has four gates, so W and R are [1, 32,
    // 8] and B is [1, 64]; a GRU has three, so [1, 24, 8] and [1, 48]. index0 and index1 are
    // scalars so that Gather drops its axis, while the other integers are lists for use as shapes,
    // axes and slice ends.
    for (const auto& i : {
             initialiser<int64_t> ("index0", int64Type, {}, { 0 }), initialiser<int64_t> ("index1", int64Type, {}, { 1 }),
             int64s ("zero_axis", { 0 }), int64s ("one", { 1 }), int64s ("two", { 2 }), int64s ("two_axis", { 2 }),
             int64s ("minus_one", { -1 }), int64s ("hidden_1d", { hidden }), int64s ("band_sizes", { low, high }),
             int64s ("conv_shape", { 1, convChannels, -1 }), int64s ("mask_shape", { 1, -1, stems, rows, 2 }),
             floats ("embed_low", { low, hidden }, 0.1f), floats ("embed_low_bias", { hidden }, 0.01f),
             floats ("embed_high", { high, hidden }, 0.1f), floats ("norm_scale", { hidden }, 1.0f),
             floats ("norm_bias", { hidden }, 0.0f), floats ("lstm_w", { 1, 4 * hidden, hidden }, 0.05f),
             floats ("lstm_r", { 1, 4 * hidden, hidden }, 0.05f), floats ("lstm_b", { 1, 8 * hidden }, 0.0f),
             floats ("gru_w", { 1, 3 * hidden, hidden }, 0.05f), floats ("gru_r", { 1, 3 * hidden, hidden }, 0.05f),
             floats ("gru_b", { 1, 6 * hidden }, 0.0f), floats ("query", { hidden, hidden }, 0.1f),
             floats ("key", { hidden, hidden }, 0.1f), floats ("value", { hidden, hidden }, 0.1f),
             initialiser<float> ("root_hidden", floatType, {}, { std::sqrt ((float) hidden) }),
             floats ("conv_w", { convChannels, convChannels, 3 }, 0.05f), floats ("conv_b", { convChannels }, 0.0f),
             initialiser<float> ("root_two", floatType, {}, { std::sqrt (2.0f) }),
             initialiser<float> ("one_float", floatType, {}, { 1.0f }), initialiser<float> ("half", floatType, {}, { 0.5f }),
             initialiser<float> ("two_float", floatType, {}, { 2.0f }), initialiser<float> ("epsilon", floatType, {}, { 1.0e-5f }),
             initialiser<float> ("zero_float", floatType, {}, { 0.0f }), initialiser<float> ("leak", floatType, {}, { 0.1f }),
             floats ("head_w", { convChannels, stems * rows * 2 }, 0.1f) })
        g.message (5, i);
    g.message (11, valueInfo ("spectrum", floatType, spectrumDims))
        .message (12, valueInfo ("masks", floatType, { 1, stems, rows, frames, 2 }));

    ProtoMessage model;
    model.integer (1, 8).bytes (2, "pytorch").message (7, g).message (8, ProtoMessage().bytes (1, "").integer (2, 17));
    for (const auto& [key, value] : test::stemMetadata (nFft, hop, chunk, channels, 2, "vocals,rest"))
        model.message (14, ProtoMessage().bytes (1, key).bytes (2, value));
    return model.data();
}

// The sentences are compared word for word with what the check returns, so they must follow any
// change of its wording or of its limits.
const juce::String unusableEnd = ", so it is not a stem model Vizidazozi can use.";
const juce::String tooLarge = "The stem model's graph can make a tensor of more than 1024 MB, so it is not a stem model Vizidazozi can use.";
const juce::String sparseTooLarge = "The stem model's sparse tensors would take more than 64 MB made dense, so it is not a stem model Vizidazozi can use.";

// A sparse tensor of one value whose dense form has `count` floats.
ProtoMessage sparseTensor (const std::string& name, int64_t count)
{
    // The name sits on the values tensor, since a sparse tensor has none of its own. One value at
    // index 0 and a single dimension are enough to describe any dense size: 2^24 floats come to
    // exactly 64 MB and 2^30 to 4 GB, from the same few bytes.
    return ProtoMessage()
        .message (1, initialiser<float> (name, floatType, { 1 }, { 1.0f }))
        .message (2, initialiser<int64_t> ("", int64Type, { 1 }, { 0 }))
        .integer (3, (uint64_t) count);
}

// The refusal serves two tests: as the exact answer of checkModelGraph, and as the error of a
// failed open. A row with an empty one must open and then fail while separating.
struct Crafted
{
    const char* what;
    std::string model;
    juce::String refusal; // empty: only running tells the size, and the runtime's bounded arena must end it
};

// Models of a few hundred bytes that each make a tensor of gigabytes in one node.
std::vector<Crafted> craftedModels()
{
    constexpr int64_t n = 1 << 16; // [n, n] floats are 16 GB
    const auto column = nodeOf ("ConstantOfShape", { "column_shape" }, { "column" });
    const auto row = nodeOf ("ConstantOfShape", { "row_shape" }, { "row" });
    // The column and row nodes go in front of the case's own nodes, which read them. Each is 65536
    // floats, 256 KB, so neither is outsized and the refusal has to come from what the case does
    // with them.
    const auto sides = [&] (std::vector<ProtoMessage> nodes, std::vector<ProtoMessage> initialisers, const std::string& output) {
        nodes.insert (nodes.begin(), { column, row });
        initialisers.insert (initialisers.end(), { int64s ("column_shape", { n, 1 }), int64s ("row_shape", { 1, n }) });
        return modelWithBranch (nodes, initialisers, output);
    };
    const auto int64Zero = tensorAttribute ("value", initialiser<int64_t> ("", int64Type, { 1 }, { 0 }));
    // Text is refused for its type and not its size: the case that expects this casts 2^20 floats,
    // a mere 4 MB, because the shape of a text tensor does not tell how much memory its strings
    // take.
    const auto text = "The stem model's graph makes text tensors, so it is not a stem model Vizidazozi can use.";

    // The outsized Add sits in the then branch, and the condition is 0, so a run would take the
    // small else branch. The expected refusal shows that both branches are sized whatever the
    // condition says. The inner nodes read column and row from the outer graph.
    ProtoMessage branch;
    branch.message (1, nodeOf ("Add", { "column", "row" }, { "inner" })).bytes (2, "then").message (12, valueInfo ("inner", floatType, {}));
    ProtoMessage smallBranch;
    smallBranch.message (1, nodeOf ("Identity", { "column" }, { "inner" })).bytes (2, "else").message (12, valueInfo ("inner", floatType, {}));

    // A function lists its inputs in field 4, its outputs in 5, its nodes in 7, its own operator
    // sets in 9 and its domain in 10. The size arrives through the parameter s, so the body can be
    // sized only with the caller's huge_shape put in its place.
    ProtoMessage fill;
    fill.bytes (1, "Fill").bytes (4, "s").bytes (5, "y").message (7, nodeOf ("ConstantOfShape", { "s" }, { "y" }))
        .message (9, ProtoMessage().bytes (1, "").integer (2, 17)).bytes (10, "local");
    auto callFill = nodeOf ("Fill", { "huge_shape" }, { "huge" });
    // Field 7 of a node is its domain. Without it Fill would be looked up among ONNX's own
    // operators and not in the model's functions.
    callFill.bytes (7, "local");

    // x0 is 2^24 floats, 64 MB, and each Concat doubles it: 128, 256, 512, 1024 and then 2048 MB.
    // x4 sits exactly at the bound and is allowed, so it is the fifth step that must be refused,
    // and sizes have to be carried from node to node to see it.
    std::vector<ProtoMessage> doubling { nodeOf ("ConstantOfShape", { "start_shape" }, { "x0" }) };
    for (int i = 1; i <= 5; ++i)
        doubling.push_back (nodeOf ("Concat", { "x" + std::to_string (i - 1), "x" + std::to_string (i - 1) }, { "x" + std::to_string (i) },
                                    { intAttribute ("axis", 0) }));

    // count = (sum of the spectrum) x 0 + a constant, known only when the model runs. The sizes are a little
    // past the runtime's working memory, so that a runtime without the bound makes them (and the test fails)
    // without taking the machine's memory.
    const std::vector<ProtoMessage> runtimeCount {
        nodeOf ("ReduceSum", { "spectrum" }, { "total" }, { intAttribute ("keepdims", 0) }),
        nodeOf ("Mul", { "total", "zero" }, { "no_total" }),
        nodeOf ("Add", { "no_total", "count" }, { "count_float" }),
        nodeOf ("Cast", { "count_float" }, { "count_int" }, { intAttribute ("to", int64Type) }),
        nodeOf ("Unsqueeze", { "count_int", "axes0" }, { "runtime_shape" }),
    };
    // The count travels as a float, which holds whole numbers exactly up to 2^24 and beyond that
    // only some of them. The counts used, 5 x 2^26, 2^26, 2^24 and 18000, are all exact, so the
    // Cast gives back the intended size.
    const auto withRuntimeCount = [&] (std::vector<ProtoMessage> nodes, float count, const std::string& output,
                                       std::vector<ProtoMessage> initialisers = {}) {
        nodes.insert (nodes.begin(), runtimeCount.begin(), runtimeCount.end());
        initialisers.insert (initialisers.end(), { initialiser<float> ("count", floatType, {}, { count }), int64s ("axes0", { 0 }) });
        return modelWithBranch (nodes, initialisers, output);
    };

    // Some sizes behind the rows: 2^24 indices into a [1, 64] table give 4 GB; a kernel of 2 with
    // dilation 2^31 gives 2^31 + 1 outputs; 2^28 - 1 elements stay just under 1024 MB as floats,
    // but not as doubles, so the element type must count. Among the run-time sizes, 5 x 2^26
    // floats are 1280 MB and 18000 x 18000 floats about 1236 MB.
    return {
        { "Add of [n,1] and [1,n]", sides ({ nodeOf ("Add", { "column", "row" }, { "huge" }) }, {}, "huge"), tooLarge },
        { "Mul of [n,1] and [1,n]", sides ({ nodeOf ("Mul", { "column", "row" }, { "huge" }) }, {}, "huge"), tooLarge },
        { "MatMul of [n,1] by [1,n]", sides ({ nodeOf ("MatMul", { "column", "row" }, { "huge" }) }, {}, "huge"), tooLarge },
        { "Expand of [n,1] to [1,n]", sides ({ nodeOf ("Expand", { "column", "row_shape" }, { "huge" }) }, {}, "huge"), tooLarge },
        { "ReduceSum over an Expand", sides ({ nodeOf ("Expand", { "column", "row_shape" }, { "huge" }), nodeOf ("ReduceSum", { "huge" }, { "reduced" }) }, {}, "reduced"), tooLarge },
        { "Gather of a small table by many indices",
          modelWithBranch ({ nodeOf ("ConstantOfShape", { "index_shape" }, { "indices" }, { int64Zero }), nodeOf ("Gather", { "table", "indices" }, { "huge" }) },
                           { floats ("table", { 1, 64 }, 1.0f), int64s ("index_shape", { 1 << 24 }) }, "huge"), tooLarge },
        { "Concat of a tensor with itself, five times", modelWithBranch (doubling, { int64s ("start_shape", { 1 << 24 }) }, "x5"), tooLarge },
        { "Add of [n,1] and [1,n] in an If branch",
          sides ({ nodeOf ("If", { "condition" }, { "huge" }, { graphAttribute ("then_branch", branch), graphAttribute ("else_branch", smallBranch) }) },
                 { initialiser<uint8_t> ("condition", 9, {}, { 0 }) }, "huge"), tooLarge },
        { "Cast of floats to text",
          modelWithBranch ({ nodeOf ("ConstantOfShape", { "many" }, { "numbers" }), nodeOf ("Cast", { "numbers" }, { "words" }, { intAttribute ("to", 8) }) },
                           { int64s ("many", { 1 << 20 }) }, "words"), text },
        { "ConvTranspose with a huge dilation",
          modelWithBranch ({ nodeOf ("ConstantOfShape", { "x_shape" }, { "x" }),
                             nodeOf ("ConvTranspose", { "x", "w" }, { "huge" }, { intsAttribute ("dilations", { 1LL << 31 }) }) },
                           { int64s ("x_shape", { 1, 1, 1 }), floats ("w", { 1, 1, 2 }, 1.0f) }, "huge"), tooLarge },
        { "ConstantOfShape of 2^28 - 1 doubles",
          modelWithBranch ({ nodeOf ("ConstantOfShape", { "huge_shape" }, { "huge" }, { tensorAttribute ("value", initialiser<double> ("", doubleType, { 1 }, { 0.0 })) }) },
                           { int64s ("huge_shape", { (1 << 28) - 1 }) }, "huge"), tooLarge },
        { "ConstantOfShape of a Tile",
          modelWithBranch ({ nodeOf ("Tile", { "side", "twice" }, { "square" }), nodeOf ("ConstantOfShape", { "square" }, { "huge" }) },
                           { int64s ("side", { 1 << 15 }), int64s ("twice", { 2 }) }, "huge"), tooLarge },
        { "a Constant listed after the node that uses it",
          modelWithBranch ({ nodeOf ("ConstantOfShape", { "late_shape" }, { "huge" }),
                             nodeOf ("Constant", {}, { "late_shape" }, { tensorAttribute ("value", int64s ("", { n, n })) }) }, {}, "huge"), tooLarge },
        { "a model-local function wrapping ConstantOfShape",
          modelWithBranch ({ callFill }, { int64s ("huge_shape", { n, n }) }, "huge", 17, { fill }), tooLarge },
        { "a sparse initialiser", modelWithBranch ({ nodeOf ("Identity", { "dense" }, { "huge" }) }, {}, "huge", 17, {}, { sparseTensor ("dense", 1LL << 30) }), sparseTooLarge },
        { "ConstantOfShape of a size known only when running",
          withRuntimeCount ({ nodeOf ("ConstantOfShape", { "runtime_shape" }, { "huge" }) }, (float) (5 << 26), "huge"), "" },
        // Their kernels keep working memory outside the arena: 2^26 ones in rank 8 would take 4 GB there.
        { "NonZero of a tensor whose size is known only when running",
          withRuntimeCount ({ nodeOf ("ConstantOfShape", { "runtime_shape" }, { "filled" }, { tensorAttribute ("value", initialiser<float> ("", floatType, { 1 }, { 1.0f })) }),
                              nodeOf ("Reshape", { "filled", "rank8" }, { "filled8" }), nodeOf ("NonZero", { "filled8" }, { "huge" }) },
                            (float) (1 << 26), "huge", { int64s ("rank8", { -1, 2, 2, 2, 2, 2, 2, 2 }) }),
          "The stem model's graph uses NonZero on values whose size is known only when it runs" + unusableEnd },
        { "Unique of many values whose count is known only when running",
          withRuntimeCount ({ nodeOf ("Squeeze", { "runtime_shape" }, { "count_scalar" }), nodeOf ("Range", { "zero_int", "count_scalar", "one_int" }, { "distinct" }),
                              nodeOf ("Unique", { "distinct" }, { "huge" }) },
                            (float) (1 << 24), "huge", { int64Scalar ("zero_int", 0), int64Scalar ("one_int", 1) }),
          "The stem model's graph uses Unique on values whose size is known only when it runs" + unusableEnd },
        { "Add of [c,1] and [1,c] with c known only when running",
          withRuntimeCount ({ nodeOf ("Concat", { "runtime_shape", "one" }, { "column_shape" }, { intAttribute ("axis", 0) }),
                              nodeOf ("Concat", { "one", "runtime_shape" }, { "row_shape" }, { intAttribute ("axis", 0) }),
                              column, row, nodeOf ("Add", { "column", "row" }, { "huge" }) },
                            18000.0f, "huge", { int64s ("one", { 1 }) }), "" },
    };
}

// count = (sum of the spectrum) x 0 + count, found only by running; floats, summed cumulatively.
std::string cumulativeSumsOfARunTimeSize (float count = (float) (1 << 25))
{
    // With the default count each of big, running and running_twice takes 2^25 x 4 bytes = 128 MB,
    // well below the bound for one tensor. CumSum must write every element of its output, so the
    // memory is really touched and shows in the resident size. With 2^24 each tensor is 64 MB.
    return modelWithBranch (
        { nodeOf ("ReduceSum", { "spectrum" }, { "total" }, { intAttribute ("keepdims", 0) }),
          nodeOf ("Mul", { "total", "zero" }, { "no_total" }),
          nodeOf ("Add", { "no_total", "count" }, { "count_float" }),
          nodeOf ("Cast", { "count_float" }, { "count_int" }, { intAttribute ("to", int64Type) }),
          nodeOf ("Unsqueeze", { "count_int", "axes0" }, { "shape" }),
          nodeOf ("ConstantOfShape", { "shape" }, { "big" }, { tensorAttribute ("value", initialiser<float> ("", floatType, { 1 }, { 1.0f })) }),
          nodeOf ("CumSum", { "big", "axis0" }, { "running" }),
          nodeOf ("CumSum", { "running", "axis0" }, { "running_twice" }) },
        { initialiser<float> ("count", floatType, {}, { count }), int64s ("axes0", { 0 }),
          initialiser<int32_t> ("axis0", 6, {}, { 0 }) },
        "running_twice");
}

// The most the process's resident memory grows above where it was, sampled until the object is destroyed.
class PeakGrowth
{
public:
    PeakGrowth() : start (residentMemoryBytes()), peak (start)
    {
        // The thread starts in the constructor's body, when every member already has its value,
        // because it reads done and peak at once. Until it is joined it alone writes peak, so the
        // separate load and store lose no update.
        sampler = std::thread ([this] {
            while (! done.load (std::memory_order_relaxed))
            {
                peak = std::max (peak.load(), residentMemoryBytes());
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }
    // A std::thread that is still joinable when destroyed ends the program, so the destructor
    // joins it even if a failed assertion leaves the test early.
    ~PeakGrowth() { stop(); }

    // Joining first means that peak no longer changes when it is read. One more reading is taken
    // afterwards, so growth since the last sample counts as well. A second call finds nothing to
    // join and just measures again, and the result is not below zero because peak begins at start.
    long long stop()
    {
        if (sampler.joinable())
        {
            done = true;
            sampler.join();
        }
        return std::max (peak.load(), residentMemoryBytes()) - start;
    }

private:
    // Members are initialised in the order of declaration: peak copies start, so start has to stay
    // above it.
    long long start;
    std::atomic<long long> peak;
    std::atomic<bool> done { false };
    std::thread sampler;
};

// Every test gets a folder of its own under a fresh temporary name, removed with everything in it
// at the end. The same folder is also handed to OnnxStemSeparator::create.
class ModelGraphCheckTest : public testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // Writing again under the same name replaces the earlier file, so a loop over models leaves
    // just the last one on disk. A failed write marks the test as failed but still returns the
    // path.
    juce::String write (const std::string& bytes, const juce::String& name = "model.onnx") const
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file.getFullPathName();
    }

    juce::TemporaryFile temporary { "graphcheck" };
    // The folder takes its path from temporary, so it has to be declared after it.
    juce::File folder = temporary.getFile();
};

const juce::String loops = "The stem model repeats part of its graph in a loop, so it is not a stem model Vizidazozi can use.";
} // namespace

TEST_F (ModelGraphCheckTest, ShapesMadeFromConstantsAreBounded)
{
    constexpr int64_t huge = 1LL << 29, fits = 1LL << 20;
    // The output is named "shape", so a graph can hold one such node. Its value is an attribute
    // and not an initialiser, so a check that looked up shapes among the initialisers alone would
    // miss it.
    const auto constantShape = [] (const std::vector<int64_t>& values) {
        ProtoMessage tensor = int64s ("", values);
        return nodeOf ("Constant", {}, { "shape" }, { tensorAttribute ("value", tensor) });
    };
    // The loop body does no more than pass its condition on and makes nothing large. The refusal
    // must therefore come from the presence of a Loop, as the number of rounds can multiply any
    // size found inside it.
    ProtoMessage loopBody;
    loopBody.message (1, nodeOf ("Identity", { "condition" }, { "condition_out" })).bytes (2, "body");
    ProtoMessage sparse;
    sparse.message (1, initialiser<float> ("values", floatType, { 1 }, { 1.0f }))
        .message (2, initialiser<int64_t> ("indices", int64Type, { 1 }, { 0 }))
        .integer (3, (uint64_t) huge);
    ProtoMessage branch;
    branch.message (1, nodeOf ("ConstantOfShape", { "huge_shape" }, { "inner" })).bytes (2, "then").message (12, valueInfo ("inner", floatType, {}));

    // Sizes are worked out from the 612 floats of the spectrum: tiling the rows 2^20 times gives
    // 2448 MB, and so does scaling rows and frames by 1024 each. The sliced shape is 18 x 17 =
    // 306, times 2^22, or 4896 MB. NonZero writes one int64 per axis for each element, so 2^26
    // ones in rank 8 need 4 GB although the input is just 256 MB. The rows expecting an empty
    // answer guard against refusing too much.
    const struct { const char* what; std::string model; juce::String expected; } rows[] {
        { "ConstantOfShape of an initialiser", constantOfShape (huge), tooLarge },
        { "ConstantOfShape within the bound", constantOfShape (fits), "" },
        { "ConstantOfShape of a Constant node", modelWithBranch ({ constantShape ({ 1 << 15, 1 << 15 }), nodeOf ("ConstantOfShape", { "shape" }, { "huge" }) }, {}, "huge"), tooLarge },
        { "Expand to a constant shape", modelWithBranch ({ nodeOf ("Expand", { "zero", "huge_shape" }, { "huge" }) }, { int64s ("huge_shape", { 1 << 15, 1 << 15 }) }, "huge"), tooLarge },
        { "Tile by constant repeats", modelWithBranch ({ nodeOf ("Tile", { "spectrum", "repeats" }, { "huge" }) }, { int64s ("repeats", { 1, 1 << 20, 1, 1 }) }, "huge"), tooLarge },
        { "Range to a constant limit", modelWithBranch ({ nodeOf ("Range", { "start", "limit", "delta" }, { "huge" }) }, { int64Scalar ("start", 0), int64Scalar ("limit", huge), int64Scalar ("delta", 1) }, "huge"), tooLarge },
        { "Resize to constant sizes", modelWithBranch ({ nodeOf ("Resize", { "spectrum", "", "", "sizes" }, { "huge" }) }, { int64s ("sizes", { 1, 1 << 14, 1 << 14, 2 }) }, "huge"), tooLarge },
        { "Pad by constant pads", modelWithBranch ({ nodeOf ("Pad", { "spectrum", "pads" }, { "huge" }) }, { int64s ("pads", { 0, 0, 1 << 24, 0, 0, 0, 0, 0 }) }, "huge"), tooLarge },
        // The spectrum's size is known, so a shape computed from it is known too.
        { "the spectrum's shape scaled up", modelWithBranch ({ nodeOf ("Shape", { "spectrum" }, { "dims" }), nodeOf ("Mul", { "dims", "factor" }, { "scaled" }), nodeOf ("ConstantOfShape", { "scaled" }, { "huge" }) }, { int64s ("factor", { 1, 1 << 10, 1 << 10, 1 }) }, "huge"), tooLarge },
        { "the spectrum's shape as it is", modelWithBranch ({ nodeOf ("Shape", { "spectrum" }, { "dims" }), nodeOf ("ConstantOfShape", { "dims" }, { "same" }) }, {}, "same"), "" },
        { "a sliced shape multiplied out", modelWithBranch ({ nodeOf ("Shape", { "spectrum" }, { "dims" }), nodeOf ("Slice", { "dims", "from", "to" }, { "middle" }), nodeOf ("ReduceProd", { "middle" }, { "area" }), nodeOf ("Mul", { "area", "factor" }, { "big" }), nodeOf ("Unsqueeze", { "big", "axes" }, { "big_1d" }), nodeOf ("ConstantOfShape", { "big_1d" }, { "huge" }) }, { int64s ("from", { 1 }), int64s ("to", { 3 }), int64Scalar ("factor", 1 << 22) }, "huge", 17), tooLarge },
        { "a sparse constant", modelWithBranch ({ nodeOf ("Constant", {}, { "huge" }, { ProtoMessage().bytes (1, "sparse_value").message (22, sparse).integer (20, 11) }) }, {}, "huge"), sparseTooLarge },
        { "an If branch", modelWithBranch ({ nodeOf ("If", { "condition" }, { "huge" }, { graphAttribute ("then_branch", branch), graphAttribute ("else_branch", branch) }) }, { int64s ("huge_shape", { huge }), initialiser<uint8_t> ("condition", 9, {}, { 1 }) }, "huge"), tooLarge },
        { "a Loop", modelWithBranch ({ nodeOf ("Loop", { "trips", "condition" }, { "huge" }, { graphAttribute ("body", loopBody) }) }, { int64Scalar ("trips", 3), initialiser<uint8_t> ("condition", 9, {}, { 1 }) }, "huge"), loops },
        { "NonZero of the spectrum", modelWithBranch ({ nodeOf ("NonZero", { "spectrum" }, { "where" }) }, {}, "where"), "" },
        { "NonZero of 2^26 ones in rank 8", modelWithBranch ({ nodeOf ("ConstantOfShape", { "ones_shape" }, { "filled" }), nodeOf ("NonZero", { "filled" }, { "huge" }) },
                                                            { int64s ("ones_shape", { 1 << 12, 4, 4, 4, 4, 4, 4, 4 }) }, "huge"), tooLarge },
        { "a band-split network", bandSplitModel(), "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (checkModelGraph (row.model, spectrumDims, mostBytes), row.expected) << row.what;

    // The shipped model must pass with its real spectrum: 1025 rows for each of 2 channels, 1101
    // frames and 2 parts, about 17 MB of floats. A rule made too strict for a real network shows
    // up here.
    ASSERT_TRUE (test::shippedStemModel().existsAsFile());
    juce::MemoryBlock shipped;
    ASSERT_TRUE (test::shippedStemModel().loadFileAsData (shipped));
    EXPECT_EQ (checkModelGraph ({ static_cast<const char*> (shipped.getData()), shipped.getSize() },
                                { 1, 1025 * 2, 1101, 2 }, mostBytes), "");
}

// Each crafted model: the check refuses it before any session is made, in the words the user sees, or lets
// it through when only running can tell its size.
TEST_F (ModelGraphCheckTest, CraftedModelsAreRefusedBeforeTheSession)
{
    for (const auto& row : craftedModels())
    {
        // The size limit keeps the cases honest: a model that carried its tensor in the file would
        // be large already and would not show that shapes are followed.
        EXPECT_LT (row.model.size(), 2048u) << row.what;
        EXPECT_EQ (checkModelGraph (row.model, spectrumDims, mostBytes), row.refusal) << row.what;
    }
}

// What the runtime would parse or make dense while it makes the session, outside its bounded arena, is sized
// before it is read: numbers stored one by one (each a byte in the file, eight once parsed), long attribute
// lists, sparse tensors.
TEST_F (ModelGraphCheckTest, WhatTheRuntimeParsesIsBoundedBeforeTheSession)
{
    ProtoMessage manyNumbers;
    // The shape claims one element, while 2^18 numbers are stored in field 7, a byte each. The
    // parsed size therefore has to be reckoned from the stored bytes and not from the dims: 2^18 x
    // 8 = 2 MB, refused at a bound of 1 MB and accepted at 4 MB.
    manyNumbers.integer (1, 1).integer (2, int64Type).bytes (8, "many");
    manyNumbers.bytes (7, std::string (1 << 18, '\0')); // 2^18 packed zeros: 2 MB once parsed
    const auto identity = [] (const std::string& input) { return std::vector<ProtoMessage> { nodeOf ("Identity", { input }, { "out" }) }; };
    // A Transpose of a scalar has no use for such a list, but no session is made here, so only its
    // length counts. 65536 numbers are the last accepted length and 65537 the first refused.
    const auto longList = [] (size_t count) {
        return modelWithBranch ({ nodeOf ("Transpose", { "zero" }, { "out" }, { intsAttribute ("perm", std::vector<int64_t> (count, 0)) }) }, {}, "out");
    };
    // f0 calls f1 twice, f1 calls f2 twice, and so on: the runtime puts every body in place of its call.
    const auto nested = [] (int depth) {
        std::vector<ProtoMessage> functions;
        for (int i = 0; i < depth; ++i)
        {
            // Every function but the last calls the next one twice in a row, and the last is a
            // single Identity. Put in place, depth 6 becomes 2^5 = 32 Identity nodes and depth 9
            // becomes 2^8 = 256, so the work doubles with each level while the file grows by one
            // small function.
            ProtoMessage f;
            f.bytes (1, "f" + std::to_string (i)).bytes (4, "x").bytes (5, "y");
            if (i + 1 < depth)
            {
                auto first = nodeOf ("f" + std::to_string (i + 1), { "x" }, { "half" });
                auto second = nodeOf ("f" + std::to_string (i + 1), { "half" }, { "y" });
                f.message (7, first.bytes (7, "local")).message (7, second.bytes (7, "local"));
            }
            else
            {
                f.message (7, nodeOf ("Identity", { "x" }, { "y" }));
            }
            // The body mixes ONNX's operators with calls into "local", so each function imports
            // both domains for itself; the model's imports do not stand in for them.
            functions.push_back (f.message (9, ProtoMessage().bytes (1, "").integer (2, 17)).message (9, ProtoMessage().bytes (1, "local").integer (2, 1)).bytes (10, "local"));
        }
        auto call = nodeOf ("f0", { "zero" }, { "out" });
        return modelWithBranch ({ call.bytes (7, "local") }, {}, "out", 17, functions);
    };
    // parts is the limit on how many parts a graph may have after expansion. It comes last with a
    // default of 2^20, so rows that do not test it can leave it out. Nine levels stay far below
    // that default, so their refusal comes from the depth alone, while the row with 100 is refused
    // at an accepted depth.
    const struct { const char* what; std::string model; double bound; juce::String expected; size_t parts = 1u << 20; } rows[] {
        { "numbers stored one by one past the bound", modelWithBranch (identity ("many"), { manyNumbers }, "out"), 1 << 20,
          "The stem model's graph can make a tensor of more than 1 MB, so it is not a stem model Vizidazozi can use." },
        { "numbers stored one by one within the bound", modelWithBranch (identity ("many"), { manyNumbers }, "out"), 4 << 20, "" },
        { "an attribute of 65537 numbers", longList (65537), mostBytes,
          "The stem model's graph has an attribute of more than 65536 numbers, so it is not a stem model Vizidazozi can use." },
        { "an attribute of 65536 numbers", longList (65536), mostBytes, "" },
        { "a sparse initialiser of 64 MB dense", modelWithBranch (identity ("dense"), {}, "out", 17, {}, { sparseTensor ("dense", 1 << 24) }), mostBytes, "" },
        { "functions nested 6 deep", nested (6), mostBytes, "" },
        { "functions nested 9 deep", nested (9), mostBytes,
          "The stem model's functions call each other too deeply, so it is not a stem model Vizidazozi can use." },
        { "functions that expand past the parts bound", nested (6), mostBytes,
          "The stem model's graph has more than 100 parts, so it is not a stem model Vizidazozi can use.", 100 },
        { "a sparse initialiser past 64 MB dense", modelWithBranch (identity ("dense"), {}, "out", 17, {}, { sparseTensor ("dense", (1 << 24) + 1) }), mostBytes, sparseTooLarge },
    };
    for (const auto& row : rows)
        EXPECT_EQ (checkModelGraph (row.model, spectrumDims, row.bound, row.parts), row.expected) << row.what;
}

// Through the real runtime: every crafted model is refused when it is opened or its separation ends with a
// sentence, and the process never grows by the runtime's whole working memory.
TEST_F (ModelGraphCheckTest, EveryCraftedModelEndsWithASentenceWithinTheBudget)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    for (const auto& row : craftedModels())
    {
        SCOPED_TRACE (row.what);
        // Sampling starts before the model is opened, so the growth covers making the session as
        // well as running it.
        PeakGrowth growth;
        juce::String error;
        auto separator = OnnxStemSeparator::create (write (row.model), folder, true, &error);
        std::string runError;
        // A separator exists just for rows with an empty refusal. Their sizes appear during the
        // run, where the arena's limit must turn the failed allocation into a sentence, with false
        // returned and no stems left behind.
        if (separator != nullptr)
        {
            StemAudio stems;
            EXPECT_FALSE (separator->separate (test::noiseChannels (2, 3 * chunk, 5), stems, {}, nullptr, runError));
            EXPECT_TRUE (stems.empty());
            EXPECT_EQ (runError, "The stem model needed more than 1024 MB of memory while separating, so it was stopped.");
        }
        else
        {
            EXPECT_EQ (error, row.refusal);
        }
        // Ties the outcome to the table in both directions: a row with a sentence that opens fails
        // here, and so does a row without one that is refused.
        EXPECT_EQ (separator == nullptr, row.refusal.isNotEmpty()) << error;
        // The growth must stay below the arena's whole limit, which shows that the outsized tensor
        // was turned down before its memory was touched and not released after the fact.
        EXPECT_LT (growth.stop(), OrtRuntime::workingMemoryBytes) << error << runError;
    }
}

// Opened through the runtime: the crafted model of a few hundred bytes is refused before any call, and the
// band-split network opens and separates.
TEST_F (ModelGraphCheckTest, OpeningRefusesACraftedModelAndTakesANetwork)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    const auto crafted = constantOfShape (1LL << 29);
    EXPECT_LT (crafted.size(), 1024u);
    juce::String error;
    EXPECT_EQ (OnnxStemSeparator::create (write (crafted), folder, true, &error), nullptr);
    EXPECT_EQ (error, tooLarge);

    // The message of the first refusal is cleared, so that if the network fails to open, the text
    // printed is its own.
    error = {};
    const auto network = OnnxStemSeparator::create (write (bandSplitModel(), "network.onnx"), folder, true, &error);
    ASSERT_NE (network, nullptr) << error;
    StemAudio stems;
    std::string runError;
    ASSERT_TRUE (network->separate (test::noiseChannels (2, 3 * chunk, 5), stems, {}, nullptr, runError)) << runError;
    // Two stems match the names "vocals,rest" in the model's metadata and the 2 on the second axis
    // of the masks.
    ASSERT_EQ (stems.size(), 2u);
}

// A size that comes from what the model computes passes every check before the run; the watch on the
// process's memory ends the run when it grows past the limit.
TEST_F (ModelGraphCheckTest, ARunThatOutgrowsItsMemoryIsStopped)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    // Three tensors of 128 MB stay below the runtime's own 1024 MB, so nothing but the growth
    // limit set below can end this run.
    const auto model = cumulativeSumsOfARunTimeSize();
    EXPECT_EQ (checkModelGraph (model, spectrumDims, mostBytes), "");

    juce::String error;
    auto separator = OnnxStemSeparator::create (write (model), folder, true, &error);
    ASSERT_NE (separator, nullptr) << error;
    // Set after opening and before separating, so it applies to the run. At 64 MB the first 128 MB
    // tensor already passes it. The sentence says "took more than 64 MB", which tells the watch
    // apart from the arena's "needed more than 1024 MB".
    separator->memoryGrowthLimit = 64LL << 20;
    StemAudio stems;
    std::string runError;
    EXPECT_FALSE (separator->separate (test::noiseChannels (2, 20 * chunk, 9), stems, {}, nullptr, runError));
    EXPECT_EQ (runError, "The stem model took more than 64 MB of memory while separating, so it was stopped.");
    EXPECT_TRUE (stems.empty());
}

// The runtime's arena keeps a separation's working memory from one model call to the next and gives it back when
// the separation ends, however it ends: the plug-in does not keep the largest separation's memory for its
// lifetime.
TEST_F (ModelGraphCheckTest, ASeparationGivesItsWorkingMemoryBackHoweverItEnds)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    // With a sanitizer in charge of malloc, freed blocks stay resident, so the check at the end of
    // each row could not hold.
    if (! test::AllocationCounter::countsCAllocations())
        GTEST_SKIP() << "a sanitizer's runtime owns malloc and keeps freed memory in quarantine";
    struct Row
    {
        const char* what;
        int samples;
        int stopAtCall; // 0: never stopped
        bool separates;
    };
    const Row rows[] {
        { "one model call", chunk / 2, 0, true },
        { "several model calls", 5 * chunk, 0, true },
        { "stopped at its second model call", 5 * chunk, 2, false },
    };
    juce::String error;
    // One separator serves all rows, as it would in the plug-in, so memory left over from one
    // separation would still be held when the next begins. A count of 2^24 makes each tensor 64
    // MB.
    auto separator = OnnxStemSeparator::create (write (cumulativeSumsOfARunTimeSize ((float) (1 << 24))), folder, true, &error);
    ASSERT_NE (separator, nullptr) << error;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        RunStopper stopper;
        // Read anew for each row, after the model is open, so the session's own memory is not
        // counted as growth of the separation.
        const auto before = residentMemoryBytes();
        int calls = 0;
        long long heldAtSecondCall = 0;
        // The hook counts model calls from 1, so a stopAtCall of 0 matches none of them. At the
        // second call it notes how much is resident, which by then includes whatever the arena
        // kept from the first.
        separator->modelCallHook = [&]
        {
            if (++calls == 2)
                heldAtSecondCall = residentMemoryBytes() - before;
            if (calls == row.stopAtCall)
                stopper.stop();
        };
        StemAudio stems;
        std::string runError;
        PeakGrowth growth;
        EXPECT_EQ (separator->separate (test::noiseChannels (2, row.samples, 9), stems, {}, &stopper, runError), row.separates)
            << runError;
        // The hook holds references to this row's locals, so it must be cleared before they go out
        // of scope; the separator outlives them.
        separator->modelCallHook = nullptr;
        // Proves that the row really used the memory: two tensors of 64 MB are 128 MB, and 100 MB
        // leaves room for pages reused from earlier. Without this, the check for returned memory
        // could pass on a run that did nothing.
        EXPECT_GT (growth.stop(), 100LL << 20) << "each model call makes two 64 MB tensors";
        if (calls >= 2)
            EXPECT_GT (heldAtSecondCall, 100LL << 20) << "the first call's memory is kept for the next";
        // The separator is still alive here, so the memory must have come back at the end of the
        // separation and not with the session. What may remain is 32 MB, half of one tensor, so
        // keeping even a single one fails.
        EXPECT_LT (residentMemoryBytes() - before, 32LL << 20);
    }
}
} // namespace vt
