// Real-time load of whole audio blocks: the wall time processBlock takes divided by the block's duration,
// as p50, p99 and max over many blocks after a warm-up, serial and with the worker pool.
//
// The blocks run on a real-time thread, as a host's audio thread does; an ordinary-priority caller is
// preempted by the real-time workers it wakes, which measures the scheduler, not the pool. Serial and pool
// blocks alternate in short batches, so on a shared machine both see the same background load.
//
// Arguments, each optional, as key=value:
//   blocks=N     measured blocks per mode and case (default 10000)
//   workers=N    real-time workers of the pool (default 8, as the plug-in starts)
//   paced=1      each block starts at its due time, as a host's do, so idle workers really sleep between
//                blocks (until shortly before the next is due); 0 (the default) runs the blocks back to back
//   ordinary=1   the audio thread at ordinary priority (how this benchmark measured before)
//   cases=all    every method, block and voice count; cases=bands48 or cases=plain: 32 voices of that
//                method; the default is 32 voices of each method
// Prints one line per mode and case, then the pool's speed-up over serial:
//   method=... voices=N block=B mode=serial|pool ... p50_load=... p99_load=... max_load=... p99_steady=... first_p50=...
//   method=... voices=N block=B workers=W speedup_p50=... speedup_p99=... speedup_p99_steady=...
// The first block of each batch follows the other mode's batch, so the pool's workers have slept through
// it and must all be woken, as at a host's first block after a pause; p99_steady leaves those blocks out
// and first_p50 is their median.
#include "core/VizidazoziProcessor.h"
#include "platform/RealtimeThread.h"
#include "support/LoopSetBuilder.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int warmupBlocks = 500;
constexpr int batchBlocks = 50;

struct Options
{
    int blocks = 10000;
    int workers = vt::ZavikWorkerPool::workerCount;
    bool paced = false;
    bool ordinary = false;
    bool allCases = false;
    std::string onlyMethod;
};

struct Case
{
    const char* name;
    bool banded;
};

std::shared_ptr<vt::LoopSet> makeSound (bool banded)
{
    vt::test::MethodSpec methodSpec;
    methodSpec.banded = banded;
    methodSpec.bands = banded ? 48 : 1;
    methodSpec.levels = 6;
    methodSpec.frames = banded ? 200 : 1;
    methodSpec.frameSeconds = 0.01;
    methodSpec.amplitude = 0.05f;
    methodSpec.sideAmplitude = 0.01f;
    methodSpec.phaseAmplitude = banded ? 0.02f : 0.0f;
    if (banded)
        methodSpec.envelope = [] (int frame, int band) { return 0.5f + 0.5f * std::sin (0.07f * (float) frame + (float) band); };
    return vt::test::LoopSetBuilder().sampleRate (sampleRate).loopLength (8192).pitch (220.0).method (0, methodSpec).build();
}

void setPlain (VizidazoziProcessor& p, const char* id, float plain)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// One instance playing `voices` held notes, rendering serially or with the pool.
struct Player
{
    Player (std::shared_ptr<const vt::LoopSet> sound, int voices, int block, bool pool, int workers)
        : buffer (2, block)
    {
        setPlain (p, "method", 0.0f);
        setPlain (p, "voices", 32.0f);
        setPlain (p, "sustain", 100.0f);
        setPlain (p, "release", 20.0f);
        setPlain (p, "filterOn", 1.0f);
        setPlain (p, "filterSlope", 1.0f);
        setPlain (p, "cutoff", 2000.0f);
        setPlain (p, "resonance", 40.0f);
        setPlain (p, "analog", 100.0f);
        setPlain (p, "fluctuations", 100.0f);
        setPlain (p, "volume", -24.0f);
        p.prepareToPlay (sampleRate, block);
        if (! pool)
        {
            p.releaseResources();
        }
        else if (workers != p.workerPool.getNumWorkers())
        {
            p.engine.setWorkerPool (nullptr);
            p.workerPool.start (block, sampleRate, workers);
            p.engine.setWorkerPool (&p.workerPool);
        }
        p.installSound (std::move (sound));

        for (int i = 0; i < warmupBlocks; ++i)
        {
            midi.clear();
            if (i == 10)
                for (int v = 0; v < voices; ++v)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) 100), 0);
            p.processBlock (buffer, midi);
        }
        midi.clear();
    }

    double timeOneBlock (double blockSeconds)
    {
        const auto t0 = std::chrono::steady_clock::now();
        p.processBlock (buffer, midi);
        const auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double> (t1 - t0).count() / blockSeconds;
    }

    int sounding() const
    {
        int n = 0;
        for (int v = 0; v < vt::numVoiceSlots; ++v)
            n += p.engine.getVoice (v).active ? 1 : 0;
        return n;
    }

    VizidazoziProcessor p;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// Runs the measurement on a real-time thread (or an ordinary one when asked) and waits for it.
