// The platform layer's Windows forms, run under Wine by tools/test-windows.sh: loading libraries and the
// loader's sentences, the folders, file names as Windows takes them, stem models in a profile named outside
// ASCII, and the workers' priorities.
#include "core/GlobalSettings.h"
#include "core/PresetFiles.h"
#include "core/VizidazoziProcessor.h"
#include "engine/ZavikWorkerPool.h"
#include "platform/RealtimeThread.h"
#include "platform/SharedLibrary.h"
#include "stems/StemModelFiles.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

namespace vt
{
namespace
{
// FALSE keeps Windows from creating the folder. A failure is recorded without ending the test:
// gtest's ASSERT macros need a void function, and the zeroed path then gives an empty juce::File.
juce::File specialFolder (int csidl)
{
    wchar_t path[MAX_PATH] {};
    EXPECT_TRUE (SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE)) << csidl;
    return juce::File (juce::String (path));
}

// Creating the folder is what claims the name, so a second call gets a different one. The caller
// deletes it.
juce::File scratchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-windows", {});
    folder.createDirectory();
    return folder;
}

// Only the address matters, as a code address inside this program; the returned number is not
// checked.
int exportedForTheTest()
{
    return 7;
}
} // namespace

TEST (WindowsLoading, FailuresCarryTheWindowsErrorInASentence)
{
    const auto folder = scratchFolder();
    const auto notALibrary = folder.getChildFile ("damaged.dll");
    // The file exists but has no executable header, so the loader gets past the search and fails
    // on the format instead.
    notALibrary.replaceWithText ("this is not a library");

    struct Row { const char* what; juce::String path; DWORD code; };
    const Row rows[] {
        { "missing file", folder.getChildFile ("absent.dll").getFullPathName(), ERROR_MOD_NOT_FOUND },
        { "not a library", notALibrary.getFullPathName(), ERROR_BAD_EXE_FORMAT },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        juce::String error;
        EXPECT_EQ (sharedLibrary::open (row.path, error), nullptr);
        // For the two rows this gives "Windows error 126" and "Windows error 193".
        const auto prefix = "Windows error " + juce::String ((int) row.code);
        EXPECT_TRUE (error.startsWith (prefix)) << error;
        // The system's own text follows, trimmed of the line break FormatMessageW ends it with.
        EXPECT_TRUE (error.startsWith (prefix + ": ")) << error;
        // The trim comparison catches white space at either end, the next check a line break in
        // the middle.
        EXPECT_EQ (error, error.trim());
        EXPECT_FALSE (error.containsAnyOf ("\r\n")) << error;
    }
    folder.deleteRecursively();
}

TEST (WindowsLoading, OpensBindsAndFindsItsOwnFile)
{
    juce::String error;
    const auto system = specialFolder (CSIDL_SYSTEM).getChildFile ("kernel32.dll").getFullPathName();
    // Windows has kernel32 mapped in every process, so opening it again by path must give the same
    // module handle as looking it up by name.
    void* kernel = sharedLibrary::open (system, error);
    ASSERT_NE (kernel, nullptr) << error;
    EXPECT_EQ (kernel, sharedLibrary::loadedByName ("kernel32.dll"));
    EXPECT_NE (sharedLibrary::findSymbol (kernel, "GetProcAddress"), nullptr);
    // An unknown export, a null library and a library that is not loaded each give null, so
    // callers can test the result alone.
    EXPECT_EQ (sharedLibrary::findSymbol (kernel, "NoSuchExportAnywhere"), nullptr);
    EXPECT_EQ (sharedLibrary::findSymbol (nullptr, "GetProcAddress"), nullptr);
    EXPECT_EQ (sharedLibrary::loadedByName ("NoSuchLibraryLoaded.dll"), nullptr);

    // The module holding a code address is this program, found by the address and not by the process.
    wchar_t program[MAX_PATH] {};
    // A null module means the executable that started the process.
    GetModuleFileNameW (nullptr, program, MAX_PATH);
    EXPECT_EQ (sharedLibrary::fileContaining (reinterpret_cast<const void*> (&exportedForTheTest)), juce::String (program));
    // Both sides are lowered because Windows file names ignore case and the two sources may spell
    // the path differently.
    EXPECT_EQ (sharedLibrary::fileContaining (sharedLibrary::findSymbol (kernel, "GetProcAddress")).toLowerCase(),
               system.toLowerCase());
}

