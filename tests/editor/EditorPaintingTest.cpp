// The whole editor painted at window scales 1 and 1.5, in-process and through a window on the desktop: the
// pictures go to the snapshot folder for review, and the checks here see that every main section shows
// something besides the background. Then the LIMIT lamp lit and unlit, and the filter curve's first tick.
#include "EditorTestKit.h"
#include "support/MessagePump.h"

#include <map>

namespace
{
using vt::test::EditorFixture;
using R = juce::Rectangle<int>;

// One named region of the 1280 by 1080 canvas. Areas are in unscaled units and statsOf scales them
// to the image being checked.
struct Section
{
    const char* name;
    R area; // canvas
};

// The sections as the canvas lays them out; each must show more than a flat background.
const Section sections[] = {
    { "header", { 0, 0, 1280, 56 } },
    { "stage", { 0, 57, 1280, 373 } },
    { "SOURCE", { 18, 494, 390, 248 } },
    { "RESYNTHESIS", { 404, 494, 472, 324 } },
    { "MOVEMENT AND PITCH", { 890, 494, 374, 278 } },
    { "LFO", { 18, 745, 390, 100 } },
    { "filter row", { 0, 853, 1280, 100 } },
    { "amplitude row", { 0, 960, 1280, 120 } },
};

// Mean absolute difference of the three colour channels, 0 to 255, with alpha left out. Pure red
// against black gives 255 / 3 = 85.
float difference (juce::Colour a, juce::Colour b)
{
    return (float) (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
                    std::abs (a.getBlue() - b.getBlue())) /
           3.0f;
}

// The two figures catch different failures. A panel filled with one strange colour is far from the
// background but has a modal share of 1; a region with nothing but faint noise on the background
// has many colours but a small distance.
struct RegionStats
{
    float modalShare = 0.0f;   // share of the commonest colour
    float meanDistance = 0.0f; // mean difference from the background colour, 0..255
};

// Counts the colours in one section and averages their distance from the background. The area has
// to overlap the image, because both results are divided by its pixel count; expectSectionsDrawn
// asserts the image size before calling.
RegionStats statsOf (const juce::Image& image, R canvasArea, float scale, juce::Colour background)
{
    // Goes from canvas units to device pixels, then clips so that rounding can't read outside the
    // image. At 1.5 the SOURCE area { 18, 494, 390, 248 } becomes { 27, 741, 585, 372 }.
    const auto area = (canvasArea.toFloat() * scale).toNearestInt().getIntersection (image.getBounds());
    std::map<juce::uint32, int> counts;
    double distance = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            ++counts[c.getARGB()];
            distance += difference (c, background);
        }
    int modal = 0;
    for (auto& [colour, count] : counts)
        modal = std::max (modal, count);
    const float n = (float) (area.getWidth() * area.getHeight());
    return { (float) modal / n, (float) (distance / n) };
}

// Holds a picture of the whole canvas against minimum standards of content, not against a stored
// image, so modest changes to the design still pass. A failed ASSERT leaves this helper alone; the
// calling test carries on.
void expectSectionsDrawn (const juce::Image& image, float scale, const juce::String& what)
{
    // Size comes first because the later checks read fixed canvas points multiplied by scale. At
    // 1.5 the image must be 1920 by 1620.
    ASSERT_EQ (image.getWidth(), juce::roundToInt (1280 * scale)) << what;
    ASSERT_EQ (image.getHeight(), juce::roundToInt (1080 * scale)) << what;
    const auto stats = vt::test::statsOf (image, scale, 0);
    EXPECT_EQ (stats.paintedPixels, image.getWidth() * image.getHeight()) << what << ": every pixel is painted";
    EXPECT_GE (stats.distinctColours, 64) << what;

    // Between the title and the version the header is its plain ink: the background every section is held to.
    const auto background = image.getPixelAt (juce::roundToInt (700 * scale), juce::roundToInt (8 * scale));
    // Pins the sampled colour. If something were drawn across this spot, the distances below would
    // be measured from the wrong background.
    EXPECT_EQ (background.getARGB(), 0xff07060cu) << what;
    for (const auto& section : sections)
    {
        const auto region = statsOf (image, section.area, scale, background);
        // At least 3 percent of a section's pixels must differ from its commonest colour, and on
        // average the section must lie more than 2 levels from the header's ink.
        EXPECT_LT (region.modalShare, 0.97f) << what << ": " << section.name << " is one flat colour";
        EXPECT_GT (region.meanDistance, 2.0f) << what << ": " << section.name << " looks like the background";
    }
    // The deck is light where the three boxes stand, over a dark stage.
    for (auto spot : { juce::Point<int> (26, 700), juce::Point<int> (410, 600), juce::Point<int> (1084, 640) })
        EXPECT_GT (
            image.getPixelAt (juce::roundToInt (spot.x * scale), juce::roundToInt (spot.y * scale)).getBrightness(),
            0.75f)
            << what << " deck at " << spot.toString();
    // A point inside the stage area, well below its top edge. With the deck checks above it shows
    // that light and dark haven't been swapped or shifted.
    EXPECT_LT (image.getPixelAt (juce::roundToInt (640 * scale), juce::roundToInt (300 * scale)).getBrightness(), 0.2f)
        << what << " stage";
}

