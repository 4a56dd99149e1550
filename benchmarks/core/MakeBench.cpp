// MAKE as the user meets it: from pressing MAKE to the made sound installed, for a 5 s snippet at 48 kHz; and
// restoring that sound from a saved state.
#include "benchmarks/core/ProcessorEnvironment.h"
#include "core/GlobalSettings.h"
#include "core/VizidazoziProcessor.h"
#include "support/MessagePump.h"
#include <benchmark/benchmark.h>
#include <chrono>

namespace
{
constexpr double recordingSeconds = 6.0;
constexpr double snippetStart = 0.5, snippetEnd = 5.5;

void makeFiveSecondSnippet (benchmark::State& state)
{
    const auto recording = vt::bench::ProcessorEnvironment::get().recordingOf (recordingSeconds);
    const int cores = state.range (0) > 0 ? (int) state.range (0) : vt::GlobalSettings::processorCount();
    vt::GlobalSettings::instance().setMakeCores (cores);

    VizidazoziProcessor p;
    if (p.importAndReset (recording, true).isNotEmpty())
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
    const auto recording = vt::bench::ProcessorEnvironment::get().recordingOf (recordingSeconds);
    const int cores = state.range (0) > 0 ? (int) state.range (0) : vt::GlobalSettings::processorCount();
    vt::GlobalSettings::instance().setMakeCores (cores);

    VizidazoziProcessor p;
    if (p.importAndReset (recording, true).isNotEmpty())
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
