// The voices' modulation inside the engine: bends per channel, routes reaching a voice's render and its
// start, the live values the editor reads, and the watched voice's display.
#include "ModulationTestFixture.h"
#include "support/EngineTestKit.h"
#include "support/LoopSetBuilder.h"
#include <gtest/gtest.h>
#include <cmath>

namespace vt::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int loopLength = 1024;

void adopt (VoiceEngine& engine, const LoopSet* sound, const EngineParams& params)
{
    engine.setPendingSound (sound);
    ASSERT_TRUE (renderUntilAdopted (engine, params));
}

int voiceOn (const VoiceEngine& engine, int note)
{
    for (int i = 0; i < numVoiceSlots; ++i)
        if (engine.getVoice (i).active && engine.getVoice (i).note == note)
            return i;
    return -1;
}

// Level-0 loop samples a voice moved on by over one block.
double advanceOver (VoiceEngine& engine, int voice, const EngineParams& params, int samples = 256)
{
    const double before = engine.getVoice (voice).loopPosition;
    renderOneBlock (engine, samples, {}, params);
    return std::fmod (engine.getVoice (voice).loopPosition - before + loopLength, loopLength);
}

void addRoute (ModulationRig& rig, ModSource source, ModTarget target, float depth)
{
    rig.model.addRoute ((int) source, (int) target);
    rig.model.setRouteDepth (rig.model.findRoute ((int) source, (int) target), depth);
    rig.publishRoutes();
}
} // namespace

TEST (VoiceEngineModulation, ChannelOneBendsEveryVoiceAndMemberChannelsTheirOwn)
{
    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    auto engine = makeEngine (rate);
    auto params = plainParams();
    params.bendRange = 2.0;
    params.mpeBendRange = 48.0;
    adopt (*engine, sound.get(), params);

    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 60, 1.0f, 1);
    addNoteOn (midi, 0, 62, 1.0f, 2);
    addNoteOn (midi, 0, 64, 1.0f, 3);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 2048), 0);   // +0.25: half a semitone
    midi.addEvent (juce::MidiMessage::pitchWheel (2, 8192 + 1024), 0);   // +0.125: 6 semitones
    renderOneBlock (*engine, 256, midi, params);
    for (int b = 0; b < 20; ++b)   // the 5 ms glide settles
        renderOneBlock (*engine, 256, {}, params);

    struct Row
    {
        int note;
        double semitones;   // above the root, with the bends
    };
    for (const Row row : { Row { 60, 0.5 }, Row { 62, 2.0 + 0.5 + 6.0 }, Row { 64, 4.0 + 0.5 } })
    {
        SCOPED_TRACE (row.note);
        const int voice = voiceOn (*engine, row.note);
        ASSERT_GE (voice, 0);
        EXPECT_NEAR (advanceOver (*engine, voice, params) / 256.0, std::exp2 (row.semitones / 12.0), 1e-5);
    }

    // Back at the centre, one more chunk ramps back and the voices play unbent.
    juce::MidiBuffer centre;
    centre.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
    centre.addEvent (juce::MidiMessage::pitchWheel (2, 8192), 0);
    renderOneBlock (*engine, 256, centre, params);
    for (int b = 0; b < 40; ++b)
        renderOneBlock (*engine, 256, {}, params);
    EXPECT_NEAR (advanceOver (*engine, voiceOn (*engine, 62), params) / 256.0, std::exp2 (2.0 / 12.0), 1e-5);
}

TEST (VoiceEngineModulation, RoutesReachTheVoicesAndTheirStart)
{
    auto sound = LoopSetBuilder().loopLength (loopLength).plainMethod (0).build();
    ModulationRig rig;
    rig.table.base[(size_t) ModTarget::velocity] = 0.0f;   // no velocity sensitivity unless routed
    addRoute (rig, ModSource::modWheel, ModTarget::pan, 0.5f);
    addRoute (rig, ModSource::modWheel, ModTarget::velocity, 1.0f);

    auto engine = makeEngine (rate);
    auto params = plainParams();
    params.routeTable = &rig.table;
    params.modulation = &rig.model;
    adopt (*engine, sound.get(), params);

    // Wheel at rest: centred and at full level whatever the velocity.
    juce::MidiBuffer soft;
    addNoteOn (soft, 0, 60, 0.5f);
    auto out = renderOneBlock (*engine, 512, soft, params);
    const int first = voiceOn (*engine, 60);
    ASSERT_GE (first, 0);
    EXPECT_FLOAT_EQ (engine->getVoice (first).velocityGain, 1.0f);
    EXPECT_NEAR (out.getSample (0, 300), out.getSample (1, 300), 1e-6f);

    // Wheel up: the pan route moves the voice right, and a new note starts with full sensitivity.
    juce::MidiBuffer wheel;
    addController (wheel, 0, 1, 127);
    renderOneBlock (*engine, 512, wheel, params);
    for (int b = 0; b < 8; ++b)   // the 5 ms glide of the wheel settles
        out = renderOneBlock (*engine, 512, {}, params);
    EXPECT_LT (std::abs (out.getSample (0, 511)), 1e-4f) << "hard right leaves the left channel silent";
    EXPECT_GT (std::abs (out.getSample (1, 100)) + std::abs (out.getSample (1, 400)), 0.1f);

    juce::MidiBuffer second;
    addNoteOn (second, 0, 64, 0.5f);
    renderOneBlock (*engine, 64, second, params);
    EXPECT_FLOAT_EQ (engine->getVoice (voiceOn (*engine, 64)).velocityGain, 64.0f / 127.0f);

    // The editor sees the newest voice's sources.
    EXPECT_EQ (rig.model.sourceValues[(size_t) ModSource::modWheel].load(), 1.0f);
}

TEST (VoiceEngineModulation, TheWatchedVoiceShowsItsBandsAndFilter)
{
    MethodSpec methodSpec;
    methodSpec.bands = 3;
    methodSpec.frames = 2;
    methodSpec.frameSeconds = 1.0;
    methodSpec.envelope = [] (int, int b) { return 0.25f * (float) (b + 1); };
    auto sound = LoopSetBuilder().loopLength (loopLength).method (0, methodSpec).build();
    auto engine = makeEngine (rate);
    auto params = plainParams();
    params.filterOn = true;
    params.cutoff = 2000.0;
    params.resonance = 0.3f;
    adopt (*engine, sound.get(), params);

    juce::MidiBuffer midi;
    addNoteOn (midi, 0, 60, 1.0f);
    for (int b = 0; b < 40; ++b)
        renderOneBlock (*engine, 256, b == 0 ? midi : juce::MidiBuffer {}, params);

    const auto& display = engine->getDisplay();
    EXPECT_EQ (display.watchedVoice.load(), 0);
    EXPECT_TRUE (display.bandsFreshLatched.load());
    EXPECT_EQ (display.bandCount.load(), 3);
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_FLOAT_EQ (display.bandLevelsLeft[(size_t) b].load(), 0.25f * (float) (b + 1));
        EXPECT_FLOAT_EQ (display.bandLevelsRight[(size_t) b].load(), 0.25f * (float) (b + 1));
    }
    EXPECT_TRUE (display.filterFreshLatched.load());
    EXPECT_NEAR (display.liveCutoffHz.load(), 2000.0f, 1.0f);
    EXPECT_FLOAT_EQ (display.liveResonance.load(), 0.3f);
}
} // namespace vt::test
