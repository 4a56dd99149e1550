#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <string>

namespace vt
{
enum class OrdinaryFileRead
{
    ok,
    notOpened,
    notOrdinary, // a folder, a named pipe, a device
    tooLarge,
    notRead,
};

// Reads a whole ordinary file of at most maxBytes. The open never blocks (a named pipe would wait in it for a
// writer that never comes) and the kind and size are checked on the opened file before anything is read.
// bytes is empty unless the result is ok.
OrdinaryFileRead readOrdinaryFile (const juce::String& path, long long maxBytes, std::string& bytes);

// The same open and checks, but a longer file gives its first maxBytes instead of tooLarge.
OrdinaryFileRead readOrdinaryFileStart (const juce::String& path, long long maxBytes, std::string& bytes);

// A stream over an ordinary file, opened and checked as readOrdinaryFile does, for files read in pieces (a
// preset, a recording). Null otherwise, with the reason in why when it is given.
std::unique_ptr<juce::InputStream> openOrdinaryFile (const juce::File& file, OrdinaryFileRead* why = nullptr);

// True when the file exists and is an ordinary file: not a folder, a named pipe or a device, which would block
// or mislead whoever reads it. The path is handed to the system whole, whatever its characters.
bool isOrdinaryFile (const juce::File& file);
} // namespace vt
