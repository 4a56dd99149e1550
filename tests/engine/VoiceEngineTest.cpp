// The voice engine's own logic: chunking and beat cuts, the sound switch with its note queue, the
// method-change restart, the parameter lanes, summing and the mono fold, and the display rows.
#include "engine/RouteTable.h"
#include "engine/ZavikWorkerPool.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <set>

namespace vt::test
{
namespace
{
constexpr int loopLength = 1024;

// Methods 0 and 1 are built alike, so a test can change the method without changing the loop
// material. A side amplitude above zero makes the two channels differ.
std::shared_ptr<LoopSet> plainSound (float amplitude = 0.25f, float side = 0.0f)
{
    return LoopSetBuilder().loopLength (loopLength).plainMethod (0, amplitude, side).plainMethod (1, amplitude, side).build();
}

// A sound whose method 1 the movement sync applies to: banded, several frames, an envelope.
std::shared_ptr<LoopSet> movingSound()
{
    // Only method 1 is defined here, so tests using this sound must set params.method to 1.
    MethodSpec methodSpec;
    methodSpec.bands = 4;
    methodSpec.frames = 8;
    return LoopSetBuilder().loopLength (loopLength).method (1, methodSpec).build();
}

// The fatal assertion needs a void function, and it leaves only this helper: after a failure the
// calling test still runs on.
void adopt (VoiceEngine& engine, const LoopSet* sound, const EngineParams& params)
{
    engine.setPendingSound (sound);
    ASSERT_TRUE (renderUntilAdopted (engine, params));
}

// Keeps the chunks in render order and includes the empty ones, which the chunking rows expect to
// see.
std::vector<std::pair<int, int>> startsAndCounts (const ChunkRecorder& recorder)
{
    std::vector<std::pair<int, int>> chunks;
    for (const auto& e : recorder.entries)
        chunks.emplace_back (e.chunk.start, e.chunk.count);
    return chunks;
}

// Counts fading and released voices too, since a slot stays active until its voice has ended.
int activeVoices (const VoiceEngine& engine)
{
    int n = 0;
    for (int i = 0; i < numVoiceSlots; ++i)
        n += engine.getVoice (i).active ? 1 : 0;
    return n;
}

juce::String describe (const std::vector<std::pair<int, int>>& chunks)
{
    juce::String s;
    for (auto [start, count] : chunks)
        s << "(" << start << "," << count << ") ";
    return s;
}
} // namespace

//==============================================================================
TEST (VoiceEngineChunks, BlocksSplitIntoChunksAroundEvents)
{
    // The events are positions of MIDI messages; the chunks are expected (start, count) pairs in
    // render order.
    struct Row
    {
        const char* name;
        int blockSize;
        std::vector<int> events;
        std::vector<std::pair<int, int>> chunks;
    };

    // An event ends the chunk before it, and counting starts afresh from there: with an event at
    // 300, the second chunk is 300 - 256 = 44 samples and the next runs 300 to 556. Positions
    // outside the block are clamped to 0 or its length, which gives the empty chunks (0, 0) and
    // (1000, 0). Two events at 40 leave an empty chunk between them, and an empty block still
    // yields one chunk.
    const std::vector<Row> rows {
        { "no events", 1000, {}, { { 0, 256 }, { 256, 256 }, { 512, 256 }, { 768, 232 } } },
        { "one event inside", 1000, { 300 }, { { 0, 256 }, { 256, 44 }, { 300, 256 }, { 556, 256 }, { 812, 188 } } },
        { "event before the block", 1000, { -5 }, { { 0, 0 }, { 0, 256 }, { 256, 256 }, { 512, 256 }, { 768, 232 } } },
        { "event past the end", 1000, { 2000 }, { { 0, 256 }, { 256, 256 }, { 512, 256 }, { 768, 232 }, { 1000, 0 } } },
        { "exactly one chunk", 256, {}, { { 0, 256 } } },
        { "two events at one position", 100, { 40, 40 }, { { 0, 40 }, { 40, 0 }, { 40, 60 } } },
        { "empty block", 0, {}, { { 0, 0 } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // No sound is set on this engine, so the chunking is seen without a single voice playing.
        auto engine = makeEngine();
        ChunkRecorder recorder (*engine);
        juce::MidiBuffer midi;
        for (int position : row.events)
            addController (midi, position, 7, 100);

        renderOneBlock (*engine, row.blockSize, midi, plainParams());
        EXPECT_EQ (startsAndCounts (recorder), row.chunks) << describe (startsAndCounts (recorder)).toStdString();
    }
}

// Follows two notes, one before and one after a 1000-sample block, through the audio, the recorded
// chunks and the voices' sample counts.
TEST (VoiceEngineChunks, EventsOutsideTheBlockAreHandledFirstAndLast)
{
    auto sound = plainSound();
    auto engine = makeEngine();
    const auto params = plainParams();
    adopt (*engine, sound.get(), params);

    ChunkRecorder recorder (*engine);
    juce::MidiBuffer midi;
    addNoteOn (midi, -5, 60, 1.0f);
    addNoteOn (midi, 2000, 72, 1.0f);
    const auto out = renderOneBlock (*engine, 1000, midi, params);

    // The early note sounds from the first sample; the late one starts after the last sample.
    const auto& loop = sound->methods[0].bandLoops[0][0];
    // Note 60 is the loop's root and reads one loop sample per output sample, so the expected
    // value is the loop times the start ramp. The samples cover the ramp's beginning and the
    // block's last sample.
    for (int i : { 0, 1, 500, 999 })
        EXPECT_NEAR (out.getSample (0, i), loop.getSample (0, i % loopLength) * rampGain (i), 1e-6f) << "sample " << i;

    ASSERT_FALSE (recorder.entries.empty());
    // The first entry is the empty chunk ahead of the early note; the voice is first rendered in
    // the second entry.
    EXPECT_EQ (recorder.entries.front().chunk.count, 0);
    EXPECT_EQ (recorder.entries[1].chunk.voices, 1);
    EXPECT_EQ (recorder.entries.back().chunk.start, 1000);
    EXPECT_EQ (recorder.entries.back().chunk.count, 0);

    EXPECT_EQ (activeVoices (*engine), 2);
    // The early voice has rendered the whole block. The late one occupies its slot but has
    // rendered nothing, so its first sample falls in the next block.
    EXPECT_EQ (engine->getVoice (0).sampleCount, 1000);
    EXPECT_EQ (engine->getVoice (1).note, 72);
    EXPECT_EQ (engine->getVoice (1).sampleCount, 0);
}

//==============================================================================
TEST (VoiceEngineChunks, BeatCutsLandOnTheHostTimeline)
{
    // The cut positions are samples from the start of the run, not of a block.
    struct Row
    {
        const char* name;
        double sampleRate;
        double bpm;
        double beatQuarters;
        double startPpq;
        bool speedModulated;
        int firstCut;      // sample of the first beat boundary after the start, -1 when none is cut
        int beatSamples;
    };

    // A beat lasts beatQuarters * 60 / bpm * sampleRate samples: 0.5 * 60 / 90 * 44100 = 14700 in
    // the 6/8 row. Starting at 0.3 of a beat leaves 0.7 * 24000 = 16800 samples to the first
    // boundary. The last row repeats the first without speed modulation, and then no cut is
    // expected.
    const Row rows[] {
        { "120 BPM at 48 kHz in 4/4", 48000.0, 120.0, 1.0, 0.0, true, 24000, 24000 },
        { "starting inside a beat", 48000.0, 120.0, 1.0, 0.3, true, 16800, 24000 },
        { "90 BPM at 44.1 kHz in 6/8", 44100.0, 90.0, 0.5, 0.0, true, 14700, 14700 },
        { "speed not modulated: no cuts", 48000.0, 120.0, 1.0, 0.0, false, -1, 24000 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto sound = movingSound();
        auto engine = makeEngine (row.sampleRate);

        // The table must outlive the renders, because params holds only a pointer to it.
        RouteTable routes;
        routes.modulated[(size_t) ModTarget::speed] = row.speedModulated;

        auto params = plainParams();
        params.method = 1;
        params.sync = true;
        params.hostBpm = row.bpm;
        params.beatQuarters = row.beatQuarters;
        params.barQuarters = 4.0;
        params.isPlaying = true;
        params.hasPosition = true;
        params.routeTable = &routes;
        adopt (*engine, sound.get(), params);

        ChunkRecorder recorder (*engine);
        constexpr int blockSize = 1000;
        // About 3.2 seconds in whole blocks: 153 blocks at 48 kHz, 141 at 44.1 kHz.
        const int blocks = (int) (3.2 * row.sampleRate) / blockSize;
        const double quartersPerSample = row.bpm / 60.0 / row.sampleRate;
        std::vector<int> chunkEnds;

        for (int b = 0; b < blocks; ++b)
        {
            // The position is computed from the block number instead of being added up, so
            // rounding does not build up across the run and shift a boundary by a sample.
            params.ppqPosition = row.startPpq + b * blockSize * quartersPerSample;
            recorder.entries.clear();
            renderOneBlock (*engine, blockSize, {}, params);
            // Sync must be active in the row without cuts as well, so that row shows the missing
            // modulation at work and not a sync that never started.
            ASSERT_TRUE (engine->isSyncActive());
            for (const auto& e : recorder.entries)
            {
                ASSERT_LE (e.chunk.count, maxChunkSamples);
                // Ends are stored relative to the whole run and come out in ascending order, as
                // the binary search below requires. Empty chunks are left out because they would
                // only repeat the previous end.
                if (e.chunk.count > 0)
                    chunkEnds.push_back (b * blockSize + e.chunk.start + e.chunk.count);
            }
        }

        const int total = blocks * blockSize;
        int expectedCuts = 0;
        // A firstCut of -1 fails the condition at once, so that row looks for no cuts. In the
        // first row the loop checks 24000, 48000 and so on up to 144000.
        for (int cut = row.firstCut; row.firstCut >= 0 && cut < total; cut += row.beatSamples, ++expectedCuts)
            EXPECT_TRUE (std::binary_search (chunkEnds.begin(), chunkEnds.end(), cut)) << "no chunk ends at " << cut;
        // Guards against a row passing because the run was too short to reach its beats.
        EXPECT_GE (expectedCuts, row.firstCut >= 0 ? 2 : 0);

        // Every other chunk end is a whole chunk or a block end.
        int previous = 0;
        for (int end : chunkEnds)
        {
            // The first test keeps a row without cuts from accepting any end as a beat, since -1
            // would otherwise take part in the modulo.
            const bool beat = row.firstCut >= 0 && end >= row.firstCut && (end - row.firstCut) % row.beatSamples == 0;
            // Length is measured from the previous end, so the chunk after a beat cut may again be
            // a full one that ends off the 256-sample grid.
            const bool plain = end - previous == maxChunkSamples || end % blockSize == 0;
            EXPECT_TRUE (beat || plain) << "unexpected chunk end at " << end;
            previous = end;
        }
    }
}

// Renders the same notes on an engine with the pool and on one without, checking both the decision
// to share and that the sound is identical.
TEST (VoiceEngineChunks, PoolOnlyForTwoVoicesAndSixteenSamples)
{
    auto sound = plainSound();
    const auto params = plainParams();
    ZavikWorkerPool pool;
    pool.setRequireRealtimeWorkers (false); // share the voices even where the system refuses real-time threads
    pool.start (512, 48000.0);

    // The two-voice rows sit on either side of the 16-sample limit.
    struct Row
    {
        const char* name;
        int notes;
        int blockSize;
        bool parallel;
    };

    const Row rows[] {
        { "one voice", 1, 256, false },
        { "two voices, 15 samples", 2, 15, false },
        { "two voices, 16 samples", 2, 16, true },
        { "five voices, 256 samples", 5, 256, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto engine = makeEngine();
        auto serial = makeEngine();
        // Only this engine gets the pool. Both engines end with their row, before the pool is
        // stopped and destroyed.
        engine->setWorkerPool (&pool);
        adopt (*engine, sound.get(), params);
        adopt (*serial, sound.get(), params);

        juce::MidiBuffer midi;
        for (int n = 0; n < row.notes; ++n)
            addNoteOn (midi, 0, 60 + n, 1.0f);

        // Voices not rendered yet have no measured cost and count as dear, so only the shape of the chunk
        // decides; each note at sample 0 leaves an empty chunk before it.
        ChunkRecorder recorder (*engine);
        // This has to be the first render of these voices, because the expected decision relies on
        // their cost still being unmeasured.
        const auto parallelOut = renderOneBlock (*engine, row.blockSize, midi, params);
        const auto serialOut = renderOneBlock (*serial, row.blockSize, midi, params);

        // One empty chunk per note plus the one that renders: five notes give six entries. No
        // block here is longer than 256 samples, so the rendered part is never split further.
        ASSERT_EQ (recorder.entries.size(), (size_t) row.notes + 1);
        for (int n = 0; n < row.notes; ++n)
            EXPECT_EQ (recorder.entries[(size_t) n].chunk.voices, 0);
        EXPECT_EQ (recorder.entries.back().chunk.voices, row.notes);
        EXPECT_EQ (recorder.entries.back().chunk.parallel, row.parallel);
        // Compared exactly, not within a tolerance: sharing the voices must not even change the
        // rounding of their sum.
        for (int i = 0; i < row.blockSize; ++i)
            ASSERT_EQ (parallelOut.getSample (0, i), serialOut.getSample (0, i)) << "sample " << i;

       #if ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
        // Measured now: two plain voices over 16 samples cost far less than waking a worker. A render the
        // system preempted measures as dear as a late block and is rightly shared, so on a loaded machine
        // some blocks may be; a voice measured at its real cost must go back to serial.
        if (row.notes == 2 && row.blockSize == 16)
        {
            bool anySerial = false;
            // One serial block is enough, so the loop stops there; up to 50 tries leave room for
            // measurements spoiled by other load.
            for (int attempt = 0; attempt < 50 && ! anySerial; ++attempt)
            {
                recorder.entries.clear();
                renderOneBlock (*engine, row.blockSize, {}, params);
                // Without events, 16 samples make exactly one chunk, so entry 0 is the decision
                // being tested.
                ASSERT_EQ (recorder.entries.size(), 1u);
                anySerial = ! recorder.entries[0].chunk.parallel;
            }
            EXPECT_TRUE (anySerial) << "a chunk cheaper than a wake-up was shared in every one of 50 blocks";
        }
       #endif
    }

    pool.stop();
}

//==============================================================================
TEST (VoiceEngineSoundSwitch, HeldNotesReplayOnTheNewSoundOnceAllVoicesEnded)
{
    auto first = plainSound (0.25f);
    auto second = plainSound (0.5f);
    auto engine = makeEngine();
    const auto params = plainParams();
    adopt (*engine, first.get(), params);

    // Velocities a MIDI byte carries exactly.
    const std::vector<std::pair<int, float>> notes { { 60, 38.0f / 127.0f }, { 64, 76.0f / 127.0f }, { 67, 114.0f / 127.0f } };
    juce::MidiBuffer midi;
    // All notes use channel 3, so the checks below can tell whether the channel survives the
    // queue.
    for (auto [note, velocity] : notes)
        addNoteOn (midi, 0, note, velocity, 3);
    renderOneBlock (*engine, 256, midi, params);
    ASSERT_EQ (activeVoices (*engine), 3);

    ChunkRecorder recorder (*engine);
    engine->setPendingSound (second.get());
    // 64 samples are far less than the 480-sample fade, so this block shows the engine in the
    // middle of the switch.
    renderOneBlock (*engine, 64, {}, params);

    // The voices fade out on the old sound and their notes wait in the queue.
    EXPECT_EQ (engine->getCurrentSound(), first.get());
    EXPECT_EQ (engine->getQueueCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (engine->getVoice (i).killed);
        // State 2 is what a killed voice shows while it fades.
        EXPECT_EQ (engine->getVoiceDisplay (i).state.load(), 2);
        EXPECT_EQ (engine->getQueuedNote (i).note, notes[(size_t) i].first);
        EXPECT_FLOAT_EQ (engine->getQueuedNote (i).velocity, notes[(size_t) i].second);
        EXPECT_EQ (engine->getQueuedNote (i).channel, 3);
    }

    ASSERT_TRUE (renderUntilAdopted (*engine, params));

    // The switch happens in the chunk where the last voice ends, never before.
    int switchChunk = -1;
    int fadeSamples = 0;
    // Stops at the first chunk recorded with the new sound. That chunk's samples are added before
    // the check, because the last of the fade is rendered in the same chunk that makes the switch.
    for (size_t c = 0; c < recorder.entries.size() && switchChunk < 0; ++c)
    {
        const auto& e = recorder.entries[c];
        fadeSamples += e.chunk.voices > 0 ? e.chunk.count : 0;
        if (e.currentSound == second.get())
            switchChunk = (int) c;
        else
            EXPECT_EQ (e.chunk.voices, 3) << "chunk " << c;
    }
    ASSERT_GE (switchChunk, 0);
    // The chunk that reports the new sound must also be the one in which the old voices finished.
    EXPECT_TRUE (recorder.entries[(size_t) switchChunk].allRenderedFinished);
    // The fade lasts 10 ms, 480 samples at 48 kHz; 64 samples of slack allow for the switch being
    // seen only at a chunk's end.
    EXPECT_NEAR (fadeSamples, 0.01 * 48000.0, 64.0);

    // Sets compare the notes without regard to which slot each one was replayed in.
    std::set<std::pair<int, float>> replayed;
    for (int i = 0; i < numVoiceSlots; ++i)
        if (const auto& v = engine->getVoice (i); v.active)
        {
            EXPECT_TRUE (v.held);
            EXPECT_FALSE (v.killed);
            EXPECT_EQ (v.channel, 3);
            replayed.emplace (v.note, v.velocity);
        }
    const std::set<std::pair<int, float>> expected (notes.begin(), notes.end());
    EXPECT_EQ (replayed, expected);
    EXPECT_EQ (engine->getQueueCount(), 0);

    // They now play the new sound's loop: note 60 is its root, so that voice reads it sample by sample.
    renderOneBlock (*engine, 128, {}, params);
    const auto& loop = second->methods[0].bandLoops[0][0];
    int rootVoice = -1;
    for (int i = 0; i < numVoiceSlots; ++i)
        if (engine->getVoice (i).active && engine->getVoice (i).note == 60)
            rootVoice = i;
    ASSERT_GE (rootVoice, 0);
    const auto& v = engine->getVoice (rootVoice);
    // The scratch holds this voice's own output before summing, so the other two notes do not
    // disturb the comparison.
    const auto& s = engine->getScratch (rootVoice);
    ASSERT_EQ (s.count, 128);
    const auto position = (int) v.loopPosition;
    // The position already points at the next sample to read, so the last output came from one
    // before it. Adding loopLength first keeps the index positive: position 0 gives 1023. The
    // start ramp is over by this sample, so only the velocity gain applies.
    EXPECT_NEAR (s.outL[127], v.velocityGain * loop.getSample (0, (position - 1 + loopLength) % loopLength), 1e-6f);
}

// Fills the note queue past its limit while a switch is pending, then removes one note, and checks
// both the queue and the voices that start from it.
TEST (VoiceEngineSoundSwitch, QueueKeepsThirtyTwoNotesAndForgetsReleasedOnes)
{
    auto first = plainSound();
    auto second = plainSound (0.5f);
    auto engine = makeEngine();
    const auto params = plainParams();
    adopt (*engine, first.get(), params);

    juce::MidiBuffer hold;
    // A sounding note is needed to keep the switch waiting; with no voice to fade there would be
    // no time for notes to queue.
    addNoteOn (hold, 0, 100, 1.0f);
    renderOneBlock (*engine, 32, hold, params);

    // The switch is pending while note 100 fades; everything below arrives during it.
    engine->setPendingSound (second.get());
    juce::MidiBuffer during;
    // Note 100 is let go during the fade, so it must not return on the new sound.
    addNoteOff (during, 1, 100);
    addNoteOn (during, 2, 20, 20.0f / 127.0f);
    addNoteOn (during, 3, 20, 1.0f);   // queued already: kept once, with its first velocity
    // Adds notes 21 to 52 at positions 4 to 35. With note 20 that makes 33 different notes, one
    // more than the queue holds, and note 52 comes last.
    for (int i = 1; i < 33; ++i)
        addNoteOn (during, 3 + i, 20 + i, (float) (20 + i) / 127.0f);
    renderOneBlock (*engine, 64, during, params);

    // The queue can be inspected only while the old sound is still current, because the switch
    // empties it.
    ASSERT_EQ (engine->getCurrentSound(), first.get());
    ASSERT_EQ (engine->getQueueCount(), VoiceEngine::maxQueuedNotes);
    for (int i = 0; i < engine->getQueueCount(); ++i)
    {
        EXPECT_NE (engine->getQueuedNote (i).note, 100);
        EXPECT_NE (engine->getQueuedNote (i).note, 52) << "the 33rd note was not dropped";
    }

    // A note-off takes its note out; the last entry moves into its place.
    juce::MidiBuffer release;
    addNoteOff (release, 0, 30);
    renderOneBlock (*engine, 16, release, params);
    ASSERT_EQ (engine->getQueueCount(), 31);
    // Notes 20 to 51 filled entries 0 to 31, so note 30 was entry 10. Removing it moves the last
    // entry, note 51, there. The queue therefore does not keep arrival order after a release.
    EXPECT_EQ (engine->getQueuedNote (10).note, 51);

    ASSERT_TRUE (renderUntilAdopted (*engine, params));
    std::set<int> playing;
    for (int i = 0; i < numVoiceSlots; ++i)
        if (const auto& v = engine->getVoice (i); v.active)
        {
            playing.insert (v.note);
            // Each note was queued with its own number as velocity. This catches note 20 taking
            // its second velocity, 127, and an entry moved without its velocity.
            EXPECT_FLOAT_EQ (v.velocity, (float) v.note / 127.0f) << "note " << v.note;
        }

    std::set<int> expected;
    // Notes 20 to 51 without the released 30, 31 in all.
    for (int note = 20; note <= 51; ++note)
        if (note != 30)
            expected.insert (note);
    EXPECT_EQ (playing, expected);
}

// A null pending sound is a real request: the voices end, and unlike a switch to another sound
// nothing waits to be replayed.
TEST (VoiceEngineSoundSwitch, DroppingTheSoundSilencesAndForgetsTheNotes)
{
    auto sound = plainSound();
    auto engine = makeEngine();
    const auto params = plainParams();
    adopt (*engine, sound.get(), params);

    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 60, 1.0f);
    renderOneBlock (*engine, 64, midi, params);

    engine->setPendingSound (nullptr);
    ASSERT_TRUE (renderUntilAdopted (*engine, params));
    EXPECT_EQ (engine->getCurrentSound(), nullptr);
    EXPECT_EQ (activeVoices (*engine), 0);
    EXPECT_EQ (engine->getQueueCount(), 0);

    // The same note-on again, now without a sound: it must start no voice and leave the output at
    // exactly zero.
    const auto out = renderOneBlock (*engine, 64, midi, params);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (activeVoices (*engine), 0);
}

// Holds one note and releases another before changing the method, so that a restart of the held
// note can be told from a return of the released one.
TEST (VoiceEngineSoundSwitch, MethodChangeRestartsAHeldNoteOnItsChannel)
{
    auto sound = plainSound();
    auto engine = makeEngine();
    auto params = plainParams();
    params.method = 1;
    adopt (*engine, sound.get(), params);

    juce::MidiBuffer midi;
    const float velocity = 89.0f / 127.0f;
    // A 10 ms release lets note 65 end well within the 2048-sample block below.
    params.release = 0.01;
    addNoteOn (midi, 0, 62, velocity, 5);
    addNoteOn (midi, 0, 65, velocity, 5);
    addNoteOff (midi, 10, 65, 5);
    renderOneBlock (*engine, 128, midi, params);
    renderOneBlock (*engine, 2048, {}, params);   // the released note's tail ends
    ASSERT_EQ (activeVoices (*engine), 1);
    // Kept to prove a restart later: a voice that merely carried on would have the same start
    // order.
    const auto firstStart = engine->getVoice (0).startOrder;

    params.method = 0;
    // Checked after 64 samples, while the voice is still fading and the restart is only marked.
    renderOneBlock (*engine, 64, {}, params);
    EXPECT_TRUE (engine->getVoice (0).killed);
    EXPECT_TRUE (engine->getVoice (0).restartPending);

    // 1280 samples are enough for the fade to end and the note to start again.
    for (int b = 0; b < 20; ++b)
        renderOneBlock (*engine, 64, {}, params);

    // The restarted note is expected in its old slot, now with method 0 but with its note, channel
    // and velocity unchanged.
    const auto& v = engine->getVoice (0);
    EXPECT_TRUE (v.active);
    EXPECT_FALSE (v.killed);
    EXPECT_FALSE (v.restartPending);
    EXPECT_EQ (v.method, 0);
    EXPECT_EQ (v.note, 62);
    EXPECT_EQ (v.channel, 5);
    EXPECT_FLOAT_EQ (v.velocity, velocity);
    // A higher start order shows that the note went through a new start and not just a change of
    // its method field.
    EXPECT_GT (v.startOrder, firstStart);
    EXPECT_EQ (activeVoices (*engine), 1);
}

//==============================================================================
TEST (VoiceEngineLanes, AChangeRampsAcrossTheHostBlockThenSmooths)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    auto engine = makeEngine (rate);
    auto params = plainParams();
    // The recorder is told which lane to copy with each chunk, here pan.
    ChunkRecorder recorder (*engine, VoiceEngine::lanePan);

    // Lanes start at their targets after prepare, and a steady lane does no work.
    renderOneBlock (*engine, blockSize, {}, params);
    for (const auto& e : recorder.entries)
        EXPECT_EQ (e.busyLanes, 0u);

    recorder.entries.clear();
    params.pan = 1.0f;
    // 24 blocks are 12288 samples. The lane needs about 8000 to come within 1e-7 of its target, so
    // the last blocks show it settled.
    for (int b = 0; b < 24; ++b)
        renderOneBlock (*engine, blockSize, {}, params);

    // The step per sample of a one-pole with a 10 ms time constant: 480 samples at 48 kHz give c
    // of about 0.0021.
    const double c = 1.0 - std::exp (-1.0 / (0.01 * rate));
    double smoothed = 0.0;
    int sample = 0;
    int busyChunks = 0;
    for (const auto& e : recorder.entries)
    {
        // Masks out the pan bit; any bit left over would mean a lane whose target did not change
        // was doing work.
        EXPECT_EQ (e.busyLanes & ~(1u << VoiceEngine::lanePan), 0u) << "only the pan lane moves";
        busyChunks += e.busyLanes != 0 ? 1 : 0;
        for (int i = 0; i < e.chunk.count; ++i, ++sample)
        {
            // Linear from 0 to 1 across the first block, then the target itself.
            const double ramp = sample < blockSize ? (double) (sample + 1) / blockSize : 1.0;
            // Two stages follow each other: the ramp spreads the change over the block, and the
            // one-pole then trails the ramp.
            smoothed += (ramp - smoothed) * c;
            // A one-pole on its own only approaches its target, so within 1e-7 the value lands on
            // it. That is what allows a lane to go quiet.
            if (std::abs (ramp - smoothed) <= 1e-7 * std::max (1.0, std::abs (ramp)))
                smoothed = ramp;
            ASSERT_NEAR (e.lane[(size_t) i], smoothed, 1e-6) << "sample " << sample;
        }
    }

    // Entry 1 ends at sample 511, where the ramp has reached 1 but the smoothed value is only
    // about 0.385.
    EXPECT_LT (recorder.entries[1].lane[255], 0.5f) << "the smoothing lags the ramp";
    EXPECT_EQ (recorder.entries.back().lane[255], 1.0f);
    EXPECT_EQ (recorder.entries.back().busyLanes, 0u) << "a settled lane goes quiet";
    EXPECT_LT (busyChunks, (int) recorder.entries.size());
}

// Feeds values outside their ranges and reads the lanes back after one short block.
TEST (VoiceEngineLanes, TargetsAreClampedAndTheVolumeIsLinear)
{
    struct Row
    {
        double volumeDb;
        float gain;
    };
    // The gain is 10^(dB / 20), so -6 dB gives 0.501. From -96 dB down it is exactly 0, where the
    // formula would still give 1.6e-5; the -95.9 row shows that the formula holds until just above
    // that point.
    const Row rows[] { { 0.0, 1.0f }, { -6.0, 0.5011872f }, { 6.0, 1.9952623f }, { -95.9, 1.6032454e-5f }, { -96.0, 0.0f }, { -120.0, 0.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.volumeDb);
        auto engine = makeEngine();
        auto params = plainParams();
        params.volumeDb = row.volumeDb;
        params.pan = -3.0f;
        params.steady = 2.0f;
        params.envAmount = -5.0f;
        params.resonance = 1.5f;
        renderOneBlock (*engine, 8, {}, params);
        EXPECT_NEAR (engine->getMasterGain(), row.gain, 1e-6f);
        // Index 7 is the last of the 8 samples rendered. As this is the first block after prepare,
        // these lanes already stand at their targets and show the clamped values without
        // smoothing.
        EXPECT_NEAR (engine->getLane (VoiceEngine::laneMasterGain)[7], row.gain, 1e-6f);
        EXPECT_EQ (engine->getLane (VoiceEngine::lanePan)[7], -1.0f);
        EXPECT_EQ (engine->getLane (VoiceEngine::laneSteady)[7], 1.0f);
        EXPECT_EQ (engine->getLane (VoiceEngine::laneEnvAmount)[7], -1.0f);
        EXPECT_EQ (engine->getLane (VoiceEngine::laneResonance)[7], 1.5f) << "resonance is not clamped";
    }
}

// Works in log2 of the frequency, so equal steps of the lane are equal musical intervals.
TEST (VoiceEngineLanes, CutoffLaneSmoothsInOctaves)
{
    constexpr double rate = 48000.0;
    auto engine = makeEngine (rate);
    auto params = plainParams();
    params.cutoff = 1000.0;
    renderOneBlock (*engine, 256, {}, params);
    // Unlike the other lanes, cutoff is already moving in the first block, because it starts from
    // 20 kHz and not from its target.
    EXPECT_NE (engine->getBusyLanes() & VoiceEngine::cutoffLaneBit, 0u);

    // From the 20 kHz of prepare towards log2(1000) with the 10 ms one-pole.
    const double c = 1.0 - std::exp (-1.0 / (0.01 * rate));
    double expected = std::log2 (20000.0);
    // The target is applied at once, without a ramp across the block. After 256 samples the lane
    // has come from 14.29 to about 12.5, or 5.8 kHz.
    for (int i = 0; i < 256; ++i)
        expected += (std::log2 (1000.0) - expected) * c;
    EXPECT_NEAR (engine->getCutoffLane()[255], expected, 1e-5);

    params.cutoff = 1.0;
    // 51200 samples are more than 100 time constants, so what is left of the glide is far below
    // the tolerance.
    for (int b = 0; b < 200; ++b)
        renderOneBlock (*engine, 256, {}, params);
    EXPECT_NEAR (engine->getCutoffLane()[255], std::log2 (16.0), 1e-4) << "clamped at 16 Hz";
}

//==============================================================================
TEST (VoiceEngineOutput, VoicesSumIntoStereoAndFoldToHalfTheirSumInMono)
{
    // The side amplitude makes left and right differ; with equal channels, the mono fold could not
    // be told from a copy of one channel.
    auto sound = plainSound (0.25f, 0.1f);
    const auto params = plainParams();
    auto stereo = makeEngine();
    auto mono = makeEngine();
    auto first = makeEngine();
    auto second = makeEngine();
    // Each note alone needs its own engine, so that its voice starts from the same state as in the
    // engine that plays both.
    for (auto* e : { stereo.get(), mono.get(), first.get(), second.get() })
        adopt (*e, sound.get(), params);

    juce::MidiBuffer midi, firstNote, secondNote;
    addNoteOn (midi, 0, 60, 1.0f);
    // Starting the second note at 100 also checks that voices beginning inside the block are
    // summed at the right place.
    addNoteOn (midi, 100, 67, 1.0f);
    addNoteOn (firstNote, 0, 60, 1.0f);
    addNoteOn (secondNote, 100, 67, 1.0f);
    const auto both = renderOneBlock (*stereo, 600, midi, params, 2);
    // The last argument is the number of output channels: the same notes go into a mono buffer
    // here.
    const auto folded = renderOneBlock (*mono, 600, midi, params, 1);
    const auto alone60 = renderOneBlock (*first, 600, firstNote, params, 2);
    const auto alone67 = renderOneBlock (*second, 600, secondNote, params, 2);

    // Note 60 is the root: its voice reads the loop sample by sample.
    const auto& loop = sound->methods[0].bandLoops[0][0];
    for (int i = 0; i < 600; ++i)
        ASSERT_NEAR (alone60.getSample (0, i), loop.getSample (0, i % loopLength) * rampGain (i), 1e-6f) << "sample " << i;

    float largestDifference = 0.0f;
    for (int i = 0; i < 600; ++i)
    {
        const float left = alone60.getSample (0, i) + alone67.getSample (0, i);
        const float right = alone60.getSample (1, i) + alone67.getSample (1, i);
        ASSERT_NEAR (both.getSample (0, i), left, 1e-6f) << "sample " << i;
        ASSERT_NEAR (both.getSample (1, i), right, 1e-6f) << "sample " << i;
        // Mono is half of left plus right, so a signal equal in both channels keeps its level.
        ASSERT_NEAR (folded.getSample (0, i), 0.5f * (both.getSample (0, i) + both.getSample (1, i)), 1e-6f) << "sample " << i;
        largestDifference = std::max (largestDifference, std::abs (left - right));
    }
    EXPECT_GT (largestDifference, 0.1f) << "the fixture must have distinct channels";
}

//==============================================================================
TEST (VoiceEngineDisplay, RowsShowEachVoice)
{
    MethodSpec methodSpec;
    methodSpec.frames = 8;
    auto sound = LoopSetBuilder().loopLength (loopLength).method (1, methodSpec).build();
    auto engine = makeEngine();
    auto params = plainParams();
    params.method = 1;
    adopt (*engine, sound.get(), params);

    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 60, 1.0f);
    addNoteOn (midi, 100, 64, 1.0f);
    // 1300 samples run past the 1024-sample loop once and across several chunks, so the rows must
    // show the state at the end of the block.
    renderOneBlock (*engine, 1300, midi, params);

    const auto first = engine->getVoiceDisplay (0).load();
    EXPECT_EQ (first.state, 1);
    EXPECT_EQ (first.method, 1);
    EXPECT_EQ (first.note, 60);
    EXPECT_EQ (first.onsetTime, -1.0f);
    EXPECT_FLOAT_EQ (first.sinceNoteOn, 1300.0f / 48000.0f);
    // The position is a fraction of the loop: 1300 % 1024 = 276, and 276 / 1024 is about 0.27.
    EXPECT_FLOAT_EQ (first.loopPos, (float) (1300 % loopLength) / loopLength);

    EXPECT_EQ (engine->getVoiceDisplay (1).load().note, 64);
    // This note started at sample 100, so its time counts from there and not from the start of the
    // block.
    EXPECT_FLOAT_EQ (engine->getVoiceDisplay (1).load().sinceNoteOn, 1200.0f / 48000.0f);
    // A slot that has not been used still shows the default values.
    EXPECT_EQ (engine->getVoiceDisplay (2).load(), VoiceDisplayValues {});
    EXPECT_EQ (engine->getDisplay().watchedVoice.load(), 1) << "the newest voice is watched";

    // A killed voice reads as releasing and is no longer watched; an ended one reads idle.
    juce::MidiBuffer allOff;
    // Controller 123 is MIDI's all notes off.
    addController (allOff, 0, 123, 0);
    renderOneBlock (*engine, 32, allOff, params);
    EXPECT_EQ (engine->getVoiceDisplay (0).state.load(), 2);
    // -1 stands for no watched voice: both voices are killed, so no other one can take over.
    EXPECT_EQ (engine->getDisplay().watchedVoice.load(), -1);
    for (int b = 0; b < 20; ++b)
        renderOneBlock (*engine, 64, {}, params);
    // State 0 is idle, and after 1280 more samples the fade is over.
    EXPECT_EQ (engine->getVoiceDisplay (0).state.load(), 0);
    EXPECT_EQ (engine->getVoiceDisplay (0).load().note, 60) << "an idle row keeps its last values";

    engine->prepare (48000.0);
    // Unlike the end of a voice, prepare wipes the values an idle row had kept.
    EXPECT_EQ (engine->getVoiceDisplay (0).load(), VoiceDisplayValues {});
}

//==============================================================================
TEST (VoiceEngineVoices, SeededEnginesDrawTheSameStarts)
{
    auto sound = plainSound();
    const auto params = plainParams();

    // Builds a fresh engine for each call and returns 20 numbers, five for each of four voices, so
    // two runs can be compared as a whole.
    auto draws = [&] (juce::int64 seed)
    {
        auto engine = makeEngine (48000.0, seed);
        adopt (*engine, sound.get(), params);
        juce::MidiBuffer midi;
        for (int n = 0; n < 4; ++n)
            addNoteOn (midi, n, 60 + n, 1.0f);
        renderOneBlock (*engine, 16, midi, params);

        std::vector<float> values;
        for (int i = 0; i < 4; ++i)
        {
            const auto& v = engine->getVoice (i);
            for (float x : { v.spreadRandom, v.analogPitchRandom, v.analogCutoffRandom })
            {
                // The draws lie in a half-open range: -1 can occur, 1 cannot.
                EXPECT_GE (x, -1.0f);
                EXPECT_LT (x, 1.0f);
                values.push_back (x);
            }
            // Converting a generator state to float may round it, but equal states round alike, so
            // equal seeds still compare equal.
            values.push_back ((float) v.drift.rng);
            values.push_back ((float) v.fluctuation.rng);
            // The drift generator's state must be odd, which also keeps it from being zero; the
            // fluctuation generator's need only be nonzero.
            EXPECT_EQ (v.drift.rng & 1u, 1u);
            EXPECT_NE (v.fluctuation.rng, 0u);
        }
        return values;
    };

    // The same seed must repeat each draw exactly, while another seed must change at least one of
    // them.
    EXPECT_EQ (draws (7), draws (7));
    EXPECT_NE (draws (7), draws (8));
}

// Plays five notes with a limit of three voices, then silences them with a controller.
TEST (VoiceEngineVoices, PolyphonyAndAllNotesOff)
{
    auto sound = plainSound();
    auto engine = makeEngine();
    auto params = plainParams();
    params.voices = 3;
    adopt (*engine, sound.get(), params);

    juce::MidiBuffer midi;
    for (int n = 0; n < 5; ++n)
        addNoteOn (midi, n, 60 + n, 1.0f);
    renderOneBlock (*engine, 64, midi, params);
    EXPECT_EQ (activeVoices (*engine), 3);

    juce::MidiBuffer off;
    // Controller 120 is MIDI's all sound off, sent here on channel 9; it must reach all three
    // voices.
    addController (off, 0, 120, 0, 9);
    renderOneBlock (*engine, 64, off, params);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (engine->getVoice (i).killed);
        // The notes count as let go as well as killed, so nothing is left held once the voices
        // have faded.
        EXPECT_FALSE (engine->getVoice (i).held);
    }
    // 640 samples, longer than the 10 ms fade of 480.
    for (int b = 0; b < 10; ++b)
        renderOneBlock (*engine, 64, {}, params);
    EXPECT_EQ (activeVoices (*engine), 0);
}
} // namespace vt::test
