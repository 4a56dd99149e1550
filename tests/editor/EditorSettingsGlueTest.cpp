// The editor's side of the settings panel and the advice note: opening, the five callbacks, the install's
// answer reaching an open panel, and the posted closes.
#include "EditorTestKit.h"
#include "making/LoopSet.h"
#include "panels/AdviceNote.h"
#include "panels/ColourPanel.h"
#include "support/MessagePump.h"
#include "support/ScopedAppData.h"

namespace
{
using vt::test::EditorFixture;
using vt::test::pumpMessages;

// These tests need a window that is really on the desktop, because they check keyboard focus and
// which component lies under a point.
struct EditorPanels : EditorFixture
{
    // Adding the window to the desktop gives it a native peer, without which no component can take
    // the keyboard focus. With the timer stopped, the editor changes only through the calls a test
    // makes and the messages it pumps.
    VizidazoziEditor& openShown()
    {
        auto& w = open();
        w.setVisible (true);
        w.addToDesktop (0);
        w.editor.stopTimer();
        return w.editor;
    }

    // Tooltips and window scale live in settings shared by the whole process, so the values a test
    // chose are undone here for the tests that follow.
    void TearDown() override
    {
        vt::GlobalSettings::instance().setTooltips (true);
        vt::GlobalSettings::instance().setWindowScale (0);
        EditorFixture::TearDown();
    }

    // Looks the panel up afresh on each call, so a test that closes and reopens it does not hold
    // on to the old one.
    vt::ColourPanel& settings (VizidazoziEditor& e)
    {
        auto* panel = dynamic_cast<vt::ColourPanel*> (e.settingsPanel.get());
        EXPECT_NE (panel, nullptr);
        return *panel;
    }
};

TEST_F (EditorPanels, SettingsPanelOpensOnceOverEverythingWithTheFocus)
{
    auto& e = openShown();
    // A plain component is enough here: the test only asks whether opening the settings removes
    // whatever overlay is there.
    e.modulationOverlay = std::make_unique<juce::Component>();

    // triggerClick posts the click instead of running it, so the panel exists only after the
    // messages are pumped.
    e.gearKey.triggerClick();
    pumpMessages (20);
    auto& panel = settings (e);
    EXPECT_EQ (e.modulationOverlay, nullptr);
    EXPECT_EQ (panel.getBounds(), e.getLocalBounds());
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.hasKeyboardFocus (false));
    // The gear key lies beneath the panel now, and a click at its place lands on the panel.
    EXPECT_EQ (e.getComponentAt (e.gearKey.getBounds().getCentre()), &panel);
    // The forced sync filled the stem-model line at once.
    EXPECT_EQ (panel.modelStatus, e.stemModel.line.text);
    // Without this the comparison above would also pass with both texts empty.
    EXPECT_FALSE (panel.modelStatus.isEmpty());

    e.showSettingsPanel();
    EXPECT_EQ (e.settingsPanel.get(), &panel) << "a second opening replaced the panel";
}

TEST_F (EditorPanels, ColourCallbackReachesTheProcessorTheLookAndThePanel)
{
    auto& e = openShown();
    e.showSettingsPanel();
    auto& panel = settings (e);

    const juce::Colour colour1 (0xff1fb6ff), colour2 (0xff7a2cff);
    // Goes in through the panel, so the checks below cover the whole path of the callback: the
    // processor's stored pair, the look, the parts drawn from it and the panel's own hex field.
    panel.applyPair (colour1, colour2);
    EXPECT_EQ (processor.colours[0], colour1.getARGB());
    EXPECT_EQ (processor.colours[1], colour2.getARGB());
    EXPECT_EQ (e.look.gradientColour1, colour1);
    EXPECT_EQ (e.look.gradientColour2, colour2);
    // The bar takes a single colour, so it gets the midpoint of the pair.
    EXPECT_EQ (e.separationBar.findColour (juce::ProgressBar::foregroundColourId), colour1.interpolatedWith (colour2, 0.5f));
    // The lanes and the ring draw from a kept image; unless it is marked stale they would go on
    // showing the old colours.
    EXPECT_TRUE (e.madeLanes.imageStale);
    EXPECT_TRUE (e.madeRing.imageStale);
    EXPECT_EQ (panel.hexFields[0].getText(), "#1FB6FF");

    // A pair the host restored reaches the look on the next tick, without the panel.
    processor.colours = { 0xff00d1a0u, 0xff2b7bffu };
    // Stands in for the tick, as openShown stopped the timer.
    e.syncWithProcessor (false);
    EXPECT_EQ (e.look.gradientColour1, juce::Colour (0xff00d1a0));
    EXPECT_EQ (panel.hexFields[1].getText(), "#2B7BFF");
}

