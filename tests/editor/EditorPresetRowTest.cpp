// The preset row: stepping through the presets of a temporary folder with the browser's filter, loading a
// preset through the editor, INIT's fresh instance, and the row's enablement while the processor is busy.
#include "EditorTestKit.h"
#include "core/PresetList.h"
#include "support/ProcessorPlayback.h"

namespace juce
{
// Readable paths in failure messages.
static void PrintTo (const File& f, std::ostream* os)
{
    *os << f.getFullPathName();
}
} // namespace juce

namespace
{
using vt::test::EditorFixture;

// Takes stateLock for the read and returns a copy, so the tests can compare the file after the
// lock is gone.
juce::File presetFileOf (VizidazoziProcessor& p)
{
    const juce::ScopedLock sl (p.stateLock);
    return p.presetFile;
}

// Puts the processor on a preset without loading it. Only the file changes, under the same lock as
// the read; the preset name and the sound stay as they were.
void setPresetFileOf (VizidazoziProcessor& p, const juce::File& file)
{
    const juce::ScopedLock sl (p.stateLock);
    p.presetFile = file;
}

// Fills two separate places: installSound sets the sound that plays, storeMadeSound the saved one.
// INIT is checked against both, while SAVE's enablement hangs on the saved one alone.
void giveSavedSound (VizidazoziProcessor& p)
{
    p.installSound (vt::test::pluckedMadeSound());
    p.storeMadeSound (*vt::test::pluckedMadeSound());
}

// Counts the alert windows among the desktop's top-level components. A test compares the count
// before and after an action, so alerts that were already open do not matter.
int alertsOnDesktop()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return n;
}

// The preset folders and the browser's filter are shared by the whole process, so each test gets
// its own empty folders and a default filter, and the filter is put back afterwards.
struct PresetRow : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        // An unused name keeps what an earlier run left behind out of the lists. Nothing exists on
        // disk until the createDirectory calls below, which also create the root.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-preset-row", {});
        user = root.getChildFile ("user");
        factory = root.getChildFile ("factory");
        ASSERT_TRUE (user.createDirectory());
        ASSERT_TRUE (factory.createDirectory());
        vt::setPresetFoldersForTesting (user, factory);
        // Copied before the reset on the next line; TearDown puts this copy back.
        savedFilter = vt::PresetFilter::shared();
        vt::PresetFilter::shared() = {};
    }

    // The base fixture is torn down while the temporary folders still stand. Only then are the
    // folder override dropped and the files deleted.
    void TearDown() override
    {
        EditorFixture::TearDown();
        vt::PresetFilter::shared() = savedFilter;
        vt::setPresetFoldersForTesting ({}, {});
        root.deleteRecursively();
    }

    // Alpha, Bravo (tagged BASS) and Charlie, saved by another instance.
    void savePresets()
    {
        // A second instance does the saving, so the fixture's own processor does not take a preset
        // name or file from it and each test starts from a processor that has loaded nothing.
        VizidazoziProcessor saver;
        giveSavedSound (saver);
        ASSERT_EQ (saver.savePreset ("Alpha", "", "", {}), "");
        ASSERT_EQ (saver.savePreset ("Bravo", "", "", { "BASS" }), "");
        ASSERT_EQ (saver.savePreset ("Charlie", "", "", {}), "");
    }

    juce::File preset (const char* name) const { return user.getChildFile (juce::String (name) + ".vtpreset"); }

    juce::File root, user, factory;
    vt::PresetFilter savedFilter;
};

// "<" and ">" over the filtered and sorted list, from the processor's preset file.
TEST_F (PresetRow, StepsThroughTheFilteredList)
{
    // The filter, the starting preset and the direction go in; the preset that must be loaded
    // after one click comes out.
    struct Row
    {
        const char* what;
        juce::StringArray tags;
        bool favouritesOnly;
        int sortMode;
        const char* current; // empty: a project never saved as a preset
        int direction;
        const char* loaded;
    };
    // With BASS only Bravo is listed, so from Alpha or Charlie, which are not in the list, forward
    // takes the first entry and back the last, Bravo both times. PAD and favourites match nothing,
    // so the step runs over all three presets: back from Alpha wraps to Charlie. Sort mode 1 has
    // Charlie following Alpha, where mode 0 has Bravo.
    const Row rows[] = {
        { "next", {}, false, 0, "Alpha", 1, "Bravo" },
        { "previous", {}, false, 0, "Bravo", -1, "Alpha" },
        { "previous from the first wraps", {}, false, 0, "Alpha", -1, "Charlie" },
        { "next from the last wraps", {}, false, 0, "Charlie", 1, "Alpha" },
        { "next, not in the list", {}, false, 0, "", 1, "Alpha" },
        { "previous, not in the list", {}, false, 0, "", -1, "Charlie" },
        { "the filter's sort order", {}, false, 1, "Alpha", 1, "Charlie" },
        { "filtered out: the first", { "BASS" }, false, 0, "Alpha", 1, "Bravo" },
        { "filtered out: the last", { "BASS" }, false, 0, "Charlie", -1, "Bravo" },
        { "a single preset again", { "BASS" }, false, 0, "Bravo", 1, "Bravo" },
        { "nothing passes: all presets", {}, true, 0, "Alpha", 1, "Bravo" },
        { "nothing passes: wraps over all", { "PAD" }, false, 0, "Alpha", -1, "Charlie" },
    };
    savePresets();
    auto& e = open().editor;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A reference to the shared filter, not a copy, so the writes below are what the keys see
        // when clicked. Every row sets all three fields, so nothing carries over from the row
        // before.
        auto& filter = vt::PresetFilter::shared();
        filter.tags = row.tags;
        filter.favouritesOnly = row.favouritesOnly;
        filter.sortMode = row.sortMode;
        // A path outside both preset folders, so it cannot match an entry of the list.
        const auto other = root.getChildFile ("elsewhere.vtpreset");
        setPresetFileOf (processor, juce::String (row.current).isEmpty() ? other : preset (row.current));

        (row.direction < 0 ? e.previousPresetKey : e.nextPresetKey).onClick();
        // File and name are checked separately: the next step starts from the file, while the name
        // is what the row shows.
        EXPECT_EQ (presetFileOf (processor), preset (row.loaded));
        EXPECT_EQ (processor.presetName, juce::String (row.loaded));
        EXPECT_FALSE (processor.statusIsWarning()) << processor.getStatusText();
    }
}

