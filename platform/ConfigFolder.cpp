#include "platform/ConfigFolder.h"

namespace vt
{
juce::File userConfigFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    // A relative or empty value is invalid under the rule and is ignored, as is "~", which no shell expanded.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (configHome.startsWithChar ('/'))
        return juce::File (configHome);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
   #else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #endif
}

juce::File sharedDataFolder()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
   #else
    return juce::File ("/usr/share");
   #endif
}
} // namespace vt
