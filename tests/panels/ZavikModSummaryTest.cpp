/*
 * Checks the panel that sums up the modulation routes of one target, and the background drawing of
 * modulation panels. Two groups of tests call static functions with tables of inputs and expected
 * values: one for the texts and rows, one for sizes and placement. The fixture tests paint the
 * summary twice, once with some texts blanked, and compare the two images box by box, so fonts and
 * exact glyph pixels do not matter. The last test draws the panel background directly and samples
 * single pixels.
 */
#include "panels/ModulationPanels.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace vt::test;
using vt::ModRoute;
using vt::ZavikModSummary;

// Border passed to paintComponent around the summary. A point of the component lies this much
// further right and down in the image, which is why the boxes below start from margin.
constexpr int margin = 8;

// Depth is passed on unclamped, so the tests can ask for values such as 1.4 or a negative unipolar
// depth.
ModRoute route (int source, int target, float depth, bool bipolar, bool muted = false)
{
    ModRoute r;
    r.source = source;
    r.target = target;
    r.depth = depth;
    r.bipolar = bipolar;
    r.muted = muted;
    return r;
}

// How far a box of an image moves from the same box of another: the sum of the colour differences.
double differenceIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> box)
{
    // Alpha does not count, only red, green and blue. The terms are whole numbers, so two boxes
    // with equal colours give exactly 0.0 and the tests may compare with it directly.
    double sum = 0.0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                   + std::abs ((int) p.getBlue() - (int) q.getBlue());
        }
    return sum;
}

struct SummaryFixture : ::testing::Test
{
    // Must stay above summary: members are built in this order, and summary is built from the
    // look.
    vt::ZavikLook look;
    ZavikModSummary summary { look };

    SummaryFixture()
    {
        // One colour without blue and one without red, so a test can tell which of them a text
        // took by comparing the two channels.
        look.gradientColour1 = juce::Colour (0xffff2000);
        look.gradientColour2 = juce::Colour (0xff0030ff);
        summary.title = "CUTOFF";
    }

    // The height follows from the number of rows, so the rows have to be in place before setSize.
    // Changing a text afterwards needs no new size, but adding or removing a row does.
    void show (std::vector<ZavikModSummary::Row> rows)
    {
        summary.rows = std::move (rows);
        summary.setSize (ZavikModSummary::width, ZavikModSummary::heightFor ((int) summary.rows.size()));
    }

    // The name is looked up by source, which therefore has to be a valid index into
    // modSourceLabels.
    static ZavikModSummary::Row row (int source, const char* depth, const char* polarity, bool muted = false)
    {
        return { source, vt::modSourceLabels[(size_t) source], depth, polarity, muted };
    }

    // Blanks the row's texts instead of removing the row, so the panel's height and the other rows
    // stay where they are and the difference from a full image is this row's texts alone. The
    // saved rows go back afterwards, so the caller can blank another row next.
    juce::Image paintWithout (int rowIndex)
    {
        auto saved = summary.rows;
        summary.rows[(size_t) rowIndex].name.clear();
        summary.rows[(size_t) rowIndex].depthText.clear();
        summary.rows[(size_t) rowIndex].polarityText.clear();
        auto image = paintComponent (summary, 1.0f, margin);
        summary.rows = saved;
        return image;
    }
};

TEST (ModulationSummaryTexts, RowsAndDepthTextsFollowTheRoutes)
{
    struct Case { ModRoute r; const char* depth; const char* polarity; };
    // Bipolar depths carry a sign except at zero. Unipolar depths are held to 0..100 %, so -0.3
    // gives 0 and 1.4 gives 100. 0.135 makes 13.5, whose even neighbour is 14.
    const Case cases[] = {
        { route (8, 12, 0.0f, true), "0 %", "BIP" },
        { route (9, 12, -0.2f, true), "-20 %", "BIP" },
        { route (3, 12, 0.35f, true), "+35 %", "BIP" },
        { route (5, 12, 0.5f, false), "50 %", "UNI" },
        { route (6, 12, -0.3f, false), "0 %", "UNI" },
        { route (7, 12, 1.4f, false), "100 %", "UNI" },
        { route (11, 12, 0.125f, false), "12 %", "UNI" }, // 12.5 goes to the even neighbour
        { route (1, 12, 0.135f, true), "+14 %", "BIP" },
    };
    // A route to another target, put first: it must be left out, and the rows after it must still
    // line up with the cases.
    std::vector<ModRoute> routes { route (2, 4, 0.5f, false) };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.depth);
        EXPECT_EQ (vt::modulationDepthText (c.r), c.depth);
        routes.push_back (c.r);
    }
    // The last route is muted to show that a muted route keeps its row and that the flag lands on
    // that row only.
    routes.back().muted = true;

    const auto rows = vt::ModulationPanels::summaryRows (routes, 12);
    ASSERT_EQ (rows.size(), std::size (cases));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (rows[i].source, cases[i].r.source);
        EXPECT_EQ (rows[i].name, vt::modSourceLabels[(size_t) cases[i].r.source]);
        EXPECT_EQ (rows[i].depthText, cases[i].depth);
        EXPECT_EQ (rows[i].polarityText, cases[i].polarity);
        EXPECT_EQ (rows[i].muted, i + 1 == rows.size());
    }
}

