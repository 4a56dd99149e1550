#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vt
{
// One voice row as plain values, for the writer to fill and the reader to copy into its views.
struct VoiceDisplayValues
{
    int32_t state = 0;          // 0 idle, 1 playing, 2 releasing
    int32_t method = 0;
    int32_t note = 60;
    float onsetTime = -1.0f;    // seconds into the attack model, -1 outside it
    float movementPos = 0.0f;   // frame position / frames of the method
    int32_t cyclesDone = 0;
    float sinceNoteOn = 0.0f;   // seconds
    float loopTime = 0.0f;      // seconds in the steady part
    float loopPos = 0.0f;       // loop position / loop length

    bool operator== (const VoiceDisplayValues&) const = default;
};

// One of the 32 rows the engine publishes after every chunk. The audio thread writes it and the editor
// reads it without a lock; every field is its own relaxed atomic, so a reader may see a row that mixes
// two chunks (one frame of display) but never a torn value.
struct VoiceDisplay
{
    std::atomic<int32_t> state { 0 };
    std::atomic<int32_t> method { 0 };
    std::atomic<int32_t> note { 60 };
    std::atomic<float> onsetTime { -1.0f };
    std::atomic<float> movementPos { 0.0f };
    std::atomic<int32_t> cyclesDone { 0 };
    std::atomic<float> sinceNoteOn { 0.0f };
    std::atomic<float> loopTime { 0.0f };
    std::atomic<float> loopPos { 0.0f };

    void store (const VoiceDisplayValues& v) noexcept
    {
        constexpr auto r = std::memory_order_relaxed;
        state.store (v.state, r);
        method.store (v.method, r);
        note.store (v.note, r);
        onsetTime.store (v.onsetTime, r);
        movementPos.store (v.movementPos, r);
        cyclesDone.store (v.cyclesDone, r);
        sinceNoteOn.store (v.sinceNoteOn, r);
        loopTime.store (v.loopTime, r);
        loopPos.store (v.loopPos, r);
    }

    VoiceDisplayValues load() const noexcept
    {
        constexpr auto r = std::memory_order_relaxed;
        return { state.load (r), method.load (r), note.load (r), onsetTime.load (r), movementPos.load (r),
                 cyclesDone.load (r), sinceNoteOn.load (r), loopTime.load (r), loopPos.load (r) };
    }
};

// The engine's display block: the watched voice with its live band levels and filter values. The watched
// voice writes the levels and filter values on whichever thread renders it; the editor reads them
// without a lock. All relaxed: each value stands alone.
struct alignas (64) EngineDisplay
{
    static constexpr int maxBands = 48;

    std::atomic<int32_t> watchedVoice { -1 };
    std::array<std::atomic<float>, maxBands> bandLevelsLeft {};
    std::array<std::atomic<float>, maxBands> bandLevelsRight {};
    std::atomic<int32_t> bandCount { 0 };
    std::atomic<bool> bandsFresh { false };
    std::atomic<bool> bandsFreshLatched { false };
    std::atomic<bool> filterFresh { false };
    std::atomic<bool> filterFreshLatched { false };
    std::atomic<float> liveCutoffHz { 1000.0f };
    std::atomic<float> liveResonance { 0.0f };
};
} // namespace vt
