// renderBlock must not allocate, whatever MIDI arrives and however often the sound changes.
#include "engine/ZavikWorkerPool.h"
#include "support/AllocationCounter.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>

namespace vt::test
{
namespace
{
// Random notes, releases, all-notes-off and bends at random positions, some outside the block.
std::vector<juce::MidiBuffer> randomMidi (juce::Random& random, int blocks, int blockSize)
{
    std::vector<juce::MidiBuffer> buffers ((size_t) blocks);
    for (auto& midi : buffers)
    {
        const int events = random.nextInt (12);
        for (int e = 0; e < events; ++e)
        {
            // The upper end of the range is exclusive, so with 300-sample blocks positions run
            // from -8 to 307 and some events fall before or after the block.
            const int position = random.nextInt ({ -8, blockSize + 8 });
            const int note = random.nextInt ({ 36, 84 });
            switch (random.nextInt (10))
            {
                case 0: addController (midi, position, 123, 0, 1 + random.nextInt (16)); break;
                case 1: midi.addEvent (juce::MidiMessage::pitchWheel (1 + random.nextInt (16), random.nextInt (16384)), position); break;
                case 2:
                case 3:
                case 4: addNoteOff (midi, position, note); break;
                // Half of the ten draws start a note, three release one. Velocity is drawn from 1
                // to 127, since a note-on with velocity 0 counts as a note-off in MIDI.
                default: addNoteOn (midi, position, note, (float) random.nextInt ({ 1, 128 }) / 127.0f, 1 + random.nextInt (16)); break;
            }
        }
    }
    return buffers;
}
} // namespace

TEST (VoiceEngineAllocation, RandomMidiStressRendersWithoutAllocating)
{
    MethodSpec moving;
    moving.frames = 8;
    auto first = LoopSetBuilder().loopLength (1024).plainMethod (0).method (1, moving).build();
    auto second = LoopSetBuilder().loopLength (2048).plainMethod (0, 0.5f).method (1, moving).build();

    ZavikWorkerPool pool;

    pool.setRequireRealtimeWorkers (false); // share the voices even where the system refuses real-time threads
    pool.start (256, 48000.0);
    auto engine = makeEngine();
    engine->setWorkerPool (&pool);

    constexpr int blocks = 400;
    constexpr int blockSize = 300;
    // The fixed seed makes a failing run repeatable.
    juce::Random random (1234);
    const auto midi = randomMidi (random, blocks, blockSize);

    std::vector<EngineParams> params ((size_t) blocks, plainParams());
    for (int b = 0; b < blocks; ++b)
    {
        // The method flips every 50 blocks, so voices held over blocks 50, 100 and so on meet a
        // method change.
        params[(size_t) b].method = (b / 50) % 2;
        // Pan steps through -1, -2/3 and so on up to 1 over seven blocks, so its target moves with
        // each block.
        params[(size_t) b].pan = (float) ((b % 7) - 3) / 3.0f;
        params[(size_t) b].sync = b % 3 == 0;
        params[(size_t) b].isPlaying = true;
        params[(size_t) b].hasPosition = true;
        params[(size_t) b].ppqPosition = b * 0.3;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    engine->setPendingSound (first.get());

    // Counting starts after the engine, pool, MIDI, parameters and output buffer exist, because
    // building those allocates.
    AllocationCounter counter;
    for (int b = 0; b < blocks; ++b)
    {
        // Sounds change at blocks 20, 60, 100 and so on: the second at 20, 100 and 180, the first
        // at 60, 140 and 220.
        if (b % 40 == 20)
            engine->setPendingSound (b % 80 == 20 ? second.get() : first.get());
        buffer.clear();
        engine->renderBlock (buffer, midi[(size_t) b], params[(size_t) b]);
    }
    // Read before the pool stops, so its shutdown stays out of the count.
    EXPECT_EQ (counter.allocations(), 0);

    pool.stop();
}
} // namespace vt::test
