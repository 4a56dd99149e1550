#include "platform/SharedLibrary.h"

#if JUCE_WINDOWS
 #include <windows.h>

namespace vt::sharedLibrary
{
namespace
{
// "Windows error 126: The specified module could not be found." The system's text ends with a line break.
juce::String windowsErrorText (DWORD code)
{
    juce::String text = "Windows error " + juce::String ((juce::uint64) code);
    LPWSTR buffer = nullptr;
    const auto length = FormatMessageW (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR> (&buffer), 0, nullptr);
    if (buffer != nullptr)
    {
        const auto message = juce::String (buffer, (size_t) length).trim();
        if (message.isNotEmpty())
            text << ": " << message;
        LocalFree (buffer);
    }
    return text;
}
} // namespace

void* open (const juce::String& path, juce::String& errorText)
{
    // The altered search path makes the library's own folder the first place its dependencies are found.
    HMODULE module = LoadLibraryExW (path.toWideCharPointer(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        errorText = windowsErrorText (GetLastError());
    return reinterpret_cast<void*> (module);
}

void* findSymbol (void* handle, const char* name)
{
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), name));
}

juce::String fileContaining (const void* address)
{
    HMODULE module = nullptr;
    if (! GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR> (address), &module))
        return {};

    // Long paths are allowed, so the buffer grows until the whole name fits.
    for (DWORD size = MAX_PATH;; size *= 2)
    {
        juce::HeapBlock<wchar_t> name (size + 1, true);
        const auto length = GetModuleFileNameW (module, name.get(), size);
        if (length == 0)
            return {};
        if (length < size)
            return juce::String (name.get(), (size_t) length);
        if (size >= 32768)
            return {};
    }
}

bool isFile (const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void* loadedByName (const juce::String& fileName)
{
    return reinterpret_cast<void*> (GetModuleHandleW (fileName.toWideCharPointer()));
}

juce::String missingVisualCppRuntime()
{
    // The DLLs ONNX Runtime imports from the Visual C++ 2015-2022 runtime; the installer says the same sentence.
    for (const auto* name : { L"MSVCP140.dll", L"MSVCP140_1.dll", L"VCRUNTIME140.dll", L"VCRUNTIME140_1.dll" })
    {
        if (HMODULE module = LoadLibraryW (name))
        {
            FreeLibrary (module);
            continue;
        }
        return "SEPARATE needs Microsoft's Visual C++ Redistributable for Visual Studio 2015-2022 (x64), which is not "
               "installed on this computer (" + juce::String (name) + " is missing): download it from "
               "https://aka.ms/vs/17/release/vc_redist.x64.exe, install it, then restart your music program.";
    }
    return {};
}
} // namespace vt::sharedLibrary
#endif
