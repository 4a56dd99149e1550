// The graph check a stem model passes before the runtime sees it: on the shipped model, and on a generated
// model of about 130 MB with many small constants and If nodes (the pattern that made the check quadratic)
// beside one large weight.
#include "stems/ModelGraphCheck.h"
#include "stems/OnnxStemSeparator.h"
#include "support/OnnxModelWriter.h"

#include <benchmark/benchmark.h>

namespace
{
using vt::test::ProtoMessage;
using namespace vt::test::onnx;

// Serialises the model by hand as nested protobuf messages, the first argument of each call being
// the field number.
std::string largeModel()
{
    constexpr int constants = 20000, branches = 4000;
    ProtoMessage graph;
    for (int i = 0; i < constants; ++i)
        graph.message (5, initialiser<int64_t> ("c" + std::to_string (i), int64Type, { 2 }, { i, i + 1 }));
    // 2^25 floats of 4 bytes are 128 MiB, so this one tensor makes up nearly all of the model's
    // size.
    graph.message (5, initialiser<float> ("weights", floatType, { 1 << 25 }, std::vector<float> (1 << 25, 0.5f)));
    ProtoMessage branch;
    // The branch reads c1, which only the outer graph defines, so a lookup from inside an If has
    // to reach the enclosing scope's 20000 constants.
    branch.message (1, node ("ConstantOfShape", { "c1" }, "inner")).bytes (2, "branch").message (12, valueInfo ("inner", floatType, {}));
    for (int i = 0; i < branches; ++i)
    {
        ProtoMessage n;
        n.bytes (1, "condition").bytes (2, "if" + std::to_string (i)).bytes (4, "If");
        // Both branches embed the same graph, giving 2 * 4000 = 8000 subgraphs to visit.
        for (const char* name : { "then_branch", "else_branch" })
            n.message (5, ProtoMessage().bytes (1, name).message (6, branch).integer (20, 5));
        graph.message (1, n);
    }
    // Protobuf accepts fields in any order, so this initialiser can follow the nodes that name it.
    graph.message (5, initialiser<uint8_t> ("condition", 9, {}, { 1 }))
        .message (11, valueInfo ("spectrum", floatType, { 1, 18, 17, 2 }));
    ProtoMessage model;
    model.integer (1, 8).message (7, graph).message (8, ProtoMessage().bytes (1, "").integer (2, 17));
    return model.data();
}

void checkModel (benchmark::State& state, const std::string& model, const std::vector<int64_t>& dims)
{
    juce::String result;
    for (auto _ : state)
        benchmark::DoNotOptimize (result = vt::checkModelGraph (model, dims, (double) vt::OnnxStemSeparator::maxTensorBytes));
    state.counters["model_MB"] = (double) model.size() / (1 << 20);
    // The label shows the last result's text when it isn't empty, so a quick refusal can't be
    // mistaken for a fast pass.
    state.SetLabel (result.isEmpty() ? "passes" : result.toStdString());
}

void checkingTheShippedModel (benchmark::State& state)
{
    juce::MemoryBlock shipped;
    juce::File (VT_REPOSITORY_ROOT "/resources/VizidazoziStems.onnx").loadFileAsData (shipped);
    // The explicit size keeps zero bytes from ending the string early. With the default sizes,
    // 1025 is 2048 / 2 + 1 and 1101 is 485100 / 441 + 1.
    checkModel (state, { static_cast<const char*> (shipped.getData()), shipped.getSize() }, { 1, 1025 * 2, 1101, 2 });
}

void checkingALargeModel (benchmark::State& state)
{
    // The dimensions repeat those largeModel gives its spectrum input; change both together. The
    // model is built before the timed loop starts.
    checkModel (state, largeModel(), { 1, 18, 17, 2 });
}
} // namespace

BENCHMARK (checkingTheShippedModel)->Unit (benchmark::kMillisecond);
// A fixed count spares the library's trial runs, each of which would build the large model again.
BENCHMARK (checkingALargeModel)->Unit (benchmark::kMillisecond)->Iterations (3);
