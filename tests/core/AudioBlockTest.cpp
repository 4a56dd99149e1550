/*
 * Drives the processor with hand-built MIDI, host timing and audition audio, then compares the
 * buffers, published atomics and metering state it leaves behind. Each test calls prepareToPlay
 * before its first block and sets the processor's state directly between blocks. MIDI is held as
 * plain events, so a whole buffer compares in one step and a mismatch prints readably. Where a
 * block's result depends on earlier blocks, one processor runs throughout; where table rows must
 * be independent, each row builds its own. Allocation counters enclose just the call being
 * measured, after its input is built.
 */
#include "core/VizidazoziProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

// One MIDI message with its sample offset in the block. The defaulted comparison covers position
// and bytes, so EXPECT_EQ on two vectors also checks order and timing.
struct Event
{
    int position;
    Bytes bytes;

    bool operator== (const Event&) const = default;
};

// Used by gtest to print a mismatch. The cast to int makes a byte print as a number and not a
// character, and std::dec keeps the next position decimal: a note-on at 0 reads "@0: 90 3c 64".
std::ostream& operator<< (std::ostream& out, const Event& e)
{
    out << "@" << e.position << ":";
    for (auto b : e.bytes)
        out << " " << std::hex << (int) b << std::dec;
    return out;
}

// Copies the bytes out, because the iterated metadata only points into the buffer's storage, which
// the next clear or block may change.
std::vector<Event> eventsOf (const juce::MidiBuffer& buffer)
{
    std::vector<Event> result;
    for (const auto m : buffer)
        result.push_back ({ m.samplePosition, Bytes (m.data, m.data + m.numBytes) });
    return result;
}

// MidiBuffer puts an event after those already at the same position, so the list's order survives
// for equal positions. The comparisons with the host list rely on this.
void addEvents (juce::MidiBuffer& buffer, const std::vector<Event>& events)
{
    for (const auto& e : events)
        buffer.addEvent (e.bytes.data(), (int) e.bytes.size(), e.position);
}

// Controller 123 with value 0 on all sixteen channels at position 0, from b0 7b 00 up to bf 7b 00,
// in the channel order the split is expected to write.
std::vector<Event> allNotesOff()
{
    std::vector<Event> result;
    for (int channel = 0; channel < 16; ++channel)
        result.push_back ({ 0, { (juce::uint8) (0xb0 + channel), 123, 0 } });
    return result;
}

// The length counts both frame bytes, so it must be at least 2: sysEx (20) has 18 bytes of filler.
// The filler stays below 0x80, as SysEx data must.
Bytes sysEx (int length)
{
    Bytes b ((size_t) length, 0x11);
    b.front() = 0xf0;
    b.back() = 0xf7;
    return b;
}

// Hands the processor whatever the test last stored. An empty optional plays a host that has a
// play head but reports no position, which differs from having no play head.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// Stores in the parameter's own units, such as dB or Hz, straight into the atomic the audio code
// reads. No normalising or range limiting happens on the way, and the id must exist because the
// result is dereferenced.
void setPlain (VizidazoziProcessor& p, const char* id, float plain)
{
    p.parameters.getRawParameterValue (id)->store (plain);
}

// Amplitude gain, 20 dB per factor of ten: 12 dB gives about 3.98 and -3 dB about 0.708.
float gainOfDb (float dB)
{
    return (float) std::pow (10.0, 0.05 * dB);
}
} // namespace

