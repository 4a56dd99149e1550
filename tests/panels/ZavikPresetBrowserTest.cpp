// The preset browser's list: filters, search and sort, the rows' states, preview and loading, favourites,
// deleting through the trash, keys and the filter that outlives the browser.
#include "panels/PresetBrowserTestKit.h"

namespace
{
using vt::ZavikPresetBrowser;
using vt::test::PresetHeader;

// Five presets on disk, four in the user folder and one in the factory folder, for a browser
// opened by each test. The tests count on these five, so adding one changes the expected lists,
// row numbers and counts.
class PresetBrowser : public vt::test::PresetFolders
{
protected:
    void SetUp() override
    {
        // Has to come first, as the files below are written into the base class's user and factory
        // folders.
        PresetFolders::SetUp();
        // The values are chosen to pull apart what the tests compare: dates do not follow the
        // names, "amber" is in small letters to show that sorting ignores case, and "glass" is
        // found in Choir by its note alone.
        const PresetHeader headers[] = {
            { "Glass.vtpreset", "Glass", "BELL,BRIGHT", true, "2024-01-03T10:00:00Z", "a clear ringing bell" },
            { "amber.vtpreset", "amber", "PAD,WARM", false, "2024-01-05T10:00:00Z", "slow and soft" },
            { "Deep.vtpreset", "Deep", "BASS,DARK", true, "2024-01-01T10:00:00Z", "" },
            { "Choir.vtpreset", "Choir", "VOX,PAD", false, "2024-01-04T10:00:00Z", "glassy voices" },
        };
        for (const auto& h : headers)
            ASSERT_NO_FATAL_FAILURE (vt::test::writePresetHeader (user, h));
        ASSERT_NO_FATAL_FAILURE (vt::test::writePresetHeader (
            factory, { "Organ.vtpreset", "Organ", "ORGAN,WARM", false, "2024-01-02T10:00:00Z", "", "Factory" }));
    }

    // Finds user presets only, and works because their file names equal their preset names. Organ
    // lies in the factory folder and is out of its reach.
    juce::File file (const char* name) const { return user.getChildFile (juce::String (name) + ".vtpreset"); }
};

TEST_F (PresetBrowser, FilterSearchAndSortTable)
{
    auto& b = open();
    struct Row
    {
        const char* what;
        juce::StringArray tags;
        bool favouritesOnly;
        int sortMode;
        const char* search;
        const char* shown;
        const char* count;
        const char* caption;
    };
    // Tags add up: PAD alone finds amber and Choir, WARM alone amber and Organ, both together only
    // amber. The search ignores case and outer blanks, and a text of two letters leaves the list
    // as it is.
    const Row rows[] = {
        { "everything, A to Z", {}, false, 0, "", "amber,Choir,Deep,Glass,Organ", "5 of 5", "A TO Z" },
        { "Z to A", {}, false, 1, "", "Organ,Glass,Deep,Choir,amber", "5 of 5", "Z TO A" },
        { "newest first", {}, false, 2, "", "amber,Choir,Glass,Organ,Deep", "5 of 5", "NEWEST" },
        { "oldest first", {}, false, 3, "", "Deep,Organ,Glass,Choir,amber", "5 of 5", "OLDEST" },
        { "one tag, any letter case", { "pad" }, false, 0, "", "amber,Choir", "2 of 5", "A TO Z" },
        { "every tag must be there", { "PAD", "WARM" }, false, 0, "", "amber", "1 of 5", "A TO Z" },
        { "a factory preset's tags", { "WARM" }, false, 1, "", "Organ,amber", "2 of 5", "Z TO A" },
        { "favourites only", {}, true, 0, "", "Deep,Glass", "2 of 5", "A TO Z" },
        { "favourites and a tag", { "BASS" }, true, 0, "", "Deep", "1 of 5", "A TO Z" },
        { "search in names and notes", {}, false, 0, "glass", "Choir,Glass", "2 of 5", "A TO Z" },
        { "search in tags", {}, false, 0, " dark ", "Deep", "1 of 5", "A TO Z" },
        { "two letters are no search", {}, false, 0, "gl", "amber,Choir,Deep,Glass,Organ", "5 of 5", "A TO Z" },
        { "nothing has all of these", { "BASS", "BELL" }, false, 0, "", "", "0 of 5", "A TO Z" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The filter is shared and keeps its values from row to row, so each row sets every field
        // it has.
        auto& filter = vt::PresetFilter::shared();
        filter.tags = row.tags;
        filter.favouritesOnly = row.favouritesOnly;
        filter.sortMode = row.sortMode;
        // False sends no change message, so the search timer is not started; the call below stands
        // in for it and rebuilds the list at once.
        b.searchField.setText (row.search, false);
        b.timerCallback();
        EXPECT_EQ (shownNames().joinIntoString (","), juce::String (row.shown));
        EXPECT_EQ (b.countText(), juce::String (row.count));
        EXPECT_EQ (b.sortKey.getButtonText(), juce::String (row.caption));
        EXPECT_EQ (b.favouritesKey.getToggleState(), row.favouritesOnly);
    }
}

// Typing rebuilds the list only once the keystrokes pause.
TEST_F (PresetBrowser, SearchWaitsForTheTypingToPause)
{
    auto& b = open();
    b.messageText = "Saved.";
    // True sends the change message as typing would. It is delivered through the message loop, so
    // the timer is seen running only after pumping.
    b.searchField.setText ("bell", true);
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return b.isTimerRunning(); }, 1000));
    // The timer is still pending, so the full list is showing.
    EXPECT_EQ (b.shownPresets.size(), 5u);
    // The timer stops itself when it fires, so the end of its run marks the rebuild.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! b.isTimerRunning(); }, 2000));
    EXPECT_EQ (shownNames().joinIntoString (","), "Glass");
    EXPECT_EQ (b.messageText, "") << "a new search clears the message";
}

