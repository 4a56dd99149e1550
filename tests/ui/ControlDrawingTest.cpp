/*
 * Checks the fonts, geometry, colours and text handling of the custom look for combo boxes, text
 * fields, alerts and tooltips. Most tests feed tables of inputs to the DesignSystem functions and
 * compare exact results. Several then build real JUCE components to show that the framework
 * reaches the same numbers through the look. The alert test with a callback also needs the message
 * loop to be pumped, because the window and its result arrive asynchronously. Each test makes its
 * own components and shares no state with the others.
 */
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"

#include <gtest/gtest.h>

namespace
{
TEST (ControlDrawing, FontsAndSizes)
{
    vt::ZavikLook look;
    juce::ComboBox box;
    struct Row { const char* what; juce::Font font; float height; bool medium; };
    // A lambda rather than a fixed table, because fonts and expected heights both read fontScale
    // when it runs. At 1.5 the combo box row expects 21 and the tooltip 16.5, while the three
    // alert rows keep their plain heights.
    auto rows = [&]
    {
        return std::vector<Row> {
            { "combo box", look.getComboBoxFont (box), 14.0f * look.fontScale, true },
            { "popup menu", look.getPopupMenuFont(), 15.0f * look.fontScale, true },
            { "alert title", look.getAlertWindowTitleFont(), 15.0f, true },
            { "alert message", look.getAlertWindowMessageFont(), 14.0f, false },
            { "alert", look.getAlertWindowFont(), 13.0f, false },
            { "tooltip", look.tooltipFont(), 11.0f * look.fontScale, false },
        };
    };
    for (float scale : { 1.0f, 1.5f })
    {
        look.fontScale = scale;
        for (const auto& row : rows())
        {
            SCOPED_TRACE (juce::String (row.what) + " at font scale " + juce::String (scale));
            EXPECT_FLOAT_EQ (row.font.getHeight(), row.height);
            // Compares typeface pointers, so the look has to hand out the very face it holds; an
            // equal copy would fail.
            EXPECT_EQ (row.font.getTypefacePtr().get(), (row.medium ? look.mediumFace : look.regularFace).get());
        }
    }
    // The loop has left fontScale at 1.5, so this also shows that the button height does not
    // follow the scale.
    EXPECT_EQ (look.getAlertWindowButtonHeight(), 26);
}

TEST (ControlDrawing, ComboBoxLabelAndArrow)
{
    struct Row { int w, h; juce::Rectangle<int> label; float arrowY; };
    // The label is 16 narrower and 2 shorter than the box. The arrow is 4 high and centred: (24 -
    // 4) / 2 gives 10, and (31 - 4) / 2 gives 13.5, so an odd height keeps its half pixel.
    const Row rows[] = { { 100, 24, { 4, 1, 84, 22 }, 10.0f }, { 60, 31, { 4, 1, 44, 29 }, 13.5f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + "x" + juce::String (row.h));
        const auto g = DesignSystem::comboGeometry (row.w, row.h);
        EXPECT_EQ (g.label, row.label);
        EXPECT_EQ (g.arrow[0], juce::Point<float> ((float) row.w - 11.0f, row.arrowY));
        EXPECT_EQ (g.arrow[1], juce::Point<float> ((float) row.w - 5.0f, row.arrowY));
        EXPECT_EQ (g.arrow[2], juce::Point<float> ((float) row.w - 8.0f, row.arrowY + 4.0f));
    }

    // The framework asks the look to place the box's label.
    vt::ZavikLook look;
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setBounds (0, 0, 100, 24);
    juce::Label* label = nullptr;
    // The label is a child that the combo box makes for itself, so it is found by type.
    for (auto* child : box.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            label = l;
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (4, 1, 84, 22));
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centredLeft);
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 14.0f);
    EXPECT_EQ (label->getFont().getTypefacePtr().get(), look.mediumFace.get());
    // The box only borrows the look, so it lets go of it while both still exist.
    box.setLookAndFeel (nullptr);
}

