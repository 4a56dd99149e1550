// The preset list: scanning the two folders from the files' headers, and filtering and sorting what is shown.
#include "core/PresetContainer.h"
#include "core/PresetList.h"
#include <gtest/gtest.h>

namespace
{
// Gives each test an empty user folder and an empty factory folder below one temporary root, and
// points the preset scan at them. The filter is one object for the whole process, so each test
// works on it directly and the fixture puts the earlier state back.
class PresetList : public ::testing::Test
{
protected:
    // A failed ASSERT here leaves SetUp early; the test body is then skipped, but TearDown still
    // runs.
    void SetUp() override
    {
        // A name not yet taken keeps leftovers of an earlier run out of the scan.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-preset-list", {});
        user = root.getChildFile ("user");
        factory = root.getChildFile ("factory");
        ASSERT_TRUE (user.createDirectory());
        ASSERT_TRUE (factory.createDirectory());
        // The user folder goes first. Swapped, the factory files would hide the user's files and
        // the marks would be read for the wrong side.
        vt::setPresetFoldersForTesting (user, factory);
        savedFilter = vt::PresetFilter::shared();
    }

    void TearDown() override
    {
        // The filter and the folder override are put back before the files go, so no later scan is
        // pointed at a deleted folder.
        vt::PresetFilter::shared() = savedFilter;
        vt::setPresetFoldersForTesting ({}, {});
        root.deleteRecursively();
    }

    juce::File root, user, factory;
    vt::PresetFilter savedFilter;
};

// Writes a preset file whose header carries just the given attributes, so a test can leave one out
// and see the fallback. The ASSERT inside ends this helper alone: a failed write fails the test,
// but the test goes on.
void writeHeader (const juce::File& file, std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    juce::XmlElement element ("VizidazoziPreset");
    for (const auto& [name, value] : attributes)
        element.setAttribute (name, value);
    vt::BlobMap blobs;
    blobs.blobs["m0.mid"] = juce::MemoryBlock (64, true); // never read by a scan
    // A FileOutputStream opens an existing file at its end, so without the deletion a second write
    // would append to the first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (vt::writePresetContainer (out, element, blobs));
}

// Turns a list into one line, so that a single comparison checks order, count, origin and marks
// together. A marked factory file reads "Choir [Choir.vtpreset factory fav]".
juce::String describe (const std::vector<vt::PresetInfo>& list)
{
    juce::StringArray rows;
    for (const auto& e : list)
        rows.add (e.name + " [" + e.file.getFileName() + (e.factory ? " factory" : "") + (e.favourite ? " fav" : "") + "]");
    return rows.joinIntoString (", ");
}

// Builds an entry in memory for the filter tests. The path is only put together, no file is made,
// and the factory flag keeps its default.
vt::PresetInfo entry (const char* name, const char* fileName, const char* notes, juce::StringArray tags, bool favourite,
                      juce::int64 savedTime, const char* author = "")
{
    vt::PresetInfo e;
    e.name = name;
    e.file = juce::File ("/presets").getChildFile (fileName);
    e.notes = notes;
    e.author = author;
    e.tags = tags;
    e.favourite = favourite;
    e.savedTime = savedTime;
    return e;
}
} // namespace

