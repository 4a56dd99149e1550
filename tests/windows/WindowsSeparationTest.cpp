// What a user meets after the installer, run under Wine by tools/test-windows.sh on the installed bundle's
// runtime: SEPARATE finds the model the installer put into a profile named outside ASCII, with no further
// step, and separates a short piece of music on the main processor in a sentence of plain words.
#include "core/SourceSet.h"
#include "stems/SeparationJob.h"
#include "stems/StemModelFiles.h"
#include "support/ChordAndClicks.h"
#include <gtest/gtest.h>

namespace vt
{
TEST (WindowsSeparation, TheInstalledModelIsFoundAndSeparatesAShortPieceOfMusic)
{
    const auto model = findInstalledStemModel();
    ASSERT_TRUE (model.endsWith ("\\Models\\VizidazoziStems.onnx")) << "the installer's model is not in use: " << model;
    ASSERT_TRUE (model.contains (juce::CharPointer_UTF8 ("\\Zo\xc3\xab M\xc3\xbcller\\"))) << model;

    constexpr double rate = 44100.0;
    const auto audio = test::chordAndClicks (4.0, rate);
    std::shared_ptr<SourceSet> stems;
    SeparationJob job;
    job.setStemsReadyCallback ([&] (SeparatedStems made, int) {
        stems = sourceSetOf (std::move (made));
        return true;
    });
    ASSERT_TRUE (job.start (separationInputOf (*test::recordingSet (audio.mix, rate)), 1));
    const auto end = juce::Time::getMillisecondCounterHiRes() + 600000.0;
    while (job.isThreadRunning() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (20);
    ASSERT_FALSE (job.isThreadRunning()) << "the separation did not end: " << job.getStatus().text;

    const auto status = job.getStatus();
    EXPECT_FALSE (status.failed) << status.text;
    EXPECT_TRUE (status.text.startsWith ("Separated 4.00 s of audio in ")) << status.text;
    EXPECT_TRUE (status.text.contains (" on the main processor.")) << status.text;
    // What the runtime said about the graphics card is words, not its source positions, and ends once.
    for (const char* raw : { "..", ".cc(", ".dll!", "(caller:", "tid(" })
        EXPECT_FALSE (status.text.contains (raw)) << status.text;

    ASSERT_NE (stems, nullptr);
    for (const char* name : { "bass", "drums", "vocals", "other" })
    {
        const auto stem = stems->find (name);
        ASSERT_NE (stem, nullptr) << name;
        EXPECT_EQ (stem->getNumSamples(), audio.mix.getNumSamples()) << name;
        for (int ch = 0; ch < stem->getNumChannels(); ++ch)
            for (int i = 0; i < stem->getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (stem->getSample (ch, i))) << name;
    }
    // The stems together hold the music: none of it is lost to silence.
    double stemEnergy = 0.0, mixEnergy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (const char* name : { "bass", "drums", "vocals", "other" })
            stemEnergy += std::pow (stems->find (name)->getRMSLevel (ch, 0, audio.mix.getNumSamples()), 2.0);
        mixEnergy += std::pow (audio.mix.getRMSLevel (ch, 0, audio.mix.getNumSamples()), 2.0);
    }
    EXPECT_GT (stemEnergy, 0.1 * mixEnergy);
}

// tools/test-windows.sh installs again beside a model the user installed, with and without the installer's
// /MODEL= answer, and names in VT_MODEL_IN_USE the model file that the plug-in must then take.
TEST (WindowsSeparation, TheModelInUseIsTheOneTheInstallersAnswerLeft)
{
    const auto expected = juce::SystemStats::getEnvironmentVariable ("VT_MODEL_IN_USE", {});
    ASSERT_TRUE (expected.isNotEmpty()) << "VT_MODEL_IN_USE must name the model file the installer left in use";
    const juce::File model (findInstalledStemModel());
    EXPECT_EQ (model.getParentDirectory().getFullPathName(), stemModelsFolder().getFullPathName());
    EXPECT_EQ (model.getFileName(), expected);
}

// tools/test-windows.sh hides DLLs of Microsoft's Visual C++ runtime from the loader, as on a Windows that never
// installed it, and names in VT_MISSING_RUNTIME_DLL the one SEPARATE must then name.
TEST (WindowsSeparation, WithoutTheVisualCppRuntimeSaysWhichDllIsMissingAndWhatToInstall)
{
    const auto missing = juce::SystemStats::getEnvironmentVariable ("VT_MISSING_RUNTIME_DLL", {});
    if (missing.isEmpty())
        GTEST_SKIP() << "the runtime is not hidden (VT_MISSING_RUNTIME_DLL is not set)";

    SeparationJob job;
    ASSERT_TRUE (job.start (separationInputOf (*test::recordingSet (test::chordAndClicks (1.0, 44100.0).mix, 44100.0)), 1));
    const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (job.isThreadRunning() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (20);
    ASSERT_FALSE (job.isThreadRunning()) << "the separation did not end: " << job.getStatus().text;

    const auto status = job.getStatus();
    EXPECT_TRUE (status.failed) << status.text;
    EXPECT_TRUE (status.text.contains ("SEPARATE needs Microsoft's Visual C++ Redistributable for Visual Studio 2015-2022 (x64)"))
        << status.text;
    EXPECT_TRUE (status.text.contains ("(" + missing + " is missing)")) << status.text;
    EXPECT_TRUE (status.text.contains ("https://aka.ms/vs/17/release/vc_redist.x64.exe")) << status.text;
}
} // namespace vt
