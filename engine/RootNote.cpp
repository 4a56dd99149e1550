/*
 * Turns a method's measured root frequency into a MIDI note and decides between it, the suggested
 * root and the set note. The same measured root also decides whether snapping applies.
 */
#include "engine/RootNote.h"
#include "engine/EngineParams.h"
#include "making/Method.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double referenceHz = 440.0;
constexpr double referenceNote = 69.0;

// Needs a frequency above 0. The result can leave the MIDI range: 20000 Hz gives 135.
long unclampedNoteFor (double hz) noexcept
{
    return std::lround (12.0 * std::log2 (hz / referenceHz) + referenceNote);
}

bool hasRoot (const Method& method) noexcept
{
    // A root that is not a finite number above 0 counts as none.
    return method.rootHz > 0.0 && std::isfinite (method.rootHz);
}
} // namespace

int nearestNoteFor (double hz) noexcept
{
    return (int) std::clamp (unclampedNoteFor (hz), 0L, 127L);
}

int rootNoteFor (const Method& method, const EngineParams& params) noexcept
{
    if (! params.rootAuto)
        return params.rootNote;
    // A negative suggestion means there is none.
    if (params.suggestedRoot >= 0)
        return params.suggestedRoot;
    if (hasRoot (method))
        return nearestNoteFor (method.rootHz);
    return params.rootNote;
}

bool isSnapActive (const Method& method, const EngineParams& params) noexcept
{
    if (! params.snap || ! hasRoot (method))
        return false;
    if (params.suggestedRoot < 0)
        return true;
    // The second modulo keeps negative notes in 0..11, so -1 gives 11. The unclamped note is used
    // because clamping 135 to 127 would change its class from 3 to 7.
    const auto pitchClass = [] (long note) { return ((note % 12) + 12) % 12; };
    return pitchClass (unclampedNoteFor (method.rootHz)) == pitchClass (params.suggestedRoot);
}
} // namespace vt
