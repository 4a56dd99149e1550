// Gives a test its own per-computer folder: XDG_CONFIG_HOME points at a fresh folder for the scope.
#pragma once

#include "support/ScopedEnvironment.h"
#include <juce_core/juce_core.h>

namespace vt::test
{
class ScopedAppData
{
public:
    ScopedAppData() : root (makeRoot()), variable ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8()) {}
    ~ScopedAppData() { root.deleteRecursively(); }

    ScopedAppData (const ScopedAppData&) = delete;
    ScopedAppData& operator= (const ScopedAppData&) = delete;

    const juce::File root;

private:
    static juce::File makeRoot()
    {
        auto folder = juce::File::createTempFile ("appdata");
        folder.createDirectory();
        return folder;
    }

    ScopedEnvironmentVariable variable;
};
} // namespace vt::test
