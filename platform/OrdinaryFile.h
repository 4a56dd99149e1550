#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// True when the file exists and is an ordinary file: not a folder, a named pipe or a device, which would block
// or mislead whoever reads it. The path is handed to the system whole, whatever its characters.
bool isOrdinaryFile (const juce::File& file);
} // namespace vt
