/*
 * Checks what closes the modulation overlay and when the knob summary shows, first on a bare
 * overlay in an OverlayKit, then in a whole editor on the desktop. The kit tests hand a key or a
 * press straight to the overlay, then let OverlayKit::settle() run the posted close before they
 * read kit.closes. The editor tests send mouse events through the window's peer instead, so hit
 * testing and focus take part. Their fixture puts the window on the desktop first, because moveTo
 * and press both need that peer.
 */
#include "editor/EditorTestKit.h"
#include "panels/OverlayTestKit.h"
#include "ui/widgets/ZavikKnob.h"

#include <gtest/gtest.h>

namespace
{
using namespace vt::test;
using vt::ZavikModOverlay;

constexpr int cutoff = (int) vt::ModTarget::cutoff;
constexpr int resonance = (int) vt::ModTarget::resonance;

TEST (ModulationOverlayClosing, EscapeWithoutModifiersClosesByAPostedMessage)
{
    // The flag used is checked twice: as the return value of keyPressed and as the close count
    // after settling. Shift Escape, for example, must return false and leave closes at 0.
    struct Case { const char* name; juce::KeyPress key; bool used; };
    const Case cases[] = {
        { "Escape", juce::KeyPress (juce::KeyPress::escapeKey), true },
        { "Shift Escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
        { "Ctrl Escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { "Alt Escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { "Return", juce::KeyPress (juce::KeyPress::returnKey), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new kit for each case starts closes at 0; a shared one would carry the close made by
        // Escape into the cases after it.
        OverlayKit kit;
        auto& overlay = kit.open (cutoff);
        EXPECT_EQ (overlay.keyPressed (c.key), c.used);
        EXPECT_EQ (kit.closes, 0); // never inside the key handler
        OverlayKit::settle();
        EXPECT_EQ (kit.closes, c.used ? 1 : 0);
    }
}

TEST (ModulationOverlayClosing, PressesOutsideCloseUnlessAMenuOfItsOwnIsOpen)
{
    OverlayKit kit;
    juce::Component elsewhere;
    elsewhere.setBounds (0, 0, 300, 300);
    // This component is a sibling of the overlay under the same parent, not its child, so a press
    // on it counts as outside.
    kit.parent.addAndMakeVisible (elsewhere);
    auto& overlay = kit.open (cutoff);
    OverlayKit::settle();
    ASSERT_TRUE (overlay.isListeningForOutsideClicks());

    // A press on one of its own keys or on its body is inside.
    overlay.mouseDown (mouseEventFor (overlay.getCopyKey(), { 5.0f, 5.0f }));
    pressAt (overlay, { 200.0f, 80.0f });
    OverlayKit::settle();
    EXPECT_EQ (kit.closes, 0);

    // While its menu shows, a press outside is the menu's business.
    overlay.getAddSourceKey().onClick();
    EXPECT_EQ (overlay.getMenusOpen(), 1);
    overlay.mouseDown (mouseEventFor (elsewhere, { 10.0f, 10.0f }));
    OverlayKit::settle();
    EXPECT_EQ (kit.closes, 0);
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu count drops through the message loop, so the test waits up to 2000 ms for it. A
    // press sent while the count is still 1 would be left to the menu.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return overlay.getMenusOpen() == 0; }, 2000));
    EXPECT_TRUE (routesOf (kit.model, cutoff).empty()); // dismissed: nothing added

    // The same press that did nothing while the menu was open closes now, so it was the open menu
    // that held it back.
    overlay.mouseDown (mouseEventFor (elsewhere, { 10.0f, 10.0f }));
    EXPECT_EQ (kit.closes, 0);
    OverlayKit::settle();
    EXPECT_EQ (kit.closes, 1);
}

TEST (ModulationOverlayClosing, EscapeStillClosesAfterAMenuOfItsOwn)
{
    OverlayKit kit;
    juce::TextButton elsewhere { "elsewhere" };
    elsewhere.setBounds (0, 0, 100, 30);
    kit.parent.addAndMakeVisible (elsewhere);
    // JUCE gives the keyboard focus only to a component that is showing in a window, so the parent
    // needs a peer before the overlay can grab it.
    kit.parent.addToDesktop (0);
    kit.parent.setVisible (true);
    auto& overlay = kit.open (cutoff);
    overlay.grabKeyboardFocus();
    OverlayKit::settle();
    ASSERT_TRUE (overlay.hasKeyboardFocus (true));

    // The menu takes the focus away while it shows, as a menu window does.
    overlay.getAddSourceKey().onClick();
    ASSERT_EQ (overlay.getMenusOpen(), 1);
    // Moves the focus by hand. If it stayed on the overlay, the check after the dismissal would
    // pass without the overlay having taken the focus back.
    elsewhere.grabKeyboardFocus();
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return overlay.getMenusOpen() == 0; }, 2000));
    EXPECT_TRUE (overlay.hasKeyboardFocus (true));

    // Escape goes where the focus is, as the peer sends it.
    auto* peer = kit.parent.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    OverlayKit::settle();
    EXPECT_EQ (kit.closes, 1);
    kit.parent.removeFromDesktop();
}

// The editor on the desktop with its knobs wired for modulation, driven by mouse events through its peer.
struct EditorOnDesktop : vt::test::EditorFixture
{
    // Not owned: it points at the editor that open() made and is set in SetUp, so it must not be
    // used before that or after TearDown.
    VizidazoziEditor* e = nullptr;

