// Time of each snippet measurement for a 5 s stereo snippet at 48 kHz: a plucked, vibrato tone that pans.
#include "making/AttackDetection.h"
#include "making/BandAnalysis.h"
#include "making/CharacterMeasurement.h"
#include "making/MovementAnalysis.h"
#include "making/ToneChecks.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
// Every benchmark here measures the same synthetic stereo signal, built once on first use and then
// split into mid and side. Fixed seeds and constants make the signal the same on each run, so
// timings can be compared. Band framing and movement analysis run at one and four threads; the
// attack and tone checks prepare their band frames before the timed loop, so only their own step
// is counted.
constexpr double rate = 48000.0;
constexpr double seconds = 5.0;
constexpr double f0 = 196.0;

juce::AudioBuffer<float> makeSnippet()
{
    constexpr double twoPi = 6.283185307179586;
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (3);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        // Harmonic h starts at 0.2 / h and decays h times as fast as the fundamental: after 1 s
        // the fundamental keeps 74% of its level and the twelfth under 3%, so the tone darkens as
        // it fades.
        for (int h = 1; h <= 12; ++h)
            v += 0.2 / h * std::sin (twoPi * h * phase) * std::exp (-t * h * 0.3);
        // This noise burst is the pluck. It falls to about 5% within 50 ms, leaving an almost
        // purely harmonic tone after the attack.
        v += (random.nextFloat() - 0.5f) * 0.6 * std::exp (-t * 60.0);
        // Phase counts cycles and is accumulated step by step, so the 12 cent vibrato bends the
        // frequency between about 194.6 and 197.4 Hz without a jump in the waveform.
        phase += f0 * std::pow (2.0, 12.0 * std::sin (twoPi * 5.5 * t) / 1200.0) / rate;
        const double pan = 0.5 + 0.2 * std::sin (twoPi * 0.7 * t);
        buffer.setSample (0, i, (float) (v * pan));
        buffer.setSample (1, i, (float) (v * (1.0 - pan)));
    }
    return buffer;
}

struct Snippet
{
    juce::AudioBuffer<float> audio = makeSnippet();
    std::vector<float> mid, side;
    std::vector<double> edges = vt::makeBandEdges (rate);
    // Member initialisers run first, so the audio already exists when it is split here.
    Snippet() { vt::splitMidSide (audio, mid, side); }
};

const Snippet& snippet()
{
    static const Snippet s;
    return s;
}

int threadsOf (const benchmark::State& state) { return (int) state.range (0); }
} // namespace

static void BM_BandFrames (benchmark::State& state)
{
    const auto& s = snippet();
    vt::AnalysisWorkers workers (threadsOf (state));
    for (auto _ : state)
        benchmark::DoNotOptimize (vt::analyseBandFrames (s.mid.data(), s.side.data(), (int) s.mid.size(), rate, s.edges, workers));
}
// Real time is used because the calling thread's CPU time would leave out work done on other
// threads.
BENCHMARK (BM_BandFrames)->Arg (1)->Arg (4)->Unit (benchmark::kMillisecond)->UseRealTime();

static void BM_AttackAndSteady (benchmark::State& state)
{
    const auto& s = snippet();
    vt::AnalysisWorkers workers (1);
    const auto frames = vt::analyseBandFrames (s.mid.data(), s.side.data(), (int) s.mid.size(), rate, s.edges, workers);
    for (auto _ : state)
        benchmark::DoNotOptimize (vt::findAttackAndSteady (frames, s.audio.getNumSamples(), rate));
}
BENCHMARK (BM_AttackAndSteady)->Unit (benchmark::kMillisecond);

static void BM_Character (benchmark::State& state)
{
    const auto& s = snippet();
    for (auto _ : state)
        benchmark::DoNotOptimize (vt::measureCharacter (s.audio, rate));
}
BENCHMARK (BM_Character)->Unit (benchmark::kMillisecond);

static void BM_ToneChecks (benchmark::State& state)
{
    const auto& s = snippet();
    vt::AnalysisWorkers workers (1);
    const auto frames = vt::analyseBandFrames (s.mid.data(), s.side.data(), (int) s.mid.size(), rate, s.edges, workers);
    for (auto _ : state)
    {
        // A fresh result for each pass keeps one iteration's findings out of the next.
        vt::Measured m;
        vt::measureTrebleLoss (frames, s.edges, 40, m);
        vt::checkToneChange (frames, 40, rate, s.edges, f0, m);
        benchmark::DoNotOptimize (m);
    }
}
BENCHMARK (BM_ToneChecks)->Unit (benchmark::kMicrosecond);

static void BM_Movement (benchmark::State& state)
{
    const auto& s = snippet();
    vt::AnalysisWorkers workers (threadsOf (state));
    for (auto _ : state)
        benchmark::DoNotOptimize (vt::analyseMovement (s.mid.data(), s.side.data(), (int) s.mid.size(), rate, s.edges, f0, workers));
}
BENCHMARK (BM_Movement)->Arg (1)->Arg (4)->Unit (benchmark::kMillisecond)->UseRealTime();