// A chip counts every preset found, shown or not, and lights by the filter; the keys change the shared filter.
TEST_F (PresetBrowser, ChipsAndKeysDriveTheSharedFilter)
{
    auto& b = open();
    // Looked up by tag at each use, so no reference is kept across a click. A missing tag throws
    // and fails the test instead of handing back a null.
    auto chip = [&] (const char* tag) -> ZavikPresetBrowser::TagChip& {
        for (auto& c : b.tagChips)
            if (c->tag == tag)
                return *c;
        throw std::runtime_error ("no chip");
    };
    ASSERT_EQ (b.tagChips.size(), 31u);
    EXPECT_EQ (b.tagChips.front()->tag, "AMBIENCE");
    EXPECT_EQ (b.tagChips.back()->tag, "WARM");
    EXPECT_EQ (b.tagChips.back()->group, 1);

    // Calling onClick directly skips the button's own click handling, so the lit state checked
    // below has to come from the filter.
    chip ("PAD").onClick();
    EXPECT_EQ (shownNames().joinIntoString (","), "amber,Choir");
    EXPECT_TRUE (chip ("PAD").getToggleState());
    EXPECT_EQ (chip ("PAD").count, 2);
    // The two are amber and Organ, and Organ is hidden while PAD is on.
    EXPECT_EQ (chip ("WARM").count, 2) << "counts presets the filter hides";
    EXPECT_EQ (chip ("BELL").count, 1);
    EXPECT_EQ (chip ("LEAD").count, 0);

    // PAD is still on, and neither amber nor Choir is a favourite, so the two filters together
    // leave nothing.
    b.favouritesKey.onClick();
    EXPECT_TRUE (vt::PresetFilter::shared().favouritesOnly);
    EXPECT_TRUE (b.favouritesKey.getToggleState());
    EXPECT_TRUE (b.shownPresets.empty());
    b.sortKey.onClick();
    EXPECT_EQ (vt::PresetFilter::shared().sortMode, 1);

    chip ("PAD").onClick();
    EXPECT_FALSE (chip ("PAD").getToggleState()) << "a second click lets the tag go";
    // Sets a tag again, so that CLEAR has both a tag and FAVOURITES to let go of.
    chip ("DARK").onClick();
    b.clearKey.onClick();
    EXPECT_TRUE (vt::PresetFilter::shared().tags.isEmpty());
    EXPECT_FALSE (vt::PresetFilter::shared().favouritesOnly) << "CLEAR lets go of FAVOURITES too";
    EXPECT_EQ (vt::PresetFilter::shared().sortMode, 1) << "CLEAR keeps the order";
    EXPECT_EQ (b.shownPresets.size(), 5u);
}

