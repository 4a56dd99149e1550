// The browser's save form: what it opens with, the name's checks, the REPLACE question, the outcome, and a
// preset saved through it that is found, loaded into another instance and plays the same.
#include "core/VizidazoziProcessor.h"
#include "making/LoopFixtures.h"
#include "panels/PresetBrowserTestKit.h"
#include "support/ProcessorPlayback.h"

namespace
{
using vt::ZavikPresetBrowser;

// The save form's tests share one stub in place of the real save. An empty `answer` counts as a
// successful save and closes the browser; any other text is a refusal that the form shows as its
// error.
class PresetSaving : public vt::test::PresetFolders
{
protected:
    // The form as the editor opens it, whose save callback records what it was given and answers `answer`.
    ZavikPresetBrowser& openForm (juce::File current = {}, const juce::String& name = "Untitled")
    {
        // A fresh browser replaces the one before, but `saves` and `closes` belong to the fixture
        // and carry on counting, so a test that loops over rows has to clear them itself.
        auto& b = open (current);
        // `answer` is read when the save happens, not when the form opens, so a test may set it
        // after this call.
        b.onSave = [this] (const juce::String& n, const juce::String& a, const juce::String& d, const juce::StringArray& t) {
            saves.add (n + " | " + a + " | " + d + " | " + t.joinIntoString (","));
            return answer;
        };
        // This call is what turns the browser from its list into the form.
        b.setSaveFields (name, "", "", {});
        return b;
    }

    // One entry per call of the callback, as "name | author | description | tags"; with no tags
    // the entry ends in " | ".
    juce::StringArray saves;
    juce::String answer;
};

// An instance with a made sound, saved and playing, moved off its defaults.
void makeSound (VizidazoziProcessor& p)
{
    p.installSound (vt::test::pluckedMadeSound());
    p.storeMadeSound (*vt::test::pluckedMadeSound());
    // These values are positions from 0 to 1 along the parameter's range, not units such as hertz.
    // Being off the defaults, they let the playback comparison notice settings that were not
    // restored.
    p.parameters.getParameter ("cutoff")->setValueNotifyingHost (0.35f);
    p.parameters.getParameter ("attack")->setValueNotifyingHost (0.2f);
}

TEST_F (PresetSaving, FormOpensFromThePresetsFields)
{
    auto& b = open();
    // A tag in the shared filter that none of the rows expects: if the form took its tags from the
    // filter, BELL would turn up in `saveTags`.
    vt::PresetFilter::shared().tags = { "BELL" };
    struct Row
    {
        const char* name;
        const char* author;
        juce::StringArray tags;
        const char* shownName;
        const char* shownAuthor;
        const char* chosen;
    };
    // Only the exact text "Untitled" opens as an empty name; another letter case or a trailing
    // blank is kept. An empty author becomes the default one, while two blanks stay as they are.
    // Tags match in any letter case, unknown ones are dropped, and the order becomes that of the
    // vocabulary: warm, nope, BASS gives BASS,WARM.
    const Row rows[] = {
        { "Untitled", "", {}, "", "Ravedavev", "" },
        { "untitled", "Me", { "warm", "nope", "BASS" }, "untitled", "Me", "BASS,WARM" },
        { "Untitled ", "  ", { "PAD" }, "Untitled ", "  ", "PAD" },
    };
    // The rows share one browser, so each call must replace what the last one left: the third row
    // expects PAD alone although the second chose BASS and WARM.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        b.setSaveFields (row.name, row.author, "how to play it", row.tags);
        EXPECT_EQ (b.nameField.getText(), juce::String (row.shownName));
        EXPECT_EQ (b.authorField.getText(), juce::String (row.shownAuthor));
        EXPECT_EQ (b.descriptionField.getText(), "how to play it");
        EXPECT_EQ (b.saveTags.joinIntoString (","), juce::String (row.chosen));
        for (auto& chip : b.tagChips)
            EXPECT_EQ (chip->getToggleState(), b.saveTags.contains (chip->tag)) << chip->tag;
    }

