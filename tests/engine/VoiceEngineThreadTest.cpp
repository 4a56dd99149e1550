// The editor reads the display rows and the display block while the audio thread and the workers write
// them; run under ThreadSanitizer this shows they do so without data races.
#include "engine/ZavikWorkerPool.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <thread>

namespace vt::test
{
TEST (VoiceEngineThreads, EditorReadsDisplayWhileVoicesRenderOnWorkers)
{
    MethodSpec moving;
    moving.frames = 8;
    auto sound = LoopSetBuilder().loopLength (1024).method (0, moving).build();
    auto other = LoopSetBuilder().loopLength (1024).method (0, moving).build();

    ZavikWorkerPool pool;

    pool.setRequireRealtimeWorkers (false); // share the voices even where the system refuses real-time threads
    pool.start (256, 48000.0);
    auto engine = makeEngine();
    engine->setWorkerPool (&pool);
    const auto params = plainParams();

    std::atomic<bool> done { false };
    std::atomic<int> badRows { 0 };
    std::atomic<int> reads { 0 };

    // The editor's side: rows, the display block and the two sound pointers, without locks.
    std::thread editor ([&]
    {
        while (! done.load (std::memory_order_acquire))
        {
            for (int i = 0; i < numVoiceSlots; ++i)
            {
                const auto row = engine->getVoiceDisplay (i).load();
                if (row.state < 0 || row.state > 2 || row.note < 0 || row.note > 127)
                    badRows.fetch_add (1);
            }
            const auto& display = engine->getDisplay();
            const int watched = display.watchedVoice.load (std::memory_order_relaxed);
            if (watched < -1 || watched >= numVoiceSlots)
                badRows.fetch_add (1);
            (void) display.bandsFreshLatched.load (std::memory_order_relaxed);
            (void) display.liveCutoffHz.load (std::memory_order_relaxed);
            (void) (engine->getCurrentSound() == engine->getPendingSound());
            reads.fetch_add (1);
        }
    });

    // The message thread's side: a new sound now and then.
    engine->setPendingSound (sound.get());
    juce::Random random (99);
    juce::AudioBuffer<float> buffer (2, 256);
    int parallelChunks = 0;
    ChunkRecorder recorder (*engine);

    for (int b = 0; b < 600; ++b)
    {
        juce::MidiBuffer midi;
        for (int e = 0; e < 3; ++e)
        {
            const int note = random.nextInt ({ 48, 72 });
            if (random.nextBool())
                addNoteOn (midi, random.nextInt (256), note, 0.8f);
            else
                addNoteOff (midi, random.nextInt (256), note);
        }
        if (b % 150 == 75)
            engine->setPendingSound (b % 300 == 75 ? other.get() : sound.get());

        buffer.clear();
        recorder.entries.clear();
        engine->renderBlock (buffer, midi, params);
        for (const auto& e : recorder.entries)
            parallelChunks += e.chunk.parallel ? 1 : 0;
    }

    done.store (true, std::memory_order_release);
    editor.join();
    pool.stop();

    EXPECT_EQ (badRows.load(), 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_GT (parallelChunks, 100) << "the voices must really render on the workers";
}
} // namespace vt::test
