// What a sounding voice costs: CPU time per 256-sample chunk and per voice-sample at 48 kHz, for a
// plain loop and a 48-band method, with and without the attack model, with the filter off, at 12 dB or
// at 24 dB, and with analog and fluctuations off or full. Eight voices render serially on one thread.
#include "engine/VoiceEngine.h"
#include "making/LoopSet.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int chunk = 256;
constexpr int voices = 8;
constexpr int loopLength = 1 << 15;
constexpr int bands = 48;
constexpr int levels = 6;
constexpr int frames = 64;
constexpr int onsetBands = 24;
constexpr int onsetFrames = 40;
constexpr int onsetLength = 1 << 13;
constexpr double twoPi = 6.283185307179586476925;

// Band loops of one partial each, with as many levels as the band's lower edge allows.
vt::BandLoopTable makeBands (int count, int length, std::vector<float>& lowHz)
{
    vt::BandLoopTable table;
    lowHz.clear();
    for (int b = 0; b < count; ++b)
    {
        const double low = b == 0 ? 0.0 : 40.0 * std::pow (24000.0 / 40.0, (double) b / count);
        lowHz.push_back ((float) low);
        const int cycles = std::max (1, (int) (low * length / rate) + 1);
        auto& band = table.emplace_back();
        for (int v = 0; v < levels && cycles < (length >> v) / 2; ++v)
        {
            const int n = length >> v;
            auto& loop = band.emplace_back (2, n);
            for (int i = 0; i < n; ++i)
            {
                const auto x = (float) (0.02 * std::cos (twoPi * cycles * i / n));
                loop.setSample (0, i, x);
                loop.setSample (1, i, 0.9f * x);
            }
        }
    }
    return table;
}

std::shared_ptr<vt::LoopSet> makeSound (bool banded, bool attack)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    auto sound = std::make_shared<vt::LoopSet>();
    sound->measured.pitched = true;
    sound->measured.pitchHz = 220.0;

    auto& m = sound->methods[0];
    m.available = true;
    m.length = loopLength;
    m.sampleRate = rate;
    m.rootHz = 220.0;
    m.banded = banded;
    m.bandLoops = makeBands (banded ? bands : 1, loopLength, m.bandLowHz);
    m.numFrames = banded ? frames : 1;
    m.frameSeconds = 0.05;
    if (banded)
    {
        for (int i = 0; i < frames * bands; ++i)
            m.envelope.push_back (unit (random));
        for (int f = 0; f < frames; ++f)
            m.pitchCents.push_back (8.0f * (unit (random) - 0.5f));
        m.wobbleCents = 4.0f;
    }

    if (attack)
    {
        auto& o = sound->onset;
        o.available = true;
        o.numFrames = onsetFrames;
        o.taperFrames = 8;
        o.frameSeconds = 1.0;   // long enough that the attack plays throughout the measurement
        o.length = onsetLength;
        o.bandLoops = makeBands (onsetBands, onsetLength, o.bandLowHz);
        for (int i = 0; i < onsetFrames * onsetBands; ++i)
        {
            o.shape.push_back (unit (random));
            o.gains.push_back (unit (random) < 0.3f ? 0.0f : unit (random));
        }
        for (int f = 0; f < onsetFrames; ++f)
            o.cents.push_back (20.0f * (unit (random) - 0.5f));
        o.maxCents = 10.0f;
    }
    return sound;
}

// args: banded (0/1), attack (0/1), filter (0 off, 1 12 dB, 2 24 dB), analog and fluctuations (0 off, 1 full)
void voiceChunk (benchmark::State& state)
{
    const bool banded = state.range (0) != 0;
    const bool attack = state.range (1) != 0;
    const int filter = (int) state.range (2);
    const bool moving = state.range (3) != 0;

    auto sound = makeSound (banded, attack);
    auto engine = std::make_unique<vt::VoiceEngine>();
    engine->prepare (rate);
    engine->seedRandomGenerators (1, 2, 3);

    vt::EngineParams params;
    params.voices = vt::numVoiceSlots;
    params.method = 0;
    params.attack = 0.0;
    params.filterOn = filter > 0;
    params.filterSlope24 = filter == 2;
    params.cutoff = 3000.0;
    params.resonance = 0.4f;
    params.analog = moving ? 1.0f : 0.0f;
    params.fluctuations = moving ? 1.0f : 0.0f;
    params.phase = 0.0f;

    juce::AudioBuffer<float> buffer (2, chunk);
    engine->setPendingSound (sound.get());
    engine->renderBlock (buffer, {}, params);

    // Notes around the root, so the voices read at several rates, levels and kernels.
    juce::MidiBuffer notes;
    for (int v = 0; v < voices; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 45 + 3 * v, (juce::uint8) 100), 0);
    engine->renderBlock (buffer, notes, params);
    for (int b = 0; b < 40; ++b)   // past the start delays that full fluctuation draws
        engine->renderBlock (buffer, {}, params);

    const juce::MidiBuffer none;
    for (auto _ : state)
    {
        buffer.clear();
        engine->renderBlock (buffer, none, params);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    int sounding = 0;
    for (int i = 0; i < vt::numVoiceSlots; ++i)
        sounding += engine->getVoice (i).active ? 1 : 0;
    if (sounding != voices)
        state.SkipWithError ("not every voice sounds");

    // CPU time per voice for one 256-sample chunk and per voice-sample (printed in seconds with an SI
    // prefix), and the share of one core's real time one voice takes.
    const auto perItem = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    const double iterations = (double) state.iterations();
    state.counters["voice_chunk"] = benchmark::Counter (iterations * voices, perItem);
    state.counters["voice_sample"] = benchmark::Counter (iterations * voices * chunk, perItem);
    state.counters["voice_load"] = benchmark::Counter (iterations * voices * chunk / rate, perItem);
}
} // namespace

// The most a voice can cost whatever its data says: 48 bands that all claim to start at 0 Hz (so the band
// limit drops none) read at just below 64 level samples per output sample, beyond which a voice is silent.
void voiceChunkWorst (benchmark::State& state)
{
    auto sound = makeSound (true, false);
    auto& m = sound->methods[0];
    for (auto& band : m.bandLoops)
        band.resize (1);
    std::fill (m.bandLowHz.begin(), m.bandLowHz.end(), 0.0f);
    m.pitchCents.clear();

    auto engine = std::make_unique<vt::VoiceEngine>();
    engine->prepare (rate);
    engine->seedRandomGenerators (1, 2, 3);
    vt::EngineParams params;
    params.method = 0;
    params.attack = 0.0;
    params.rootAuto = false;
    params.rootNote = 0;

    juce::AudioBuffer<float> buffer (2, chunk);
    engine->setPendingSound (sound.get());
    engine->renderBlock (buffer, {}, params);
    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 71, (juce::uint8) 100), 0);   // 2^(71/12) = 60.4
    engine->renderBlock (buffer, note, params);

    const juce::MidiBuffer none;
    for (auto _ : state)
    {
        buffer.clear();
        engine->renderBlock (buffer, none, params);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    if (buffer.getMagnitude (0, chunk) == 0.0f)
        state.SkipWithError ("the voice must still read its loops");

    const auto perItem = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["voice_chunk"] = benchmark::Counter ((double) state.iterations(), perItem);
    state.counters["voice_load"] = benchmark::Counter ((double) state.iterations() * chunk / rate, perItem);
}

BENCHMARK (voiceChunkWorst)->Unit (benchmark::kMicrosecond);

BENCHMARK (voiceChunk)
    ->ArgNames ({ "banded", "attack", "filter", "moving" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 1, 2 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
