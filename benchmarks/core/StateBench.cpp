// Saving and loading a project that holds a made sound, as the host does: the state's size, the first save right
// after MAKE and a later one (the host's thread), the time setStateInformation holds the host's thread, and the load
// on a fresh instance until its sound plays, with that load's own peak memory.
#include "benchmarks/core/ProcessorEnvironment.h"
#include "benchmarks/support/ResidentMemory.h"
#include "core/VizidazoziProcessor.h"
#include "support/MessagePump.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <chrono>
#include <cstdio>

namespace
{
constexpr int timeoutMs = 1200000;
constexpr double snippetStart = 0.5;
constexpr double mebibyte = 1024.0 * 1024.0;

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

void saveAndRestoreMadeSound (benchmark::State& state)
{
    const auto snippetSeconds = (double) state.range (0);
    const auto recording = vt::bench::ProcessorEnvironment::get().recordingOf (snippetSeconds + 2.0 * snippetStart);

    VizidazoziProcessor saved;
    if (saved.importAndReset (recording, true).isNotEmpty())
    {
        state.SkipWithError ("the recording could not be imported");
        return;
    }
    saved.liveSpan = { snippetStart, snippetStart + snippetSeconds };
    if (saved.startMake().isNotEmpty()
        || ! vt::test::pumpMessagesUntil ([&] { return ! saved.makeState.running.load(); }, timeoutMs)
        || saved.getCurrentSound() == nullptr)
    {
        state.SkipWithError ("MAKE made no sound to save");
        return;
    }

    // The host's first save right after MAKE's sound was installed.
    auto start = std::chrono::steady_clock::now();
    juce::MemoryBlock first;
    saved.getStateInformation (first);
    const double firstSaveMs = millisecondsSince (start);

    double saveMs = 0.0, setMs = 0.0, restoreMs = 0.0, peakOverStart = 0.0;
    size_t stateBytes = 0;
    for (auto _ : state)
    {
        start = std::chrono::steady_clock::now();
        juce::MemoryBlock block;
        saved.getStateInformation (block);
        saveMs += millisecondsSince (start);
        stateBytes = block.getSize();

        // Memory freed by earlier runs goes back first, so the peak is this load's own.
        malloc_trim (0);
        const auto before = vt::bench::residentBytes ("VmRSS:");
        vt::bench::resetPeakResident();
        start = std::chrono::steady_clock::now();
        {
            VizidazoziProcessor restored;
            restored.setStateInformation (block.getData(), (int) block.getSize());
            setMs += millisecondsSince (start);
            if (! vt::test::pumpMessagesUntil ([&] { return ! restored.restoreRunning.load(); }, timeoutMs)
                || restored.getCurrentSound() == nullptr || restored.statusIsWarning())
            {
                state.SkipWithError (restored.getStatusText().toRawUTF8());
                return;
            }
            const auto ms = millisecondsSince (start);
            restoreMs += ms;
            state.SetIterationTime (ms / 1000.0);
            peakOverStart = std::max (peakOverStart, vt::bench::residentBytes ("VmHWM:") - before);
        }
    }

    const auto runs = (double) state.iterations();
    char line[320];
    std::snprintf (line, sizeof (line),
                   "snippet=%gs state_bytes=%zu first_save_ms=%.1f save_ms=%.1f set_ms=%.1f restore_ms=%.1f "
                   "restore_peak_mib=%.1f",
                   snippetSeconds, stateBytes, firstSaveMs, saveMs / runs, setMs / runs, restoreMs / runs,
                   peakOverStart / mebibyte);
    state.SetLabel (line);
}
} // namespace

// The time shown is the load's; the label gives every figure, times as the mean over the runs. Only the load
// runs per iteration: MAKE of the longer snippet takes minutes on a small machine.
BENCHMARK (saveAndRestoreMadeSound)->Arg (5)->Arg (20)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);
