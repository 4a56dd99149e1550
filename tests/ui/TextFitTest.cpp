// Texts stay inside their boxes and clear of their neighbours: the meter's scale, the three-way switch's
// stops, the close-up's tags, tooltips and pop-up menu items.
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/OutputMeter.h"
#include "ui/widgets/SnippetWaveView.h"
#include "ui/widgets/ZavikThreeWaySwitch.h"

#include <gtest/gtest.h>

namespace
{
// Lays the scale out at five widths and walks the labels from left to right, measuring each shown
// label against the end of the one shown before it. Both end labels must be shown at every width,
// so only the inner ones may go.
TEST (TextFit, MeterScaleTextsKeepApart)
{
    vt::ZavikLook look;
    vt::OutputMeter meter { look };
    const auto font = meter.labelFont();
    // 250 is the editor's meter; the narrow ones must drop labels rather than let them touch.
    for (const int width : { 250, 200, 160, 120, 90 })
    {
        SCOPED_TRACE (width);
        const auto labels = vt::OutputMeter::scaleLabels (width, 0.0f);
        const auto shown = vt::OutputMeter::labelsShown (width, font);
        EXPECT_TRUE (shown.front());
        EXPECT_TRUE (shown.back());
        // Starts far to the left so that the first shown label passes the gap check whatever its
        // position.
        float previousEnd = -1.0e9f;
        for (size_t i = 0; i < labels.size(); ++i)
        {
            // A hidden label leaves previousEnd alone, so the gap is measured between labels that
            // are really drawn next to each other, even with dropped ones between them.
            if (! shown[i])
                continue;
            const auto extent = vt::OutputMeter::textExtent (labels[i], font);
            EXPECT_GE (extent.getStart(), 0.0f) << labels[i].text;
            EXPECT_LE (extent.getEnd(), (float) width) << labels[i].text;
            // Ties the extent to the real text width. An extent that came out too short would pass
            // the edge and gap checks while the drawn text still overlapped.
            EXPECT_NEAR (extent.getLength(), font.getStringWidthFloat (labels[i].text), 0.01f) << labels[i].text;
            EXPECT_GE (extent.getStart() - previousEnd, vt::OutputMeter::labelGap) << labels[i].text;
            previousEnd = extent.getEnd();
        }
        // Dropping inner labels satisfies every check above, so the full width also has to prove
        // that none was dropped.
        if (width == 250)
            EXPECT_EQ (shown, (std::array<bool, 5> { true, true, true, true, true }));
    }
}

// Supplies the parameter the switch is built on. The ID must stay the same as the one passed to
// the switch, and the three choices match its three stops; index 1 makes "0.5" the default.
juce::AudioProcessorValueTreeState::ParameterLayout keyTrackLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> ("keyTrack", "Key track", juce::StringArray { "0", "0.5", "1" }, 1));
    return layout;
}

TEST (TextFit, ThreeWaySwitchLabelsClearTheThumbAndEachOther)
{
    vt::ZavikLook look;
    vt::test::ParameterHost host { keyTrackLayout() };
    // Declared after the look and the host, so it is destroyed before both of them.
    vt::ZavikThreeWaySwitch sw { look, host.tree(), "keyTrack", "KEY TRACK", "" };
    struct Size { int w, h; };
    // 72 x 82 is the editor's; 60 px wide or high is the smallest it is built at.
    for (const auto size : { Size { 72, 82 }, Size { 60, 82 }, Size { 60, 60 } })
    {
        SCOPED_TRACE (juce::String (size.w) + " x " + juce::String (size.h));
        const auto font = look.mediumFont (vt::ZavikThreeWaySwitch::labelFontHeight (size.h));
        EXPECT_LE (font.getHeight(), 10.5f);
        for (int k = 0; k < 3; ++k)
        {
            const auto box = vt::ZavikThreeWaySwitch::labelBox (k, size.w, size.h);
            EXPECT_LE (box.getRight(), (float) size.w);
            EXPECT_GE (box.getY(), 0.0f);
            EXPECT_LE (font.getHeight(), box.getHeight());
            // The label's text fits at the 0.85 squash drawFittedText allows.
            EXPECT_LE (0.85f * font.getStringWidthFloat (sw.stopLabel (k)), box.getWidth()) << sw.stopLabel (k);
            // The thumb can rest at any stop, so each label is held 2 px clear of all three thumb
            // positions, not just the one beside it.
            for (int stop = 0; stop < 3; ++stop)
                EXPECT_GE (box.getX() - vt::ZavikThreeWaySwitch::thumbBounds (stop, size.w, size.h).getRight(), 2.0f);
            // Stops count upwards from the bottom: the box of stop 1 must end where the box of
            // stop 0 begins, or higher. The 0.01 only absorbs float rounding.
            if (k > 0)
                EXPECT_LE (box.getBottom(), vt::ZavikThreeWaySwitch::labelBox (k - 1, size.w, size.h).getY() + 0.01f)
                    << "stop " << k << " overlaps stop " << k - 1;
        }
    }
}

