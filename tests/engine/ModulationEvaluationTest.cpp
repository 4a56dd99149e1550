/*
 * Checks the arithmetic that turns modulation source values into target offsets, first the
 * quantisers alone and then whole routes. The evaluate helper passes a list of routes, source
 * values, optional weights and lag memory to evaluateRoutes and returns one sum per target.
 * Sources run from -1 to 1 and a unipolar route maps them to 0..1 before depth is applied. Lag
 * memory is indexed by a route's position in the list and carries over between calls, so timing
 * tests must hand the same array to successive evaluations.
 */
#include "engine/ModulationEvaluation.h"
#include <gtest/gtest.h>
#include <array>
#include <cmath>

using namespace vt;

namespace
{
constexpr int cutoff = (int) ModTarget::cutoff;
constexpr int coarse = (int) ModTarget::coarse;
constexpr int fine = (int) ModTarget::fine;

// The values are row numbers of scaleTable, so their order has to follow the table.
enum Scale { off = 0, chromatic, major, minor, dorian, phrygian, lydian, mixolydian, pentMaj, pentMin, blues, wholeTone };

// Sums the routes over one evaluation with the given source values and optional weights.
std::array<float, numModTargets> evaluate (const std::vector<ModRoute>& routes, const std::array<float, numModSources>& values,
                                           const float* weights = nullptr, float* lags = nullptr, double dt = 0.0)
{
    // Used when the caller passes no lag memory: it starts at zero and is dropped after the call,
    // which is enough for routes without a lag.
    std::array<float, maxModRoutes> ownLags {};
    std::array<float, numModTargets> offsets {};
    evaluateRoutes (routes.data(), (int) routes.size(), values.data(), weights, lags != nullptr ? lags : ownLags.data(),
                    dt, offsets.data());
    return offsets;
}

// Starts each source at its own rest value rather than zero, because zero is half way up for a
// unipolar route: (1 + 0) / 2 = 0.5.
std::array<float, numModSources> restingSources()
{
    std::array<float, numModSources> v {};
    for (int s = 0; s < numModSources; ++s)
        v[(size_t) s] = modSourceRestValue (s);
    return v;
}
} // namespace

TEST (ModulationEvaluation, ScaleTableMasksMatchTheirSemitones)
{
    // Rows stand in the order of the Scale enum, with an empty first row for off. The loop below
    // runs to the size of scaleTable and indexes this list unchecked, so a scale added there needs
    // a row here.
    const std::vector<std::vector<int>> semitones {
        {}, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, { 0, 2, 4, 5, 7, 9, 11 }, { 0, 2, 3, 5, 7, 8, 10 },
        { 0, 2, 3, 5, 7, 9, 10 }, { 0, 1, 3, 5, 7, 8, 10 }, { 0, 2, 4, 6, 7, 9, 11 }, { 0, 2, 4, 5, 7, 9, 10 },
        { 0, 2, 4, 7, 9 }, { 0, 3, 5, 7, 10 }, { 0, 3, 5, 6, 7, 10 }, { 0, 2, 4, 6, 8, 10 },
    };
    for (size_t row = 0; row < scaleTable.size(); ++row)
    {
        unsigned mask = 0;
        for (int s : semitones[row])
            mask |= 1u << s;
        // Bit s stands for semitone s. Major sets bits 0, 2, 4, 5, 7, 9 and 11, which makes 2741.
        EXPECT_EQ (scaleTable[row].mask, mask) << scaleTable[row].name;
    }
}

