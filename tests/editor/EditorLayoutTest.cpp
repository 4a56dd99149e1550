// Every child of the editor: where it sits on the canvas, whether it starts shown, and that children lie
// above one another in the order they were added. Panels open above all of them with the focus.
#include "EditorTestKit.h"

#include <optional>

namespace
{
using vt::test::EditorFixture;

// Compares the editor's child components with a hand-written table of bounds, starting visibility
// and stacking order. One function builds the table from a live editor, and the main test walks it
// next to the editor's child list, so the order of the rows is itself an expectation. Other tests
// check that the knobs are tied to the right parameters, that an opened panel covers the controls
// and takes the focus, and that the whole canvas can be painted to an image. A child added to the
// editor needs a row at the matching place here.
struct ChildRow
{
    juce::String name;
    juce::Component* child;
    std::optional<juce::Rectangle<int>> bounds; // none: placed later by the section's refresh
    bool visible;
};

// The pointers in the rows belong to the editor, so the table must not outlive it. Rows have to be
// appended in the order the editor adds its children.
std::vector<ChildRow> childTable (VizidazoziEditor& e)
{
    using R = juce::Rectangle<int>;
    // The six stage views share this rectangle, so visibility alone decides which one is seen at
    // the start.
    const R stage { 20, 66, 1240, 368 };
    // The two sync length knobs likewise share the rectangle of MOVEMENT and start hidden. Bounds
    // are in canvas coordinates, with the origin at the top left of the editor.
    std::vector<ChildRow> rows {
        { "source waveform", &e.sourceWave, stage, true }, // SOURCE in 2D is the stored view
        { "close-up waveform", &e.snippetWave, stage, false },
        { "source landscape", &e.sourceLandscape, stage, false },
        { "close-up landscape", &e.snippetLandscape, stage, false },
        { "lanes", &e.madeLanes, stage, false },
        { "ring", &e.madeRing, stage, false },
        { "stage glass", &e.stageGlass, R { 0, 57, 1280, 399 }, true },
        { "stage plate", &e.stagePlate, R { 0, 66, 1280, 36 }, true },
        { "deck curve", &e.deckCurve, R { 0, 430, 1280, 76 }, true },
        { "snippet bar", &e.snippetBar, std::nullopt, false },
        { "SOURCE view", &e.viewKeys[0], R { 934, 73, 76, 22 }, true },
        { "SNIPPET view", &e.viewKeys[1], R { 1012, 73, 80, 22 }, true },
        { "MADE view", &e.viewKeys[2], R { 1094, 73, 64, 22 }, true },
        { "2D", &e.dimensionKeys[0], R { 1172, 73, 42, 22 }, true },
        { "3D", &e.dimensionKeys[1], R { 1216, 73, 38, 22 }, true },
        { "gear", &e.gearKey, R { 1224, 11, 34, 34 }, true },
        { "ORIGINAL", &e.sourceKeys[0].key, R { 34, 532, 114, 34 }, true },
        { "BASS", &e.sourceKeys[1].key, R { 157, 532, 114, 34 }, true },
        { "DRUMS", &e.sourceKeys[2].key, R { 280, 532, 114, 34 }, true },
        { "VOCALS", &e.sourceKeys[3].key, R { 34, 575, 114, 34 }, true },
        { "OTHER", &e.sourceKeys[4].key, R { 157, 575, 114, 34 }, true },
        { "P. ALL", &e.playAllKey, R { 34, 618, 65, 28 }, true },
        { "P. SNIP", &e.playSnippetKey, R { 108, 618, 65, 28 }, true },
        { "REV", &e.reverseKey, R { 182, 618, 64, 28 }, true },
        { "NORM", &e.normaliseKey, R { 255, 618, 65, 28 }, true },
        { "SHAPE", &e.shapeKey, R { 329, 618, 65, 28 }, true },
        { "SEPARATE", &e.separateKey, R { 280, 575, 114, 34 }, true },
        { "separation bar", &e.separationBar, R { 34, 658, 360, 18 }, false },
        // Over the message's lines only while the message has a tooltip.
        { "message tooltip", &e.messageTipArea, R { 0, 0, 0, 0 }, true },
        { "FROZEN TONE", &e.methodKeys[0], R { 420, 532, 216, 34 }, true },
        { "MOVING FROZEN", &e.methodKeys[1], R { 644, 532, 216, 34 }, true },
        { "HARMONICS", &e.methodKeys[2], R { 420, 574, 216, 34 }, true },
        { "MOVING HARMONICS", &e.methodKeys[3], R { 644, 574, 216, 34 }, true },
        { "SNAP", &e.snapKey, R { 1100, 694, 140, 28 }, true },
        { "AUTO", &e.autoKey, R { 1140, 728, 60, 28 }, true },
        { "root -", &e.rootDownKey, R { 1100, 728, 36, 28 }, true },
        { "root +", &e.rootUpKey, R { 1204, 728, 36, 28 }, true },
        { "INIT", &e.initKey, R { 324, 457, 84, 24 }, true },
        { "<", &e.previousPresetKey, R { 420, 457, 34, 24 }, true },
        { ">", &e.nextPresetKey, R { 730, 457, 34, 24 }, true },
        { "SAVE", &e.savePresetKey, R { 776, 457, 84, 24 }, true },
        { "preset name", &e.presetNameKey, R { 460, 457, 264, 24 }, true },
        { "root key", &e.rootKey, R { 1100, 652, 140, 34 }, true },
        { "MAKE", &e.makeKey, R { 417, 620, 446, 56 }, true },
        { "MOVEMENT", e.movementKnob.get(), R { 890, 532, 176, 216 }, true },
        { "FLUCTUATIONS", e.fluctuationsKnob.get(), R { 892, 778, 172, 44 }, true },
        { "sync length", e.syncLengthKnob.get(), R { 890, 532, 176, 216 }, false },
        { "sync even length", e.syncEvenLengthKnob.get(), R { 890, 532, 176, 216 }, false },
        { "PHASE", e.phaseKnob.get(), R { 640, 716, 66, 82 }, true },
        { "ONSET", e.onsetKnob.get(), R { 710, 716, 66, 82 }, true },
        { "STEADY", e.steadyKnob.get(), R { 780, 716, 66, 82 }, true },
        { "COARSE", e.coarseKnob.get(), R { 1090, 532, 78, 92 }, true },
        { "FINE", e.fineKnob.get(), R { 1172, 532, 78, 92 }, true },
    };
    const char* amplitude[] = { "ATTACK", "DECAY", "SUSTAIN", "RELEASE", "VELOCITY", "PAN", "SPREAD", "VOLUME" };
    // Knobs 72 wide at a step of 80 leave gaps of 8. The last one, VOLUME at i = 7, starts at 34 +
    // 560 = 594.
    for (int i = 0; i < 8; ++i)
        rows.push_back ({ juce::String ("amplitude ") + amplitude[i], e.amplitudeKnobs[(size_t) i].get(),
                          R { 34 + 80 * i, 975, 72, 82 }, true });
    // Stays on the same grid of 80 but leaves out the place at 674: 754 is 34 + 80 * 9.
    rows.push_back ({ "ANALOG", e.analogKnob.get(), R { 754, 975, 72, 82 }, true });
    rows.push_back ({ "UNISON", e.unisonKnob.get(), R { 834, 975, 72, 82 }, true });
    // The three equaliser knobs touch each other, being 60 wide at a step of 60, and start 2 below
    // the meter, which ends at 961 + 58 = 1019.
    rows.push_back ({ "BASS eq", e.eqKnobs[0].get(), R { 1066, 1021, 60, 56 }, true });
    rows.push_back ({ "MID eq", e.eqKnobs[1].get(), R { 1126, 1021, 60, 56 }, true });
    rows.push_back ({ "TREBLE eq", e.eqKnobs[2].get(), R { 1186, 1021, 60, 56 }, true });
    // Written out because the step is not even: the place at 354 is skipped between the fourth and
    // fifth knobs. The VOICES field, from 367 to 413, sits in that gap.
    const int filterX[] = { 34, 114, 194, 274, 434, 514, 594, 674 };
    for (int i = 0; i < 8; ++i)
        rows.push_back ({ "filter knob " + juce::String (i), e.filterKnobs[(size_t) i].get(),
                          R { filterX[i], 875, 72, 82 }, true });
    // Kept apart from the first list because these children come after the knobs appended by the
    // loops above; putting them in the first list would break the expected order.
    std::vector<ChildRow> lower {
        { "KEY TRACK", e.keyTrackSwitch.get(), R { 754, 875, 72, 82 }, true },
        { "filter ON", &e.filterOnKey, R { 834, 893, 72, 28 }, true },
        { "SYNC", &e.syncKey, R { 902, 748, 72, 28 }, true },
        { "EVEN", &e.evenKey, R { 982, 748, 72, 28 }, true },
        // Under the one-line caption shown without a recording.
        { "BPM source label", &e.bpmSourceLabel, R { 86, 674, 308, 18 }, false },
        { "BPM field", &e.bpmField, R { 34, 674, 46, 18 }, false },
        { "VOICES", &e.voicesField, R { 367, 898, 46, 18 }, true },
        { "LP", &e.filterTypeKeys[0], R { 922, 893, 47, 28 }, true },
        { "BP", &e.filterTypeKeys[1], R { 973, 893, 47, 28 }, true },
        { "HP", &e.filterTypeKeys[2], R { 1024, 893, 47, 28 }, true },
        { "NOTCH", &e.filterTypeKeys[3], R { 1075, 893, 47, 28 }, true },
        { "12 dB", &e.filterSlopeKeys[0], R { 1138, 893, 52, 28 }, true },
        { "24 dB", &e.filterSlopeKeys[1], R { 1194, 893, 52, 28 }, true },
        { "meter", &e.outputMeter, R { 996, 961, 250, 58 }, true },
    };
    rows.insert (rows.end(), lower.begin(), lower.end());
    // The three LFO pages lie on top of each other with equal bounds, so they differ only in
    // visibility. Each page's children are added together, page after page.
    for (int i = 0; i < 3; ++i)
    {
        auto& set = e.lfoControls[(size_t) i];
        const auto lfo = "LFO " + juce::String (i + 1) + " ";
        // The first LFO's page is the one shown in a newly opened editor.
        const bool shown = i == 0;
        rows.push_back ({ lfo + "WAVE", set.waveKey.get(), R { 34, 784, 50, 26 }, shown });
        rows.push_back ({ lfo + "RATE", set.rateKnob.get(), R { 90, 771, 62, 70 }, shown });
        rows.push_back ({ lfo + "SMOOTH", set.smoothKnob.get(), R { 152, 771, 62, 70 }, shown });
        rows.push_back ({ lfo + "FADE", set.fadeKnob.get(), R { 214, 771, 62, 70 }, shown });
        // Hidden on the shown page too, because it takes the place of RATE when the LFO is synced.
        // It lies inside the RATE knob's area: 92 to 150 within 90 to 152.
        rows.push_back ({ lfo + "division", &set.divisionKey, R { 92, 785, 58, 24 }, false });
        rows.push_back ({ lfo + "RETRIG", &set.retrigKey, R { 284, 785, 56, 24 }, shown });
        rows.push_back ({ lfo + "SYNC", &set.syncKey, R { 346, 785, 48, 24 }, shown });
    }
    // The tabs start at 320, 346 and 372, and all three are visible whichever page is shown.
    for (int i = 0; i < 3; ++i)
        rows.push_back ({ "LFO tab " + juce::String (i + 1), &e.lfoTabKeys[(size_t) i],
                          R { 320 + 26 * i, 753, 22, 18 }, true });
    // Tooltips are on by default; the window waits hidden until a tip is due.
    rows.push_back ({ "tooltip window", e.tooltipWindow.get(), std::nullopt, false });
    return rows;
}

using EditorLayout = EditorFixture;

TEST_F (EditorLayout, EveryChildHasItsBoundsVisibilityAndPlaceInTheStack)
{
    auto& e = open().editor;
    const auto rows = childTable (e);
    // Must stop the test when the counts differ. Together with the rising indexes below, equal
    // counts prove that the table and the child list hold the same components in the same order.
    ASSERT_EQ ((int) rows.size(), e.getNumChildComponents()) << "a child is missing from the table or the editor";
    // Starts below the first valid index, so the child at index 0 passes the first comparison.
    int lastIndex = -1;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name.toStdString());
        ASSERT_NE (row.child, nullptr);
        const int index = e.getIndexOfChildComponent (row.child);
        // Strictly greater also catches a row whose component is not a child of the editor, since
        // its index is -1, and a component listed twice.
        EXPECT_GT (index, lastIndex) << "lies below a child added before it";
        lastIndex = index;
        // Rows without bounds still have their order and visibility checked.
        if (row.bounds)
            EXPECT_EQ (row.child->getBounds(), *row.bounds);
        // Reads the component's own flag, which does not depend on the editor being on screen.
        EXPECT_EQ (row.child->isVisible(), row.visible);
    }
}

