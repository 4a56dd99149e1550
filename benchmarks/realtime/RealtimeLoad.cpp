// Real-time load of whole audio blocks: the wall time processBlock takes divided by the block's duration,
// as p50, p99 and max over many blocks after a warm-up, serial and with the worker pool.
//
// The blocks run on a real-time thread, as a host's audio thread does; an ordinary-priority caller is
// preempted by the real-time workers it wakes, which measures the scheduler, not the pool. Serial and pool
// blocks alternate in short batches, so on a shared machine both see the same background load.
//
// Arguments, each optional, as key=value:
//   blocks=N          measured blocks per mode and case (default 10000)
//   workers=N         real-time workers of the pool (default 8, as the plug-in starts)
//   paced=1           each block starts at its due time, as a host's do, so idle workers really sleep between
//                     blocks; 0 (the default) runs the blocks back to back
//   ordinary=1        the audio thread at ordinary priority (how this benchmark measured before)
//   audio_priority=P  the audio thread at SCHED_FIFO priority P (default: the lowest real-time priority)
//   load_priority=P   one thread per core at SCHED_FIFO priority P, busy 5 ms in every 20 (0: none), the
//                     medium-priority load that pre-empts workers running below the audio thread
//   sizes=A,B,...     block sizes (default 128,512)
//   instances=A,B,... instances playing at once on the audio thread, one after the other (default 1)
//   cases=all         every method, block and voice count; cases=bands48 or cases=plain: 32 voices of that
//                     method; the default is 32 voices of each method
// Prints one line per mode and case, then the pool's speed-up over serial:
//   method=... voices=N block=B instances=I mode=serial|pool ... p50_load=... p99_load=... max_load=...
//     p99_steady=... first_p50=... cpu_us_per_block=... yields_per_block=... wake_cost_us=... helpers=...
//   method=... voices=N block=B instances=I workers=W speedup_p50=... speedup_p99=... cpu_ratio=...
// The first block of each batch follows the other mode's batch, so the pool's workers have slept through
// it and must all be woken, as at a host's first block after a pause; p99_steady leaves those blocks out
// and first_p50 is their median. wake_cost_us is the pool's own estimate of a helper's cost at the end (it
// wakes one helper for each two of those the chunk's voices are expected to cost), and helpers how many the
// first instance's last dispatch used (0: it rendered serially). cpu_us_per_block is the CPU time of the audio thread plus every worker per
// block (all instances); cpu_ratio is the pool's over serial's, the CPU the pool burns per unit of work.
#include "core/VizidazoziProcessor.h"
#include "platform/RealtimeThread.h"
#include "support/LoopSetBuilder.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <time.h>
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
    int audioPriority = 0;
    int loadPriority = 0;
    std::vector<int> sizes { 128, 512 };
    std::vector<int> instances { 1 };
};

std::vector<int> numberList (const char* text)
{
    std::vector<int> numbers;
    for (const auto& token : juce::StringArray::fromTokens (text, ",", ""))
        if (token.getIntValue() > 0)
            numbers.push_back (token.getIntValue());
    return numbers;
}

int64_t threadCpuNanos()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

// CPU time of every worker thread of the process so far, from the scheduler's own account.
int64_t workersCpuNanos()
{
    int64_t total = 0;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = std::string ("/proc/self/task/") + entry->d_name;
            std::ifstream comm (task + "/comm");
            std::string name;
            std::getline (comm, name);
            if (name.rfind ("VT-RT-Worker-", 0) != 0)
                continue;
            std::ifstream stat (task + "/schedstat");
            int64_t ran = 0;
            stat >> ran;
            total += ran;
        }
        closedir (dir);
    }
    return total;
}

// One thread per core at a real-time priority, each busy 5 ms in every 20 ms.
class LoadThreads
{
public:
    explicit LoadThreads (int priority)
    {
        if (priority <= 0)
            return;
        const int cores = (int) std::thread::hardware_concurrency();
        for (int core = 0; core < cores; ++core)
            threads.emplace_back ([this, core, priority]
            {
                cpu_set_t set;
                CPU_ZERO (&set);
                CPU_SET (core, &set);
                pthread_setaffinity_np (pthread_self(), sizeof (set), &set);
                const sched_param param { priority };
                if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) != 0)
                    refused = true;
                using clock = std::chrono::steady_clock;
                auto due = clock::now() + std::chrono::milliseconds (3 * core);
                while (! stopping.load())
                {
                    std::this_thread::sleep_until (due);
                    const auto end = clock::now() + std::chrono::milliseconds (5);
                    while (clock::now() < end) {}
                    due += std::chrono::milliseconds (20);
                }
            });
    }
    ~LoadThreads()
    {
        stopping = true;
        for (auto& t : threads)
            t.join();
    }
    std::atomic<bool> refused { false };