// Adds nothing to EditorFixture; it gives the painting tests their own group name.
struct EditorPainting : EditorFixture
{
};

TEST_F (EditorPainting, SnapshotsAtBothScalesShowEverySection)
{
    auto& e = open().editor;
    // Everything paint draws on its own shown at once, for the reviewer.
    e.filterDisplay = { std::log2 (1200.0f), 0.7f, 1.0f, 0, true, true };
    // The display fields are set directly, since paint reads them and no processing has to run to
    // bring them about.
    e.limitLampOn = true;
    e.messageLine = "Vizidazozi cannot read notes.txt. WAV, AIFF and FLAC files work on every computer.";
    e.messageIsError = true;
    e.shownStatus = "Made from 1.20 s at 220.0 Hz (A2).";
    e.statusLine = "Harmonics + remainder, 48 bands";
    for (float scale : { 1.0f, 1.5f })
    {
        // Renders the editor at the scale without a desktop window; the test below covers the
        // windowed route.
        const auto image = vt::test::paintComponent (e, scale, 0);
        const auto name = "editor-paint-" + juce::String (scale, 2);
        // The picture is written before it is checked, so there is something to look at when a
        // check fails.
        EXPECT_TRUE (vt::test::writeSnapshot (image, name).existsAsFile()) << name;
        expectSectionsDrawn (image, scale, name);
    }
}

// Takes the route through a real window, where the scale comes from the stored setting and not
// from an argument to the painting helper.
TEST_F (EditorPainting, WindowOnTheDesktopPaintsTheWholeCanvas)
{
    // Must be stored before open(), so that the window comes up at this scale.
    vt::test::storeWindowScaleSetting (4); // 1.5
    auto& window = open();
    window.setVisible (true);
    window.addToDesktop (0);
    // Lets the messages queued by showing the window run before its state is checked.
    vt::test::pumpMessages (50);
    ASSERT_TRUE (window.isOnDesktop());
    // The snapshot scale is 1 because the window's own bounds already include the 1.5; passing 1.5
    // here would enlarge the picture twice and fail the size check.
    const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (vt::test::writeSnapshot (image, "editor-window-1.50").existsAsFile());
    expectSectionsDrawn (image, 1.5f, "window");
    // A pending deckRequest means that the deck picture for this scale is still on its way. The
    // wait, up to 20 seconds, has to end before deckImageScale is read, or the value could belong
    // to an earlier picture.
    EXPECT_TRUE (vt::test::pumpMessagesUntil ([&window] { return ! window.editor.deckRequest.has_value(); }, 20000));
    EXPECT_FLOAT_EQ (window.editor.deckImageScale, 1.5f);
    window.removeFromDesktop();
}

// Exact match on the opaque lamp colour. Blended edge pixels and the translucent halo don't count,
// so the number reflects the solid parts of the dot and the word.
bool isLampOrange (juce::Colour c)
{
    return c.getAlpha() == 255 && c.getRed() == 0xff && c.getGreen() == 0x8c && c.getBlue() == 0x2e;
}

