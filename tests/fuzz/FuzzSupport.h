#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What every fuzz target shares: JUCE set up once, a check that stops the run, and a seed mode (the
// environment variable VT_FUZZ_SEEDS names a folder: the target writes its seeds there and exits).
namespace vt::fuzz
{
[[noreturn]] void fail (const char* condition, const char* file, int line);

// Called once before the first input, after JUCE is set up.
void setUp();

// Valid inputs and the hostile ones earlier faults came from, all made here, never committed.
void writeSeeds (const juce::File& folder);

void writeSeed (const juce::File& folder, const juce::String& name, const void* data, size_t size);
void writeSeed (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& data);
void writeSeed (const juce::File& folder, const juce::String& name, const std::string& text);

// XML texts that once looped or read past the input in JUCE's parser, named for the seed files.
std::vector<std::pair<juce::String, std::string>> hostileXmlTexts();

// One input, run after setUp.
void run (const uint8_t* data, size_t size);
} // namespace vt::fuzz

// A broken rule: libFuzzer keeps the input as a crash.
#define VT_FUZZ_CHECK(condition) ((condition) ? (void) 0 : vt::fuzz::fail (#condition, __FILE__, __LINE__))
