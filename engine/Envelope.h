#pragma once

#include <cstdint>

namespace vt
{
// One ADSR envelope of a voice: a straight attack, then exponential decay, sustain and release.
struct Envelope
{
    enum Stage : int32_t { idle = 0, attackStage = 1, decayStage = 2, sustainStage = 3, releaseStage = 4 };

    float attack = 0.01f;     // seconds, at least 0
    float decay = 0.5f;       // seconds to fall 60 dB toward the sustain level
    float sustain = 1.0f;     // 0..1
    float release = 0.5f;     // seconds to fall 60 dB, at least 0.01
    double sampleRate = 44100.0;
    int32_t stage = idle;
    float level = 0.0f;
    float attackSamples = 0.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;
    float sustainCoef = 0.0f;
    float sustainLevel = 1.0f;

    // Recomputes the coefficients from the four settings and sampleRate.
    void update() noexcept;

    // Stores the four settings and recomputes the coefficients.
    void set (float attackSeconds, float decaySeconds, float sustainLevel01, float releaseSeconds) noexcept;

    void prepare (double rate) noexcept;

    // Attack from level 0.
    void start() noexcept;

    // Release from any stage but idle.
    void noteOff() noexcept;

    // One sample.
    void step() noexcept
    {
        switch (stage)
        {
            case attackStage: stepAttack(); break;
            case decayStage:
                level = sustainLevel + (level - sustainLevel) * decayCoef;
                if (level - sustainLevel < settleDistance && sustainLevel - level < settleDistance)
                {
                    level = sustainLevel;
                    stage = sustainStage;
                }
                break;
            case sustainStage: level = sustainLevel + (level - sustainLevel) * sustainCoef; break;
            case releaseStage:
                level *= releaseCoef;
                if (level < idleLevel)
                {
                    level = 0.0f;
                    stage = idle;
                }
                break;
            default: level = 0.0f; break;
        }
    }

    static constexpr float settleDistance = 1.0e-4f;
    static constexpr float idleLevel = 1.0e-5f;

private:
    void stepAttack() noexcept;

    // The attack line is counted in whole samples from where it began, so its length does not drift
    // with float rounding; a level set from outside restarts the line from that level.
    float attackFrom = 0.0f;
    double attackCount = 0.0;
    float attackWritten = -1.0f;
};
} // namespace vt