// Runs the split alone over every combination of its three conditions and checks both output
// buffers event by event.
TEST (AudioBlock, MidiSplit)
{
    // The block's MIDI: note-on, controller, note-off, note-on at velocity 0, a long SysEx, pitch bend,
    // another note-on and a program change.
    const std::vector<Event> host {
        { 0, { 0x90, 60, 100 } }, { 5, { 0xb0, 1, 64 } },  { 10, { 0x80, 60, 0 } }, { 12, { 0x91, 62, 0 } },
        { 15, sysEx (20) },       { 20, { 0xe0, 0, 80 } }, { 30, { 0x92, 64, 112 } }, { 31, { 0xc0, 5 } },
    };
    // The three inputs, the expected return value, and the host events each side should receive.
    // With all three inputs false nothing is split: the call returns false and both buffers stay
    // empty.
    struct Row
    {
        bool shapeMode, previewVoice, pendingAllNotesOff;
        bool split;
        std::vector<int> engine, preview; // indices into host
    };
    // Index 4, the SysEx, is in no list, so a split drops it from both sides. In SHAPE mode the
    // engine loses 0 and 6, the sounding note-ons, but keeps controllers and releases.
    const std::vector<int> everything { 0, 1, 2, 3, 5, 6, 7 }, shapeEngine { 1, 2, 3, 5, 7 };
    // Index 3 is a note-on at velocity 0 and counts as a note-off. Note-offs go to both sides, so
    // a key pressed before a mode change is still released wherever its voice sounds.
    const std::vector<int> shapePreview { 0, 2, 3, 6 }, noteOffs { 2, 3 };
    const Row rows[] {
        { false, false, false, false, {}, {} },
        { true, false, false, true, shapeEngine, shapePreview },
        { false, true, false, true, everything, noteOffs },
        { false, false, true, true, everything, noteOffs },
        { true, true, false, true, shapeEngine, shapePreview },
        { true, false, true, true, shapeEngine, shapePreview },
        { false, true, true, true, everything, noteOffs },
        { true, true, true, true, shapeEngine, shapePreview },
    };

    for (const auto& row : rows)
    {
        const auto label = testing::Message() << "shape " << row.shapeMode << ", preview voice " << row.previewVoice
                                              << ", all-notes-off " << row.pendingAllNotesOff;
        // A new processor per row, so a preview voice or pending flag from one row cannot change
        // the next row's split.
        VizidazoziProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        if (row.previewVoice)
        {
            // A key held in SHAPE mode keeps a preview voice sounding.
            juce::AudioBuffer<float> audio (2, 512);
            juce::MidiBuffer held;
            addEvents (held, { { 3, { 0x90, 70, 90 } } });
            processor.shapeMode = true;
            processor.processBlock (audio, held);
        }
        // Set after the key-holding block, so a row can have a preview voice still sounding
        // although SHAPE mode is already off.
        processor.shapeMode = row.shapeMode;
        processor.pendingAllNotesOff = row.pendingAllNotesOff;
        // The key-holding block may have left its own events here, and they would show up in the
        // comparison below.
        processor.engineMidi.clear();
        processor.previewMidi.clear();

        juce::MidiBuffer midi;
        addEvents (midi, host);
        EXPECT_EQ (processor.splitBlockMidi (midi), row.split) << label;
        // The split consumes the request, so the all-notes-off goes out once and is not repeated
        // in the next block.
        EXPECT_FALSE (processor.pendingAllNotesOff) << label;

        // The all-notes-off is expected ahead of the host's events, even those at position 0. In
        // the other order it would cut off a note starting on the block's first sample.
        std::vector<Event> engine = row.pendingAllNotesOff ? allNotesOff() : std::vector<Event> {}, preview;
        for (int i : row.engine)
            engine.push_back (host[(size_t) i]);
        for (int i : row.preview)
            preview.push_back (host[(size_t) i]);
        EXPECT_EQ (eventsOf (processor.engineMidi), engine) << label;
        EXPECT_EQ (eventsOf (processor.previewMidi), preview) << label;
    }
}