// A user file hides the factory file of the same name in any letter case; entries sort by name ignoring case,
// then by file name; a factory mark comes from the user's list only; an unreadable file is still listed.
TEST_F (PresetList, ScanHidesSortsAndMarks)
{
    // The tags trace to "PAD,WARM": " BASS" keeps its leading space and matches no known word,
    // NOPE is unknown, "pad" is raised to capitals, and the result does not follow the order in
    // the file.
    writeHeader (user.getChildFile ("Pad.vtpreset"), { { "name", "Soft Pad" }, { "author", "A" }, { "notes", "warm one" },
                                                      { "tags", "WARM,pad, BASS,NOPE" }, { "favourite", "1" },
                                                      { "saved", "2024-03-01T10:00:00.250Z" } });
    // Ties with "Soft Pad" once case is ignored, so the file name decides: Pad.vtpreset comes
    // before b.vtpreset, the capital P sorting ahead of the small b. A favourite value of "no"
    // does not mark it.
    writeHeader (user.getChildFile ("b.vtpreset"), { { "name", "soft pad" }, { "favourite", "no" } });
    // With no attributes the name comes from the file name without its extension, and the time
    // from the file itself.
    writeHeader (user.getChildFile ("Unnamed.vtpreset"), {});
    writeHeader (user.getChildFile ("Odd time.vtpreset"), { { "saved", "yesterday" } });
    ASSERT_TRUE (user.getChildFile ("Broken.vtpreset").replaceWithText ("not a preset"));
    // Months count from 0 in juce::Time, so this is 6 June 2020, 07:08:09 UTC. Whole seconds
    // survive a file system that keeps no finer time.
    const auto brokenTime = juce::Time (2020, 5, 6, 7, 8, 9, 0, false);
    ASSERT_TRUE (user.getChildFile ("Broken.vtpreset").setLastModificationTime (brokenTime));
    // Three things the scan must pass over: a file with another extension, a folder, and a preset
    // one level down.
    ASSERT_TRUE (user.getChildFile ("notes.txt").replaceWithText ("x"));
    ASSERT_TRUE (user.getChildFile ("Sub").createDirectory());
    writeHeader (user.getChildFile ("Sub").getChildFile ("Deep.vtpreset"), { { "name", "Deep" } });

    // Hidden by the user's Pad.vtpreset although the names in the two headers differ: the match is
    // on file names.
    writeHeader (factory.getChildFile ("PAD.vtpreset"), { { "name", "Factory Pad" } });
    // The mark in a factory file's own header must not count; Bell is missing from the user's list
    // and so stays unmarked.
    writeHeader (factory.getChildFile ("Bell.vtpreset"), { { "name", "Bell" }, { "favourite", "1" } });
    writeHeader (factory.getChildFile ("Choir.vtpreset"), { { "name", "Choir" } });
    // Matches Choir.vtpreset despite the other letter case, and the line ending must not become
    // part of the name.
    ASSERT_TRUE (user.getChildFile ("Factory favourites.txt").replaceWithText ("choir.VTPRESET\r\n"));

    const auto list = vt::scanPresets();
    EXPECT_EQ (describe (list), "Bell [Bell.vtpreset factory], Broken [Broken.vtpreset], "
                                "Choir [Choir.vtpreset factory fav], Odd time [Odd time.vtpreset], "
                                "Soft Pad [Pad.vtpreset fav], soft pad [b.vtpreset], Unnamed [Unnamed.vtpreset]");
    // Stops here if the count is wrong, as the fixed indices below would read past a shorter list.
    ASSERT_EQ (list.size(), 7u);
    const auto& pad = list[4];
    EXPECT_EQ (pad.author, "A");
    EXPECT_EQ (pad.notes, "warm one");
    EXPECT_EQ (pad.tags.joinIntoString (","), "PAD,WARM") << "untrimmed tokens and unknown words are dropped";
    EXPECT_EQ (pad.savedTime, juce::Time::fromISO8601 ("2024-03-01T10:00:00.250Z").toMilliseconds());
    EXPECT_EQ (pad.file, user.getChildFile ("Pad.vtpreset"));
    EXPECT_EQ (list[1].savedTime, brokenTime.toMilliseconds()) << "the file's own time when it says none";
    EXPECT_EQ (list[3].savedTime, 0) << "a time that cannot be read";
    EXPECT_EQ (list[6].savedTime, user.getChildFile ("Unnamed.vtpreset").getLastModificationTime().toMilliseconds());

    // Shown from the folders: the favourites of both kinds, and a search over names and tags.
    auto& filter = vt::PresetFilter::shared();
    // Assigning a fresh filter clears whatever an earlier user of the shared object left in it.
    filter = {};
    filter.favouritesOnly = true;
    EXPECT_EQ (describe (vt::filterAndSortPresets (list, "")), "Choir [Choir.vtpreset factory fav], Soft Pad [Pad.vtpreset fav]");
    filter.favouritesOnly = false;
    // Both names are equal without case, so even Z to A leaves them in scan order.
    filter.sortMode = 1;
    EXPECT_EQ (describe (vt::filterAndSortPresets (list, "pad")), "Soft Pad [Pad.vtpreset fav], soft pad [b.vtpreset]");
}

TEST_F (PresetList, MissingFoldersGiveNothing)
{
    // Must not turn up, which shows that a missing folder does not make the scan fall back to its
    // parent.
    writeHeader (root.getChildFile ("Stray.vtpreset"), { { "name", "Stray" } }); // in neither folder
    user.deleteRecursively();
    factory.deleteRecursively();
    EXPECT_TRUE (vt::scanPresets().empty());
    // An ordinary file stands where the user folder should be, and the factory path was never
    // created.
    const auto plainFile = root.getChildFile ("plain");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    vt::setPresetFoldersForTesting (plainFile, root.getChildFile ("none"));
    EXPECT_TRUE (vt::scanPresets().empty());
    EXPECT_TRUE (vt::filterAndSortPresets ({}, "pad").empty());
}

