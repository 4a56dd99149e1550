// The workers run at the scheduling class and priority of the audio thread that dispatches to them: never
// above it (they would pre-empt the host's audio thread and its sound server) and never below it (any thread
// between the two could then hold up the block). The audio threads here are faked at real-time priorities,
// which needs the right to set them; where the system refuses, the test says so and skips.
#include "engine/ZavikWorkerPool.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Runs body on a new thread at that schedule; false when the system refuses the schedule.
bool runAs (vt::ThreadSchedule schedule, const std::function<void()>& body)
{
    bool applied = false;
    std::thread thread ([&]
    {
        applied = vt::applyToCurrentThread (schedule);
        if (applied)
            body();
    });
    thread.join();
    return applied;
}

// The schedules of this process's threads with that name prefix, read from the system as ps does.
std::vector<vt::ThreadSchedule> schedulesOfThreads (const std::string& prefix)
{
    std::vector<vt::ThreadSchedule> found;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            const int tid = std::atoi (entry->d_name);
            if (tid <= 0)
                continue;
            std::ifstream comm ("/proc/self/task/" + std::string (entry->d_name) + "/comm");
            std::string name;
            std::getline (comm, name);
            if (name.rfind (prefix, 0) != 0)
                continue;
            sched_param param {};
            const int policy = sched_getscheduler (tid);
            sched_getparam (tid, &param);
            found.push_back ({ policy & ~SCHED_RESET_ON_FORK, param.sched_priority });
        }
        closedir (dir);
    }
    return found;
}

// Each index takes a millisecond, so workers woken in time take part, and records the schedule of the
// thread that ran it.
struct ScheduleProbe
{
    static constexpr int indices = 32;
    std::thread::id audio = std::this_thread::get_id();
    std::array<vt::ThreadSchedule, indices> seen {};
    std::array<bool, indices> onWorker {};

    static void run (void* user, int index) noexcept
    {
        auto& self = *static_cast<ScheduleProbe*> (user);
        self.seen[(size_t) index] = vt::currentThreadSchedule();
        self.onWorker[(size_t) index] = std::this_thread::get_id() != self.audio;
        const auto end = std::chrono::steady_clock::now() + 1ms;
        while (std::chrono::steady_clock::now() < end) {}
    }
};

bool allWorkersAt (vt::ThreadSchedule schedule, int workers)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (;;)
    {
        const auto found = schedulesOfThreads ("VT-RT-Worker-");
        int matching = 0;
        for (const auto& s : found)
            matching += s == schedule ? 1 : 0;
        if ((int) found.size() == workers && matching == workers)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (1ms);
    }
}
} // namespace

TEST (WorkerSchedule, WorkersTakeTheAudioThreadsScheduleBeforeTheyTakePart)
{
    vt::ZavikWorkerPool pool;
    pool.start (128, 48000.0);
    if (pool.getNumRealtimeWorkers() != pool.getNumWorkers())
        GTEST_SKIP() << "the system refuses real-time threads here";

    // Below a sound server's own threads, far above them, then below again: the workers follow each way.
    for (const int priority : { 5, 80, 5, 10 })
    {
        const vt::ThreadSchedule audio { priority == 10 ? SCHED_RR : SCHED_FIFO, priority };
        ScheduleProbe probe;
        bool shared = false;
        const bool ran = runAs (audio, [&]
        {
            probe.audio = std::this_thread::get_id();
            pool.followCallingThread();
            shared = pool.sharesWork();
            pool.dispatch (&ScheduleProbe::run, &probe, ScheduleProbe::indices);
        });
        if (! ran)
            GTEST_SKIP() << "the system refuses a real-time audio thread at priority " << priority;

        EXPECT_TRUE (shared) << priority;
        int onWorkers = 0;
        for (int i = 0; i < ScheduleProbe::indices; ++i)
        {
            EXPECT_EQ (probe.seen[(size_t) i], audio) << "priority " << priority << ", index " << i << " ran at "
                                                      << probe.seen[(size_t) i].policy << "/" << probe.seen[(size_t) i].priority;
            onWorkers += probe.onWorker[(size_t) i] ? 1 : 0;
        }
        // Only the workers that took part are bound to follow: on a loaded machine a worker woken late finds
        // every index taken and has no reason to take the schedule or wake the others.
        EXPECT_GE (onWorkers, 1) << "the workers took no part at priority " << priority;
    }
}

TEST (WorkerSchedule, AnOrdinaryAudioThreadRendersAloneAndTheWorkersWaitAtTheLowestPriority)
{
    vt::ZavikWorkerPool pool;
    pool.start (128, 48000.0);
    if (pool.getNumRealtimeWorkers() != pool.getNumWorkers())
        GTEST_SKIP() << "the system refuses real-time threads here";

    // Started, before any audio thread was seen, no worker is above the lowest real-time priority.
    EXPECT_TRUE (allWorkersAt ({ SCHED_RR, sched_get_priority_min (SCHED_RR) }, pool.getNumWorkers()));

    bool shared = true;
    runAs ({ SCHED_OTHER, 0 }, [&]
    {
        pool.followCallingThread();
        shared = pool.sharesWork();
    });
    EXPECT_FALSE (shared) << "workers that can be pre-empted holding a voice would serve an ordinary audio thread";

    runAs ({ SCHED_FIFO, 20 }, [&]
    {
        pool.followCallingThread();
        shared = pool.sharesWork();
    });
    EXPECT_TRUE (shared);
}
