// The SHAPE panel on its own over a parameter tree: cards and their parameters, geometry, dragging a card,
// RANDOM, AS IT WAS, DONE's text, and cancelling back to what the panel opened with.
#include "panels/ZavikShapePanel.h"
#include "support/GuiTestSupport.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <set>

namespace
{
using vt::ShapeOrder;
using vt::ShapePanel;
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// Builds the parameters for a test tree. Without names to leave out the full set is returned;
// otherwise the set is rebuilt without the named IDs, which gives the panel a tree with gaps.
Layout shapeLayout (const juce::StringArray& leaveOut = {})
{
    Layout full;
    // A parameter outside SHAPE, which the panel must neither snapshot nor restore.
    full.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "volume", 1 }, "Volume",
                                                           juce::NormalisableRange<float> (-48.0f, 6.0f, 0.1f), 0.0f));
    vt::addShapeParameters (full);
    if (leaveOut.isEmpty())
        return full;

    // The layout hands its parameters over only to a tree, so the wanted ones are made again.
    Layout some;
    // A temporary host takes over the full layout just so that its parameters can be read; it goes
    // away when this function returns.
    vt::test::ParameterHost all (std::move (full));
    // Each kept parameter becomes a float parameter with the same ID, name, range and default,
    // whatever its type was. The default is stored normalised, so it is converted to its plain
    // value before it is handed over.
    for (auto* p : all.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ! leaveOut.contains (ranged->getParameterID()))
            some.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { ranged->getParameterID(), 1 }, ranged->getName (64), ranged->getNormalisableRange(),
                ranged->convertFrom0to1 (ranged->getDefaultValue())));
    return some;
}

// Counts writes of one state property.
struct PropertyWrites : juce::ValueTree::Listener
{
    // A ValueTree is a handle to shared data, so the copy kept here sees writes made through other
    // handles. The listener belongs to this very handle, which is why it is a member and lives as
    // long as the counting.
    PropertyWrites (juce::ValueTree t, const juce::Identifier& id)
        : tree (t)
        , property (id)
    {
        tree.addListener (this);
    }
    ~PropertyWrites() override { tree.removeListener (this); }
    // A ValueTree reports a property only when its value really changes or it is removed. Writing
    // an equal value again is therefore not counted.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& changed) override
    {
        if (changed == property)
            ++count;
    }
    juce::ValueTree tree;
    juce::Identifier property;
    int count = 0;
};

// Holds a panel over a bare parameter tree, with no editor and no processor. The panel's two
// callbacks only count or record, so it stays open after a cancel or DONE and a test can go on
// using it.
class ShapePanelTest : public ::testing::Test
{
public:
    // The default argument lets TEST_F create the fixture without arguments, while a derived
    // fixture can name parameters to leave out.
    explicit ShapePanelTest (const juce::StringArray& leaveOut = {})
        : host (shapeLayout (leaveOut))
    {
    }

    ShapePanel& open()
    {
        // The panel remembers the state it finds here as its opening state. Whatever a test sets
        // before this call is what cancelling goes back to, and a second call starts over with a
        // new panel and a new opening state.
        panel = std::make_unique<ShapePanel> (look, host.tree());
        panel->setLookAndFeel (&look);
        // The fixed coordinates in the tests below rest on this size: it puts the box's top-left
        // corner at (131, 386).
        panel->setBounds (0, 0, 1280, 1080);
        panel->onCancel = [this] { ++cancels; };
        panel->onDone = [this] (bool makeNow) { dones.push_back (makeNow); };
        return *panel;
    }

    void TearDown() override
    {
        // The look is taken off the panel while both still exist, as JUCE expects of a look that
        // is about to go away.
        if (panel != nullptr)
            panel->setLookAndFeel (nullptr);
        panel.reset();
    }

