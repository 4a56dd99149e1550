// Opening and closing the window with panels, queued close messages, alerts and the modulation overlay.
// Run under AddressSanitizer too: a message or alert that outlives the editor must find nothing to touch.
#include "EditorTestKit.h"

namespace
{
using vt::test::EditorFixture;
using vt::test::pumpMessages;
using Kind = VizidazoziEditor::PanelKind;

// Hands a bare component to openPanel and returns a raw pointer that owns nothing. The new panel
// exists before openPanel replaces the old one, so the two can't share an address and pointer
// comparisons in the tests stay reliable.
juce::Component* openPlainPanel (VizidazoziEditor& e, std::unique_ptr<juce::Component>& member)
{
    auto* panel = new juce::Component();
    e.openPanel (member, std::unique_ptr<juce::Component> (panel));
    return panel;
}

// The desktop is shared by the whole process, so callers compare this count with one taken earlier
// instead of expecting zero.
int alertsOnDesktop()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return n;
}

using EditorLifecycle = EditorFixture;

TEST_F (EditorLifecycle, CloseMessageDeletesTheAskingPanelOnly)
{
    struct Row
    {
        Kind kind;
        std::unique_ptr<juce::Component> VizidazoziEditor::*member;
    };
    // Both shape kinds close the same member, so shapePanel goes through the whole sequence twice.
    const Row rows[] = {
        { Kind::settings, &VizidazoziEditor::settingsPanel },
        { Kind::adviceNote, &VizidazoziEditor::adviceNote },
        { Kind::presetBrowser, &VizidazoziEditor::presetBrowser },
        { Kind::shapeCancel, &VizidazoziEditor::shapePanel },
        { Kind::shapeDone, &VizidazoziEditor::shapePanel },
    };
    auto& e = open().editor;
    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.kind);
        auto& member = e.*row.member;
        auto* first = openPlainPanel (e, member);
        // The message carries the asking panel's address. The panel must survive until messages
        // are pumped, because a real panel asks from inside its own handler and would otherwise be
        // deleted while that handler still runs.
        e.postPanelClose (row.kind, first);
        EXPECT_EQ (member.get(), first) << "closed inside the handler that asked";

        // The first panel is replaced while its close message is still queued. When the message
        // arrives, the member holds a different address, so the newcomer must stay.
        auto* second = openPlainPanel (e, member);
        pumpMessages (20);
        EXPECT_EQ (member.get(), second) << "the first panel's message closed its successor";

        e.postPanelClose (row.kind, second);
        pumpMessages (20);
        EXPECT_EQ (member, nullptr);
        // The panel is already deleted here. The call merely compares addresses, so the stale
        // pointer is never followed.
        EXPECT_EQ (e.getIndexOfChildComponent (second), -1);
    }
}

TEST_F (EditorLifecycle, QueuedCloseMessageAfterTheWindowClosedDoesNothing)
{
    for (auto kind : { Kind::settings, Kind::presetBrowser, Kind::shapeDoneAndMake })
    {
        auto& e = open().editor;
        auto& member = kind == Kind::settings ? e.settingsPanel
                       : kind == Kind::presetBrowser ? e.presetBrowser
                                                     : e.shapePanel;
        e.postPanelClose (kind, openPlainPanel (e, member));
        // The editor goes with the message still queued, so e and member dangle from here on. The
        // checks use the processor, which outlives the window and would show a MAKE started by a
        // late message.
        window.reset();
        pumpMessages (20);
        EXPECT_FALSE (processor.makeState.running.load());
    }
}

TEST_F (EditorLifecycle, ClosingWithTheShapePanelClosedLeavesShapeModeAlone)
{
    auto& e = open().editor;
    processor.shapeMode = true;
    // Shape mode is on but shapePanel is empty, so closing must leave the mode to whoever set it.
    // The next test differs in the filled member, and there closing ends the mode.
    openPlainPanel (e, e.settingsPanel);
    window.reset();
    EXPECT_TRUE (processor.shapeMode.load());
    processor.shapeMode = false;
}

