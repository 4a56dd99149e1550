#pragma once

#include "making/Measured.h"
#include "making/Method.h"
#include "making/MethodNames.h"
#include "making/Onset.h"
#include "making/SnippetPart.h"
#include <array>

namespace vt
{
// Method indices, in the order of the "method" parameter's choices.
enum class LoopMethod : int
{
    FrozenTone = 0,
    MovingFrozenTone,
    HarmonicsPlusRemainder,
    MovingHarmonics
};

inline constexpr int numLoopMethods = 4;

// The made sound, shared by std::shared_ptr and never changed once published, so any thread holding a
// reference reads it without locks.
struct LoopSet
{
    juce::String sourceId;
    juce::String recording;
    double attackEndByHand = -1.0;   // seconds on the recording; negative: found automatically
    bool recordingReversed = false;
    bool recordingNormalised = false;
    double normaliseFrom = 0.0;
    double normaliseTo = 0.0;
    double snippetStart = 0.0;
    double snippetEnd = 0.0;
    std::vector<SnippetPart> parts;  // empty for a single snippet
    bool samePitch = false;
    Measured measured;
    std::array<Method, numLoopMethods> methods;
    Onset onset;

    // The method at index when it can be played, else null.
    const Method* playableMethod (int index) const noexcept
    {
        if (index < 0 || index >= numLoopMethods)
            return nullptr;
        const auto& m = methods[(size_t) index];
        return m.isPlayable() ? &m : nullptr;
    }
};
} // namespace vt