// Overfills the split's buffers to show what is given up first: controllers are dropped, note-offs
// are not, since a lost note-off would leave a note hanging.
TEST (AudioBlock, MidiTooDenseForTheSplitKeepsEveryNoteOffAndAllocatesNothing)
{
    VizidazoziProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.shapeMode = true;
    processor.pendingAllNotesOff = true;

    juce::MidiBuffer midi;
    std::vector<Event> host;
    // Five events share each sample, so positions run from 0 to 499 inside the 512-sample block.
    // The mix is 250 note-offs, 250 note-ons, 25 SysEx messages and 1975 controllers.
    for (int i = 0; i < 2500; ++i)
    {
        const auto note = (juce::uint8) (36 + i % 48);
        if (i % 10 == 0)
            host.push_back ({ i / 5, { 0x80, note, 0 } });
        else if (i % 10 == 5)
            host.push_back ({ i / 5, { 0x90, note, 100 } });
        else if (i % 100 == 7)
            host.push_back ({ i / 5, sysEx (300) });
        else
            host.push_back ({ i / 5, { 0xb0, 1, (juce::uint8) (i % 128) } });
    }
    addEvents (midi, host);

    // Started after the host buffer is filled, so that buffer's own growth is not charged to the
    // split.
    const vt::test::AllocationCounter counter;
    ASSERT_TRUE (processor.splitBlockMidi (midi));
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.deallocations(), 0);

    std::vector<Event> noteOffs, controllers;
    for (const auto& e : host)
        if (e.bytes[0] == 0x80)
            noteOffs.push_back (e);
        else if (e.bytes[0] == 0xb0)
            controllers.push_back (e);

    // In SHAPE mode the preview takes notes alone, 500 short events here, in the host's order.
    std::vector<Event> expectedPreview;
    for (const auto& e : host)
        if (e.bytes[0] == 0x80 || e.bytes[0] == 0x90)
            expectedPreview.push_back (e);
    EXPECT_EQ (eventsOf (processor.previewMidi), expectedPreview) << "the preview's share fits whole";

    // The engine gets the all-notes-off, every note-off, and the earliest controllers that still fit.
    const auto engine = eventsOf (processor.engineMidi);
    const auto firstSixteen = std::vector<Event> (engine.begin(), engine.begin() + 16);
    EXPECT_EQ (firstSixteen, allNotesOff());
    // Everything that is not a note-off lands in engineControllers, so a stray note-on or SysEx
    // would break the comparison with the host's controllers below.
    std::vector<Event> engineNoteOffs, engineControllers;
    for (size_t i = 16; i < engine.size(); ++i)
        (engine[i].bytes[0] == 0x80 ? engineNoteOffs : engineControllers).push_back (engine[i]);
    EXPECT_EQ (engineNoteOffs, noteOffs);
    // The lower bound shows that room was left for controllers; the upper one shows that some
    // really were dropped. It also keeps std::equal below from reading past the end of
    // controllers.
    ASSERT_GT (engineControllers.size(), 500u);
    ASSERT_LT (engineControllers.size(), controllers.size());
    // A match from the first element means the survivors are an unbroken run from the start of the
    // block, not a scattered selection.
    EXPECT_TRUE (std::equal (engineControllers.begin(), engineControllers.end(), controllers.begin()));
    // Staying within the reserved size is what lets the split write without growing its storage on
    // the audio thread.
    EXPECT_LE (processor.engineMidi.data.size(), VizidazoziProcessor::midiSplitReserveBytes);
    // Keeping note-offs in preference to controllers must not disturb time order: the two kinds
    // still have to come out merged by position.
    for (size_t i = 1; i < engine.size(); ++i)
        ASSERT_LE (engine[i - 1].position, engine[i].position) << i;
}

