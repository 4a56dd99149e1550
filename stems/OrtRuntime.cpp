#include "stems/OrtRuntime.h"

#include "platform/SharedLibrary.h"
#include "platform/XmlParsing.h"
#include <algorithm>
#include <cctype>
#include <cstring>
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

constexpr size_t longestMessage = 300;
constexpr const char* unknownError = "unknown ONNX Runtime error";

bool endsWith (const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare (text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isHexDigits (const std::string& text)
{
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c) { return std::isxdigit ((unsigned char) c) != 0; });
}

bool isDecimalDigits (const std::string& text)
{
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c) { return std::isdigit ((unsigned char) c) != 0; });
}

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}

bool hasSourceExtension (const std::string& path)
{
    for (const char* extension : { ".cc", ".cpp", ".cxx", ".c", ".h", ".hpp", ".cu", ".inc" })
        if (endsWith (path, extension))
            return true;
    return false;
}

// "onnxruntime.dll!00000000048CA558:", the module and the code address Windows builds name a failure by.
bool isModuleAddress (std::string word)
{
    if (! word.empty() && word.back() == ':')
        word.pop_back();
    const auto mark = word.rfind ('!');
    if (mark == std::string::npos)
        return false;
    const auto module = lowerCase (word.substr (0, mark));
    return (endsWith (module, ".dll") || endsWith (module, ".exe")) && isHexDigits (word.substr (mark + 1));
}

// "/onnxruntime_src/onnxruntime/core/framework/session_state.cc:1234" and the like.
bool isSourcePosition (std::string word)
{
    if (word.find ('/') == std::string::npos && word.find ('\\') == std::string::npos)
        return false;
    while (! word.empty() && (std::isdigit ((unsigned char) word.back()) || word.back() == ':'))
        word.pop_back();
    return hasSourceExtension (word);
}

// The Windows form: "E:\_work\1\s\onnxruntime\core\providers\dml\dml_provider_factory.cc(524)", with the
// module and address of the failure appended after a backslash ("\onnxruntime.dll!00000000048CA558:").
bool isWindowsSourcePosition (std::string word)
{
    if (! word.empty() && word.back() == ':')
        word.pop_back();
    if (const auto slash = word.rfind ('\\'); slash != std::string::npos && isModuleAddress (word.substr (slash + 1)))
        word.erase (slash);
    const auto open = word.rfind ('(');
    if (open == std::string::npos || word.empty() || word.back() != ')' || ! isDecimalDigits (word.substr (open + 1, word.size() - open - 2)))
        return false;
    word.erase (open);
    return (word.find ('\\') != std::string::npos || word.find ('/') != std::string::npos) && hasSourceExtension (word);
}

// What else Windows builds of the runtime report a system failure with, after its position: the kind and count
// of the failure ("Exception(1)"), the thread ("tid(108)") and the failure code ("80004005"), whose meaning
// follows in words.
bool isWindowsFailureDetail (const std::string& word)
{
    for (const char* prefix : { "Exception(", "ReturnHr(", "LogHr(", "FailFast(", "tid(" })
    {
        const auto length = std::strlen (prefix);
        if (word.size() > length + 1 && word.compare (0, length, prefix) == 0 && word.back() == ')'
            && isHexDigits (word.substr (length, word.size() - length - 1)))
            return true;
    }
    // A failure code has its top bit set: eight hexadecimal digits from 80000000 up.
    const auto code = word.compare (0, 2, "0x") == 0 ? word.substr (2) : word;
    return code.size() == 8 && isHexDigits (code) && std::strchr ("89abcdefABCDEF", code[0]) != nullptr;
}

