#include "core/VizidazoziProcessor.h"
#include <gtest/gtest.h>

namespace
{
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
    EXPECT_EQ (p.lfos[2].division, 11);
    EXPECT_NEAR (p.lfos[1].rate, 2.0, 1e-5);
    EXPECT_DOUBLE_EQ (p.hostBpm, 120.0);
    EXPECT_DOUBLE_EQ (p.beatQuarters, 1.0);
    EXPECT_EQ (p.routeTable, nullptr);
}

TEST (EngineSnapshot, Conversions)
{
    struct Row
    {
        const char* id;
        float raw;
        std::function<double (const vt::EngineParams&)> field;
        double expected;
    };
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
    };
    for (const auto& row : rows)
    {
        VizidazoziProcessor processor;
        setPlain (processor, row.id, row.raw);
        vt::EngineParams p;
        EXPECT_DOUBLE_EQ (row.field (processor.snapshotEngineParams (p)), row.expected) << row.id << " = " << row.raw;
    }
}

TEST (EngineSnapshot, EvenSyncRowsAndMetre)
{
    VizidazoziProcessor processor;
    vt::EngineParams p;
    setPlain (processor, "syncEvenLength", 5.0f);
    EXPECT_EQ (processor.snapshotEngineParams (p).syncLength, 4) << "even length has no effect while off";
    setPlain (processor, "syncEven", 1.0f);
    EXPECT_EQ (processor.snapshotEngineParams (p).syncLength, 6);

    processor.hostTiming.denominator = 8;
    EXPECT_DOUBLE_EQ (processor.snapshotEngineParams (p).beatQuarters, 0.5);
    processor.hostTiming.denominator = 0;
    EXPECT_DOUBLE_EQ (processor.snapshotEngineParams (p).beatQuarters, 4.0);
}
