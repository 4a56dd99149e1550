// Speed of the analysis building blocks: the per-thread real FFT, the pitch detector, the snippet join
// and the task runner.
#include "making/AnalysisWorkers.h"
#include "making/PitchDetection.h"
#include "making/SnippetJoining.h"
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <cmath>
#include <cstring>

namespace
{
// Times the transform at three layers (the framework's, the wrapper around it and the detector's
// own), then the pitch detection, joining and threaded running that sit above. Inputs are seeded
// noise in -1 to 1 or a fixed harmonic tone, made before the timed loops so that generating them
// costs nothing in the results. In-place transforms overwrite their input, so those loops refill
// it on each pass and their times include that copy. Counters carry sizes and results next to the
// times, so a wrong pitch or a different FFT backend shows up in the output.
std::vector<float> noise (int count, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) count);
    for (auto& v : x)
        v = random.nextFloat() * 2.0f - 1.0f;
    return x;
}

// Twelve harmonics at 1 / h amplitude. Their amplitudes sum to about 3.1, so the 0.3 gain keeps
// the peak below 0.94.
std::vector<float> tone (double hz, double rate, int count)
{
    std::vector<float> x ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin (6.283185307179586 * h * hz * i / rate) / h;
        x[(size_t) i] = (float) (0.3 * s);
    }
    return x;
}

// Whether the framework's FFT gives FFTW's own bits for the same plan: 1 when it runs on FFTW.
double runsOnFFTW (int size)
{
    const auto frame = noise (size, 5);
    vt::RealFFT fft;
    std::vector<std::complex<float>> ours;
    fft.forward (frame.data(), size, size, ours);

    // An in-place real transform needs size + 2 floats, because it writes size / 2 + 1 complex
    // bins over the input. This buffer is larger than that.
    std::vector<float> inPlace (2 * (size_t) size + 2, 0.0f);
    auto* spectrum = reinterpret_cast<fftwf_complex*> (inPlace.data());
    // The estimate flag plans without running trial transforms, and the unaligned flag lets the
    // plan work at any memory alignment.
    auto plan = fftwf_plan_dft_r2c_1d (size, inPlace.data(), spectrum, FFTW_ESTIMATE | FFTW_UNALIGNED);
    // The input goes in after planning, since FFTW planning may in general overwrite its arrays.
    std::copy (frame.begin(), frame.end(), inPlace.begin());
    fftwf_execute_dft_r2c (plan, inPlace.data(), spectrum);
    fftwf_destroy_plan (plan);
    // Comparing raw bytes rather than using a tolerance means even a last-digit rounding
    // difference gives 0.
    return std::memcmp (ours.data(), inPlace.data(), ours.size() * sizeof (ours[0])) == 0 ? 1.0 : 0.0;
}
} // namespace

// The framework's real-only transform in place, as RealFFT plans it.
static void BM_FrameworkRealFFT (benchmark::State& state)
{
    const int size = 1 << state.range (0);
    vt::RealFFT fft;
    // Fetched before the loop, so setting up the transform is not timed.
    auto& transform = fft.fftOfSize (size);
    const auto frame = noise (size, 1);
    // The framework's real-only transform needs room for twice its size in floats, although only
    // the first half is input.
    std::vector<float> scratch (2 * (size_t) size);
    for (auto _ : state)
    {
        std::copy (frame.begin(), frame.end(), scratch.begin());
        // The flag skips the negative frequencies, which for real input only mirror the positive
        // ones.
        transform.performRealOnlyForwardTransform (scratch.data(), true);
        benchmark::DoNotOptimize (scratch.data());
    }
    state.counters["size"] = size;
    state.counters["fftw_bits"] = runsOnFFTW (size);
}
BENCHMARK (BM_FrameworkRealFFT)->Arg (10)->Arg (12)->Arg (16)->Arg (20)->Unit (benchmark::kMillisecond);

// RealFFT::forward: zero padding, the transform and the copy into complex bins.
static void BM_RealFFTForward (benchmark::State& state)
{
    const int size = 1 << state.range (0);
    vt::RealFFT fft;
    const auto frame = noise (size, 2);
    std::vector<std::complex<float>> out;
    for (auto _ : state)
    {
        fft.forward (frame.data(), size, size, out);
        benchmark::DoNotOptimize (out.data());
    }
    state.counters["size"] = size;
}
// These sizes also appear in the framework benchmark above, so the difference between the two is
// the wrapper's own cost.
BENCHMARK (BM_RealFFTForward)->Arg (12)->Arg (16)->Arg (20)->Unit (benchmark::kMillisecond);