TEST (ModulationSummaryGeometry, SizeColumnsAndPlacement)
{
    // Each row adds 18 px to a fixed 38 (28 above the first row, 10 below the last): 38 + 18 = 56
    // and 38 + 12 * 18 = 254.
    EXPECT_EQ (ZavikModSummary::heightFor (1), 56);
    EXPECT_EQ (ZavikModSummary::heightFor (12), 254);
    const auto cols = ZavikModSummary::columnsFor (220 - 24);
    EXPECT_EQ (cols.nameWidth, 110);   // 12..122
    EXPECT_EQ (cols.depthWidth, 52);   // 122..174
    EXPECT_EQ (cols.polarityWidth, 34); // 174..208
    // The full name and polarity widths alone would take 144 px, so at 120 the depth column is
    // down to zero, not below it, and the columns still add up to the given width.
    const auto narrow = ZavikModSummary::columnsFor (120);
    EXPECT_EQ (narrow.nameWidth + narrow.depthWidth + narrow.polarityWidth, 120);
    EXPECT_EQ (narrow.depthWidth, 0);

    struct Case { juce::Rectangle<int> anchor; int rows; juce::Rectangle<int> expected; };
    // The summary is centred on the anchor and ends 4 px above it. First case: centre 540 less
    // half of 220 gives x 430, and 400 - 56 - 4 gives y 340. In the third, x would be 1150 but is
    // held to 1280 - 220 - 4 = 1056; in the fourth, y would be -76 and is held to 4.
    const Case cases[] = {
        { { 500, 400, 80, 97 }, 1, { 430, 340, 220, 56 } },
        { { 0, 400, 60, 80 }, 2, { 4, 322, 220, 74 } },     // kept 4 px from the left edge
        { { 1240, 400, 40, 80 }, 1, { 1056, 340, 220, 56 } }, // and from the right
        { { 500, 20, 80, 97 }, 3, { 430, 4, 220, 92 } },     // never above the top
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.anchor.toString());
        EXPECT_EQ (vt::ModulationPanels::summaryBounds (c.anchor, 1280, c.rows), c.expected);
    }
}

TEST_F (SummaryFixture, OneRowSitsBelowTheTitleAndMutedRowsAreDimmed)
{
    // Both rows have the same source and texts, so muting is the only thing that can make their
    // contrast differ.
    show ({ row (8, "+50 %", "BIP"), row (8, "+50 %", "BIP", true) });
    // Both start as true, so a false can only have come from the component. Clicks are meant to
    // pass through the summary.
    bool self = true, children = true;
    summary.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);

    const auto full = paintComponent (summary, 1.0f, margin);
    writeSnapshot (full, "modulation-summary");

    // Only the row band (28..46 for the first row) changes when the first row's texts go.
    const auto without = paintWithout (0);
    const juce::Rectangle<int> band (margin, margin + 28, 220, 18);
    EXPECT_GT (differenceIn (full, without, band), 2000.0);
    EXPECT_EQ (differenceIn (full, without, { margin, margin, 220, 28 }), 0.0);
    EXPECT_EQ (differenceIn (full, without, { margin, margin + 46, 220, 28 }), 0.0);

    // The muted row's texts stand out from the panel at 40 % of the unmuted row's contrast.
    const auto withoutMuted = paintWithout (1);
    const double unmuted = differenceIn (full, without, band);
    // The rows are 18 px apart, so the shifted band covers the second row exactly.
    const double muted = differenceIn (full, withoutMuted, band.translated (0, 18));
    EXPECT_NEAR (muted / unmuted, 0.4, 0.06);
}

