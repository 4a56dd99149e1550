// Preset files: names, tags, saving and loading through the processor, favourite marks and their files.
#include "core/PresetContainer.h"
#include "core/PresetFiles.h"
#include "core/PresetList.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "making/LoopFixtures.h"
#include "platform/OrdinaryFile.h"
#include "support/MessagePump.h"
#include "support/NamedPipe.h"
#include "support/ProcessorPlayback.h"
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace
{
// Every test works in its own user and factory folders and puts the system's back.
class PresetFiles : public ::testing::Test
{
protected:
    // Factory is created here but user is not, so a test that saves or marks first also proves
    // that the folder gets made on demand. Tests that write into user by hand create it themselves
    // beforehand.
    void SetUp() override
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-presets", {});
        // A failed assertion in SetUp keeps the test body from running, so no test goes on to
        // write beside a folder that could not be made.
        ASSERT_TRUE (root.createDirectory());
        user = root.getChildFile ("user");
        factory = root.getChildFile ("factory");
        ASSERT_TRUE (factory.createDirectory());
        vt::setPresetFoldersForTesting (user, factory);
    }

    // Runs after a failed assertion too, so it has to undo whatever state a test may have left
    // half way through.
    void TearDown() override
    {
        // Two empty files take the override away and bring the system folders back.
        vt::setPresetFoldersForTesting ({}, {});
        // The hook is global and may hold a lambda that refers to locals of a finished test, so it
        // must not outlive that test.
        vt::factoryFavouritesWriteHook = nullptr;
        // A test can stop while the folder is still read-only. Removing entries needs write
        // permission on the folder, so that permission comes back before the delete.
        user.setReadOnly (false, false);
        root.deleteRecursively();
    }

    // Both preset folders lie under root. Files placed directly in root belong to neither, which
    // the tests use for presets that should not show up as the user's own.
    juce::File root, user, factory;
};

// Root's file permission checks are off; this thread gives them back for a scope by taking another file
// system user, as an ordinary user would meet a read-only folder.
class ScopedOrdinaryFileAccess
{
public:
    // A process that is not root already meets the permission checks, so nothing is changed for it
    // and previous stays at -1.
    ScopedOrdinaryFileAccess()
    {
        // setfsuid returns the id that was in force before, which is 0 for root. That is why the
        // destructor tests for >= 0 and not for a non-zero value.
        if (geteuid() == 0)
            previous = setfsuid (65534);
    }
    ~ScopedOrdinaryFileAccess()
    {
        if (previous >= 0)
            setfsuid ((uid_t) previous);
    }

private:
    // -1 means that no id was changed and there is nothing to put back.
    int previous = -1;
};

// An instance with a made sound, saved and playing, moved off its defaults.
void makeSound (VizidazoziProcessor& p)
{
    // installSound provides what plays and storeMadeSound what a save writes. A processor with
    // just the stored sound can be saved, as the recording test further down does.
    p.installSound (vt::test::pluckedMadeSound());
    p.storeMadeSound (*vt::test::pluckedMadeSound());
    p.parameters.getParameter ("cutoff")->setValueNotifyingHost (0.35f);
    p.parameters.getParameter ("attack")->setValueNotifyingHost (0.2f);
    // addRoute answers with an empty string on success. ASSERT_EQ returns from this helper alone,
    // so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop their own test as well.
    ASSERT_EQ (p.modulation.addRoute (1, 3), "");
    // Index 0 is the route just added, which holds because callers pass a new instance without
    // routes of its own.
    p.modulation.setRouteDepth (0, 0.4f);
}