// The shared filter and the search text over a list in scan order.
TEST_F (PresetList, FilterAndSort)
{
    // The two bass entries are equal in name without case and in time (100), so they are the tie
    // in every sort below.
    const std::vector<vt::PresetInfo> list {
        entry ("Air", "Air.vtpreset", "", { "PAD", "DARK" }, false, 300),
        entry ("bass one", "bass one.vtpreset", "deep", { "BASS", "DARK" }, true, 100),
        entry ("Bass One", "Bass One2.vtpreset", "", { "BASS" }, false, 100),
        entry ("Choir", "Choir.vtpreset", "glass voices", { "VOX" }, true, 200, "Glassworks"),
        entry ("Drone", "Drone.vtpreset", "", { "DRONE", "DARK", "BASS" }, false, 50),
    };

    const struct
    {
        const char* what;
        juce::StringArray tags;
        bool favouritesOnly;
        // 0 is A to Z, 1 Z to A, 2 newest first, 3 oldest first.
        int sortMode;
        // Trimmed before use: " gl " leaves two characters and is ignored, while "  BASS " becomes
        // a search that also finds Drone through its BASS tag.
        const char* search;
        const char* shown;
    } rows[] {
        { "everything, A to Z", {}, false, 0, "", "Air,bass one,Bass One,Choir,Drone" },
        { "Z to A keeps ties in scan order", {}, false, 1, "", "Drone,Choir,bass one,Bass One,Air" },
        { "newest first", {}, false, 2, "", "Air,Choir,bass one,Bass One,Drone" },
        { "oldest first", {}, false, 3, "", "Drone,bass one,Bass One,Choir,Air" },
        { "a mode outside the range keeps scan order", {}, false, 7, "", "Air,bass one,Bass One,Choir,Drone" },
        { "every selected tag", { "bass", "DARK" }, false, 0, "", "bass one,Drone" },
        { "favourites", {}, true, 0, "", "bass one,Choir" },
        { "favourites with a tag", { "DARK" }, true, 0, "", "bass one" },
        { "two characters do not search", {}, false, 0, " gl ", "Air,bass one,Bass One,Choir,Drone" },
        { "name, ignoring case", {}, false, 0, "  BASS ", "bass one,Bass One,Drone" },
        { "notes", {}, false, 0, "glass", "Choir" },
        { "tags", {}, false, 0, "rone", "Drone" },
        { "never the author", {}, false, 0, "works", "" },
        { "nothing carries the tag", { "BELL" }, false, 0, "", "" },
    };

    // filterAndSortPresets takes only the list and the search text; the rest of the choice reaches
    // it through this shared object.
    auto& filter = vt::PresetFilter::shared();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each row sets all three fields, so nothing carries over from the row before.
        filter.tags = row.tags;
        filter.favouritesOnly = row.favouritesOnly;
        filter.sortMode = row.sortMode;
        juce::StringArray shown;
        for (const auto& e : vt::filterAndSortPresets (list, row.search))
            shown.add (e.name);
        EXPECT_EQ (shown.joinIntoString (","), row.shown);
    }
}

// The browser's changes to the one filter every instance shares.
TEST_F (PresetList, FilterChanges)
{
    auto& filter = vt::PresetFilter::shared();
    EXPECT_EQ (&filter, &vt::PresetFilter::shared());
    filter = {};
    filter.toggleTag ("BASS");
    filter.toggleTag ("DARK");
    // Added past toggleTag, so the list holds BASS, DARK and bass. The next toggle must remove
    // both spellings and not add a third.
    filter.tags.add ("bass");
    filter.toggleTag ("Bass");
    EXPECT_EQ (filter.tags.joinIntoString (","), "DARK") << "every spelling goes";
    filter.toggleFavouritesOnly();
    EXPECT_TRUE (filter.favouritesOnly);
    filter.clear();
    EXPECT_TRUE (filter.tags.isEmpty());
    EXPECT_FALSE (filter.favouritesOnly);

    // Starting from 0, five steps give 1, 2, 3, 0, 1: the mode wraps after 3.
    juce::String modes;
    for (int i = 0; i < 5; ++i)
    {
        filter.stepSortMode();
        modes << filter.sortMode;
    }
    EXPECT_EQ (modes, "12301");
}
