/*
 * Exercises the modulation of single voices without running the engine. A rig holds the
 * parameters, controllers, route model, published route table and global LFOs, and a test voice
 * joins one VoiceModulation to its two envelopes. Tests that run a voice publish the routes, begin
 * a block, create the voice and then update it chunk by chunk; each modulated update leaves a
 * start and an end parameter set to ramp between. Others skip the voice and feed hand-made route
 * sums straight into the conversion to parameters.
 */
#include "ModulationTestFixture.h"
#include "engine/MusicalTables.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace vt;

namespace
{
// 256 samples are about 5.3 ms at 48 kHz.
constexpr int chunk = 256;
constexpr int wheel = (int) ModSource::modWheel;

// One voice with its envelopes, driven chunk by chunk as the engine drives it.
struct TestVoice
{
    VoiceModulation mod;
    VoiceModInputs inputs;
    Envelope amp, filter;

    // start() reads the rig's context at once, so routes and parameters must be set up before a
    // voice is constructed. The counter is the value before this note, hence the + 1 for its start
    // order.
    TestVoice (ModulationRig& rig, int index, uint32_t noteCounter)
    {
        amp.prepare (ModulationRig::sampleRate);
        filter.prepare (ModulationRig::sampleRate);
        inputs.voiceIndex = index;
        inputs.startOrder = noteCounter + 1;
        inputs.velocity = 0.8f;
        inputs.note = 72;
        mod.start (rig.context, index, noteCounter);
    }

    // The sample count moves on only after the update, so the first update still sees 0 and counts
    // as the start of the voice. The result tells whether the chunk needs the ramped parameters.
    bool update (ModulationRig& rig, int n = chunk)
    {
        const bool modulated = mod.update (inputs, rig.context, amp, filter, n);
        inputs.sampleCount += n;
        return modulated;
    }
};

float lfoSource (const TestVoice& v, int k)
{
    // The LFO sources follow one another in the enum, so k = 2 reads lfo3.
    return v.mod.sources[(size_t) ModSource::lfo1 + (size_t) k];
}

// Edits the model only; voices see the route after publishRoutes(). The polarity is toggled only
// when it differs, so the result does not depend on how a new route starts out.
void addRoute (ModulationRig& rig, int source, ModTarget target, float depth, bool bipolar = false, int via = viaNone,
               float viaAmount = 0.0f)
{
    rig.model.addRoute (source, (int) target);
    const int i = rig.model.findRoute (source, (int) target);
    if (rig.model.getRoute (i).bipolar != bipolar)
        rig.model.toggleBipolar (i);
    rig.model.setRouteDepth (i, depth);
    rig.model.setRouteVia (i, via, viaAmount);
}
} // namespace

TEST (VoiceModulation, ABendMakesChunksModulatedUntilOneRampBackAfterItIsGone)
{
    ModulationRig rig;
    rig.publishRoutes();
    rig.params.bendRange = 2.0;
    rig.beginBlock (chunk);
    TestVoice voice (rig, 0, 0);

    EXPECT_FALSE (voice.update (rig));   // nothing moves it

    // A bend message on a channel sets both of these in the engine, so the test moves them
    // together.
    rig.controllers.channelBend[1] = 0.5f;
    rig.controllers.globalBend = 0.5f;
    ASSERT_TRUE (voice.update (rig));
    EXPECT_GT (voice.mod.endParams.bend, 0.0);
    EXPECT_EQ (voice.mod.startParams.bend, 0.0);   // the ramp starts from the unmodulated values
    // A bend that moves while the voice sounds is smoothed, so one chunk does not reach it. After
    // 40 more, about 213 ms, it has settled at 0.5 x 2 = 1 semitone.
    for (int i = 0; i < 40; ++i)
        voice.update (rig);
    EXPECT_NEAR (voice.mod.endParams.bend, 1.0, 1.0e-6);

    rig.controllers.channelBend[1] = 0.0f;
    rig.controllers.globalBend = 0.0f;
    int modulated = 0;
    double lastEnd = voice.mod.endParams.bend;
    while (voice.update (rig))
    {
        // The limit makes the test fail instead of looping forever if the bend does not settle.
        ASSERT_LT (++modulated, 200);
        EXPECT_EQ (voice.mod.startParams.bend, lastEnd);   // each chunk ramps on from the last one
        lastEnd = voice.mod.endParams.bend;
    }
    // It must be exactly 0, since the next chunk uses the plain values and any remainder would be
    // a jump in pitch.
    EXPECT_EQ (lastEnd, 0.0);                              // the last modulated chunk ends unbent
    EXPECT_FALSE (voice.update (rig));
}