// The pitch detector's own double-precision complex transform, for comparison.
static void BM_OwnComplexFFT (benchmark::State& state)
{
    const size_t size = (size_t) 1 << state.range (0);
    std::vector<std::complex<double>> z (size);
    const auto frame = noise ((int) size, 3);
    for (auto _ : state)
    {
        // Without this refill each pass would transform the previous pass's output instead of the
        // noise.
        for (size_t i = 0; i < size; ++i)
            z[i] = { frame[i], 0.0 };
        vt::fftInPlace (z, false);
        benchmark::DoNotOptimize (z.data());
    }
    state.counters["size"] = (double) size;
}
// 2^17 is the 131072-point transform that the detector uses for 2 s of input.
BENCHMARK (BM_OwnComplexFFT)->Arg (17)->Arg (20)->Unit (benchmark::kMillisecond);

// detectPitch on 30..2000 Hz at 48 kHz: 4096 samples, and 2 s (window capped at 65536, transform of 131072).
static void BM_DetectPitch (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto x = tone (110.0, 48000.0, count);
    double hz = 0.0;
    for (auto _ : state)
    {
        hz = vt::detectPitch (x.data(), count, 48000.0, 30.0, 2000.0).frequency;
        benchmark::DoNotOptimize (hz);
    }
    state.counters["samples"] = count;
    // The tone is 110 Hz, so a reading such as 55 or 220 would reveal an octave error.
    state.counters["hz"] = hz;
}
BENCHMARK (BM_DetectPitch)->Arg (4096)->Arg (96000)->Unit (benchmark::kMillisecond);

// Eight stereo snippets of 2 s joined, with and without retuning.
static void BM_JoinEightSnippets (benchmark::State& state)
{
    const bool samePitch = state.range (0) != 0;
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> source (2, (int) (60 * rate));
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto x = tone (90.0 + 40.0 * ch, rate, source.getNumSamples());
        source.copyFrom (ch, 0, x.data(), source.getNumSamples());
    }
    std::vector<vt::Snippet> snippets;
    // Snippets start 7 s apart and the last spans 50 to 52 s, inside the 60 s source.
    for (int i = 0; i < 8; ++i)
        snippets.push_back ({ 1.0 + 7.0 * i, 3.0 + 7.0 * i, i });

    int length = 0;
    for (auto _ : state)
    {
        const auto joined = vt::joinSnippetParts (source, rate, snippets, samePitch);
        length = joined.audio.getNumSamples();
        benchmark::DoNotOptimize (length);
    }
    state.counters["same_pitch"] = samePitch ? 1 : 0;
    state.counters["joined_s"] = length / rate;
}
BENCHMARK (BM_JoinEightSnippets)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// 512 frames of 4096 samples transformed on the runner: thread start-up and spreading.
static void BM_RunnerFrames (benchmark::State& state)
{
    const int threads = (int) state.range (0);
    // Frames start 1024 samples apart. The last begins at 511 * 1024 = 523264 and ends at 527360,
    // within the 528384 samples made here.
    const auto signal = noise (512 * 1024 + 4096, 4);
    vt::AnalysisWorkers workers (threads);
    // One slot per task: the vector is never resized during a run and each task writes only its
    // own index, so the tasks need no lock.
    std::vector<std::vector<std::complex<float>>> spectra (512);
    for (auto _ : state)
    {
        const auto outcome = workers.run (512, [&] (int index, vt::RealFFT& fft)
        {
            fft.forward (signal.data() + index * 1024, 4096, 4096, spectra[(size_t) index]);
        });
        benchmark::DoNotOptimize (outcome.failedTasks);
    }
    // Taken from the runner rather than the argument, so the counter shows the thread count it
    // reports.
    state.counters["threads"] = workers.getThreadCount();
}
BENCHMARK (BM_RunnerFrames)->Arg (1)->Arg (2)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime();

// Empty tasks: the cost of one run() with its thread starts and joins.
static void BM_RunnerOverhead (benchmark::State& state)
{
    vt::AnalysisWorkers workers ((int) state.range (0));
    for (auto _ : state)
    {
        // The task count stays at 64 for every thread count, so differences between rows come from
        // the threads and not from the amount of work.
        const auto outcome = workers.run (64, [] (int, vt::RealFFT&) {});
        benchmark::DoNotOptimize (outcome.failedTasks);
    }
    state.counters["threads"] = workers.getThreadCount();
}
BENCHMARK (BM_RunnerOverhead)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMicrosecond)->UseRealTime();
