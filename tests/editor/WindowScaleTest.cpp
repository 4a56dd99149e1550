// The window shows the fixed canvas at the stored scale: its size, the editor's transform and the canvas
// the editor keeps at every scale.
#include "EditorTestKit.h"
#include "panels/ColourPanel.h"

namespace
{
using vt::test::EditorFixture;

// Checks the whole picture at one scale: only the window's size and the transform may change,
// while the editor's own bounds stay 1280 x 1080, since getBounds leaves the transform out. The
// four other matrix entries must be 0, so nothing is shifted or sheared. The ASSERT ends this
// helper only; the calling test goes on with its next row.
void expectCanvas (VizidazoziWindow& window, float scale, int width, int height, const juce::String& row)
{
    SCOPED_TRACE (row.toStdString());
    EXPECT_EQ (window.getWidth(), width);
    EXPECT_EQ (window.getHeight(), height);
    EXPECT_EQ (window.editor.getBounds(), juce::Rectangle<int> (0, 0, 1280, 1080));
    const auto t = window.editor.getTransform();
    EXPECT_FLOAT_EQ (t.mat00, scale);
    EXPECT_FLOAT_EQ (t.mat11, scale);
    EXPECT_FLOAT_EQ (t.mat01, 0.0f);
    EXPECT_FLOAT_EQ (t.mat10, 0.0f);
    EXPECT_FLOAT_EQ (t.mat02, 0.0f);
    EXPECT_FLOAT_EQ (t.mat12, 0.0f);
    ASSERT_EQ (window.getNumChildComponents(), 1);
    EXPECT_EQ (window.getChildComponent (0), &window.editor);
}

using WindowScale = EditorFixture;

TEST_F (WindowScale, StoredSettingChoosesTheSizeAndTransform)
{
    struct Row
    {
        int stored;
        float scale;
        int width, height;
    };
    const Row rows[] = {
        { -3, 1.0f, 1280, 1080 }, { 0, 1.0f, 1280, 1080 },  { 1, 0.85f, 1088, 918 }, { 2, 0.75f, 960, 810 },
        { 3, 1.25f, 1600, 1350 }, { 4, 1.5f, 1920, 1620 }, { 7, 1.5f, 1920, 1620 },
    };
    for (const auto& row : rows)
    {
        // Stored before open(), because the window takes its scale from the setting as it opens.
        vt::test::storeWindowScaleSetting (row.stored);
        auto& window = open();
        expectCanvas (window, row.scale, row.width, row.height, "windowScale " + juce::String (row.stored));
        // Called as the editor would call it, to show that the window has hooked itself to this
        // callback and resizes with it.
        window.editor.onScaleChange (1.0f);
        expectCanvas (window, 1.0f, 1280, 1080, "back to 1 through onScaleChange");
    }
}

// Scales outside 0.5 to 1.5 are pulled to the nearer end: 2.0 becomes 1.5 and 0.3 becomes 0.5,
// which gives 640 x 540. One window serves the whole table, so a row starts from the scale the row
// before it left, and the result must depend on the asked value alone.
TEST_F (WindowScale, SetScaleClampsToHalfAndOneAndAHalf)
{
    struct Row
    {
        float asked, scale;
        int width, height;
    };
    const Row rows[] = {
        { 2.0f, 1.5f, 1920, 1620 }, { 0.3f, 0.5f, 640, 540 }, { 0.5f, 0.5f, 640, 540 },
        { 1.5f, 1.5f, 1920, 1620 }, { 0.85f, 0.85f, 1088, 918 },
    };
    auto& window = open();
    for (const auto& row : rows)
    {
        window.setScale (row.asked);
        expectCanvas (window, row.scale, row.width, row.height, "setScale " + juce::String (row.asked));
    }
}

TEST_F (WindowScale, WindowPointsArriveInCanvasCoordinates)
{
    vt::test::storeWindowScaleSetting (4);
    auto& window = open();
    // getComponentAt finds visible components only, so a hidden window would return null at the
    // end of this test.
    window.setVisible (true);
    // A point on the gear key in canvas coordinates. At scale 1.5 it lies at (1860, 42) in the
    // window, and the way back must give exactly the same point.
    const juce::Point<float> gear { 1240.0f, 28.0f };
    const auto inWindow = window.getLocalPoint (&window.editor, gear);
    EXPECT_EQ (inWindow, gear * 1.5f);
    EXPECT_EQ (window.editor.getLocalPoint (&window, inWindow), gear);
    EXPECT_EQ (window.getComponentAt (inWindow), &window.editor.gearKey);
}
} // namespace

