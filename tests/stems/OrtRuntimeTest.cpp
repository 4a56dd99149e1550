/*
 * Checks how the ONNX Runtime shared library is searched for, bound and shared between its users.
 * The search tests build a throwaway plug-in folder, point the override variable at a chosen path
 * and construct a binding directly, so the error text, the path found and usable() belong to that
 * one object. Two tests go through the process-wide instance() instead; it lasts only while
 * somebody holds it, so they must let go of their pointers before another test can bind afresh.
 * The last tests cover the default folder and how runtime messages are cut down to one readable
 * line.
 */
#include "stems/OrtRuntime.h"
#include "support/OrtTestLibrary.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace vt
{
namespace
{
const juce::String notFoundLead = "ONNX Runtime 1.24 or newer was not found inside Vizidazozi.";

// A folder that stands for the plug-in's own, removed at the end of the test.
struct PluginFolder
{
    // TemporaryFile only picks an unused name in the system's temporary folder; the constructor
    // below turns that name into a directory. It has to be declared before folder, whose
    // initialiser reads it.
    juce::TemporaryFile temporary { "ortplugin" };
    juce::File folder = temporary.getFile();

    PluginFolder() { folder.createDirectory(); }
    ~PluginFolder() { folder.deleteRecursively(); }

    juce::File library() const { return folder.getChildFile (OrtRuntime::libraryFileName); }
    juce::String libraryPath() const { return library().getFullPathName(); }

    // Makes a file that exists but that the system loader refuses, and returns its full path.
    // Under another name the path goes into the override variable; under libraryFileName the file
    // becomes the first candidate.
    juce::String writeTextFile (const juce::String& name) const
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText ("This is a text file standing where a shared library should be; it is long enough "
                              "that the loader reads a whole header from it and rejects that header.");
        return file.getFullPathName();
    }
};

// The variable holds its value only while the constructor runs: the returned binding is built
// before scoped is destroyed, so the search sees the value and the test's later code does not. A
// null variable means unset, which is a different case from an empty string.
std::unique_ptr<OrtRuntime> loadWith (const PluginFolder& plugin, const char* variable)
{
    test::ScopedEnvironmentVariable scoped (OrtRuntime::libraryVariable, variable);
    return std::make_unique<OrtRuntime> (plugin.folder);
}
} // namespace

TEST (OrtRuntime, CandidatesThatAreNoFilesAreReportedInOrder)
{
    test::realOrtLibrary();
    PluginFolder plugin;
    const auto missing = plugin.folder.getChildFile ("nothing-here.so").getFullPathName();

    struct Row { const char* what; bool folderBeside; bool variableSet; juce::String variable; juce::String expectedTail; };
    // The tail follows notFoundLead with one line per candidate, the library beside the plug-in
    // first and the variable's path second. An empty variable adds no candidate, so it gives the
    // same text as an unset one. A relative name is reported just as it was given: a bare
    // libonnxruntime.so.1 is not looked up in the system's library folders.
    const std::vector<Row> rows {
        { "nothing beside, variable unset", false, false, {}, "\n  not found: " + plugin.libraryPath() },
        { "nothing beside, variable empty", false, true, "", "\n  not found: " + plugin.libraryPath() },
        { "a folder beside, variable names a missing file", true, true, missing,
          "\n  not found: " + plugin.libraryPath() + "\n  not found: " + missing },
        { "variable relative", false, true, "libonnxruntime.so.1",
          "\n  not found: " + plugin.libraryPath() + "\n  not found: libonnxruntime.so.1" },
        { "variable names a folder", false, true, plugin.folder.getFullPathName(),
          "\n  not found: " + plugin.libraryPath() + "\n  not found: " + plugin.folder.getFullPathName() },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A directory with the library's exact name must count as not found, because only a
        // regular file can be a candidate.
        if (row.folderBeside)
            plugin.library().createDirectory();
        const auto runtime = loadWith (plugin, row.variableSet ? row.variable.toRawUTF8() : nullptr);
        EXPECT_EQ (runtime->error, notFoundLead + row.expectedTail);
        EXPECT_FALSE (runtime->usable());
        // A search that found nothing leaves neither a handle nor a path behind, so the error text
        // is the only trace of it.
        EXPECT_EQ (runtime->library, nullptr);
        EXPECT_TRUE (runtime->libraryPath.isEmpty());
        // Takes away the folder a row may have put beside the plug-in, so that the next row starts
        // with nothing there.
        plugin.library().deleteRecursively();
    }
}