TEST (ControlDrawing, TextFieldInAlertHasAnUnderline)
{
    vt::ZavikLook look;
    juce::AlertWindow alert ("Name", "Give it a name.", juce::MessageBoxIconType::NoIcon);
    juce::TextEditor inAlert, alone;
    alert.addAndMakeVisible (inAlert);
    // Both editors get the same two colours, so the parent alert is the one thing that can make
    // their pictures differ.
    for (auto* e : { &inAlert, &alone })
    {
        e->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff102030));
        e->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffa0b0c0));
    }
    auto paint = [&] (juce::TextEditor& e)
    { return vt::test::paintInto (50, 20, [&] (juce::Graphics& g) { look.fillTextEditorBackground (g, 50, 20, e); }); };
    // In a picture 20 high, row 19 is the last one and holds the underline; row 5 lies in the
    // plain background.
    const auto a = paint (inAlert), b = paint (alone);
    EXPECT_EQ (a.getPixelAt (25, 5).getARGB(), 0xff102030u);
    EXPECT_EQ (a.getPixelAt (25, 19).getARGB(), 0xffa0b0c0u);
    EXPECT_EQ (b.getPixelAt (25, 5).getARGB(), 0xff102030u);
    EXPECT_EQ (b.getPixelAt (25, 19).getARGB(), 0xff102030u);
}

// The framework of this version exposes an alert's message only through its accessible description,
// which it builds as title + ". " + message.
TEST (ControlDrawing, AlertMessageFromTheDescription)
{
    struct Row { const char* description; const char* title; const char* message; };
    // The whole title followed by a full stop and a space must lead the description, and the rest
    // is trimmed. Cutting at the first full stop would break the last row, where the title "A. B"
    // contains one itself. A description that does not fit gives an empty message.
    const Row rows[] = {
        { "Saved. The preset was saved.", "Saved", "The preset was saved." },
        { "Saved.   spaced out \n", "Saved", "spaced out" },
        { "Saved. ", "Saved", "" },
        { "Other. The preset was saved.", "Saved", "" },
        { "Saved.No space", "Saved", "" },
        { "A. B. C", "A. B", "C" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.description);
        EXPECT_EQ (DesignSystem::alertMessage (row.description, row.title), juce::String (row.message));
    }

    juce::AlertWindow alert ("Model", "The model could not be loaded.", juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (DesignSystem::alertMessage (alert), "The model could not be loaded.");
    alert.setMessage ("  Try another file.  ");
    EXPECT_EQ (DesignSystem::alertMessage (alert), "Try another file.");
    juce::AlertWindow empty ("Done", {}, juce::MessageBoxIconType::NoIcon);
    EXPECT_EQ (DesignSystem::alertMessage (empty), "");
}

TEST (ControlDrawing, AlertTitleIconAndMessageBox)
{
    using Icon = juce::MessageBoxIconType;
    // A colour of 0 marks the row without an icon, whose colour is not checked.
    struct Row { Icon icon; float left; juce::uint32 colour; };
    const Row rows[] = { { Icon::NoIcon, 18.0f, 0 }, { Icon::WarningIcon, 40.0f, 0xffff9a2e },
                         { Icon::InfoIcon, 40.0f, 0xff32b8ff }, { Icon::QuestionIcon, 40.0f, 0xff32b8ff } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ((int) row.icon);
        EXPECT_FLOAT_EQ (DesignSystem::alertTitleLeft (row.icon), row.left);
        if (row.colour != 0)
        {
            EXPECT_EQ (DesignSystem::alertIconColour (row.icon).getARGB(), row.colour);
        }
    }

    // Text field top at 120, a button at 160: the message stops 22 above the field.
    juce::AlertWindow alert ("Rename", "Type the new name.", Icon::NoIcon);
    juce::TextEditor field;
    juce::TextButton button ("OK");
    alert.addAndMakeVisible (field);
    alert.addAndMakeVisible (button);
    alert.setSize (400, 200);
    field.setBounds (18, 120, 300, 24);
    button.setBounds (150, 160, 80, 26);
    const auto box = DesignSystem::alertMessageBox (alert);
    // The width is 400 less 18 on both sides, 364. The height runs from 54 down to 120 - 22 = 98,
    // which is 44.
    EXPECT_EQ (box, juce::Rectangle<float> (18.0f, 54.0f, 364.0f, 44.0f));
    EXPECT_EQ (DesignSystem::alertMessageMaxLines (box.getHeight()), 2);

    // Hidden children and labels do not count; without others the bottom is the alert's height less 8.
    field.setVisible (false);
    // With the field hidden the button sets the limit, and the gap above a button is 6: 160 - 6 =
    // 154.
    EXPECT_EQ (DesignSystem::alertMessageBox (alert).getBottom(), 154.0f);
    button.setVisible (false);
    EXPECT_EQ (DesignSystem::alertMessageBox (alert).getBottom(), 192.0f);

    alert.setSize (100, 40);
    // Here 40 - 8 = 32 would put the bottom above the top at 54, so the height falls back to a
    // minimum of 20.
    EXPECT_EQ (DesignSystem::alertMessageBox (alert), juce::Rectangle<float> (18.0f, 54.0f, 64.0f, 20.0f));
    EXPECT_EQ (DesignSystem::alertMessageMaxLines (20.0f), 1);
    // Even a box too low for one line still allows one.
    EXPECT_EQ (DesignSystem::alertMessageMaxLines (5.0f), 1);
}

TEST (ControlDrawing, AlertsShownAsynchronouslyTakeTheLook)
{
    vt::ZavikLook look;
    juce::Component owner;
    owner.setLookAndFeel (&look);
    owner.setSize (300, 200);

    // The callback writes here by reference, so it has to run before the test returns; -1 means it
    // has not run yet.
    int result = -1;
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::InfoIcon)
                                      .withTitle ("Preset")
                                      .withMessage ("The preset was saved.")
                                      .withButton ("OK")
                                      .withAssociatedComponent (&owner),
                                  [&result] (int r) { result = r; });
    juce::AlertWindow* alert = nullptr;
    // showAsync returns without waiting for an answer, so messages are pumped before the window is
    // looked for among the desktop's components.
    vt::test::pumpMessages (100);
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* a = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            alert = a;
    ASSERT_NE (alert, nullptr);
    // The alert was given no look directly; it takes the one of its associated component.
    EXPECT_EQ (&alert->getLookAndFeel(), &look);
    EXPECT_EQ (DesignSystem::alertMessage (*alert), "The preset was saved.");
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
        {
            EXPECT_EQ (b->getHeight(), 26);
        }

    const auto picture = vt::test::paintComponent (*alert, 1.0f, 0);
    vt::test::writeSnapshot (picture, "alert-info");
    // Tests the alpha alone: the alert must be opaque near its bottom edge, whatever its colour.
    EXPECT_EQ (picture.getPixelAt (alert->getWidth() / 2, alert->getHeight() - 12).getARGB() & 0xff000000u, 0xff000000u);

    alert->exitModalState (1);
    // Closing the alert delivers the result through the message loop, hence the second pump.
    vt::test::pumpMessages (50);
    EXPECT_EQ (result, 1);
    owner.setLookAndFeel (nullptr);
}

