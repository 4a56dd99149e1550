// MAKE as the user meets it: from pressing MAKE to the made sound installed, for a 5 s snippet at 48 kHz; and
// restoring that sound from a saved state.
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "support/MessagePump.h"
#include "support/MakeFixtures.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace
{
constexpr int rate = 48000;
constexpr double recordingSeconds = 6.0;
constexpr double snippetStart = 0.5, snippetEnd = 5.5;

// The processor needs a message manager; settings go to a private home folder. JUCE is never shut down
// here: its own statics are gone by the time a static of ours would do it at exit.
struct Environment
{
    Environment()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-bench-make", "", false);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        // The pipeline benchmark's snippet: a plucked G2 with a slow tremolo, pitched, moving and stereo.
        auto note = vt::test::pluckedNote (196.0, recordingSeconds, rate);
        const auto tremolo = vt::test::tremoloTone (196.0, recordingSeconds, 4.0, rate);
        for (int ch = 0; ch < 2; ++ch)
            note.addFrom (ch, 0, tremolo, ch, 0, note.getNumSamples());

        recording = home.getChildFile ("Pluck_G2.wav");
        auto stream = recording.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (note, 0, note.getNumSamples());
        }

        static std::string folder = home.getFullPathName().toStdString();
        std::atexit ([] { std::filesystem::remove_all (folder); });
    }

    juce::File home, recording;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

Environment& environment()
{
    static auto* e = new Environment();
    return *e;
}

void makeFiveSecondSnippet (benchmark::State& state)
{
    auto& env = environment();
    const int cores = state.range (0) > 0 ? (int) state.range (0) : vt::GlobalSettings::processorCount();
    vt::GlobalSettings::instance().setMakeCores (cores);

    VizidazoziProcessor p;
    if (p.importAndReset (env.recording, true).isNotEmpty())
    {
        state.SkipWithError ("the recording could not be imported");
        return;
    }
    p.liveSpan = { snippetStart, snippetEnd };

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (p.startMake().isNotEmpty()
            || ! vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, 600000)
            || p.getCurrentSound() == nullptr)
        {
            state.SkipWithError (p.getStatusText().toRawUTF8());
            return;
        }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());

        // The audio thread lets go of the sound, so the next MAKE does not wait for it.
        p.clearMadeSound();
        p.engine.adoptPendingSound();
        p.freeRetiredSounds();
    }
    state.SetLabel ("snippet=5s rate=48000 cores=" + std::to_string (vt::GlobalSettings::instance().makeCores()));
}

// Loading a project that holds the sound MAKE made from the same snippet: from the restore's start to the sound
// installed, its loops rebuilt from the recipes.
void restoreFiveSecondSound (benchmark::State& state)
{
    auto& env = environment();
    const int cores = state.range (0) > 0 ? (int) state.range (0) : vt::GlobalSettings::processorCount();
    vt::GlobalSettings::instance().setMakeCores (cores);

    VizidazoziProcessor p;
    if (p.importAndReset (env.recording, true).isNotEmpty())
    {
        state.SkipWithError ("the recording could not be imported");
        return;
    }
    p.liveSpan = { snippetStart, snippetEnd };
    if (p.startMake().isNotEmpty() || ! vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, 600000)
        || p.getCurrentSound() == nullptr)
    {
        state.SkipWithError ("MAKE made no sound to restore");
        return;
    }
    const auto made = p.getCurrentSound();

    for (auto _ : state)
    {
        // As a saved state gives it back: everything but the loops.
        auto stored = std::make_shared<vt::LoopSet> (*made);
        for (auto& m : stored->methods)
        {
            m.bandLoops.clear();
            m.phaseBandLoops.clear();
        }
        stored->onset.bandLoops.clear();

        const auto start = std::chrono::steady_clock::now();
        p.restoreSavedSound (stored, std::make_unique<juce::XmlElement> ("Sound"), {});
        if (! vt::test::pumpMessagesUntil ([&] { return ! p.restoreRunning.load(); }, 600000)
            || p.getCurrentSound() != stored)
        {
            state.SkipWithError (p.getStatusText().toRawUTF8());
            return;
        }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());

        // The audio thread lets go of the sound, so the next restore does not wait for it.
        p.clearMadeSound();
        p.engine.adoptPendingSound();
        p.freeRetiredSounds();
    }
    state.SetLabel ("made from 5s at 48000 cores=" + std::to_string (vt::GlobalSettings::instance().makeCores()));
}
} // namespace

// 0 stands for every processor of this machine.
BENCHMARK (makeFiveSecondSnippet)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (restoreFiveSecondSound)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