// Waits for the processor's SHAPE-mode switch, which the editor's setProcessorShapeMode calls.
TEST_F (EditorLifecycle, ClosingWithTheShapePanelOpenEndsShapeMode)
{
    auto& e = open().editor;
    processor.shapeMode = true;
    openPlainPanel (e, e.shapePanel);
    window.reset();
    EXPECT_FALSE (processor.shapeMode.load());
}

TEST_F (EditorLifecycle, GearKeyClosesTheModulationOverlayFirst)
{
    auto& e = open().editor;
    e.modulationOverlay = std::make_unique<juce::Component>();
    e.addAndMakeVisible (*e.modulationOverlay);
    // A SafePointer turns null when its component is deleted, so this shows that the overlay was
    // destroyed and not just let go by the member.
    juce::Component::SafePointer<juce::Component> overlay (e.modulationOverlay.get());
    vt::test::clickAt (e.gearKey, e.gearKey.getLocalBounds().getCentre().toFloat());
    pumpMessages (20);
    EXPECT_EQ (e.modulationOverlay, nullptr);
    EXPECT_EQ (overlay, nullptr);
}

TEST_F (EditorLifecycle, ClosingDismissesAnOpenAlertDrawnWithTheLook)
{
    auto& e = open().editor;
    window->setVisible (true);
    window->addToDesktop (0);
    const int before = alertsOnDesktop();
    // Neither button nor dismissal has been reported yet. The callback writes to this local by
    // reference, so the alert must be finished before the test returns.
    int answered = -1;
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withTitle ("Delete")
                                      .withMessage ("Delete it?")
                                      .withButton ("Delete")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (&e),
                                  [&answered] (int result) { answered = result; });
    pumpMessages (20);
    ASSERT_EQ (alertsOnDesktop(), before + 1);

    window.reset();
    EXPECT_EQ (alertsOnDesktop(), before);
    // The alert leaves the desktop together with the window, but its callback may need the message
    // loop. Dismissal answers 0, and a value of -1 would mean that the callback never ran.
    pumpMessages (20);
    EXPECT_EQ (answered, 0);
}

TEST_F (EditorLifecycle, OpensAndClosesFiftyTimes)
{
    for (int i = 0; i < 50; ++i)
    {
        auto& e = open().editor;
        openPlainPanel (e, i % 2 == 0 ? e.settingsPanel : e.presetBrowser);
        // Round 0 asks for the open settings panel, while round 3 has the preset browser open and
        // so posts a null panel. The short pump below may leave either message queued when the
        // window closes.
        if (i % 3 == 0)
            e.postPanelClose (Kind::settings, e.settingsPanel.get());
        ASSERT_TRUE (e.isTimerRunning());
        ASSERT_EQ (&e.getLookAndFeel(), &e.look);
        pumpMessages (1);
        window.reset();
    }
    pumpMessages (20);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST_F (EditorLifecycle, SaveWithoutASoundAsksForMakeFirst)
{
    auto& e = open().editor;
    ASSERT_FALSE (processor.hasSavedSound());
    e.savePresetKey.onClick();
    EXPECT_EQ (processor.getStatusText(), juce::String ("Press MAKE first: there is no sound to save yet."));
    EXPECT_TRUE (processor.statusIsWarning());
    EXPECT_EQ (e.presetBrowser, nullptr);
}

TEST_F (EditorLifecycle, PendingNoticeShowsOnceAsAnError)
{
    const juce::String notice = "This sound was made from the bass stem. Press SEPARATE to make the stems again.";
    processor.reloadNotice = notice;
    {
        // The first open takes the notice and empties the processor's copy, which is why the
        // second editor starts with a blank line. The block keeps e from being used after that
        // second open.
        auto& e = open().editor;
        EXPECT_EQ (e.messageLine, notice);
        EXPECT_TRUE (e.messageIsError);
        EXPECT_TRUE (processor.reloadNotice.isEmpty());
    }
    auto& again = open().editor;
    EXPECT_TRUE (again.messageLine.isEmpty());
    EXPECT_FALSE (again.messageIsError);
}
} // namespace