TEST (OrtRuntime, DamagedLibrariesGiveTheirOwnSentence)
{
    test::realOrtLibrary();
    PluginFolder plugin;
    const auto textFile = plugin.writeTextFile ("not-a-library.so");

    const auto withoutEntry = loadWith (plugin, VT_FAKE_ORT_WITHOUT_ENTRY);
    EXPECT_EQ (withoutEntry->error,
               juce::String ("The ONNX Runtime library is damaged (OrtGetApiBase is missing): ") + VT_FAKE_ORT_WITHOUT_ENTRY);
    // The path names the library that was opened, whether or not it proved usable, so a caller can
    // tell the user which file is at fault.
    EXPECT_EQ (withoutEntry->libraryPath, VT_FAKE_ORT_WITHOUT_ENTRY);
    EXPECT_FALSE (withoutEntry->usable());

    const auto oldRelease = loadWith (plugin, VT_FAKE_ORT_OLD_RELEASE);
    EXPECT_EQ (oldRelease->error, "The ONNX Runtime library is version 1.23.0 but Vizidazozi needs 1.24 or newer.");
    // The library opened and has the entry point, but its release is too old, so no API table is
    // kept and usable() stays false.
    EXPECT_EQ (oldRelease->api, nullptr);
    EXPECT_FALSE (oldRelease->usable());

    const auto notALibrary = loadWith (plugin, textFile.toRawUTF8());
    // Only the start and the end are compared, because the brackets hold the system loader's own
    // words, which may repeat the path. The ending checked below is the wording of the Linux
    // loader.
    const auto expectedStart = notFoundLead + "\n  not found: " + plugin.libraryPath() + "\n  could not be opened: "
                               + textFile + " (";
    EXPECT_TRUE (notALibrary->error.startsWith (expectedStart)) << notALibrary->error;
    EXPECT_TRUE (notALibrary->error.endsWith ("invalid ELF header)")) << notALibrary->error;
    EXPECT_FALSE (notALibrary->usable());
}

TEST (OrtRuntime, TheNextCandidateIsTriedOnlyAfterOneFailed)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    PluginFolder plugin;

    // A damaged file beside the plug-in does not stop the search.
    const auto textBeside = plugin.writeTextFile (OrtRuntime::libraryFileName);
    const auto afterDamaged = loadWith (plugin, test::realOrtLibrary().c_str());
    EXPECT_TRUE (afterDamaged->usable()) << afterDamaged->error;
    EXPECT_EQ (afterDamaged->libraryPath, juce::String (test::realOrtLibrary()));
    // The reason the first candidate failed is kept even though the second one succeeded, so a
    // damaged file beside the plug-in can still be reported.
    EXPECT_TRUE (afterDamaged->lastLoadError.contains ("invalid ELF header")) << afterDamaged->lastLoadError;

    // A library that opens ends the search, even when it then turns out to be unusable.
    plugin.library().deleteFile();
    ASSERT_TRUE (juce::File (VT_FAKE_ORT_OLD_RELEASE).copyFileTo (plugin.library()));
    // The variable names a working library here, so getting the version error shows that the
    // second candidate was not tried once the first had opened.
    const auto firstOpens = loadWith (plugin, test::realOrtLibrary().c_str());
    EXPECT_EQ (firstOpens->libraryPath, plugin.libraryPath());
    EXPECT_EQ (firstOpens->error, "The ONNX Runtime library is version 1.23.0 but Vizidazozi needs 1.24 or newer.");
}