// The editor's own painting through its cached static layers, against the same layers painted directly under
// the live parts, at the window's scales; the cache is made again only for a new colour pair, layout or scale.
TEST_F (EditorPainting, CachedStaticLayersMatchDirectPaintingAndFollowColoursAndLayout)
{
    auto& e = open().editor;
    e.messageLine = "Vizidazozi cannot read notes.txt. WAV, AIFF and FLAC files work on every computer.";
    e.shownStatus = "Made from 1.20 s at 220.0 Hz (A2).";
    e.filterDisplay = { std::log2 (1200.0f), 0.7f, 1.0f, 0, true, true };
    // Paints the same state by two routes. The cached route is the editor's real paint; the direct
    // route draws the static layers first and then the live parts over them. A new live part in
    // paint has to be added here in the same order, or the two pictures will differ.
    const auto paintAt = [&e] (float scale, bool cached)
    {
        return vt::test::paintInto (juce::roundToInt (1280 * scale), juce::roundToInt (1080 * scale),
                                    [&] (juce::Graphics& g)
                                    {
                                        g.addTransform (juce::AffineTransform::scale (scale));
                                        if (cached)
                                            return e.paint (g);
                                        e.paintStaticLayers (g);
                                        e.paintSourceTexts (g);
                                        e.paintKnobWell (g);
                                        e.paintFilterCurve (g);
                                        e.paintLimitLamp (g);
                                    });
    };
    // Counts pixels that aren't identical. Both images must have the same size, which holds as
    // long as they are painted at one scale.
    const auto differing = [] (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    };
    for (float scale : { 1.0f, 1.5f })
    {
        EXPECT_EQ (differing (paintAt (scale, true), paintAt (scale, false)), 0) << "scale " << scale;
        // Read after the comparison has painted at this scale, so the cache is already there and a
        // second paint must leave the count alone.
        const int renders = e.staticLayersRenderCount;
        paintAt (scale, true);
        EXPECT_EQ (e.staticLayersRenderCount, renders) << "a second paint copies the cached layers";
    }

    {
        // The colour pair is shared state guarded by stateLock. The enclosing block releases the
        // lock before applyColours runs.
        const juce::ScopedLock sl (e.processor->stateLock);
        e.processor->colours = { 0xff20e0a0, 0xffe02060 };
    }
    // Makes the editor take up the new pair. A cache kept from before would still show the title
    // in the old colours and differ from the direct painting.
    e.applyColours();
    EXPECT_EQ (differing (paintAt (1.5f, true), paintAt (1.5f, false)), 0) << "the title in the new colours";

    const int renders = e.staticLayersRenderCount;
    // The bounds haven't changed, yet a layout must still drop the cached layers. Exactly one new
    // render is expected for the paint that follows.
    e.resized();
    paintAt (1.5f, true);
    EXPECT_EQ (e.staticLayersRenderCount, renders + 1) << "a layout makes the layers again";
}

// The editor tells the framework it is opaque, so nothing beneath it (the host's own fill) is painted under a
// repaint: its paint alone must then cover every device pixel at every window scale.
TEST_F (EditorPainting, TheOpaqueEditorCoversEveryPixelAtEveryScale)
{
    auto& e = open().editor;
    // Being opaque is a promise to the framework, and the pixel count below checks that paint
    // keeps it.
    EXPECT_TRUE (e.isOpaque());
    for (float scale : { 1.0f, 1.25f, 1.5f, 2.0f })
    {
        // The image starts out transparent, so pixels that paint leaves out remain visible as
        // alpha below 255. At 1.25 it is 1600 by 1350.
        const auto image = vt::test::paintInto (juce::roundToInt (1280 * scale), juce::roundToInt (1080 * scale),
                                                [&] (juce::Graphics& g)
                                                {
                                                    g.addTransform (juce::AffineTransform::scale (scale));
                                                    e.paint (g);
                                                });
        // Partly covered pixels count as well, such as an edge that falls between device pixels at
        // a fractional scale and is blended.
        int uncovered = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                uncovered += image.getPixelAt (x, y).getAlpha() != 255 ? 1 : 0;
        EXPECT_EQ (uncovered, 0) << "scale " << scale;
    }
}