// savePresets is not called here, so both folders are empty and neither key has anything to step
// to.
TEST_F (PresetRow, NoPresetsLoadsNothingAndSaysSo)
{
    auto& e = open().editor;
    processor.presetName = "Mine";
    for (auto* key : { &e.previousPresetKey, &e.nextPresetKey })
    {
        // Clears the text and raises the warning flag before each click. The second key therefore
        // cannot pass on the first one's message, and a status that is not a warning must come
        // from the click itself.
        processor.setStatus ({}, true);
        key->onClick();
        EXPECT_EQ (processor.getStatusText(),
                   juce::String ("No presets saved yet. Press SAVE to keep this sound as one."));
        EXPECT_FALSE (processor.statusIsWarning());
        EXPECT_EQ (processor.presetName, juce::String ("Mine"));
        EXPECT_EQ (presetFileOf (processor), juce::File());
    }
}

// A refused load becomes a warning status and changes nothing; a good one takes the preset's name and file.
TEST_F (PresetRow, LoadPresetFileReportsRefusals)
{
    savePresets();
    const auto damaged = user.getChildFile ("Damaged.vtpreset");
    // The extension is right and only the contents are wrong, so the refusal has to come from
    // reading the file.
    ASSERT_TRUE (damaged.replaceWithText ("not a preset"));
    auto& e = open().editor;
    processor.presetName = "Mine";

    e.loadPresetFile (damaged);
    EXPECT_EQ (processor.getStatusText(),
               juce::String ("Damaged.vtpreset is not a Vizidazozi preset, or it is damaged."));
    EXPECT_TRUE (processor.statusIsWarning());
    EXPECT_EQ (processor.presetName, juce::String ("Mine"));

    // Only the flag is raised, with no MAKE behind it; that is enough for the load to be refused.
    // It drops again before the checks, and the status text remains.
    processor.makeState.running = true;
    e.loadPresetFile (preset ("Bravo"));
    processor.makeState.running = false;
    EXPECT_EQ (processor.getStatusText(), juce::String ("Wait for MAKE to finish."));
    EXPECT_TRUE (processor.statusIsWarning());
    // Still the empty file after two refusals, so neither attempt left its path behind.
    EXPECT_EQ (presetFileOf (processor), juce::File());

    // The same file that was refused a moment ago, which shows that the flag and not the preset
    // stood in the way.
    e.loadPresetFile (preset ("Bravo"));
    EXPECT_EQ (processor.presetName, juce::String ("Bravo"));
    EXPECT_EQ (presetFileOf (processor), preset ("Bravo"));
    EXPECT_TRUE (processor.presetTags.contains ("BASS"));
}

