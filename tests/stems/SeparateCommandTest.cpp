// vt_separate and the file steps it shares with the stem tests and benchmarks: reading a recording, writing stems,
// and the command run as a user runs it.
#include "support/OrtTestLibrary.h"
#include "support/ScopedAppData.h"
#include "support/ShippedStemModel.h"
#include "tools/separate/SeparateFile.h"

#include <gtest/gtest.h>
#include <cmath>

namespace vt
{
namespace
{
// A stereo recording whose channels differ and whose samples need more than 16 bits to survive.
juce::AudioBuffer<float> oddSamples (int length, double rate)
{
    juce::AudioBuffer<float> audio (2, length);
    for (int i = 0; i < length; ++i)
    {
        // The added staircase rises to 6.0e-6 when i % 7 is 6, while one step of a 16-bit sample
        // is about 3.1e-5. Writing the audio with 16 bits would therefore lose it, and the exact
        // comparison below would fail.
        audio.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate) + 1.0e-6f * (float) (i % 7));
        audio.setSample (1, i, 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * i / rate));
    }
    return audio;
}

struct CommandResult
{
    // Stays at -1 when the process could not be started. The tests expect 0, 1 or 2, so a tool
    // that did not start shows up as a wrong exit code.
    int exitCode = -1;
    juce::String output;
};

CommandResult runCommand (const juce::StringArray& arguments)
{
    juce::StringArray command { VT_SEPARATE_TOOL };
    command.addArray (arguments);
    juce::ChildProcess process;
    // Both output streams are collected into one text, so the tests need not know whether a
    // sentence went to standard output or to standard error.
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    CommandResult result;
    // The output is read to its end before waiting: a child that fills the pipe while nobody reads
    // would block, and the wait would then run to its limit of ten minutes. The exit code means
    // something only after the process has ended.
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (600000);
    result.exitCode = (int) process.getExitCode();
    return result;
}
} // namespace

TEST (SeparateFile, StemsAreWrittenAsFloatWavsNamedByStemAndReadBackExactly)
{
    test::ScopedAppData folder;
    const double rate = 48000.0;
    // The set starts with the recording itself as entry 0, and the stems are added behind it. This
    // is why the loop below starts at 1.
    auto separated = separate::recordingOf (oddSamples (4800, rate), rate);
    separated->entries.push_back ({ "bass", std::make_shared<juce::AudioBuffer<float>> (oddSamples (4800, rate)) });
    auto quiet = std::make_shared<juce::AudioBuffer<float>> (oddSamples (4800, rate));
    // The gain takes the peak from about 0.3 to 0.0003, roughly ten steps of a 16-bit sample. A
    // writer that rounded or normalised quiet stems would be caught by this one.
    quiet->applyGain (1.0e-3f);
    separated->entries.push_back ({ "vocals", quiet });

    // Neither folder of this path exists yet, so writing the stems has to make the parent as well.
    const auto out = folder.root.getChildFile ("stems/nested");
    ASSERT_EQ (separate::writeStems (*separated, out), "");
    EXPECT_FALSE (out.getChildFile ("original.wav").exists()) << "the recording itself is not a stem";
    for (size_t i = 1; i < separated->entries.size(); ++i)
    {
        juce::String error;
        const auto back = separate::readRecording (out.getChildFile (separated->entries[i].name + ".wav"), error);
        ASSERT_NE (back, nullptr) << error;
        EXPECT_EQ (back->sampleRate, rate);
        const auto& written = *separated->entries[i].buffer;
        const auto& read = *back->entries[0].buffer;
        ASSERT_EQ (read.getNumChannels(), 2);
        ASSERT_EQ (read.getNumSamples(), written.getNumSamples());
        // The samples are compared for equality, without a tolerance, because a float WAV can hold
        // the very values that were in memory.
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < read.getNumSamples(); ++s)
                ASSERT_EQ (read.getSample (c, s), written.getSample (c, s)) << separated->entries[i].name << " channel " << c << " sample " << s;
    }
}