// The knob well's glass comes from an image made once per scale: over new status texts the well looks as drawn
// from scratch, at every window scale, and a status change lays out only the new text.
TEST_F (EditorPainting, TheKnobWellLooksAsDrawnFromScratchAndKeepsItsGlassForNewStatusTexts)
{
    auto& e = open().editor;
    const auto well = VizidazoziEditor::knobWell;
    // Returns just the well, painted either through the editor's paint with its cached glass or
    // piece by piece. The order in the second route matters: static layers, then the two status
    // texts, then the glass on top of them.
    const auto paintWell = [&e, well] (float scale, bool fromScratch)
    {
        const auto full = vt::test::paintInto (juce::roundToInt (1280 * scale), juce::roundToInt (1080 * scale),
                                               [&] (juce::Graphics& g)
                                               {
                                                   g.addTransform (juce::AffineTransform::scale (scale));
                                                   if (! fromScratch)
                                                       return e.paint (g);
                                                   e.paintStaticLayers (g);
                                                   // Box 0 belongs to shownStatus and box 1 to
                                                   // statusLine, the same order as in statusLayouts
                                                   // below.
                                                   const auto boxes = e.statusBoxes();
                                                   g.setColour (juce::Colour (0xffefe8ff));
                                                   e.statusTextBlock (e.shownStatus, boxes[0]).glyphs.draw (g);
                                                   g.setColour (juce::Colour (0xff9d93ba));
                                                   e.statusTextBlock (e.statusLine, boxes[1]).glyphs.draw (g);
                                                   VizidazoziEditor::paintKnobWellGlass (g, well.toFloat());
                                               });
        // Cuts out the scaled well with one extra pixel on each side, so differences along its rim
        // are caught too.
        return full.getClippedImage ((well.toFloat() * scale).getSmallestIntegerContainer().expanded (1));
    };
    e.shownStatus = "Made from 1.20 s at 220.0 Hz (A2).";
    e.statusLine = "Harmonics + remainder, 48 bands";
    // A worst difference of 3 is accepted here, where the static layers above must match exactly.
    for (float scale : { 1.0f, 1.25f, 1.5f, 2.0f })
        EXPECT_LE (vt::test::worstDifference (paintWell (scale, false), paintWell (scale, true)), 3) << "scale " << scale;

    // The loop ended at scale 2 and the next paints also use 2, so a change of scale can't be the
    // cause if the count goes up.
    const int builds = e.knobWellGlass.builds;
    e.shownStatus = "Made from 0.80 s at 110.0 Hz (A1).";
    EXPECT_LE (vt::test::worstDifference (paintWell (2.0f, false), paintWell (2.0f, true)), 3) << "a new status";
    EXPECT_EQ (e.knobWellGlass.builds, builds) << "a new status made the glass again";
    // The stored layout must carry the new text. Together with the unchanged build count this
    // shows that the text was laid out afresh while the glass was reused.
    EXPECT_EQ (e.statusLayouts[0].text, e.shownStatus);
}