    juce::AudioProcessorValueTreeState& tree() { return host.tree(); }
    juce::RangedAudioParameter& param (const juce::String& id) { return host.parameter (id); }
    // Values in the parameter's own units, such as dB, as against the normalised 0..1 of
    // getValue(). setPlain() is the way back and notifies the host, so attachments follow as they
    // would for automation.
    float plain (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    void setPlain (const juce::String& id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }
    bool on (int process) { return param (ShapePanel::cardSpecs()[(size_t) process].onParameterId).getValue() > 0.5f; }
    void setOn (int process, bool b)
    {
        setPlain (ShapePanel::cardSpecs()[(size_t) process].onParameterId, b ? 1.0f : 0.0f);
    }
    ShapePanel::Card& card (int process) { return *panel->cards[(size_t) process]; }
    // Gives a void value when no recall is stored. storedOrder() gives an empty text when no order
    // has been written.
    juce::var recall() { return tree().state.getProperty ("shapeRecall"); }
    juce::String storedOrder() { return tree().state.getProperty ("shapeOrder").toString(); }

    // Normalised values of the parameters whose ID starts with "shape", in the host's order. That
    // order is fixed, so two of these lists can be compared index by index; "volume" is left out.
    std::vector<float> shapeValues()
    {
        std::vector<float> values;
        for (auto* p : host.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
                ranged->getParameterID().startsWith ("shape"))
                values.push_back (ranged->getValue());
        return values;
    }

    // Picks a card up by its name strip, as a user does.
    static constexpr juce::Point<int> grab { 100, 30 };
    void pickUp (int process) { vt::test::pressAt (card (process), grab.toFloat()); }
    // Moves the dragged card so that, unclamped, its centre would land on the given panel point.
    void dragCentreTo (int process, juce::Point<int> centre)
    {
        // Turns a wished-for centre into a mouse position in the card's own coordinates. For card
        // 0 at (155, 498), sized 241 by 234, and slot 1's centre (518, 615): minus (120, 117) plus
        // grab gives (498, 528) on the panel, which is (343, 30) on the card, 243 px right of the
        // grab point. The card's present position is read each time, so several drags in a row
        // work.
        auto& c = card (process);
        const auto mouse = centre - juce::Point<int> (c.getWidth() / 2, c.getHeight() / 2) + grab;
        vt::test::dragTo (c, (mouse - c.getPosition()).toFloat());
    }
    void release (int process) { vt::test::releaseAt (card (process), grab.toFloat()); }
    juce::Point<int> slotCentre (int slot) { return ShapePanel::slotBounds (panel->boxOrigin(), slot).getCentre(); }

    // The panel refers to the tree and the look, so both are declared before it and are destroyed
    // after it.
    vt::test::ParameterHost host;
    vt::ZavikLook look;
    std::unique_ptr<ShapePanel> panel;
    int cancels = 0;
    std::vector<bool> dones;
};

//==================================================================================================
TEST_F (ShapePanelTest, CardsCarryTheirProcessesParametersAndTexts)
{
    struct Row
    {
        const char* title;
        const char* onId;
        std::vector<std::pair<const char*, const char*>> knobs; // parameter ID, caption
        const char* helpStart;
    };
    // A row's position is its process number, which the loop below relies on when it asks for card
    // (i).
    const Row rows[] = {
        { "EQ", "shapeEqOn", { { "shapeTilt", "TILT" }, { "shapeVowel", "VOWEL" } }, "Leans the sound darker" },
        { "DRIVE",
          "shapeDriveOn",
          { { "shapeDrive", "DRIVE" }, { "shapeSymmetry", "SYMMETRY" } },
          "Distortion. SYMMETRY" },
        { "FOLD", "shapeFoldOn", { { "shapeFolds", "FOLDS" }, { "shapeBias", "BIAS" } }, "The louder parts fold" },
        { "CRUSH", "shapeCrushOn", { { "shapeBits", "BITS" }, { "shapeRate", "RATE" } }, "Fewer bits add grain" },
        { "EXCITE",
          "shapeExciteOn",
          { { "shapeExcite", "AMOUNT" }, { "shapeExciteFrom", "FROM" } },
          "New upper harmonics" },
        { "COMB",
          "shapeCombOn",
          { { "shapeCombTune", "TUNE" }, { "shapeCombFeedback", "FEEDBACK" }, { "shapeCombSweep", "SWEEP" } },
          "Plus rings like a string" },
        { "BELL", "shapeBellOn", { { "shapeRing", "RING" }, { "shapeShift", "SHIFT" } }, "Moves the partials off" },
        { "CHOP", "shapeChopOn", { { "shapeChopRate", "RATE" }, { "shapeChopDepth", "DEPTH" } }, "A rhythmic gate" },
    };
    auto& p = open();
    // Must hold before the loop, which indexes the cards by row.
    ASSERT_EQ (p.cards.size(), std::size (rows));
    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.title);
        auto& c = card (i);
        EXPECT_EQ (c.index, i);
        EXPECT_EQ (c.title, juce::String (row.title));
        EXPECT_EQ (c.onParameterId, juce::String (row.onId));
        EXPECT_TRUE (c.help.startsWith (row.helpStart));
        EXPECT_EQ (c.onKey.getTooltip(),
                   "Switches " + juce::String (row.title) + " on or off. The keys follow straight away.");
        EXPECT_EQ (vt::ZavikLook::pillStyleOf (c.onKey), 0);
        ASSERT_EQ (c.knobs.size(), row.knobs.size());
        for (size_t k = 0; k < row.knobs.size(); ++k)
        {
            ASSERT_NE (c.knobs[k]->getParameter(), nullptr);
            EXPECT_EQ (c.knobs[k]->getParameter()->getParameterID(), juce::String (row.knobs[k].first));
            EXPECT_EQ (c.knobIds[(int) k], juce::String (row.knobs[k].first));
            EXPECT_TRUE (c.knobs[k]->getFace().getTooltip().isNotEmpty());
        }

        // The ON key writes its own switch and no other.
        const auto before = shapeValues();
        // Sending the notification makes this act like a click, so the attachment writes the
        // parameter.
        c.onKey.setToggleState (true, juce::sendNotification);
        EXPECT_TRUE (on (i));
        int switched = 0;
        const auto after = shapeValues();
        // Exactly one value may differ between the two lists. Together with the check of on (i),
        // this shows that the key is not wired to a neighbour's switch as well.
        for (size_t v = 0; v < before.size(); ++v)
            switched += before[v] != after[v] ? 1 : 0;
        EXPECT_EQ (switched, 1);
        // Each card is switched off again, so the next row starts with all of them off.
        c.onKey.setToggleState (false, juce::sendNotification);
        EXPECT_FALSE (on (i));
    }

    const std::pair<int, const char*> tips[] = {
        { 0, "How far the sound leans: to the right brighter, to the left darker, up to 12 dB each way." },
        { 3, "How finely the wave's level is kept: 16 is clean, a few bits are grainy." },
        { 7, "How often the gate opens, in musical lengths at the DAW's tempo." },
    };
    for (const auto& [process, tip] : tips)
        EXPECT_EQ (card (process).knobs[0]->getFace().getTooltip(), juce::String (tip));
}

TEST_F (ShapePanelTest, KeysHaveTheirTextsTooltipsAndPills)
{
    auto& p = open();
    EXPECT_EQ (p.randomKey.getButtonText(), "RANDOM");
    EXPECT_EQ (p.recallKey.getButtonText(), "AS IT WAS");
    EXPECT_EQ (p.doneKey.getButtonText(), "DONE");
    EXPECT_TRUE (p.randomKey.getTooltip().startsWith ("Switches on a few cards at random"));
    EXPECT_TRUE (p.recallKey.getTooltip().startsWith ("Switches every card off: the snippet as it was."));
    EXPECT_EQ (p.doneKey.getTooltip(), "Closes SHAPE. Nothing has changed, so the sound stays as it is.");
    // These keys start an action and must not flip their own state when clicked. AS IT WAS does
    // light up, but the panel sets that itself, according to whether a recall is stored.
    for (auto* key : { &p.randomKey, &p.recallKey, &p.doneKey })
    {
        EXPECT_EQ (vt::ZavikLook::pillStyleOf (*key), 0);
        EXPECT_FALSE (key->getClickingTogglesState());
    }
    EXPECT_TRUE (card (0).onKey.getClickingTogglesState());
}