    EXPECT_TRUE (b.saveMode);
    // The casts give the list one element type, since the members are of different component
    // classes.
    for (juce::Component* hidden : { (juce::Component*) &b.searchField, (juce::Component*) &b.sortKey,
                                     (juce::Component*) &b.saveKey, (juce::Component*) &b.favouritesKey, (juce::Component*) &b.viewport })
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();
    // The tag chips, CLEAR and the close key serve both the list and the form, so they stay
    // visible here.
    for (juce::Component* shown : { (juce::Component*) &b.nameField, (juce::Component*) &b.authorField,
                                    (juce::Component*) &b.descriptionField, (juce::Component*) &b.savePresetKey,
                                    (juce::Component*) &b.cancelKey, (juce::Component*) &b.closeKey,
                                    (juce::Component*) &b.clearKey, (juce::Component*) b.tagChips[0].get() })
        EXPECT_TRUE (shown->isVisible());
    // These positions hold for the 1280 by 1080 canvas that `open` sets.
    EXPECT_EQ (b.nameField.getBounds(), juce::Rectangle<int> (570, 194, 620, 34));
    EXPECT_EQ (b.cancelKey.getBounds(), juce::Rectangle<int> (762, 786, 140, 36));
}

// In the form the chips and CLEAR choose the preset's tags and leave the browser's filter alone.
TEST_F (PresetSaving, ChipsChooseThePresetsTagsInVocabularyOrder)
{
    auto& b = openForm();
    vt::PresetFilter::shared().tags = { "BELL" };
    // A second click takes a tag off again, so DARK, clicked twice, is gone at the end. WARM is
    // clicked before BASS, yet BASS comes first in the result.
    for (const char* tag : { "WARM", "BASS", "DARK", "DARK" })
        for (auto& chip : b.tagChips)
            if (chip->tag == tag)
                chip->onClick();
    EXPECT_EQ (b.saveTags.joinIntoString (","), "BASS,WARM");
    EXPECT_EQ (vt::PresetFilter::shared().tags.joinIntoString (","), "BELL");
    b.clearKey.onClick();
    EXPECT_TRUE (b.saveTags.isEmpty());
    EXPECT_EQ (vt::PresetFilter::shared().tags.joinIntoString (","), "BELL");
    b.cancelKey.onClick();
    EXPECT_EQ (closes, 1) << "CANCEL closes the whole browser";
}