// Paints the lamp alone on a transparent image, so whatever isn't transparent belongs to it. The
// pixels are gathered into two bounding boxes, one for everything painted and one for orange
// tones, and the boxes are compared with the lamp's row.
TEST_F (EditorPainting, LimitLampLitAndUnlit)
{
    auto& e = open().editor;
    const R lampRow { 590, 1061, 80, 14 };
    for (bool lit : { true, false })
    {
        e.limitLampOn = lit;
        const auto image = vt::test::paintInto (1280, 1080,
                                                [&] (juce::Graphics& g)
                                                {
                                                    e.paintLimitLamp (g);
                                                });
        R orange, painted;
        int orangeCount = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getAlpha() == 0)
                    continue;
                // The first pixel found starts the box and later ones extend it, so the box ends
                // up as the tight bounds of what was drawn.
                painted = painted.isEmpty() ? R (x, y, 1, 1) : painted.getUnion ({ x, y, 1, 1 });
                // A wide range on purpose: it also takes in halo pixels, so the orange box begins
                // at the halo's left edge and not at the dot's.
                if (c.getRed() > 200 && c.getGreen() > 100 && c.getGreen() < 180 && c.getBlue() < 90)
                    orange = orange.isEmpty() ? R (x, y, 1, 1) : orange.getUnion ({ x, y, 1, 1 });
                orangeCount += isLampOrange (c) ? 1 : 0;
            }
        ASSERT_FALSE (painted.isEmpty()) << "lit " << lit;
        // One row of slack above and below, none at the sides.
        EXPECT_TRUE (lampRow.expanded (0, 1).contains (painted)) << "lit " << lit << " " << painted.toString();
        if (lit)
        {
            EXPECT_GT (orangeCount, 25) << "the dot and the text in the lamp's orange";
            // Dot and word stay centred as a group on the row; the glow reaches 3 px left of the dot.
            EXPECT_NEAR (orange.toFloat().getCentreX(), (float) lampRow.getCentreX(), 4.0f) << orange.toString();
            // One pixel in from the orange box's left edge on the row's middle line falls in the
            // halo. Its alpha must lie strictly between 40 and 255: visible, but not solid like
            // the dot.
            const auto glow = image.getPixelAt (orange.getX() + 1, lampRow.getCentreY());
            EXPECT_GT (glow.getAlpha(), 40) << "the halo round the dot";
            EXPECT_LT (glow.getAlpha(), 255);
        }
        else
        {
            EXPECT_TRUE (orange.isEmpty()) << orange.toString();
            // Tighter than the 4 px allowed when lit, because without the halo on the left the box
            // is no longer pulled to that side.
            EXPECT_NEAR (painted.toFloat().getCentreX(), (float) lampRow.getCentreX(), 2.0f) << painted.toString();
        }
    }
}

// Until filterDisplay.started is set, the strip shows no curve. The picture from that state is the
// baseline that both later pictures are measured against.
TEST_F (EditorPainting, FilterCurveWaitsForTheFirstTick)
{
    auto& e = open().editor;
    const auto strip = e.filterCurveArea();
    // The strip is fixed in canvas units and matches the picture's pixels directly, because
    // stripOf paints at scale 1.
    EXPECT_EQ (strip, R (834, 854, 412, 85));

    auto stripOf = [&]
    {
        const auto image = vt::test::paintComponent (e, 1.0f, 0);
        return image.getClippedImage (strip);
    };
    // Resets the display to its defaults, so that the baseline is taken with started off.
    e.filterDisplay = {};
    const auto before = stripOf();
    e.filterDisplay.started = true;
    e.filterDisplay.log2Cutoff = std::log2 (1000.0f);
    e.filterDisplay.resonance = 0.8f;
    e.filterDisplay.onAmount = 1.0f;
    const auto drawn = stripOf();

    // A pixel counts as changed when it differs by more than 3 levels. The strip has 412 * 85 =
    // 35020 pixels, so between 2000 and 26265 of them must change: enough for a filled curve, but
    // not a repaint of the whole strip.
    int changed = 0;
    for (int y = 0; y < strip.getHeight(); ++y)
        for (int x = 0; x < strip.getWidth(); ++x)
            changed += difference (before.getPixelAt (x, y), drawn.getPixelAt (x, y)) > 3.0f ? 1 : 0;
    EXPECT_GT (changed, 2000) << "the curve and its fill";
    EXPECT_LT (changed, strip.getWidth() * strip.getHeight() * 3 / 4) << "keys over the strip stay as they were";

    // Switched off, the curve is still drawn, only fainter.
    e.filterDisplay.onAmount = 0.0f;
    const auto faint = stripOf();
    // Sums the distance of both curves from the baseline. The cutoff and resonance are the same in
    // both, so the shape is equal and the sums compare strength alone: the faint one must be above
    // zero yet under 60 percent of the full one.
    double drawnDistance = 0.0, faintDistance = 0.0;
    for (int y = 0; y < strip.getHeight(); ++y)
        for (int x = 0; x < strip.getWidth(); ++x)
        {
            drawnDistance += difference (before.getPixelAt (x, y), drawn.getPixelAt (x, y));
            faintDistance += difference (before.getPixelAt (x, y), faint.getPixelAt (x, y));
        }
    EXPECT_GT (faintDistance, 0.0);
    EXPECT_LT (faintDistance, 0.6 * drawnDistance);
}
} // namespace
