// Voices rendered on the worker pool sound exactly as rendered on the audio thread alone, however the
// workers are dealt them: the heaviest case the pool is for (32 voices of a 48-band method through the
// 24 dB filter with analog scatter and fluctuations), notes starting and ending inside chunks, blocks of
// one and of two chunks.
#include "engine/ZavikWorkerPool.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
std::shared_ptr<LoopSet> bandedSound()
{
    MethodSpec methodSpec;
    methodSpec.bands = maxVoiceBands;
    methodSpec.levels = 3;
    methodSpec.frames = 24;
    methodSpec.amplitude = 0.05f;
    methodSpec.sideAmplitude = 0.01f;
    methodSpec.envelope = [] (int frame, int band) { return 0.5f + 0.5f * std::sin (0.3f * (float) frame + (float) band); };
    return LoopSetBuilder().loopLength (1024).method (0, methodSpec).build();
}

EngineParams heavyParams()
{
    auto p = plainParams();
    p.filterOn = true;
    p.filterSlope24 = true;
    p.cutoff = 2000.0;
    p.resonance = 0.4f;
    p.analog = 1.0f;
    p.fluctuations = 1.0f;
    p.release = 0.004;
    return p;
}

// Block b's notes: all 32 at first, then some end and others start at positions inside the chunks.
juce::MidiBuffer notesOf (int block, int blockSize)
{
    juce::MidiBuffer midi;
    if (block == 0)
        for (int v = 0; v < numVoiceSlots; ++v)
            addNoteOn (midi, 0, 36 + v, 0.4f + 0.018f * (float) v);
    else if (block % 5 == 0)
        for (int v = block % 3; v < numVoiceSlots; v += 7)
        {
            addNoteOff (midi, (v * 37) % blockSize, 36 + v);
            addNoteOn (midi, (v * 53 + 11) % blockSize, 36 + v, 0.7f);
        }
    return midi;
}
} // namespace

TEST (VoiceEnginePool, ThirtyTwoHeavyVoicesOnTheWorkersMatchSerialBitForBit)
{
    auto sound = bandedSound();
    const auto params = heavyParams();
    ZavikWorkerPool pool;
    pool.setRequireRealtimeWorkers (false); // share the voices even where the system refuses real-time threads
    pool.assumeWakeCost (1000);             // and however dear this machine's wake-ups are
    pool.start (512, 48000.0);

    for (const int blockSize : { 128, 512 })
    {
        SCOPED_TRACE (blockSize);
        auto pooled = makeEngine();
        auto serial = makeEngine();
        pooled->setWorkerPool (&pool);
        for (auto* engine : { pooled.get(), serial.get() })
        {
            engine->setPendingSound (sound.get());
            ASSERT_TRUE (renderUntilAdopted (*engine, params));
        }

        ChunkRecorder recorder (*pooled);
        int reordered = 0;
        constexpr int blocks = 40;
        for (int b = 0; b < blocks; ++b)
        {
            const auto midi = notesOf (b, blockSize);
            const auto fromPool = renderOneBlock (*pooled, blockSize, midi, params);
            // The pooled engine's last chunk is still its current deal: count deals not in slot order.
            const int voices = recorder.entries.empty() ? 0 : recorder.entries.back().chunk.voices;
            for (int p = 1; p < voices; ++p)
                if (pooled->getDealtVoice (p) < pooled->getDealtVoice (p - 1))
                {
                    ++reordered;
                    break;
                }
            const auto fromSerial = renderOneBlock (*serial, blockSize, midi, params);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (fromPool.getSample (c, i), fromSerial.getSample (c, i)) << "block " << b << " channel " << c << " sample " << i;
        }

        int parallel = 0;
        for (const auto& e : recorder.entries)
            parallel += e.chunk.parallel && e.chunk.voices == numVoiceSlots ? 1 : 0;
        EXPECT_GT (parallel, blocks / 2) << "the chunks must really render on the workers with every voice";
        EXPECT_GT (reordered, 0) << "the voices must be dealt in another order than they are summed";
        // The render is not silent (a silent pair would match whatever the pool did).
        EXPECT_GT (renderOneBlock (*serial, blockSize, {}, params).getMagnitude (0, blockSize), 1.0e-4f);
    }
    pool.stop();
}
TEST (VoiceEnginePool, ChunksThatWouldRenderLateAloneAreSharedHoweverDearTheWakes)
{
    // At the dearest wake cost the pool reckons with, 32 voices would need 1.6 ms of work per chunk to pay
    // for a helper; 16 samples at 768 kHz last 21 us, far less than the voices take alone, so every chunk
    // whose voices' cost is known must still be shared.
    auto sound = bandedSound();
    const auto params = heavyParams();
    ZavikWorkerPool pool;
    pool.setRequireRealtimeWorkers (false);
    pool.assumeWakeCost (ZavikWorkerPool::maxWakeCostNanos);
    pool.start (16, 768000.0);

    auto engine = makeEngine (768000.0);
    engine->setWorkerPool (&pool);
    engine->setPendingSound (sound.get());
    ASSERT_TRUE (renderUntilAdopted (*engine, params, 16));

    ChunkRecorder recorder (*engine);
    constexpr int blocks = 40;
    for (int b = 0; b < blocks; ++b)
        renderOneBlock (*engine, 16, notesOf (b == 0 ? 0 : 1, 16), params);
    int full = 0, parallel = 0;
    for (const auto& e : recorder.entries)
        if (e.chunk.voices == numVoiceSlots)
        {
            ++full;
            parallel += e.chunk.parallel ? 1 : 0;
        }
    EXPECT_GT (full, blocks / 2);
    EXPECT_GE (parallel, full - 1) << "a chunk that renders in 16 samples' time only on the workers stayed serial";
    pool.stop();
}
} // namespace vt::test
