// How MIDI becomes voices: repeats and retriggers with their pending restarts, stealing, the pedals,
// all-notes-off, bends, pressures and controllers, unison, method changes, and notes that arrive or
// restart while a new sound is switched in.
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <functional>
#include <set>

namespace vt::test
{
namespace
{
// One millisecond is 48 samples at this rate, which turns the scripted times into sample
// positions.
constexpr double rate = 48000.0;

// One scripted event at a time in milliseconds.
struct Step
{
    double ms;
    // The position is an offset inside the current block, not on the scenario's timeline. It stays
    // empty for sound switches and method changes, which runScenarios tests for first, so an empty
    // function is not called.
    std::function<void (juce::MidiBuffer&, int position)> add;   // MIDI at that time, or
    bool switchSound = false;                                     // the second sound asked for, or
    // -1 means the step leaves the method alone, because 0 is itself a method that can be asked
    // for.
    int method = -1;                                              // the block's method from then on
};

// The lambda captures by value because it runs long after this call has returned and its
// parameters are gone.
Step on (double ms, int note, int channel = 1, float velocity = 1.0f)
{
    return { ms, [=] (juce::MidiBuffer& m, int p) { addNoteOn (m, p, note, velocity, channel); } };
}

Step off (double ms, int note, int channel = 1)
{
    return { ms, [=] (juce::MidiBuffer& m, int p) { addNoteOff (m, p, note, channel); } };
}

// The scenarios send 1 for the mod wheel, 11 for what the engine stores as footPedal, 64 for
// sustain, 66 for sostenuto, and 120 or 123 to end all notes.
Step cc (double ms, int controller, int value, int channel = 1)
{
    return { ms, [=] (juce::MidiBuffer& m, int p) { addController (m, p, controller, value, channel); } };
}

// The value is the raw 14-bit wheel position: 0 is fully down, 8192 the centre and 16383 fully up.
Step bend (double ms, int value, int channel = 1)
{
    return { ms, [=] (juce::MidiBuffer& m, int p) { m.addEvent (juce::MidiMessage::pitchWheel (channel, value), p); } };
}

Step channelPressure (double ms, int value, int channel = 1)
{
    return { ms, [=] (juce::MidiBuffer& m, int p) { m.addEvent (juce::MidiMessage::channelPressureChange (channel, value), p); } };
}

Step polyPressure (double ms, int note, int value, int channel = 1)
{
    return { ms, [=] (juce::MidiBuffer& m, int p) { m.addEvent (juce::MidiMessage::aftertouchChange (channel, note, value), p); } };
}

Step switchSound (double ms)
{
    return { ms, nullptr, true };
}

Step changeMethod (double ms, int method)
{
    return { ms, nullptr, false, method };
}

// Notes of the voices that sound and are not fading out.
std::multiset<int> playing (const VoiceEngine& engine)
{
    // A multiset keeps duplicates, so three unison voices on one key show up as { 60, 60, 60 } and
    // a missing or extra voice makes the comparison fail.
    std::multiset<int> notes;
    for (int i = 0; i < numVoiceSlots; ++i)
        if (const auto& v = engine.getVoice (i); v.active && ! v.killed)
            notes.insert (v.note);
    return notes;
}

// Finds the first slot that plays the note, or null when there is none. The pointer leads into the
// engine's own slot, so it shows the state after the last block and must not outlive the engine.
const Voice* voiceOn (const VoiceEngine& engine, int note)
{
    for (int i = 0; i < numVoiceSlots; ++i)
        if (const auto& v = engine.getVoice (i); v.active && ! v.killed && v.note == note)
            return &v;
    return nullptr;
}

// Counts fading voices too, which playing() leaves out. A result of 0 therefore shows that the
// fades have run out and that no restart followed them.
int sounding (const VoiceEngine& engine)
{
    int n = 0;
    for (int i = 0; i < numVoiceSlots; ++i)
        n += engine.getVoice (i).active ? 1 : 0;
    return n;
}

struct Scenario
{
    const char* name;
    std::function<void (EngineParams&)> setUp;
    std::vector<Step> steps;
    // Steps must lie before this time, since the render loop ends here. It also sets how long
    // after the last event the state is looked at, which several checks depend on.
    double totalMs;
    // Runs once after the last block, so it sees the end state only. The second sound is passed in
    // so that a check can compare its address with the engine's current sound.
    std::function<void (const VoiceEngine&, const LoopSet& second)> check;
};

// Plays each scenario on a fresh engine in blocks of 32 samples, then checks it.
void runScenarios (const std::vector<Scenario>& scenarios)
{
    // Method 1 exists only in this first set, for the scenario that changes method. Both sets are
    // handed to the engines as raw pointers, so they are built outside the loop and outlive each
    // engine made in it.
    auto first = LoopSetBuilder().loopLength (1024).plainMethod (0).plainMethod (1).build();
    auto second = LoopSetBuilder().loopLength (1024).plainMethod (0, 0.5f).build();

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        // A fresh engine gives each scenario empty slots and a start counter at its beginning.
        // Checks such as startOrder 1 in slot 0 rely on that.
        auto engine = makeEngine (rate);
        auto params = plainParams();
        s.setUp (params);
        engine->setPendingSound (first.get());
        // The first sound has to be in place before time 0, or the opening notes would meet a
        // switch in progress. A failure here leaves the whole function, so the remaining scenarios
        // do not run either.
        ASSERT_TRUE (renderUntilAdopted (*engine, params));

        // A block lasts two thirds of a millisecond, so steps one millisecond apart land in
        // different blocks and the engine sees them in separate calls.
        constexpr int blockSize = 32;
        const int total = (int) (s.totalMs * 0.001 * rate);
        for (int start = 0; start < total; start += blockSize)
        {
            juce::MidiBuffer midi;
            // The whole list is scanned for each block. Steps with the same time go into the
            // buffer in list order, because JUCE places an event after those already at that
            // position.
            for (const auto& step : s.steps)
            {
                // For example, 1 ms is sample 48, which falls in the block that starts at 32 and
                // gets position 16.
                const int at = (int) (step.ms * 0.001 * rate);
                if (at < start || at >= start + blockSize)
                    continue;
                // Switches and method changes take effect from the start of the block that holds
                // their time, not at the exact sample. The method stays in params for the blocks
                // that follow.
                if (step.switchSound)
                    engine->setPendingSound (second.get());
                else if (step.method >= 0)
                    params.method = step.method;
                else
                    step.add (midi, at - start);
            }
            // The last block is cut short when the total is not a multiple of 32: 48 samples would
            // be rendered as 32 and then 16.
            renderOneBlock (*engine, std::min (blockSize, total - start), midi, params);
        }
        s.check (*engine, *second);
    }
}
} // namespace