    void SetUp() override
    {
        // The order matters: the base fixture is set up first, then open() makes the editor, and
        // only then can editor() hand out a reference to it.
        EditorFixture::SetUp();
        open();
        e = &editor();
        // RESONANCE takes the mouse only while the filter is on.
        processor.parameters.getParameter ("filterOn")->setValueNotifyingHost (1.0f);
        e->refreshMakeState();
        // Creates the peer that moveTo and press send their events to. The messages are pumped
        // afterwards so that the window has settled before a test measures or presses anything.
        window->addToDesktop (0);
        window->setVisible (true);
        pumpMessagesFor (50);
    }

    void TearDown() override
    {
        // The window can still be null when the setup stopped early. It leaves the desktop before
        // the base fixture tears down.
        if (window != nullptr)
            window->removeFromDesktop();
        EditorFixture::TearDown();
    }

    // Dereferences without a check, so target must be a valid index of a control that has a knob.
    vt::ZavikKnob& knob (int target) { return *e->modulationKnobs[(size_t) target]; }
    // Gives null when no overlay is open, which the tests use as the sign that it has closed. The
    // pointer must be fetched again after a press, since the overlay may have been replaced.
    vt::ZavikModOverlay* overlay() { return dynamic_cast<vt::ZavikModOverlay*> (e->modulationOverlay.get()); }
    vt::ZavikModSummary* summary() { return dynamic_cast<vt::ZavikModSummary*> (e->modulationSummary.get()); }
    // Returns window coordinates, the space in which the peer takes its mouse positions.
    juce::Point<int> centreOf (juce::Component& c) { return window->getLocalArea (&c, c.getLocalBounds()).getCentre(); }

    // The X pointer goes there too: the framework checks it after the component tree changes.
    void moveTo (juce::Point<int> at)
    {
        juce::Desktop::setMousePosition (window->localPointToGlobal (at));
        window->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), juce::ModifierKeys(), 0.0f,
                                             0.0f, juce::Time::currentTimeMillis());
        pumpMessagesFor (20);
    }

    void press (juce::Point<int> at, juce::ModifierKeys button)
    {
        auto* peer = window->getPeer();
        // A fatal failure here leaves press only, not the test that called it, so that test goes
        // on and fails at its next check.
        ASSERT_NE (peer, nullptr);
        juce::Desktop::setMousePosition (window->localPointToGlobal (at));
        // One time base with steps of 1 ms keeps the three events in order: the pointer arrives
        // with no button, the button goes down, the button comes up.
        const auto time = juce::Time::currentTimeMillis();
        const auto pos = at.toFloat();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(), 0.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, button, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(), 0.0f,
                                juce::MouseInputSource::defaultOrientation, time + 2);
        pumpMessagesFor (60);
    }
};

// An empty spot of the header: nothing there takes a press.
const juce::Point<int> emptySpot { 700, 30 };

TEST_F (EditorOnDesktop, TheOpeningPressIsNotAnOutsidePressAndAnotherKnobReplacesTheOverlay)
{
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    // Taken before an overlay exists, as the base for the later counts: one more child with an
    // overlay open, the same number once it has closed.
    const int children = e->getNumChildComponents();
    press (centreOf (knob (cutoff)), right);
    auto* first = overlay();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getTarget(), cutoff);
    EXPECT_TRUE (first->isListeningForOutsideClicks());
    // The bottom edge lies at 875 - 6 = 869 whatever the height is, so the check holds for an
    // overlay of any number of rows.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (244, 875 - first->getHeight() - 6, 452, first->getHeight()));
    EXPECT_TRUE (first->hasKeyboardFocus (false));

    // Another knob: the open overlay goes and the new one stays.
    press (centreOf (knob (resonance)), right);
    auto* second = overlay();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getTarget(), resonance);
    // One child more than at the start, not two: the first overlay has left the editor and is not
    // just hidden behind the second.
    EXPECT_EQ (e->getNumChildComponents(), children + 1);

    // A press inside it keeps it; a press outside it closes it.
    press (window->getLocalArea (e, second->getBounds()).getCentre().translated (0, 20),
           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    EXPECT_NE (overlay(), nullptr);
    press (emptySpot, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (overlay(), nullptr);
    EXPECT_EQ (e->getNumChildComponents(), children);
}

TEST_F (EditorOnDesktop, TheSummaryFollowsThePointerOverKnobsWithRoutes)
{
    // Both routes go to the cutoff and none to the resonance, so one knob has a summary of two
    // rows and the other has none.
    processor.modulation.addRoute (8, cutoff);
    processor.modulation.addRoute (5, cutoff);
    moveTo (centreOf (knob (cutoff)));
    ASSERT_NE (summary(), nullptr);
    EXPECT_EQ (summary()->title, "CUTOFF");
    EXPECT_EQ (summary()->rows.size(), 2u);
    moveTo (emptySpot);
    EXPECT_EQ (summary(), nullptr);
    moveTo (centreOf (knob (cutoff)));
    EXPECT_NE (summary(), nullptr);
    // This move starts with a summary showing, so it also proves that the old one goes when the
    // pointer passes straight to a knob without routes.
    moveTo (centreOf (knob (resonance)));
    EXPECT_EQ (summary(), nullptr) << "a knob without routes";
}
} // namespace