TEST_F (PresetBrowser, FilterOutlivesTheBrowserButTheSearchDoesNot)
{
    {
        // The inner scope ends this reference along with the browser it refers to; the second
        // browser gets its own below.
        auto& b = open();
        // Two clicks step the order from A to Z over Z to A to newest first.
        b.sortKey.onClick();
        b.sortKey.onClick();
        b.favouritesKey.onClick();
        for (auto& c : b.tagChips)
            if (c->tag == "BASS")
                c->onClick();
        b.searchField.setText ("deep", true);
        // Runs the pending search now, so the browser is deleted with a search in force and not
        // just typed.
        b.timerCallback();
        browser.reset();
    }
    auto& b = open();
    EXPECT_EQ (b.searchField.getText(), "");
    EXPECT_EQ (b.sortKey.getButtonText(), "NEWEST");
    EXPECT_TRUE (b.favouritesKey.getToggleState());
    for (auto& c : b.tagChips)
        EXPECT_EQ (c->getToggleState(), c->tag == "BASS") << c->tag;
    // Deep is the only preset that is both a favourite and tagged BASS.
    EXPECT_EQ (shownNames().joinIntoString (","), "Deep");
}

TEST_F (PresetBrowser, SelectionFollowsTheFileAndStartsAtTheCurrentPreset)
{
    // The file given here is the one the browser treats as the preset now playing.
    auto& b = open (file ("Glass"));
    ASSERT_EQ (b.selectedRow, rowOf ("Glass")) << "the playing preset is selected on opening";
    EXPECT_TRUE (b.isCurrent (b.shownPresets[(size_t) b.selectedRow]));

    // x 200 lies in the middle part of a row, which selects; the star is to its left and the
    // delete cross to its right.
    pressRow (rowOf ("Choir"), 200);
    ASSERT_EQ (b.selectedEntry()->name, "Choir");
    b.sortKey.onClick();
    EXPECT_EQ (b.selectedRow, rowOf ("Choir"));
    // Choir was row 1 from A to Z. From Z to A the order is Organ, Glass, Deep, Choir, so the
    // selection has moved with the file and not stayed on the row number.
    EXPECT_EQ (b.selectedRow, 3) << "Z to A moved the row";
    // A rescan makes new entries, so the selection has to be found again by its file.
    b.rescan();
    EXPECT_EQ (b.selectedEntry()->name, "Choir");
    // Choir is not a favourite, so its row goes.
    b.favouritesKey.onClick();
    EXPECT_EQ (b.selectedRow, -1) << "the selected preset is filtered out";
    b.favouritesKey.onClick();
    EXPECT_EQ (b.selectedEntry()->name, "Glass") << "with nothing selected, the current preset is taken again";

    // The same name in other letters is another file here, and not the current one.
    vt::PresetInfo otherLetters;
    // No such file is written; the entry only carries a path that differs from Glass in its first
    // letter.
    otherLetters.file = user.getChildFile ("glass.vtpreset");
    EXPECT_FALSE (b.isCurrent (otherLetters));
}

TEST_F (PresetBrowser, ScrollKeepsTheSelectedRowInView)
{
    // With the five presets of the fixture this makes 45 rows of 34 px, far more than the view
    // holds. The presets share one name but have separate files.
    for (int i = 0; i < 40; ++i)
        ASSERT_NO_FATAL_FAILURE (vt::test::writePresetHeader (
            user, { juce::String ("Many " + juce::String (i).paddedLeft ('0', 2) + ".vtpreset").toRawUTF8(), "Many" }));
    auto& b = open();
    ASSERT_EQ (b.viewport.getViewHeight(), 638);
    EXPECT_EQ (b.listBody.getWidth(), 612 - 8) << "the list leaves room for the scroll bar";
    EXPECT_EQ (b.listBody.getHeight(), 45 * 34);
    // The first press selects row 0, so thirty presses end on row 29.
    for (int i = 0; i < 30; ++i)
        key (juce::KeyPress::downKey);
    EXPECT_EQ (b.selectedRow, 29);
    EXPECT_EQ (b.viewport.getViewPositionY(), 30 * 34 - 638) << "the row's bottom at the view's bottom";
    // Row 29 less 17 is row 12, whose top at 408 is still below the view's top at 382. One more
    // press reaches row 11 with its top at 374, which is out of view and makes the list scroll.
    for (int i = 0; i < 17; ++i)
        key (juce::KeyPress::upKey);
    EXPECT_EQ (b.viewport.getViewPositionY(), 30 * 34 - 638) << "a row in view moves nothing";
    key (juce::KeyPress::upKey);
    EXPECT_EQ (b.selectedRow, 11);
    EXPECT_EQ (b.viewport.getViewPositionY(), 11 * 34) << "the row's top at the view's top";
}

