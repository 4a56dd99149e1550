#pragma once

#include <algorithm>
#include <cstdint>

namespace vt
{
// The 32-bit xorshift of the voices' curves and drift; the state is never 0.
inline uint32_t xorshiftStep (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// One xorshift draw in 0..1.
inline double xorshiftUnit (uint32_t& state) noexcept
{
    constexpr double scale = 1.0 / 4294967295.0;
    return (double) xorshiftStep (state) * scale;
}

// The points and durations of the smooth random curves.
inline constexpr float curvePointRange = 0.9f;
inline constexpr double curveMinSeconds = 2.0;
inline constexpr double curveSpanSeconds = 2.0;

inline float drawCurvePoint (uint32_t& state) noexcept
{
    return (float) (2.0 * xorshiftUnit (state) - 1.0) * curvePointRange;
}

inline float drawCurveSeconds (uint32_t& state) noexcept
{
    return (float) (curveSpanSeconds * xorshiftUnit (state) + curveMinSeconds);
}

inline int32_t curveSegmentSamples (float seconds, double sampleRate) noexcept
{
    // Also guards a rate so high that the length would not fit.
    constexpr double longest = 1.0e9;
    return (int32_t) std::clamp ((double) seconds * sampleRate, 1.0, longest);
}

// Sets a curve up from four points and three durations drawn in that order; value = p1.
template <typename Curve>
void startCurve (Curve& c, uint32_t& state, double sampleRate) noexcept
{
    c.p0 = drawCurvePoint (state);
    c.p1 = drawCurvePoint (state);
    c.p2 = drawCurvePoint (state);
    c.p3 = drawCurvePoint (state);
    c.d0 = drawCurveSeconds (state);
    c.d1 = drawCurveSeconds (state);
    c.d2 = drawCurveSeconds (state);
    c.segmentLength = curveSegmentSamples (c.d1, sampleRate);
    c.value = c.p1;
}

// Moves a curve on by one segment: a new last point and duration.
template <typename Curve>
void nextCurveSegment (Curve& c, uint32_t& state, double sampleRate) noexcept
{
    c.p0 = c.p1;
    c.p1 = c.p2;
    c.p2 = c.p3;
    c.d0 = c.d1;
    c.d1 = c.d2;
    c.p3 = drawCurvePoint (state);
    c.d2 = drawCurveSeconds (state);
    c.segmentLength = curveSegmentSamples (c.d1, sampleRate);
}

// The curve's value at a position inside its segment: a Hermite segment with non-uniform
// Catmull-Rom tangents, clamped to -1..1.
template <typename Curve>
float curveValueAt (const Curve& c, int32_t position) noexcept
{
    const float t = (float) position / (float) c.segmentLength;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    const float h01 = 3.0f * t2 - 2.0f * t3;
    const float h10 = t3 - 2.0f * t2 + t;
    const float h11 = t3 - t2;
    const float m1 = (c.p2 - c.p0) / (c.d0 + c.d1);
    const float m2 = (c.p3 - c.p1) / (c.d1 + c.d2);
    const float v = h00 * c.p1 + h01 * c.p2 + h10 * c.d1 * m1 + h11 * c.d1 * m2;
    return std::clamp (v, -1.0f, 1.0f);
}
} // namespace vt