TEST (TextFit, CloseUpTagsKeepClearOfEachOtherAndTheEdge)
{
    using Place = vt::SnippetWaveView::TagPlace;
    // A tag's x is where its text starts. Its box reaches one padding further on both sides, and
    // the gap is measured between boxes, not texts.
    constexpr float pad = vt::SnippetWaveView::tagPadding, gap = vt::SnippetWaveView::tagGap;
    struct Row
    {
        const char* what;
        std::vector<Place> wanted;
        float right;
        std::vector<Place> placed;
    };
    // In the second row the first text ends at 40 + 80 = 120 and its box one padding later; the
    // next text starts a gap and another padding after that, hence 120 + 2 * pad + gap instead of
    // 52. In the third, 170 is cut to the 90 px between 1150 and 1240, less one padding. In the
    // last, the start lies beyond the edge, so the width becomes 0, not negative, and x stays.
    const Row rows[] = {
        { "far apart: each where it asks", { { 40, 80 }, { 400, 170 } }, 1240, { { 40, 80 }, { 400, 170 } } },
        { "a short attack: the loop tag moves right of the attack tag", { { 40, 80 }, { 52, 170 } }, 1240,
          { { 40, 80 }, { 40 + 80 + 2 * pad + gap, 170 } } },
        { "near the right edge: the text gets the room left", { { 40, 80 }, { 1150, 170 } }, 1240,
          { { 40, 80 }, { 1150, 1240 - pad - 1150 } } },
        { "no room at all", { { 1300, 80 } }, 1240, { { 1300, 0 } } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto placed = vt::SnippetWaveView::placeTags (row.wanted, row.right);
        // Has to be an ASSERT: the loop below indexes both vectors, and a shorter result would be
        // read past its end.
        ASSERT_EQ (placed.size(), row.placed.size());
        for (size_t i = 0; i < placed.size(); ++i)
        {
            EXPECT_FLOAT_EQ (placed[i].x, row.placed[i].x) << i;
            EXPECT_FLOAT_EQ (placed[i].textWidth, row.placed[i].textWidth) << i;
            if (i > 0 && placed[i].textWidth > 0.0f)
                EXPECT_GE (placed[i].x - pad - (placed[i - 1].x + placed[i - 1].textWidth + pad), gap);
        }
    }
}

TEST (TextFit, TooltipsWrapIntoABoxThatHoldsThem)
{
    vt::ZavikLook look;
    const juce::Rectangle<int> editor (0, 0, 1280, 1080);
    const juce::String longest =
        "Makes every note fluctuate in everything but its pitch. Its speed through its ONSET and STEADY loop, the level "
        "of each of its frequency bands and each band's place between left and right all wander, smoothly and at "
        "random, and it starts up to 100 ms late and from its own place in the loop. Each UNISON voice fluctuates on "
        "its own. 0 % changes nothing, the left half stays subtle, and 100 % is extreme on purpose. It works with SYNC "
        "on too.";
    struct Row
    {
        const char* what;
        juce::String tip;
        juce::Rectangle<int> parent;
        bool wraps;
    };
    const Row rows[] = {
        { "short", "Output level", editor, false },
        { "the longest", longest, editor, true },
        { "the longest in a narrow parent", longest, { 0, 0, 200, 1080 }, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The point 600, 500 lies outside the 200 px wide parent of the last row, so the box has
        // to be pulled back inside it.
        const auto box = look.getTooltipBounds (row.tip, { 600, 500 }, row.parent);
        EXPECT_TRUE (row.parent.contains (box)) << box.toString();
        EXPECT_LE (box.getWidth(), DesignSystem::tooltipTextWidth + 16);
        // Drawing lays the text out again at the box's width: every glyph must land inside the margins.
        const auto text = look.tooltipText (row.tip, (float) box.getWidth() - 16.0f + 0.5f);
        EXPECT_EQ (text.lines > 1, row.wraps) << text.lines;
        EXPECT_LE (text.width, box.getWidth() - 16);
        EXPECT_LE (text.height, box.getHeight() - 10);
        // Spaces at the ends of wrapped lines draw nothing and may stand past the edge.
        const auto drawn = text.glyphs.getBoundingBox (0, -1, false);
        // The -1 takes in all glyphs and the false leaves whitespace out of the bounds.
        EXPECT_LE (drawn.getRight(), (float) box.getWidth() - 16.0f + 0.01f);
        int inked = 0;
        for (auto& glyph : text.glyphs)
            inked += glyph.isWhitespace() ? 0 : 1;
        // Only spaces are stripped from the expected count, so a tip added here must hold no other
        // whitespace, such as a line break: it would be expected but never counted as inked.
        EXPECT_EQ (inked, row.tip.removeCharacters (" ").length()) << "nothing cut off";
    }
}

TEST (TextFit, PopupMenuItemsTickTheCurrentOneBesideItsIcon)
{
    vt::ZavikLook look;
    const juce::Rectangle<int> area (0, 0, 150, 24);
    for (const bool hasIcon : { false, true })
    {
        SCOPED_TRACE (hasIcon ? "with icon" : "text only");
        const auto l = DesignSystem::popupItemLayout (area, hasIcon);
        // Checked on its own because an empty rectangle can still count as contained in the row.
        EXPECT_FALSE (l.tick.isEmpty());
        EXPECT_TRUE (area.contains (l.tick) && area.contains (l.text));
        // The order from left to right is tick, icon, text; without an icon the tick borders
        // directly on the text.
        EXPECT_LE (l.tick.getRight(), hasIcon ? l.icon.getX() : l.text.getX());
        if (hasIcon)
            EXPECT_LE (l.icon.getRight(), l.text.getX());
        EXPECT_GE (l.text.getWidth(), 80);
    }

    // The wave menu's items carry an icon: the tick must still be drawn.
    juce::DrawablePath icon;
    juce::Path wave;
    wave.addRectangle (0.0f, 0.0f, 30.0f, 14.0f);
    icon.setPath (wave);
    // An invisible icon takes part in the layout but adds no ink, so pixels found in the tick's
    // area cannot come from it.
    icon.setFill (juce::Colours::transparentBlack);
    const auto tick = DesignSystem::popupItemLayout (area, true).tick;
    // Draws one active, unhighlighted item and counts the pixels in the tick's rectangle with
    // alpha above 100 of 255, which leaves out faint antialiased edges.
    auto inkInTick = [&] (bool ticked)
    {
        const auto image = vt::test::paintInto (area.getWidth(), area.getHeight(), [&] (juce::Graphics& g) {
            look.drawPopupMenuItem (g, area, false, true, false, ticked, false, "Square", {}, &icon, nullptr);
        });
        int n = 0;
        for (int y = tick.getY(); y < tick.getBottom(); ++y)
            for (int x = tick.getX(); x < tick.getRight(); ++x)
                n += image.getPixelAt (x, y).getAlpha() > 100 ? 1 : 0;
        return n;
    };
    EXPECT_GT (inkInTick (true), 10);
    // The unticked item is the control: with no ink here, the pixels counted above must come from
    // the tick.
    EXPECT_EQ (inkInTick (false), 0);
}

TEST (TextFit, PopupMenusTakeTheLooksColoursNotTheFrameworks)
{
    vt::ZavikLook look;
    juce::LookAndFeel_V4 framework;
    // Compares with a plain framework look, so a colour left at the framework's default fails
    // here.
    for (const auto id : { juce::PopupMenu::backgroundColourId, juce::PopupMenu::textColourId,
                           juce::PopupMenu::highlightedBackgroundColourId })
        EXPECT_NE (look.findColour (id), framework.findColour (id)) << id;
    const auto image = vt::test::paintInto (120, 80, [&] (juce::Graphics& g) { look.drawPopupMenuBackground (g, 120, 80); });
    // Sampled halfway across and two rows down, away from the corners; each channel may differ by
    // 2 from the wanted top colour.
    const auto top = image.getPixelAt (60, 2), wanted = DesignSystem::popupMenuTop;
    EXPECT_NEAR (top.getRed(), wanted.getRed(), 2);
    EXPECT_NEAR (top.getGreen(), wanted.getGreen(), 2);
    EXPECT_NEAR (top.getBlue(), wanted.getBlue(), 2);
    // Compares typeface names only, so the menu font's height is free to differ from 15.
    EXPECT_EQ (look.getPopupMenuFont().getTypefaceName(), look.mediumFont (15.0f).getTypefaceName());
}
} // namespace