// After a source position the runtime names the C++ function ("void onnxruntime::X::Y(int, int)"): drops it.
std::string withoutFunctionName (const std::string& text)
{
    const auto open = text.find ('(');
    const auto scope = text.find ("::");
    if (open == std::string::npos || scope == std::string::npos || scope > open)
        return text;
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i)
    {
        depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
        if (depth == 0)
        {
            size_t end = i + 1;
            // A trailing qualifier such as "const" belongs to the name.
            if (text.compare (end, 6, " const") == 0)
                end += 6;
            return text.substr (end);
        }
    }
    return text;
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
        // A system runtime the runtime library needs is for the user to install, which is all there is to say.
        const auto missingRuntime = lastLoadError.isNotEmpty() ? sharedLibrary::missingVisualCppRuntime() : juce::String();
        error = missingRuntime.isNotEmpty() ? missingRuntime
                                            : "ONNX Runtime " + requiredVersion() + " was not found inside Vizidazozi." + report;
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
        const bool readable = version != nullptr && isValidUtf8 (version, strnlen (version, 64));
        error = "The ONNX Runtime library is version " + juce::String::fromUTF8 (readable ? version : "unknown")
                + " but Vizidazozi needs " + requiredVersion() + ".";
        return;
    }
    calls = ort::Functions (api);

    const auto text = statusText (calls.CreateEnv (ort::loggingLevelWarning, "Vizidazozi", &env));
    if (! text.empty())
    {
        error = "ONNX Runtime could not start: " + juce::String::fromUTF8 (text.c_str());
        env = nullptr;
        return;
    }
    if (const auto bound = registerBoundedArena(); ! bound.empty())
    {
        // Without the bound a crafted model could take the host's memory, so no session is made at all.
        error = "ONNX Runtime's memory could not be bounded: " + juce::String::fromUTF8 (bound.c_str());
        calls.ReleaseEnv (env);
        env = nullptr;
    }
}

std::string OrtRuntime::registerBoundedArena()
{
    // Same as requested: the arena grows by what a tensor needs, never by doubling past the bound, and each
    // region can be given back when a run ends.
    const char* keys[] { "max_mem", "arena_extend_strategy" };
    const size_t values[] { (size_t) workingMemoryBytes, 1 };
    ort::ArenaCfg* config = nullptr;
    auto text = statusText (calls.CreateArenaCfgV2 (keys, values, 2, &config));
    if (! text.empty() || config == nullptr)
        return text.empty() ? std::string ("no arena configuration") : text;
    ort::MemoryInfo* memory = nullptr;
    text = statusText (calls.CreateCpuMemoryInfo (ort::allocatorArena, ort::memoryDefault, &memory));
    if (text.empty() && memory != nullptr)
        text = statusText (calls.CreateAndRegisterAllocator (env, memory, config));
    if (memory != nullptr)
        calls.ReleaseMemoryInfo (memory);
    calls.ReleaseArenaCfg (config);
    // The environment is one per process: a second binding finds the arena the first one registered, with the
    // same bound.
    if (text.find ("already been registered") != std::string::npos)
        return {};
    return text;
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
    auto text = readableText (calls.GetErrorMessage (status));
    calls.ReleaseStatus (status);
    return text;
}

std::string OrtRuntime::readableText (const char* message)
{
    if (message == nullptr)
        return unknownError;
    // Only the first line is shown, so only so much is read.
    const std::string whole (message, strnlen (message, 4096));
    if (! isValidUtf8 (whole.data(), whole.size()))
        return "ONNX Runtime gave a message that is not readable text";

    std::string line;
    for (size_t start = 0; start < whole.size() && line.empty();)
    {
        const auto end = std::min (whole.find ('\n', start), whole.size());
        line = juce::String::fromUTF8 (whole.data() + start, (int) (end - start)).trim().toStdString();
        start = end + 1;
    }

    std::string cleaned;
    std::string rest = line;
    bool windowsFailure = false;
    while (! rest.empty())
    {
        const auto space = rest.find (' ');
        const auto word = rest.substr (0, space);
        rest = space == std::string::npos ? std::string() : rest.substr (space + 1);
        const auto dropRestOfWord = [&rest] (bool functionName)
        {
            if (functionName)
                rest = withoutFunctionName (rest);
            while (! rest.empty() && rest.front() == ' ')
                rest.erase (0, 1);
        };
        if (isSourcePosition (word))
        {
            dropRestOfWord (true);
            continue;
        }
        if (isWindowsSourcePosition (word) || isModuleAddress (word))
        {
            windowsFailure = true;
            dropRestOfWord (false);
            continue;
        }
        if (windowsFailure && word == "(caller:")
        {
            // "(caller: 00000000048C9A2B)": the address that called, up to the closing bracket.
            const auto close = rest.find (')');
            rest = close == std::string::npos ? std::string() : rest.substr (close + 1);
            dropRestOfWord (false);
            continue;
        }
        if (windowsFailure && isWindowsFailureDetail (word))
            continue;
        if (! cleaned.empty() && ! word.empty())
            cleaned += ' ';
        cleaned += word;
    }

    if (cleaned.size() > longestMessage)
    {
        size_t cut = longestMessage;
        while (cut > 0 && ((unsigned char) cleaned[cut] & 0xc0) == 0x80)
            --cut;
        cleaned = cleaned.substr (0, cut) + "...";
    }
    return cleaned.empty() ? unknownError : cleaned;
}
} // namespace vt