// The box is centred across the panel and keeps a fixed distance from its bottom edge: (1280 -
// 1018) / 2 = 131 and 1080 - 694 = 386. Neither goes below 0, so a height of 600 gives 0 and not
// -94. Everything inside the box keeps its offset from the corner: slot 0 is at (24, 112), and
// slots are 243 px apart across and 236 px down.
TEST_F (ShapePanelTest, GeometryFollowsThePanelSize)
{
    struct Row
    {
        int width, height;
        juce::Point<int> box;
        juce::Rectangle<int> slot0, slot5, random, recall, done, info;
    };
    const Row rows[] = {
        { 1280,
          1080,
          { 131, 386 },
          { 155, 498, 241, 234 },
          { 398, 734, 241, 234 },
          { 725, 1005, 112, 34 },
          { 847, 1005, 112, 34 },
          { 969, 1005, 150, 34 },
          { 161, 1002, 544, 40 } },
        { 1280,
          694,
          { 131, 0 },
          { 155, 112, 241, 234 },
          { 398, 348, 241, 234 },
          { 725, 619, 112, 34 },
          { 847, 619, 112, 34 },
          { 969, 619, 150, 34 },
          { 161, 616, 544, 40 } },
        { 1018,
          600,
          { 0, 0 },
          { 24, 112, 241, 234 },
          { 267, 348, 241, 234 },
          { 594, 619, 112, 34 },
          { 716, 619, 112, 34 },
          { 838, 619, 150, 34 },
          { 30, 616, 544, 40 } },
    };
    auto& p = open();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + " x " + juce::String (row.height));
        // The same panel is resized for each row, so this also checks that a new size moves
        // everything that was already laid out.
        p.setBounds (0, 0, row.width, row.height);
        EXPECT_EQ (p.boxOrigin(), row.box);
        EXPECT_EQ (card (0).getBounds(), row.slot0);
        EXPECT_EQ (card (5).getBounds(), row.slot5);
        EXPECT_EQ (p.randomKey.getBounds(), row.random);
        EXPECT_EQ (p.recallKey.getBounds(), row.recall);
        EXPECT_EQ (p.doneKey.getBounds(), row.done);
        EXPECT_EQ (p.infoArea(), row.info);
    }

    // Inside a card.
    EXPECT_EQ (card (0).onKey.getBounds(), juce::Rectangle<int> (161, 20, 58, 26));
    EXPECT_EQ (card (0).knobs[0]->getBounds(), juce::Rectangle<int> (43, 60, 66, 82));
    EXPECT_EQ (card (0).knobs[1]->getBounds(), juce::Rectangle<int> (131, 60, 66, 82));
    // Three knobs need narrower places than two: 62 px wide and 65 px apart, starting at 24, 89
    // and 154.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (card (5).knobs[(size_t) k]->getBounds(), juce::Rectangle<int> (24 + 65 * k, 60, 62, 82));
    // The strip ends where the ON key begins: 16 + 145 = 161. Its width is the card's less 96, but
    // at least 12, so a card 100 px wide gets 12 and not 4.
    EXPECT_EQ (ShapePanel::Card::grabZone (241), juce::Rectangle<int> (16, 16, 145, 38));
    EXPECT_EQ (ShapePanel::Card::grabZone (100), juce::Rectangle<int> (16, 16, 12, 38)) << "a narrow card keeps 16..28";
}

// Distances are cut to whole pixels before they are compared, and a tie goes to the lower slot.
// Measured from the box's corner, slot 0's centre is at (144, 229), slot 1's at (387, 229) and
// slot 4's at (144, 465). Points far outside still get the nearest corner slot.
TEST_F (ShapePanelTest, NearestSlotTable)
{
    const juce::Point<int> box { 131, 386 };
    struct Row
    {
        juce::Point<int> centreFromBox;
        int slot;
    };
    const Row rows[] = {
        { { 144, 229 }, 0 }, // on slot 0's centre
        { { 144 + 243 * 3, 229 + 236 }, 7 },
        { { 265, 229 }, 0 }, // 121 against 122
        { { 266, 229 }, 1 }, // 122 against 121
        { { 266, 289 }, 0 }, // 135.95 and 135.06 both truncate to 135: the lower slot
        { { 265, 289 }, 0 },
        { { 144, 347 }, 0 }, // 118 against 118: halfway down, the lower slot
        { { 144, 348 }, 4 },
        { { -500, -500 }, 0 },
        { { 5000, 5000 }, 7 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.centreFromBox.toString());
        EXPECT_EQ (ShapePanel::nearestSlot (box, box + row.centreFromBox), row.slot);
    }
}

// An order lists processes by slot. movedTo() takes the process out and puts it back at the given
// slot, so the others keep their sequence. Process 6 to slot 1 in 3,1,4,0,5,2,7,6: without it
// 3,1,4,0,5,2,7 is left, and inserting gives 3,6,1,4,0,5,2,7. The last row moves a process to the
// slot it already has and changes nothing.
TEST_F (ShapePanelTest, OrderHelpersTable)
{
    struct Row
    {
        ShapeOrder order;
        int process, slot;
        ShapeOrder moved;
    };
    const Row rows[] = {
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, 0, 7, { 1, 2, 3, 4, 5, 6, 7, 0 } },
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, 7, 0, { 7, 0, 1, 2, 3, 4, 5, 6 } },
        { { 0, 1, 2, 3, 4, 5, 6, 7 }, 2, 5, { 0, 1, 3, 4, 5, 2, 6, 7 } },
        { { 3, 1, 4, 0, 5, 2, 7, 6 }, 6, 1, { 3, 6, 1, 4, 0, 5, 2, 7 } },
        { { 3, 1, 4, 0, 5, 2, 7, 6 }, 4, 2, { 3, 1, 4, 0, 5, 2, 7, 6 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.process) + " to " + juce::String (row.slot));
        EXPECT_EQ (ShapePanel::movedTo (row.order, row.process, row.slot), row.moved);
        EXPECT_EQ (ShapePanel::slotOf (row.moved, row.process), row.slot);
    }
    EXPECT_EQ (ShapePanel::slotOf ({ 1, 1, 2, 3, 4, 5, 6, 7 }, 0), 0) << "a missing process sits in slot 0";
}

