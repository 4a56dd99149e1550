// The Windows ONNX Runtime and DirectML shipped in the bundle's folder: the binding loads DirectML from
// the runtime's folder first, tries the graphics card and falls back to the main processor with a sentence,
// and a small separation runs. tools/test-windows.sh puts the libraries in the bundle and names the runtime
// in VIZIDAZOZI_ORT_LIBRARY.
#include "stems/OnnxStemSeparator.h"
#include "stems/OrtRuntime.h"
#include "support/OnnxModelWriter.h"
#include "support/StemFixtures.h"
#include <gtest/gtest.h>
#include <windows.h>

namespace vt
{
namespace
{
constexpr int nFft = 16, hop = 4, chunk = 64;

juce::File runtimeFolder()
{
    const auto path = juce::SystemStats::getEnvironmentVariable (OrtRuntime::libraryVariable, {});
    return path.isEmpty() ? juce::File() : juce::File (path).getParentDirectory();
}

class WindowsOnnxRuntime : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (runtimeFolder().getChildFile ("onnxruntime.dll").existsAsFile())
            << "VIZIDAZOZI_ORT_LIBRARY must name onnxruntime.dll inside the bundle (tools/test-windows.sh sets it)";
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-ort", {});
};
} // namespace

TEST_F (WindowsOnnxRuntime, OpensFromThePluginsFolderWithItsOwnDirectML)
{
    const auto bundleFolder = runtimeFolder();
    ASSERT_TRUE (bundleFolder.getChildFile ("DirectML.dll").existsAsFile());
    OrtRuntime runtime (bundleFolder);
    ASSERT_TRUE (runtime.usable()) << runtime.error;
    EXPECT_EQ (runtime.libraryPath, bundleFolder.getChildFile ("onnxruntime.dll").getFullPathName());
    ASSERT_NE (runtime.directML, nullptr);
    EXPECT_TRUE (runtime.ownsLoadedDirectML());
    EXPECT_NE (runtime.getProc ("OrtSessionOptionsAppendExecutionProvider_DML"), nullptr);
}

TEST_F (WindowsOnnxRuntime, ACandidateThatCannotBeOpenedIsReportedWithTheWindowsError)
{
    // A folder named like the runtime is not found; a damaged file is tried and reported, with DirectML
    // taken from its folder all the same.
    const auto withFolder = folder.getChildFile ("a");
    withFolder.getChildFile ("onnxruntime.dll").createDirectory();
    const auto damaged = folder.getChildFile ("b");
    damaged.createDirectory();
    damaged.getChildFile ("onnxruntime.dll").replaceWithText ("not a library");
    runtimeFolder().getChildFile ("DirectML.dll").copyFileTo (damaged.getChildFile ("DirectML.dll"));

    // Only the given folders are tried: the runtime the environment names would open.
    const auto named = juce::SystemStats::getEnvironmentVariable (OrtRuntime::libraryVariable, {});
    const auto variable = juce::String (OrtRuntime::libraryVariable);
    SetEnvironmentVariableW (variable.toWideCharPointer(), nullptr);
    const juce::ScopeGuard restore { [&] { SetEnvironmentVariableW (variable.toWideCharPointer(), named.toWideCharPointer()); } };

    OrtRuntime fromFolder (withFolder);
    const auto notFound = "\n  not found: " + withFolder.getChildFile ("onnxruntime.dll").getFullPathName();
    EXPECT_TRUE (fromFolder.error.contains (notFound)) << fromFolder.error;

    OrtRuntime fromDamaged (damaged);
    const auto entry = "\n  could not be opened: " + damaged.getChildFile ("onnxruntime.dll").getFullPathName() + " (Windows error 193";
    EXPECT_TRUE (fromDamaged.error.startsWith ("ONNX Runtime " + OrtRuntime::requiredVersion() + " was not found inside Vizidazozi."))
        << fromDamaged.error;
    EXPECT_TRUE (fromDamaged.error.contains (entry)) << fromDamaged.error;
    EXPECT_NE (fromDamaged.directML, nullptr);
}

TEST_F (WindowsOnnxRuntime, DirectMLIsTriedAndASeparationRunsOnTheMainProcessor)
{
    test::MaskModelSpec design;
    design.metadata = test::stemMetadata (nFft, hop, chunk, 2, 2, "vocals,drums");
    design.inputDims = test::stemInputDims (nFft, hop, chunk, 2);
    design.masks = { { 1.0f, 0.0f }, { 0.0f, 0.0f } };
    const auto model = folder.getChildFile ("model.onnx");
    ASSERT_TRUE (test::writeMaskModel (model, design));

    juce::String error;
    const auto separator = OnnxStemSeparator::create (model.getFullPathName(), folder, false, &error);
    ASSERT_NE (separator, nullptr) << error;
    // The machine this runs on has no graphics card DirectML can use: the provider is appended and fails, or
    // the session on it fails, and the main processor takes over with the reason kept for the report.
    EXPECT_EQ (separator->deviceName(), "the main processor");
    EXPECT_FALSE (separator->isOnGpu());
    const auto note = separator->getGpuNote();
    EXPECT_TRUE (note.startsWith ("DirectML could not be set up: ")
                 || note.startsWith ("the graphics card (DirectML) could not load the model: ")) << note;

    const auto x = test::noiseChannels (2, 500, 17);
    StemAudio stems;
    std::string runError;
    ASSERT_TRUE (separator->separate (x, stems, [] (double) {}, nullptr, runError)) << runError;
    ASSERT_EQ (stems.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_LT (test::largestDifference (stems[0][c], x[c]), 2e-5f) << "channel " << c;
        EXPECT_LT (test::largestDifference (stems[1][c], std::vector<float> (x[c].size(), 0.0f)), 2e-5f) << "channel " << c;
    }
}
} // namespace vt