TEST (OrtRuntime, TheRealLibraryIsUsableAndReleasesEveryStatus)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    PluginFolder plugin;
    const auto runtime = loadWith (plugin, test::realOrtLibrary().c_str());
    ASSERT_TRUE (runtime->usable()) << runtime->error;
    EXPECT_TRUE (runtime->error.isEmpty());
    EXPECT_EQ (runtime->libraryPath, juce::String (test::realOrtLibrary()));
    EXPECT_NE (runtime->getProc ("OrtGetApiBase"), nullptr);
    // This library does not export the DirectML function. A missing symbol has to come back as
    // null, not as an error, so that callers can ask whether the function is there.
    EXPECT_EQ (runtime->getProc ("OrtSessionOptionsAppendExecutionProvider_DML"), nullptr);

    // In the runtime's C API a null status means success, so it turns into an empty text. The
    // checks below rely on that to tell a call that worked from one that failed.
    EXPECT_EQ (runtime->statusText (nullptr), "");

    // A failing call through the table gives the runtime's own message.
    ort::SessionOptions* options = nullptr;
    ASSERT_EQ (runtime->statusText (runtime->calls.CreateSessionOptions (&options)), "");
    ort::Session* session = nullptr;
    // The folder exists but the model does not, so session creation fails inside the runtime and
    // its message should name the file.
    const auto missingModel = plugin.folder.getChildFile ("missing.onnx").getFullPathName();
    const auto text = runtime->statusText (runtime->calls.CreateSession (runtime->env, missingModel.toRawUTF8(), options,
                                                                         &session));
    // The options are needed until CreateSession has returned, and the caller has to release them
    // whatever its outcome. The session stays null after the failure, so there is no session to
    // release.
    runtime->calls.ReleaseSessionOptions (options);
    EXPECT_EQ (session, nullptr);
    EXPECT_NE (text.find ("missing.onnx"), std::string::npos) << text;
}

TEST (OrtRuntime, ConcurrentFirstUsersShareOneBinding)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    std::shared_ptr<OrtRuntime> first, second;
    // Both threads wait here until the other has arrived and then go on together, which makes it
    // likely that their first calls to instance() overlap. Without it one thread could finish
    // before the other had started.
    std::latch start (2);
    std::thread a ([&] { start.arrive_and_wait(); first = OrtRuntime::instance(); });
    std::thread b ([&] { start.arrive_and_wait(); second = OrtRuntime::instance(); });
    // The pointers are plain variables written by the two threads, so they may be read only after
    // both joins.
    a.join();
    b.join();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);
    EXPECT_EQ (first, OrtRuntime::instance());
    EXPECT_TRUE (first->usable()) << first->error;
}

TEST (OrtRuntime, ANewBindingIsMadeAfterTheLastUserLetGo)
{
    ASSERT_FALSE (test::realOrtLibrary().empty()) << test::missingOrtLibraryAdvice();
    auto first = OrtRuntime::instance();
    ASSERT_TRUE (first->usable()) << first->error;
    // A weak pointer watches the binding without keeping it alive. If instance() held an owning
    // pointer of its own, the watch would not expire after the reset and no new binding could ever
    // be made.
    std::weak_ptr<OrtRuntime> watch = first;
    first.reset();
    EXPECT_TRUE (watch.expired());

    const auto again = OrtRuntime::instance();
    ASSERT_TRUE (again->usable()) << again->error;
    // Creating and releasing an object through the new table shows that the second binding really
    // works, beyond merely reporting itself usable.
    ort::RunOptions* options = nullptr;
    EXPECT_EQ (again->statusText (again->calls.CreateRunOptions (&options)), "");
    again->calls.ReleaseRunOptions (options);

    // A failed binding is retried the same way once nobody holds it.
    {
        // The variable now names a library that is too old, yet again is still held, so instance()
        // has to return that working binding and not a new one.
        test::ScopedEnvironmentVariable broken (OrtRuntime::libraryVariable, VT_FAKE_ORT_OLD_RELEASE);
        EXPECT_EQ (OrtRuntime::instance(), again);
    }
}
} // namespace vt