namespace
{
// The taskbar is cut from the bottom of the user area only: 1080 px with a 40 px taskbar leave
// 1040 px for windows. With scale 1.0, logical and physical pixels are the same.
juce::Displays::Display fakeDisplay (int width, int height, int taskbar, bool isMain)
{
    juce::Displays::Display d;
    d.totalArea = { 0, 0, width, height };
    d.userArea = d.totalArea.withTrimmedBottom (taskbar);
    d.isMain = isMain;
    d.scale = 1.0;
    return d;
}

// openingScale is called with a table of its own, so no window is needed. The stored scale is an
// upper limit: 0.75 stays 0.75 on the 1080 px display although 0.85 would fit too. What must fit
// the user area is the scaled height and room for the host's frame.
TEST (WindowOpeningScale, TheLargestOfferedScaleThatFitsTheMainDisplay)
{
    using Table = juce::Array<juce::Displays::Display>;
    const Table tall { fakeDisplay (1920, 1200, 40, true) };
    const Table common { fakeDisplay (1920, 1080, 40, true) };
    // The user area is 1400 px high: 125 % needs 1350 and fits with the frame, 150 % needs 1620
    // and does not.
    const Table wide { fakeDisplay (2560, 1440, 40, true) };
    // 728 px are left here. 75 % needs 810, so the choice falls to 0.6 with 648.
    const Table small { fakeDisplay (1366, 768, 40, true) };
    // Only 560 px are left, less than the 648 of the smallest scale, which is still the answer:
    // the function does not go below 0.6.
    const Table tiny { fakeDisplay (1024, 600, 40, true) };
    // The main display is the second one; the first would take any scale.
    const Table secondIsMain { fakeDisplay (3840, 2160, 0, false), fakeDisplay (1920, 1080, 40, true) };
    const Table none;
    struct Row
    {
        const char* what;
        // A reference into the tables above, which therefore have to outlive the rows.
        const Table& displays;
        float stored, opened;
    };
    const Row rows[] = {
        { "1200 px, 100 % fits with the host's title bar", tall, 1.0f, 1.0f },
        { "1200 px, 125 % does not", tall, 1.25f, 1.0f },
        { "1200 px, 150 % does not", tall, 1.5f, 1.0f },
        { "1200 px, 85 % stays", tall, 0.85f, 0.85f },
        { "1080 px, 100 % and a title bar do not fit", common, 1.0f, 0.85f },
        { "1080 px, 150 %", common, 1.5f, 0.85f },
        { "1080 px, 75 % stays", common, 0.75f, 0.75f },
        { "1440 px, 125 % fits", wide, 1.25f, 1.25f },
        { "1440 px, 150 % does not", wide, 1.5f, 1.25f },
        { "768 px: none of the five fits, the compact size does", small, 1.0f, 0.6f },
        { "768 px, 75 % stored", small, 0.75f, 0.6f },
        { "600 px: nothing fits, the smallest offered", tiny, 1.0f, 0.6f },
        { "the main display decides", secondIsMain, 1.5f, 0.85f },
        { "no display known", none, 1.5f, 1.5f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_FLOAT_EQ (VizidazoziWindow::openingScale (row.stored, row.displays), row.opened);
    }
}

using WindowOpening = EditorFixture;

TEST_F (WindowOpening, AWindowTooTallOpensSmallerAndKeepsTheStoredChoice)
{
    // The hook is static and shared by the tests, so it is put back as soon as the window is open
    // and before any check can end the test.
    const auto saved = VizidazoziWindow::displayTable;
    VizidazoziWindow::displayTable = [] { return juce::Array<juce::Displays::Display> { fakeDisplay (1920, 1080, 40, true) }; };
    vt::test::storeWindowScaleSetting (4);
    auto& window = open();
    VizidazoziWindow::displayTable = saved;

    expectCanvas (window, 0.85f, 1088, 918, "150 % on a 1080-px display");
    // Opening smaller must not write the fitted scale back. Otherwise one opening on a small
    // display would lose the user's 150 % for larger ones.
    EXPECT_EQ (vt::GlobalSettings::instance().windowScale(), 4);
    EXPECT_FLOAT_EQ (vt::GlobalSettings::instance().windowScaleFactor(), 1.5f);
}
} // namespace

namespace
{
// The settings panel on a window opened for a given display: which size keys it offers and lights.
struct WindowOnDisplay : EditorFixture
{
    // Runs after a failed ASSERT in the test body as well, so neither the fake display nor a
    // changed size setting reaches the next test.
    void TearDown() override
    {
        VizidazoziWindow::displayTable = saved;
        vt::GlobalSettings::instance().setWindowScale (0);
        EditorFixture::TearDown();
    }

    // Sets the display and the stored index before open(), which reads them, then opens the
    // settings panel. The hook stays in place until TearDown, so a size chosen later in the test
    // is still judged against the fake display. The lambda holds the display by value because it
    // outlives this call.
    vt::ColourPanel& openPanelOn (juce::Displays::Display display, int storedIndex)
    {
        VizidazoziWindow::displayTable = [display] { return juce::Array<juce::Displays::Display> { display }; };
        vt::test::storeWindowScaleSetting (storedIndex);
        auto& e = open().editor;
        e.stopTimer();
        e.showSettingsPanel();
        auto* panel = dynamic_cast<vt::ColourPanel*> (e.settingsPanel.get());
        EXPECT_NE (panel, nullptr);
        return *panel;
    }