private:
    std::atomic<bool> stopping { false };
    std::vector<std::thread> threads;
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

    // Called first on the thread itself: the asked FIFO priority, when there is one.
    static bool raise (int priority)
    {
        return priority <= 0 || vt::applyToCurrentThread ({ SCHED_FIFO, priority });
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

void runCase (const Case& c, int voices, int block, int instances, const Options& options)
{
    const auto sound = makeSound (c.banded);
    std::vector<std::unique_ptr<Player>> serial, pooled;
    for (int i = 0; i < instances; ++i)
    {
        serial.push_back (std::make_unique<Player> (sound, voices, block, false, options.workers));
        pooled.push_back (std::make_unique<Player> (sound, voices, block, true, options.workers));
    }

    std::vector<double> serialLoads, poolLoads;
    serialLoads.reserve ((size_t) options.blocks);
    poolLoads.reserve ((size_t) options.blocks);
    const double blockSeconds = block / sampleRate;
    int64_t cpuNanos[2] {}, yields = 0;
    bool raised = true;

    LoadThreads load (options.loadPriority);
    AudioThread audio ([&]
    {
        raised = AudioThread::raise (options.audioPriority);
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration> (std::chrono::duration<double> (blockSeconds));
        auto due = clock::now();
        for (int done = 0; done < options.blocks; done += batchBlocks)
        {
            for (int mode = 0; mode < 2; ++mode)
            {
                auto& players = mode == 0 ? serial : pooled;
                auto& loads = mode == 0 ? serialLoads : poolLoads;
                const auto cpuBefore = threadCpuNanos() + (mode == 1 ? workersCpuNanos() : 0);
                for (int i = done; i < std::min (options.blocks, done + batchBlocks); ++i)
                {
                    if (options.paced)
                    {
                        due += period;
                        std::this_thread::sleep_until (due);
                    }
                    const auto t0 = clock::now();
                    for (auto& player : players)
                    {
                        player->p.processBlock (player->buffer, player->midi);
                        if (mode == 1)
                            yields += player->p.workerPool.getLastDispatchStats().yields;
                    }
                    loads.push_back (std::chrono::duration<double> (clock::now() - t0).count() / blockSeconds);
                }
                cpuNanos[mode] += threadCpuNanos() + (mode == 1 ? workersCpuNanos() : 0) - cpuBefore;
            }
        }
    });
    const bool realtimeAudio = audio.runToEnd (options.ordinary, block);
    if (! raised || load.refused.load())
        std::printf ("# the system refused a real-time priority: the figures below are not what was asked\n");

    const auto& pool = pooled.front()->p.workerPool;
    const int workers = pooled.front()->p.workerPool.getNumWorkers();
    const int realtimeWorkers = pooled.front()->p.workerPool.getNumRealtimeWorkers();
    const auto s = figuresOf (serialLoads);
    const auto q = figuresOf (poolLoads);
    const double cpuPerBlock[2] = { 1e-3 * (double) cpuNanos[0] / (double) serialLoads.size(),
                                    1e-3 * (double) cpuNanos[1] / (double) poolLoads.size() };
    for (int mode = 0; mode < 2; ++mode)
    {
        const auto& f = mode == 0 ? s : q;
        std::printf ("method=%s voices=%d sounding=%d block=%d instances=%d mode=%s realtime_audio=%d audio_priority=%d "
                     "load_priority=%d paced=%d workers=%d realtime_workers=%d p50_load=%.4f p99_load=%.4f max_load=%.4f "
                     "p99_steady=%.4f first_p50=%.4f cpu_us_per_block=%.1f yields_per_block=%.2f wake_cost_us=%.1f helpers=%d\n",
                     c.name, voices, (mode == 0 ? serial : pooled).front()->sounding(), block, instances,
                     mode == 0 ? "serial" : "pool", realtimeAudio ? 1 : 0, options.audioPriority, options.loadPriority,
                     options.paced ? 1 : 0, mode == 1 ? workers : 0, mode == 1 ? realtimeWorkers : 0, f.p50, f.p99, f.max,
                     f.p99Steady, f.firstP50, cpuPerBlock[mode], mode == 1 ? (double) yields / (double) poolLoads.size() : 0.0,
                     mode == 1 ? 1e-3 * (double) pool.getWakeCostNanos() : 0.0, mode == 1 ? pool.getLastDispatchStats().helpers : 0);
    }
    std::printf ("method=%s voices=%d block=%d instances=%d workers=%d speedup_p50=%.2f speedup_p99=%.2f speedup_p99_steady=%.2f "
                 "cpu_ratio=%.2f\n", c.name, voices, block, instances, workers, s.p50 / q.p50, s.p99 / q.p99,
                 s.p99Steady / q.p99Steady, cpuPerBlock[1] / cpuPerBlock[0]);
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
        else if (key == "audio_priority")
            o.audioPriority = std::clamp (std::atoi (text), 0, 99);
        else if (key == "load_priority")
            o.loadPriority = std::clamp (std::atoi (text), 0, 99);
        else if (key == "sizes")
            o.sizes = numberList (text);
        else if (key == "instances")
            o.instances = numberList (text);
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
        for (int block : options.sizes)
            for (int instances : options.instances)
                for (int voices : voiceCounts)
                    if (options.onlyMethod.empty() || options.onlyMethod == c.name)
                        runCase (c, voices, block, instances, options);
    return 0;
}