// Checks how each block's host timing is published, and what is kept when the host leaves a value
// out or sends one that cannot be used.
TEST (AudioBlock, PlayHead)
{
    using Info = juce::AudioPlayHead::PositionInfo;
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // A bar is numerator * 4 / denominator quarters and a beat 4 / denominator: 6/8 gives 3 and
    // 0.5. A signature with a zero in it sets the bar to 4 but leaves the numerator, denominator
    // and beat of the row before. A missing signature changes none of them.
    struct Row
    {
        const char* label;
        bool hasHead, hasPosition;
        juce::Optional<double> bpm;
        juce::Optional<juce::AudioPlayHead::TimeSignature> signature;
        bool playing;
        juce::Optional<double> ppq;
        double publishedBpm, publishedBar;
        int numerator, denominator;
        double beat;
        bool snapshotPlaying;
        double snapshotPpq; // below 0: no position in the snapshot
    };
    // One processor walks the rows in order: each block keeps what the previous one published.
    const Row rows[] {
        { "6/8 at 90", true, true, 90.0, juce::AudioPlayHead::TimeSignature { 6, 8 }, true, 12.5, 90, 3, 6, 8, 0.5, true, 12.5 },
        { "0/4, tempo 0", true, true, 0.0, juce::AudioPlayHead::TimeSignature { 0, 4 }, false, {}, 90, 4, 6, 8, 0.5, false, -1 },
        { "7/4, no tempo", true, true, {}, juce::AudioPlayHead::TimeSignature { 7, 4 }, true, 3.0, 90, 7, 7, 4, 1.0, true, 3.0 },
        { "no metre, 140", true, true, 140.0, {}, true, 0.0, 140, 7, 7, 4, 1.0, true, 0.0 },
        { "negative tempo", true, true, -20.0, juce::AudioPlayHead::TimeSignature { 3, 4 }, true, 1.0, 140, 3, 3, 4, 1.0, true, 1.0 },
        { "64/1 clamps", true, true, 200.0, juce::AudioPlayHead::TimeSignature { 64, 1 }, false, {}, 200, 64, 64, 1, 4.0, false, -1 },
        { "1/64 clamps", true, true, {}, juce::AudioPlayHead::TimeSignature { 1, 64 }, false, {}, 200, 0.25, 1, 64, 0.0625, false, -1 },
        { "4/0", true, true, {}, juce::AudioPlayHead::TimeSignature { 4, 0 }, false, {}, 200, 4, 1, 64, 0.0625, false, -1 },
        { "no position", true, false, 60.0, {}, true, 5.0, 200, 4, 1, 64, 0.0625, false, -1 },
        { "no play head", false, false, 60.0, {}, true, 5.0, 200, 4, 1, 64, 0.0625, false, -1 },
        // Numbers no timeline has: a position that is not a number is none, a tempo is kept finite.
        { "NaN position, infinite tempo", true, true, inf, {}, true, nan, 200, 4, 1, 64, 0.0625, true, -1 },
        { "infinite position, NaN tempo", true, true, nan, {}, true, inf, 200, 4, 1, 64, 0.0625, true, -1 },
        { "-infinite position, huge tempo", true, true, 1e300, juce::AudioPlayHead::TimeSignature { 3, 4 }, true, -inf,
          vt::maxHostBpm, 3, 3, 4, 1.0, true, -1 },
        { "huge position, -infinite tempo", true, true, -inf, {}, true, 1e300, vt::maxHostBpm, 3, 3, 4, 1.0, true, 1e300 },
    };

    VizidazoziProcessor processor;
    processor.prepareToPlay (44100.0, 256);
    TestPlayHead head;
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    for (const auto& row : rows)
    {
        // Emptied first, so a row without a position does not inherit the previous row's.
        head.position = {};
        if (row.hasPosition)
        {
            Info info;
            info.setBpm (row.bpm);
            info.setTimeSignature (row.signature);
            info.setIsPlaying (row.playing);
            info.setPpqPosition (row.ppq);
            head.position = info;
        }
        processor.setPlayHead (row.hasHead ? &head : nullptr);
        processor.processBlock (audio, midi);

        EXPECT_EQ (processor.hostTiming.bpm.load(), row.publishedBpm) << row.label;
        EXPECT_EQ (processor.hostTiming.barQuarters.load(), row.publishedBar) << row.label;
        EXPECT_EQ (processor.hostTiming.numerator.load(), row.numerator) << row.label;
        EXPECT_EQ (processor.hostTiming.denominator.load(), row.denominator) << row.label;

        // The snapshot is judged after both calls, and must agree with the atomics read above.
        vt::EngineParams params;
        processor.snapshotEngineParams (params);
        processor.publishHostTiming (params);
        EXPECT_EQ (params.hostBpm, row.publishedBpm) << row.label;
        EXPECT_EQ (params.barQuarters, row.publishedBar) << row.label;
        EXPECT_EQ (params.beatQuarters, row.beat) << row.label;
        EXPECT_EQ (params.isPlaying, row.snapshotPlaying) << row.label;
        EXPECT_EQ (params.hasPosition, row.snapshotPpq >= 0.0) << row.label;
        // A row marked -1 expects a position of exactly 0 next to hasPosition false, so NaN or
        // infinity from the host never reaches the engine's parameters.
        EXPECT_EQ (params.ppqPosition, std::max (0.0, row.snapshotPpq)) << row.label;
    }
    // The play head is declared after the processor and destroyed before it, so the pointer is
    // taken back first.
    processor.setPlayHead (nullptr);
}