TEST_F (EditorPanels, ScaleAndTooltipCallbacksActAtOnce)
{
    auto& e = openShown();
    e.showSettingsPanel();
    auto& panel = settings (e);

    panel.chooseScaleKey (3); // 85 %
    // 85 % of 1280 by 1080: 1280 x 0.85 = 1088 and 1080 x 0.85 = 918.
    EXPECT_EQ (window->getWidth(), 1088);
    EXPECT_EQ (window->getHeight(), 918);

    panel.chooseTooltips (false);
    // No messages are pumped between the choice and the check, so the callback itself must remove
    // the tooltip window.
    EXPECT_EQ (e.tooltipWindow, nullptr) << "OFF waited for a tick";
    panel.chooseTooltips (true);
    EXPECT_NE (e.tooltipWindow, nullptr);
}

TEST_F (EditorPanels, InstallAnswerReachesTheOpenPanelAndOutlivesIt)
{
    vt::test::ScopedAppData appData;
    auto& e = openShown();
    e.showSettingsPanel();

    const auto notAModel = appData.root.getChildFile ("notes.txt");
    notAModel.replaceWithText ("not a model");
    // The install waits behind a job the test holds, so the panel is seen while it runs.
    auto letGo = std::make_shared<juce::WaitableEvent> (true);
    // Queued before the install, so that one cannot start yet. The job shares ownership of the
    // event, which stays alive even if the test ends early, and the wait gives up after 30
    // seconds.
    processor.filesPool.addJob ([letGo] { letGo->wait (30000); });
    e.stemModel.installChosen (notAModel.getFullPathName());
    EXPECT_EQ (settings (e).modelStatus, "Installing the stem model. This takes a few moments.");
    EXPECT_FALSE (settings (e).installKey.isEnabled());
    letGo->signal();

    // The answer comes back through the message thread, so the test has to pump messages instead
    // of just waiting.
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&] { return e.stemModel.installMessage.isNotEmpty(); }, 30000));
    EXPECT_EQ (settings (e).modelStatus, "A stem model is a .onnx file.");
    EXPECT_TRUE (settings (e).modelStatusIsError);

    // Deleting the panel here would destroy the object whose callback is still running. The close
    // is therefore posted, and the panel goes only when the messages are pumped.
    settings (e).onClose();
    EXPECT_NE (e.settingsPanel, nullptr) << "closed inside the panel's own handler";
    pumpMessages (20);
    EXPECT_EQ (e.settingsPanel, nullptr);

    // A new panel, yet the failure is there: the text is kept by the editor's stemModel and handed
    // to whichever panel opens.
    e.showSettingsPanel();
    EXPECT_EQ (settings (e).modelStatus, "A stem model is a .onnx file.") << "the failure went with the panel";
    EXPECT_TRUE (settings (e).modelStatusIsError);
}

TEST_F (EditorPanels, AdviceNoteShowsTheChosenAdviceAndClosesByPostedMessages)
{
    struct Row { bool fade, attack; juce::String text; };
    // With both flags set the two advices are joined by a blank line, fade first.
    const Row rows[] = {
        { true, false, vt::AdviceNote::fadeAdvice },
        { false, true, vt::AdviceNote::attackAdvice },
        { true, true, juce::String (vt::AdviceNote::fadeAdvice) + "\n\n" + vt::AdviceNote::attackAdvice },
    };
    auto& e = openShown();
    e.showSettingsPanel();
    auto* settingsPanel = e.settingsPanel.get();
    for (const auto& row : rows)
    {
        // A new sound for each row, so the check of adviceSound below cannot pass on the one
        // before. The previous note is still open when the next is shown, which covers replacement
        // too.
        auto sound = std::make_shared<const vt::LoopSet>();
        e.showAdviceNote (sound, row.fade, row.attack);
        auto* note = dynamic_cast<vt::AdviceNote*> (e.adviceNote.get());
        ASSERT_NE (note, nullptr);
        EXPECT_EQ (note->text, row.text);
        EXPECT_EQ (note->title, "ABOUT THIS SNIPPET");
        // The visible area spans the full width from y 57 to 435, while the component itself
        // covers the whole editor.
        EXPECT_EQ (note->area, juce::Rectangle<int> (0, 57, 1280, 378));
        EXPECT_EQ (note->getBounds(), e.getLocalBounds());
        EXPECT_TRUE (note->hasKeyboardFocus (false));
        // The editor holds the sound weakly, so an open note does not keep it alive by this
        // reference.
        EXPECT_EQ (e.adviceSound.lock(), sound);
        EXPECT_EQ (e.settingsPanel.get(), settingsPanel) << "the note closed the panel beneath";
    }

    auto* note = e.adviceNote.get();
    // Taken with the note still open; after the close exactly one child fewer may remain.
    const auto replaced = e.getNumChildComponents();
    // Both keys arrive before any posted message runs, so whatever they queue is handled in one
    // go. It must remove the note once and leave the settings panel beneath it open.
    note->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    note->keyPressed (juce::KeyPress ('a'));
    // The note is still there because the keys were handled inside it; deleting it at that point
    // would pull the object from under its own method.
    EXPECT_EQ (e.adviceNote.get(), note);
    pumpMessages (20);
    EXPECT_EQ (e.adviceNote, nullptr);
    EXPECT_EQ (e.getNumChildComponents(), replaced - 1);
    EXPECT_EQ (e.settingsPanel.get(), settingsPanel);
}
} // namespace
