#include "stems/OrtRuntime.h"

#include "platform/SharedLibrary.h"
#include <atomic>
#include <thread>

namespace vt
{
namespace
{
// The process-wide holder: separators keep the binding alive, the holder only remembers it.
struct RuntimeHolder
{
    std::atomic<bool> busy { false };
    std::weak_ptr<OrtRuntime> current;
};

RuntimeHolder& holder()
{
    static RuntimeHolder h;
    return h;
}

// One try, twenty more, then yielding between tries: the holder is only ever held briefly, except while the
// first user loads the library, and then the others have nothing better to do than wait.
void takeSpinFlag (std::atomic<bool>& flag)
{
    for (int attempt = 0;; ++attempt)
    {
        bool expected = false;
        // Acquire: the weak reference written by the last holder is seen.
        if (flag.compare_exchange_strong (expected, true, std::memory_order_acquire))
            return;
        if (attempt >= 20)
            std::this_thread::yield();
    }
}
} // namespace

std::shared_ptr<OrtRuntime> OrtRuntime::instance()
{
    auto& h = holder();
    takeSpinFlag (h.busy);
    auto runtime = h.current.lock();
    if (runtime == nullptr)
    {
        try
        {
            runtime = std::make_shared<OrtRuntime> (pluginLibraryFolder());
        }
        catch (...)
        {
            h.busy.store (false, std::memory_order_release);
            throw;
        }
        h.current = runtime;
    }
    // Release: the next holder sees the weak reference.
    h.busy.store (false, std::memory_order_release);
    return runtime;
}

juce::File OrtRuntime::pluginLibraryFolder()
{
    static const int anchor = 0;
    const auto ownFile = sharedLibrary::fileContaining (&anchor);
    return ownFile.isEmpty() ? juce::File() : juce::File (ownFile).getParentDirectory();
}

OrtRuntime::OrtRuntime (const juce::File& folder) : pluginFolder (folder)
{
    juce::String report;
    for (const auto& candidate : candidateLibraryPaths())
    {
        // The variable must name a file by its absolute path; a relative one would depend on the host's folder.
        if (! juce::File::isAbsolutePath (candidate) || ! sharedLibrary::isFile (candidate))
        {
            report << "\n  not found: " << candidate;
            continue;
        }
        if (openLibrary (candidate))
        {
            libraryPath = candidate;
            break;
        }
        report << "\n  could not be opened: " << candidate;
        if (lastLoadError.isNotEmpty())
            report << " (" << lastLoadError << ")";
    }

    if (library == nullptr)
    {
        error = "ONNX Runtime " + requiredVersion() + " was not found inside Vizidazozi." + report;
        return;
    }

    const auto getApiBase = reinterpret_cast<ort::GetApiBaseFunction> (getProc ("OrtGetApiBase"));
    if (getApiBase == nullptr)
    {
        error = "The ONNX Runtime library is damaged (OrtGetApiBase is missing): " + libraryPath;
        return;
    }

    const ort::ApiBase* base = getApiBase();
    api = base != nullptr ? base->getApi (ort::apiVersion) : nullptr;
    if (api == nullptr)
    {
        const char* version = base != nullptr ? base->getVersionString() : nullptr;
        error = "The ONNX Runtime library is version " + juce::String::fromUTF8 (version != nullptr ? version : "unknown")
                + " but Vizidazozi needs " + requiredVersion() + ".";
        return;
    }
    calls = ort::Functions (api);

    const auto text = statusText (calls.CreateEnv (ort::loggingLevelWarning, "Vizidazozi", &env));
    if (! text.empty())
    {
        error = "ONNX Runtime could not start: " + juce::String::fromUTF8 (text.c_str());
        env = nullptr;
    }
}

OrtRuntime::~OrtRuntime()
{
    if (api != nullptr && env != nullptr)
        calls.ReleaseEnv (env);
}

juce::StringArray OrtRuntime::candidateLibraryPaths() const
{
    juce::StringArray paths;
    paths.add (pluginFolder == juce::File() ? juce::String() : pluginFolder.getChildFile (libraryFileName).getFullPathName());
    const auto fromVariable = juce::SystemStats::getEnvironmentVariable (libraryVariable, {});
    if (fromVariable.isNotEmpty())
        paths.add (fromVariable);
    return paths;
}

bool OrtRuntime::openLibrary (const juce::String& path)
{
    juce::String reason;
    if (juce::File::isAbsolutePath (path))
    {
        const auto directMLPath = juce::File (path).getSiblingFile (directMLFileName).getFullPathName();
        if (sharedLibrary::isFile (directMLPath))
        {
            juce::String directMLReason;
            directML = sharedLibrary::open (directMLPath, directMLReason);
        }
    }
    library = sharedLibrary::open (path, reason);
    if (library == nullptr)
        lastLoadError = reason;
    return library != nullptr;
}

bool OrtRuntime::ownsLoadedDirectML() const
{
    return directML != nullptr && directML == sharedLibrary::loadedByName (directMLFileName);
}

void* OrtRuntime::getProc (const char* exportName) const
{
    return sharedLibrary::findSymbol (library, exportName);
}

std::string OrtRuntime::statusText (ort::Status* status) const
{
    if (status == nullptr || api == nullptr)
        return {};
    const char* message = calls.GetErrorMessage (status);
    std::string text = message != nullptr && message[0] != 0 ? message : "unknown ONNX Runtime error";
    calls.ReleaseStatus (status);
    return text;
}
} // namespace vt
