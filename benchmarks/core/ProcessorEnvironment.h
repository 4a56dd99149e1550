// What a benchmark of the whole processor needs: a message manager, settings in a private home folder, and
// recordings on disk for MAKE to import.
#pragma once

#include "support/MakeFixtures.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace vt::bench
{
// JUCE is never shut down here: its own statics are gone by the time a static of ours would do it at exit.
class ProcessorEnvironment
{
public:
    static constexpr int rate = 48000;

    static ProcessorEnvironment& get()
    {
        static auto* e = new ProcessorEnvironment();
        return *e;
    }

    // A plucked G2 with a slow tremolo, pitched, moving and stereo, as a 24-bit WAV of the given length; written
    // once per length.
    juce::File recordingOf (double seconds)
    {
        auto found = recordings.find (seconds);
        if (found != recordings.end())
            return found->second;

        auto note = vt::test::pluckedNote (196.0, seconds, rate);
        const auto tremolo = vt::test::tremoloTone (196.0, seconds, 4.0, rate);
        for (int ch = 0; ch < 2; ++ch)
            note.addFrom (ch, 0, tremolo, ch, 0, note.getNumSamples());

        const auto file = home.getChildFile ("Pluck_G2_" + juce::String (seconds) + "s.wav");
        auto stream = file.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (note, 0, note.getNumSamples());
        }
        recordings.emplace (seconds, file);
        return file;
    }

private:
    ProcessorEnvironment()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-bench-core", "", false);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        static std::string folder = home.getFullPathName().toStdString();
        std::atexit ([] { std::filesystem::remove_all (folder); });
    }

    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::map<double, juce::File> recordings;
};
} // namespace vt::bench
