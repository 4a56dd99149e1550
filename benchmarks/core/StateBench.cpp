// Saving and loading a project that holds a made sound, as the host does: the state's size, the first save right
// after MAKE and a later one (the host's thread), the time setStateInformation holds the host's thread (the instance
// made before the clock starts), and the load on a fresh instance until its sound plays, with that load's own peak
// memory. fresh_copy_ms is one plain copy of the state into new memory, the floor of a save on this machine.
#include "benchmarks/core/ProcessorEnvironment.h"
#include "benchmarks/support/ResidentMemory.h"
#include "core/VizidazoziProcessor.h"
#include "support/MessagePump.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>
#include <cstdio>
#include <ctime>
#include <string>

namespace
{
constexpr int timeoutMs = 1200000;
constexpr double snippetStart = 0.5;
constexpr double mebibyte = 1024.0 * 1024.0;

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// A processor that made a sound from a snippet of that many seconds, made once per length and kept for every case;
// null, with the case skipped, when MAKE failed.
VizidazoziProcessor* processorWithMadeSound (double snippetSeconds, benchmark::State& state)
{
    static std::map<double, std::unique_ptr<VizidazoziProcessor>> made;
    if (auto found = made.find (snippetSeconds); found != made.end())
        return found->second.get();

    const auto recording = vt::bench::ProcessorEnvironment::get().recordingOf (snippetSeconds + 2.0 * snippetStart);
    auto saved = std::make_unique<VizidazoziProcessor>();
    if (saved->importAndReset (recording, true).isNotEmpty())
    {
        state.SkipWithError ("the recording could not be imported");
        return nullptr;
    }
    saved->liveSpan = { snippetStart, snippetStart + snippetSeconds };
    if (saved->startMake().isNotEmpty()
        || ! vt::test::pumpMessagesUntil ([&] { return ! saved->makeState.running.load(); }, timeoutMs)
        || saved->getCurrentSound() == nullptr)
    {
        state.SkipWithError ("MAKE made no sound to save");
        return nullptr;
    }
    return made.emplace (snippetSeconds, std::move (saved)).first->second.get();
}

// This thread's own processor time, which a busy machine's waits for a core do not count.
double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

void saveAndRestoreMadeSound (benchmark::State& state)
{
    const auto snippetSeconds = (double) state.range (0);
    auto* made = processorWithMadeSound (snippetSeconds, state);
    if (made == nullptr)
        return;
    auto& saved = *made;

    // The host's first save right after MAKE's sound was installed.
    auto start = std::chrono::steady_clock::now();
    juce::MemoryBlock first;
    saved.getStateInformation (first);
    const double firstSaveMs = millisecondsSince (start);

    // What any hand-over of the state's bytes costs on this machine: one copy into memory never written before.
    double freshCopyMs = 0.0;
    {
        malloc_trim (0);
        start = std::chrono::steady_clock::now();
        const juce::MemoryBlock copy (first.getData(), first.getSize());
        freshCopyMs = millisecondsSince (start);
    }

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
            const auto setStart = std::chrono::steady_clock::now();
            restored.setStateInformation (block.getData(), (int) block.getSize());
            setMs += millisecondsSince (setStart);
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
                   "snippet=%gs state_bytes=%zu fresh_copy_ms=%.1f first_save_ms=%.1f save_ms=%.1f set_ms=%.1f "
                   "restore_ms=%.1f restore_peak_mib=%.1f",
                   snippetSeconds, stateBytes, freshCopyMs, firstSaveMs, saveMs / runs, setMs / runs, restoreMs / runs,
                   peakOverStart / mebibyte);
    state.SetLabel (line);
}

