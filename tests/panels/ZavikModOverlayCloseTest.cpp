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
    ASSERT_TRUE (pumpMessagesUntil ([&] { return overlay.getMenusOpen() == 0; }, 2000));
    EXPECT_TRUE (routesOf (kit.model, cutoff).empty()); // dismissed: nothing added

    overlay.mouseDown (mouseEventFor (elsewhere, { 10.0f, 10.0f }));
    EXPECT_EQ (kit.closes, 0);
    OverlayKit::settle();
    EXPECT_EQ (kit.closes, 1);
}

juce::AudioProcessorValueTreeState::ParameterLayout twoKnobs()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> ("cutoff", "Cutoff", 0.0f, 1.0f, 0.5f));
    layout.add (std::make_unique<juce::AudioParameterFloat> ("resonance", "Resonance", 0.0f, 1.0f, 0.5f));
    return layout;
}

// A window with two knobs wired as the editor wires them, driven by mouse events through its peer.
struct KnobWindow : ::testing::Test
{
    vt::ZavikLook look;
    vt::ModulationModel model;
    ParameterHost host { twoKnobs() };
    juce::Component window;
    vt::ZavikKnob cutoffKnob { look, host.tree(), "cutoff", "CUTOFF", "", 1, false, false };
    vt::ZavikKnob resonanceKnob { look, host.tree(), "resonance", "RESONANCE", "", 1, false, false };
    vt::ModulationPanels panels { window, model, look };

    KnobWindow()
    {
        window.setSize (1000, 700);
        cutoffKnob.setBounds (100, 100, 80, 97);
        resonanceKnob.setBounds (700, 100, 80, 97);
        window.addAndMakeVisible (cutoffKnob);
        window.addAndMakeVisible (resonanceKnob);
        panels.attach (cutoffKnob, cutoff);
        panels.attach (resonanceKnob, resonance);
        window.addToDesktop (0);
        window.setVisible (true);
        pumpMessagesFor (50);
    }

    ~KnobWindow() override
    {
        window.removeFromDesktop();
    }

    // The X pointer goes there too: the framework checks it after the component tree changes.
    void moveTo (juce::Point<int> at)
    {
        juce::Desktop::setMousePosition (window.localPointToGlobal (at));
        window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), juce::ModifierKeys(), 0.0f,
                                            0.0f, juce::Time::currentTimeMillis());
        pumpMessagesFor (20);
    }

    void press (juce::Point<int> at, juce::ModifierKeys button)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        juce::Desktop::setMousePosition (window.localPointToGlobal (at));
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

TEST_F (KnobWindow, TheOpeningPressIsNotAnOutsidePressAndAnotherKnobReplacesTheOverlay)
{
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    press ({ 140, 140 }, right);
    auto* first = panels.getOverlay();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getTarget(), cutoff);
    EXPECT_TRUE (first->isListeningForOutsideClicks());
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (8, 203, 452, 146));
    EXPECT_TRUE (first->hasKeyboardFocus (false));

    // Another knob: the open overlay goes and the new one stays.
    press ({ 740, 140 }, right);
    auto* second = panels.getOverlay();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getTarget(), resonance);
    EXPECT_EQ (window.getNumChildComponents(), 3);

    // A press inside it keeps it; a press outside it closes it.
    press (second->getBounds().getCentre().translated (0, 20), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    EXPECT_NE (panels.getOverlay(), nullptr);
    press ({ 900, 650 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (panels.getOverlay(), nullptr);
    EXPECT_EQ (window.getNumChildComponents(), 2);
}

TEST_F (KnobWindow, TheSummaryShowsOnlyWithRoutesAndNeverBesideTheOverlay)
{
    panels.showSummary (cutoff, &cutoffKnob, true);
    EXPECT_EQ (panels.getSummary(), nullptr);

    model.addRoute (8, cutoff);
    model.addRoute (5, cutoff);
    panels.showSummary (cutoff, &cutoffKnob, true);
    auto* summary = panels.getSummary();
    ASSERT_NE (summary, nullptr);
    EXPECT_EQ (summary->title, "CUTOFF");
    EXPECT_EQ (summary->getBounds(), juce::Rectangle<int> (30, 22, 220, 74));
    ASSERT_EQ (summary->rows.size(), 2u);
    EXPECT_EQ (summary->rows[0].depthText, "+50 %");
    EXPECT_EQ (summary->rows[1].polarityText, "UNI");

    panels.showSummary (resonance, &resonanceKnob, true); // no routes: the shown one goes
    EXPECT_EQ (panels.getSummary(), nullptr);
    panels.showSummary (cutoff, &cutoffKnob, true);
    panels.showOverlay (resonance, &resonanceKnob);
    EXPECT_EQ (panels.getSummary(), nullptr);
    panels.showSummary (cutoff, &cutoffKnob, true);
    EXPECT_EQ (panels.getSummary(), nullptr);
    panels.closeOverlay();
    panels.showSummary (cutoff, &cutoffKnob, true);
    EXPECT_NE (panels.getSummary(), nullptr);
    panels.showSummary (cutoff, &cutoffKnob, false);
    EXPECT_EQ (panels.getSummary(), nullptr);

    // Through the knobs' hover hooks: over the face, off it, onto a knob without routes.
    moveTo ({ 140, 140 });
    ASSERT_NE (panels.getSummary(), nullptr);
    EXPECT_EQ (panels.getSummary()->title, "CUTOFF");
    moveTo ({ 500, 500 });
    EXPECT_EQ (panels.getSummary(), nullptr);
    moveTo ({ 140, 140 });
    EXPECT_NE (panels.getSummary(), nullptr);
    moveTo ({ 740, 140 });
    EXPECT_EQ (panels.getSummary(), nullptr);
}
} // namespace
