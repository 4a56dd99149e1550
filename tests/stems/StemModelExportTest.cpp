// The model file tools/stem-model/train.py exports, whose graph is arranged for speed, against the per-band form
// the first models were exported in: the same weights must give the same stems through the plug-in's runtime.
#include "stems/OnnxStemSeparator.h"
#include "support/OrtTestLibrary.h"
#include "support/ShippedStemModel.h"
#include "support/StemFixtures.h"

#include <gtest/gtest.h>

namespace vt
{
namespace
{
// One network with seeded random weights (every parameter moved off its initial value, so no LayerNorm is an
// identity and no bias is zero), written in both forms: the per-band network, and the batched network that
// takes its weights, as train.py --export writes it.
constexpr const char* exportBothForms = R"(
import sys
sys.path.insert(0, sys.argv[1])
import torch, model, train
torch.manual_seed(5)
per_band = model.PerBandNet()
with torch.no_grad():
    for p in per_band.parameters():
        p.add_(0.3 * torch.randn(p.shape))
net = model.BandSplitNet()
net.load_per_band(per_band.state_dict())
train.export(per_band, sys.argv[2] + "/per-band.onnx")
train.export(net, sys.argv[2] + "/exported.onnx")
)";

// The stems of both forms may differ by the rounding of sums taken in another order.
constexpr float sameStemsWithin = 1.0e-5f;

TEST (StemModelExport, TheExportedFormSeparatesIntoTheStemsOfThePerBandForm)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (juce::StringArray { "/usr/bin/python3", "-c", "import torch, onnx" }));
    probe.readAllProcessOutput();
    if (probe.getExitCode() != 0)
        GTEST_SKIP() << "python3-torch or python3-onnx is not installed";

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-export", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto script = folder.getChildFile ("export.py");
    ASSERT_TRUE (script.replaceWithText (exportBothForms));
    juce::ChildProcess exporter;
    ASSERT_TRUE (exporter.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(),
                                                     test::repositoryRoot().getChildFile ("tools/stem-model").getFullPathName(),
                                                     folder.getFullPathName() }));
    const auto output = exporter.readAllProcessOutput();
    ASSERT_EQ (exporter.getExitCode(), 0u) << output;

    // 13 s: the first, middle and last chunks of a separation.
    const auto recording = test::noiseChannels (2, 13 * 44100, 21, 0.5f);
    std::vector<StemAudio> results;
    for (const auto* name : { "per-band.onnx", "exported.onnx" })
    {
        juce::String error;
        auto separator = OnnxStemSeparator::create (folder.getChildFile (name).getFullPathName(), folder, true, &error);
        ASSERT_NE (separator, nullptr) << name << ": " << error;
        StemAudio stems;
        std::string runError;
        ASSERT_TRUE (separator->separate (recording, stems, {}, nullptr, runError)) << name << ": " << runError;
        results.push_back (std::move (stems));
    }
    folder.deleteRecursively();

    ASSERT_EQ (results[0].size(), 4u);
    ASSERT_EQ (results[1].size(), 4u);
    for (size_t s = 0; s < 4; ++s)
        for (size_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (test::shippedStemNames[s] + std::string (" channel ") + std::to_string (c));
            const auto& perBand = results[0][s][c];
            // Every stem carries sound, so the comparison is not one of silences.
            EXPECT_GT (test::largestDifference (perBand, std::vector<float> (perBand.size())), 0.01f);
            EXPECT_LE (test::largestDifference (perBand, results[1][s][c]), sameStemsWithin);
        }
}
} // namespace
} // namespace vt
