#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/SnippetBar.h"
#include "WidgetEvents.h"

#include <gtest/gtest.h>

namespace
{
using vt::SnippetBar;
using namespace vt::test;

struct BarFixture : ::testing::Test
{
    vt::ZavikLook look;
    SnippetBar bar { look };
    std::vector<int> selected;
    std::vector<std::vector<int>> reorders;

    BarFixture()
    {
        bar.setLookAndFeel (&look); // as the editor installs it on the whole window
        bar.setBounds (0, 0, 3 * 29 + 178, 28);
        bar.onSelect = [this] (int id) { selected.push_back (id); };
        bar.onReorder = [this] (std::vector<int> order) { reorders.push_back (order); };
        SnippetBar::State s;
        s.order = { 2, 0, 1 };
        s.selectedId = 0;
        s.severalSnippets = true;
        bar.setState (s);
    }

    ~BarFixture() override { bar.setLookAndFeel (nullptr); }

    // The centre of the chip in slot i.
    static juce::Point<float> chip (int i) { return SnippetBar::chipBounds (i, 28).getCentre().toFloat(); }
};

TEST_F (BarFixture, AClickSelectsAndNeverReorders)
{
    // Still a click after 3 px of movement.
    Gesture g (bar, chip (0));
    g.to (chip (0).translated (3, 0));
    EXPECT_EQ (bar.draggedChip(), -1);
    g.release();
    EXPECT_EQ (selected, (std::vector<int> { 2 }));
    EXPECT_TRUE (reorders.empty());
    EXPECT_EQ (bar.shownOrder(), (std::vector<int> { 2, 0, 1 }));

    // A press between chips or on the keys hits nothing.
    Gesture (bar, { 70.0f, 14.0f }).to ({ 140.0f, 14.0f }).release();
    EXPECT_EQ (selected.size(), 1u);
    EXPECT_TRUE (reorders.empty());
}

TEST_F (BarFixture, DraggingAChipReportsTheNewOrderOnce)
{
    Gesture g (bar, chip (0));
    g.to (chip (0).translated (20, 0));
    EXPECT_EQ (bar.draggedChip(), 2);
    EXPECT_EQ (bar.shownOrder(), (std::vector<int> { 0, 2, 1 })); // passed the middle of the next slot
    EXPECT_EQ (bar.committedOrder(), (std::vector<int> { 2, 0, 1 }));
    g.to (chip (0).translated (500, 0)); // past the end stops at the last slot
    EXPECT_EQ (bar.shownOrder(), (std::vector<int> { 0, 1, 2 }));
    EXPECT_TRUE (reorders.empty());
    g.release();
    ASSERT_EQ (reorders.size(), 1u);
    EXPECT_EQ (reorders[0], (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (bar.draggedChip(), -1);
}

TEST_F (BarFixture, ADropOnItsOwnSlotOrPastTheStartReportsNothing)
{
    Gesture (bar, chip (0)).to (chip (0).translated (10, 0)).to (chip (0).translated (-300, 0)).release();
    EXPECT_TRUE (reorders.empty());
    EXPECT_EQ (bar.shownOrder(), (std::vector<int> { 2, 0, 1 }));

    // Moved away and back: shown order back to the committed one, nothing reported.
    Gesture (bar, chip (1)).to (chip (2)).to (chip (1)).release();
    EXPECT_TRUE (reorders.empty());
    EXPECT_EQ (bar.shownOrder(), (std::vector<int> { 2, 0, 1 }));
}

TEST_F (BarFixture, ARefreshDuringADragKeepsTheChipWhereItIsDragged)
{
    Gesture g (bar, chip (0));
    g.to (chip (0).translated (30, 0));
    ASSERT_EQ (bar.shownOrder(), (std::vector<int> { 0, 2, 1 }));

    // The editor refreshes with an unchanged state (say a new selection) while the chip is held.
    SnippetBar::State s;
    s.order = { 2, 0, 1 };
    s.selectedId = 2;
    s.severalSnippets = true;
    EXPECT_TRUE (bar.setState (s));
    EXPECT_EQ (bar.shownOrder(), (std::vector<int> { 0, 2, 1 }));
    g.release();
    ASSERT_EQ (reorders.size(), 1u);
    EXPECT_EQ (reorders[0], (std::vector<int> { 0, 2, 1 }));
}

TEST_F (BarFixture, ASingleChipCannotBeDragged)
{
    SnippetBar::State s;
    s.order = { 0 };
    bar.setState (s);
    Gesture g (bar, chip (0));
    g.to (chip (0).translated (40, 0));
    EXPECT_EQ (bar.draggedChip(), -1);
    g.release();
    EXPECT_TRUE (reorders.empty());
    EXPECT_EQ (selected, (std::vector<int> { 0 }));
}

TEST_F (BarFixture, DragSlotsTable)
{
    struct Row { int mouseX, grab, count, left, slot; };
    const Row rows[] = {
        { 80, 8, 3, 72, 0 },   { 60, 8, 3, 72, 0 },    { 94, 8, 3, 86, 0 },   // 86 is 14 px from slot 0 and 15 from slot 1 (slots are 29 px apart: never a tie)
        { 95, 8, 3, 87, 1 },   { 94, 7, 3, 87, 1 },    { 500, 8, 3, 130, 2 },
        { 80, 79, 3, 72, 0 },  { 72 + 29 * 7 + 8, 8, 8, 275, 7 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.mouseX) + " grab " + juce::String (r.grab));
        EXPECT_EQ (SnippetBar::dragLeft (r.mouseX, r.grab, r.count), r.left);
        EXPECT_EQ (SnippetBar::targetSlot (r.left, r.count), r.slot);
    }
}

TEST_F (BarFixture, LettersFollowIdsNotPlaces)
{
    // The chip in the first slot holds snippet 2 and so shows "C".
    EXPECT_EQ (bar.chipAt (chip (0).toInt()), 2);
    EXPECT_EQ (SnippetBar::letterFor (bar.chipAt (chip (0).toInt())), "C");
    EXPECT_EQ (SnippetBar::letterFor (bar.chipAt (chip (1).toInt())), "A");

    // The editor writes the reported order back; the chips keep their ids (and letters) in the new places.
    Gesture (bar, chip (2)).to (chip (0).translated (-10, 0)).release();
    ASSERT_EQ (reorders.size(), 1u);
    SnippetBar::State s;
    s.order = reorders[0];
    s.severalSnippets = true;
    EXPECT_TRUE (bar.setState (s));
    EXPECT_FALSE (bar.setState (s)); // unchanged: skipped
    EXPECT_EQ (bar.chipAt (chip (0).toInt()), 1);
    EXPECT_EQ (bar.chipAt (chip (1).toInt()), 2);
    EXPECT_EQ (bar.chipAt (chip (2).toInt()), 0);
    EXPECT_EQ (bar.chipAt ({ 72 + 29 * 3, 14 }), -1);
    EXPECT_EQ (bar.chipAt ({ 80, 2 }), -1); // above the chips

    const auto image = paintComponent (bar, 2.0f);
    EXPECT_EQ (statsOf (image, 2.0f).pixelsOutside, 0);
    writeSnapshot (image, "snippet-bar-x2");
}

TEST_F (BarFixture, KeysReportTheOppositeOfTheirState)
{
    std::vector<bool> adds, pitches;
    int deletes = 0;
    bar.onAddToggled = [&] (bool on) { adds.push_back (on); };
    bar.onSamePitchToggled = [&] (bool on) { pitches.push_back (on); };
    bar.onDelete = [&] { ++deletes; };

    SnippetBar::State s;
    s.order = { 0, 1 };
    s.severalSnippets = true;
    s.deleteAllowed = true;
    bar.setState (s);
    bar.getAddKey().triggerClick();
    bar.getSamePitchKey().triggerClick();
    bar.getDeleteKey().triggerClick();
    pumpMessages (30);
    s.addMode = true;
    s.samePitch = true;
    s.addAllowed = false;
    bar.setState (s);
    EXPECT_TRUE (bar.getAddKey().isEnabled()); // add mode on keeps the key usable for cancelling
    EXPECT_TRUE (bar.getAddKey().getToggleState());
    bar.getAddKey().triggerClick();
    bar.getSamePitchKey().triggerClick();
    pumpMessages (30);
    EXPECT_EQ (adds, (std::vector<bool> { true, false }));
    EXPECT_EQ (pitches, (std::vector<bool> { true, false }));
    EXPECT_EQ (deletes, 1);

    s.addMode = false;
    s.severalSnippets = false;
    s.deleteAllowed = false;
    bar.setState (s);
    EXPECT_FALSE (bar.getAddKey().isEnabled());
    EXPECT_FALSE (bar.getDeleteKey().isEnabled());
    EXPECT_FALSE (bar.getSamePitchKey().isEnabled());
}
} // namespace
