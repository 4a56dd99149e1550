#pragma once

namespace vt
{
struct Method;
struct EngineParams;

// The MIDI note nearest to a frequency, clamped to 0..127.
int nearestNoteFor (double hz) noexcept;

// The MIDI note at which a method plays at its own pitch: the "rootNote" parameter, or with "rootAuto"
// the suggested root, else the note of the method's measured root.
int rootNoteFor (const Method& method, const EngineParams& params) noexcept;

// Whether the pitch is pulled to the nearest equal-tempered note: "snap" is on, the method has a root,
// and the suggested root (when there is one) names the same pitch class as the measured root.
bool isSnapActive (const Method& method, const EngineParams& params) noexcept;
} // namespace vt
