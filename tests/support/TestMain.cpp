// Test entry point: every test process works in a private home and temporary folder and has a message manager.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>
#if ! defined (_WIN32)
 #include <sys/stat.h>
#endif
// The VST3 host test shares this entry point without linking the plug-in's code.
#if __has_include("editor/VizidazoziWindow.h")
 #include "editor/VizidazoziWindow.h"
 #define VT_TEST_MAIN_HAS_WINDOW 1
#endif

int main (int argc, char** argv)
{
#if defined (_WIN32)
    // The Windows programs run in a scratch Wine prefix made for the run, whose profile is their private home.
#else
    // Child processes started by a test inherit the parent's private folder.
    if (std::getenv ("VT_TEST_HOME") == nullptr)
    {
        char pattern[] = "/tmp/vt-test-home-XXXXXX";
        const char* home = mkdtemp (pattern);
        if (home == nullptr)
            return 3;
        setenv ("VT_TEST_HOME", home, 1);

        // Test processes run side by side (one per shard) and name their scratch folders alike. Open to all
        // like /tmp, for the tests that drop to an unprivileged user.
        char temporaryPattern[] = "/tmp/vt-test-tmp-XXXXXX";
        const char* temporary = mkdtemp (temporaryPattern);
        if (temporary == nullptr || chmod (temporary, 01777) != 0)
            return 3;
        setenv ("TMPDIR", temporary, 1);
    }
    const char* home = std::getenv ("VT_TEST_HOME");
    setenv ("HOME", home, 1);
    setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

#endif
#if VT_TEST_MAIN_HAS_WINDOW
    // The window opens at the stored scale whatever the test display's size; scale tests give their own tables.
    VizidazoziWindow::displayTable = nullptr;
#endif

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