TEST (VoiceModulation, AMemberChannelBendsByTheMpeRange)
{
    ModulationRig rig;
    rig.publishRoutes();
    rig.params.bendRange = 2.0;
    rig.params.mpeBendRange = 48.0;
    rig.controllers.channelBend[1] = 0.25f;
    rig.controllers.channelBend[3] = -0.5f;
    rig.controllers.channelPressure[3] = 0.2f;
    // The bends are set before the block begins and before the voices exist, so the first chunk
    // below already ends at the full bend.
    rig.beginBlock (chunk);

    TestVoice member (rig, 1, 0);
    member.inputs.channel = 3;
    member.mod.polyPressure = 0.6f;
    ASSERT_TRUE (member.update (rig));
    // The bend of channel 1 applies with the normal range and the voice's own with the MPE range:
    // 0.5 - 24 = -23.5 semitones.
    EXPECT_DOUBLE_EQ (member.mod.endParams.bend, 0.25 * 2.0 - 0.5 * 48.0);
    // The source carries the raw bend of the voice's channel, without the range or the share from
    // channel 1.
    EXPECT_EQ (member.mod.sources[(size_t) ModSource::mpePitch], -0.5f);
    EXPECT_EQ (member.mod.sources[(size_t) ModSource::channelPressure], 0.2f);
    EXPECT_EQ (member.mod.sources[(size_t) ModSource::polyPressure], 0.6f);
    // Velocity 0.8 on the bipolar scale is 0.6.
    EXPECT_EQ (member.mod.sources[(size_t) ModSource::velocity], 0.8f * 2.0f - 1.0f);

    TestVoice global (rig, 2, 1);
    ASSERT_TRUE (global.update (rig));
    // On the default channel only 0.25 x 2 counts. The same bend is not reported as mpePitch,
    // which stays at 0.
    EXPECT_DOUBLE_EQ (global.mod.endParams.bend, 0.5);
    EXPECT_EQ (global.mod.sources[(size_t) ModSource::mpePitch], 0.0f);
}