TEST_F (PresetBrowser, RowGeometryAndLookTables)
{
    // 8 px go to the scroll bar, leaving 604. The name ends at 42 + 526 = 568, 10 px before the
    // cross.
    const auto g = ZavikPresetBrowser::rowGeometry (612);
    EXPECT_EQ (g.rowWidth, 604);
    EXPECT_EQ (g.starColumn, 22);
    EXPECT_EQ (g.nameX, 42);
    EXPECT_EQ (g.nameWidth, 526);
    EXPECT_EQ (g.crossX, 578);
    // Far too narrow for the star and the cross: the name's width stops at zero instead of turning
    // negative.
    const auto narrow = ZavikPresetBrowser::rowGeometry (20);
    EXPECT_EQ (narrow.rowWidth, 12);
    EXPECT_EQ (narrow.nameWidth, 0);

    using P = ZavikPresetBrowser::Plate;
    struct Row
    {
        bool current, selected, hovered, factory;
        P plate;
        bool outlined, cross, white;
    };
    // Being current wins over the other states: it gives the gradient and white texts and drops
    // the selection's outline. The cross shows on a hovered or current row, but not on a factory
    // one.
    const Row rows[] = {
        { false, false, false, false, P::none, false, false, false },
        { false, false, true, false, P::hoverFill, false, true, false },
        { false, true, false, false, P::none, true, false, false },
        { false, true, true, false, P::hoverFill, true, true, false },
        { true, false, false, false, P::gradient, false, true, true },
        { true, true, true, false, P::gradient, false, true, true },
        { false, false, true, true, P::hoverFill, false, false, false },
        { true, true, false, true, P::gradient, false, false, true },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String ("current ") + (r.current ? "1" : "0") + " selected " + (r.selected ? "1" : "0")
                      + " hovered " + (r.hovered ? "1" : "0") + " factory " + (r.factory ? "1" : "0"));
        const auto l = ZavikPresetBrowser::rowLook (r.current, r.selected, r.hovered, r.factory);
        EXPECT_EQ (l.plate, r.plate);
        EXPECT_EQ (l.outlined, r.outlined);
        EXPECT_EQ (l.crossShown, r.cross);
        EXPECT_EQ (l.whiteTexts, r.white);
    }

    using A = ZavikPresetBrowser::RowAction;
    // Pairs of neighbouring pixels pin the borders: the star reaches to 37, selecting runs from 38
    // to 574, and deleting starts at 575. On a factory row the delete part selects instead, while
    // the star works as usual.
    const std::tuple<int, bool, A> presses[] = {
        { 0, false, A::toggleFavourite }, { 37, false, A::toggleFavourite }, { 38, false, A::select },
        { 574, false, A::select },        { 575, false, A::askDelete },      { 611, false, A::askDelete },
        { 600, true, A::select },         { 20, true, A::toggleFavourite },
    };
    for (const auto& [x, isFactory, action] : presses)
        EXPECT_EQ (ZavikPresetBrowser::rowActionAt (x, 612, isFactory), action) << "x " << x << (isFactory ? " factory" : "");
}

// The current row is drawn on the gradient, a hovered row on a faint tint, any other row not at all.
TEST_F (PresetBrowser, RowsPaintTheirStates)
{
    auto& b = open (file ("Deep"));
    const int current = rowOf ("Deep"), hovered = rowOf ("Glass"), plain = rowOf ("Choir");
    // Set by hand, as no mouse moves over the list in this test.
    b.listBody.hoverRow = hovered;
    const auto image = vt::test::paintComponent (b.listBody, 1.0f, 0);
    // Without a margin, image and list coordinates are the same. The point lies 6 px below the
    // row's top, near the middle of its width.
    const auto at = [&] (int row) { return vt::test::pixelAt (image, 300, row * 34 + 6); };
    const auto onPlate = at (current);
    EXPECT_EQ (onPlate.getAlpha(), 255);
    // The sample is taken about halfway across the row, so it is held against the middle of the
    // gradient, with room for not hitting it exactly.
    const auto mid = look.gradientColourAt (0.5f);
    EXPECT_NEAR (onPlate.getRed(), mid.getRed(), 40);
    EXPECT_NEAR (onPlate.getBlue(), mid.getBlue(), 40);
    EXPECT_GT (at (hovered).getAlpha(), 0);
    EXPECT_LT (at (hovered).getAlpha(), 60);
    EXPECT_EQ (at (plain).getAlpha(), 0);
}