TEST (VoiceMidi, Scenarios)
{
    using Notes = std::multiset<int>;
    const auto none = [] (EngineParams&) {};
    // A limit of four lets the fifth key force a steal.
    const auto fourVoices = [] (EngineParams& p) { p.voices = 4; };

    // Answers false for null, so an EXPECT_FALSE on it would also pass for a voice that is gone.
    // The checks below establish that the voice exists first.
    const auto isReleasing = [] (const Voice* v) { return v != nullptr && v->ampEnvelope.stage == Envelope::releaseStage; };

    const std::vector<Scenario> scenarios {
        { "a repeat 10 ms after the note-on is ignored", none, { on (0, 60), on (10, 60) }, 40,
          [] (const VoiceEngine& e, const LoopSet&) {
              EXPECT_EQ (playing (e), Notes { 60 });
              // The first note-on takes start number 1. Still finding it there shows that the
              // repeat started nothing.
              EXPECT_EQ (e.getVoice (0).startOrder, 1u);
              // 40 ms is 1920 samples, the whole run, so the voice has counted on from time 0
              // without a break.
              EXPECT_EQ (e.getVoice (0).sampleCount, (int) (0.040 * rate));
          } },
        { "a repeat at 30 ms fades the voice and starts the note again", none, { on (0, 60), on (30, 60) }, 60,
          [] (const VoiceEngine& e, const LoopSet&) {
              EXPECT_EQ (playing (e), Notes { 60 });
              // Start number 2 in slot 0 means the restarted note came back in the slot it had
              // faded out of.
              EXPECT_EQ (e.getVoice (0).startOrder, 2u);
              // The repeat at 30 ms plus a 10 ms fade puts the new start at about 40 ms, which
              // leaves at most 20 ms, or 960 samples, before the end at 60 ms.
              EXPECT_LE (e.getVoice (0).sampleCount, (int) (0.020 * rate)) << "started after the 10 ms fade";
          } },
        { "five keys on four voices steal the oldest", fourVoices,
          { on (0, 60), on (5, 61), on (10, 62), on (15, 63), on (20, 64) }, 60,
          [] (const VoiceEngine& e, const LoopSet&) { EXPECT_EQ (playing (e), (Notes { 61, 62, 63, 64 })); } },
        { "a voice only the sustain pedal holds is stolen before held keys", fourVoices,
          { on (0, 60), on (5, 61), on (10, 62), on (15, 63), cc (20, 64, 127), off (25, 61), on (30, 64) }, 60,
          [] (const VoiceEngine& e, const LoopSet&) { EXPECT_EQ (playing (e), (Notes { 60, 62, 63, 64 })); } },
        { "a released voice is stolen before a pedal-held one", fourVoices,
          { on (0, 60), on (5, 61), on (10, 62), on (15, 63), off (18, 62), cc (20, 64, 127), off (25, 61), on (30, 64) }, 60,
          [] (const VoiceEngine& e, const LoopSet&) {
              // Note 62 was let go at 18 ms, before the pedal went down at 20 ms, so it was
              // already releasing. Note 61 was let go under the pedal and survives, although it
              // started earlier than 62.
              EXPECT_EQ (playing (e), (Notes { 60, 61, 63, 64 }));
              EXPECT_TRUE (voiceOn (e, 61)->sustained);
          } },
        { "the sustain pedal keeps a released key", none, { on (0, 60), cc (5, 64, 127), off (10, 60) }, 40,
          [=] (const VoiceEngine& e, const LoopSet&) {
              const auto* v = voiceOn (e, 60);
              ASSERT_NE (v, nullptr);
              // held stays true after the key is up as long as a pedal keeps the voice; sustained
              // is what tells such a voice from one with a finger on its key.
              EXPECT_TRUE (v->held);
              EXPECT_TRUE (v->sustained);
              EXPECT_FALSE (isReleasing (v));
          } },
        { "lifting the sustain pedal releases it", none, { on (0, 60), cc (5, 64, 127), off (10, 60), cc (30, 64, 0) }, 40,
          [=] (const VoiceEngine& e, const LoopSet&) {
              const auto* v = voiceOn (e, 60);
              ASSERT_NE (v, nullptr);
              EXPECT_FALSE (v->held);
              // The check comes 10 ms after the pedal was lifted, while the voice is still in its
              // release and can be found.
              EXPECT_TRUE (isReleasing (v));
              EXPECT_FALSE (e.isSustainDown());
          } },
        { "sostenuto keeps only the keys that were down when it was pressed", none,
          { on (0, 60), cc (5, 66, 127), on (10, 64), off (20, 60), off (20, 64) }, 40,
          [=] (const VoiceEngine& e, const LoopSet&) {
              // Note 60 was down when the pedal was pressed at 5 ms, while 64 came at 10 ms. Both
              // keys are let go at 20 ms, so the latch alone makes the difference between them.
              const auto* caught = voiceOn (e, 60);
              const auto* later = voiceOn (e, 64);
              ASSERT_TRUE (caught != nullptr && later != nullptr);
              // The sustained flag serves both pedals. sostenutoLatched records which voices the
              // middle pedal caught.
              EXPECT_TRUE (caught->held && caught->sustained && caught->sostenutoLatched);
              EXPECT_FALSE (isReleasing (caught));
              EXPECT_FALSE (later->held);
              EXPECT_TRUE (isReleasing (later));
          } },
        { "lifting sostenuto releases what it caught", none,
          { on (0, 60), cc (5, 66, 127), off (20, 60), cc (30, 66, 0) }, 40,
          [=] (const VoiceEngine& e, const LoopSet&) {
              const auto* v = voiceOn (e, 60);
              ASSERT_NE (v, nullptr);
              EXPECT_FALSE (v->held || v->sostenutoLatched);
              EXPECT_TRUE (isReleasing (v));
          } },
        { "controller 123 ends every note and resets bends and pressures", none,
          { on (0, 60), on (0, 64), cc (1, 1, 127), bend (2, 0, 3), channelPressure (3, 100, 3), cc (4, 64, 127),
            cc (10, 123, 0, 7) },
          12,
          [] (const VoiceEngine& e, const LoopSet&) {
              // The controller arrives on channel 7, the notes are on channel 1 and the bend and
              // pressure on channel 3, so this also shows that it acts across channels.
              EXPECT_TRUE (playing (e).empty());
              EXPECT_TRUE (e.getVoice (0).killed && e.getVoice (1).killed);
              EXPECT_EQ (e.getControllers().channelBend[3], 0.0f);
              EXPECT_EQ (e.getControllers().globalBend, 0.0f);
              // Pressure rests at -1, not 0, because 0 to 127 is spread over -1 to 1.
              EXPECT_EQ (e.getControllers().channelPressure[3], -1.0f);
              EXPECT_EQ (e.getControllers().modWheel, 1.0f) << "the mod wheel keeps its position";
              // The pedal was pressed at 4 ms and not lifted, so the controller itself has cleared
              // it.
              EXPECT_FALSE (e.isSustainDown());
          } },
        { "controller 120 does the same", none,
          { on (0, 60), on (0, 64), cc (1, 1, 127), bend (2, 0, 3), channelPressure (3, 100, 3), cc (4, 64, 127),
            cc (10, 120, 0, 7) },
          12,
          [] (const VoiceEngine& e, const LoopSet&) {
              // The script differs from the one for 123 in the controller number only, and so the
              // expected state is the same in each point.
              EXPECT_TRUE (playing (e).empty());
              EXPECT_TRUE (e.getVoice (0).killed && e.getVoice (1).killed);
              EXPECT_EQ (e.getControllers().channelBend[3], 0.0f);
              EXPECT_EQ (e.getControllers().globalBend, 0.0f);
              EXPECT_EQ (e.getControllers().channelPressure[3], -1.0f);
              EXPECT_EQ (e.getControllers().modWheel, 1.0f);
              EXPECT_FALSE (e.isSustainDown());
          } },
        { "bend down to the end", none, { bend (1, 0, 3) }, 2,
          [] (const VoiceEngine& e, const LoopSet&) {
              // (0 - 8192) / 8192 is exactly -1. The bend is stored for its own channel and as the
              // global bend, while channel 1 stays at 0.
              EXPECT_EQ (e.getControllers().channelBend[3], -1.0f);
              EXPECT_EQ (e.getControllers().globalBend, -1.0f);
              EXPECT_EQ (e.getControllers().channelBend[1], 0.0f);
          } },
        { "bend at the centre", none, { bend (1, 0, 3), bend (1.5, 8192, 3) }, 2,
          [] (const VoiceEngine& e, const LoopSet&) { EXPECT_EQ (e.getControllers().channelBend[3], 0.0f); } },
        { "bend up to the end", none, { bend (1, 16383, 16) }, 2,
          [] (const VoiceEngine& e, const LoopSet&) {
              // The top is (16383 - 8192) / 8192, one step short of 1, since the 14-bit centre is
              // not quite in the middle. Channels index the array directly, so 16 must be a valid
              // index.
              EXPECT_EQ (e.getControllers().channelBend[16], 8191.0f / 8192.0f);
              EXPECT_EQ (e.getControllers().globalBend, 8191.0f / 8192.0f);
          } },
        { "channel pressure, mod wheel and foot pedal", none,
          { channelPressure (1, 0, 4), cc (1, 1, 127), cc (1, 11, 0), channelPressure (1, 127, 5) }, 2,
          [] (const VoiceEngine& e, const LoopSet&) {
              // Pressure 0 gives -1 and 127 gives 1, each on its own channel. The foot pedal below
              // has the same lower end.
              EXPECT_EQ (e.getControllers().channelPressure[4], -1.0f);
              EXPECT_EQ (e.getControllers().channelPressure[5], 1.0f);
              EXPECT_EQ (e.getControllers().modWheel, 1.0f);
              EXPECT_EQ (e.getControllers().footPedal, -1.0f);
          } },
        { "unison 3 with 2 voices plays 2", [] (EngineParams& p) { p.voices = 2; p.unison = 3; }, { on (0, 60) }, 20,
          [] (const VoiceEngine& e, const LoopSet&) {
              EXPECT_EQ (playing (e), (Notes { 60, 60 }));
              for (int i = 0; i < 2; ++i)
              {
                  // The voice stores how many voices were really started, not the 3 that were
                  // asked for.
                  EXPECT_EQ (e.getVoice (i).unison, 2);
                  // The gain follows the real count as well: 1 / sqrt (2), about 0.707. Taking the
                  // requested 3 would make the pair too quiet at about 0.577.
                  EXPECT_FLOAT_EQ (e.getVoice (i).velocityGain, 1.0f / std::sqrt (2.0f));
              }
              EXPECT_NE (e.getVoice (0).spreadRandom, e.getVoice (1).spreadRandom) << "each draws its own";
          } },
        { "unison restarts the key's voices on a new note-on", [] (EngineParams& p) { p.unison = 3; },
          { on (0, 60), on (40, 60, 1, 0.5f) }, 80,
          [] (const VoiceEngine& e, const LoopSet&) {
              // Three voices, not six: the first three fade out and are replaced.
              EXPECT_EQ (playing (e), (Notes { 60, 60, 60 }));
              // A velocity of 0.5 travels as MIDI value 64. Finding 64 / 127 in all three voices
              // shows that none is left over from the first note-on at full velocity.
              for (int i = 0; i < 3; ++i)
                  EXPECT_FLOAT_EQ (e.getVoice (i).velocity, 64.0f / 127.0f);
          } },
        { "a note played while a new sound comes in plays on it", none,
          { on (0, 60), switchSound (10), on (12, 64), on (13, 67), off (14, 67) }, 100,
          [] (const VoiceEngine& e, const LoopSet& second) {
              EXPECT_EQ (e.getCurrentSound(), &second);
              // Note 60 is still held and is played again on the new sound, and 64 waited in the
              // queue. Note 67 was pressed and let go during the switch, so nothing remains of it.
              EXPECT_EQ (playing (e), (Notes { 60, 64 }));
              EXPECT_EQ (e.getQueueCount(), 0);
          } },
        { "polyphonic pressure reaches its note on every channel", [] (EngineParams& p) { p.unison = 2; },
          { on (0, 60, 1), on (5, 62, 2), polyPressure (10, 60, 127, 9) }, 20,
          [] (const VoiceEngine& e, const LoopSet&) {
              // Counting the voices on note 60 keeps the loop from passing when there are none;
              // unison 2 must give two.
              int reached = 0;
              for (int i = 0; i < numVoiceSlots; ++i)
                  if (const auto& v = e.getVoice (i); v.active)
                  {
                      // The message comes on channel 9 while the notes are on channels 1 and 2, so
                      // only the note number decides. Note 62 keeps the resting value of -1.
                      EXPECT_EQ (v.modulation.polyPressure, v.note == 60 ? 1.0f : -1.0f) << "voice " << i;
                      reached += v.note == 60 ? 1 : 0;
                  }
              EXPECT_EQ (reached, 2);
          } },
    };

    runScenarios (scenarios);
}

