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