TEST_F (EditorLayout, ThirtyKnobsAreMadeInTheirTableOrder)
{
    auto& e = open().editor;
    // The order follows the child list, not the screen. Entries 22 to 29 are the eight filter
    // knobs, so "cutoff" at 26 belongs to filter knob 4.
    const char* ids[] = { "speed",  "fluctuations", "syncLength", "syncEvenLength", "phase",    "onset",
                          "steady", "coarse",       "fine",       "attack",         "decay",    "sustain",
                          "release", "velocity",    "pan",        "spread",         "volume",   "analog",
                          "unison", "eqBass",       "eqMid",      "eqTreble",       "fAttack",  "fDecay",
                          "fSustain", "fRelease",   "cutoff",     "resonance",      "envAmount", "filterVelocity" };
    std::vector<vt::ZavikKnob*> made;
    // Children are visited from the bottom of the stack to the top, which is the order in which
    // they were added.
    for (auto* child : e.getChildren())
        if (auto* knob = dynamic_cast<vt::ZavikKnob*> (child))
            if (e.getIndexOfChildComponent (knob) < e.getIndexOfChildComponent (e.lfoControls[0].waveKey.get()))
                made.push_back (knob);
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ (made.size(), std::size (ids));
    for (size_t i = 0; i < made.size(); ++i)
    {
        auto* parameter = e.processor->parameters.getParameter (ids[i]);
        ASSERT_NE (parameter, nullptr) << ids[i];
        // Compares addresses, so a knob tied to another parameter with an equal value still fails.
        EXPECT_EQ (made[i]->getParameter(), parameter) << "knob " << i << " should be " << ids[i];
    }
}

