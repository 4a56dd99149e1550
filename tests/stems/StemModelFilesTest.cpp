/*
 * Exercises installing a stem model from a chosen file and finding the model in use, on real files
 * in two folders under appData.root. Sources are written to the chosen folder and installs land in
 * the models folder. Each install is judged by the returned message, which is empty on success,
 * and by what the folders hold afterwards. The model in use follows from file write times, so
 * tests set old times on models already there, and a successful install must leave its own file
 * newest.
 */
#include "stems/StemModelFiles.h"
#include "support/ScopedAppData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vt
{
namespace
{
// The paths below are initialised from appData.root, so appData has to stay the first member.
struct ModelFolders : ::testing::Test
{
    test::ScopedAppData appData;
    juce::File models = appData.root.getChildFile ("Ravedavev/Vizidazozi/Models");
    juce::File chosen = appData.root.getChildFile ("Downloads");

    void SetUp() override { chosen.createDirectory(); }

    // A chosen file whose content names it, so a test can tell which copy ended up where.
    juce::File choose (const juce::String& name, const juce::String& content)
    {
        const auto file = chosen.getChildFile (name);
        file.replaceWithText (content);
        return file;
    }

    // Creating the file also creates its missing parent folders, so the cache folder exists before
    // an install and its absence afterwards shows that the install removed it.
    void makeCache() const
    {
        modelCacheFolder().getChildFile ("session.bin").create();
    }

    // Lists folders as well as files and does not filter by extension, so a left-over .part file
    // makes a comparison fail. The names are sorted because the file system may list them in any
    // order.
    juce::StringArray modelFolderNames() const
    {
        juce::StringArray names;
        for (const auto& file : models.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (file.getFileName());
        names.sort (false);
        return names;
    }
};

// ASSERT_TRUE leaves only this helper when it fails; the calling test is marked as failed but
// carries on.
void setWriteTime (const juce::File& file, juce::int64 ms)
{
    ASSERT_TRUE (file.setLastModificationTime (juce::Time (ms)));
}
} // namespace

TEST_F (ModelFolders, LiveInTheConfigFolderOfThisComputer)
{
    const auto base = appData.root.getChildFile ("Ravedavev/Vizidazozi");
    EXPECT_EQ (appDataFolder(), base);
    EXPECT_EQ (modelCacheFolder(), base.getChildFile ("Cache/CoreML"));
    EXPECT_EQ (stemModelsFolder(), models);
}

TEST_F (ModelFolders, TheNewestOnnxFileIsTheModelInUse)
{
    EXPECT_EQ (findInstalledStemModel(), "") << "no folder";
    models.createDirectory();
    EXPECT_EQ (findInstalledStemModel(), "") << "empty folder";

    const auto older = models.getChildFile ("older.onnx");
    const auto newer = models.getChildFile ("newer.onnx");
    const auto upper = models.getChildFile ("upper.ONNX");
    const auto part = models.getChildFile ("newest.onnx.part");
    const auto folder = models.getChildFile ("folder.onnx");
    // All four files hold the same text, so only name, kind and write time can decide between
    // them.
    for (const auto& file : { older, newer, upper, part })
        file.replaceWithText ("x");
    folder.createDirectory();
    setWriteTime (older, 1'000'000);
    setWriteTime (newer, 2'000'000);
    // Neither a copy in progress nor a folder is a model.
    setWriteTime (part, 9'000'000);
    setWriteTime (folder, 9'000'000);

    // Times are milliseconds since the epoch, in whole seconds so that coarse file times keep
    // them. At 1500 s, upper lies between older (1000 s) and newer (2000 s), so newer wins; then
    // older moves to 3000 s and wins, and last upper at 4000 s.
    setWriteTime (upper, 1'500'000);
    EXPECT_EQ (findInstalledStemModel(), newer.getFullPathName());
    setWriteTime (older, 3'000'000);
    EXPECT_EQ (findInstalledStemModel(), older.getFullPathName());
    // A model put there by hand with its extension in capitals still counts.
    setWriteTime (upper, 4'000'000);
    EXPECT_EQ (findInstalledStemModel(), upper.getFullPathName());
}

TEST_F (ModelFolders, EqualTimesKeepTheFirstListed)
{
    models.createDirectory();
    for (const auto* name : { "a.onnx", "b.onnx", "c.onnx" })
    {
        models.getChildFile (name).replaceWithText ("x");
        setWriteTime (models.getChildFile (name), 5'000'000);
    }
    // The expected winner comes from a listing of the same folder, not from the alphabet, because
    // the listing order is up to the file system.
    const auto listed = models.findChildFiles (juce::File::findFiles, false, "*.onnx");
    ASSERT_EQ (listed.size(), 3);
    EXPECT_EQ (findInstalledStemModel(), listed.getFirst().getFullPathName());
}

TEST_F (ModelFolders, InstallTable)
{
    struct Row
    {
        const char* what;
        juce::String installedBefore; // name in "Models", content "old"
        juce::String chosenName;      // empty: choose the installed file itself
        // Empty when the install must succeed; otherwise the exact message of the refusal.
        juce::String expectedResult;
        juce::String expectedInUse;    // file name; content below
        juce::String expectedContent;
        juce::StringArray expectedFolder;
    };
    const juce::String copyFailed = "The model could not be copied into " + models.getFullPathName() + " (is the disk full?).";
    // Content tells the copies apart. In the second row A.onnx holds "old" and B.onnx "new", so
    // finding B.onnx with "new" shows that the chosen file was copied and took over. The last
    // row's name contains .onnx but does not end in it.
    const std::vector<Row> rows {
        { "first install", {}, "Band.onnx", {}, "Band.onnx", "new", { "Band.onnx" } },
        { "another name: both stay, the new one is used", "A.onnx", "B.onnx", {}, "B.onnx", "new", { "A.onnx", "B.onnx" } },
        { "the same name replaces the installed one", "Band.onnx", "Band.onnx", {}, "Band.onnx", "new", { "Band.onnx" } },
        { "upper-case extension is stored lower-case", {}, "model.ONNX", {}, "model.onnx", "new", { "model.onnx" } },
        { "the installed file itself", "Band.onnx", {}, {}, "Band.onnx", "old", { "Band.onnx" } },
        { "not a model file", "A.onnx", "model.onnx.zip", "A stem model is a .onnx file.", "A.onnx", "old", { "A.onnx" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // SetUp runs once for the whole table, so each row clears both folders itself. Without a
        // model installed before, the models folder stays missing and the install has to make it.
        models.deleteRecursively();
        chosen.deleteRecursively();
        chosen.createDirectory();
        if (row.installedBefore.isNotEmpty())
        {
            models.createDirectory();
            models.getChildFile (row.installedBefore).replaceWithText ("old");
            // An old time, so the installed file can't count as newest unless the install renews
            // it or is refused.
            setWriteTime (models.getChildFile (row.installedBefore), 1'000'000);
        }
        makeCache();

        const auto source = row.chosenName.isEmpty() ? models.getChildFile (row.installedBefore) : choose (row.chosenName, "new");
        const auto started = juce::Time::getCurrentTime().toMilliseconds();
        // Content alone would not reveal a file replaced by a copy of itself, but a new file put
        // in its place would have another identifier.
        const auto identity = source.getFileIdentifier();
        EXPECT_EQ (installStemModelFile (source.getFullPathName()), row.expectedResult);
        if (row.chosenName.isEmpty())
            EXPECT_EQ (source.getFileIdentifier(), identity) << "the installed file itself is not copied";

        const auto inUse = models.getChildFile (row.expectedInUse);
        EXPECT_EQ (findInstalledStemModel(), inUse.getFullPathName());
        EXPECT_EQ (inUse.loadFileAsString(), row.expectedContent);
        EXPECT_EQ (modelFolderNames(), row.expectedFolder);
        if (row.expectedResult.isEmpty())
        {
            // The 2 s of slack allow for file times rounded down: a start at 10.9 s may be stored
            // as 10 s, still above 8.9 s. When the installed file itself is chosen, its time must
            // move up from 1000 s too.
            EXPECT_GE (inUse.getLastModificationTime().toMilliseconds(), started - 2000) << "the install makes it newest";
            EXPECT_FALSE (modelCacheFolder().exists()) << "the cache of the old session goes";
        }
        else
        {
            EXPECT_TRUE (modelCacheFolder().exists()) << "a refused install touches nothing";
        }
    }
}

TEST_F (ModelFolders, AFailedCopyLeavesNoPartAndKeepsTheInstalledModel)
{
    models.createDirectory();
    const auto installed = models.getChildFile ("Band.onnx");
    installed.replaceWithText ("old");
    // The system reports this file as empty but reads more from it, so the copy comes out the wrong size.
    const auto unreliable = chosen.getChildFile ("Band.onnx");
    // The link is made at the chosen path and points to the system file. Its name equals the
    // installed model's, so writing straight over the target would destroy the old model.
    ASSERT_TRUE (juce::File ("/proc/self/status").createSymbolicLink (unreliable, true));

    EXPECT_EQ (installStemModelFile (unreliable.getFullPathName()),
               "The model could not be copied into " + models.getFullPathName() + " (is the disk full?).");
    EXPECT_EQ (modelFolderNames(), juce::StringArray { "Band.onnx" });
    EXPECT_EQ (installed.loadFileAsString(), "old");
    EXPECT_EQ (findInstalledStemModel(), installed.getFullPathName());
}

TEST_F (ModelFolders, ALeftOverPartIsReplaced)
{
    models.createDirectory();
    models.getChildFile ("Band.onnx.part").replaceWithText ("half a copy from a crash");
    EXPECT_EQ (installStemModelFile (choose ("Band.onnx", "new").getFullPathName()), "");
    EXPECT_EQ (modelFolderNames(), juce::StringArray { "Band.onnx" });
    // Exactly "new": a copy appended to the old part would still begin with the crash text.
    EXPECT_EQ (models.getChildFile ("Band.onnx").loadFileAsString(), "new");
}

TEST_F (ModelFolders, SourcesThatAreNoFiles)
{
    const auto folder = chosen.getChildFile ("folder.onnx");
    folder.createDirectory();
    const auto missing = chosen.getChildFile ("missing.onnx").getFullPathName();
    // The folder's name ends in .onnx, so the extension alone can't rule it out.
    for (const auto& source : { juce::String(), missing, folder.getFullPathName(), juce::String ("relative.onnx") })
    {
        SCOPED_TRACE (source);
        EXPECT_EQ (installStemModelFile (source), "The file " + source + " was not found.");
    }
    // A source that is not found must be refused before the models folder is made.
    EXPECT_FALSE (models.exists());
}

TEST_F (ModelFolders, NamedPipesAreNeverModels)
{
    // Opening a pipe with no writer waits for good: neither the install nor the model in use may touch one.
    const auto source = chosen.getChildFile ("pipe.onnx");
    chosen.createDirectory();
    ASSERT_EQ (mkfifo (source.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (installStemModelFile (source.getFullPathName()),
               "The file " + source.getFullPathName() + " is not an ordinary file, so it cannot be a stem model.");

    ASSERT_TRUE (models.createDirectory());
    const auto real = models.getChildFile ("Band.onnx");
    ASSERT_TRUE (real.replaceWithText ("model"));
    // An hour older than the pipe made next, so a choice by write time alone would pick the pipe.
    real.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    const auto pipe = models.getChildFile ("Newer.onnx");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (findInstalledStemModel(), real.getFullPathName());
}

TEST_F (ModelFolders, AModelsFolderThatCannotBeMade)
{
    // A file where the folder should be.
    models.getParentDirectory().createDirectory();
    // The parent exists and the source is a good one, so the file in the way is the only obstacle
    // left.
    models.replaceWithText ("in the way");
    EXPECT_EQ (installStemModelFile (choose ("Band.onnx", "new").getFullPathName()),
               "The folder " + models.getFullPathName() + " could not be made.");
}

} // namespace vt