TEST (VoiceModulation, RoutedTargetsMoveTheParameterSet)
{
    ModulationRig rig;
    rig.params.cutoff = 20000.0;
    rig.params.filterVelocity = 0.5f;
    rig.params.keyTrack = 1.0f;
    rig.params.speed = 1.0;
    // The flags are set by hand because no routes are published here; the sums below take their
    // place.
    for (auto t : { ModTarget::coarse, ModTarget::volume, ModTarget::cutoff, ModTarget::pan, ModTarget::envAmount,
                    ModTarget::speed, ModTarget::resonance })
        rig.table.modulated[(size_t) t] = true;
    rig.table.routes = nullptr;

    // Sums are added to a target's position between 0 and 1, and the figures beside them start
    // from a base of 0.5. Pan, for example, lands at 0.75, which is 0.5 on a scale from -1 to 1.
    std::array<float, numModTargets> sums {};
    sums[(size_t) ModTarget::coarse] = 0.25f;       // 0 + 12 semitones
    sums[(size_t) ModTarget::volume] = -0.5f;       // -48 dB
    sums[(size_t) ModTarget::cutoff] = -0.45f;      // 20 + 0.05 x 19980 Hz
    sums[(size_t) ModTarget::pan] = 0.25f;
    sums[(size_t) ModTarget::envAmount] = 0.75f;    // clamped at 1: 10 octaves
    sums[(size_t) ModTarget::speed] = 0.25f;        // 2^2
    sums[(size_t) ModTarget::resonance] = 0.9f;     // clamped at 100 %
    VoiceModInputs voice;
    voice.velocity = 0.8f;
    voice.note = 72;

    VoiceParams p;
    VoiceModulation::modulatedParams (p, voice, rig.context, sums.data(), 0.3);
    EXPECT_DOUBLE_EQ (p.coarse, 12.0);
    EXPECT_DOUBLE_EQ (p.bend, 0.3);
    // -48 dB is a gain of 10 to the power of -48 / 20, about 0.004.
    EXPECT_FLOAT_EQ (p.volumeGain, (float) std::pow (10.0, -2.4));
    // The offset is counted in octaves from the set cutoff of 20000 Hz, about -4.3 for 1019 Hz.
    EXPECT_NEAR (p.cutoffOffset, std::log2 (1019.0) - std::log2 (20000.0), 1.0e-5);
    EXPECT_FLOAT_EQ (p.pan, 0.5f);
    EXPECT_DOUBLE_EQ (p.envAmount, 10.0);
    EXPECT_DOUBLE_EQ (p.speed, 4.0);
    EXPECT_FLOAT_EQ (p.resonance, 1.0f);
    // Key tracking counts this set's coarse: (72 - 60 + 12) / 12, plus 0.5 x 4 x 0.8 from velocity.
    EXPECT_NEAR (p.keyVelocity, 2.0 + 1.6, 1.0e-6);

    VoiceParams plain;
    // Null sums stand for a voice without routes. The gain is then the block's master gain itself,
    // compared exactly, and key tracking falls to (72 - 60) / 12 = 1.
    VoiceModulation::modulatedParams (plain, voice, rig.context, nullptr, 0.0);
    EXPECT_EQ (plain.coarse, 0.0);
    EXPECT_EQ (plain.volumeGain, rig.context.masterGain);
    EXPECT_EQ (plain.cutoffOffset, 0.0);
    EXPECT_NEAR (plain.keyVelocity, 1.0 + 1.6, 1.0e-6);

    // A volume range that reaches -96 dB silences exactly.
    rig.ranges[(size_t) ModTarget::volume] = { -100.0f, 12.0f };
    // 0.5 - 1 is clamped to 0, the bottom of the range at -100 dB. Plain conversion would leave a
    // gain of 0.00001 instead of 0.
    sums[(size_t) ModTarget::volume] = -1.0f;
    VoiceModulation::modulatedParams (p, voice, rig.context, sums.data(), 0.0);
    EXPECT_EQ (p.volumeGain, 0.0f);
}

TEST (VoiceModulation, ASpeedRouteInTempoSyncMovesTheSyncRow)
{
    ModulationRig rig;
    rig.params.sync = true;
    rig.params.speed = 2.0;
    rig.table.modulated[(size_t) ModTarget::speed] = true;
    VoiceModInputs voice;
    std::array<float, numModTargets> sums {};

    struct Row
    {
        bool even;
        int row;       // syncEvenLength when even, else syncLength
        float sum;
        int expected;
    };
    // In the rows that are not even, a sum of 0.25 moves 4 to 8, and a full sum in either
    // direction stops at 16 or 0. A sum of 0 must return the row unchanged.
    const Row rows[] = {
        { true, 4, 1.0f, 15 }, { true, 4, 0.25f, 9 }, { true, 4, 0.0f, 4 }, { true, 4, -0.2f, 2 },
        { true, 0, -1.0f, 0 }, { true, 4, 0.13f, 6 },
        { false, 4, 0.25f, 8 }, { false, 4, 1.0f, 16 }, { false, 16, -1.0f, 0 }, { false, 10, 0.0f, 10 },
    };
    for (const auto& r : rows)
    {
        rig.params.syncEven = r.even;
        rig.params.syncEvenLength = r.even ? r.row : 4;
        // With even rows the length has to match its entry in syncEvenRows, so both fields are set
        // together.
        rig.params.syncLength = r.even ? syncEvenRows[(size_t) r.row] : r.row;
        sums[(size_t) ModTarget::speed] = r.sum;
        VoiceParams p;
        VoiceModulation::modulatedParams (p, voice, rig.context, sums.data(), 0.0);
        EXPECT_EQ (p.syncLength, r.expected) << "even " << r.even << " row " << r.row << " sum " << r.sum;
        EXPECT_EQ (p.speed, 2.0) << "the speed itself stays";
    }
}