class AudioThread : public juce::Thread
{
public:
    AudioThread (std::function<void()> work) : juce::Thread ("VT-Bench-Audio"), body (std::move (work)) {}
    void run() override { body(); }

    bool runToEnd (bool ordinary, int block)
    {
        const bool realtime = ! ordinary && vt::startRealtimeOrHighest (*this, block, sampleRate);
        if (ordinary)
            startThread();
        waitForThreadToExit (-1);
        return realtime;
    }

private:
    std::function<void()> body;
};

struct Figures
{
    double p50, p99, max, p99Steady, firstP50;
};

double quantile (std::vector<double> loads, double q)
{
    std::sort (loads.begin(), loads.end());
    return loads[(size_t) std::min ((double) loads.size() - 1, q * (double) loads.size())];
}

// loads in the order measured, batchBlocks to a batch
Figures figuresOf (const std::vector<double>& loads)
{
    std::vector<double> steady, first;
    for (size_t i = 0; i < loads.size(); ++i)
        (i % batchBlocks == 0 ? first : steady).push_back (loads[i]);
    return { quantile (loads, 0.5), quantile (loads, 0.99), *std::max_element (loads.begin(), loads.end()),
             quantile (steady, 0.99), quantile (first, 0.5) };
}

void runCase (const Case& c, int voices, int block, const Options& options)
{
    const auto sound = makeSound (c.banded);
    Player serial (sound, voices, block, false, options.workers);
    Player pooled (sound, voices, block, true, options.workers);

    std::vector<double> serialLoads, poolLoads;
    serialLoads.reserve ((size_t) options.blocks);
    poolLoads.reserve ((size_t) options.blocks);
    const double blockSeconds = block / sampleRate;

    AudioThread audio ([&]
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration> (std::chrono::duration<double> (blockSeconds));
        auto due = clock::now();
        for (int done = 0; done < options.blocks; done += batchBlocks)
        {
            for (auto* player : { &serial, &pooled })
            {
                auto& loads = player == &serial ? serialLoads : poolLoads;
                for (int i = done; i < std::min (options.blocks, done + batchBlocks); ++i)
                {
                    if (options.paced)
                    {
                        due += period;
                        std::this_thread::sleep_until (due);
                    }
                    loads.push_back (player->timeOneBlock (blockSeconds));
                }
            }
        }
    });
    const bool realtimeAudio = audio.runToEnd (options.ordinary, block);

    const int workers = pooled.p.workerPool.getNumWorkers();
    const int realtimeWorkers = pooled.p.workerPool.getNumRealtimeWorkers();
    const auto s = figuresOf (serialLoads);
    const auto q = figuresOf (poolLoads);
    for (const auto& [mode, f, player] : { std::tuple { "serial", s, &serial }, std::tuple { "pool", q, &pooled } })
        std::printf ("method=%s voices=%d sounding=%d block=%d mode=%s realtime_audio=%d paced=%d workers=%d realtime_workers=%d "
                     "p50_load=%.4f p99_load=%.4f max_load=%.4f p99_steady=%.4f first_p50=%.4f\n",
                     c.name, voices, player->sounding(), block, mode, realtimeAudio ? 1 : 0, options.paced ? 1 : 0,
                     player == &pooled ? workers : 0, player == &pooled ? realtimeWorkers : 0, f.p50, f.p99, f.max,
                     f.p99Steady, f.firstP50);
    std::printf ("method=%s voices=%d block=%d workers=%d speedup_p50=%.2f speedup_p99=%.2f speedup_p99_steady=%.2f\n", c.name,
                 voices, block, workers, s.p50 / q.p50, s.p99 / q.p99, s.p99Steady / q.p99Steady);
    std::fflush (stdout);
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);
        const auto equals = argument.find ('=');
        const auto key = argument.substr (0, equals);
        const char* text = equals == std::string::npos ? argv[i] : argv[i] + equals + 1;
        if (key == "blocks" || equals == std::string::npos) // a bare number is the former single argument
            o.blocks = std::max (batchBlocks, std::atoi (text));
        else if (key == "workers")
            o.workers = std::clamp (std::atoi (text), 1, vt::ZavikWorkerPool::maxWorkers);
        else if (key == "paced")
            o.paced = std::atoi (text) != 0;
        else if (key == "ordinary")
            o.ordinary = std::atoi (text) != 0;
        else if (key == "cases")
        {
            o.allCases = std::strcmp (text, "all") == 0;
            o.onlyMethod = o.allCases ? "" : text;
        }
    }
    return o;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const std::vector<int> voiceCounts = options.allCases ? std::vector<int> { 1, 8, 16, 32 } : std::vector<int> { 32 };
    for (const Case c : { Case { "bands48", true }, Case { "plain", false } })
        for (int block : { 128, 512 })
            for (int voices : voiceCounts)
                if (options.onlyMethod.empty() || options.onlyMethod == c.name)
                    runCase (c, voices, block, options);
    return 0;
}