    // Filled when the fixture is built, which gtest does anew for each test, so it holds the hook
    // as it was before openPanelOn replaces it.
    std::function<juce::Array<juce::Displays::Display>()> saved = VizidazoziWindow::displayTable;
};

struct KeyRow
{
    const char* text;
    bool offered, lit;
};

// Rows follow the keys from left to right: first the scaleKeys, then compactKey as the last row.
// The count is asserted first because the loop uses the row number as the key index.
void expectKeys (vt::ColourPanel& panel, const std::vector<KeyRow>& rows)
{
    ASSERT_EQ (rows.size(), (size_t) vt::ColourPanel::scaleKeyCount + 1);
    for (size_t k = 0; k < rows.size(); ++k)
    {
        auto& key = k < (size_t) vt::ColourPanel::scaleKeyCount ? panel.scaleKeys[k] : panel.compactKey;
        SCOPED_TRACE (rows[k].text);
        EXPECT_EQ (key.getButtonText(), rows[k].text);
        // A key counts as offered only when it is both visible and enabled.
        EXPECT_EQ (key.isVisible() && key.isEnabled(), rows[k].offered);
        EXPECT_EQ (key.getToggleState(), rows[k].lit);
    }
}

TEST_F (WindowOnDisplay, On1080PixelsTheShownSizeIsLitAndTooLargeOnesAreNotOffered)
{
    auto& panel = openPanelOn (fakeDisplay (1920, 1080, 40, true), 0);
    // The stored 100 % needs 1080 px where 1040 are free, so the window opened at 85 %, and that
    // key is lit rather than the stored one.
    ASSERT_FLOAT_EQ (window->editor.getTransform().mat00, 0.85f);
    expectKeys (panel, { { "150 %", false, false }, { "125 %", false, false }, { "100 %", false, false },
                         { "85 %", true, true }, { "75 %", true, false }, { "60 %", false, false } });

    // Every size offered keeps the whole window, and with it the panel's DONE, on the screen.
    panel.chooseScaleKey (4);
    // The argument was the key's place in the row, not the stored index: key 4 is 75 %, so the
    // height is 1080 x 0.75 = 810.
    EXPECT_EQ (window->getHeight(), 810);
    expectKeys (panel, { { "150 %", false, false }, { "125 %", false, false }, { "100 %", false, false },
                         { "85 %", true, false }, { "75 %", true, true }, { "60 %", false, false } });
    // Taken into window coordinates, so the editor's scale is part of the result and the edge can
    // be compared with the 1040 px of the user area.
    const auto done = window->getLocalArea (&panel, panel.doneKey.getBounds());
    EXPECT_LE (done.getBottom() + VizidazoziWindow::hostFrameAllowance, 1040);
}

TEST_F (WindowOnDisplay, On768PixelsOnlyTheCompactSizeIsOfferedAndShown)
{
    auto& panel = openPanelOn (fakeDisplay (1366, 768, 40, true), 0);
    EXPECT_EQ (window->getWidth(), 768);
    EXPECT_EQ (window->getHeight(), 648);
    // 728 is the 768 px display less its 40 px taskbar.
    EXPECT_LE (window->getHeight() + VizidazoziWindow::hostFrameAllowance, 728);
    expectKeys (panel, { { "150 %", false, false }, { "125 %", false, false }, { "100 %", false, false },
                         { "85 %", false, false }, { "75 %", false, false }, { "60 %", true, true } });
    // The six keys share the row: none overlaps the next, and the last stays in the section.
    for (int k = 0; k < vt::ColourPanel::scaleKeyCount; ++k)
    {
        auto& next = k + 1 < vt::ColourPanel::scaleKeyCount ? panel.scaleKeys[(size_t) k + 1] : panel.compactKey;
        // Strictly less, so at least one pixel stays free between neighbouring keys.
        EXPECT_LT (panel.scaleKeys[(size_t) k].getRight(), next.getX());
    }
    EXPECT_LE (panel.compactKey.getRight() - panel.boxOrigin().x, 490);

    // Choosing it keeps the smallest stored size for windows on larger screens.
    vt::GlobalSettings::instance().setWindowScale (0);
    // The setting was put back to 0 just above, so the 2 read below can only come from this call.
    // Index 2 is 75 %, the smallest scale that has an index; on this display it still opens at 60
    // %, hence the unchanged height of 648.
    panel.chooseCompactKey();
    EXPECT_EQ (vt::GlobalSettings::instance().windowScale(), 2);
    EXPECT_EQ (window->getHeight(), 648);
    EXPECT_TRUE (panel.compactKey.getToggleState());
}
} // namespace
