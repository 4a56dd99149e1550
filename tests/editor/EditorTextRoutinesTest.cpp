// The text and shape routines the editor's painting shares: fitted text re-spaced to an 18 px line pitch,
// the span format, the rotated side label and the deck's outline.
#include "EditorTestKit.h"

namespace
{
TEST (EditorTextRoutines, TextBlockLinesAreEighteenPixelsApart)
{
    vt::ZavikLook look;
    const auto font = look.regularFont (12.5f);
    struct Row
    {
        const char* text;
        float width;
        int maxLines, lines;
    };
    // The same caption appears with a limit of two lines and of one, so the limit itself is seen
    // to decide the count. Empty text gives no line at all.
    const Row rows[] = {
        { "", 360.0f, 2, 0 },
        { "drums.wav", 360.0f, 2, 1 },
        { "A rather long recording caption that cannot fit on one line of this narrow box at all", 200.0f, 2, 2 },
        { "A rather long recording caption that cannot fit on one line of this narrow box at all", 200.0f, 1, 1 },
        { "one two three four five six seven eight nine ten eleven twelve", 60.0f, 3, 3 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        auto block = VizidazoziEditor::layoutTextBlock (row.text, font, 34.0f, 656.0f, row.width, row.maxLines);
        EXPECT_EQ (block.lines, row.lines);
        // Baselines are kept as whole hundredths of a pixel, so glyphs of one line merge into one
        // entry despite float noise, and the set holds the lines in order from the top.
        std::set<int> baselines;
        for (int i = 0; i < block.glyphs.getNumGlyphs(); ++i)
            baselines.insert (juce::roundToInt (block.glyphs.getGlyph (i).getBaselineY() * 100.0f));
        ASSERT_EQ ((int) baselines.size(), row.lines);
        int k = 0;
        // Each baseline is measured from the first and not from its neighbour, so small errors
        // can't add up: a first one at 66900 must be followed by 68700 and 70500.
        for (auto b : baselines)
            EXPECT_EQ (b, *baselines.begin() + 1800 * k++);
        // Empty text has no first baseline, and dereferencing the start of an empty set would be
        // undefined.
        if (row.lines > 0)
        {
            EXPECT_GE (block.glyphs.getBoundingBox (0, -1, true).getX(), 34.0f - 0.5f);
            // The first baseline must lie within one line pitch of the block's top, above 674 for
            // a top of 656.
            EXPECT_LT (*baselines.begin(), 100 * (656 + 18));
        }
    }
}

TEST (EditorTextRoutines, SpanSecondsHaveTwoDecimals)
{
    // The value is rounded, not cut off: 12.3456 goes up to 12.35, and 59.999 carries over into
    // 60.00.
    const std::pair<double, const char*> rows[] = {
        { 0.0, "0.00 s" }, { 1.5, "1.50 s" }, { 12.3456, "12.35 s" }, { 59.999, "60.00 s" }, { 0.004, "0.00 s" },
    };
    for (auto [seconds, text] : rows)
        EXPECT_EQ (VizidazoziEditor::formatSpanSeconds (seconds), juce::String (text)) << seconds;
}

TEST (EditorTextRoutines, DeckOutlineDipsUnderTheMiddleColumn)
{
    const auto deck = VizidazoziEditor::deckOutline (57.0f);
    EXPECT_EQ (deck.getBounds(), juce::Rectangle<float> (0.0f, 57.0f, 1280.0f, 399.0f));
    // Points just inside and just outside bracket the edge: at x 640, 430 is in and 440 is out.
    // The points at 96 and 1184 mirror each other about the middle of the 1280 px width, so both
    // curves are checked.
    const std::pair<juce::Point<float>, bool> rows[] = {
        { { 10.0f, 450.0f }, true },   // the left edge goes down to 456
        { { 640.0f, 430.0f }, true },  // the flat middle at 434
        { { 640.0f, 440.0f }, false },
        { { 380.0f, 436.0f }, false }, // where the left curve ends
        { { 96.0f, 451.5f }, true },   // the curves bulge below their chords
        { { 1184.0f, 451.5f }, true },
        { { 1270.0f, 450.0f }, true },
        { { 640.0f, 50.0f }, false },  // above the top edge
    };
    for (auto [point, inside] : rows)
        EXPECT_EQ (deck.contains (point), inside) << point.toString();
}

TEST (EditorTextRoutines, SideLabelReadsUpwardsAroundItsRowCentre)
{
    vt::ZavikLook look;
    const auto image = vt::test::paintInto (200, 200, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.setFont (look.mediumFont (12.0f));
        VizidazoziEditor::drawSideLabel (g, "AMPLITUDE", 50);
    });
    // Grows to the bounds of every pixel with any alpha, which relies on the picture starting out
    // transparent. The first pixel found replaces the empty rectangle.
    juce::Rectangle<int> painted;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                painted = painted.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : painted.getUnion ({ x, y, 1, 1 });
    ASSERT_FALSE (painted.isEmpty());
    // Text lying flat would be wider than high, so this ratio shows that the label was turned.
    EXPECT_GT (painted.getHeight(), 3 * painted.getWidth()) << painted.toString();
    EXPECT_NEAR (painted.getCentreY(), 91, 3);
    EXPECT_NEAR (painted.getCentreX(), 17, 3);
    // The limits 41 and 141 lie 50 px either side of the centre at 91, which is 41 px below the 50
    // passed in.
    EXPECT_GE (painted.getY(), 41);
    EXPECT_LE (painted.getBottom(), 141);
}

TEST (EditorTextRoutines, NumbersWithinFiveThousandthsOfAWholeOneShowWhole)
{
    struct Row
    {
        double value;
        const char* text;
    };
    // The values come in pairs around the limit: 120.004 is 0.004 off and shows as 120, while
    // 120.006 keeps its decimals and rounds to 120.01. The distance counts in both directions and
    // for negative numbers, and 92.5 gets its second decimal filled in.
    const Row rows[] = {
        { 120.0, "120" },     { 120.004, "120" },   { 119.996, "120" },     { 120.006, "120.01" },
        { 119.994, "119.99" }, { 92.5, "92.50" },   { -3.002, "-3" },       { 0.0, "0" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (VizidazoziEditor::formatNumber (row.value), row.text) << row.value;
}
} // namespace