// A token counts only if it is all digits and names a card from 0 to 7; others are skipped without
// spoiling the rest. A leading space, a sign or a decimal point rules a token out, while leading
// zeros do not. 4294967296 is 2 to the power of 32 and would wrap to 0 in 32 bits, so it must be
// dropped and not read as card 0.
TEST_F (ShapePanelTest, RecallTextsTable)
{
    struct Row
    {
        const char* text;
        std::vector<int> indices;
    };
    const Row rows[] = {
        { "0,7", { 0, 7 } },       { "1,4", { 1, 4 } },  { "", {} },         { "8,3", { 3 } },
        { "-1,2", { 2 } },         { " 3,5", { 5 } },    { "x,6", { 6 } },   { "007", { 7 } },
        { "4294967296,1", { 1 } }, { "2,,5", { 2, 5 } }, { "1.0,2", { 2 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (ShapePanel::parseRecall (row.text), row.indices);
    }
}

//==================================================================================================
// Dragging

TEST_F (ShapePanelTest, DraggingTheFirstCardOntoTheLastSlotWritesTheOrderOnceOnRelease)
{
    auto& p = open();
    // Set up after the panel has opened, so only writes made by the drag are counted.
    PropertyWrites writes (tree().state, "shapeOrder");

    pickUp (0);
    EXPECT_EQ (p.dragIndex, 0);
    // Carries the card across each slot in turn, from the first row into the second, so the live
    // order changes step by step: 1,0,2,... after slot 1, then 1,2,0,3,... after slot 2.
    for (int slot = 1; slot <= 7; ++slot)
        dragCentreTo (0, slotCentre (slot));
    // liveOrder is what the cards show during the drag, while order is the one last taken from or
    // written to the tree.
    const ShapeOrder expected { 1, 2, 3, 4, 5, 6, 7, 0 };
    EXPECT_EQ (p.liveOrder, expected);
    EXPECT_EQ (p.order, vt::defaultShapeOrder) << "the order is only written on release";
    EXPECT_EQ (writes.count, 0);
    EXPECT_EQ (storedOrder(), "");

    release (0);
    // A dragIndex of -1 means that no card is held.
    EXPECT_EQ (p.dragIndex, -1);
    EXPECT_EQ (writes.count, 1);
    EXPECT_EQ (storedOrder(), "1,2,3,4,5,6,7,0");
    EXPECT_EQ (p.order, expected);
    EXPECT_EQ (vt::readShapeOrder (tree()), expected);

    // The cards that made room glide to their new slots.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // No messages are pumped here, so the cards are still on their way. The animator is asked
    // where each one will end up: with process 0 gone to the back, process n belongs in slot n -
    // 1.
    for (int process = 1; process <= 7; ++process)
        EXPECT_EQ (animator.getComponentDestination (&card (process)), p.slotBounds (p.boxOrigin(), process - 1));
}

TEST_F (ShapePanelTest, DroppingACardWhereItWasWritesNothing)
{
    auto& p = open();
    PropertyWrites writes (tree().state, "shapeOrder");
    pickUp (3);
    // The offset is well under half the distance between slots, so slot 3 remains the nearest.
    dragCentreTo (3, slotCentre (3) + juce::Point<int> (40, 30));
    // Here the live order really changes, with 3 before 2, and the next drag undoes it. What
    // counts on release is the final order, not whether anything moved in between.
    dragCentreTo (3, slotCentre (2)); // over a neighbour and back again
    dragCentreTo (3, slotCentre (3) + juce::Point<int> (-20, 10));
    release (3);
    EXPECT_EQ (p.liveOrder, vt::defaultShapeOrder);
    EXPECT_EQ (writes.count, 0);
    // The property is still absent, so not even an order equal to the default was stored.
    EXPECT_FALSE (tree().state.hasProperty ("shapeOrder"));
}

TEST_F (ShapePanelTest, ADragHalfwayBetweenTwoSlotsPicksTheLowerOne)
{
    auto& p = open();
    const auto box = p.boxOrigin();
    // Slot 0 at 135.95 and slot 1 at 135.06 px: equal once truncated, so slot 0 wins.
    pickUp (1);
    // The card came from slot 1, so comparing the exact distances would leave the order as it was.
    // Only the tie after cutting to whole pixels moves it to slot 0.
    dragCentreTo (1, box + juce::Point<int> (266, 289));
    EXPECT_EQ (p.liveOrder, (ShapeOrder { 1, 0, 2, 3, 4, 5, 6, 7 }));
    release (1);
    EXPECT_EQ (storedOrder(), "1,0,2,3,4,5,6,7");
}

// The card's edges are kept between 10 and 1008 across and between 80 and 636 down, measured from
// the box's corner. The highest position is that limit less the card's size of 241 by 234: (767,
// 402) from the corner.
TEST_F (ShapePanelTest, ADraggedCardStaysInsideTheBox)
{
    auto& p = open();
    const auto box = p.boxOrigin();
    pickUp (4);
    dragCentreTo (4, { 5000, 5000 });
    EXPECT_EQ (card (4).getPosition(), box + juce::Point<int> (1008 - 241, 636 - 234));
    dragCentreTo (4, { -5000, -5000 });
    EXPECT_EQ (card (4).getPosition(), box + juce::Point<int> (10, 80));
    release (4);
}

TEST_F (ShapePanelTest, OnlyTheNameStripPicksACardUp)
{
    auto& p = open();
    // The strip covers x from 16 to 161 and y from 16 to 54. The first point is below it, the
    // second to the right of it, and (16, 16) is its very first pixel, which belongs to it.
    vt::test::pressAt (card (2), { 120.0f, 100.0f }); // between the knobs
    EXPECT_EQ (p.dragIndex, -1);
    vt::test::pressAt (card (2), { 170.0f, 30.0f }); // right of the strip, where ON sits
    EXPECT_EQ (p.dragIndex, -1);
    vt::test::pressAt (card (2), { 16.0f, 16.0f });
    EXPECT_EQ (p.dragIndex, 2);
    release (2);
}

TEST_F (ShapePanelTest, EscapeAndPressesOutsideAreIgnoredWhileDragging)
{
    auto& p = open();
    // Changed after opening, so a cancel that got through would show: it would put the opening
    // value back.
    setPlain ("shapeTilt", -3.0f);
    pickUp (0);
    dragCentreTo (0, slotCentre (6));
    // The key is reported as handled even though it does nothing, so it does not travel on to a
    // parent component during the drag.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    vt::test::pressAt (p, { 640.0f, 200.0f });
    EXPECT_EQ (cancels, 0);
    EXPECT_FLOAT_EQ (plain ("shapeTilt"), -3.0f);
    EXPECT_EQ (p.dragIndex, 0);
    release (0);
    // The drag was not disturbed either: the release still writes the order with process 0 in slot
    // 6.
    EXPECT_EQ (storedOrder(), "1,2,3,4,5,6,0,7");
}

TEST_F (ShapePanelTest, AnOrderWrittenElsewhereReachesTheCardsWithinATickButNotDuringADrag)
{
    auto& p = open();
    const ShapeOrder reversed { 7, 6, 5, 4, 3, 2, 1, 0 };
    // With a card held, an order from elsewhere must wait, or the cards would be laid out anew
    // under the mouse.
    pickUp (2);
    vt::writeShapeOrder (tree(), reversed);
    p.updateDoneKey();
    EXPECT_EQ (p.order, vt::defaultShapeOrder);
    // The card was not moved, so the release writes nothing and the order stored meanwhile
    // survives. The next update then takes it up.
    release (2);

    p.updateDoneKey();
    EXPECT_EQ (p.order, reversed);
    EXPECT_EQ (p.liveOrder, reversed);
    auto& animator = juce::Desktop::getInstance().getAnimator();
    EXPECT_EQ (animator.getComponentDestination (&card (7)), p.slotBounds (p.boxOrigin(), 0));
    EXPECT_EQ (animator.getComponentDestination (&card (0)), p.slotBounds (p.boxOrigin(), 7));
}

//==================================================================================================
// Keys

TEST_F (ShapePanelTest, CardsLightAndEnableTheirKnobsFromTheirSwitch)
{
    auto& p = open();
    for (auto& knob : card (3).knobs)
        EXPECT_FALSE (knob->isEnabled());
    // The parameter is set directly and not through the ON key, so the card can only learn of it
    // from its switch when updateDoneKey() runs.
    setOn (3, true); // as automation would
    p.updateDoneKey();
    EXPECT_TRUE (card (3).lit);
    for (auto& knob : card (3).knobs)
        EXPECT_TRUE (knob->isEnabled());
    EXPECT_FALSE (card (2).lit);
    setOn (3, false);
    p.updateDoneKey();
    EXPECT_FALSE (card (3).lit);
    EXPECT_FALSE (card (3).knobs[0]->isEnabled());
}

// Clicks RANDOM 40 times on one panel and checks the rules after each click: two to four cards on,
// untouched knobs on the cards left off, and one new valid order.
TEST_F (ShapePanelTest, RandomSwitchesOnTwoToFourCardsAndWritesANewOrder)
{
    auto& p = open();
    std::set<std::pair<std::vector<int>, juce::String>> seen;
    std::vector<std::unique_ptr<vt::test::GestureCounter>> gestures;
    for (auto* q : host.getParameters())
        gestures.push_back (std::make_unique<vt::test::GestureCounter> (*q));
    PropertyWrites orderWrites (tree().state, "shapeOrder");

    for (int click = 0; click < 40; ++click)
    {
        SCOPED_TRACE (click);
        // Taken before each click, since the click before may have moved the knobs of the cards it
        // switched on.
        std::vector<std::vector<float>> knobsBefore;
        for (auto& c : p.cards)
        {
            knobsBefore.emplace_back();
            for (auto& id : c->knobIds)
                knobsBefore.back().push_back (param (id).getValue());
        }

        // Calls the handler directly, so its work is done when this returns and no message loop is
        // needed.
        p.randomKey.onClick();

        std::vector<int> lit;
        for (int i = 0; i < vt::numShapeCards; ++i)
        {
            if (on (i))
                lit.push_back (i);
            else
                for (int k = 0; k < card (i).knobIds.size(); ++k)
                    EXPECT_EQ (param (card (i).knobIds[k]).getValue(), knobsBefore[(size_t) i][(size_t) k])
                        << "a card left off keeps its knobs";
            EXPECT_EQ (card (i).lit, on (i)) << "the panel shows the new set at once";
        }
        EXPECT_GE (lit.size(), 2u);
        EXPECT_LE (lit.size(), 4u);
        // Writing an equal value would not be counted, so one more write per click also means that
        // the order differs from the one before.
        EXPECT_EQ (orderWrites.count, click + 1);
        const auto order = vt::parseShapeOrder (storedOrder());
        EXPECT_EQ (std::set<int> (order.begin(), order.end()).size(), 8u);
        // The text is built again from the parsed order and compared with the stored one. A text
        // the parser had to correct or replace would not match itself here.
        EXPECT_EQ (storedOrder(), juce::String (order[0]) + "," + juce::String (order[1]) + ","
                                      + juce::String (order[2]) + "," + juce::String (order[3]) + ","
                                      + juce::String (order[4]) + "," + juce::String (order[5]) + ","
                                      + juce::String (order[6]) + "," + juce::String (order[7]))
            << "a valid permutation";
        seen.insert ({ lit, storedOrder() });
    }
    // The draws are not seeded by the test, so the limit leaves room for a few repeats among the
    // 40 clicks.
    EXPECT_GT (seen.size(), 30u) << "each click gives another set";
    EXPECT_EQ (p.doneKey.getButtonText(), "DONE AND MAKE");
    for (auto& g : gestures)
        EXPECT_TRUE (g->wellPaired());
    // "volume" is the first parameter added in shapeLayout(), so its counter has index 0.
    EXPECT_EQ (gestures[0]->valueChanges(), 0) << "RANDOM leaves everything outside SHAPE alone";
}

TEST_F (ShapePanelTest, ShuffledOrdersArePermutationsAndVary)
{
    // Fixed seeds make the outcome the same on each run. Eight cards have 40320 orders, so 200
    // draws should hardly ever repeat one; the limit allows nine repeats.
    std::set<ShapeOrder> seen;
    for (int seed = 0; seed < 200; ++seed)
    {
        juce::Random random (seed);
        const auto order = ShapePanel::shuffledOrder (random);
        EXPECT_EQ (std::set<int> (order.begin(), order.end()), (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
        seen.insert (order);
    }
    EXPECT_GT (seen.size(), 190u);
}

TEST_F (ShapePanelTest, AsItWasSwitchesTheLitCardsOffAndBackOn)
{
    auto& p = open();
    PropertyWrites recallWrites (tree().state, "shapeRecall");

    // Nothing on: nothing happens, and the key stays dark.
    p.recallKey.onClick();
    EXPECT_EQ (recallWrites.count, 0);
    EXPECT_FALSE (p.recallKey.getToggleState());

    setOn (0, true);
    setOn (7, true);
    setPlain ("shapeTilt", 9.0f);
    tree().state.setProperty ("shapeOrder", "7,6,5,4,3,2,1,0", nullptr);
    // With cards on, the key stores their numbers as a comma-separated list and then switches them
    // off. A stored list is also what keeps the key lit.
    p.recallKey.onClick();
    EXPECT_FALSE (on (0));
    EXPECT_FALSE (on (7));
    EXPECT_EQ (recall(), juce::var ("0,7"));
    EXPECT_TRUE (p.recallKey.getToggleState());

    // Now no card is on and a list is stored, so the same key switches the listed cards on and
    // removes the list.
    p.recallKey.onClick();
    EXPECT_TRUE (on (0));
    EXPECT_TRUE (on (7));
    for (int i = 1; i < 7; ++i)
        EXPECT_FALSE (on (i));
    EXPECT_FALSE (tree().state.hasProperty ("shapeRecall"));
    EXPECT_FALSE (p.recallKey.getToggleState());
    EXPECT_FLOAT_EQ (plain ("shapeTilt"), 9.0f) << "knobs are never touched";
    EXPECT_EQ (storedOrder(), "7,6,5,4,3,2,1,0") << "nor the order";
}

TEST_F (ShapePanelTest, SwitchingACardOnByHandDropsTheRecall)
{
    auto& p = open();
    setOn (0, true);
    setOn (7, true);
    p.recallKey.onClick();
    ASSERT_TRUE (p.recallKey.getToggleState());

    // A card switched on by hand starts a new set, so the stored one no longer fits. The panel
    // notices this in updateDoneKey() and drops the list.
    card (2).onKey.setToggleState (true, juce::sendNotification); // FOLD by hand
    p.updateDoneKey();
    EXPECT_FALSE (tree().state.hasProperty ("shapeRecall"));
    EXPECT_FALSE (p.recallKey.getToggleState());

    // With the old list gone this counts as a first press again: FOLD goes off and becomes the
    // whole new list.
    p.recallKey.onClick();
    EXPECT_FALSE (on (2));
    EXPECT_FALSE (on (0)) << "the old set is forgotten";
    EXPECT_EQ (recall(), juce::var ("2"));
}

TEST_F (ShapePanelTest, AStoredRecallWithBadTokensBringsBackOnlyTheGoodOnes)
{
    auto& p = open();
    // Puts the text straight into the state, as loading saved state could. No card is on, so the
    // press below brings cards back: 9 and -2 are out of range and x is no number, which leaves 3
    // and 5.
    tree().state.setProperty ("shapeRecall", "9,x,3,-2,5", nullptr);
    p.recallKey.onClick();
    for (int i = 0; i < vt::numShapeCards; ++i)
        EXPECT_EQ (on (i), i == 3 || i == 5) << i;
    EXPECT_FALSE (tree().state.hasProperty ("shapeRecall"));
}

TEST_F (ShapePanelTest, DoneReadsDoneAndMakeOnlyWhileSomethingDiffersFromTheOpening)
{
    // Set before opening, so the panel has to compare with what it found then and not with the
    // defaults.
    setPlain ("shapeTilt", 3.0f);
    auto& p = open();
    // The normalised values as the panel found them, so that moving back can hit them exactly and
    // not through a conversion from plain units.
    const float opened = param ("shapeTilt").getValue();
    const float openedRate = param ("shapeRate").getValue();
    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool changed;
    };
    // The steps run in this order on one panel, each starting from where the last one left off.
    // Normalised values within 1e-6 count as equal, so 4e-7 is no change and 4e-6 is one. The
    // order counts as a change, while a stored recall and parameters outside SHAPE do not.
    const Step steps[] = {
        { "opened", [] {}, false },
        { "a knob moved", [&] { setPlain ("shapeTilt", 4.0f); }, true },
        { "moved back by hand", [&] { param ("shapeTilt").setValueNotifyingHost (opened); }, false },
        { "a card switched on", [&] { setOn (6, true); }, true },
        { "and off again", [&] { setOn (6, false); }, false },
        { "a knob within 1e-6", [&] { param ("shapeRate").setValueNotifyingHost (openedRate + 4e-7f); }, false },
        { "a knob beyond 1e-6", [&] { param ("shapeRate").setValueNotifyingHost (openedRate + 4e-6f); }, true },
        { "and back", [&] { param ("shapeRate").setValueNotifyingHost (openedRate); }, false },
        { "the order changed",
          [&] {
              vt::writeShapeOrder (tree(), { 1, 0, 2, 3, 4, 5, 6, 7 });
          },
          true },
        { "the order back", [&] { vt::writeShapeOrder (tree(), vt::defaultShapeOrder); }, false },
        { "a recall stored", [&] { tree().state.setProperty ("shapeRecall", "3", nullptr); }, false },
        { "something outside SHAPE", [&] { setPlain ("volume", -12.0f); }, false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        p.updateDoneKey();
        EXPECT_EQ (p.hasChanged(), step.changed);
        EXPECT_EQ (p.doneKey.getButtonText(), step.changed ? "DONE AND MAKE" : "DONE");
        EXPECT_EQ (p.doneKey.getTooltip(),
                   step.changed ? "Closes SHAPE and runs MAKE, so the sound is made from the shaped snippet."
                                : "Closes SHAPE. Nothing has changed, so the sound stays as it is.");
        // The callback must receive the same answer that the key shows, since it decides whether
        // MAKE runs.
        p.doneKey.onClick();
        ASSERT_FALSE (dones.empty());
        EXPECT_EQ (dones.back(), step.changed);
    }
}

TEST_F (ShapePanelTest, EscapeAfterRandomBringsBackValuesOrderAndRecall)
{
    // A void value stands for a property that is absent when the panel opens. Cancelling then has
    // to remove it, not store something empty.
    struct Row
    {
        const char* what;
        juce::var recallAtOpening;
    };
    const Row rows[] = { { "a recall stored", juce::var ("2,5") }, { "no recall", juce::var() } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // All of this is set again for each row before a new panel opens, because the previous row
        // has changed the tree and its panel remembers an older state.
        setPlain ("shapeTilt", -7.5f);
        setPlain ("shapeCombFeedback", -40.0f);
        setOn (1, true);
        vt::writeShapeOrder (tree(), { 4, 5, 6, 7, 0, 1, 2, 3 });
        if (row.recallAtOpening.isVoid())
            tree().state.removeProperty ("shapeRecall", nullptr);
        else
            tree().state.setProperty ("shapeRecall", row.recallAtOpening, nullptr);
        setPlain ("volume", -6.0f);
        const auto opening = shapeValues();
        cancels = 0;
        auto& p = open();

        p.randomKey.onClick();
        p.randomKey.onClick();
        // RANDOM leaves at least two cards on, so this press is sure to store a list. In this row
        // the property did not exist before, and cancelling has to take it away again.
        if (row.recallAtOpening.isVoid())
            p.recallKey.onClick(); // stores a recall of its own
        p.updateDoneKey();
        ASSERT_TRUE (p.hasChanged());
        // Moved while the panel is open, as the host or another control might do. Cancelling must
        // not undo it.
        setPlain ("volume", 3.0f);

        // Escape with Shift is not the panel's key: it reports it as not handled and restores
        // nothing.
        EXPECT_FALSE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
        EXPECT_EQ (cancels, 0);
        EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_EQ (cancels, 1);

        const auto now = shapeValues();
        ASSERT_EQ (now.size(), opening.size());
        // The tolerance is the same 1e-6 within which hasChanged() takes two values as equal.
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_NEAR (now[i], opening[i], 1e-6) << i;
        EXPECT_EQ (storedOrder(), "4,5,6,7,0,1,2,3");
        EXPECT_EQ (tree().state.getProperty ("shapeRecall"), row.recallAtOpening);
        // getProperty() gives void for a missing property as well as for one stored as void, so
        // its presence is checked separately.
        EXPECT_EQ (tree().state.hasProperty ("shapeRecall"), ! row.recallAtOpening.isVoid());
        EXPECT_FLOAT_EQ (plain ("volume"), 3.0f) << "only SHAPE comes back";
        EXPECT_FALSE (p.hasChanged());
    }
}

TEST_F (ShapePanelTest, CancelWritesOnlyWhatMovedEachAsOneGesture)
{
    auto& p = open();
    setPlain ("shapeDrive", 80.0f);
    // The counters start after the move to 80, so they see only what cancel() does.
    vt::test::GestureCounter drive (param ("shapeDrive")), bits (param ("shapeBits"));
    p.cancel();
    EXPECT_EQ (drive.begins(), 1);
    EXPECT_TRUE (drive.wellPaired());
    EXPECT_FLOAT_EQ (plain ("shapeDrive"), 40.0f);
    // A parameter still at its opening value gets no write and no gesture, so a host recording
    // automation would see nothing on it.
    EXPECT_EQ (bits.valueChanges(), 0);
    EXPECT_EQ (bits.begins(), 0);
}

// With the panel at its usual size the box runs from (131, 386) to (1149, 1066). The left and top
// edges belong to it, the right and bottom ones do not.
TEST_F (ShapePanelTest, APressOutsideTheBoxCancelsAndOneInsideDoesNot)
{
    struct Row
    {
        juce::Point<float> at;
        bool cancels;
    };
    const Row rows[] = {
        { { 640.0f, 200.0f }, true },                                  // the stage above the box
        { { 20.0f, 900.0f }, true },                                   // left of the box
        { { 1149.0f, 700.0f }, true },                                 // the box's right edge is not in it
        { { 1148.0f, 700.0f }, false }, { { 131.0f, 386.0f }, false }, // its top-left corner is
        { { 400.0f, 1066.0f }, true },                                 // nor its bottom edge
        { { 600.0f, 420.0f }, false },
    };
    auto& p = open();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.at.toString());
        cancels = 0;
        vt::test::pressAt (p, row.at);
        EXPECT_EQ (cancels, row.cancels ? 1 : 0);
    }
}

TEST_F (ShapePanelTest, TheInfoLineFollowsItsCallback)
{
    auto& p = open();
    p.updateDoneKey();
    EXPECT_EQ (p.info, "") << "no callback, no line";
    juce::String text = "Choose a snippet on the stage first: while this panel is open, the keys play it shaped.";
    // The callback refers to the local text, so changing that variable later changes what the
    // panel is told.
    p.infoText = [&text] { return text; };
    p.updateDoneKey();
    EXPECT_EQ (p.info, text);
    text = "The shaped sound keeps the snippet's loudness.";
    // Three timer periods leave enough room for at least one tick, and updateDoneKey() is not
    // called here.
    vt::test::pumpMessagesFor (3 * ShapePanel::timerIntervalMs);
    EXPECT_EQ (p.info, text) << "the timer polls it";
}

TEST_F (ShapePanelTest, TheVeilLeavesTheStageClear)
{
    auto& p = open();
    const auto image = vt::test::paintComponent (p, 1.0f, 0);
    // This point lies above the stage. The veil's alpha of 0x8c is 140 out of 255, so it dims what
    // is behind it to a little under half.
    const auto veil = vt::test::pixelAt (image, 640, 30);
    EXPECT_EQ (veil.getAlpha(), 0x8c);
    EXPECT_EQ (vt::test::pixelAt (image, 640, 200).getAlpha(), 0) << "the stage shows through";
    EXPECT_EQ (vt::test::pixelAt (image, 1270, 200).getAlpha(), 0);
    // Six pixels above the box's top edge at 386: the clear area reaches down to the box.
    EXPECT_EQ (vt::test::pixelAt (image, 640, 380).getAlpha(), 0);
    EXPECT_EQ (vt::test::pixelAt (image, 60, 700).getAlpha(), 0x8c) << "beside the box";
    const auto box = vt::test::pixelAt (image, 700, 395);
    // The box itself is fully opaque, so nothing of the editor shows through behind the cards.
    EXPECT_EQ (box.getAlpha(), 0xff);
    EXPECT_GT (box.getBrightness(), 0.9f);
    vt::test::writeSnapshot (image, "ShapePanel");
}

TEST_F (ShapePanelTest, TheSlotADraggedCardWillTakeIsMarked)
{
    auto& p = open();
    // The panel's own layer only: the cards making room have not moved yet. Slots compared share a row, as
    // the box's shading runs from top to bottom.
    const auto paintPanel = [&p]
    { return vt::test::paintInto (1280, 1080, [&p] (juce::Graphics& g) { p.paint (g); }); };
    // A point well inside the slot. Only the panel's own painting is drawn, so no card covers it.
    const auto spot = [&p] (int slot)
    { return p.slotBounds (p.boxOrigin(), slot).getPosition() + juce::Point<int> (60, 100); };

    pickUp (0);
    dragCentreTo (0, slotCentre (6));
    ASSERT_EQ (ShapePanel::slotOf (p.liveOrder, 0), 6);
    auto image = paintPanel();
    const auto marked = vt::test::pixelAt (image, spot (6).x, spot (6).y);
    const auto plainSlot = vt::test::pixelAt (image, spot (5).x, spot (5).y);
    // Slots 5 and 6 lie in the second row and get the same shading, so a difference in colour can
    // only come from the mark. Slots 0 and 2 are compared in the first row for the same reason.
    EXPECT_NE (marked.getARGB(), plainSlot.getARGB());
    EXPECT_EQ (vt::test::pixelAt (image, spot (0).x, spot (0).y).getARGB(),
               vt::test::pixelAt (image, spot (2).x, spot (2).y).getARGB())
        << "the slot the card left is not marked";

    release (0);
    // Painted once more after the release: slot 6 must look like its neighbour again, so the mark
    // lasts only as long as the drag.
    image = paintPanel();
    EXPECT_EQ (vt::test::pixelAt (image, spot (6).x, spot (6).y).getARGB(),
               vt::test::pixelAt (image, spot (5).x, spot (5).y).getARGB());
}

//==================================================================================================
// A tree without some SHAPE parameters: their cards stay unbound and writes to them do nothing.
class ShapePanelMissingParameters : public ShapePanelTest
{
public:
    // Leaves out BELL's switch and one of its two knobs.
    ShapePanelMissingParameters()
        : ShapePanelTest ({ "shapeBellOn", "shapeRing" })
    {
    }
};

TEST_F (ShapePanelMissingParameters, CardsOfMissingParametersStayUnbound)
{
    auto& p = open();
    // The card is still built, but without an attachment, so clicking its key reaches no
    // parameter. COMB next to it is bound as usual.
    EXPECT_EQ (card (6).onAttachment, nullptr);
    EXPECT_NE (card (5).onAttachment, nullptr);
    EXPECT_EQ (card (6).knobs[0]->getParameter(), nullptr);
    // A write to an ID the tree does not have is ignored. It neither creates the parameter nor
    // makes the panel count as changed.
    p.setParameter ("shapeBellOn", 1.0f);
    p.setParameter ("noSuchParameter", 1.0f);
    EXPECT_EQ (tree().getParameter ("shapeBellOn"), nullptr);
    EXPECT_FALSE (p.hasChanged());

    // The other cards go on working beside the unbound one, and only the card that was on enters
    // the list.
    setOn (5, true);
    p.recallKey.onClick();
    EXPECT_EQ (recall(), juce::var ("5"));
    // Restoring also has to get past the missing parameters and still report the cancel once.
    p.cancel();
    EXPECT_EQ (cancels, 1);
}
} // namespace