TEST (VoiceModulation, RoutesRampFromTheirLastValuesAndLagsRestartWithANewRouteList)
{
    ModulationRig rig;
    // Routing through the smoothing via at full amount makes the route value lag behind the wheel,
    // which is what this test follows.
    addRoute (rig, wheel, ModTarget::pan, 1.0f, false, viaSmooth, 1.0f);
    rig.publishRoutes();
    rig.controllers.modWheel = 1.0f;
    rig.beginBlock (chunk);
    TestVoice voice (rig, 0, 0);

    ASSERT_TRUE (voice.update (rig));
    EXPECT_EQ (voice.mod.startParams, voice.mod.endParams);   // the first chunk does not ramp
    const float firstLag = voice.mod.lags[0];
    EXPECT_GT (firstLag, 0.0f);
    for (int i = 0; i < 5; ++i)
    {
        // Copied before the update, which overwrites it.
        const auto previousEnd = voice.mod.endParams;
        ASSERT_TRUE (voice.update (rig));
        EXPECT_EQ (voice.mod.startParams, previousEnd);
    }
    // The lag is still climbing towards the wheel after six chunks.
    EXPECT_GT (voice.mod.lags[0], firstLag);

    // A new route list: the next chunk starts its lag from 0 again.
    rig.model.setRouteDepth (0, 0.9f);
    rig.publishRoutes();
    voice.update (rig);
    // The wheel and the chunk size are the same as at the start, so one step from 0 gives the
    // first lag again. Going on from the old lag would give a larger value.
    EXPECT_FLOAT_EQ (voice.mod.lags[0], firstLag);
    EXPECT_EQ (voice.mod.routeVersion, rig.table.version);

    // Routes gone: one chunk ramps back to the unmodulated values, then none.
    rig.model.clear();
    rig.publishRoutes();
    ASSERT_TRUE (voice.update (rig));
    EXPECT_EQ (voice.mod.endParams.pan, rig.params.pan);
    // The ramp starts from the routed pan, so removing the routes does not click.
    EXPECT_NE (voice.mod.startParams.pan, rig.params.pan);
    EXPECT_FALSE (voice.update (rig));
}

TEST (VoiceModulation, EnvelopeSettingsFollowTheirRoutesAndTheBlock)
{
    ModulationRig rig;
    rig.params.attack = 0.2;
    rig.params.sustain = 0.6f;
    rig.publishRoutes();
    rig.beginBlock (chunk);
    TestVoice voice (rig, 0, 0);
    voice.update (rig);
    // Even without routes an update writes the block's settings into the envelopes.
    EXPECT_FLOAT_EQ (voice.amp.attack, 0.2f);
    EXPECT_FLOAT_EQ (voice.amp.sustainLevel, 0.6f);

    addRoute (rig, wheel, ModTarget::attack, 1.0f);
    addRoute (rig, wheel, ModTarget::fSustain, 1.0f);
    rig.publishRoutes();
    rig.controllers.modWheel = 1.0f;
    // The values below are expected in full after a single chunk, so the flag is set along with
    // the move.
    rig.controllers.modWheelJump = true;
    voice.update (rig);
    EXPECT_FLOAT_EQ (voice.amp.attack, 10.0f);          // base 0.5 + 1, clamped: the top of 0..10 s
    EXPECT_FLOAT_EQ (voice.filter.sustainLevel, 1.0f);  // the top of 0..100 %
    // 10 s at 48 kHz: the length in samples has to follow the new time.
    EXPECT_FLOAT_EQ (voice.amp.attackSamples, 480000.0f);
}