TEST (WindowsLoading, FilesAreFilesAndFoldersAreNot)
{
    const auto folder = scratchFolder();
    folder.getChildFile ("file.dll").replaceWithText ("x");
    folder.getChildFile ("folder.dll").createDirectory();
    struct Row { juce::String path; bool file; };
    // The folder ending in ".dll" shows that the name does not decide, and the one-letter file
    // that the content does not either. An empty path counts as no file.
    const Row rows[] {
        { folder.getChildFile ("file.dll").getFullPathName(), true },
        { folder.getChildFile ("folder.dll").getFullPathName(), false },
        { folder.getChildFile ("absent.dll").getFullPathName(), false },
        { {}, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (sharedLibrary::isFile (row.path), row.file) << row.path;
    folder.deleteRecursively();
}

TEST (WindowsFolders, UserCommonAndSettingsFoldersAreTheSystemsOwn)
{
    const auto user = specialFolder (CSIDL_APPDATA);
    const auto common = specialFolder (CSIDL_COMMON_APPDATA);
    // Were the two the same folder, the rows below would pass even with the user and factory
    // locations swapped.
    ASSERT_NE (user, common);

    struct Row { const char* what; juce::File actual, expected; };
    const Row rows[] {
        { "user presets", userPresetFolder(), user.getChildFile ("Ravedavev").getChildFile ("Vizidazozi") },
        { "factory presets", factoryPresetFolder(), common.getChildFile ("Ravedavev").getChildFile ("Vizidazozi") },
        { "application data", appDataFolder(), user.getChildFile ("Ravedavev").getChildFile ("Vizidazozi") },
        { "models", stemModelsFolder(), user.getChildFile ("Ravedavev").getChildFile ("Vizidazozi").getChildFile ("Models") },
        { "settings", GlobalSettings::settingsFile(), user.getChildFile ("Ravedavev").getChildFile ("Vizidazozi.settings") },
        { "model chooser start", juce::File::getSpecialLocation (juce::File::userHomeDirectory), specialFolder (CSIDL_PROFILE) },
    };
    for (const auto& row : rows)
        EXPECT_EQ (row.actual.getFullPathName(), row.expected.getFullPathName()) << row.what;
}

TEST (WindowsFolders, ModelsFromAFolderNamedOutsideAsciiInstallIntoSuchAProfileAndAreFound)
{
    // tools/test-windows.sh runs everything in the profile "C:\users\Zoë Müller", temporary files included.
    const juce::String profile = juce::CharPointer_UTF8 ("\\Zo\xc3\xab M\xc3\xbcller\\");
    const auto models = stemModelsFolder();
    ASSERT_TRUE (models.getFullPathName().contains (profile)) << models.getFullPathName();
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();
    ASSERT_TRUE (temporary.contains (profile)) << temporary;
    const auto folder = scratchFolder().getChildFile (juce::CharPointer_UTF8 ("Zo\xc3\xab Mod\xc3\xa8le"));
    ASSERT_TRUE (folder.createDirectory());
    // The last character before the extension is missing from the Western code page 1252, which
    // does have ë and è, so a path narrowed to that code page would still fail here.
    const auto chosen = folder.getChildFile (juce::CharPointer_UTF8 ("Mod\xc3\xa8le \xe5\xa3\xb0.onnx"));
    ASSERT_TRUE (chosen.replaceWithText ("chosen model"));
    const auto installed = models.getChildFile (chosen.getFileName());
    // The installed copy lies in the profile and not in the scratch folder, so it needs its own
    // removal; left behind, a later search for a model could find it. The parent is deleted
    // because folder sits one level inside the scratch folder.
    const juce::ScopeGuard cleanUp { [&] {
        installed.deleteFile();
        folder.getParentDirectory().deleteRecursively();
    } };

    EXPECT_TRUE (VizidazoziProcessor::isLocalRecordingFile (chosen)) << "a file in such a folder is a file";
    EXPECT_EQ (installStemModelFile (chosen.getFullPathName()), "");
    EXPECT_EQ (installed.loadFileAsString(), "chosen model");
    EXPECT_EQ (findInstalledStemModel(), installed.getFullPathName()) << "the model just installed is the one in use";
}

TEST (WindowsFolders, PresetNamesThatWindowsRefusesStillMakeFiles)
{
    const auto folder = scratchFolder();
    // The override outlives this test unless it is reset below. The loop uses only EXPECT, so a
    // failing name cannot return early and skip the reset.
    setPresetFoldersForTesting (folder, folder.getChildFile ("factory"));
    // Device names, which Windows reserves in any letter case and even with an extension, then a
    // trailing space, forbidden characters and both path separators; the last name is an ordinary
    // one for comparison.
    const char* names[] { "CON", "nul", "Com1", "LPT9.old", "aux ", "a:b", "what?", "x*y", "<pipe|>", "quote\"s", "back\\slash",
                          "slash/ed", "Plain name" };
    for (const auto* name : names)
    {
        const auto file = presetFileForName (name);
        // Taken as it stands, "slash/ed" would mean a file "ed" in a folder "slash", so the parent
        // shows whether separators were replaced.
        EXPECT_EQ (file.getParentDirectory(), folder) << name;
        EXPECT_TRUE (file.replaceWithText ("preset")) << name << " -> " << file.getFullPathName();
        // Reading back matters because a device such as NUL accepts a write and keeps nothing.
        EXPECT_EQ (file.loadFileAsString(), "preset") << name << " -> " << file.getFullPathName();
        EXPECT_TRUE (file.deleteFile()) << name;
    }
    setPresetFoldersForTesting ({}, {});
    folder.deleteRecursively();
}

namespace
{
// Reads its own priority from inside the running thread, then signals. The value is stored before
// the signal, so whoever waited on done sees it.
class PriorityProbe : public juce::Thread
{
public:
    PriorityProbe() : juce::Thread ("VT-priority-probe") {}
    void run() override
    {
        seen.store (GetThreadPriority (GetCurrentThread()));
        done.signal();
    }
    // Starts as the value GetThreadPriority returns on failure, so a probe that never ran cannot
    // pass for a time-critical one.
    std::atomic<int> seen { THREAD_PRIORITY_ERROR_RETURN };
    juce::WaitableEvent done;
};
} // namespace

TEST (WindowsPriority, WorkersRunTimeCriticalAndTheHostsClassIsLeftAlone)
{
    const auto before = GetPriorityClass (GetCurrentProcess());
    // GetPriorityClass returns 0 on failure, and two failed calls would compare equal further
    // down.
    ASSERT_NE (before, 0u);
    // In a process already in the real-time class, a worker raising the class would change nothing
    // and go unnoticed.
    ASSERT_NE (before, (DWORD) REALTIME_PRIORITY_CLASS);

    PriorityProbe probe;
    // 256 samples at 48000 Hz describe a block of about 5.3 ms.
    EXPECT_TRUE (startRealtimeOrHighest (probe, 256, 48000.0));
    ASSERT_TRUE (probe.done.wait (5000));
    EXPECT_EQ (probe.seen.load(), THREAD_PRIORITY_TIME_CRITICAL);
    probe.stopThread (2000);
    EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), before);

    ZavikWorkerPool pool;
    pool.start (256, 48000.0);
    EXPECT_EQ (pool.getNumRealtimeWorkers(), ZavikWorkerPool::workerCount);
    EXPECT_TRUE (pool.sharesWork());
    // Checked while the pool is running and again after stop, so a class raised only for the
    // workers' lifetime is caught too.
    EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), before);
    pool.stop();
    EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), before);
}
} // namespace vt