TEST (SeparateFile, UnreadableRecordingsAndUnwritableFoldersEndInASentence)
{
    test::ScopedAppData folder;
    juce::String error;
    EXPECT_EQ (separate::readRecording (folder.root.getChildFile ("missing.wav"), error), nullptr);
    EXPECT_TRUE (error.contains ("was not found")) << error;

    const auto text = folder.root.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    // Emptied so that the next check cannot pass on a sentence left over from the missing file.
    error.clear();
    EXPECT_EQ (separate::readRecording (text, error), nullptr);
    EXPECT_TRUE (error.contains ("is not audio")) << error;

    auto separated = separate::recordingOf (oddSamples (100, 44100.0), 44100.0);
    separated->entries.push_back ({ "bass", separated->entries[0].buffer });
    const auto written = separate::writeStems (*separated, text.getChildFile ("stems")); // a folder inside a file
    EXPECT_TRUE (written.contains ("could not be made")) << written;
}

TEST (SeparateCommand, ExitCodesAndSentencesOnWrongUse)
{
    test::ScopedAppData folder; // no model is installed here
    // Exit code 2 stands for a command line that makes no sense, 1 for a proper request that
    // failed, and 0 for success.
    const auto usage = runCommand ({ "only-one-path.wav" });
    EXPECT_EQ (usage.exitCode, 2);
    EXPECT_TRUE (usage.output.contains ("Usage: vt_separate")) << usage.output;

    const auto unknown = runCommand ({ "--fast", "a.wav", "out" });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.output.contains ("unknown option --fast")) << unknown.output;

    const auto recording = folder.root.getChildFile ("song.wav");
    auto set = separate::recordingOf (oddSamples (44100, 44100.0), 44100.0);
    // The recording's own entry is not written as a file, so the same buffer is added again under
    // the name "song". writeStems then leaves song.wav in the folder for the command to read.
    set->entries.push_back ({ "song", set->entries[0].buffer });
    ASSERT_EQ (separate::writeStems (*set, folder.root), "");
    ASSERT_TRUE (recording.existsAsFile());

    const auto noModel = runCommand ({ recording.getFullPathName(), folder.root.getChildFile ("out").getFullPathName() });
    EXPECT_EQ (noModel.exitCode, 1);
    EXPECT_TRUE (noModel.output.contains ("no stem model is installed")) << noModel.output;

    const auto missingModel = runCommand ({ "--model", folder.root.getChildFile ("none.onnx").getFullPathName(),
                                            recording.getFullPathName(), folder.root.getChildFile ("out").getFullPathName() });
    EXPECT_EQ (missingModel.exitCode, 1);
    EXPECT_TRUE (missingModel.output.contains ("was not found")) << missingModel.output;
    // Both failing runs above were given this output folder, so its absence shows that a missing
    // model is noticed before anything is made on disk.
    EXPECT_FALSE (folder.root.getChildFile ("out").exists());
}

TEST (SeparateCommand, SeparatesAFileWithTheChosenModelIntoOneWavPerStem)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    test::ScopedAppData folder;
    const double rate = 48000.0; // not the model's rate: the stems come back at the recording's
    const auto recording = folder.root.getChildFile ("song.wav");
    // 72000 samples at 48 kHz are 1.5 s of audio.
    auto set = separate::recordingOf (oddSamples (72000, rate), rate);
    set->entries.push_back ({ "song", set->entries[0].buffer });
    ASSERT_EQ (separate::writeStems (*set, folder.root), "");

    const auto out = folder.root.getChildFile ("stems");
    const auto result = runCommand ({ "--model", test::shippedStemModel().getFullPathName(), recording.getFullPathName(),
                                      out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("real-time factor")) << result.output;
    // The chosen model was used from a private folder: nothing was installed for the plug-in.
    EXPECT_EQ (findInstalledStemModel(), "");

    // Collects the stems sample by sample. Their sum can be compared with the recording only
    // because each stem comes back with the recording's length and rate.
    juce::AudioBuffer<float> sum (2, 72000);
    sum.clear();
    for (const auto* name : test::shippedStemNames)
    {
        juce::String error;
        const auto stem = separate::readRecording (out.getChildFile (juce::String (name) + ".wav"), error);
        ASSERT_NE (stem, nullptr) << name << ": " << error;
        EXPECT_EQ (stem->sampleRate, rate);
        // This check has to end the test on failure, since the additions below read 72000 samples
        // from the stem without looking at its length.
        ASSERT_EQ (stem->length, 72000) << name;
        for (int c = 0; c < 2; ++c)
            sum.addFrom (c, 0, *stem->entries[0].buffer, c, 0, 72000);
    }
    // The stems share out the recording between them.
    EXPECT_GT (test::signalToDistortion (*set->entries[0].buffer, sum, 24000), 30.0);
}
} // namespace vt
