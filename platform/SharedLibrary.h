#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// Run-time loading of a shared library that stays loaded for the rest of the process: stands in for
// juce::DynamicLibrary, which closes its module when it is destroyed.
namespace sharedLibrary
{
// Opens the file at an absolute path (every symbol bound at once, kept local); null on failure, with the
// loader's own explanation in errorText.
void* open (const juce::String& path, juce::String& errorText);

// The address of an exported symbol; null when the handle is null or the symbol is missing.
void* findSymbol (void* handle, const char* name);

// The full path of the loaded file that holds the given code or data address; empty when none does.
juce::String fileContaining (const void* address);

// True when the path names something that exists and is not a folder, as the loader would see it.
bool isFile (const juce::String& path);

// The module the process already resolves by this bare file name (Windows' own search for a loaded
// module); null when none is loaded under that name, and always null where there is no such search.
void* loadedByName (const juce::String& fileName);

// When a DLL of Microsoft's Visual C++ runtime (which comes with its redistributable, not with Windows) cannot
// be loaded: the sentence that names it and says what to install and where from. Empty when every one loads,
// and always empty where there is no such runtime.
juce::String missingVisualCppRuntime();
} // namespace sharedLibrary
} // namespace vt