TEST_F (PresetBrowser, OnePreviewAQuarterSecondAfterTheLastChoice)
{
    auto& b = open();
    // Three choices in quick succession, each of which asks for a preview and replaces the one
    // before.
    key (juce::KeyPress::downKey);
    key (juce::KeyPress::downKey);
    pressRow (rowOf ("Glass"), 200);
    EXPECT_TRUE (loads.empty()) << "nothing loads at once";
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! loads.empty(); }, 5000));
    // Waits well beyond the quarter second after the first load, so a second preview still under
    // way would be counted.
    vt::test::pumpMessagesFor (600);
    ASSERT_EQ (loads.size(), 1u) << "the earlier choices were superseded";
    EXPECT_EQ (loads[0], file ("Glass"));

    // Starts a new preview, which is still pending when the browser closes.
    key (juce::KeyPress::upKey);
    b.close();
    vt::test::pumpMessagesFor (600);
    EXPECT_EQ (loads.size(), 1u) << "closing cancels the preview";
    EXPECT_EQ (closes, 1);

    // The browser still exists after closing, so it can take one more key and be deleted with a
    // preview pending.
    key (juce::KeyPress::upKey);
    browser.reset();
    vt::test::pumpMessagesFor (600);
    EXPECT_EQ (loads.size(), 1u) << "a preview never reaches a deleted browser";
}

TEST_F (PresetBrowser, DoubleClickLoadsAtOnceAndCloses)
{
    auto& b = open();
    // The two presses select the row and so ask for a preview, while the double click loads
    // directly. If that preview were left pending, amber would load twice.
    doubleClickRow (rowOf ("amber"), 300);
    ASSERT_EQ (loads.size(), 1u);
    EXPECT_EQ (loads[0], file ("amber"));
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (b.selectedEntry()->name, "amber");
    vt::test::pumpMessagesFor (600);
    EXPECT_EQ (loads.size(), 1u) << "the presses' preview was cancelled";

    // Return loads the selected row at once, without waiting for the preview this key press asked
    // for.
    key (juce::KeyPress::downKey);
    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    ASSERT_EQ (loads.size(), 2u);
    EXPECT_EQ (loads[1], b.selectedEntry()->file);
    EXPECT_EQ (closes, 2);
}

TEST_F (PresetBrowser, StarTogglesOnceOnADoubleClick)
{
    auto& b = open();
    // x 20 is in the star column. Had both presses toggled the mark, it would be off again.
    doubleClickRow (rowOf ("amber"), 20);
    EXPECT_TRUE (b.shownPresets[(size_t) rowOf ("amber")].favourite);
    // Scanned afresh from disk, so this does not just read back the browser's own list. The test
    // takes amber as the first entry.
    EXPECT_TRUE (vt::scanPresets()[0].favourite) << "the mark is in the file";
    EXPECT_EQ (b.selectedRow, -1) << "the star does not select";
    pressRow (rowOf ("amber"), 20);
    EXPECT_FALSE (b.shownPresets[(size_t) rowOf ("amber")].favourite);

    pressRow (rowOf ("Organ"), 20);
    EXPECT_TRUE (b.shownPresets[(size_t) rowOf ("Organ")].favourite) << "a factory mark goes into the list";
    EXPECT_TRUE (loads.empty());
}