// INIT, at once and without asking: a fresh instance, the stage on SOURCE in 2D, no message, LFO 1, and
// nothing left of the MAKE it cancelled that a refresh could take for a finished one.
TEST_F (PresetRow, InitLeavesAFreshInstance)
{
    auto& e = open().editor;
    giveSavedSound (processor);
    auto* cutoff = processor.parameters.getParameter ("cutoff");
    // The value is normalised, 0 to 1, as is the default it is compared with after INIT. From here
    // on the test moves state away from its fresh value, so that a part INIT skipped shows up
    // below.
    cutoff->setValueNotifyingHost (0.2f);
    ASSERT_EQ (processor.modulation.addRoute ((int) vt::ModSource::lfo1, (int) vt::ModTarget::cutoff), "");
    processor.presetName = "Pad";
    setPresetFileOf (processor, user.getChildFile ("Pad.vtpreset"));
    processor.stageView = 2;
    processor.stage3D = true;
    processor.lfoTab = 2;
    processor.suggestedRootNote = 62;
    processor.makeState.running = true;
    e.messageLine = "Vizidazozi could not read that file.";
    e.messageIsError = true;
    // The editor's own memory of a MAKE caught in mid-blink: progress at 0.6, the text hidden and
    // the key reading MAKING. INIT has to clear this as well as the processor's flag, since the
    // two are kept apart.
    e.makeWasRunning = true;
    e.makeBlinkTicks = 20;
    e.makeKey.progress = 0.6f;
    e.makeKey.textVisible = false;
    e.makeKey.setButtonText ("MAKING");
    e.showModulationOverlay ((int) vt::ModTarget::cutoff);
    ASSERT_NE (e.modulationOverlay, nullptr);
    const int alerts = alertsOnDesktop();

    // The handler is called directly and no messages are pumped afterwards, so everything checked
    // below must be done by the time it returns.
    e.initKey.onClick();

    EXPECT_EQ (alertsOnDesktop(), alerts) << "INIT asks nothing";
    EXPECT_EQ (e.modulationOverlay, nullptr);
    EXPECT_EQ (processor.modulation.getNumRoutes(), 0);
    EXPECT_EQ (cutoff->getValue(), cutoff->getDefaultValue());
    EXPECT_EQ (processor.getCurrentSound(), nullptr);
    EXPECT_FALSE (processor.hasSavedSound());
    EXPECT_EQ (processor.getCurrentSource(), nullptr);
    EXPECT_FALSE (processor.makeState.running.load());
    EXPECT_EQ (processor.presetName, juce::String ("Untitled"));
    EXPECT_EQ (presetFileOf (processor), juce::File());
    EXPECT_EQ (processor.stageView, 0);
    EXPECT_FALSE (processor.stage3D);
    EXPECT_EQ (processor.lfoTab, 0);
    // -1 stands for no suggested root note.
    EXPECT_EQ (processor.suggestedRootNote.load(), -1);
    EXPECT_TRUE (e.messageLine.isEmpty());
    EXPECT_FALSE (e.messageIsError);

    EXPECT_FALSE (e.makeWasRunning);
    EXPECT_EQ (e.makeBlinkTicks, 0);
    // A negative value means no progress to show; 0 would be a MAKE that has just begun.
    EXPECT_LT (e.makeKey.progress, 0.0f);
    EXPECT_TRUE (e.makeKey.textVisible);
    EXPECT_EQ (e.makeKey.getButtonText(), juce::String ("MAKE"));

    // Called by hand because no timer tick reaches the editor while the test holds the message
    // thread.
    e.refreshPresetRow();
    EXPECT_EQ (e.presetNameKey.getButtonText(), juce::String ("Untitled"));
    EXPECT_TRUE (e.initKey.isEnabled());
    EXPECT_FALSE (e.savePresetKey.isEnabled()) << "nothing left to save";
}

// While MAKE runs or a saved sound is rebuilt the row keys rest, INIT excepted; SAVE also needs a saved sound.
TEST_F (PresetRow, EnablementFollowsTheProcessor)
{
    // The first three flags are the processor's state, the last two what the keys must show for
    // it.
    struct Row
    {
        const char* what;
        bool making, restoring, saved;
        bool stepping, save;
    };
    // The last row repeats the second on purpose: after two busy rows the keys have to come back,
    // not just go off.
    const Row rows[] = {
        { "idle, nothing to save", false, false, false, true, false },
        { "idle with a saved sound", false, false, true, true, true },
        { "MAKE running", true, false, true, false, false },
        { "a sound being restored", false, true, true, false, false },
        { "idle again", false, false, true, true, true },
    };
    auto& e = open().editor;
    giveSavedSound (processor);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        processor.makeState.running = row.making;
        processor.restoreRunning = row.restoring;
        // Brings the saved sound to what the row asks for. It is dropped under stateLock and made
        // again only when missing, so the step from the first row to the second also checks that
        // SAVE wakes up.
        if (! row.saved)
        {
            const juce::ScopedLock sl (processor.stateLock);
            processor.savedSound.reset();
        }
        else if (! processor.hasSavedSound())
            processor.storeMadeSound (*vt::test::pluckedMadeSound());
        // The row's description serves as the preset name. It differs from row to row, so a name
        // key still showing the previous text fails.
        processor.presetName = row.what;

        e.refreshPresetRow();
        EXPECT_EQ (e.previousPresetKey.isEnabled(), row.stepping);
        EXPECT_EQ (e.nextPresetKey.isEnabled(), row.stepping);
        EXPECT_EQ (e.presetNameKey.isEnabled(), row.stepping);
        EXPECT_EQ (e.savePresetKey.isEnabled(), row.save);
        EXPECT_TRUE (e.initKey.isEnabled());
        EXPECT_EQ (e.presetNameKey.getButtonText(), juce::String (row.what));
    }
    processor.makeState.running = false;
    processor.restoreRunning = false;
}
} // namespace
