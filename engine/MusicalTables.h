#pragma once

#include <array>

namespace vt
{
struct SyncLength
{
    double length;   // bars when inBars, else quarter-note beats
    bool inBars;
    const char* label;
};

struct LfoDivision
{
    const char* label;
    float bars;      // a bar being four beats
};

extern const std::array<SyncLength, 17> syncLengthTable;
// Rows of syncLengthTable offered when "syncEven" is on.
extern const std::array<int, 9> syncEvenRows;
extern const std::array<LfoDivision, 23> lfoDivisionTable;
extern const std::array<const char*, 7> lfoWaveNames;
} // namespace vt
