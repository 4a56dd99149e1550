#pragma once

#include "stems/OrtApi.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <string>

namespace vt
{
// The process's binding to ONNX Runtime, opened at run time: the library, its version-24 function table and
// one environment. A binding that cannot be used keeps one sentence saying why; it never throws for that.
// Immutable once built, so any thread reads it without a lock.
class OrtRuntime
{
public:
   #if JUCE_WINDOWS
    static constexpr const char* libraryFileName = "onnxruntime.dll";
   #else
    static constexpr const char* libraryFileName = "libonnxruntime.so.1";
   #endif
    // Loaded from the runtime's own folder before the runtime, so that the graphics path uses the copy
    // shipped beside it and not one found elsewhere.
    static constexpr const char* directMLFileName = "DirectML.dll";
    static constexpr const char* libraryVariable = "VIZIDAZOZI_ORT_LIBRARY";

    // Every tensor the runtime makes on the main processor comes from one arena of this size, shared by the
    // sessions of the process (one separation runs at a time): a graph that asks for more fails with a status
    // instead of taking the host's memory. The shipped model needs between 128 and 256 MB of it (measured by
    // separating with smaller bounds), and one tensor may take up to OnnxStemSeparator::maxTensorBytes.
    static constexpr long long workingMemoryBytes = 1LL << 30;
    // What sessions and runs set so that they take their memory from that arena and give it back after a run
    // (a separation's last).
    static constexpr const char* useSharedArenaKey = "session.use_env_allocators";
    static constexpr const char* shrinkArenaKey = "memory.enable_memory_arena_shrinkage";
    static constexpr const char* shrinkArenaValue = "cpu:0";

    // The live binding of the process, or a new one when no separator holds one any more; never null.
    static std::shared_ptr<OrtRuntime> instance();

    // Loads from pluginFolder (where the plug-in's own library lies) and then from the environment variable.
    // instance() passes the plug-in's folder; tests pass a folder of their own.
    explicit OrtRuntime (const juce::File& pluginFolder);
    ~OrtRuntime();

    OrtRuntime (const OrtRuntime&) = delete;
    OrtRuntime& operator= (const OrtRuntime&) = delete;

    bool usable() const noexcept { return api != nullptr && env != nullptr; }

    // Empty for success; otherwise the status's message made readable (readableText). Releases the status
    // either way.
    std::string statusText (ort::Status* status) const;

    // A runtime message as the status line can show it: its first line, without the runtime's own source
    // paths and function names, bounded; a fixed sentence when it is empty or not UTF-8.
    static std::string readableText (const char* message);

    // The binding asks for the version-24 table, which every release from 1.24 on gives.
    static juce::String requiredVersion() { return "1.24 or newer"; }
    static juce::File pluginLibraryFolder();

    void* getProc (const char* exportName) const;

    // True when the DirectML the process resolves by name is the copy this binding loaded.
    bool ownsLoadedDirectML() const;

    juce::StringArray candidateLibraryPaths() const;
    bool openLibrary (const juce::String& path);

    void* library = nullptr;     // never unloaded
    void* directML = nullptr;    // never unloaded; null where none lay beside the runtime
    const ort::Api* api = nullptr;
    ort::Functions calls;        // the entries of api; all null while api is
    ort::Env* env = nullptr;
    juce::String libraryPath;
    juce::String error;
    juce::String lastLoadError;  // the loader's text for the last file that would not open

private:
    // Registers the bounded arena on the environment; empty on success, else the runtime's message.
    std::string registerBoundedArena();

    juce::File pluginFolder;
};
} // namespace vt