TEST_F (PresetBrowser, KeysTable)
{
    auto& b = open();
    using K = juce::KeyPress;
    struct Row
    {
        const char* what;
        int code;
        juce::ModifierKeys mods;
        bool handled;
        int selected;
    };
    // Each row starts from the selection the row before left behind, so the order matters. With
    // five presets the last row is 4, and the selection stops at either end instead of wrapping
    // round.
    const Row rows[] = {
        { "up with nothing selected", K::upKey, {}, true, 0 },
        { "up on the first row", K::upKey, {}, true, 0 },
        { "down", K::downKey, {}, true, 1 },
        { "shift-down is not ours", K::downKey, juce::ModifierKeys::shiftModifier, false, 1 },
        { "down", K::downKey, {}, true, 2 },
        { "down", K::downKey, {}, true, 3 },
        { "down", K::downKey, {}, true, 4 },
        { "down on the last row", K::downKey, {}, true, 4 },
        { "up", K::upKey, {}, true, 3 },
        { "a letter", 'a', {}, false, 3 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (key (row.code, row.mods), row.handled);
        EXPECT_EQ (b.selectedRow, row.selected);
    }
    EXPECT_EQ (closes, 0);
    // Shift makes Escape another key too: it is refused and closes nothing.
    EXPECT_FALSE (key (K::escapeKey, juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (key (K::escapeKey));
    EXPECT_EQ (closes, 1);

    // The search field hands the list's keys to the browser and keeps the rest.
    EXPECT_TRUE (b.searchField.keyPressed (K (K::downKey)));
    EXPECT_EQ (b.selectedRow, 4);
    EXPECT_TRUE (b.searchField.keyPressed (K (K::escapeKey)));
    EXPECT_EQ (closes, 2);

    // While saving, Escape is still taken, but the arrows no longer move the list.
    b.saveMode = true;
    EXPECT_FALSE (key (K::upKey)) << "the form's fields take the other keys";
    EXPECT_TRUE (key (K::escapeKey));
    EXPECT_EQ (closes, 3);
}

TEST_F (PresetBrowser, PressOnTheVeilCloses)
{
    auto& b = open();
    EXPECT_EQ (b.boxOrigin(), juce::Point<int> (60, 90));
    // The first and the last pixel inside the box, which spans x 60..1220 and y 90..990. The
    // presses at 59 and 990 are one pixel outside.
    vt::test::pressAt (b, { 60.0f, 90.0f });
    vt::test::pressAt (b, { 1219.0f, 989.0f });
    EXPECT_EQ (closes, 0);
    vt::test::pressAt (b, { 59.0f, 500.0f });
    EXPECT_EQ (closes, 1);
    vt::test::pressAt (b, { 600.0f, 990.0f });
    EXPECT_EQ (closes, 2);
}

TEST_F (PresetBrowser, DeleteMovesTheFileToTheTrash)
{
    // The home trash folder of Linux desktops. It is made up front so that there is a Bin to move
    // the file to.
    const juce::File trash ("~/.local/share/Trash/files");
    ASSERT_TRUE (trash.createDirectory());
    auto& b = open();
    const int w = b.listBody.getWidth();

    pressRow (rowOf ("Choir"), w - 10);
    // The alert is described as its title, its text and its buttons, joined by bars.
    EXPECT_EQ (vt::test::describeAlert(),
               "DELETE PRESET | Delete the preset \"Choir\"? Its file goes to the Bin. | DELETE, CANCEL");
    ASSERT_TRUE (vt::test::answerAlert ("CANCEL"));
    EXPECT_TRUE (file ("Choir").existsAsFile());

    // The last argument is the number of the click, so these two presses arrive as the two halves
    // of a double click.
    pressRow (rowOf ("Choir"), w - 10, 1);
    pressRow (rowOf ("Choir"), w - 10, 2);
    EXPECT_EQ (vt::test::alertsOnDesktop().size(), 1u) << "a double click asks once";
    ASSERT_TRUE (vt::test::answerAlert ("DELETE"));
    EXPECT_FALSE (file ("Choir").exists());
    EXPECT_TRUE (trash.getChildFile ("Choir.vtpreset").existsAsFile());
    EXPECT_EQ (rowOf ("Choir"), -1);
    // The entry is gone from the full list as well, not just from the rows shown.
    EXPECT_EQ (b.allPresets.size(), 4u);
    EXPECT_TRUE (vt::test::alertsOnDesktop().empty());
    trash.getParentDirectory().deleteRecursively();
}

TEST_F (PresetBrowser, WithoutATrashDeletingForGoodIsAskedAgain)
{
    std::vector<juce::File> tried;
    // Stands in for the real move to the trash: it notes the file and reports failure, which is
    // what brings up the second question.
    ZavikPresetBrowser::moveToTrash = [&] (const juce::File& f) {
        tried.push_back (f);
        return false;
    };
    auto& b = open();
    const int w = b.listBody.getWidth();
    // The cancelled round comes first and must leave the file in place, as the second round
    // deletes the same preset.
    for (const char* answer : { "CANCEL", "DELETE FOR GOOD" })
    {
        SCOPED_TRACE (answer);
        pressRow (rowOf ("Deep"), w - 5);
        ASSERT_TRUE (vt::test::answerAlert ("DELETE"));
        EXPECT_TRUE (file ("Deep").existsAsFile()) << "the Bin was promised: nothing goes for good yet";
        EXPECT_EQ (vt::test::describeAlert(),
                   "DELETE FOR GOOD | The preset \"Deep\" could not be moved to the Bin. Delete its file for good? It "
                   "cannot be brought back. | DELETE FOR GOOD, CANCEL");
        ASSERT_TRUE (vt::test::answerAlert (answer));
    }
    // One attempt for each round: agreeing to delete for good does not try the trash again.
    EXPECT_EQ (tried, (std::vector<juce::File> { file ("Deep"), file ("Deep") }));
    EXPECT_FALSE (file ("Deep").exists());
    EXPECT_EQ (rowOf ("Deep"), -1);
}

TEST_F (PresetBrowser, FactoryRowsHaveNoDeleteColumn)
{
    auto& b = open();
    const int w = b.listBody.getWidth();
    // On a user preset's row a press at this place asks to delete; here it has to select.
    pressRow (rowOf ("Organ"), w - 10);
    EXPECT_TRUE (vt::test::alertsOnDesktop().empty());
    EXPECT_EQ (b.selectedEntry()->name, "Organ");
}

// A delete answered after the browser went does nothing.
TEST_F (PresetBrowser, LateAnswerFindsNoBrowser)
{
    int moves = 0;
    // Counts the calls and reports success, so a delete that went through in spite of the missing
    // browser would show up in the count.
    ZavikPresetBrowser::moveToTrash = [&] (const juce::File&) { return ++moves > 0; };
    auto& b = open();
    pressRow (rowOf ("Glass"), b.listBody.getWidth() - 10);
    ASSERT_EQ (vt::test::alertsOnDesktop().size(), 1u);
    // The alert stays on the desktop when its browser is deleted, so it can still be answered.
    browser.reset();
    ASSERT_TRUE (vt::test::answerAlert ("DELETE"));
    EXPECT_EQ (moves, 0);
    EXPECT_TRUE (file ("Glass").existsAsFile());
    EXPECT_TRUE (vt::test::alertsOnDesktop().empty());
}

TEST_F (PresetBrowser, EmptyFolderAndEmptyFilterTexts)
{
    auto& b = open();
    // No preset has this tag. The filter is changed directly and not through a chip, so the list
    // has to be rebuilt by hand.
    vt::PresetFilter::shared().tags = { "LEAD" };
    b.rebuildList (true);
    EXPECT_EQ (b.countText(), "0 of 5");
    EXPECT_TRUE (b.selectedEntry() == nullptr);
    // Does not settle whether Return counts as handled with nothing selected; it fails only if the
    // key is taken and a preset was loaded.
    EXPECT_FALSE (key (juce::KeyPress::returnKey) && ! loads.empty());
    EXPECT_TRUE (key (juce::KeyPress::downKey)) << "handled, though nothing is shown";
    EXPECT_EQ (b.selectedRow, -1);
    EXPECT_EQ (b.emptyListText(), "No preset has all of these. Click CLEAR to see them all.");

    vt::PresetFilter::shared().tags = {};
    b.rebuildList (true);
    EXPECT_EQ (b.emptyListText(), "") << "presets shown";

    // No preset anywhere: the list says how to make the first.
    user.deleteRecursively();
    // Both folders are made again, so the rescan finds them empty and not missing. The text shown
    // then differs from the one for a filter that matches nothing.
    factory.deleteRecursively();
    user.createDirectory();
    factory.createDirectory();
    b.rescan();
    EXPECT_EQ (b.countText(), "0 of 0");
    EXPECT_EQ (b.emptyListText(), "No presets saved yet. MAKE a sound, then press SAVE.");
}
} // namespace
