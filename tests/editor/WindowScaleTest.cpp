// The window shows the fixed canvas at the stored scale: its size, the editor's transform and the canvas
// the editor keeps at every scale.
#include "EditorTestKit.h"

namespace
{
using vt::test::EditorFixture;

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
        vt::test::storeWindowScaleSetting (row.stored);
        auto& window = open();
        expectCanvas (window, row.scale, row.width, row.height, "windowScale " + juce::String (row.stored));
        window.editor.onScaleChange (1.0f);
        expectCanvas (window, 1.0f, 1280, 1080, "back to 1 through onScaleChange");
    }
}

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
    window.setVisible (true);
    const juce::Point<float> gear { 1240.0f, 28.0f };
    const auto inWindow = window.getLocalPoint (&window.editor, gear);
    EXPECT_EQ (inWindow, gear * 1.5f);
    EXPECT_EQ (window.editor.getLocalPoint (&window, inWindow), gear);
    EXPECT_EQ (window.getComponentAt (inWindow), &window.editor.gearKey);
}
} // namespace

namespace
{
juce::Displays::Display fakeDisplay (int width, int height, int taskbar, bool isMain)
{
    juce::Displays::Display d;
    d.totalArea = { 0, 0, width, height };
    d.userArea = d.totalArea.withTrimmedBottom (taskbar);
    d.isMain = isMain;
    d.scale = 1.0;
    return d;
}

TEST (WindowOpeningScale, TheLargestOfferedScaleThatFitsTheMainDisplay)
{
    using Table = juce::Array<juce::Displays::Display>;
    const Table tall { fakeDisplay (1920, 1200, 40, true) };
    const Table common { fakeDisplay (1920, 1080, 40, true) };
    const Table wide { fakeDisplay (2560, 1440, 40, true) };
    const Table small { fakeDisplay (1366, 768, 40, true) };
    // The main display is the second one; the first would take any scale.
    const Table secondIsMain { fakeDisplay (3840, 2160, 0, false), fakeDisplay (1920, 1080, 40, true) };
    const Table none;
    struct Row
    {
        const char* what;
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
        { "768 px: nothing fits, the smallest offered", small, 1.0f, 0.75f },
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
    const auto saved = VizidazoziWindow::displayTable;
    VizidazoziWindow::displayTable = [] { return juce::Array<juce::Displays::Display> { fakeDisplay (1920, 1080, 40, true) }; };
    vt::test::storeWindowScaleSetting (4);
    auto& window = open();
    VizidazoziWindow::displayTable = saved;

    expectCanvas (window, 0.85f, 1088, 918, "150 % on a 1080-px display");
    EXPECT_EQ (vt::GlobalSettings::instance().windowScale(), 4);
    EXPECT_FLOAT_EQ (vt::GlobalSettings::instance().windowScaleFactor(), 1.5f);
}
} // namespace
