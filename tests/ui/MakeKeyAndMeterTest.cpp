/*
 * Checks a progress key and a two-bar level meter from two sides. Static geometry and level
 * functions are compared with tables of expected numbers, then the widgets are painted into images
 * and single pixels or small areas are read back. The painted checks rely on the layout numbers,
 * because the sample points must fall inside the areas those functions give. No window or running
 * audio is involved: state is written straight into the widgets' fields before each paint.
 */
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/MakeProgressKey.h"
#include "ui/widgets/OutputMeter.h"

#include <gtest/gtest.h>

namespace
{
TEST (MakeProgressKey, FillFractionAndLayer)
{
    struct Row { float progress; bool enabled; float fraction; };
    // Any negative progress, even -0.001, means no progress to show: the key is then full if
    // enabled and empty if disabled. From 0 upwards the enabled flag no longer matters, and values
    // above 1 are held at 1.
    const Row rows[] = {
        { -1.0f, true, 1.0f }, { -1.0f, false, 0.0f }, { -0.001f, true, 1.0f }, { 0.0f, true, 0.0f },
        { 0.25f, true, 0.25f }, { 0.25f, false, 0.25f }, { 1.0f, true, 1.0f }, { 1.7f, true, 1.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.progress) + (row.enabled ? " enabled" : " disabled"));
        EXPECT_FLOAT_EQ (vt::MakeProgressKey::fillFraction (row.progress, row.enabled), row.fraction);
    }

    EXPECT_EQ (vt::MakeProgressKey::bodyBounds (120, 40), juce::Rectangle<float> (3, 3, 114, 34));
    // The inset is 3 on each side, so 4 x 2 would give a size of -2 x -4; it is held at zero while
    // the origin stays at (3, 3).
    EXPECT_EQ (vt::MakeProgressKey::bodyBounds (4, 2), juce::Rectangle<float> (3, 3, 0, 0));
    // The fraction scales the body's width, not the key's: 114 * 0.5 = 57.
    EXPECT_EQ (vt::MakeProgressKey::progressBounds (120, 40, 0.5f), juce::Rectangle<float> (3, 3, 57, 34));
    EXPECT_EQ (vt::MakeProgressKey::progressBounds (120, 40, 1.0f), juce::Rectangle<float> (3, 3, 114, 34));

    EXPECT_FLOAT_EQ (vt::MakeProgressKey::progressAlpha (true, true), 0.75f);
    EXPECT_FLOAT_EQ (vt::MakeProgressKey::progressAlpha (false, true), 0.95f);
    EXPECT_FLOAT_EQ (vt::MakeProgressKey::progressAlpha (false, false), 0.88f);
}

// The gradient shows where the body is filled; the dark base elsewhere.
TEST (MakeProgressKey, PaintedFillFollowsProgress)
{
    vt::ZavikLook look;
    // Equal gradient ends make the fill one colour, so a pixel's green tells filled from unfilled
    // wherever it lies.
    look.gradientColour1 = look.gradientColour2 = juce::Colour (0xff00ff00);
    vt::MakeProgressKey key ("MAKE");
    key.setLookAndFeel (&look);
    key.setBounds (0, 0, 200, 40);
    // White caption pixels are high in green too and would count as fill.
    key.textVisible = false;

    auto greenAt = [&] (int x)
    {
        const auto image = vt::test::paintComponent (key, 1.0f, 0);
        return image.getPixelAt (x, 20).getGreen() > 150;
    };
    struct Row { float progress; bool enabled; bool left, right; };
    // The body spans x 3 to 197, so half progress ends at 3 + 97 = 100, between the sample points
    // 30 and 170.
    const Row rows[] = { { -1.0f, true, true, true }, { -1.0f, false, false, false }, { 0.0f, true, false, false },
                         { 0.5f, true, true, false }, { 1.7f, true, true, true } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.progress) + (row.enabled ? " enabled" : " disabled"));
        key.progress = row.progress;
        key.setEnabled (row.enabled);
        EXPECT_EQ (greenAt (30), row.left);
        EXPECT_EQ (greenAt (170), row.right);
    }
    key.setLookAndFeel (nullptr);
}

// The caption blinks: while it is off no white text is drawn over the full key.
TEST (MakeProgressKey, CaptionIsDrawnOnlyWhileShown)
{
    vt::ZavikLook look;
    // Red and green stay far below 200 in this fill, so only near-white text pixels pass the count
    // below.
    look.gradientColour1 = look.gradientColour2 = juce::Colour (0xff202080);
    vt::MakeProgressKey key ("MAKE");
    key.setLookAndFeel (&look);
    key.setBounds (0, 0, 200, 40);
    key.progress = 1.0f;

    auto whitePixels = [&]
    {
        const auto image = vt::test::paintComponent (key, 1.0f, 0);
        int n = 0;
        for (int y = 8; y < 32; ++y)
            for (int x = 60; x < 140; ++x)
                if (const auto c = image.getPixelAt (x, y); c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200)
                    ++n;
        return n;
    };
    key.textVisible = true;
    EXPECT_GT (whitePixels(), 30);
    key.textVisible = false;
    EXPECT_EQ (whitePixels(), 0);
    key.setLookAndFeel (nullptr);
}

