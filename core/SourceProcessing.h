#pragma once

#include "core/SourceSet.h"

namespace vt
{
// Length of the linear ramps around a normalised selection.
inline constexpr double normaliseRampSeconds = 0.005;

// The processed copy of a loaded set: normalised (whole, or a selection with ramps, always on the
// un-reversed timeline), then reversed. Every entry gets the same gain, taken from the loudest of
// them. Returns the loaded set itself when it is null or nothing is to be done.
std::shared_ptr<SourceSet> makeProcessedSource (std::shared_ptr<SourceSet> loaded, bool reversed,
                                                const NormaliseSettings& settings);
} // namespace vt