// The time setStateInformation holds the host's thread (wall and the thread's own processor time), over many fresh
// instances since the spread on a busy machine is wide; the time until the restore job has read the sound from the
// state's bytes and its rebuild starts; and the time until the sound plays. Each load ends before the next starts.
void hostThreadOfRestore (benchmark::State& state)
{
    const auto snippetSeconds = (double) state.range (0);
    auto* made = processorWithMadeSound (snippetSeconds, state);
    if (made == nullptr)
        return;
    juce::MemoryBlock block;
    made->getStateInformation (block);

    std::vector<double> setTimes, setCpuTimes, readTimes, restoreTimes;
    for (auto _ : state)
    {
        malloc_trim (0);
        VizidazoziProcessor restored;
        std::chrono::steady_clock::time_point start;
        // The rebuild starts once the job has read the sound from the state's bytes.
        std::atomic<double> readMs { 0.0 };
        restored.restoreRebuildHook = [&] (int) { readMs.store (millisecondsSince (start)); };
        const auto cpuStart = threadCpuMilliseconds();
        start = std::chrono::steady_clock::now();
        restored.setStateInformation (block.getData(), (int) block.getSize());
        setTimes.push_back (millisecondsSince (start));
        setCpuTimes.push_back (threadCpuMilliseconds() - cpuStart);
        if (! vt::test::pumpMessagesUntil ([&] { return ! restored.restoreRunning.load(); }, timeoutMs)
            || restored.getCurrentSound() == nullptr || restored.statusIsWarning())
        {
            state.SkipWithError (restored.getStatusText().toRawUTF8());
            return;
        }
        restoreTimes.push_back (millisecondsSince (start));
        readTimes.push_back (readMs.load());
        state.SetIterationTime (setTimes.back() / 1000.0);
    }

    const auto median = [] (std::vector<double> v) { std::sort (v.begin(), v.end()); return v[v.size() / 2]; };
    const auto highest = [] (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); };
    char line[256];
    std::snprintf (line, sizeof (line), "snippet=%gs state_bytes=%zu runs=%zu set_p50_ms=%.1f set_max_ms=%.1f set_cpu_p50_ms=%.1f "
                   "read_p50_ms=%.1f restore_p50_ms=%.1f restore_max_ms=%.1f",
                   snippetSeconds, block.getSize(), setTimes.size(), median (setTimes), highest (setTimes),
                   median (setCpuTimes), median (readTimes),
                   median (restoreTimes), highest (restoreTimes));
    state.SetLabel (line);
}

// Older-form states made to cost: every attribute an element may have on as many elements as a state may have,
// one attribute as long as the longest audio, and the most distinct attribute names (in the order that costs
// JUCE's name pool the most) that fit in the bound everything but the audio has.
std::string craftedOlderState (int which)
{
    std::string text = "<Vizidazozi colour1=\"FF112233\"";
    if (which == 0)
    {
        text += ">";
        for (int e = 0; e < 4095; ++e)
        {
            text += "<e";
            for (int a = 0; a < 512; ++a)
                text += " a" + std::to_string (a) + "=\"" + std::to_string (e) + "\"";
            text += "/>";
        }
    }
    else if (which == 1)
    {
        text += " notes=\"" + std::string (166u << 20, 'A') + "\">";
    }
    else
    {
        text += ">";
        for (int n = 999999; text.size() < 1000000;)
        {
            text += "<e";
            for (int a = 0; a < 500; ++a, --n)
                text += " n" + std::to_string (n) + "=\"\"";
            text += "/>";
        }
    }
    text += "</Vizidazozi>";
    return text;
}

void restoreCraftedOlderState (benchmark::State& state)
{
    const auto which = (int) state.range (0);
    const auto text = craftedOlderState (which);
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto size = (juce::uint32) text.size();
    block.append (&size, 4);
    block.append (text.data(), text.size());

    double ms = 0.0, peakOverStart = 0.0;
    bool applied = false;
    for (auto _ : state)
    {
        malloc_trim (0);
        const auto before = vt::bench::residentBytes ("VmRSS:");
        vt::bench::resetPeakResident();
        VizidazoziProcessor p;
        const auto start = std::chrono::steady_clock::now();
        p.setStateInformation (block.getData(), (int) block.getSize());
        const auto runMs = millisecondsSince (start);
        ms += runMs;
        state.SetIterationTime (runMs / 1000.0);
        applied = p.colours[0] == 0xff112233u;
        peakOverStart = std::max (peakOverStart, vt::bench::residentBytes ("VmHWM:") - before);
    }
    const char* names[] { "4095_elements_x_512_attributes", "one_166MiB_attribute", "most_distinct_names_in_bound" };
    char line[256];
    std::snprintf (line, sizeof (line), "state=%s state_bytes=%zu restore_ms=%.1f restore_peak_mib=%.1f applied=%d", names[which],
                   text.size(), ms / (double) state.iterations(), peakOverStart / mebibyte, applied ? 1 : 0);
    state.SetLabel (line);
}
} // namespace

// The time shown is the load's; the label gives every figure, times as the mean over the runs. Only the load
// runs per iteration: MAKE of the longer snippet takes minutes on a small machine.
BENCHMARK (saveAndRestoreMadeSound)->Arg (5)->Arg (20)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (hostThreadOfRestore)->Arg (20)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (12);
// A crafted older state is refused, or read, within the bound on everything but its audio.
BENCHMARK (restoreCraftedOlderState)->DenseRange (0, 2)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
