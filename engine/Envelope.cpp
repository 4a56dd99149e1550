/*
 * Turns the envelope's times into per-sample factors and runs the attack line, while the inline
 * step applies those factors in the other stages. Times count in samples, so update must follow a
 * change of rate or setting.
 */
#include "engine/Envelope.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr float minus60dB = 0.001f;
constexpr float sustainFollowSeconds = 0.015f;
} // namespace

void Envelope::update() noexcept
{
    const float sr = (float) sampleRate;
    const float previousAttack = attackSamples;
    attackSamples = std::max (0.0f, sr * attack);
    // Multiplied once per sample, this factor reaches 0.001, or -60 dB, after the decay time:
    // 22050 samples for 0.5 s at 44100 Hz. The floor of one sample avoids dividing by zero.
    decayCoef = std::pow (minus60dB, 1.0f / std::max (1.0f, sr * decay));
    releaseCoef = std::pow (minus60dB, 1.0f / std::max (1.0f, sr * release));
    sustainCoef = std::pow (minus60dB, 1.0f / std::max (1.0f, sr * sustainFollowSeconds));
    sustainLevel = std::clamp (sustain, 0.0f, 1.0f);

    // A new attack time bends the line at the current level instead of jumping.
    if (stage == attackStage && attackSamples != previousAttack)
        attackWritten = -1.0f;
}

void Envelope::set (float attackSeconds, float decaySeconds, float sustainLevel01, float releaseSeconds) noexcept
{
    attack = attackSeconds;
    decay = decaySeconds;
    sustain = sustainLevel01;
    release = releaseSeconds;
    update();
}

void Envelope::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    update();
}

void Envelope::start() noexcept
{
    stage = attackStage;
    level = 0.0f;
    attackWritten = -1.0f;
}

void Envelope::noteOff() noexcept
{
    if (stage != idle)
        stage = releaseStage;
}

void Envelope::stepAttack() noexcept
{
    if (attackSamples <= 0.0f || level >= 1.0f)
    {
        level = 1.0f;
        stage = decayStage;
        return;
    }
    // A mismatch means the level or attack time changed, or the attack just started. The line then
    // restarts here at the full slope, so from 0.5 it needs half the attack samples.
    if (level != attackWritten)
    {
        attackFrom = level;
        attackCount = 0.0;
    }
    attackCount += 1.0;
    level = (float) ((double) attackFrom + attackCount / (double) attackSamples);
    if (level >= 1.0f)
    {
        level = 1.0f;
        stage = decayStage;
        return;
    }
    attackWritten = level;
}
} // namespace vt