TEST_F (SummaryFixture, WheelPedalAndBendTakeTheFirstColourEveryOtherSourceTheSecond)
{
    for (int source = 0; source < vt::numModSources; ++source)
    {
        SCOPED_TRACE (vt::modSourceLabels[(size_t) source]);
        // Without depth and polarity texts the name is the only text in the row.
        show ({ row (source, "", "") });
        const auto full = paintComponent (summary, 1.0f, margin);
        const auto without = paintWithout (0);
        long red = 0, blue = 0;
        for (int y = margin + 28; y < margin + 46; ++y)
            for (int x = margin + 12; x < margin + 122; ++x)
            {
                const auto p = full.getPixelAt (x, y), q = without.getPixelAt (x, y);
                // Counts only what the text adds to a channel. Where the text is darker than the
                // panel, the negative difference would otherwise eat into the sum.
                red += std::max (0, (int) p.getRed() - (int) q.getRed());
                blue += std::max (0, (int) p.getBlue() - (int) q.getBlue());
            }
        const bool first = source == 3 || source == 4 || source == 5;
        EXPECT_EQ (red > blue, first) << "red " << red << " blue " << blue;
    }
}

TEST_F (SummaryFixture, LongTextsEndInsideTheirColumns)
{
    show ({ row (1, "-100 %", "BIP") });
    summary.title = "A TITLE FAR TOO LONG FOR A SUMMARY OF TWO HUNDRED AND TWENTY PIXELS";
    summary.rows[0].name = "A SOURCE NAME FAR TOO LONG";
    const auto full = paintComponent (summary, 1.0f, margin);
    // Depth and polarity stay in both images and cancel out, so what differs comes from the title
    // or the name.
    summary.title.clear();
    summary.rows[0].name.clear();
    const auto without = paintComponent (summary, 1.0f, margin);
    writeSnapshot (full, "modulation-summary-long-texts");

    // Nothing of the title beyond x 208; nothing of the name beyond the name column (x 122).
    EXPECT_GT (differenceIn (full, without, { margin + 12, margin + 8, 196, 20 }), 0.0);
    EXPECT_EQ (differenceIn (full, without, { margin + 209, margin, 11, 28 }), 0.0);
    EXPECT_GT (differenceIn (full, without, { margin + 12, margin + 28, 110, 18 }), 0.0);
    EXPECT_EQ (differenceIn (full, without, { margin + 123, margin + 28, 97, 18 }), 0.0);
}

TEST (ModulationPanelDrawing, LayersFollowTheLooksPair)
{
    vt::ZavikLook look;
    // Repaints the same box with another pair of colours. The body covers x 10..130 and y 10..90
    // of the image, which the sample points below rely on.
    auto paintWith = [&look] (juce::Colour c1, juce::Colour c2)
    {
        look.gradientColour1 = c1;
        look.gradientColour2 = c2;
        return paintInto (140, 100, [&look] (juce::Graphics& g) { vt::drawModulationPanel (g, look, { 10.0f, 10.0f, 120.0f, 80.0f }, 8.0f); });
    };
    // Red leads in both warm colours and blue in both cool ones, so the tint can be read whichever
    // colour of the pair dominates at a point.
    const auto warm = paintWith (juce::Colour (0xffff4000), juce::Colour (0xffffc000));
    const auto cool = paintWith (juce::Colour (0xff0040ff), juce::Colour (0xff00c0ff));
    writeSnapshot (warm, "modulation-panel");

    // The body is dark with a faint tint of the pair, opaque, and lighter at the top.
    const auto top = warm.getPixelAt (70, 20), bottom = warm.getPixelAt (70, 85);
    EXPECT_EQ (top.getAlpha(), 255);
    EXPECT_LT (top.getBrightness(), 0.25f);
    EXPECT_GT (top.getBrightness(), bottom.getBrightness());
    EXPECT_GT (top.getRed(), top.getBlue());
    EXPECT_GT (cool.getPixelAt (70, 20).getBlue(), cool.getPixelAt (70, 20).getRed());

    // The top highlight: one row at y 12 between x 18 and 122, brighter than the rows around it.
    EXPECT_GT (warm.getPixelAt (70, 12).getBrightness(), warm.getPixelAt (70, 14).getBrightness() + 0.02f);
    EXPECT_GT (warm.getPixelAt (70, 12).getBrightness(), warm.getPixelAt (70, 11).getBrightness());

    // The outline takes the pair: colour 1 at the bottom-left, colour 2 at the top-right.
    const auto bottomLeft = warm.getPixelAt (10, 70), topRight = warm.getPixelAt (129, 30);
    EXPECT_GT (bottomLeft.getRed(), 150);
    EXPECT_GT ((int) topRight.getGreen(), (int) bottomLeft.getGreen() + 40);

    // The shadow reaches 2 px left and 4 px below the body, translucent black.
    const auto shadow = warm.getPixelAt (70, 92);
    EXPECT_GT (shadow.getAlpha(), 60);
    EXPECT_LT (shadow.getBrightness(), 0.05f);
    EXPECT_EQ (warm.getPixelAt (70, 96).getAlpha(), 0);
    EXPECT_EQ (warm.getPixelAt (70, 6).getAlpha(), 0);
}
} // namespace
