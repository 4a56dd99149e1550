/*
 * Checks how raw parameter values and the host's metre become the engine's parameter struct. The
 * tests write raw values straight into a processor, have it fill a vt::EngineParams and compare
 * the fields, with no audio rendered. They start from an untouched processor, go on to single
 * conversions one parameter at a time, and end with values that depend on a second parameter or on
 * the host timing. A snapshot shows the values at the time of the call, so a changed parameter
 * needs a new one.
 */
#include "core/VizidazoziProcessor.h"
#include <gtest/gtest.h>

namespace
{
// The id must name an existing parameter, since the returned pointer is used unchecked. A direct
// store also skips the parameter's own range, so 40 voices reach the snapshot as 40 and its own
// limit is what gets tested.
void setPlain (VizidazoziProcessor& p, const char* id, float plain)
{
    // Raw values are what the snapshot reads; setting them directly also covers values between steps.
    p.parameters.getRawParameterValue (id)->store (plain);
}
} // namespace

TEST (EngineSnapshot, DefaultsFollowTheParameterDefaults)
{
    VizidazoziProcessor processor;
    vt::EngineParams p;
    processor.snapshotEngineParams (p);
    EXPECT_EQ (p.method, 1);
    EXPECT_DOUBLE_EQ (p.speed, 1.0);
    EXPECT_FLOAT_EQ (p.onset, 1.0f);
    EXPECT_FLOAT_EQ (p.sustain, 0.8f);
    EXPECT_DOUBLE_EQ (p.velocity, 0.5);
    EXPECT_DOUBLE_EQ (p.volumeDb, -3.0);
    EXPECT_TRUE (p.filterSlope24);
    EXPECT_FLOAT_EQ (p.keyTrack, 0.5f);
    EXPECT_FLOAT_EQ (p.filterVelocity, 0.5f);
    EXPECT_DOUBLE_EQ (p.cutoff, 20000.0);
    EXPECT_EQ (p.syncLength, 4);
    // The array counts from zero while the ids count from one: lfos[2] holds what the lfo3
    // parameters set.
    EXPECT_EQ (p.lfos[2].division, 11);
    EXPECT_NEAR (p.lfos[1].rate, 2.0, 1e-5);
    EXPECT_DOUBLE_EQ (p.hostBpm, 120.0);
    // Quarter notes per beat: 1 stands for a metre counted in quarters.
    EXPECT_DOUBLE_EQ (p.beatQuarters, 1.0);
    EXPECT_EQ (p.routeTable, nullptr);
}

