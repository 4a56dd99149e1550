/*
 * Builds prepared voice engines with fixed random seeds, puts MIDI events into buffers and renders
 * single blocks through the engine. ChunkRecorder hooks into that rendering: while it lives, the
 * engine calls it back for each chunk, and it copies what the engine holds at that moment into its
 * entries. The engine must outlive the recorder, whose destructor calls back into it to unhook.
 */
#include "support/EngineTestKit.h"
#include <algorithm>

namespace vt::test
{
void seedEngine (VoiceEngine& engine, juce::int64 seed)
{
    // Neighbouring seeds give the three generators different starting points: the default yields
    // 20260101, 20260102 and 20260103.
    engine.seedRandomGenerators (seed, seed + 1, seed + 2);
}

std::unique_ptr<VoiceEngine> makeEngine (double sampleRate, juce::int64 seed)
{
    auto engine = std::make_unique<VoiceEngine>();
    engine->prepare (sampleRate);
    seedEngine (*engine, seed);
    return engine;
}

EngineParams plainParams()
{
    EngineParams p;
    p.voices = numVoiceSlots;
    p.velocity = 0.0;
    p.method = 0;
    p.attack = 0.0;
    return p;
}

// Adds the steps up one by one in float, so the rounding builds up as in a running slew. At 48000
// Hz the step is 1/48: sample 0 gives 1/48 and sample 47 about 1.
float rampGain (int sample, double sampleRate)
{
    const float step = (float) (1.0 / std::max (1.0, 0.001 * sampleRate));
    float value = 0.0f;
    for (int i = 0; i <= sample && value < 1.0f; ++i)
        value += std::min (step, 1.0f - value);
    return value;
}

void addNoteOn (juce::MidiBuffer& midi, int position, int note, float velocity, int channel)
{
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), position);
}

void addNoteOff (juce::MidiBuffer& midi, int position, int note, int channel)
{
    midi.addEvent (juce::MidiMessage::noteOff (channel, note), position);
}

void addController (juce::MidiBuffer& midi, int position, int controller, int value, int channel)
{
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), position);
}

juce::AudioBuffer<float> renderOneBlock (VoiceEngine& engine, int samples, const juce::MidiBuffer& midi,
                                         const EngineParams& params, int channels)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    engine.renderBlock (buffer, midi, params);
    return buffer;
}

bool renderUntilAdopted (VoiceEngine& engine, const EngineParams& params, int blockSize, int maxBlocks)
{
    // No block is rendered if the sounds already match. The defaults allow 1000 blocks of 64, so
    // 64000 samples.
    for (int i = 0; i < maxBlocks && engine.getCurrentSound() != engine.getPendingSound(); ++i)
        renderOneBlock (engine, blockSize, {}, params);
    return engine.getCurrentSound() == engine.getPendingSound();
}

ChunkRecorder::ChunkRecorder (VoiceEngine& e, int lane) : engine (e), watchedLane (lane)
{
    // Room for 16384 chunks, so recording that many needs no reallocation inside the render
    // callback.
    entries.reserve (1 << 14);
    engine.setChunkListener (&ChunkRecorder::onChunk, this);
}

ChunkRecorder::~ChunkRecorder()
{
    engine.setChunkListener (nullptr, nullptr);
}

void ChunkRecorder::onChunk (void* user, const VoiceEngine& engine, const VoiceEngine::ChunkInfo& chunk) noexcept
{
    auto& self = *static_cast<ChunkRecorder*> (user);
    Entry e;
    e.chunk = chunk;
    e.currentSound = engine.getCurrentSound();
    e.busyLanes = engine.getBusyLanes();

    int finished = 0;
    for (int i = 0; i < numVoiceSlots; ++i)
        finished += engine.getScratch (i).finished ? 1 : 0;
    // Without the voices > 0 test, a chunk with no voices would compare 0 with 0 and read as all
    // finished.
    e.allRenderedFinished = chunk.voices > 0 && finished == chunk.voices;

    const auto* lane = engine.getLane (self.watchedLane);
    // Copies chunk.count samples, which must fit in maxChunkSamples; the rest of the entry's lane
    // stays zero.
    std::copy (lane, lane + chunk.count, e.lane.begin());
    self.entries.push_back (e);
}
} // namespace vt::test