// Feeds unusable timing to a sounding, modulated voice, then normal timing. Finite output during
// the bad blocks is not enough: a NaN caught in a smoother or filter would stay there, so the note
// must also be heard afterwards.
TEST (AudioBlock, HostileTimelineNeverSilencesTempoLockedModulation)
{
    using Info = juce::AudioPlayHead::PositionInfo;
    using Signature = juce::AudioPlayHead::TimeSignature;
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double hugePosition = std::numeric_limits<double>::max();
    constexpr int hugeCount = std::numeric_limits<int>::max();
    struct Row
    {
        const char* label;
        juce::Optional<double> ppq, bpm;
        juce::Optional<Signature> signature;
        bool playing;
    };
    const Row rows[] {
        { "NaN position", nan, 120.0, Signature { 4, 4 }, true },
        { "infinite position", inf, 120.0, Signature { 4, 4 }, true },
        { "-infinite position", -inf, 120.0, Signature { 4, 4 }, true },
        { "largest position", hugePosition, 120.0, Signature { 4, 4 }, true },
        { "largest negative position", -hugePosition, 120.0, Signature { 4, 4 }, true },
        { "NaN tempo", 8.0, nan, Signature { 4, 4 }, true },
        { "infinite tempo", 8.0, inf, Signature { 4, 4 }, true },
        { "infinite tempo, stopped", 8.0, inf, Signature { 4, 4 }, false },
        { "huge tempo, stopped", {}, 1e300, Signature { 4, 4 }, false },
        { "tempo 0", 8.0, 0.0, Signature { 4, 4 }, true },
        { "negative tempo", 8.0, -120.0, Signature { 4, 4 }, true },
        { "0/0", 8.0, 120.0, Signature { 0, 0 }, true },
        { "0/4", 8.0, 120.0, Signature { 0, 4 }, true },
        { "huge signature", 8.0, 120.0, Signature { hugeCount, hugeCount }, true },
        { "huge numerator", 8.0, 120.0, Signature { hugeCount, 1 }, true },
        { "huge denominator", 8.0, 120.0, Signature { 1, hugeCount }, true },
        { "everything at once", nan, inf, Signature { 0, 0 }, true },
    };

    // The bad timing lasts 6 * 256 samples, 32 ms at 48 kHz; the normal timing that follows lasts
    // about 213 ms.
    constexpr int blockSize = 256, hostileBlocks = 6, saneBlocks = 40;
    constexpr double rate = 48000.0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        // State damaged by one row must not reach the next, so each row starts with a new
        // processor.
        VizidazoziProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        processor.installSound (vt::test::LoopSetBuilder().loopLength (256).pitch (440.0).plainMethod (0).build());
        setPlain (processor, "method", 0.0f);
        // The filter is switched on so that the cutoff route acts on the audio and a bad cutoff
        // would show in the output.
        setPlain (processor, "filterOn", 1.0f);
        setPlain (processor, "cutoff", 2000.0f);
        // Host-locked LFOs, smoothed, on volume and cutoff; the third restarts with every note.
        for (const char* lfo : { "lfo1", "lfo2", "lfo3" })
        {
            // The joined String is a temporary that lives until the end of the full expression, so
            // the raw pointer stays valid for the whole call.
            setPlain (processor, (juce::String (lfo) + "Sync").toRawUTF8(), 1.0f);
            setPlain (processor, (juce::String (lfo) + "Smooth").toRawUTF8(), 0.05f);
            setPlain (processor, (juce::String (lfo) + "Div").toRawUTF8(), 15.0f);
        }
        setPlain (processor, "lfo2Wave", 5.0f);   // S&H: a random step per host cycle
        setPlain (processor, "lfo3Retrig", 1.0f);
        processor.modulation.addRoute ((int) vt::ModSource::lfo1, (int) vt::ModTarget::volume);
        processor.modulation.addRoute ((int) vt::ModSource::lfo2, (int) vt::ModTarget::cutoff);
        processor.modulation.addRoute ((int) vt::ModSource::lfo3, (int) vt::ModTarget::volume);

        TestPlayHead head;
        processor.setPlayHead (&head);
        juce::AudioBuffer<float> audio (2, blockSize);
        // A failed ASSERT leaves just this lambda, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        auto expectFinite = [&] (int block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << "block " << block << " sample " << i;
            const double bpm = processor.hostTiming.bpm.load();
            ASSERT_TRUE (std::isfinite (bpm) && bpm > 0.0) << "block " << block << ": " << bpm;
            ASSERT_TRUE (std::isfinite (processor.hostTiming.barQuarters.load())) << "block " << block;
        };

        for (int block = 0; block < hostileBlocks; ++block)
        {
            Info info;
            info.setPpqPosition (row.ppq);
            info.setBpm (row.bpm);
            info.setTimeSignature (row.signature);
            info.setIsPlaying (row.playing);
            head.position = info;
            juce::MidiBuffer midi;
            // The only note event of the row. No note-off follows, so the level measured at the
            // end comes from a voice that lived through the bad timing.
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
            processor.processBlock (audio, midi);
            ASSERT_NO_FATAL_FAILURE (expectFinite (block));
        }

        // The host comes to its senses: playing at 120 BPM in 4/4 from bar 3.
        float lastRms = 0.0f;
        for (int block = 0; block < saneBlocks; ++block)
        {
            Info info;
            // Quarter 8 is the start of bar 3 in 4/4. At 120 BPM two quarters pass per second, so
            // each block moves on by 256 * 2 / 48000, about 0.0107 quarters.
            info.setPpqPosition (8.0 + block * blockSize * 2.0 / rate);
            info.setBpm (120.0);
            info.setTimeSignature (Signature { 4, 4 });
            info.setIsPlaying (true);
            head.position = info;
            juce::MidiBuffer midi;
            processor.processBlock (audio, midi);
            ASSERT_NO_FATAL_FAILURE (expectFinite (hostileBlocks + block));
            // Overwritten in each block, so the check below judges the last block and not a burst
            // of sound earlier on.
            lastRms = std::max (audio.getRMSLevel (0, 0, blockSize), audio.getRMSLevel (1, 0, blockSize));
        }
        EXPECT_GT (lastRms, 0.01f) << "the held note is heard again";
        processor.setPlayHead (nullptr);
    }
}