TEST (ControlDrawing, TooltipPlacement)
{
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    struct Row { const char* what; int tw, th; juce::Point<int> at; juce::Rectangle<int> box; };
    // The box adds 16 to the text width and 10 to its height. It starts 12 right of the pointer,
    // or ends at the pointer in the right half (700 - 76 = 624), and sits 20 below; the exact
    // centre counts as left. It is then kept inside the parent: at y 790 it moves up to 800 - 23 =
    // 777, and a box wider than the parent shrinks to its width.
    const Row rows[] = {
        { "left half", 60, 13, { 100, 100 }, { 112, 120, 76, 23 } },
        { "right half", 60, 13, { 700, 100 }, { 624, 120, 76, 23 } },
        { "at the centre", 60, 13, { 500, 100 }, { 512, 120, 76, 23 } },
        { "near the bottom", 60, 13, { 100, 790 }, { 112, 777, 76, 23 } },
        { "near the left edge, right half of a small parent", 60, 13, { 30, 10 }, { 0, 30, 40, 23 } },
        { "wider than the parent", 1200, 13, { 10, 10 }, { 0, 30, 1000, 23 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The row's description selects the small parent, so rewording that row would change what
        // it tests.
        const auto p = juce::String (row.what).contains ("small parent") ? juce::Rectangle<int> (0, 0, 40, 100) : parent;
        EXPECT_EQ (DesignSystem::tooltipBox (row.tw, row.th, row.at, p), row.box);
    }

    vt::ZavikLook look;
    const auto font = look.tooltipFont();
    const auto bounds = look.getTooltipBounds ("Makes the loops", { 100, 100 }, parent);
    EXPECT_EQ (bounds.getWidth(), (int) std::ceil (font.getStringWidthFloat ("Makes the loops")) + 16);
    EXPECT_EQ (bounds.getHeight(), 11 + 10);
}
} // namespace
