#pragma once

namespace vt
{
// Whether Shift is held at this moment, also while an external file drag is in progress. On Linux JUCE
// refreshes only the mouse-button bits of its real-time modifiers, so the key state comes from the X
// pointer query there; where no display answers, Shift counts as up.
bool isShiftKeyDown();
} // namespace vt