// The audio side works from its own copy of the routes. This checks that the copy follows the
// list, and that a block rendered during an edit carries on with the old copy.
TEST (AudioBlock, RoutesAreCopiedOnlyWhenTheirLockIsFree)
{
    VizidazoziProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    constexpr int cutoff = (int) vt::ModTarget::cutoff, volume = (int) vt::ModTarget::volume;

    processor.modulation.addRoute ((int) vt::ModSource::lfo1, cutoff);
    processor.processBlock (audio, midi);
    // A reference, so the checks after each later block see the table as it stands then.
    const auto& table = processor.routeTable;
    EXPECT_EQ (table.count, 1);
    EXPECT_EQ (table.version, processor.modulation.getVersion());
    EXPECT_EQ (table.routes, processor.modulation.getAudioRoutes());
    EXPECT_TRUE (table.modulated[cutoff]);
    EXPECT_FALSE (table.modulated[volume]);
    // Base values are held in the normalised 0 to 1 range that getValue returns, not in plain
    // units.
    for (size_t t = 0; t < table.base.size(); ++t)
        EXPECT_EQ (table.base[t], table.parameters[t]->getValue()) << vt::modTargetIds[t];

    // Added before the edit begins but not yet copied, so a count still at 1 inside the callback
    // shows that the block skipped the copy.
    processor.modulation.addRoute ((int) vt::ModSource::modWheel, volume);
    processor.modulation.editRoutes ([&] (std::vector<vt::ModRoute>&)
    {
        // An editor holds the list while a block renders: the block keeps the previous copy.
        processor.processBlock (audio, midi);
        EXPECT_EQ (table.count, 1);
        EXPECT_FALSE (table.modulated[volume]);
    });

    // With the lock free again, the next block catches up by itself; nothing has to announce the
    // change a second time.
    processor.processBlock (audio, midi);
    EXPECT_EQ (table.count, 2);
    EXPECT_TRUE (table.modulated[volume]);
    EXPECT_EQ (table.version, processor.modulation.getVersion());
}

// Follows the end of the signal path: reported latency, exact silence, limiting with metering, and
// a mono output.
TEST (AudioBlock, OutputStage)
{
    VizidazoziProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    // The latency is 10 ms at either rate: 480 samples at 48 kHz and 441 at 44.1 kHz. Preparing
    // again has to update it.
    EXPECT_EQ (processor.getLatencySamples(), 480);
    processor.prepareToPlay (44100.0, 441);
    EXPECT_EQ (processor.getLatencySamples(), 441);

    juce::AudioBuffer<float> audio (2, 441);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        audio.setSample (0, 17, 1.0f); // whatever came in is cleared first
        processor.processBlock (audio, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 441; ++i)
                ASSERT_EQ (audio.getSample (c, i), 0.0f) << "silence stays exactly zero";
    }
    // Reading by exchange also resets the meter, so the peaks checked after the loud part belong
    // to that part alone.
    EXPECT_EQ (processor.outputPeaks[0].exchange (0.0f), 0.0f);
    EXPECT_EQ (processor.limiter.takeLowestGain(), 1.0f);

    // A loud audition through a boosted EQ: limited to the ceiling and metered.
    juce::AudioBuffer<float> loud (1, 44100);
    for (int i = 0; i < loud.getNumSamples(); ++i)
        loud.setSample (0, i, std::sin (2.0f * juce::MathConstants<float>::pi * 300.0f * (float) i / 44100.0f));
    setPlain (processor, "volume", 12.0f);
    setPlain (processor, "eqMid", 12.0f);
    // The audition holds a bare pointer, so the source buffer has to outlive the blocks that play
    // it.
    processor.audition.buffer = &loud;
    processor.audition.sourceRate = 44100.0;
    processor.audition.position = processor.audition.startPosition = 0.0;
    processor.audition.endPosition = 44100.0;
    processor.audition.playing = true;
    processor.auditionGain = gainOfDb (12.0f);

    float loudest = 0.0f;
    // 60 blocks use 26460 of the 44100 source samples, so the audition is still running when the
    // mono block at the end needs a signal.
    for (int block = 0; block < 60; ++block)
    {
        processor.processBlock (audio, midi);
        loudest = std::max (loudest, audio.getMagnitude (0, 441));
        for (int i = 0; i < 441; ++i)
            ASSERT_EQ (audio.getSample (0, i), audio.getSample (1, i)) << "a mono source plays on both channels";
    }
    // 10 to the power -0.015 is -0.3 dB, about 0.966. The lower bound below, 0.9 of that, catches
    // a limiter that pulls the level down much too far.
    const float ceiling = std::pow (10.0f, -0.015f);
    EXPECT_LE (loudest, ceiling + 1.0e-6f);
    EXPECT_GT (loudest, 0.9f * ceiling);
    // Exact equality holds because the meter keeps the largest sample of the finished output over
    // all 60 blocks, as loudest does. The exchange clears it for the mono check.
    EXPECT_EQ (processor.outputPeaks[0].exchange (0.0f), loudest);
    EXPECT_EQ (processor.outputPeaks[1].exchange (0.0f), loudest);
    // A full-scale sine raised by 12 dB peaks near 3.98 before the EQ adds more, so reaching the
    // ceiling takes a gain of about 0.24 or lower.
    EXPECT_LT (processor.limiter.takeLowestGain(), 0.5f);
    EXPECT_TRUE (processor.audition.playing);

    // A mono output: only channel 0 is equalised, limited and metered.
    juce::AudioBuffer<float> mono (1, 441);
    processor.processBlock (mono, midi);
    EXPECT_LE (mono.getMagnitude (0, 441), ceiling + 1.0e-6f);
    EXPECT_GT (processor.outputPeaks[0].exchange (0.0f), 0.5f);
    // Cleared by the exchange above and still 0, so the mono block did not touch the second meter.
    EXPECT_EQ (processor.outputPeaks[1].load(), 0.0f);
}