TEST (VoiceModulation, RetriggeringLfosRunPerVoiceAndOthersFollowTheGlobalOne)
{
    ModulationRig rig;
    rig.publishRoutes();
    rig.params.lfos[0] = { 2, 1.0, 0.0f, 0.0f, true, false, 11 };    // saw, 1 Hz, retrig
    rig.params.lfos[1] = { 0, 3.0, 0.0f, 0.0f, false, false, 11 };   // sine, 3 Hz, free
    rig.beginBlock (chunk);

    TestVoice a (rig, 0, 0);
    for (int c = 0; c < 47; ++c)
    {
        // The global LFOs are evaluated before the voice reads them and advanced after it. The
        // other order would put the voice one chunk behind.
        rig.global.evaluateLfos (rig.params, 0, chunk, -1.0);
        a.update (rig);
        EXPECT_EQ (lfoSource (a, 1), rig.global.lfoValues[1]) << "chunk " << c;
        rig.global.advanceLfos (chunk);
    }
    // The second voice starts 47 chunks later, about a quarter of a second, so its own saw and
    // that of the first voice are clearly apart.
    TestVoice b (rig, 1, 1);
    rig.global.evaluateLfos (rig.params, 0, chunk, -1.0);
    a.update (rig);
    b.update (rig);
    EXPECT_EQ (lfoSource (b, 0), -1.0f);                                          // its own saw at phase 0
    // 47 x 256 / 48000 is a phase of about 0.2507, which puts the rising saw at about -0.4987.
    EXPECT_NEAR (lfoSource (a, 0), 2.0f * (47.0f * chunk / 48000.0f) - 1.0f, 1.0e-5f);
    EXPECT_EQ (lfoSource (b, 1), rig.global.lfoValues[1]);
}

TEST (VoiceModulation, FadeInTimingFreeAndSynced)
{
    struct Row
    {
        bool sync;
        double bpm;
        // A fade of 50 lasts 1 s when free. Synced at 90 BPM it takes 64000 samples, which is two
        // beats of 32000.
        double samples;
    };
    for (auto r : { Row { false, 120.0, 48000.0 }, Row { true, 90.0, 64000.0 } })
    {
        ModulationRig rig;
        rig.publishRoutes();
        rig.params.hostBpm = r.bpm;
        rig.params.lfos[2] = { 0, 2.0, 0.0f, 50.0f, false, r.sync, 11 };
        rig.beginBlock (chunk);
        TestVoice voice (rig, 0, 0);
        EXPECT_EQ (voice.mod.lfos[2].fade, 0.0f);

        long samples = 0;
        // The bound ends the loop even if the fade does not reach 1.
        while (voice.mod.lfos[2].fade < 1.0f && samples < 200000)
        {
            const float fadeAtChunkStart = voice.mod.lfos[2].fade;
            voice.update (rig);
            samples += chunk;
            EXPECT_NEAR (voice.mod.lfos[2].fade, std::min (1.0, samples / r.samples), 1.0e-4) << samples;
            // The chunk's source is weighted by the fade level it started with.
            EXPECT_EQ (voice.mod.weights[(size_t) ModSource::lfo3], fadeAtChunkStart);
        }
        // Only whole chunks are counted, so the end can overshoot: 48000 samples need 188 chunks,
        // which is 48128.
        EXPECT_NEAR ((double) samples, r.samples, chunk) << "sync " << r.sync;
    }
}

TEST (VoiceModulation, ARoutedFadeRestartsAnLfoThatHadNoFadeOfItsOwn)
{
    ModulationRig rig;
    addRoute (rig, wheel, ModTarget::lfo1Fade, 0.5f);
    rig.publishRoutes();
    rig.controllers.modWheel = 1.0f;   // sum 0.5 on base 0.5: a full fade of 2 s
    rig.beginBlock (chunk);

    TestVoice voice (rig, 3, 7);
    // With no fade set in the parameters the LFO starts at full level. The route is applied only
    // in the first update.
    EXPECT_EQ (voice.mod.lfos[0].fade, 1.0f);
    ASSERT_TRUE (voice.update (rig));
    EXPECT_FLOAT_EQ (voice.mod.lfoFadeOverride[0], 96000.0f);
    // The fade has restarted from 0 and advanced by one chunk of 256 out of 96000 samples.
    EXPECT_FLOAT_EQ (voice.mod.lfos[0].fade, (float) chunk / 96000.0f);
    EXPECT_EQ (voice.mod.weights[(size_t) ModSource::lfo1], 0.0f);   // recomputed after the restart
    // -1 marks an LFO without a routed fade.
    EXPECT_FLOAT_EQ (voice.mod.lfoFadeOverride[1], -1.0f);

    // A voice that has already sounded keeps its LFO.
    TestVoice late (rig, 4, 8);
    late.inputs.sampleCount = 10;
    late.update (rig);
    // The override is still worked out, but at 10 samples the fade level is left at 1. Restarting
    // it would make the LFO drop out in the middle of a note.
    EXPECT_FLOAT_EQ (late.mod.lfoFadeOverride[0], 96000.0f);
    EXPECT_EQ (late.mod.lfos[0].fade, 1.0f);
}