TEST (ModulationEvaluation, QuantiseSteps)
{
    struct Row
    {
        float x;
        int steps;
        bool bipolar;
        float expected;
    };
    // Unipolar values drop to the step below and stop at steps - 1: 0.3 * 4 = 1.2 gives 1 / 4, and
    // 1.0 gives 3 / 4 instead of a fifth level. Negative ones move towards zero, so -0.3 gives
    // -0.25. Bipolar values round to the nearest step, halves away from zero: 0.375 * 4 = 1.5
    // gives 2 / 4. A step count of zero or less leaves the value alone.
    const Row rows[] = {
        { 0.3f, 4, false, 0.25f },  { 0.99f, 4, false, 0.75f }, { 1.0f, 4, false, 0.75f }, { 0.0f, 4, false, 0.0f },
        { -0.3f, 4, true, -0.25f }, { 0.375f, 4, true, 0.5f },  { -0.375f, 4, true, -0.5f }, { 1.0f, 4, true, 1.0f },
        { -0.3f, 4, false, -0.25f }, { 0.5f, 1, false, 0.0f },  { 0.37f, 0, false, 0.37f },  { 0.37f, -2, true, 0.37f },
        { 0.51f, 32, false, 16.0f / 32.0f },
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (quantiseSteps (r.x, r.steps, r.bipolar), r.expected)
            << "x " << r.x << " steps " << r.steps << " bipolar " << r.bipolar;
}

TEST (ModulationEvaluation, QuantiseToScaleWithOctaves)
{
    struct Row
    {
        float x;
        int scale, octaves;
        float expected;
    };
    // The value is scaled to 12 semitones per octave, moved to the nearest note of the scale and
    // scaled back. With 0.25 over two octaves that is 6 semitones; major has 5 and 7 at equal
    // distance, so the result is 5 / 24. Input beyond -1..1 ends at the limits, and a scale number
    // outside 1..11 returns the value unchanged.
    const Row rows[] = {
        { 0.5f, major, 1, 5.0f / 12.0f },        // 6 semitones: 5 and 7 tie, the lower wins
        { -1.0f, major, 1, -1.0f },
        { 1.0f, major, 1, 1.0f },
        { -1.5f / 12.0f, major, 1, -1.0f / 12.0f },   // -1 is pitch class 11
        { 0.25f, major, 2, 5.0f / 24.0f },
        { 2.0f / 12.0f, pentMin, 1, 3.0f / 12.0f },
        { 0.125f, wholeTone, 2, 2.0f / 24.0f },       // 3 semitones: 2 and 4 tie
        { 7.2f / 36.0f, blues, 3, 7.0f / 36.0f },
        { 0.3f, chromatic, 1, 4.0f / 12.0f },
        { 0.3f, chromatic, 0, 4.0f / 12.0f },         // 0 octaves count as 1
        { 0.3f, chromatic, 9, 14.0f / 48.0f },        // more than 4 count as 4
        { 1.0f / 12.0f, phrygian, 1, 1.0f / 12.0f },
        { 0.5f, dorian, 1, 5.0f / 12.0f },
        { 6.0f / 12.0f, lydian, 1, 6.0f / 12.0f },
        { 0.875f, mixolydian, 1, 10.0f / 12.0f },
        { 8.0f / 12.0f, minor, 1, 8.0f / 12.0f },
        { 5.0f / 12.0f, pentMaj, 1, 4.0f / 12.0f },
        { 3.0f, major, 1, 1.0f },
        { -3.0f, major, 1, -1.0f },
        { 0.42f, off, 1, 0.42f },
        { 0.42f, 12, 1, 0.42f },
        { 0.42f, -1, 1, 0.42f },
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (quantiseToScale (r.x, r.scale, r.octaves), r.expected)
            << "x " << r.x << " scale " << r.scale << " octaves " << r.octaves;
}

TEST (ModulationEvaluation, QuantisePitchTargetsToScale)
{
    struct Row
    {
        float x;
        int scale, octaves;
        int target;
        float expected;
    };
    // The input spans the chosen octaves, but the result is in units of the target: a semitone is
    // 1 / 48 on coarse and 1 / 2 on fine. For the first row 0.25 * 24 = 6 semitones, pentMin
    // offers 5 and 7, and the lower gives 5 / 48. On fine in major, semitone 1 is not in the
    // scale, so 0.5 falls to 0.
    const Row rows[] = {
        { 0.25f, pentMin, 2, coarse, 5.0f / 48.0f },
        { 1.0f, major, 1, coarse, 12.0f / 48.0f },    // one octave spans 12 semitones
        { 1.0f, chromatic, 4, coarse, 24.0f / 48.0f }, // the window stops at 24
        { -1.0f, chromatic, 4, coarse, -24.0f / 48.0f },
        { 0.5f, major, 1, fine, 0.0f },
        { 0.5f, chromatic, 1, fine, 0.5f },
        { -0.5f, chromatic, 1, fine, -0.5f },
        { -0.5f, major, 1, fine, -0.5f },             // -1 semitone is pitch class 11
    };
    for (const auto& r : rows)
    {
        // The quantise steps are 0 because steps take precedence over a scale and would hide it.
        ModRoute route { 0, r.target, 1.0f, true, false, -1, 0.0f, 0, r.scale, r.octaves };
        EXPECT_FLOAT_EQ (quantiseRouteValue (r.x, route), r.expected)
            << "x " << r.x << " scale " << r.scale << " octaves " << r.octaves << " target " << r.target;
    }
    // With zero as the fourth argument the value has to come back untouched, hence the exact
    // comparison.
    EXPECT_EQ (quantisePitchToScale (0.3f, major, 1, 0.0f, 24.0f), 0.3f);
}

TEST (ModulationEvaluation, RoutesAsATable)
{
    using S = ModSource;
    struct Row
    {
        const char* what;
        ModRoute route;
        float source, weight, viaSource;
        float expected;
    };
    const int bend = (int) S::pitchBend, wheel = (int) S::modWheel, lfo = (int) S::lfo1, vel = (int) S::velocity;
    // A unipolar route uses (weight + value) / 2, so an LFO faded to weight 0.5 still starts from
    // 0 at its low of -0.5 and reaches 0.5 at its high. A via source scales the result by 1 -
    // amount * (1 - v), where v is the via value mapped to 0..1: at via 0 and amount 1 that is
    // 0.5. Quantising acts on the source before depth: a wheel at 0.98 becomes 0.99, and four
    // steps make it 0.75.
    const Row rows[] = {
        { "unipolar at rest", { wheel, cutoff, 0.8f }, -1.0f, 1.0f, 0.0f, 0.0f },
        { "bipolar at -1", { wheel, cutoff, 0.8f, true }, -1.0f, 1.0f, 0.0f, -0.8f },
        { "unipolar full", { wheel, cutoff, 0.8f }, 1.0f, 1.0f, 0.0f, 0.8f },
        { "bipolar bend", { bend, cutoff, -0.5f, true }, 0.4f, 1.0f, 0.0f, -0.2f },
        { "unipolar faded LFO at its low", { lfo, cutoff, 1.0f }, -0.5f, 0.5f, 0.0f, 0.0f },
        { "unipolar faded LFO at its high", { lfo, cutoff, 1.0f }, 0.5f, 0.5f, 0.0f, 0.5f },
        { "unipolar absent LFO", { lfo, cutoff, 1.0f }, 0.0f, 0.0f, 0.0f, 0.0f },
        { "muted", { wheel, cutoff, 0.8f, false, true }, 1.0f, 1.0f, 0.0f, 0.0f },
        { "via at -1 silences", { wheel, cutoff, 1.0f, false, false, vel, 1.0f }, 1.0f, 1.0f, -1.0f, 0.0f },
        { "via at -1, amount 0.5 halves", { wheel, cutoff, 1.0f, false, false, vel, 0.5f }, 1.0f, 1.0f, -1.0f, 0.5f },
        { "via at +1 keeps", { wheel, cutoff, 1.0f, false, false, vel, 1.0f }, 1.0f, 1.0f, 1.0f, 1.0f },
        { "via at 0, amount 1", { wheel, cutoff, 1.0f, false, false, vel, 1.0f }, 1.0f, 1.0f, 0.0f, 0.5f },
        { "via amount 0 has no effect", { wheel, cutoff, 1.0f, false, false, vel, 0.0f }, 1.0f, 1.0f, -1.0f, 1.0f },
        { "steps", { wheel, cutoff, 1.0f, false, false, -1, 0.0f, 4 }, 0.98f, 1.0f, 0.0f, 0.75f },
        { "steps win over scale", { wheel, cutoff, 1.0f, false, false, -1, 0.0f, 4, major }, 0.98f, 1.0f, 0.0f, 0.75f },
        { "scale", { bend, cutoff, 1.0f, true, false, -1, 0.0f, 0, major }, 0.5f, 1.0f, 0.0f, 5.0f / 12.0f },
        { "scale on coarse", { bend, coarse, 1.0f, true, false, -1, 0.0f, 0, pentMin, 2 }, 0.25f, 1.0f, 0.0f, 5.0f / 48.0f },
    };
    for (const auto& r : rows)
    {
        auto values = restingSources();
        std::array<float, numModSources> weights;
        weights.fill (1.0f);
        values[(size_t) r.route.source] = r.source;
        weights[(size_t) r.route.source] = r.weight;
        // Negative via numbers and the lag codes are not sources, so they must not be used as an
        // index here.
        if (isSourceVia (r.route.via))
            values[(size_t) r.route.via] = r.viaSource;
        const auto offsets = evaluate ({ r.route }, values, weights.data());
        EXPECT_NEAR (offsets[(size_t) r.route.target], r.expected, 1.0e-6f) << r.what;
        for (int t = 0; t < numModTargets; ++t)
        {
            if (t == r.route.target)
                continue;
            // Exact zero, since a route must not touch a target other than its own.
            EXPECT_EQ (offsets[(size_t) t], 0.0f) << r.what << " target " << t;
        }
    }
}

TEST (ModulationEvaluation, RoutesToOneTargetAddUpAndNoWeightsMeanOne)
{
    auto values = restingSources();
    values[(size_t) ModSource::modWheel] = 0.0f;     // 0.5 unipolar
    values[(size_t) ModSource::pitchBend] = -0.5f;
    const std::vector<ModRoute> routes { { (int) ModSource::modWheel, cutoff, 0.5f },
                                         { (int) ModSource::pitchBend, cutoff, 1.0f, true },
                                         { (int) ModSource::modWheel, coarse, 1.0f } };
    // No weights are passed, so the wheel at 0 counts as (1 + 0) / 2 = 0.5 and adds 0.5 * 0.5 =
    // 0.25 to cutoff.
    const auto offsets = evaluate (routes, values);
    EXPECT_FLOAT_EQ (offsets[(size_t) cutoff], 0.25f - 0.5f);
    EXPECT_FLOAT_EQ (offsets[(size_t) coarse], 0.5f);
}

namespace
{
// Runs a lagged route in chunks and returns the seconds until its output first crosses the level.
double secondsToCross (const ModRoute& route, float from, float to, float level, double chunkSeconds, double limitSeconds)
{
    auto values = restingSources();
    std::array<float, maxModRoutes> lags {};
    values[(size_t) route.source] = from;
    // With no elapsed time the lag jumps to its input, so this call loads the memory with the
    // starting value.
    evaluate ({ route }, values, nullptr, lags.data(), 0.0);
    values[(size_t) route.source] = to;
    const bool rising = to > from;
    for (double t = chunkSeconds; t <= limitSeconds; t += chunkSeconds)
    {
        const float out = evaluate ({ route }, values, nullptr, lags.data(), chunkSeconds)[(size_t) route.target];
        // The time returned is the end of the chunk in which the level was passed, so it can be
        // late by up to one chunk.
        if (rising ? out >= level : out <= level)
            return t;
    }
    // No expected time is negative, so a level that is not reached within the limit fails the
    // comparison.
    return -1.0;
}
} // namespace

TEST (ModulationEvaluation, SmoothAndSlowReach63PercentAtTheirTimeConstants)
{
    const double chunk = 64.0 / 48000.0;
    // About 0.632, the part of a step that a one-pole lag covers in one time constant. From -1 to
    // 1 the level is -1 + 2 * 0.632 = 0.264.
    const float e63 = 1.0f - std::exp (-1.0f);
    struct Row
    {
        const char* what;
        int via;
        float amount, from, to;
        double seconds;
    };
    // The times grow with the square of the amount: SMOOTH takes 0.5 * 0.5 * 0.5 = 0.125 s at
    // amount 0.5, and falling SLOW takes 4 * 0.5 * 0.5 = 1 s. SLOW rises in 10 ms in the row that
    // tests it, so the direction matters.
    const Row rows[] = {
        { "SMOOTH 1 up", viaSmooth, 1.0f, -1.0f, 1.0f, 0.5 },
        { "SMOOTH 1 down", viaSmooth, 1.0f, 1.0f, -1.0f, 0.5 },
        { "SMOOTH 0.5 up", viaSmooth, 0.5f, -1.0f, 1.0f, 0.125 },
        { "SLOW 0.5 up", viaSlow, 0.5f, -1.0f, 1.0f, 0.01 },
        { "SLOW 0.5 down", viaSlow, 0.5f, 1.0f, -1.0f, 1.0 },
        { "SLOW 1 down", viaSlow, 1.0f, 1.0f, -1.0f, 4.0 },
    };
    for (const auto& r : rows)
    {
        // Bipolar depth 1: the output is the lagged source itself, from -1..1 endpoints.
        const ModRoute route { (int) ModSource::pitchBend, cutoff, 1.0f, true, false, r.via, r.amount };
        const float level = r.from + (r.to - r.from) * e63;
        const double t = secondsToCross (route, r.from, r.to, level, chunk, 10.0);
        EXPECT_NEAR (t, r.seconds, chunk) << r.what;
    }
}

TEST (ModulationEvaluation, LagsPassStraightThroughWithoutTime)
{
    auto values = restingSources();
    values[(size_t) ModSource::pitchBend] = 0.7f;
    std::array<float, maxModRoutes> lags {};
    // Slot 1 belongs to the second route in the list. The stale -0.3 would show in the result if
    // the lag still blended in its old value.
    lags[1] = -0.3f;
    const std::vector<ModRoute> routes { { (int) ModSource::modWheel, coarse, 0.5f },
                                         { (int) ModSource::pitchBend, cutoff, 1.0f, true, false, viaSmooth, 0.0f } };
    // SMOOTH with amount 0 follows at once and stores what it passed on.
    EXPECT_FLOAT_EQ (evaluate (routes, values, nullptr, lags.data(), 0.01)[(size_t) cutoff], 0.7f);
    EXPECT_FLOAT_EQ (lags[1], 0.7f);

    // With no elapsed time even a slow lag takes the value.
    const std::vector<ModRoute> slow { { (int) ModSource::pitchBend, cutoff, 0.5f, true, false, viaSlow, 1.0f } };
    lags[0] = 0.9f;
    values[(size_t) ModSource::pitchBend] = -0.4f;
    EXPECT_FLOAT_EQ (evaluate (slow, values, nullptr, lags.data(), 0.0)[(size_t) cutoff], -0.2f);
    // The lag stores the source value before depth: -0.4 is kept, although the target received
    // -0.4 * 0.5 = -0.2.
    EXPECT_FLOAT_EQ (lags[0], -0.4f);
}