// Plays a 48 kHz source at 44.1 kHz and compares every output sample with a computed envelope.
TEST (AudioBlock, AuditionResamplesWithFadesAndStopsAtItsEnd)
{
    VizidazoziProcessor processor;
    processor.prepareToPlay (44100.0, 441);
    juce::AudioBuffer<float> source (2, 4800);
    source.clear();
    // Constant levels make resampling invisible, so any change in the output comes from the fades.
    // The channels differ in level and sign to expose a swap or a mix-down.
    for (int i = 0; i < 4800; ++i)
    {
        source.setSample (0, i, 0.5f);
        source.setSample (1, i, -0.25f);
    }
    processor.audition.buffer = &source;
    processor.audition.sourceRate = 48000.0;
    processor.audition.position = processor.audition.startPosition = 0.0;
    // 3000 source samples last 2756.25 output samples. With 441 of latency the sound ends near
    // sample 3197, well inside the 4410 that ten blocks render.
    processor.audition.endPosition = 3000.0;
    processor.audition.playing = true;
    const float gain = gainOfDb (-3.0f); // the default volume
    processor.auditionGain = gain;

    std::vector<float> left, right;
    juce::AudioBuffer<float> audio (2, 441);
    juce::MidiBuffer midi;
    for (int block = 0; block < 10; ++block)
    {
        processor.processBlock (audio, midi);
        // 441 output samples advance the source by 480, which is 0.01 s at its own rate. The
        // published time follows the source position, not the delayed output.
        if (block == 0)
            EXPECT_NEAR (processor.audition.publishedSeconds.load(), 0.01, 1.0e-12);
        left.insert (left.end(), audio.getReadPointer (0), audio.getReadPointer (0) + 441);
        right.insert (right.end(), audio.getReadPointer (1), audio.getReadPointer (1) + 441);
    }
    EXPECT_FALSE (processor.audition.playing);
    EXPECT_FALSE (processor.audition.publishedPlaying.load());

    // Output sample t plays source position (t - latency) * 48000 / 44100 with 5 ms (240 sample) fades.
    const int latency = 441;
    for (int t = 0; t < (int) left.size(); ++t)
    {
        const double p = (t - latency) * (48000.0 / 44100.0);
        double envelope = 0.0;
        // At t = 551 the source position is about 119.7, giving an envelope near 0.499. At t =
        // 3197 it is about 2999.7, giving about 0.001, and one sample later the end is passed and
        // silence is expected.
        if (t >= latency && p < 3000.0)
            envelope = std::min ({ 1.0, p / 240.0, (3000.0 - p) / 240.0 });
        ASSERT_NEAR (left[(size_t) t], 0.5 * envelope * gain, 2.0e-6) << t;
        ASSERT_NEAR (right[(size_t) t], -0.25 * envelope * gain, 2.0e-6) << t;
    }
}

