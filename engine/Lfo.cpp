/*
 * Turns an LFO phase into a wave value, drives the random waves and converts a fade setting to
 * samples. seed fills rngState, held and next; stepRandom draws through takeRandomStep when the
 * step index changes, and shapeValue only reads the pair. A caller therefore brings the steps up
 * to date before it asks for wave 5 or 6.
 */
#include "engine/Lfo.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr uint32_t seedMix = 625341585u;
constexpr float randomScale = 1.0f / 2147483648.0f;  // 2^-31
constexpr int64_t maxStepsPerJump = 8;
constexpr double twoPi = 6.283185307179586;
constexpr double fullFadeFreeSeconds = 2.0;
constexpr double beatsPerFadeBar = 4.0;
constexpr double fallbackTempo = 120.0;

uint32_t xorshift (uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

float toRandomValue (uint32_t s) noexcept
{
    // Read as signed, the word covers -1 to 1: 0x80000000 gives -1.
    return (float) (int32_t) s * randomScale;
}
} // namespace

float LfoState::shapeValue (int wave, double p) const noexcept
{
    const double x = p - std::floor (p);
    switch (wave)
    {
        case 0: return (float) std::sin (twoPi * x);
        case 1:
        {
            // The quarter shift starts the triangle at 0, rising: x = 0.25 gives 1 and x = 0.75
            // gives -1.
            const double y = x + 0.25;
            return (float) (1.0 - 4.0 * std::abs (y - std::floor (y) - 0.5));
        }
        case 2: return (float) (2.0 * x - 1.0);
        case 3: return (float) (1.0 - 2.0 * x);
        case 4: return x < 0.5 ? 1.0f : -1.0f;
        case 5: return held;
        case 6: return held + (next - held) * (float) x;
        default: return 0.0f;
    }
}

void LfoState::takeRandomStep() noexcept
{
    rngState = xorshift (rngState);
    held = next;
    next = toRandomValue (rngState);
    ++steps;
}

void LfoState::stepRandom (int64_t stepIndex) noexcept
{
    if (! seeded)
    {
        lastStep = stepIndex;
        seeded = true;
        return;
    }
    if (stepIndex == lastStep)
        return;
    int64_t count = stepIndex - lastStep;
    if (count < 0)
        count = 1;
    count = std::min (count, maxStepsPerJump);
    for (int64_t i = 0; i < count; ++i)
        takeRandomStep();
    lastStep = stepIndex;
}

void LfoState::seed (uint32_t hash) noexcept
{
    uint32_t s = hash ^ seedMix;
    // Xorshift maps 0 to 0, so a zero state would never leave it.
    if (s == 0)
        s = 1;
    s = xorshift (s);
    held = toRandomValue (s);
    s = xorshift (s);
    next = toRandomValue (s);
    rngState = s;
}

void LfoState::restart (uint32_t hash, float fadeLevel) noexcept
{
    phase = 0.0;
    fade = fadeLevel;
    steps = 0;
    // The next stepRandom then adopts its index without drawing, which keeps the seeded pair.
    seeded = false;
    lastStep = 0;
    seed (hash);
}

float lfoFadeSamples (double fadePercent, bool sync, double hostBpm, double sampleRate) noexcept
{
    const double a = std::clamp (fadePercent / 100.0, 0.0, 1.0);
    const double tempo = hostBpm > 1.0 ? hostBpm : fallbackTempo;
    // At 50 percent, synced at 120 bpm, this is 0.5 * 4 * 60 / 120 = 1 second.
    const double seconds = sync ? a * beatsPerFadeBar * 60.0 / tempo : a * fullFadeFreeSeconds;
    return (float) (sampleRate * seconds);
}
} // namespace vt
