/*
 * Constant tables of synced note lengths, LFO divisions and LFO wave names, of which syncEvenRows
 * refers to syncLengthTable by row position, so those two must change together.
 */
#include "engine/MusicalTables.h"

namespace vt
{
const std::array<SyncLength, 17> syncLengthTable { {
    { 16.0, true, "16 BARS" }, { 8.0, true, "8 BARS" }, { 4.0, true, "4 BARS" }, { 2.0, true, "2 BARS" },
    { 1.0, true, "1 BAR" }, { 3.0, false, "1/2D" }, { 2.0, false, "1/2" }, { 1.5, false, "1/4D" },
    { 4.0 / 3.0, false, "1/2T" }, { 1.0, false, "1/4" }, { 0.75, false, "1/8D" }, { 2.0 / 3.0, false, "1/4T" },
    { 0.5, false, "1/8" }, { 0.375, false, "1/16D" }, { 1.0 / 3.0, false, "1/8T" }, { 0.25, false, "1/16" },
    { 1.0 / 6.0, false, "1/16T" },
} };

// Skips the dotted and triplet rows: 0 to 4 are the whole-bar lengths, then 6, 9, 12 and 15 are
// 1/2, 1/4, 1/8 and 1/16.
const std::array<int, 9> syncEvenRows { 0, 1, 2, 3, 4, 6, 9, 12, 15 };

// Dotted is 1.5 times and triplet two thirds of the plain length, so 1/4D is 0.375 bars.
const std::array<LfoDivision, 23> lfoDivisionTable { {
    { "8 bars", 8.0f }, { "6 bars", 6.0f }, { "5 bars", 5.0f }, { "4 bars", 4.0f }, { "3 bars", 3.0f },
    { "2 bars", 2.0f }, { "1.5 bars", 1.5f }, { "1 bar", 1.0f }, { "1/2", 0.5f }, { "1/2D", 0.75f },
    { "1/2T", 1.0f / 3.0f }, { "1/4", 0.25f }, { "1/4D", 0.375f }, { "1/4T", 1.0f / 6.0f }, { "1/8", 0.125f },
    { "1/8D", 0.1875f }, { "1/8T", 1.0f / 12.0f }, { "1/16", 0.0625f }, { "1/16D", 0.09375f },
    { "1/16T", 1.0f / 24.0f }, { "1/32", 0.03125f }, { "1/32D", 0.046875f }, { "1/32T", 1.0f / 48.0f },
} };

const std::array<const char*, 7> lfoWaveNames { "Sine", "Tri", "Saw", "Ramp", "Square", "S&H", "Random" };
} // namespace vt
