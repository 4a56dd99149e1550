// The editor reads the display rows and the display block while the audio thread and the workers write
// them. Under ThreadSanitizer this shows they do so without data races; in any build every row the
// editor reads must hold values this run can produce, and once rendering stops each row shows its voice.
#include "engine/ZavikWorkerPool.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <thread>

namespace vt::test
{
namespace
{
constexpr int lowestNote = 48;
constexpr int highestNote = 71;

bool isPlausible (const VoiceDisplayValues& row)
{
    // A position just below its span's end may round up to it in single precision.
    const auto within = [] (float x, float low, float high) { return x >= low && x <= high; };
    return row.state >= 0 && row.state <= 2 && row.method == 0 && row.note >= lowestNote && row.note <= highestNote
           && row.onsetTime == -1.0f && within (row.movementPos, 0.0f, 1.0f) && row.cyclesDone >= 0
           && within (row.sinceNoteOn, 0.0f, 10.0f) && within (row.loopTime, 0.0f, 10.0f) && within (row.loopPos, 0.0f, 1.0f);
}
} // namespace

TEST (VoiceEngineThreads, EditorReadsDisplayWhileVoicesRenderOnWorkers)
{
    MethodSpec moving;
    moving.frames = 8;
    auto sound = LoopSetBuilder().loopLength (1024).method (0, moving).build();
    auto other = LoopSetBuilder().loopLength (1024).method (0, moving).build();

    ZavikWorkerPool pool;

    pool.setRequireRealtimeWorkers (false); // share the voices even where the system refuses real-time threads
    pool.assumeWakeCost (1000);             // and however dear this machine's wake-ups are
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
            // Every row holds what this run can show: method 0, one of the notes played (or the
            // idle 60), positions within their spans, no attack model.
            for (int i = 0; i < numVoiceSlots; ++i)
                if (! isPlausible (engine->getVoiceDisplay (i).load()))
                    badRows.fetch_add (1);
            const auto& display = engine->getDisplay();
            // Only a torn write could break this range; it is here for ThreadSanitizer to watch the read.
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
            const int note = random.nextInt ({ lowestNote, highestNote + 1 });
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

    // Now that the audio thread rests, each row shows its voice.
    for (int i = 0; i < numVoiceSlots; ++i)
    {
        const auto& v = engine->getVoice (i);
        const auto row = engine->getVoiceDisplay (i).load();
        EXPECT_EQ (row.state, ! v.active ? 0 : (v.held && ! v.killed ? 1 : 2)) << "voice " << i;
        if (v.active)
        {
            EXPECT_EQ (row.note, v.note) << "voice " << i;
            EXPECT_FLOAT_EQ (row.sinceNoteOn, (float) v.sampleCount / 48000.0f) << "voice " << i;
        }
    }
    EXPECT_GT (reads.load(), 0);
    EXPECT_GT (parallelChunks, 100) << "the voices must really render on the workers";
}
} // namespace vt::test
