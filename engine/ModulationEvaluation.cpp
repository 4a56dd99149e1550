/*
 * Computes what the routes add to each target. For each active route, evaluateRoutes fetches the
 * source value, maps it to the route's polarity, quantises it, applies a lag or a via source, and
 * adds the result times depth to the target's offset. Offsets accumulate, so the caller clears
 * them first. The only state is the lags array, indexed by route slot, which the caller keeps
 * between calls.
 */
#include "engine/ModulationEvaluation.h"
#include "engine/RouteTable.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double smoothLagSeconds = 0.5;  // SMOOTH: T = 0.5 a^2
constexpr double slowFallSeconds = 4.0;   // SLOW falling: T = 4 a^2
constexpr double slowRiseSeconds = 0.01;  // SLOW rising

int octavesOf (int scaleOct) noexcept
{
    return std::clamp (scaleOct, 1, maxScaleOctaves);
}

int pitchClass (int n) noexcept
{
    // The remainder of a negative number is negative in C++; adding 12 turns -1 into 11, the note
    // below the root.
    return ((n % 12) + 12) % 12;
}

uint16_t maskOf (int scale) noexcept
{
    // A mask of 0 tells both scale quantisers to return the value unchanged.
    return scale >= 1 && scale < numScales ? scaleTable[(size_t) scale].mask : 0;
}

// Nearest note to e among r - 12 .. r + 13 (r = floor(e)) that passes the filter; ties to the lower.
template <typename Allowed>
int nearestNote (double e, uint16_t mask, Allowed allowed) noexcept
{
    const int r = (int) std::floor (e);
    double nearest = 1.0e9;
    int note = 0;
    for (int n = r - 12; n <= r + 13; ++n)
    {
        if ((mask & (1u << pitchClass (n))) == 0 || ! allowed (n))
            continue;
        const double distance = std::abs ((double) n - e);
        if (distance < nearest)
        {
            nearest = distance;
            note = n;
        }
    }
    return note;
}
} // namespace

float quantiseSteps (float x, int steps, bool bipolar) noexcept
{
    if (steps < 1)
        return x;
    const float n = (float) steps;
    // Bipolar values round to the nearest step, so with 4 steps 0.3 becomes 0.25. The negated test
    // also sends negative values and NaN this way.
    if (bipolar || ! (x >= 0.0f))
        return std::round (n * x) / n;
    // Unipolar values fall into equal bands: 4 steps give 0, 0.25, 0.5 and 0.75, and the minimum
    // keeps x = 1 in the top band.
    return std::min (n - 1.0f, std::floor (n * x)) / n;
}

float quantiseToScale (float x, int scale, int scaleOct) noexcept
{
    const auto mask = maskOf (scale);
    if (mask == 0 || std::isnan (x))
        return x;
    const double s = 12.0 * octavesOf (scaleOct);
    // Beyond one octave past the span every candidate clamps to +-1 anyway; the limit keeps floor() in range.
    const double e = std::clamp (s * (double) x, -s - 12.0, s + 12.0);
    // In Major over one octave, x = 0.5 is 6 semitones; 5 and 7 are equally near, so the result is
    // 5 / 12.
    const int n = nearestNote (e, mask, [] (int) { return true; });
    return (float) std::clamp ((double) n / s, -1.0, 1.0);
}

float quantisePitchToScale (float x, int scale, int scaleOct, float span, float window) noexcept
{
    const auto mask = maskOf (scale);
    if (mask == 0 || ! (span > 0.0f) || std::isnan (x))
        return x;
    const double s = 12.0 * octavesOf (scaleOct);
    const double h = std::max (0.0, (double) window);
    const double l = std::min (h, s);
    // Limits the position to the smaller of the scale's octaves and the target's window. The
    // result is divided by span instead, so at depth 1 the offset lands on whole semitones: note 5
    // on coarse gives 5 / 48.
    const double c = std::clamp (s * (double) x, -l, l);
    const int n = nearestNote (c, mask, [s, h] (int note)
    {
        const double a = std::abs ((double) note);
        return a <= s + 0.001 && a <= h + 0.001;
    });
    return (float) std::clamp ((double) n / (double) span, -1.0, 1.0);
}

float quantiseRouteValue (float x, const ModRoute& route) noexcept
{
    if (route.quant >= 1)
        return quantiseSteps (x, route.quant, route.bipolar);
    if (route.scale < 1)
        return x;
    if (route.target == (int) ModTarget::coarse)
        return quantisePitchToScale (x, route.scale, route.scaleOct, coarseSpanSemitones, coarseWindowSemitones);
    if (route.target == (int) ModTarget::fine)
        return quantisePitchToScale (x, route.scale, route.scaleOct, fineSpanSemitones, fineWindowSemitones);
    return quantiseToScale (x, route.scale, route.scaleOct);
}

void evaluateRoutes (const ModRoute* routes, int count, const float* values, const float* weights, float* lags,
                     double dt, float* offsets) noexcept
{
    if (routes == nullptr)
        return;
    count = std::min (count, maxModRoutes);
    for (int i = 0; i < count; ++i)
    {
        const auto& route = routes[i];
        // A skipped route leaves its lag untouched and carries on from that value once unmuted.
        if (route.muted || route.source < 0 || route.source >= numModSources || route.target < 0
            || route.target >= numModTargets)
            continue;

        float x = values[route.source];
        if (! route.bipolar)
        {
            const float w = weights != nullptr ? weights[route.source] : 1.0f;
            x = (w + x) * 0.5f;
        }
        x = quantiseRouteValue (x, route);

        float depth = route.depth;
        if (isLagVia (route.via))
        {
            const double a = std::clamp ((double) route.viaAmount, 0.0, 1.0);
            double t = (route.via == viaSmooth ? smoothLagSeconds : slowFallSeconds) * a * a;
            const float m = lags[i];
            // With no elapsed time or no lag length, x goes straight to the target value, so a
            // voice starts without a glide.
            if (t > 0.0 && dt > 0.0)
            {
                if (route.via == viaSlow && x > m)
                    t = slowRiseSeconds;
                // The exponential makes the glide independent of block length: for t = 0.5, a dt
                // of 0.01 covers about 2 percent of the gap. Quantising came earlier, so the lag
                // smooths the steps too.
                x = m + (float) (1.0 - std::exp (-dt / t)) * (x - m);
            }
            lags[i] = x;
        }
        else if (isSourceVia (route.via))
        {
            const float s = std::clamp (values[route.via] * 0.5f + 0.5f, 0.0f, 1.0f);
            // Fades between full depth and depth scaled by the source: with viaAmount 0.6 and s =
            // 0.5 the factor is 0.4 + 0.3 = 0.7.
            depth *= 1.0f - route.viaAmount + route.viaAmount * s;
        }

        offsets[route.target] += depth * x;
    }
}

void evaluateRoutes (const RouteTable* table, const float* values, const float* weights, float* lags, double dt,
                     float* offsets) noexcept
{
    if (table != nullptr)
        evaluateRoutes (table->routes, table->count, values, weights, lags, dt, offsets);
}
} // namespace vt