// Sets one raw value per row and reads one field back. A wrong scale, limit, rounding or a swapped
// parameter therefore fails in the row that names it.
TEST (EngineSnapshot, Conversions)
{
    struct Row
    {
        const char* id;
        float raw;
        // Widens the field to double, with switches as 1 or 0, so that one comparison serves
        // fields of every type.
        std::function<double (const vt::EngineParams&)> field;
        // For float fields the quotient is formed in float and then widened, as in 30.0f / 100.0f:
        // the nearest float to 0.3 is too far from the double 0.3 for EXPECT_DOUBLE_EQ. Velocity
        // is a double field, so its row can say plain 0.7.
        double expected;
    };
    // Speed is an exponent of two: -4 gives 0.0625 and 4 gives 16. Percentages become fractions
    // held to their limits, so pan -150 ends at -1 and analog 150 at 1. Voices and unison round to
    // the nearest whole number (2.5 gives 3, 8.4 gives 8), whereas method, rootNote, filterType
    // and syncLength drop the fraction (2.9 gives 2). Choices past the end stop at the last one:
    // wave 9 becomes 6 and division 30 becomes 22.
    const Row rows[] {
        { "speed", -4.0f, [] (auto& p) { return p.speed; }, 0.0625 },
        { "speed", 4.0f, [] (auto& p) { return p.speed; }, 16.0 },
        { "keyTrack", 0.0f, [] (auto& p) { return (double) p.keyTrack; }, 0.0 },
        { "keyTrack", 2.0f, [] (auto& p) { return (double) p.keyTrack; }, 1.0 },
        { "voices", 0.6f, [] (auto& p) { return (double) p.voices; }, 1.0 },
        { "voices", 40.0f, [] (auto& p) { return (double) p.voices; }, 32.0 },
        { "unison", 2.5f, [] (auto& p) { return (double) p.unison; }, 3.0 },
        { "method", 2.9f, [] (auto& p) { return (double) p.method; }, 2.0 },
        { "filterSlope", 0.0f, [] (auto& p) { return p.filterSlope24 ? 1.0 : 0.0; }, 0.0 },
        { "pan", -150.0f, [] (auto& p) { return (double) p.pan; }, -1.0 },
        { "spread", 50.0f, [] (auto& p) { return (double) p.spread; }, 0.5 },
        { "resonance", 30.0f, [] (auto& p) { return (double) p.resonance; }, (double) (30.0f / 100.0f) },
        { "lfo2Wave", 9.0f, [] (auto& p) { return (double) p.lfos[1].wave; }, 6.0 },
        { "lfo3Sync", 1.0f, [] (auto& p) { return p.lfos[2].sync ? 1.0 : 0.0; }, 1.0 },
        { "lfo1Fade", 37.5f, [] (auto& p) { return (double) p.lfos[0].fade; }, 37.5 },
        // One distinct value per remaining field, so that no two parameters can be read in each other's place.
        { "phase", 25.0f, [] (auto& p) { return (double) p.phase; }, (double) (25.0f / 100.0f) },
        { "onset", 60.0f, [] (auto& p) { return (double) p.onset; }, (double) (60.0f / 100.0f) },
        { "steady", 35.0f, [] (auto& p) { return (double) p.steady; }, (double) (35.0f / 100.0f) },
        { "coarse", -5.0f, [] (auto& p) { return p.coarse; }, -5.0 },
        { "fine", 33.0f, [] (auto& p) { return p.fine; }, 33.0 },
        { "snap", 1.0f, [] (auto& p) { return p.snap ? 1.0 : 0.0; }, 1.0 },
        { "rootAuto", 0.0f, [] (auto& p) { return p.rootAuto ? 1.0 : 0.0; }, 0.0 },
        { "rootNote", 47.9f, [] (auto& p) { return (double) p.rootNote; }, 47.0 },
        { "attack", 1.25f, [] (auto& p) { return p.attack; }, 1.25 },
        { "release", 2.5f, [] (auto& p) { return p.release; }, 2.5 },
        { "decay", 3.75f, [] (auto& p) { return p.decay; }, 3.75 },
        { "sustain", 40.0f, [] (auto& p) { return (double) p.sustain; }, (double) (40.0f / 100.0f) },
        { "velocity", 70.0f, [] (auto& p) { return p.velocity; }, 0.7 },
        { "volume", -7.5f, [] (auto& p) { return p.volumeDb; }, -7.5 },
        { "analog", 150.0f, [] (auto& p) { return (double) p.analog; }, 1.0 },
        { "fluctuations", 20.0f, [] (auto& p) { return (double) p.fluctuations; }, (double) (20.0f / 100.0f) },
        { "unison", 8.4f, [] (auto& p) { return (double) p.unison; }, 8.0 },
        { "filterOn", 1.0f, [] (auto& p) { return p.filterOn ? 1.0 : 0.0; }, 1.0 },
        { "filterType", 3.7f, [] (auto& p) { return (double) p.filterType; }, 3.0 },
        { "cutoff", 1234.5f, [] (auto& p) { return p.cutoff; }, 1234.5 },
        { "envAmount", -40.0f, [] (auto& p) { return (double) p.envAmount; }, (double) (-40.0f / 100.0f) },
        { "filterVelocity", 25.0f, [] (auto& p) { return (double) p.filterVelocity; }, 0.25 },
        { "fAttack", 0.25f, [] (auto& p) { return p.fAttack; }, 0.25 },
        { "fDecay", 0.75f, [] (auto& p) { return p.fDecay; }, 0.75 },
        { "fSustain", 60.0f, [] (auto& p) { return (double) p.fSustain; }, (double) (60.0f / 100.0f) },
        { "fRelease", 1.75f, [] (auto& p) { return p.fRelease; }, 1.75 },
        { "sync", 1.0f, [] (auto& p) { return p.sync ? 1.0 : 0.0; }, 1.0 },
        { "syncLength", 16.9f, [] (auto& p) { return (double) p.syncLength; }, 16.0 },
        { "syncEvenLength", 7.0f, [] (auto& p) { return (double) p.syncEvenLength; }, 7.0 },
        { "lfo1Rate", 7.5f, [] (auto& p) { return p.lfos[0].rate; }, 7.5 },
        { "lfo1Smooth", 0.5f, [] (auto& p) { return (double) p.lfos[0].smooth; }, 0.5 },
        { "lfo1Div", 22.0f, [] (auto& p) { return (double) p.lfos[0].division; }, 22.0 },
        { "lfo2Retrig", 1.0f, [] (auto& p) { return p.lfos[1].retrig ? 1.0 : 0.0; }, 1.0 },
        { "lfo2Rate", 0.25f, [] (auto& p) { return p.lfos[1].rate; }, 0.25 },
        { "lfo3Wave", 4.0f, [] (auto& p) { return (double) p.lfos[2].wave; }, 4.0 },
        { "lfo3Div", 30.0f, [] (auto& p) { return (double) p.lfos[2].division; }, 22.0 },
        { "lfo3Fade", 80.0f, [] (auto& p) { return (double) p.lfos[2].fade; }, 80.0 },
    };
    for (const auto& row : rows)
    {
        // A new processor for every row keeps the other parameters at their defaults, so no value
        // carries over from the row before.
        VizidazoziProcessor processor;
        setPlain (processor, row.id, row.raw);
        vt::EngineParams p;
        EXPECT_DOUBLE_EQ (row.field (processor.snapshotEngineParams (p)), row.expected) << row.id << " = " << row.raw;
    }
}

// One struct is filled again and again here, so each snapshot must also overwrite what the
// previous one left in it.
TEST (EngineSnapshot, EvenSyncRowsAndMetre)
{
    VizidazoziProcessor processor;
    vt::EngineParams p;
    setPlain (processor, "syncEvenLength", 5.0f);
    EXPECT_EQ (processor.snapshotEngineParams (p).syncLength, 4) << "even length has no effect while off";
    // Switching even lengths on makes the stored 5 count, and it comes out as a sync length of 6
    // in place of the default 4.
    setPlain (processor, "syncEven", 1.0f);
    EXPECT_EQ (processor.snapshotEngineParams (p).syncLength, 6);

    // A beat is 4 / denominator quarters, so eighths give 0.5. A denominator of 0 is treated as 1,
    // which gives 4 and avoids a division by zero.
    processor.hostTiming.denominator = 8;
    EXPECT_DOUBLE_EQ (processor.snapshotEngineParams (p).beatQuarters, 0.5);
    processor.hostTiming.denominator = 0;
    EXPECT_DOUBLE_EQ (processor.snapshotEngineParams (p).beatQuarters, 4.0);
}
