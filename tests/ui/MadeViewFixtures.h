// Made sounds for the made-view tests: one really made by MAKE from a rendered instrument note, small hand-made
// ones, damaged copies as a project from elsewhere could hold, and 32 sounding voices.
#pragma once

#include "making/MakeLoops.h"
#include "support/LoopSetBuilder.h"
#include "support/RenderedNotes.h"
#include "ViewTestKit.h"
#include <functional>
#include <limits>

namespace vt::test
{
// A sound made by MAKE from 0.8 s of a rendered trumpet note; null with the reason when none was made.
// Only a machine without the note renderer may skip (whyNotHere); a note that renders but does not make is a
// fault of MAKE and fails (whyNot).
inline std::shared_ptr<const LoopSet> madeFromRenderedNote (juce::String& whyNotHere, juce::String& whyNot)
{
    static juce::String failure;
    static const std::shared_ptr<const LoopSet> made = [] () -> std::shared_ptr<const LoopSet> {
        if (RenderedNotes::unavailableReason().isNotEmpty())
            return nullptr;
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> audio;
        if (failure = RenderedNotes::render ({ { 56, 65, 1.0 } }, 1.5, rate, audio); failure.isNotEmpty())
            return nullptr;
        const auto snippet = RenderedNotes::cut (audio, 0, (int) (0.8 * rate));
        auto sound = makeLoops (snippet, rate, nullptr, &failure, nullptr, 4, -1.0, nullptr);
        if (sound == nullptr && failure.isEmpty())
            failure = "MAKE gave no sound and no reason";
        return sound;
    }();
    whyNotHere = RenderedNotes::unavailableReason();
    whyNot = failure;
    return made;
}

// Method 1 moves over 6 frames in 3 bands; the onset has 10 frames in 2 bands.
inline std::shared_ptr<LoopSet> smallMovingSound()
{
    MethodSpec moving;
    moving.bands = 3;
    moving.frames = 6;
    moving.envelope = [] (int f, int b) { return 0.5f + 0.25f * (float) ((f + b) % 3); };
    OnsetSpec attack;
    attack.bands = 2;
    attack.frames = 10;
    attack.taperFrames = 3;
    attack.shape = [] (int f, int) { return 2.0f - 0.15f * (float) f; };
    auto sound = LoopSetBuilder().loopLength (512).pitch (220.0).method (1, moving).plainMethod (0).onset (attack).build();
    for (auto& m : sound->methods)
        if (m.available)
        {
            m.spectrumDb.assign (64, -20.0f);
            m.harmonicDb = { -10.0f, -20.0f, -30.0f };
        }
    return sound;
}

struct Damage
{
    const char* name;
    std::function<void (LoopSet&)> apply;
};

// Damaged copies: every table shorter than its counts promise, and frame lengths that are not positive.
inline std::vector<Damage> damages()
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    return {
        { "envelope cut short", [] (LoopSet& s) { s.methods[1].envelope.resize (4); } },
        { "envelope empty", [] (LoopSet& s) { s.methods[1].envelope.clear(); } },
        { "onset shape cut short", [] (LoopSet& s) { s.onset.shape.resize (3); } },
        { "onset shape empty", [] (LoopSet& s) { s.onset.shape.clear(); } },
        { "band without loops", [] (LoopSet& s) { s.methods[1].bandLoops[1].clear(); } },
        { "band loop of no channels", [] (LoopSet& s) { s.methods[1].bandLoops[0].front().setSize (0, 512); } },
        { "band loop of 3 samples", [] (LoopSet& s) {
             auto& loop = s.methods[1].bandLoops[2].front();
             loop.setSize (2, 3);
             loop.clear();
         } },
        { "mono band loop", [] (LoopSet& s) { s.methods[1].bandLoops[0].front().setSize (1, 512, true); } },
        { "band edges missing", [] (LoopSet& s) { s.methods[1].bandLowHz.resize (1); } },
        { "band levels missing", [] (LoopSet& s) { s.methods[1].bandLevelDb.clear(); } },
        { "frame 0 s", [] (LoopSet& s) { s.methods[1].frameSeconds = 0.0; s.onset.frameSeconds = 0.0; } },
        { "frame negative", [] (LoopSet& s) { s.methods[1].frameSeconds = -0.01; s.onset.frameSeconds = -0.005; } },
        { "frame NaN", [nan] (LoopSet& s) { s.methods[1].frameSeconds = nan; s.onset.frameSeconds = nan; } },
        { "more frames than the tables", [] (LoopSet& s) { s.methods[1].numFrames = 40; s.onset.numFrames = 40; } },
        { "more onset bands than the method", [] (LoopSet& s) { s.methods[1].bandLoops.resize (1); } },
    };
}

// Every voice sounding method `method`: a spread of notes, some in their onset, some releasing.
inline VoiceRows soundingRows (int method, float onsetSeconds)
{
    auto rows = idleRows();
    for (int i = 0; i < (int) rows.size(); ++i)
    {
        auto& r = rows[(size_t) i];
        r.state = i % 5 == 4 ? 2 : 1;
        r.method = method;
        r.note = 36 + 2 * i;
        r.sinceNoteOn = 0.02f * (float) i;
        r.onsetTime = i % 4 == 0 && onsetSeconds > 0.0f ? onsetSeconds * (float) i / 40.0f : -1.0f;
        r.movementPos = (float) i / 32.0f;
        r.cyclesDone = i % 3;
        r.loopTime = 0.1f * (float) i;
        r.loopPos = (float) ((i * 7) % 32) / 32.0f;
    }
    return rows;
}

inline bool finitePoints (const std::vector<juce::Point<float>>& points)
{
    return std::all_of (points.begin(), points.end(), [] (auto p) { return std::isfinite (p.x) && std::isfinite (p.y); });
}
} // namespace vt::test