// Renders 300 blocks while modes, routes, sounds, EQ and MIDI density keep changing, since a
// steady state would miss allocations made on a transition.
TEST (AudioBlock, ProcessBlockAllocatesNothing)
{
    VizidazoziProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    TestPlayHead head;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (128.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 6, 8 });
    info.setIsPlaying (true);
    head.position = info;
    processor.setPlayHead (&head);
    setPlain (processor, "eqBass", 6.0f);
    setPlain (processor, "eqTreble", -4.0f);

    juce::AudioBuffer<float> source (2, 48000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, 0.8f * std::sin (0.01f * (float) (i + 100 * c)));

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 16);
    const auto longSysEx = sysEx (300);
    juce::int64 allocations = 0, deallocations = 0;

    for (int block = 0; block < 300; ++block)
    {
        // Everything a message thread or host would do between blocks happens outside the count.
        processor.shapeMode = (block / 10) % 2 == 1;
        if (block % 7 == 0)
            processor.pendingAllNotesOff = true;
        if (block % 11 == 0)
            processor.resetControllers = true;
        if (block % 40 == 3) // the SHAPE thread's hand-over; the crossfade it starts renders in the count
            processor.shapePreview.addSound (vt::ShapePreview::makeSound (juce::AudioBuffer<float> (source), 44100.0, 60.0 + block % 12));
        // Tries 24 additions over the run, so the route table has to be copied again while blocks
        // are being counted.
        if (block % 13 == 0)
            processor.modulation.addRoute (block % 12, (block / 13) % vt::numModTargets);
        // Fifty blocks advance the source by 23520 samples, more than the 20000 set as its end, so
        // each audition also stops by itself inside a counted block.
        if (block % 50 == 0)
        {
            processor.audition.buffer = &source;
            processor.audition.sourceRate = 44100.0;
            processor.audition.position = processor.audition.startPosition = 0.0;
            processor.audition.endPosition = 20000.0;
            processor.audition.playing = true;
        }
        // Sweeps from -12 to 12 dB in 25 steps, so the EQ setting differs in every block.
        setPlain (processor, "eqMid", (float) (block % 25) - 12.0f);

        midi.clear();
        // Every 17th block carries 2400 events, 400 of them SysEx messages of 300 bytes, to push
        // the split past what it can hold.
        const int events = block % 17 == 0 ? 2400 : 120;
        for (int e = 0; e < events; ++e)
        {
            // Spreads the events evenly; the last of 2400 falls on sample 511, still inside the
            // block.
            const int at = e * 512 / events;
            const auto channel = (juce::uint8) (e % 16), note = (juce::uint8) (40 + e % 40);
            switch (e % 6)
            {
                case 0: { const juce::uint8 m[] { (juce::uint8) (0x90 | channel), note, 100 }; midi.addEvent (m, 3, at); break; }
                case 1: { const juce::uint8 m[] { (juce::uint8) (0x80 | channel), note, 0 }; midi.addEvent (m, 3, at); break; }
                case 2: { const juce::uint8 m[] { (juce::uint8) (0xb0 | channel), 1, (juce::uint8) (e % 128) }; midi.addEvent (m, 3, at); break; }
                case 3: { const juce::uint8 m[] { (juce::uint8) (0xe0 | channel), 0, 70 }; midi.addEvent (m, 3, at); break; }
                case 4: { const juce::uint8 m[] { (juce::uint8) (0xd0 | channel), 50 }; midi.addEvent (m, 2, at); break; }
                default: midi.addEvent (longSysEx.data(), (int) longSysEx.size(), at); break;
            }
        }

        // Built after all the setup above and read before the assertion below, so neither is
        // counted.
        const vt::test::AllocationCounter counter;
        processor.processBlock (audio, midi);
        allocations += counter.allocations();
        deallocations += counter.deallocations();
        ASSERT_TRUE (midi.isEmpty()) << "the host's MIDI is consumed";
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (deallocations, 0);
    // Without this, a run in which no route ever reached the audio side would pass the
    // zero-allocation checks and prove little.
    EXPECT_GT (processor.routeTable.count, 10) << "routes changed while playing";
    EXPECT_LT (processor.limiter.takeLowestGain(), 1.0f) << "the audition was loud enough to be limited";
    processor.setPlayHead (nullptr);
}