TEST (VoiceMidi, RestartsPedalsAndTheNoteQueue)
{
    using Notes = std::multiset<int>;
    const auto none = [] (EngineParams&) {};
    const auto isReleasing = [] (const Voice* v) { return v != nullptr && v->ampEnvelope.stage == Envelope::releaseStage; };
    // Unlike a bare flag test this accepts null and answers false, so it can stand in for a null
    // check.
    const auto heldByThePedal = [] (const Voice* v) { return v != nullptr && v->held && v->sustained; };

    const std::vector<Scenario> scenarios {
        // A repeat after 30 ms fades the voice out and plays the note again once it has ended.
        { "a note-off during the fade cancels the restart", none, { on (0, 60), on (30, 60), off (32, 60) }, 60,
          [] (const VoiceEngine& e, const LoopSet&) { EXPECT_EQ (sounding (e), 0); } },
        { "under the sustain pedal the restart plays on, held by the pedal", none,
          { cc (20, 64, 127), on (0, 60), on (30, 60), off (32, 60) }, 60,
          [=] (const VoiceEngine& e, const LoopSet&) {
              EXPECT_EQ (playing (e), Notes { 60 });
              // The note-off at 32 ms falls inside the fade. Without the pedal it cancels the
              // restart; here the second start still happens.
              EXPECT_EQ (e.getVoice (0).startOrder, 2u);
              EXPECT_TRUE (heldByThePedal (voiceOn (e, 60)));
          } },

        { "lifting sostenuto under the sustain pedal keeps what it caught", none,
          { on (0, 60), cc (5, 66, 127), cc (10, 64, 127), off (15, 60), cc (20, 66, 0) }, 40,
          [=] (const VoiceEngine& e, const LoopSet&) {
              const auto* v = voiceOn (e, 60);
              // Sustain has been down since 10 ms, so lifting sostenuto at 20 ms only clears its
              // latch and the voice stays held by the other pedal.
              EXPECT_TRUE (heldByThePedal (v));
              EXPECT_FALSE (isReleasing (v));
              EXPECT_FALSE (v != nullptr && v->sostenutoLatched);
          } },
        { "a retriggered note stays caught by sostenuto", none,
          { on (0, 60), cc (5, 66, 127), on (30, 60), off (50, 60) }, 70,
          [=] (const VoiceEngine& e, const LoopSet&) {
              const auto* v = voiceOn (e, 60);
              ASSERT_NE (v, nullptr);
              EXPECT_EQ (v->startOrder, 2u);
              // The latch belongs to the first voice, caught at 5 ms, and has to be carried over
              // to the restarted one. Otherwise the note-off at 50 ms would release it.
              EXPECT_TRUE (v->sostenutoLatched);
              EXPECT_TRUE (heldByThePedal (v));
              EXPECT_FALSE (isReleasing (v));
          } },
        { "a restart sostenuto caught outlasts the sustain pedal", none,
          { on (0, 60), on (30, 60), cc (31, 66, 127), cc (32, 64, 127), off (33, 60), cc (34, 64, 0) }, 60,
          [=] (const VoiceEngine& e, const LoopSet&) {
              const auto* v = voiceOn (e, 60);
              ASSERT_NE (v, nullptr);
              // Both pedals and the note-off arrive between 31 and 34 ms, while the old voice is
              // still fading. The pending restart must therefore collect the pedal marks itself
              // and hand them to the voice it starts.
              EXPECT_EQ (v->startOrder, 2u);
              EXPECT_TRUE (v->sostenutoLatched);
              EXPECT_TRUE (heldByThePedal (v));
          } },

        { "unison: a repeat within 20 ms only takes the key back from the pedal", [] (EngineParams& p) { p.unison = 3; },
          { on (0, 60), cc (2, 64, 127), off (5, 60), on (10, 60) }, 30,
          [] (const VoiceEngine& e, const LoopSet&) {
              EXPECT_EQ (playing (e), (Notes { 60, 60, 60 }));
              for (int i = 0; i < 3; ++i)
              {
                  // The three voices took start numbers 1 to 3, so a higher number would mean a
                  // restart.
                  EXPECT_LE (e.getVoice (i).startOrder, 3u) << "voice " << i;
                  // The repeat at 10 ms starts nothing, but the finger is back on the key. The
                  // mark must go, or lifting the pedal would release a key that is down.
                  EXPECT_FALSE (e.getVoice (i).sustained) << "voice " << i;
              }
          } },

        { "a voice with a restart pending is not stolen again", [] (EngineParams& p) { p.voices = 2; },
          { on (0, 60), on (5, 61), on (10, 62), on (11, 63), on (12, 64) }, 40,
          [] (const VoiceEngine& e, const LoopSet&) {
              // Note 62 takes the voice of 60 and 63 that of 61. When 64 arrives at 12 ms both
              // voices already have a restart pending, so it gets none and the two earlier claims
              // stand.
              EXPECT_EQ (playing (e), (Notes { 62, 63 }));
              EXPECT_EQ (sounding (e), 2);
          } },

        { "a note only the pedal holds is not replayed after a sound switch", none,
          { on (0, 60), on (0, 62), cc (5, 64, 127), off (8, 62), switchSound (10) }, 40,
          [] (const VoiceEngine& e, const LoopSet& second) {
              EXPECT_EQ (e.getCurrentSound(), &second);
              // Both notes sound when the switch begins, but only 60 still has its key down.
              EXPECT_EQ (playing (e), Notes { 60 });
          } },
        { "a restart due during a switch is replayed unless only the pedal holds it", none,
          { on (0, 64), on (0, 65), cc (5, 64, 127), on (30, 64), on (30, 65), off (31, 65), switchSound (32) }, 80,
          [] (const VoiceEngine& e, const LoopSet& second) {
              EXPECT_EQ (e.getCurrentSound(), &second);
              // Both repeats at 30 ms are still fading when the switch comes at 32 ms. Key 65 was
              // let go at 31 ms, so the pedal alone holds its restart and it is dropped.
              EXPECT_EQ (playing (e), Notes { 64 });
          } },
        { "all notes off empties the queue", none,
          { on (0, 60), switchSound (10), on (12, 64), cc (14, 123, 0) }, 60,
          [] (const VoiceEngine& e, const LoopSet& second) {
              EXPECT_EQ (e.getCurrentSound(), &second);
              EXPECT_EQ (e.getQueueCount(), 0);
              // An empty queue would also be seen after the notes had been replayed. Silence shows
              // that they were thrown away, while the switch itself still completed.
              EXPECT_EQ (sounding (e), 0);
          } },
        { "queued notes replay in the order they came", none,
          { on (0, 60), switchSound (10), on (12, 67), on (13, 62), on (14, 64) }, 60,
          [] (const VoiceEngine& e, const LoopSet& second) {
              EXPECT_EQ (e.getCurrentSound(), &second);
              // Note 60 was held before the switch and comes first. The others follow by arrival,
              // and 67 before 62 rules out sorting by pitch.
              const int order[] { 60, 67, 62, 64 };
              for (int i = 0; i < 4; ++i)
              {
                  EXPECT_EQ (e.getVoice (i).note, order[i]) << "voice " << i;
                  // Slot 0 has no predecessor to compare with.
                  if (i > 0)
                  {
                      EXPECT_GT (e.getVoice (i).startOrder, e.getVoice (i - 1).startOrder) << "voice " << i;
                  }
              }
          } },

        { "a method change restarts a note with its pedal marks and unison", [] (EngineParams& p) { p.unison = 2; },
          { on (0, 60), cc (5, 66, 127), cc (6, 64, 127), off (8, 60), changeMethod (10, 1) }, 40,
          [=] (const VoiceEngine& e, const LoopSet&) {
              // The key was let go at 8 ms and only the pedals hold it, yet the method change at
              // 10 ms plays it again. A sound switch drops such a note.
              EXPECT_EQ (playing (e), (Notes { 60, 60 }));
              for (int i = 0; i < 2; ++i)
              {
                  SCOPED_TRACE (testing::Message() << "voice " << i);
                  const auto& v = e.getVoice (i);
                  EXPECT_EQ (v.method, 1);
                  // The two original voices took start numbers 1 and 2, so 3 or more proves a new
                  // start.
                  EXPECT_GE (v.startOrder, 3u) << "started again";
                  EXPECT_TRUE (heldByThePedal (&v));
                  EXPECT_TRUE (v.sostenutoLatched);
                  EXPECT_EQ (v.unison, 2);
                  EXPECT_FLOAT_EQ (v.velocityGain, 1.0f / std::sqrt (2.0f));
              }
          } },
    };

    runScenarios (scenarios);
}
} // namespace vt::test