TEST (OutputMeter, LayoutOfCaptionBarsAndScale)
{
    struct Row { int w, h; float c, y0, b0, y1, b1, scaleY; };
    // Parts that do not fit are cut at the bottom edge, never given negative heights. At height 30
    // the first bar ends at 28, but the second would start at 33, so it sits at 30 with height 0.
    const Row rows[] = {
        { 120, 60, 14, 20, 8, 33, 8, 46 },
        { 120, 30, 14, 20, 8, 30, 0, 30 },
        { 120, 24, 14, 20, 4, 24, 0, 24 },
        { 120, 10, 10, 10, 0, 10, 0, 10 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + "x" + juce::String (row.h));
        const auto l = vt::OutputMeter::layout (row.w, row.h);
        EXPECT_EQ (l.caption, juce::Rectangle<float> (0, 0, (float) row.w, row.c));
        EXPECT_EQ (l.bars[0], juce::Rectangle<float> (0, row.y0, (float) row.w, row.b0));
        EXPECT_EQ (l.bars[1], juce::Rectangle<float> (0, row.y1, (float) row.w, row.b1));
        EXPECT_FLOAT_EQ (l.scaleY, row.scaleY);
    }
}

TEST (OutputMeter, LevelsToBarWidthsAndClipMark)
{
    struct Row { float level; float fraction; };
    // The bar is linear in decibels from -60 to 0: 0.01 is -40 dB, giving (-40 + 60) / 60 = 1/3.
    // Silence, whose logarithm is minus infinity, must give 0, and levels above 1 stay at full
    // width.
    const Row rows[] = { { 0.0f, 0.0f }, { 1e-5f, 0.0f }, { 0.001f, 0.0f }, { 0.01f, 1.0f / 3.0f },
                         { 0.1f, 2.0f / 3.0f }, { 0.5f, (float) ((20 * std::log10 (0.5) + 60) / 60) },
                         { 1.0f, 1.0f }, { 4.0f, 1.0f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.level);
        EXPECT_NEAR (vt::OutputMeter::barFraction (row.level), row.fraction, 1e-5);
    }

    EXPECT_EQ (vt::OutputMeter::clipMark ({ 0, 20, 120, 8 }), juce::Rectangle<float> (114, 20, 6, 8));
    // A bar narrower than the 6 wide mark is covered whole, without the mark starting left of it.
    EXPECT_EQ (vt::OutputMeter::clipMark ({ 0, 20, 4, 8 }), juce::Rectangle<float> (0, 20, 4, 8));

    // Painted: the right channel at full scale has the orange mark at its right end, the silent left none.
    vt::ZavikLook look;
    vt::OutputMeter meter (look);
    meter.setBounds (0, 0, 120, 60);
    meter.levels = { 0.0f, 1.0f };
    const auto image = vt::test::paintComponent (meter, 1.0f, 0);
    const auto l = vt::OutputMeter::layout (120, 60);
    // x 117 is the middle of the mark, which spans 114 to 120.
    const auto markLeft = image.getPixelAt (117, (int) l.bars[0].getCentreY());
    const auto markRight = image.getPixelAt (117, (int) l.bars[1].getCentreY());
    EXPECT_EQ (markRight.getARGB(), 0xffff8c2eu);
    EXPECT_EQ (markLeft.getARGB(), 0xff0d0b13u);
}

TEST (OutputMeter, ScaleLabels)
{
    const auto labels = vt::OutputMeter::scaleLabels (120, 46.0f);
    struct Row { const char* text; juce::Rectangle<float> box; juce::Justification j; };
    // Inner labels are centred on their level: -40 dB lies at 120 * 20 / 60 = 40, so its 28 wide
    // box starts at 26. The end labels are aligned to the edges instead, which keeps "0" inside
    // the meter.
    const Row rows[] = {
        { "-60", { 0, 46, 28, 12 }, juce::Justification::centredLeft },
        { "-40", { 26, 46, 28, 12 }, juce::Justification::centred },
        { "-20", { 66, 46, 28, 12 }, juce::Justification::centred },
        { "-6", { 94, 46, 28, 12 }, juce::Justification::centred },
        { "0", { 92, 46, 28, 12 }, juce::Justification::centredRight },
    };
    for (size_t i = 0; i < labels.size(); ++i)
    {
        SCOPED_TRACE (rows[i].text);
        EXPECT_EQ (labels[i].text, rows[i].text);
        EXPECT_EQ (labels[i].box, rows[i].box);
        EXPECT_EQ (labels[i].justification, rows[i].j);
    }
}
} // namespace
