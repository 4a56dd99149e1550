/*
 * Wraps the dlopen family for systems other than Windows. A handle from open is what findSymbol
 * takes, and no function here closes one, so addresses found through it stay usable.
 */
#include "platform/SharedLibrary.h"

#if ! JUCE_WINDOWS
 #include <dlfcn.h>
 #include <sys/stat.h>

namespace vt::sharedLibrary
{
void* open (const juce::String& path, juce::String& errorText)
{
    // Clears an error left by an earlier call, so the text read after a failure belongs to this
    // dlopen.
    dlerror();
    void* handle = dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* reason = dlerror();
        errorText = juce::String::fromUTF8 (reason != nullptr ? reason : "the loader gave no reason").trim();
    }
    return handle;
}

void* findSymbol (void* handle, const char* name)
{
    if (handle == nullptr)
        return nullptr;
    dlerror();
    return dlsym (handle, name);
}

juce::String fileContaining (const void* address)
{
    Dl_info info {};
    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0)
        return {};

    // The path as the file was loaded (a link is not followed): the main program's may be relative.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (info.dli_fname)).getFullPathName();
}

bool isFile (const juce::String& path)
{
    struct stat info {};
    // stat follows links, so a link to a regular file counts; a folder, pipe or device does not.
    return path.isNotEmpty() && stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

void* loadedByName (const juce::String&)
{
    return nullptr;
}

juce::String missingVisualCppRuntime()
{
    return {};
}
} // namespace vt::sharedLibrary
#endif
