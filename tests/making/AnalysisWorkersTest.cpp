/*
 * Tests the runner that spreads numbered tasks over threads, the FFT object it hands to each
 * thread, and the display names of the methods. The runner tests check how many threads take part,
 * that each index runs once, what a throwing task leaves behind, and that results don't depend on
 * the thread count. The FFT tests compare its output with a direct sum and with FFTW called by
 * hand. Tasks record what they saw in slots of their own, in atomics or under a lock, and the
 * checks on those records follow once run has returned.
 */
#include "making/AnalysisWorkers.h"
#include "making/MethodNames.h"
#include <gtest/gtest.h>
#include <fftw3.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace
{
constexpr double twoPi = 6.283185307179586;

// Uniform samples from -1 up to 1. The same seed gives the same samples, so results from separate
// runs can be compared bit by bit.
std::vector<float> noise (int count, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) count);
    for (auto& v : x)
        v = random.nextFloat() * 2.0f - 1.0f;
    return x;
}
} // namespace

TEST (AnalysisWorkers, ThreadCountFollowsTheMaximumAndTheCPUs)
{
    struct Row
    {
        int maximum, cpus, expected;
    };
    // A maximum of zero or less means one thread fewer than the CPUs, so 8 CPUs give 7. A positive
    // maximum is capped at the CPUs, so 16 on 8 gives 8. The result is at least 1, even for 0
    // CPUs.
    const Row rows[] {
        { 0, 8, 7 }, { -2, 8, 7 }, { 16, 8, 8 }, { 3, 8, 3 }, { 1, 8, 1 },
        { 0, 1, 1 }, { 4, 1, 1 }, { 0, 0, 1 }, { 0, 2, 1 }, { 2, 2, 2 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vt::AnalysisWorkers::threadCountFor (row.maximum, row.cpus), row.expected)
            << "maximum " << row.maximum << ", " << row.cpus << " CPUs";

    // The constructor must apply the same cap with the real number of CPUs.
    const vt::AnalysisWorkers workers (1000);
    EXPECT_EQ (workers.getThreadCount(), std::max (1, juce::SystemStats::getNumCpus()));
}

TEST (AnalysisWorkers, OneTaskRunsOnTheCallingThreadWithObjectZero)
{
    vt::AnalysisWorkers workers (8);
    std::thread::id ranOn;
    vt::RealFFT* used = nullptr;
    int runs = 0;
    // The task writes plain variables without a lock, which holds only because a single task stays
    // on the calling thread.
    const auto outcome = workers.run (1, [&] (int index, vt::RealFFT& fft)
    {
        EXPECT_EQ (index, 0);
        ranOn = std::this_thread::get_id();
        used = &fft;
        ++runs;
    });
    EXPECT_TRUE (outcome.succeeded());
    // Counts the threads that helped besides the caller: 0 here, and 2 when three threads work.
    EXPECT_EQ (outcome.threadsJoined, 0);
    EXPECT_EQ (runs, 1);
    EXPECT_EQ (ranOn, std::this_thread::get_id());
    EXPECT_EQ (used, &workers.getFFT (0));

    // A count of zero or below is a success with nothing to do, not a failure.
    int none = 0;
    EXPECT_TRUE (workers.run (0, [&] (int, vt::RealFFT&) { ++none; }).succeeded());
    EXPECT_TRUE (workers.run (-5, [&] (int, vt::RealFFT&) { ++none; }).succeeded());
    EXPECT_EQ (none, 0);
}

TEST (AnalysisWorkers, ThreeTasksUseThreeThreadsEachWithItsOwnFFT)
{
    vt::AnalysisWorkers workers (8);
    // The thread count is capped at the CPUs, so a smaller machine could not bring three tasks
    // together.
    if (workers.getThreadCount() < 3)
        GTEST_SKIP() << "needs at least 3 CPUs";

    // Every task waits until all three run at once, which needs three threads.
    std::atomic<int> arrived { 0 };
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::set<vt::RealFFT*> objects;
    const auto outcome = workers.run (3, [&] (int, vt::RealFFT& fft)
    {
        {
            // The lock is released before the wait below. Held through it, it would keep the other
            // two tasks from arriving.
            const std::lock_guard<std::mutex> guard (lock);
            threads.insert (std::this_thread::get_id());
            objects.insert (&fft);
        }
        arrived.fetch_add (1);
        // With fewer than three threads the wait would not end by itself. The deadline turns a
        // hang into a failed count below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (arrived.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    EXPECT_EQ (outcome.threadsJoined, 2);
    EXPECT_EQ (threads.size(), 3u);
    EXPECT_EQ (objects.size(), 3u);
    // The caller is one of the three threads, which is why two were joined.
    EXPECT_TRUE (threads.count (std::this_thread::get_id()) == 1);
}

TEST (AnalysisWorkers, EveryIndexRunsExactlyOnceUnderStress)
{
    // The last maximum, 0, lets the runner choose. The counts below run from fewer tasks than
    // threads to far more.
    for (const int maximum : { 1, 2, 3, 8, 0 })
    {
        vt::AnalysisWorkers workers (maximum);
        for (const int count : { 1, 2, 7, 64, 1000, 50000 })
        {
            std::vector<std::atomic<int>> hits ((size_t) count);
            const auto outcome = workers.run (count, [&] (int index, vt::RealFFT&)
            {
                // Relaxed order is enough, since the counts are read only after run has returned.
                hits[(size_t) index].fetch_add (1, std::memory_order_relaxed);
            });
            ASSERT_TRUE (outcome.succeeded());
            // Stops at the first wrong index, as 50000 separate failures would hide the cause.
            for (int i = 0; i < count; ++i)
                ASSERT_EQ (hits[(size_t) i].load(), 1) << "maximum " << maximum << ", count " << count << ", index " << i;
        }
    }
}

TEST (AnalysisWorkers, AThrowingTaskIsReportedAndTheOthersFinish)
{
    vt::AnalysisWorkers workers (4);
    std::vector<std::atomic<int>> done (200);
    const auto outcome = workers.run (200, [&] (int index, vt::RealFFT&)
    {
        // The failing tasks throw different types, so the type of the kept exception shows which
        // task it came from.
        if (index == 17)
            throw std::bad_alloc();
        if (index == 5 || index == 150)
            throw std::runtime_error ("task failed");
        done[(size_t) index].store (1);
    });

    EXPECT_FALSE (outcome.succeeded());
    EXPECT_EQ (outcome.failedTasks, 3);
    // The lowest failed index counts, not the first in time: task 17 may throw before task 5 on
    // another thread, yet 5 and its runtime_error must be reported.
    EXPECT_EQ (outcome.firstFailedTask, 5);
    // Must stop here on null, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE (outcome.firstFailure != nullptr);
    EXPECT_THROW (std::rethrow_exception (outcome.firstFailure), std::runtime_error);

    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (done[(size_t) i].load(), (i == 5 || i == 17 || i == 150) ? 0 : 1) << i;

    // The runner is usable again afterwards.
    int later = 0;
    EXPECT_TRUE (workers.run (1, [&] (int, vt::RealFFT&) { ++later; }).succeeded());
    EXPECT_EQ (later, 1);
}

TEST (AnalysisWorkers, EveryThreadFlushesDenormalsAndTheCallerIsRestored)
{
    // Lets the caller keep denormals, so that a flush mode left on by run would show. The state is
    // read back instead of assumed.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
    const bool callerBefore = juce::FloatVectorOperations::areDenormalsDisabled();

    vt::AnalysisWorkers workers (0);
    constexpr int count = 256;
    // The markers -1 can't be mistaken for a result, so a slot no task wrote fails the checks.
    // Tasks write different elements, so no lock is needed.
    std::vector<int> flushed (count, -1);
    std::vector<float> products (count, -1.0f);
    // Volatile keeps the product from being worked out at compile time. 1e-30 times 1e-10 is
    // 1e-40, below the smallest normal float of about 1.2e-38, so it becomes 0 only where
    // denormals are flushed.
    volatile float tiny = 1.0e-30f;
    const auto outcome = workers.run (count, [&] (int index, vt::RealFFT&)
    {
        flushed[(size_t) index] = juce::FloatVectorOperations::areDenormalsDisabled() ? 1 : 0;
        products[(size_t) index] = tiny * 1.0e-10f;
        // Makes each task last long enough for the other threads to take a share.
        std::this_thread::sleep_for (std::chrono::microseconds (50));
    });
    ASSERT_TRUE (outcome.succeeded());

    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ (flushed[(size_t) i], 1) << i;
        EXPECT_EQ (products[(size_t) i], 0.0f) << i;
    }
    EXPECT_EQ (juce::FloatVectorOperations::areDenormalsDisabled(), callerBefore);
}

TEST (AnalysisWorkers, ResultsHaveTheSameBitsForAnyThreadCount)
{
    const auto signal = noise (1 << 16, 3);
    constexpr int frames = 120;
    auto analyse = [&] (int maximum)
    {
        vt::AnalysisWorkers workers (maximum);
        std::vector<std::vector<std::complex<float>>> spectra (frames);
        const auto outcome = workers.run (frames, [&] (int index, vt::RealFFT& fft)
        {
            // The sizes cycle through 512, 1024, 2048 and 4096, so a thread keeps changing
            // transforms, and frames are both cut and padded. The last frame starts at 119 * 512 =
            // 60928 and has 1119 samples, which ends inside the 65536 of the signal.
            fft.forward (signal.data() + index * 512, 1000 + index, 1 << (9 + index % 4), spectra[(size_t) index]);
        });
        EXPECT_TRUE (outcome.succeeded());
        return spectra;
    };

    const auto one = analyse (1);
    for (const int maximum : { 2, 5, 0 })
    {
        const auto many = analyse (maximum);
        for (int f = 0; f < frames; ++f)
        {
            ASSERT_EQ (many[(size_t) f].size(), one[(size_t) f].size());
            // Compares bits, so even a zero of the other sign counts as a difference.
            ASSERT_EQ (std::memcmp (many[(size_t) f].data(), one[(size_t) f].data(), one[(size_t) f].size() * sizeof (std::complex<float>)), 0)
                << "maximum " << maximum << ", frame " << f;
        }
    }
}

TEST (RealFFT, ForwardMatchesADirectTransformWithPaddingAndCutting)
{
    struct Row
    {
        int size, frameLength;
    };
    // A frame of 200 in a size of 64 is cut, one of 40 is padded with zeros, and an empty frame
    // must give a spectrum of zeros.
    const Row rows[] { { 1, 1 }, { 2, 2 }, { 8, 8 }, { 64, 40 }, { 64, 200 }, { 1024, 1024 }, { 1024, 0 }, { 4096, 3000 } };

    vt::RealFFT fft;
    for (const auto& row : rows)
    {
        const auto frame = noise (std::max (1, row.frameLength), row.size);
        // Starts with a wrong length and stray values, so forward has to resize the output and
        // overwrite what was there.
        std::vector<std::complex<float>> out (3, { 9.0f, 9.0f });
        fft.forward (frame.data(), row.frameLength, row.size, out);
        ASSERT_EQ (out.size(), (size_t) row.size / 2 + 1) << row.size;

        const int used = std::min (row.size, row.frameLength);
        // No bin can be larger than the sum of the absolute samples, so the tolerance grows with
        // it. The starting 1 keeps the limit above zero for an empty frame.
        double scale = 1.0;
        for (int t = 0; t < used; ++t)
            scale += std::abs (frame[(size_t) t]);

        for (int k = 0; k <= row.size / 2; ++k)
        {
            std::complex<double> expected;
            // Taking k * t modulo the size keeps the angle within one turn, where sine and cosine
            // lose no precision to a large argument.
            for (int t = 0; t < used; ++t)
                expected += (double) frame[(size_t) t] * std::polar (1.0, -twoPi * (double) ((juce::int64) k * t % row.size) / row.size);
            EXPECT_LT (std::abs (std::complex<double> (out[(size_t) k]) - expected), 1.0e-5 * scale)
                << "size " << row.size << ", frame " << row.frameLength << ", bin " << k;
        }
    }

    // Refused: not a power of two.
    std::vector<std::complex<float>> out (4);
    const auto frame = noise (12, 1);
    // A refusal must also clear the four values already in the output, so a caller can't take old
    // data for a spectrum.
    fft.forward (frame.data(), 12, 12, out);
    EXPECT_TRUE (out.empty());
}

TEST (RealFFT, TransformsAreMadeOncePerSize)
{
    vt::RealFFT fft;
    auto& a = fft.fftOfSize (1024);
    EXPECT_EQ (a.getSize(), 1024);
    EXPECT_EQ (&fft.fftOfSize (1024), &a);
    EXPECT_NE (&fft.fftOfSize (2048), &a);
    // The first reference must still hold after another size was added, so callers may keep one.
    EXPECT_EQ (&fft.fftOfSize (1024), &a);
    EXPECT_EQ (fft.fftOfSize (1).getSize(), 1);
}

TEST (RealFFT, RunsOnFFTW)
{
    // A real transform planned by FFTW itself as the framework plans it gives the same bits only when the
    // framework's FFT runs on FFTW rather than its own fallback.
    constexpr int size = 1 << 14;
    const auto frame = noise (size, 77);

    vt::RealFFT fft;
    std::vector<std::complex<float>> ours;
    fft.forward (frame.data(), size, size, ours);

    // In place, the 8193 complex bins need 16386 floats, two more than the samples. The buffer is
    // larger than that.
    std::vector<float> inPlace (2 * size + 2, 0.0f);
    auto* spectrum = reinterpret_cast<fftwf_complex*> (inPlace.data());
    auto plan = fftwf_plan_dft_r2c_1d (size, inPlace.data(), spectrum, FFTW_ESTIMATE | FFTW_UNALIGNED);
    // Filled after planning, because FFTW may overwrite its arrays while it plans, depending on
    // the flags.
    std::copy (frame.begin(), frame.end(), inPlace.begin());
    fftwf_execute_dft_r2c (plan, inPlace.data(), spectrum);
    fftwf_destroy_plan (plan);

    ASSERT_EQ (ours.size(), (size_t) size / 2 + 1);
    EXPECT_EQ (std::memcmp (ours.data(), inPlace.data(), ours.size() * sizeof (std::complex<float>)), 0);
}

TEST (MethodNames, ByIndex)
{
    const char* names[] { "Frozen tone", "Moving frozen tone", "Harmonics + remainder", "Moving harmonics" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (vt::methodDisplayName (i), juce::String (names[i])) << i;
    // An index outside 0 to 3 gives an empty name.
    EXPECT_TRUE (vt::methodDisplayName (4).isEmpty());
    EXPECT_TRUE (vt::methodDisplayName (-1).isEmpty());
}

// A task may itself call run(), as the MAKE stages that run side by side do: every inner index runs once,
// and whichever thread runs an inner task hands it that thread's own RealFFT, never another thread's.
TEST (AnalysisWorkers, NestedRunsUseEachThreadsOwnFFT)
{
    vt::AnalysisWorkers workers (4);
    if (workers.getThreadCount() < 2)
        GTEST_SKIP() << "needs at least 2 CPUs";

    constexpr int outer = 6, inner = 40;
    std::mutex lock;
    std::map<std::thread::id, std::set<vt::RealFFT*>> objectsOf;
    std::vector<std::atomic<int>> hits ((size_t) (outer * inner));
    const auto record = [&] (vt::RealFFT& fft)
    {
        const std::lock_guard<std::mutex> guard (lock);
        objectsOf[std::this_thread::get_id()].insert (&fft);
    };

    const auto outcome = workers.run (outer, [&] (int o, vt::RealFFT& fft)
    {
        record (fft);
        const auto nested = workers.run (inner, [&] (int i, vt::RealFFT& innerFFT)
        {
            record (innerFFT);
            // One slot for each pair: outer 2 and inner 5 give 2 * 40 + 5 = 85.
            hits[(size_t) (o * inner + i)].fetch_add (1);
            // Gives other threads time to join the inner run, without which the check for two
            // threads at the end might fail.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        });
        EXPECT_TRUE (nested.succeeded());
    });
    ASSERT_TRUE (outcome.succeeded());

    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_EQ (hits[i].load(), 1) << i;
    std::set<vt::RealFFT*> used;
    for (const auto& [thread, objects] : objectsOf)
    {
        EXPECT_EQ (objects.size(), 1u) << "a thread was handed another thread's RealFFT";
        used.insert (objects.begin(), objects.end());
    }
    // Each thread has one object by now, so if two threads shared one, this set would be smaller
    // than the number of threads.
    EXPECT_EQ (used.size(), objectsOf.size()) << "two threads shared one RealFFT";
    EXPECT_EQ (objectsOf[std::this_thread::get_id()], std::set<vt::RealFFT*> { &workers.getFFT (0) });
    // With just one thread the checks above would pass without showing anything.
    EXPECT_GE (objectsOf.size(), 2u);
}
