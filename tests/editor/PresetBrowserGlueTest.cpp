// The editor's side of the preset browser: opening it over the editor, its callbacks into the processor, the
// save form filled from the processor's preset, and closing through a posted message.
#include "editor/EditorTestKit.h"
#include "panels/PresetBrowserTestKit.h"
#include "support/ProcessorPlayback.h"

namespace
{
using vt::ZavikPresetBrowser;

struct PresetBrowserGlue : vt::test::EditorFixture
{
    void TearDown() override
    {
        vt::test::dismissAllAlerts();
        EditorFixture::TearDown();
    }

    ZavikPresetBrowser* browser() { return dynamic_cast<ZavikPresetBrowser*> (editor().presetBrowser.get()); }

    void makeSound()
    {
        processor.installSound (vt::test::pluckedMadeSound());
        processor.storeMadeSound (*vt::test::pluckedMadeSound());
    }

    vt::test::ScopedPresetFolders folders;
};

TEST_F (PresetBrowserGlue, OpensOnceOverTheWholeEditorOnThePlayingPreset)
{
    for (const char* name : { "Aa", "Bb", "Cc" })
        ASSERT_NO_FATAL_FAILURE (
            vt::test::writePresetHeader (folders.user, { (juce::String (name) + ".vtpreset").toRawUTF8(), name }));
    processor.presetFile = folders.user.getChildFile ("Bb.vtpreset");
    auto& e = open().editor;
    e.showPresetBrowser (false);
    auto* b = browser();
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (b->getBounds(), e.getLocalBounds());
    EXPECT_TRUE (b->isVisible());
    EXPECT_EQ (vt::test::topmostBelowTooltips (e), b) << "above every other child";
    EXPECT_FALSE (b->saveMode);
    ASSERT_NE (b->selectedEntry(), nullptr);
    EXPECT_EQ (b->selectedEntry()->name, "Bb");
    EXPECT_TRUE (b->isCurrent (*b->selectedEntry()));

    e.showPresetBrowser (true);
    EXPECT_EQ (browser(), b) << "a second request opens nothing";
    EXPECT_FALSE (b->saveMode);

    b->closeKey.onClick();
    EXPECT_EQ (browser(), b) << "the browser is never deleted inside its own handler";
    vt::test::pumpMessagesFor (20);
    EXPECT_EQ (e.presetBrowser, nullptr);
}

TEST_F (PresetBrowserGlue, SaveKeyFollowsTheProcessorsSound)
{
    auto& e = open().editor;
    e.showPresetBrowser (false);
    auto* b = browser();
    ASSERT_NE (b, nullptr);
    EXPECT_FALSE (b->saveKey.isEnabled());
    b->saveKey.onClick();
    EXPECT_EQ (b->messageText, "Press MAKE first: there is no sound to save yet.");
    EXPECT_TRUE (b->messageIsError);
    EXPECT_FALSE (b->saveMode);

    makeSound();
    b->rebuildList (true);
    EXPECT_TRUE (b->saveKey.isEnabled());
    b->saveKey.onClick();
    EXPECT_TRUE (b->saveMode);
}

// The SAVE key of the row opens the form filled from the processor's preset; a save ends in the status line.
TEST_F (PresetBrowserGlue, SaveFormSavesThroughTheProcessor)
{
    makeSound();
    processor.presetName = "Untitled";
    processor.presetAuthor = "";
    processor.presetNotes = "pluck it";
    processor.presetTags = { "pluck", "nope", "BRIGHT" };
    auto& e = open().editor;
    e.savePresetKey.onClick();
    auto* b = browser();
    ASSERT_NE (b, nullptr);
    EXPECT_TRUE (b->saveMode);
    EXPECT_EQ (b->nameField.getText(), "");
    EXPECT_EQ (b->authorField.getText(), "Ravedavev");
    EXPECT_EQ (b->descriptionField.getText(), "pluck it");
    EXPECT_EQ (b->saveTags.joinIntoString (","), "PLUCK,BRIGHT");

    b->nameField.setText (" Night pluck ", false);
    b->savePresetKey.onClick();
    EXPECT_EQ (processor.getStatusText(), "Saved as the preset \"Night pluck\".");
    EXPECT_FALSE (processor.statusIsWarning());
    const auto file = folders.user.getChildFile ("Night pluck.vtpreset");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (processor.presetFile, file);
    EXPECT_EQ (processor.presetTags.joinIntoString (","), "PLUCK,BRIGHT");
    vt::test::pumpMessagesFor (20);
    EXPECT_EQ (e.presetBrowser, nullptr) << "a save closes the browser";

    // Opened again, the form starts from what was saved, and the list's row of it is the current one.
    e.showPresetBrowser (false);
    b = browser();
    ASSERT_NE (b, nullptr);
    ASSERT_NE (b->selectedEntry(), nullptr);
    EXPECT_EQ (b->selectedEntry()->file, file);
    b->saveKey.onClick();
    EXPECT_EQ (b->nameField.getText(), "Night pluck");
    EXPECT_EQ (b->authorField.getText(), "Ravedavev");
}

TEST_F (PresetBrowserGlue, RefusedSaveLeavesTheStatusAlone)
{
    makeSound();
    auto& e = open().editor;
    processor.setStatus ("Ready.", false);
    e.showPresetBrowser (true);
    auto* b = browser();
    ASSERT_NE (b, nullptr);
    const auto blocked = folders.root.getChildFile ("blocked");
    ASSERT_TRUE (blocked.replaceWithText ("a file where the folder should be"));
    vt::setPresetFoldersForTesting (blocked.getChildFile ("user"), folders.factory);
    b->nameField.setText ("Night", false);
    b->trySave();
    EXPECT_TRUE (b->messageText.startsWith ("Vizidazozi could not make its preset folder: ")) << b->messageText;
    EXPECT_EQ (processor.getStatusText(), "Ready.");
    vt::test::pumpMessagesFor (20);
    EXPECT_EQ (browser(), b) << "the form stays open";
}
// The question before a preset is deleted, seen through its own window as the user meets it: the menus' dark
// violet card edged in the project's pair, and the editor's pills for keys; not the slate card and grey keys of
// a plain alert.
TEST_F (PresetBrowserGlue, DeleteConfirmationWearsTheEditorsLook)
{
    ASSERT_NO_FATAL_FAILURE (vt::test::writePresetHeader (folders.user, { "Choir.vtpreset", "Choir" }));
    auto& window = open();
    window.addToDesktop (0);
    window.setVisible (true);
    auto& e = window.editor;
    e.stopTimer();

    const auto near = [] (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
               && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
               && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
    };
    for (const float scale : { 0.85f, 1.5f })
    {
        SCOPED_TRACE (scale);
        window.setScale (scale);
        e.showPresetBrowser (false);
        auto* b = browser();
        ASSERT_NE (b, nullptr);
        int row = -1;
        for (size_t i = 0; i < b->shownPresets.size(); ++i)
            if (b->shownPresets[i].name == "Choir")
                row = (int) i;
        ASSERT_GE (row, 0);
        auto& body = b->listBody;
        body.mouseDown (vt::test::mouseEventFor (body, { (float) body.getWidth() - 10.0f, (float) (row * 34 + 17) }));

        const auto alerts = vt::test::alertsOnDesktop();
        ASSERT_EQ (alerts.size(), 1u);
        auto* alert = alerts.front();
        EXPECT_EQ (alert->getName(), "DELETE PRESET");
        const auto picture = alert->createComponentSnapshot (alert->getLocalBounds(), true, 1.0f);
        vt::test::writeSnapshot (picture, "alert-delete-preset-" + juce::String (juce::roundToInt (scale * 100.0f)));

        // Beside the message, clear of its words: the menus' violet, not a plain alert's slate.
        const auto card = picture.getPixelAt (6, alert->getHeight() / 2);
        const auto menuMiddle = DesignSystem::popupMenuTop.interpolatedWith (DesignSystem::popupMenuBottom, 0.5f);
        EXPECT_TRUE (near (card, menuMiddle, 14)) << card.toDisplayString (true);
        EXPECT_FALSE (near (card, juce::Colour (0xff1d2442), 14)) << "a slate card";
        // The edge takes the project's pair: a vivid colour, not a black or grey line.
        const auto edge = picture.getPixelAt (alert->getWidth() / 2, 0);
        EXPECT_GT (edge.getSaturation(), 0.4f) << edge.toDisplayString (true);
        EXPECT_GT (edge.getBrightness(), 0.3f) << edge.toDisplayString (true);

        std::vector<int> pills;
        for (auto* child : alert->getChildren())
            if (auto* key = dynamic_cast<juce::TextButton*> (child))
                pills.push_back (vt::ZavikLook::pillStyleOf (*key));
        EXPECT_EQ (pills, (std::vector<int> { vt::ZavikLook::pillGlow, vt::ZavikLook::pillDarkGrey }));

        ASSERT_TRUE (vt::test::answerAlert ("CANCEL"));
        EXPECT_TRUE (folders.user.getChildFile ("Choir.vtpreset").existsAsFile());
        e.closePresetBrowser();
    }
    window.removeFromDesktop();
}
} // namespace