// The values come in the processor's own parameter order, so the vectors of two instances can be
// compared index by index.
std::vector<float> parameterValues (VizidazoziProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Routes are compared through their XML text, so two instances match when they would write the
// same routes.
juce::String routesText (const VizidazoziProcessor& p)
{
    return p.modulation.writeXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

// All preset identity fields in one string, so a single comparison covers them. With just the name
// set to Kept the result is "Kept||||": four separators with nothing between them.
juce::String identityText (VizidazoziProcessor& p)
{
    return p.presetName + "|" + p.presetAuthor + "|" + p.presetNotes + "|" + p.presetTags.joinIntoString (",") + "|"
           + p.presetFile.getFullPathName();
}

// No blob map is passed, so just the root element comes back. The result is null when the file
// cannot be opened, which callers check before reading attributes.
std::unique_ptr<juce::XmlElement> headerOf (const juce::File& file)
{
    auto in = file.createInputStream();
    return in != nullptr ? vt::readPresetContainer (*in, nullptr, true) : nullptr;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// loadPreset can return while the loops are still being rebuilt. This polls restoreRunning and
// keeps messages flowing meanwhile; a false result means the flag had not cleared within the
// limit.
bool waitForRestore (VizidazoziProcessor& p)
{
    return vt::test::pumpMessagesUntil ([&] { return ! p.restoreRunning.load(); }, 120000);
}

// A preset file made from a root element with the given attributes and no sound.
void writeHeaderOnly (const juce::File& file, std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    // The element has no Sound child. The folder scan still lists such a file under its name, but
    // loading it would be refused.
    juce::XmlElement rootElement ("VizidazoziPreset");
    for (const auto& [name, value] : attributes)
        rootElement.setAttribute (name, juce::String::fromUTF8 (value));
    juce::FileOutputStream out (file);
    // FileOutputStream opens an existing file positioned at its end. Without going back to 0 and
    // truncating, a second write would add a container after the old one.
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (vt::writePresetContainer (out, rootElement, {}));
}
} // namespace

TEST_F (PresetFiles, NamesBecomeSafeFileNames)
{
    // The shown name keeps characters that a file name cannot have, and just the file name
    // replaces them. Device names are matched whatever their case and also before a dot, so
    // "LPT1.old" gains an underscore, while "COM10", "LPT0" and "Console" stay as they are.
    const struct
    {
        const char* name;
        // The limit is 31 characters, and trimming comes after the cut as well: the long row is
        // cut just behind "than ", at its 31st character, and that trailing space then goes,
        // leaving 30.
        const char* trimmed;
        // One underscore stands for one replaced character, so the closing > and backslash of the
        // fourth row give two in a row. A blank name yields a bare extension here; savePreset
        // refuses blank names itself.
        const char* fileName;
    } rows[] {
        { "  Glass Pad  ", "Glass Pad", "Glass Pad.vtpreset" },
        { "A name that is far longer than thirty-one characters", "A name that is far longer than", "A name that is far longer than.vtpreset" },
        { "a/b:c?d", "a/b:c?d", "a_b_c_d.vtpreset" },
        { "q\"u'o*t|e<s>\\", "q\"u'o*t|e<s>\\", "q_u_o_t_e_s__.vtpreset" },
        { "tab\there\x01", "tab\there\x01", "tab_here_.vtpreset" },
        { "CON", "CON", "_CON.vtpreset" },
        { "nul", "nul", "_nul.vtpreset" },
        { "com7", "com7", "_com7.vtpreset" },
        { "LPT1.old", "LPT1.old", "_LPT1.old.vtpreset" },
        { "COM10", "COM10", "COM10.vtpreset" },
        { "LPT0", "LPT0", "LPT0.vtpreset" },
        { "Console", "Console", "Console.vtpreset" },
        { "   ", "", ".vtpreset" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (vt::trimPresetName (row.name), row.trimmed);
        const auto file = vt::presetFileForName (row.name);
        EXPECT_EQ (file.getFileName(), row.fileName);
        // With its slash kept, "a/b:c?d" would name a file in a subfolder a. The parent check
        // shows that the name cannot lead out of the user folder.
        EXPECT_EQ (file.getParentDirectory(), user);
    }
    EXPECT_EQ (vt::userPresetFolder(), user);
    EXPECT_EQ (vt::factoryPresetFolder(), factory);
}

TEST_F (PresetFiles, SystemFoldersAndTagVocabulary)
{
    // The overrides from SetUp have to go first, or the system paths could not be seen.
    vt::setPresetFoldersForTesting ({}, {});
    // The expected path follows the environment of the run, which needs this variable set: without
    // it configHome is empty and the expected path starts at the root.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    EXPECT_EQ (vt::userPresetFolder().getFullPathName(), configHome + "/Ravedavev/Vizidazozi");
    EXPECT_EQ (vt::factoryPresetFolder().getFullPathName(), "/usr/share/Ravedavev/Vizidazozi");
    vt::setPresetFoldersForTesting (user, factory);

    const auto& vocabulary = vt::tagVocabulary();
    EXPECT_EQ (vocabulary[0].title, "INSTRUMENTS");
    EXPECT_EQ (vocabulary[0].tags.size(), 17);
    EXPECT_EQ (vocabulary[1].title, "DESCRIPTIVE");
    EXPECT_EQ (vocabulary[1].tags.size(), 14);
    // Tags are matched whatever their case and come back in capitals, without repeats and not in
    // the order given. " PAD" with its leading space drops out just as the unknown "shiny" does.
    EXPECT_EQ (vt::filterKnownTags ({ "warm", "BASS", "shiny", "BASS", " PAD", "vox" }).joinIntoString (","),
               "BASS,VOX,WARM");
}

// Saved, listed and loaded on another instance: every field comes back, the loaded sound plays the same notes
// to the last bit, and the favourite mark survives a re-save.
TEST_F (PresetFiles, SaveListLoadRoundTrip)
{
    VizidazoziProcessor saver;
    ASSERT_NO_FATAL_FAILURE (makeSound (saver));
    // 1500 characters exceed the 1000 that a preset keeps, so the save has to cut the notes, and
    // both the processor and the file must show the cut text.
    const juce::String notes = juce::String::repeatedString ("n", 1500);
    // The clock is read on both sides of the save, so the saved time can be checked in
    // milliseconds without knowing its exact value.
    const auto before = juce::Time::currentTimeMillis();
    // One call covers several clean-ups: outer spaces leave the name, a blank author becomes the
    // default one, and the tags lose the unknown and the repeated entry.
    ASSERT_EQ (saver.savePreset ("  Glass / Pad  ", "   ", notes, { "warm", "BASS", "shiny", "BASS" }), "");
    const auto after = juce::Time::currentTimeMillis();

    // The slash becomes an underscore in the file name alone; presetName and the listed name still
    // read "Glass / Pad".
    const auto file = user.getChildFile ("Glass _ Pad.vtpreset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (saver.presetFile, file);
    EXPECT_EQ (saver.presetName, "Glass / Pad");
    EXPECT_EQ (saver.presetAuthor, "Ravedavev");
    EXPECT_EQ (saver.presetNotes.length(), 1000);
    EXPECT_EQ (saver.presetTags.joinIntoString (","), "BASS,WARM");
    EXPECT_EQ (user.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1) << "no temporary file left";

    auto list = vt::scanPresets();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].name, "Glass / Pad");
    EXPECT_EQ (list[0].file, file);
    EXPECT_EQ (list[0].author, "Ravedavev");
    EXPECT_EQ (list[0].notes, notes.substring (0, 1000));
    EXPECT_EQ (list[0].tags.joinIntoString (","), "BASS,WARM");
    EXPECT_FALSE (list[0].favourite);
    EXPECT_FALSE (list[0].factory);
    EXPECT_GE (list[0].savedTime, before);
    EXPECT_LE (list[0].savedTime, after);

    // The mark goes straight into the file and the saver is not told, so the next save can keep it
    // only by reading the file it is about to replace.
    ASSERT_TRUE (vt::setPresetFavourite (file, true));
    EXPECT_TRUE (vt::scanPresets()[0].favourite);
    // The same name leads to the same file, so the list still has one entry, now with the new
    // author.
    ASSERT_EQ (saver.savePreset ("Glass / Pad", "Me", "", {}), "");
    list = vt::scanPresets();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_TRUE (list[0].favourite) << "a re-save keeps the mark";
    EXPECT_EQ (list[0].author, "Me");

    VizidazoziProcessor loader;
    ASSERT_EQ (loader.loadPreset (list[0].file), "");
    // The identity text includes the file path, so both instances must also agree on which file
    // they hold.
    EXPECT_EQ (identityText (loader), identityText (saver));
    EXPECT_EQ (loader.stageView, 2);
    // Parameters and routes are compared before the wait below, so they have to be in place when
    // loadPreset returns. The playable sound may come later.
    EXPECT_EQ (parameterValues (loader), parameterValues (saver));
    EXPECT_EQ (routesText (loader), routesText (saver));
    ASSERT_TRUE (waitForRestore (loader));
    ASSERT_NE (loader.getCurrentSound(), nullptr) << loader.getStatusText();

    const auto original = vt::test::playNotes (saver);
    const auto loaded = vt::test::playNotes (loader);
    // Two silent renders would match bit for bit, so the comparison below means something only
    // once the original is known to be audible.
    EXPECT_GT (original.getMagnitude (0, original.getNumSamples()), 1e-3f) << "the sound plays no note";
    EXPECT_TRUE (vt::test::sameBits (original, loaded)) << "the loaded preset plays differently";
}

TEST_F (PresetFiles, SaveRefusals)
{
    VizidazoziProcessor p;
    // A name that differs from the default shows whether a refused save has touched the preset
    // fields.
    p.presetName = "Kept";
    // There is no sound yet either, so this answer also fixes the order of the checks: the name
    // comes before the sound. Tabs count as blank.
    EXPECT_EQ (p.savePreset ("  \t ", "a", "b", {}), "Type a name for the preset.");
    EXPECT_EQ (p.savePreset ("Pad", "a", "b", {}), "Press MAKE first: there is no sound to save yet.");
    EXPECT_EQ (identityText (p), "Kept||||");

    // With a sound in place the save gets past both earlier refusals and reaches the folder.
    ASSERT_NO_FATAL_FAILURE (makeSound (p));
    // A regular file where a parent folder should be: no folder can be made, whoever runs this.
    const auto blocked = root.getChildFile ("file").getChildFile ("presets");
    ASSERT_TRUE (root.getChildFile ("file").replaceWithText ("x"));
    vt::setPresetFoldersForTesting (blocked, factory);
    EXPECT_EQ (p.savePreset ("Pad", "a", "b", {}), "Vizidazozi could not make its preset folder: " + blocked.getFullPathName());
    EXPECT_EQ (identityText (p), "Kept||||");
}

// A folder the user cannot write: nothing is saved or marked, the old files stay byte for byte, and the
// preset fields are as they were.
TEST_F (PresetFiles, FailedWriteLeavesTheOldFile)
{
    VizidazoziProcessor p;
    ASSERT_NO_FATAL_FAILURE (makeSound (p));
    ASSERT_EQ (p.savePreset ("Pad", "First", "", { "PAD" }), "");
    // This file carries its own mark, while the factory preset's mark lives in the favourites
    // list. The test needs both because they are written in different places.
    const auto file = user.getChildFile ("Pad.vtpreset");
    const auto factoryFile = factory.getChildFile ("Bell.vtpreset");
    ASSERT_NO_FATAL_FAILURE (writeHeaderOnly (factoryFile, { { "name", "Bell" } }));
    ASSERT_TRUE (vt::setPresetFavourite (factoryFile, true));
    const auto favouritesFile = user.getChildFile ("Factory favourites.txt");
    const auto savedBytes = bytesOf (file), favouriteBytes = bytesOf (favouritesFile);
    // Taken after the first save, so it holds the author First and the file path that the refused
    // saves must leave alone.
    const auto identity = identityText (p);

    // Without recursion just the folder loses its write permission. An ordinary user could still
    // open Pad.vtpreset itself for writing, so the byte comparison below would catch a save that
    // wrote in place.
    ASSERT_TRUE (user.setReadOnly (true, false));
    {
        // The scope ends before the folder is made writable again, since changing its permissions
        // takes its owner's rights.
        const ScopedOrdinaryFileAccess ordinary;
        EXPECT_EQ (p.savePreset ("Pad", "Second", "new notes", { "BASS" }),
                   "Vizidazozi could not save the preset to " + file.getFullPathName());
        // The second name has no file yet, so replacing a file and creating one are both refused.
        EXPECT_EQ (p.savePreset ("Other", "Second", "", {}),
                   "Vizidazozi could not save the preset to " + user.getChildFile ("Other.vtpreset").getFullPathName());
        // A user preset's mark would change its own file and a factory preset's mark the list, so
        // both ways of storing a mark are tried.
        EXPECT_FALSE (vt::setPresetFavourite (file, true));
        EXPECT_FALSE (vt::setPresetFavourite (factoryFile, false));
    }
    user.setReadOnly (false, false);

    EXPECT_EQ (identityText (p), identity);
    EXPECT_EQ (bytesOf (file), savedBytes);
    EXPECT_EQ (bytesOf (favouritesFile), favouriteBytes);
    // The two entries are Pad.vtpreset and the favourites list. A third would be Other.vtpreset or
    // a temporary file left by a refused save.
    EXPECT_EQ (user.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2);
}

// Which mark a save writes: an existing file's own, else that of the factory preset it takes the name of.
// A named pipe among the presets, or in the favourites list's place, would hold the window in a blocking open
// until something wrote to it: every read and write by name returns at once, with a sentence where the user
// asked for something, and a save replaces the pipe.
TEST_F (PresetFiles, NamedPipesNeverHoldTheWindow)
{
    VizidazoziProcessor p;
    ASSERT_NO_FATAL_FAILURE (makeSound (p));
    // The pipes are made by hand in this folder, before any save has had a chance to create it.
    ASSERT_TRUE (user.createDirectory());
    const auto pipe = user.getChildFile ("Pipe.vtpreset");
    const auto favourites = user.getChildFile (vt::factoryFavouritesFileName);
    const auto factoryFile = factory.getChildFile ("Bell.vtpreset");
    ASSERT_NO_FATAL_FAILURE (writeHeaderOnly (factoryFile, { { "name", "Bell" } }));
    // Lists the scanned names with a star behind favourites, so one string shows both what was
    // found and what is marked.
    const auto names = []
    {
        juce::StringArray list;
        for (const auto& entry : vt::scanPresets())
            list.add (entry.name + (entry.favourite ? "*" : ""));
        return list.joinIntoString (",");
    };
    // Turns a success flag into a word, so rows that return a flag and rows that return a message
    // fit the same table.
    const auto stored = [] (bool done) { return juce::String (done ? "stored" : "refused"); };

    // The rows run in order and build on each other. Saving over the pipe leaves a real preset, so
    // from then on "Pipe" in the list comes from an ordinary file, while the last two rows put the
    // pipe in the place of the favourites list.
    const struct { const char* what; juce::File pipe; std::function<juce::String()> call; juce::String expected; } rows[] {
        { "the browser's scan", pipe, names, "Bell,Pipe" },
        { "loading it", pipe, [&] { return p.loadPreset (pipe); },
          "Pipe.vtpreset is not an ordinary file, so Vizidazozi will not open it as a preset." },
        { "starring it", pipe, [&] { return stored (vt::setPresetFavourite (pipe, true)); }, "refused" },
        { "saving over it", pipe, [&] { return p.savePreset ("Pipe", "", "", {}); }, "" },
        { "the favourites list in its place", favourites, [&] { return names(); }, "Bell,Pipe" },
        { "starring a factory preset", favourites, [&] { return stored (vt::setPresetFavourite (factoryFile, true)); }, "stored" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A pipe cannot be created under a name that exists, and the row before may have left a
        // pipe or a regular file there.
        row.pipe.deleteFile();
        ASSERT_TRUE (vt::test::makeNamedPipe (row.pipe));
        juce::String result;
        EXPECT_TRUE (vt::test::returnsWithoutAWriter (row.pipe, [&] { result = row.call(); })) << "it waited on the pipe";
        EXPECT_EQ (result, row.expected);
    }

    EXPECT_TRUE (vt::isOrdinaryFile (pipe));
    EXPECT_TRUE (vt::isOrdinaryFile (favourites));
    // Bell's star proves that the list written in place of the pipe can be read back, beyond the
    // call having reported success.
    EXPECT_EQ (names(), "Bell*,Pipe");
    EXPECT_EQ (p.loadPreset (pipe), "");
}

TEST_F (PresetFiles, SaveTakesTheFavouriteMarkItReplaces)
{
    // An existing file decides alone: a "0" there wins over a listed name. The list counts just
    // when no file exists yet. " yes" with its leading space is read as marked and written back as
    // "1".
    const struct
    {
        const char* what;
        const char* existingFavourite; // null: no file yet
        bool listedAsFactoryFavourite;
        const char* saved;
    } rows[] {
        { "new, not listed", nullptr, false, "0" },
        { "new, a factory favourite's name", nullptr, true, "1" },
        { "over a favourite", "1", false, "1" },
        { "over a favourite marked yes", " yes", false, "1" },
        { "over a non-favourite with a listed name", "0", true, "0" },
        { "over a file without a mark", "", true, "0" },
    };
    VizidazoziProcessor p;
    ASSERT_NO_FATAL_FAILURE (makeSound (p));
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The save of one row would be the existing file of the next, so rows that need no file
        // start from an emptied folder.
        user.deleteRecursively();
        ASSERT_TRUE (user.createDirectory());
        const auto file = user.getChildFile ("Pad.vtpreset");
        if (row.existingFavourite != nullptr)
            ASSERT_NO_FATAL_FAILURE (writeHeaderOnly (file, { { "name", "Pad" }, { "favourite", row.existingFavourite } }));
        // The name differs in case from Pad.vtpreset and stands on the second line, so the lookup
        // has to ignore case and search beyond the first entry.
        if (row.listedAsFactoryFavourite)
            ASSERT_TRUE (user.getChildFile ("Factory favourites.txt").replaceWithText ("other.vtpreset\r\nPAD.VTPRESET\r\n"));

        ASSERT_EQ (p.savePreset ("Pad", "", "", {}), "");
        const auto header = headerOf (file);
        ASSERT_NE (header, nullptr);
        EXPECT_EQ (header->getStringAttribute ("favourite"), row.saved);
        // Index count minus one is the last attribute, so the mark must close the root element's
        // attributes whatever the replaced file looked like.
        EXPECT_EQ (header->getAttributeName (header->getNumAttributes() - 1), "favourite");
    }
}

// The factory marks live in one list in the user folder, written as CR LF lines without a byte-order mark.
TEST_F (PresetFiles, FactoryFavouritesList)
{
    const auto bell = factory.getChildFile ("Bell.vtpreset"), pad = factory.getChildFile ("Pad.vtpreset");
    const auto list = user.getChildFile ("Factory favourites.txt");
    const auto bytes = [&] { return list.loadFileAsString(); };

    // Neither the list nor its folder exists yet, and that reads as no favourites, not as an
    // error.
    EXPECT_TRUE (vt::readFactoryFavourites().isEmpty());
    ASSERT_TRUE (vt::setPresetFavourite (bell, true));
    // Marking twice must not add a second line; the text below holds Bell once.
    ASSERT_TRUE (vt::setPresetFavourite (bell, true));
    ASSERT_TRUE (vt::setPresetFavourite (pad, true));
    EXPECT_EQ (bytes(), "Bell.vtpreset\r\nPad.vtpreset\r\n");
    EXPECT_FALSE (factory.getChildFile ("Bell.vtpreset").exists()) << "the factory folder is never written";

    // Lone CR, lone LF, a blank line and outer spaces all occur here. Reading splits at either
    // line end, drops the blank line and trims, but keeps both spellings of Bell.
    ASSERT_TRUE (list.replaceWithText ("bell.VTPRESET\rPad.vtpreset\n\n  BELL.vtpreset  \r\n"));
    EXPECT_EQ (vt::readFactoryFavourites().joinIntoString ("|"), "bell.VTPRESET|Pad.vtpreset|BELL.vtpreset");
    // One unmark removes both spellings, since names are compared without regard to case.
    ASSERT_TRUE (vt::setPresetFavourite (bell, false));
    EXPECT_EQ (bytes(), "Pad.vtpreset\r\n");
    ASSERT_TRUE (vt::setPresetFavourite (pad, false));
    EXPECT_TRUE (list.existsAsFile());
    // Taking out the last name leaves an empty file in place and does not delete the list.
    EXPECT_EQ (list.getSize(), 0);

    // A user preset keeps its mark in its own file, blobs and all.
    VizidazoziProcessor p;
    ASSERT_NO_FATAL_FAILURE (makeSound (p));
    ASSERT_EQ (p.savePreset ("Mine", "", "", {}), "");
    const auto mine = user.getChildFile ("Mine.vtpreset");
    ASSERT_TRUE (vt::setPresetFavourite (mine, true));
    EXPECT_EQ (headerOf (mine)->getStringAttribute ("favourite"), "1");
    ASSERT_TRUE (vt::setPresetFavourite (mine, false));
    EXPECT_EQ (headerOf (mine)->getStringAttribute ("favourite"), "0");
    VizidazoziProcessor loader;
    // Changing the mark rewrites the preset file, so loading it shows that the sound data came
    // through both rewrites.
    ASSERT_EQ (loader.loadPreset (mine), "") << "the rewritten file is still whole";
    // A user preset has to exist, since its mark is stored inside it, and the attempt must not
    // create one. Factory presets above were marked without any file, because their marks need
    // just the name.
    EXPECT_FALSE (vt::setPresetFavourite (user.getChildFile ("Missing.vtpreset"), true));
    EXPECT_FALSE (user.getChildFile ("Missing.vtpreset").exists());
}

// Two instances mark factory presets at the same moment: the second waits until the first has written, then
// reads the list afresh, so neither mark is lost.
// A preset with text beside elements stars without crashing (JUCE's single-line writer cannot write such
// text back), and keeps its elements.
TEST_F (PresetFiles, StarsAPresetWithTextBesideElements)
{
    ASSERT_TRUE (user.createDirectory());
    const auto file = user.getChildFile ("Mixed.vtpreset");
    const juce::String xml = "<VizidazoziPreset name=\"Mixed\">t<a><b/></a></VizidazoziPreset>";
    // The container is put together by hand, as the text in it has to reach the file unchanged.
    // The length of 10 takes the eight letters and two line feeds and leaves out the terminating
    // zero.
    juce::MemoryBlock bytes ("VTPRESET\n\n", 10);
    // The true flag appends to the block; without it the stream would start over the bytes already
    // there. Each temporary stream ends with its statement, which settles the block's size before
    // the next append.
    juce::MemoryOutputStream (bytes, true).writeInt (1);
    // The length counts UTF-8 bytes, not characters, to match what is appended next.
    juce::MemoryOutputStream (bytes, true).writeInt ((int) xml.getNumBytesAsUTF8());
    bytes.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    ASSERT_TRUE (vt::setPresetFavourite (file, true));
    auto in = file.createInputStream();
    ASSERT_NE (in, nullptr);
    // This root is the parsed element and hides the fixture's folder of the same name for the rest
    // of the test.
    const auto root = vt::readPresetContainer (*in, nullptr, true);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getStringAttribute ("favourite"), "1");
    ASSERT_NE (root->getChildByName ("a"), nullptr);
    EXPECT_NE (root->getChildByName ("a")->getChildByName ("b"), nullptr);
}

TEST_F (PresetFiles, FactoryFavouritesWrittenByTwoInstances)
{
    const auto bell = factory.getChildFile ("Bell.vtpreset"), pad = factory.getChildFile ("Pad.vtpreset");
    // secondStarted lets just the first call of the hook start a thread. secondDone tells the hook
    // that the second change went through without waiting.
    std::atomic<bool> secondStarted { false }, secondDone { false };
    std::thread second;
    // The hook runs for the second instance's write too, on its own thread; there exchange returns
    // true and it leaves at once, so no third change begins.
    vt::factoryFavouritesWriteHook = [&] {
        if (secondStarted.exchange (true))
            return;
        // The first has read the list and not written it yet: the second tries its whole change now.
        second = std::thread ([&] {
            vt::setPresetFavourite (pad, true);
            secondDone.store (true);
        });
        // A bounded wait of 300 rounds of a millisecond. If nothing held the second back, it would
        // finish here and the first would then overwrite its mark. If it is held back, joining
        // here would wait without end, because the first cannot write until this hook returns.
        for (int waited = 0; waited < 300 && ! secondDone.load(); ++waited)
            juce::Thread::sleep (1);
    };
    ASSERT_TRUE (vt::setPresetFavourite (bell, true));
    // The first change is complete by now, so the second can go ahead, and its mark has to be
    // written before the list is read.
    second.join();
    vt::factoryFavouritesWriteHook = nullptr;

    auto names = vt::readFactoryFavourites();
    // Sorted so that the check does not depend on which of the two names was written first.
    names.sort (true);
    EXPECT_EQ (names.joinIntoString ("|"), "Bell.vtpreset|Pad.vtpreset");
}

// A damaged or foreign file is refused before anything changes: the user keeps the sound, the settings and
// the preset identity.
TEST_F (PresetFiles, DamagedPresetIsRefusedWithNothingChanged)
{
    VizidazoziProcessor saver;
    ASSERT_NO_FATAL_FAILURE (makeSound (saver));
    ASSERT_EQ (saver.savePreset ("Good", "", "", {}), "");
    const auto good = user.getChildFile ("Good.vtpreset");
    const auto goodBytes = bytesOf (good);
    vt::BlobMap blobs;
    std::unique_ptr<juce::XmlElement> goodRoot;
    {
        // Root and blobs are both read this time, since the variants below need a complete preset
        // to alter.
        auto in = good.createInputStream();
        goodRoot = vt::readPresetContainer (*in, &blobs, false);
    }
    ASSERT_NE (goodRoot, nullptr);

    // Works on copies, so each variant differs from the good preset by its own change alone and
    // not by those made before it.
    const auto writeVariant = [&] (const juce::File& file, const std::function<void (juce::XmlElement&, vt::BlobMap&)>& change) {
        auto rootCopy = std::make_unique<juce::XmlElement> (*goodRoot);
        auto blobCopy = blobs;
        change (*rootCopy, blobCopy);
        juce::FileOutputStream out (file);
        ASSERT_TRUE (vt::writePresetContainer (out, *rootCopy, blobCopy));
    };

    const auto truncated = root.getChildFile ("Truncated.vtpreset");
    ASSERT_TRUE (truncated.replaceWithData (goodBytes.getData(), goodBytes.getSize() - 7));
    const auto badSound = root.getChildFile ("Bad sound.vtpreset");
    // The container is written anew around the longer blobs, so the one extra byte in each has to
    // be noticed from the sound's side.
    writeVariant (badSound, [] (juce::XmlElement&, vt::BlobMap& b) {
        for (auto& entry : b.blobs)
            entry.second.append ("x", 1);
    });
    const auto craftedRecipe = root.getChildFile ("Crafted.vtpreset");
    // Looks for the first method marked as available, which has a recipe to change, and sets a
    // length of 1 << 24, or 16777216, that does not fit the data.
    writeVariant (craftedRecipe, [] (juce::XmlElement& r, vt::BlobMap&) {
        auto* method = r.getChildByName ("Sound")->getChildByName ("Method");
        while (method != nullptr && ! method->getBoolAttribute ("available"))
            method = method->getNextElementWithTagName ("Method");
        ASSERT_NE (method, nullptr);
        method->getChildByName ("Recipe")->setAttribute ("length", 1 << 24);
    });
    const auto noSound = root.getChildFile ("No sound.vtpreset");
    writeVariant (noSound, [] (juce::XmlElement& r, vt::BlobMap&) { r.deleteAllChildElementsWithTagName ("Sound"); });
    const auto foreign = root.getChildFile ("Foreign.vtpreset");
    // Plain XML with the right root name but without the container around it, so the name alone
    // must not be enough.
    ASSERT_TRUE (foreign.replaceWithText ("<VizidazoziPreset name=\"x\"/>"));

    const struct
    {
        juce::File file;
        juce::String result;
    } rows[] {
        { truncated, "Truncated.vtpreset is not a Vizidazozi preset, or it is damaged." },
        { badSound, "Bad sound.vtpreset is not a Vizidazozi preset, or it is damaged." },
        { craftedRecipe, "Crafted.vtpreset is not a Vizidazozi preset, or it is damaged." },
        { noSound, "No sound.vtpreset is not a Vizidazozi preset, or it is damaged." },
        { foreign, "Foreign.vtpreset is not a Vizidazozi preset, or it is damaged." },
        { root.getChildFile ("Missing.vtpreset"), "Vizidazozi could not open Missing.vtpreset" },
    };

    VizidazoziProcessor user1;
    ASSERT_NO_FATAL_FAILURE (makeSound (user1));
    // 0.8 differs from the 0.35 in the saved preset, so a load that applied its parameters before
    // refusing would show.
    user1.parameters.getParameter ("cutoff")->setValueNotifyingHost (0.8f);
    user1.presetName = "Mine";
    user1.presetFile = juce::File ("/presets/Mine.vtpreset");
    // A successful load sets the stage view to 2, so 1 reveals a load that went too far.
    user1.stageView = 1;
    {
        // The source is installed with stateLock held, as in the recording test below.
        const juce::ScopedLock sl (user1.stateLock);
        user1.installLoadedSource (std::make_shared<vt::SourceSet> (vt::SourceSet { "/recordings/take.wav" }));
    }
    // Sound and recording are compared as pointers later, so even an equal replacement would count
    // as a change.
    const auto sound = user1.getCurrentSound();
    const auto recording = user1.getCurrentSource();
    const auto values = parameterValues (user1);
    juce::MemoryBlock state;
    // The saved state covers more than the fields checked one by one, and it has to stay identical
    // to the last byte after each refusal.
    user1.getStateInformation (state);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file.getFileName());
        EXPECT_EQ (user1.loadPreset (row.file), row.result);
        EXPECT_EQ (user1.getCurrentSound(), sound);
        EXPECT_EQ (user1.getCurrentSource(), recording);
        EXPECT_EQ (parameterValues (user1), values);
        EXPECT_EQ (user1.stageView, 1);
        // No rebuild may have begun either, since it could replace the sound after the checks had
        // passed.
        EXPECT_FALSE (user1.restoreRunning.load());
        juce::MemoryBlock now;
        user1.getStateInformation (now);
        EXPECT_EQ (now, state);
    }
}

