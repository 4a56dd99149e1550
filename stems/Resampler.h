#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace vt
{
// Input samples converted per block; a block takes well under a millisecond, so a stop is seen at once.
constexpr int resampleBlockSamples = 1 << 15;

// Called after each block with the output samples written so far; false stops the conversion.
using ResampleBlockDone = std::function<bool (size_t written)>;

// One channel converted between sample rates by a resampling library: the output is aligned with the
// input (no delay) and lround(count * toRate / fromRate) samples long; a copy when the rates agree or one
// of them is not positive. False, with out emptied, when afterBlock stopped it or the library failed.
bool resampleChannel (const float* samples, int count, double fromRate, double toRate, std::vector<float>& out,
                      const ResampleBlockDone& afterBlock = {});

// The same without a stop.
std::vector<float> resampleForModel (const float* samples, int count, double fromRate, double toRate);
} // namespace vt