TEST (VoiceModulation, AModulatedFreeRateRunsTheVoicesOwnLfo)
{
    ModulationRig rig;
    addRoute (rig, wheel, ModTarget::lfo1Rate, 1.0f);
    rig.publishRoutes();
    // From a base of 0 the wheel's full sum reaches exactly 1, the top of the range.
    rig.table.base[(size_t) ModTarget::lfo1Rate] = 0.0f;
    rig.controllers.modWheel = 1.0f;   // the rate's top: 120 Hz, 400 samples a cycle
    rig.params.lfos[0].wave = 5;       // S&H
    rig.beginBlock (200);

    TestVoice voice (rig, 0, 0);
    voice.update (rig, 200);
    EXPECT_NEAR (voice.mod.lfos[0].phase, 0.5, 1.0e-6);
    voice.update (rig, 200);
    // The second 200 samples complete the 400-sample cycle, so the phase wraps to 0 and the step
    // count goes up by one.
    EXPECT_NEAR (voice.mod.lfos[0].phase, 0.0, 1.0e-6);
    EXPECT_EQ (voice.mod.lfos[0].steps, 1);

    // Synced, the route does not move the rate and the voice follows the global LFO.
    rig.params.lfos[0].sync = true;
    rig.beginBlock (200);
    rig.global.evaluateLfos (rig.params, 0, 200, -1.0);
    // The voice's own phase must stand still once it follows the global LFO again.
    const double phase = voice.mod.lfos[0].phase;
    voice.update (rig, 200);
    EXPECT_EQ (voice.mod.lfos[0].phase, phase);
    EXPECT_EQ (lfoSource (voice, 0), rig.global.lfoValues[0]);
}

TEST (VoiceModulation, LiveValuesComeFromTheWatchedVoice)
{
    ModulationRig rig;
    addRoute (rig, wheel, ModTarget::pan, 1.0f, false, viaSmooth, 0.5f);
    rig.publishRoutes();
    rig.controllers.modWheel = 0.5f;
    rig.beginBlock (chunk);
    TestVoice voice (rig, 0, 0);
    voice.update (rig);

    rig.global.publishLiveValues (rig.model, &voice.mod);
    EXPECT_EQ (rig.model.routeValues[0].load(), voice.mod.lags[0]);
    EXPECT_EQ (rig.model.sourceValues[(size_t) wheel].load(), voice.mod.sources[(size_t) wheel]);
    // The value shown for the route's source is the smoothed one, not the raw wheel.
    EXPECT_FLOAT_EQ (rig.model.routeSourceValue (0), voice.mod.lags[0]);

    // With no voice to watch, the global lags and source values are shown instead.
    rig.global.publishLiveValues (rig.model, nullptr);
    EXPECT_EQ (rig.model.routeValues[0].load(), rig.global.routeLags[0]);
    EXPECT_EQ (rig.model.sourceValues[(size_t) wheel].load(), rig.global.sourceValues[(size_t) wheel]);

    // Lags of an older route list are not shown.
    rig.model.setRouteDepth (0, 0.3f);
    rig.publishRoutes();
    // The voice is not updated after the publish, so its lags still belong to the old route
    // version. A value set by hand makes it plain that the global lag was used.
    rig.global.routeLags[0] = 0.125f;
    rig.global.publishLiveValues (rig.model, &voice.mod);
    EXPECT_EQ (rig.model.routeValues[0].load(), 0.125f);
}