TEST_F (EditorLayout, OpenedPanelCoversEverythingAndTakesTheFocus)
{
    auto& window = open();
    window.setVisible (true);
    // A component can hold the keyboard focus only while it is showing, so the window has to be
    // visible and on the desktop before a panel opens.
    window.addToDesktop (0);
    auto& e = window.editor;

    // The plain pointer is kept for the comparisons while the panel slot takes ownership, so it is
    // valid only as long as the editor keeps the panel.
    auto* settings = new juce::Component ("settings");
    e.openPanel (e.settingsPanel, std::unique_ptr<juce::Component> (settings));
    // Only the tooltip window, which stays on top to show the panels' own tips, lies above a panel.
    ASSERT_NE (e.tooltipWindow, nullptr);
    // The last child is the topmost one.
    EXPECT_EQ (e.getChildComponent (e.getNumChildComponents() - 1), e.tooltipWindow.get());
    EXPECT_EQ (vt::test::topmostBelowTooltips (e), settings);
    EXPECT_EQ (settings->getBounds(), e.getLocalBounds());
    EXPECT_TRUE (settings->isVisible());
    EXPECT_TRUE (settings->hasKeyboardFocus (false));
    // Asks what lies at the centre of three controls from different parts of the canvas; a control
    // still above the panel would be returned instead. The casts give the list a single element
    // type.
    for (auto* control : { static_cast<juce::Component*> (&e.lfoTabKeys[2]), static_cast<juce::Component*> (&e.gearKey),
                           static_cast<juce::Component*> (&e.makeKey) })
        EXPECT_EQ (e.getComponentAt (control->getBounds().getCentre()), settings);

    // Opened while the settings panel has not been closed by the test, so the newer panel must
    // come out on top and take over the focus. The settings pointer is not used from here on.
    auto* browser = new juce::Component ("browser");
    e.openPanel (e.presetBrowser, std::unique_ptr<juce::Component> (browser));
    EXPECT_EQ (vt::test::topmostBelowTooltips (e), browser);
    EXPECT_TRUE (browser->hasKeyboardFocus (false));
    window.removeFromDesktop();
}

// Checks the size of the picture and that it was written, not its contents; no reference image is
// compared. At scale one a pixel equals a canvas unit, so 1280 by 1080 is also the editor's size.
TEST_F (EditorLayout, SnapshotAtScaleOneForReview)
{
    auto& e = open().editor;
    const auto image = vt::test::paintComponent (e, 1.0f, 0);
    EXPECT_EQ (image.getWidth(), 1280);
    EXPECT_EQ (image.getHeight(), 1080);
    EXPECT_TRUE (vt::test::writeSnapshot (image, "editor-layout").existsAsFile());
}
} // namespace