TEST_F (PresetSaving, RefusalsKeepTheFormAsTyped)
{
    struct Row
    {
        const char* what;
        const char* typed;
        bool connected;
        const char* answer;
        const char* message;
        // How often the callback was reached: 0 when the form refuses by itself, 1 when the
        // callback was asked and answered with a refusal.
        int saves;
    };
    // The stub writes no file, so no Pad preset exists and none of these rows can run into the
    // REPLACE question.
    const Row rows[] = {
        { "blanks only", " \t ", true, "", "Type a name for the preset.", 0 },
        { "no sound", "Pad", true, "Press MAKE first: there is no sound to save yet.",
          "Press MAKE first: there is no sound to save yet.", 1 },
        { "a write that failed", "Pad", true, "Vizidazozi could not save the preset to /x/Pad.vtpreset",
          "Vizidazozi could not save the preset to /x/Pad.vtpreset", 1 },
        { "no save callback", "Pad", false, "", "Not saved.", 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto& b = openForm();
        if (! row.connected)
            b.onSave = nullptr;
        answer = row.answer;
        saves.clear();
        b.nameField.setText (row.typed, false);
        b.authorField.setText ("Me", false);
        b.savePresetKey.onClick();
        EXPECT_EQ (b.messageText, juce::String (row.message));
        EXPECT_TRUE (b.messageIsError);
        EXPECT_EQ (saves.size(), row.saves);
        EXPECT_TRUE (b.saveMode);
        EXPECT_EQ (b.nameField.getText(), juce::String (row.typed));
        EXPECT_EQ (b.authorField.getText(), "Me");
        // `closes` is not reset between the rows, so one refusal that closed the browser would
        // also fail the rows after it.
        EXPECT_EQ (closes, 0);
    }
}

// REPLACE is asked exactly when the name's file is another existing preset file.
TEST_F (PresetSaving, ReplaceIsAskedOnlyForAnotherExistingFile)
{
    // The cut falls one letter into "that", leaving "A very long name for a preset t". The
    // question and the saved name must both use this short form.
    const juce::String longName = "A very long name for a preset that goes on";
    const auto cut = vt::trimPresetName (longName);
    ASSERT_EQ (cut.length(), 31);
    // Each file's header holds the name "x", so a question that quotes "Pad" took it from the
    // typed name and not from the file on disk. The slash of "Glass / Pad" becomes an underscore
    // in the file name.
    for (const auto* fileName : { "Pad.vtpreset", "Glass _ Pad.vtpreset" })
        ASSERT_NO_FATAL_FAILURE (vt::test::writePresetHeader (user, { fileName, "x" }));
    // The helper's own ASSERT returns from the helper alone; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE (vt::test::writePresetHeader (user, { (cut + ".vtpreset").toRawUTF8(), "x" }));

    struct Row
    {
        const char* what;
        juce::String typed;
        const char* current;
        juce::String asked; // the name in the question; empty: saved at once
    };
    // Blanks around the name are trimmed before the file is looked for, so "  Pad " asks about
    // "Pad". The question shows the name with its slash although the file has an underscore.
    const Row rows[] = {
        { "a new name", "Night", "", "" },
        { "another preset's name", "  Pad ", "", "Pad" },
        { "the current preset's own name", "Pad", "Pad.vtpreset", "" },
        { "the current preset, other letters", "pad", "Pad.vtpreset", "" },
        { "another file when the current one differs", "Pad", "pad.vtpreset", "Pad" },
        { "a name made safe for files", "Glass / Pad", "", "Glass / Pad" },
        { "a name cut to 31 characters", longName, "", cut },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // With an empty File, `open` leaves `currentPresetFile` unset, as for a sound that has no
        // preset yet.
        auto& b = openForm (*row.current != 0 ? user.getChildFile (row.current) : juce::File());
        saves.clear();
        closes = 0;
        b.nameField.setText (row.typed, false);
        b.descriptionField.setText ("notes", false);
        b.trySave();
        if (row.asked.isEmpty())
        {
            EXPECT_EQ (vt::test::describeAlert(), "");
            EXPECT_EQ (saves.joinIntoString ("; "), vt::trimPresetName (row.typed) + " | Ravedavev | notes | ");
            EXPECT_EQ (closes, 1);
            continue;
        }
        EXPECT_EQ (vt::test::describeAlert(), "REPLACE PRESET | There is already a preset called \"" + row.asked
                                                  + "\". Replace it with this sound? | REPLACE, CANCEL");
        // `trySave` returns with the question still open, and nothing is saved until a button
        // answers. CANCEL must leave the form ready for a second try, which asks again.
        ASSERT_TRUE (vt::test::answerAlert ("CANCEL"));
        EXPECT_TRUE (saves.isEmpty());
        EXPECT_EQ (b.nameField.getText(), row.typed);
        EXPECT_TRUE (b.saveMode);
        b.savePresetKey.onClick();
        ASSERT_TRUE (vt::test::answerAlert ("REPLACE"));
        // What is saved is the trimmed or cut name from the question, while the field still held
        // the text as typed.
        EXPECT_EQ (saves.joinIntoString ("; "), row.asked + " | Ravedavev | notes | ");
        // Counted since the start of the row, so this also shows that the cancelled try closed
        // nothing.
        EXPECT_EQ (closes, 1);
    }
}

TEST_F (PresetSaving, ReturnInTheNameSavesAndInTheDescriptionStartsALine)
{
    auto& b = openForm();
    b.nameField.setText ("Night", false);
    b.descriptionField.setText ("one", false);
    // The line break goes in at the caret, so it must stand after "one" for the text to become
    // "one\n".
    b.descriptionField.moveCaretToEnd();
    EXPECT_TRUE (b.descriptionField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (b.descriptionField.getText(), "one\n");
    EXPECT_TRUE (saves.isEmpty());
    EXPECT_TRUE (b.nameField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // The save may arrive as a message after `keyPressed` has returned, so the test runs the
    // message loop until it does.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! saves.isEmpty(); }, 1000));
    EXPECT_EQ (saves[0], "Night | Ravedavev | one\n | ");
}

// Without a close callback the browser goes back to its list with the saved preset selected.
TEST_F (PresetSaving, SavedWithoutACloseCallbackShowsTheNewRow)
{
    VizidazoziProcessor p;
    ASSERT_NO_FATAL_FAILURE (makeSound (p));
    // Neighbours on both sides of the new name: Aa is row 0, Bb row 1, Bz row 2, then Cc and Dd. A
    // selection left at the first or last row would be noticed.
    for (const char* name : { "Aa", "Bb", "Cc", "Dd" })
        ASSERT_NO_FATAL_FAILURE (vt::test::writePresetHeader (user, { (juce::String (name) + ".vtpreset").toRawUTF8(), name }));
    auto& b = open();
    // This has to come after `open`, which sets a close callback of its own.
    b.onClose = nullptr;
    b.onSave = [&p] (const juce::String& n, const juce::String& a, const juce::String& d, const juce::StringArray& t) {
        return p.savePreset (n, a, d, t);
    };
    b.setSaveFields ("Untitled", "", "", {});
    b.nameField.setText ("Bz", false);
    b.trySave();
    EXPECT_FALSE (b.saveMode);
    EXPECT_EQ (b.messageText, "Saved as the preset \"Bz\".");
    EXPECT_FALSE (b.messageIsError);
    ASSERT_NE (b.selectedEntry(), nullptr);
    EXPECT_EQ (b.selectedEntry()->file, user.getChildFile ("Bz.vtpreset"));
    EXPECT_EQ (b.selectedRow, 2);
    EXPECT_TRUE (b.viewport.isVisible());
    EXPECT_FALSE (b.nameField.isVisible());
}

// Saved through the form, found again by tag and text, loaded into a new instance: it plays the same.
TEST_F (PresetSaving, SavedPresetReadsBackAndPlaysTheSame)
{
    VizidazoziProcessor saver;
    ASSERT_NO_FATAL_FAILURE (makeSound (saver));
    auto& b = open();
    b.onSave = [&saver] (const juce::String& n, const juce::String& a, const juce::String& d, const juce::StringArray& t) {
        return saver.savePreset (n, a, d, t);
    };
    // The file is asked for at the time of the save, so after the first save it is the new preset
    // and the second save replaces it without a question.
    b.currentPresetFile = [&saver] { return saver.presetFile; };
    b.setSaveFields (saver.presetName, saver.presetAuthor, saver.presetNotes, saver.presetTags);
    // Longer than the 1000 characters that are kept, so the scan below must find the first 1000.
    const auto notes = juce::String::repeatedString ("n", 1500);
    b.nameField.setText ("  Glass / Pad  ", false);
    b.authorField.setText ("   ", false);
    b.descriptionField.setText (notes, false);
    for (auto& chip : b.tagChips)
        if (chip->tag == "WARM" || chip->tag == "BASS")
            chip->onClick();
    b.trySave();
    // A REPLACE question or a refusal would have left the count at 0; the message then tells which
    // sentence the form showed.
    ASSERT_EQ (closes, 1) << b.messageText;

    auto list = vt::scanPresets();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].file, user.getChildFile ("Glass _ Pad.vtpreset"));
    EXPECT_EQ (list[0].name, "Glass / Pad");
    EXPECT_EQ (list[0].author, "Ravedavev");
    EXPECT_EQ (list[0].notes, notes.substring (0, 1000));
    EXPECT_EQ (list[0].tags.joinIntoString (","), "BASS,WARM");

    // Saved again under its own name: no question, and the favourite mark stays.
    ASSERT_TRUE (vt::setPresetFavourite (list[0].file, true));
    // The fields come from the processor, which the first save has updated: the name is trimmed
    // but keeps its slash.
    b.setSaveFields (saver.presetName, saver.presetAuthor, saver.presetNotes, saver.presetTags);
    EXPECT_EQ (b.nameField.getText(), "Glass / Pad");
    EXPECT_EQ (b.saveTags.joinIntoString (","), "BASS,WARM");
    b.authorField.setText ("Me", false);
    b.trySave();
    EXPECT_TRUE (vt::test::alertsOnDesktop().empty());
    ASSERT_EQ (closes, 2);
    list = vt::scanPresets();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_TRUE (list[0].favourite);
    EXPECT_EQ (list[0].author, "Me");

    VizidazoziProcessor loader;
    browser.reset();
    auto& found = open();
    // A failed ASSERT inside the lambda ends just the lambda, so the checks on the loader below
    // still run.
    found.onLoad = [&loader] (const juce::File& f) { ASSERT_EQ (loader.loadPreset (f), ""); };
    for (auto& chip : found.tagChips)
        if (chip->tag == "BASS")
            chip->onClick();
    found.searchField.setText ("glass", false);
    // The text was set without a notification; calling the timer by hand applies the search now
    // instead of waiting for it.
    found.timerCallback();
    ASSERT_EQ (found.shownPresets.size(), 1u);
    doubleClickRow (0, 200);
    // `loadPreset` returns before the sound is restored, so the test waits up to two minutes for
    // the background work.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return ! loader.restoreRunning.load(); }, 120000));
    ASSERT_NE (loader.getCurrentSound(), nullptr) << loader.getStatusText();
    EXPECT_EQ (loader.presetName, "Glass / Pad");

    const auto original = vt::test::playNotes (saver);
    const auto loaded = vt::test::playNotes (loader);
    // Two silent recordings would also be equal, so the original must be heard before the
    // comparison means anything.
    EXPECT_GT (original.getMagnitude (0, original.getNumSamples()), 1e-3f) << "the sound plays no note";
    EXPECT_TRUE (vt::test::sameBits (original, loaded)) << "the loaded preset plays differently";
}
} // namespace
