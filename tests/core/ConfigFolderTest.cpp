/*
 * Runs the config folder lookup under six values of XDG_CONFIG_HOME: absolute paths are taken as
 * they stand, while an unset, empty, relative or tilde value gives .config in the user's home.
 */
#include "platform/ConfigFolder.h"
#include "support/ScopedEnvironment.h"
#include <gtest/gtest.h>

TEST (ConfigFolder, FollowsXdgConfigHomeOnlyWhenItIsAnAbsolutePath)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto fallback = home.getChildFile (".config");
    // Kept in a named string because its table row stores only the c_str() pointer, which must
    // stay valid through the loop.
    const auto elsewhere = home.getChildFile ("settings elsewhere").getFullPathName().toStdString();

    const struct
    {
        const char* value; // null: not set
        juce::File expected;
    } rows[] {
        { nullptr, fallback },
        { "", fallback },
        { "relative/config", fallback },
        { "~/config", fallback },
        { elsewhere.c_str(), juce::File (elsewhere) },
        { "/", juce::File ("/") },
    };
    for (const auto& row : rows)
    {
        const vt::test::ScopedEnvironmentVariable xdg ("XDG_CONFIG_HOME", row.value);
        EXPECT_EQ (vt::userConfigFolder().getFullPathName(), row.expected.getFullPathName()) << (row.value != nullptr ? row.value : "(not set)");
    }
}