TEST_F (PresetFiles, LoadWhileMakeRunsChangesNothing)
{
    VizidazoziProcessor saver;
    ASSERT_NO_FATAL_FAILURE (makeSound (saver));
    ASSERT_EQ (saver.savePreset ("Good", "", "", {}), "");

    VizidazoziProcessor p;
    p.presetFile = juce::File ("/presets/Mine.vtpreset");
    // The flag is set by hand, so the refusal is tested without the timing of a real MAKE.
    p.makeState.running.store (true);
    EXPECT_EQ (p.loadPreset (user.getChildFile ("Good.vtpreset")), "Wait for MAKE to finish.");
    EXPECT_EQ (p.presetFile, juce::File ("/presets/Mine.vtpreset"));
    EXPECT_EQ (p.presetName, "Untitled");
    // This instance had no sound, so a saved one could come only from the preset that was refused.
    EXPECT_FALSE (p.hasSavedSound());
    p.makeState.running.store (false);
}

// What a loaded preset does to the recording that is loaded: its own recording takes back the choices the
// sound was made with, another recording is dropped, and with none nothing of the recording changes.
TEST_F (PresetFiles, LoadRestoresTheRecordingChoices)
{
    // The sound remembers its recording by full path, and the load compares that path with the
    // loaded recording's. No file needs to exist there.
    const juce::String path = root.getChildFile ("take.wav").getFullPathName();
    // vocals: 0 none, 1 the recording's audio, 2 an entry without samples, 3 an entry without channels.
    const auto recordingSet = [] (const juce::String& name, int vocals) {
        // Builds a recording in memory that always has an "original" entry, so there is something
        // to fall back to when the vocals are missing or unusable.
        auto set = std::make_shared<vt::SourceSet>();
        set->name = name;
        set->sampleRate = 48000.0;
        set->length = 48000;
        set->serial = vt::nextSourceSerial();
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, set->length);
        for (int i = 0; i < set->length; ++i)
            buffer->setSample (0, i, 0.5f * std::sin (0.01f * (float) i));
        set->entries.push_back ({ "original", buffer });
        if (vocals == 1)
            set->entries.push_back ({ "vocals", buffer });
        if (vocals == 2)
            set->entries.push_back ({ "vocals", std::make_shared<juce::AudioBuffer<float>> (1, 0) });
        if (vocals == 3)
            set->entries.push_back ({ "vocals", std::make_shared<juce::AudioBuffer<float>> (0, set->length) });
        return set;
    };

    const struct
    {
        const char* what;
        const char* loadedRecording; // null: none
        // true and false in the rows convert to 1 and 0, a usable stem and none.
        int vocals;
        // The origin is held within 1 to 3: "7" comes back as 3, while "0" and a missing attribute
        // come back as 1.
        const char* bpmFrom;        // null: attribute absent
        // The sound was made from the vocals. They are chosen again only if the loaded recording
        // has them with channels and samples; otherwise the source is the original.
        juce::String source;
        bool recordingKept;
        int expectedBpmFrom;
    } rows[] {
        { "its recording with the stem", "take", true, "2", "vocals", true, 2 },
        { "its recording without the stem", "take", false, "7", "original", true, 3 },
        { "its recording, the stem without samples", "take", 2, "2", "original", true, 2 },
        { "its recording, the stem without channels", "take", 3, "2", "original", true, 2 },
        { "its recording, origin 0", "take", true, "0", "vocals", true, 1 },
        { "its recording, origin missing", "take", true, nullptr, "vocals", true, 1 },
        { "another recording", "other", true, "2", "original", false, 0 },
        { "no recording", nullptr, false, "2", "original", false, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A copy, so the choices set below do not alter the fixture's own sound.
        auto sound = std::make_shared<vt::LoopSet> (*vt::test::pluckedMadeSound());
        sound->recording = path;
        sound->sourceId = "vocals";
        sound->recordingReversed = true;
        sound->normaliseFrom = 0.25;
        sound->normaliseTo = 0.5;
        sound->attackEndByHand = 0.125;
        sound->snippetStart = 0.1;
        sound->snippetEnd = 0.4;
        VizidazoziProcessor saver;
        saver.storeMadeSound (*sound);
        {
            // The saver has no recording to take a tempo from, so tempo and origin are put
            // straight into the saved element, under the lock that guards it.
            const juce::ScopedLock sl (saver.stateLock);
            saver.savedSound->setAttribute ("sourceBpm", 96.5);
            if (row.bpmFrom != nullptr)
                saver.savedSound->setAttribute ("sourceBpmFrom", row.bpmFrom);
            else
                saver.savedSound->removeAttribute ("sourceBpmFrom");
        }
        ASSERT_EQ (saver.savePreset ("Made", "", "", {}), "");

        VizidazoziProcessor p;
        if (row.loadedRecording != nullptr)
        {
            const juce::ScopedLock sl (p.stateLock);
            p.installLoadedSource (recordingSet (juce::String (row.loadedRecording) == "take" ? path
                                                     : root.getChildFile ("other.wav").getFullPathName(),
                                                 row.vocals));
        }
        // These values differ from both the preset's 96.5 and the 0 of a dropped recording, so the
        // three outcomes can be told apart by the tempo.
        p.sourceBpm = 120.0;
        p.sourceBpmFrom = 2;
        // The loops are not what this is about; failing their rebuild saves its time.
        p.restoreRebuildHook = [] (int) { throw std::runtime_error ("not rebuilt"); };
        ASSERT_EQ (p.loadPreset (user.getChildFile ("Made.vtpreset")), "");

        // Restored means that a recording was loaded and is the sound's own. Otherwise no
        // recording is left afterwards, either because it was dropped or because there was none.
        const bool restored = row.loadedRecording != nullptr && row.recordingKept;
        EXPECT_EQ (p.getCurrentSource() != nullptr, restored);
        EXPECT_EQ (p.sourceName, row.source);
        EXPECT_EQ (p.recordingReversed, restored);
        EXPECT_EQ (p.normaliseSettings, restored ? (vt::NormaliseSettings { false, 0.25, 0.5 }) : vt::NormaliseSettings {});
        // -1 stands for no attack end set by hand, and 0.125 is the value stored with the sound.
        EXPECT_EQ (p.handAttackEnd, restored ? 0.125 : -1.0);
        EXPECT_EQ (p.liveSpan[0], restored ? 0.1 : 0.0);
        EXPECT_EQ (p.liveSpan[1], restored ? 0.4 : 0.0);
        // 96.5 comes from the preset for its own recording. With no recording loaded the earlier
        // 120 stays, and dropping another recording resets it to 0.
        EXPECT_EQ (p.sourceBpm, restored ? 96.5 : (row.loadedRecording == nullptr ? 120.0 : 0.0));
        EXPECT_EQ (p.sourceBpmFrom, restored ? row.expectedBpmFrom : (row.loadedRecording == nullptr ? 2 : 0));
        EXPECT_EQ (p.presetFile, user.getChildFile ("Made.vtpreset"));
        // The failing rebuild still runs after loadPreset returns, so it has to end before p is
        // destroyed and the next row begins.
        ASSERT_TRUE (waitForRestore (p));
    }
}