namespace vt
{
TEST (OrtRuntime, TheFirstCandidateLiesBesideTheCodeThatAsks)
{
    // In this test program the binding's code is linked into the executable; in the plug-in, into its library.
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (OrtRuntime::pluginLibraryFolder(), executable.getParentDirectory());

    // A variable set on the developer's machine would add a second candidate and break the
    // comparison with a list of one.
    test::ScopedEnvironmentVariable unset (OrtRuntime::libraryVariable, nullptr);
    const OrtRuntime runtime (OrtRuntime::pluginLibraryFolder());
    EXPECT_EQ (runtime.candidateLibraryPaths(),
               juce::StringArray (executable.getSiblingFile (OrtRuntime::libraryFileName).getFullPathName()));
}
TEST (OrtRuntime, MessagesAreShownAsOneCleanLine)
{
    // The message is a plain pointer so that a row can pass null, which is treated like an empty
    // or blank message.
    struct Row { const char* what; const char* message; std::string expected; };
    // The first line that isn't blank is kept, then the developers' details are cut out of it. A
    // source file with its line number goes, so "inference_session.cc:123 model broken" becomes
    // "model broken", and so do the module, address, caller, kind, thread and code that follow a
    // Windows position. A model's path stays, and so does "Exception(1) tid(2)" in an ordinary
    // message. In the last row \xc3 opens a two-byte character that \x28 cannot continue, so the
    // whole message is replaced.
    const std::vector<Row> rows {
        { "none", nullptr, "unknown ONNX Runtime error" },
        { "empty", "", "unknown ONNX Runtime error" },
        { "blank lines only", "\n \n", "unknown ONNX Runtime error" },
        { "one line", "Load model failed:Protobuf parsing failed.", "Load model failed:Protobuf parsing failed." },
        { "the first line of several", "Non-zero status code returned while running Mul node.\nStack:\n  frame 1",
          "Non-zero status code returned while running Mul node." },
        { "leading blank line", "\n  Exiting due to terminate flag being set to true.",
          "Exiting due to terminate flag being set to true." },
        { "a source position and the function it names",
          "Non-zero status code returned while running Add node. Name:'add' Status Message: "
          "/onnxruntime_src/onnxruntime/core/providers/cpu/math/element_wise_ops.h:560 "
          "void onnxruntime::BroadcastIterator::Append(ptrdiff_t, ptrdiff_t) axis == 1 || axis == largest was false. "
          "Attempting to broadcast an axis by a dimension other than 1. 2 by 3",
          "Non-zero status code returned while running Add node. Name:'add' Status Message: axis == 1 || axis == largest "
          "was false. Attempting to broadcast an axis by a dimension other than 1. 2 by 3" },
        { "a source position alone", "D:\\a\\_work\\1\\s\\onnxruntime\\core\\session\\inference_session.cc:123 model broken",
          "model broken" },
        { "a model path is the user's, and stays", "Load model from /home/someone/model.onnx failed:bad",
          "Load model from /home/someone/model.onnx failed:bad" },
        { "a Windows build's failure: position, module and address, caller, kind, thread and code",
          "E:\\_work\\1\\s\\onnxruntime\\core\\providers\\dml\\dml_provider_factory.cc(524)\\onnxruntime.dll!00000000048CA558: "
          "(caller: 00000000048C9A2B) Exception(1) tid(108) 80004005 Call failed.",
          "Call failed." },
        { "the same inside a node's message, with the system's text of several sentences",
          "Non-zero status code returned while running Conv node. Name:'conv' Status Message: "
          "D:\\a\\_work\\1\\s\\onnxruntime\\core\\providers\\dml\\DmlExecutionProvider\\src\\ExecutionProvider.cpp(563)"
          "\\onnxruntime.dll!00007FFC4E2A6B3E: (caller: 00007FFC4E2A5D71) Exception(3) tid(4d8c) 887A0005 "
          "The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the appropriate action.",
          "Non-zero status code returned while running Conv node. Name:'conv' Status Message: The GPU device instance has "
          "been suspended. Use GetDeviceRemovedReason to determine the appropriate action." },
        { "a module and address alone, a returned failure and a 0x code",
          "DirectML.dll!00007FFC4E2A6B3E: ReturnHr(2) tid(1f) 0x80070057 The parameter is incorrect.",
          "The parameter is incorrect." },
        { "a Windows line ending",
          "C:/build/onnxruntime/core/providers/dml/dml_provider_factory.cc(98)\\onnxruntime.dll!0000000000001234: "
          "(caller: 0000000000005678) LogHr(1) tid(a) 8007000E Not enough memory resources are available.\r\n",
          "Not enough memory resources are available." },
        { "numbers and brackets of an ordinary message stay", "Invalid dims 80000000 for input Exception(1) tid(2)",
          "Invalid dims 80000000 for input Exception(1) tid(2)" },
        { "a Windows model path is the user's, and stays", "Load model from C:\\Users\\Zo\xc3\xab\\Models\\m.onnx failed:bad",
          "Load model from C:\\Users\\Zo\xc3\xab\\Models\\m.onnx failed:bad" },
        { "not UTF-8", "In Node, (\"bad\xc3\x28\", NoSuchOp) : no such op",
          "ONNX Runtime gave a message that is not readable text" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (OrtRuntime::readableText (row.message), row.expected) << row.what;

    // A long line is cut, never inside a character.
    const std::string longLine = std::string (299, 'a') + "\xc3\xa9" + std::string (100, 'b');
    const auto cut = OrtRuntime::readableText (longLine.c_str());
    EXPECT_EQ (cut, std::string (299, 'a') + "...");
}
} // namespace vt
