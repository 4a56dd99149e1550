// The deck's height-field renderer: exact colours on flat ground, transparency outside the outline, the
// top-edge search and its fallback, image sizes per scale, the blur's radius and mean, and the editor's
// cache that renders the deck once per pixel scale.
#include "EditorTestKit.h"
#include "editor/GlowRendering.h"
#include "support/MessagePump.h"

#include <numeric>

namespace
{
using vt::test::EditorFixture;

// A scene whose field is flat everywhere: one raised shape over the whole area, no rim, no floor.
vt::GlowScene flatScene (juce::Rectangle<float> covered)
{
    vt::GlowScene scene;
    scene.area = { 10, 40, 120, 60 };
    scene.outline.addRectangle (covered);
    scene.topColour = juce::Colour (0xfff0f0f4);
    scene.bottomColour = juce::Colour (0xff203060);
    scene.colourEndY = 90.0f;
    scene.shapes.push_back ({ { -50.0f, -50.0f, 400.0f, 400.0f }, 0.0f, false, 5.0f, 3.0f });
    scene.plateauWeight = 7.0f;
    scene.plateauBlur = 4.0f;
    scene.occlusionBlur = 3.0f;
    scene.shadowStrength = 0.75f;
    scene.floorY = 100.0f;
    return scene;
}

juce::Colour expectedSurface (const vt::GlowScene& scene, int row, float scale)
{
    const float t = juce::jlimit (0.0f, 1.0f, (row + 0.5f) / scale / (scene.colourEndY - scene.area.getY()));
    return scene.topColour.interpolatedWith (scene.bottomColour, t);
}

TEST (GlowRendering, FlatGroundShowsExactlyTheSurfaceColour)
{
    for (float scale : { 1.0f, 2.0f })
    {
        const auto scene = flatScene ({ -20.0f, -20.0f, 400.0f, 400.0f });
        const auto image = vt::renderGlowImage (scene, scale);
        ASSERT_EQ (image.getWidth(), juce::roundToInt (120 * scale));
        int wrong = 0;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto expected = expectedSurface (scene, y, scale);
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getARGB() != expected.getARGB() && ++wrong < 5)
                    ADD_FAILURE() << "scale " << scale << " pixel " << x << "," << y << " is "
                                  << image.getPixelAt (x, y).toDisplayString (true) << ", not "
                                  << expected.toDisplayString (true);
        }
        EXPECT_EQ (wrong, 0) << "scale " << scale;
    }
}

TEST (GlowRendering, OutsideTheOutlineStaysTransparent)
{
    // The outline covers the lower part from canvas y 70.5 (image row 30.5 at scale 1).
    auto scene = flatScene ({ -20.0f, 70.5f, 400.0f, 400.0f });
    scene.rimHeight = 12.0f; // the rim below the edge must not leak above it
    scene.rimRise = 1.5f;
    scene.rimFall = 17.0f;
    const auto image = vt::renderGlowImage (scene, 1.0f);
    for (int x = 0; x < image.getWidth(); x += 7)
    {
        for (int y = 0; y < 30; ++y)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0u) << x << "," << y;
        EXPECT_EQ (image.getPixelAt (x, 30).getAlpha(), 128) << "half-covered row, column " << x;
        EXPECT_EQ (image.getPixelAt (x, 45).getAlpha(), 255) << x;
    }
}

TEST (GlowRendering, TopEdgeIsTheSubPixelCrossingOfOneHalf)
{
    struct Column
    {
        const char* what;
        std::vector<float> coverage; // rows 0..5
        float edge;
    };
    const Column columns[] = {
        { "never reaches one half", { 0.0f, 0.1f, 0.2f, 0.4f, 0.49f, 0.3f }, 6.0f },
        { "only row 0, which is never tested", { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 6.0f },
        { "crossing between rows 2 and 3", { 0.0f, 0.0f, 0.2f, 0.8f, 1.0f, 1.0f }, 2.5f },
        { "exactly one half on row 4", { 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f }, 4.0f },
        { "full from row 0: the rise is floored", { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, 1.0f - 500.0f },
    };
    const int W = (int) std::size (columns), H = 6;
    std::vector<float> field ((size_t) (W * H));
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y)
            field[(size_t) (y * W + x)] = columns[x].coverage[(size_t) y];
    const auto edge = vt::coverageTopEdge (field, W, H);
    for (int x = 0; x < W; ++x)
        EXPECT_NEAR (edge[(size_t) x], columns[x].edge, 1e-3) << columns[x].what;
}

TEST (GlowRendering, ImageSizeFollowsTheScale)
{
    struct Row
    {
        juce::Rectangle<int> area;
        float scale;
        int w, h;
    };
    const Row rows[] = {
        { { 0, 430, 1280, 422 }, 1.0f, 1280, 422 },
        { { 0, 430, 1280, 422 }, 1.5f, 1920, 633 },
        { { 0, 430, 1280, 422 }, 4.0f, 5120, 1688 },
        { { 5, 5, 101, 33 }, 1.5f, 152, 50 },
        { { 5, 5, 0, 0 }, 2.0f, 1, 1 },
    };
    for (const auto& row : rows)
    {
        vt::GlowScene scene;
        scene.area = row.area;
        EXPECT_EQ (vt::glowImageSize (scene, row.scale), juce::Point<int> (row.w, row.h)) << row.area.toString();
    }
    auto scene = flatScene ({ 0.0f, 0.0f, 500.0f, 500.0f });
    const auto image = vt::renderGlowImage (scene, 1.5f);
    EXPECT_EQ (image.getWidth(), 180);
    EXPECT_EQ (image.getHeight(), 90);
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
}

TEST (GlowRendering, BlurSpreadsByItsRadiusAndKeepsTheMean)
{
    // Three rounds of a box of 2r + 1 reach 3r samples either side; r is sigma - 0.5 rounded, halves to even.
    struct Row
    {
        float sigma;
        int radius;
    };
    const Row rows[] = { { 0.5f, 1 }, { 1.5f, 1 }, { 4.5f, 4 }, { 5.0f, 4 }, { 6.0f, 6 }, { 15.0f, 14 } };
    for (const auto& row : rows)
    {
        const int W = 121, H = 101;
        std::vector<float> field ((size_t) (W * H), 0.0f);
        field[(size_t) (50 * W + 60)] = 1.0f;
        vt::blurField (field.data(), W, H, row.sigma);
        int left = W, right = -1, top = H, bottom = -1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (field[(size_t) (y * W + x)] > 0.0f)
                {
                    left = std::min (left, x);
                    right = std::max (right, x);
                    top = std::min (top, y);
                    bottom = std::max (bottom, y);
                }
        EXPECT_EQ (left, 60 - 3 * row.radius) << "sigma " << row.sigma;
        EXPECT_EQ (right, 60 + 3 * row.radius) << "sigma " << row.sigma;
        EXPECT_EQ (top, 50 - 3 * row.radius) << "sigma " << row.sigma;
        EXPECT_EQ (bottom, 50 + 3 * row.radius) << "sigma " << row.sigma;
        EXPECT_NEAR (std::accumulate (field.begin(), field.end(), 0.0), 1.0, 1e-5) << "sigma " << row.sigma;
    }

    // A random patch away from the borders keeps its mean; a constant field stays exactly constant.
    const int W = 90, H = 70;
    std::vector<float> patch ((size_t) (W * H), 0.0f);
    juce::Random random (7);
    for (int y = 25; y < 45; ++y)
        for (int x = 30; x < 60; ++x)
            patch[(size_t) (y * W + x)] = random.nextFloat() * 10.0f;
    const double before = std::accumulate (patch.begin(), patch.end(), 0.0);
    vt::blurField (patch.data(), W, H, 2.5f);
    EXPECT_NEAR (std::accumulate (patch.begin(), patch.end(), 0.0), before, 1e-4 * before);

    std::vector<float> constant ((size_t) (W * H), 0.3f);
    vt::blurField (constant.data(), W, H, 9.0f);
    for (auto v : constant)
        ASSERT_FLOAT_EQ (v, 0.3f);
}

TEST (GlowRendering, RaisedShapesLightTheirUpperLeftAndShadeTheirLowerRight)
{
    auto scene = flatScene ({ -20.0f, -20.0f, 400.0f, 400.0f });
    scene.shapes = { { { 40.0f, 55.0f, 60.0f, 30.0f }, 4.0f, false, 8.0f, 2.0f } };
    scene.plateauWeight = 0.0f;
    const auto image = vt::renderGlowImage (scene, 1.0f);
    const auto flatColour = expectedSurface (scene, 35, 1.0f);
    // The light comes from the upper left: the upper edge faces it, the lower edge faces away.
    const auto upper = image.getPixelAt (60, 15), lower = image.getPixelAt (60, 45);
    EXPECT_GT (upper.getBrightness(), expectedSurface (scene, 15, 1.0f).getBrightness());
    EXPECT_LT (lower.getBrightness(), expectedSurface (scene, 45, 1.0f).getBrightness());
    EXPECT_EQ (image.getPixelAt (110, 35).getARGB(), expectedSurface (scene, 35, 1.0f).getARGB())
        << "flat ground far from the shape";
    EXPECT_EQ (flatColour.getAlpha(), 255);
}

struct DeckCache : EditorFixture
{
    // Paints at a scale and waits for the background render that paint asked for, if any, to be handed over.
    static void paintAndSettle (VizidazoziEditor& e, float scale)
    {
        vt::test::paintComponent (e, scale, 0);
        vt::test::pumpMessagesUntil ([&e] { return ! e.deckRequest.has_value(); }, 20000);
    }
};

TEST_F (DeckCache, RendersOncePerPixelScaleAndAfterEachLayout)
{
    auto& e = open().editor;
    const int start = e.deckRenderCount;
    paintAndSettle (e, 1.0f);
    EXPECT_EQ (e.deckRenderCount, start + 1) << "the editor and the deck curve share one render";
    EXPECT_EQ (e.deckImage.getWidth(), 1280);
    EXPECT_EQ (e.deckImage.getHeight(), 422);
    paintAndSettle (e, 1.0f);
    EXPECT_EQ (e.deckRenderCount, start + 1) << "an ordinary repaint draws the cached image";

    paintAndSettle (e, 1.5f);
    EXPECT_EQ (e.deckRenderCount, start + 2);
    EXPECT_EQ (e.deckImage.getWidth(), 1920);
    EXPECT_EQ (e.deckImage.getHeight(), 633);
    paintAndSettle (e, 1.5f);
    EXPECT_EQ (e.deckRenderCount, start + 2);

    e.resized();
    EXPECT_TRUE (e.deckImage.isValid()) << "the old picture shows until the new layout's arrives";
    paintAndSettle (e, 1.5f);
    EXPECT_EQ (e.deckRenderCount, start + 3);

    // Below 1 the deck is rendered at 1, so a small window does not render it again and again.
    paintAndSettle (e, 0.5f);
    EXPECT_EQ (e.deckRenderCount, start + 4);
    EXPECT_EQ (e.deckImage.getWidth(), 1280);
    paintAndSettle (e, 0.75f);
    EXPECT_EQ (e.deckRenderCount, start + 4);
}

TEST_F (DeckCache, PixelScalesAboveFourRenderAtFour)
{
    auto& e = open().editor;
    juce::Image small (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (small);
    g.addTransform (juce::AffineTransform::scale (6.0f));
    e.paintDeck (g, {});
    ASSERT_TRUE (vt::test::pumpMessagesUntil ([&e] { return ! e.deckRequest.has_value(); }, 60000));
    EXPECT_EQ (e.deckImage.getWidth(), 5120);
    EXPECT_EQ (e.deckImage.getHeight(), 1688);
    EXPECT_FLOAT_EQ (e.deckImageScale, 4.0f);
}

// Renders held back and finished out of order: one that a newer request overtook must never be shown, whether it
// finishes before or after the newer one; until the first arrives, the plain deck is drawn and nothing waits.
TEST_F (DeckCache, ARenderOvertakenByANewerRequestIsDropped)
{
    auto& e = open().editor;
    std::vector<std::function<void()>> held;
    e.deckRenders.run = [&held] (std::function<void()> job) { held.push_back (std::move (job)); };

    const int start = e.deckRenderCount;
    vt::test::paintComponent (e, 1.0f, 0);
    ASSERT_EQ (held.size(), 1u);
    EXPECT_FALSE (e.deckImage.isValid()) << "the first paint does not wait for the render";
    vt::test::paintComponent (e, 1.0f, 0);
    EXPECT_EQ (held.size(), 1u) << "a render already asked for is not asked again";

    vt::test::paintComponent (e, 2.0f, 0); // the window moved to a denser screen before the first render ended
    ASSERT_EQ (held.size(), 2u);
    held[1]();
    vt::test::pumpMessagesFor (30);
    ASSERT_EQ (e.deckRenderCount, start + 1);
    EXPECT_EQ (e.deckImage.getWidth(), 2560);
    held[0](); // the overtaken render ends last
    vt::test::pumpMessagesFor (30);
    EXPECT_EQ (e.deckRenderCount, start + 1);
    EXPECT_EQ (e.deckImage.getWidth(), 2560) << "the stale render at scale 1 must not replace the newer one";
    EXPECT_FLOAT_EQ (e.deckImageScale, 2.0f);

    // The other order: the stale render ends first, while the newer one is still running.
    e.resized();
    vt::test::paintComponent (e, 2.0f, 0);
    vt::test::paintComponent (e, 1.0f, 0);
    ASSERT_EQ (held.size(), 4u);
    held[2]();
    vt::test::pumpMessagesFor (30);
    EXPECT_EQ (e.deckRenderCount, start + 1) << "the overtaken render at scale 2 is dropped";
    EXPECT_EQ (e.deckImageLayout, e.deckLayout - 1);
    held[3]();
    vt::test::pumpMessagesFor (30);
    EXPECT_EQ (e.deckRenderCount, start + 2);
    EXPECT_EQ (e.deckImage.getWidth(), 1280);
    EXPECT_EQ (e.deckImageLayout, e.deckLayout);
}

TEST_F (DeckCache, DeckSceneFollowsTheLayout)
{
    auto& e = open().editor;
    const auto scene = e.renderDeckImage();
    using R = juce::Rectangle<float>;
    const std::pair<R, float> shapes[] = {
        { { 18, 494, 390, 248 }, 8.0f },   { { 404, 494, 472, 198 }, 8.0f },  { { 1076, 494, 188, 278 }, 8.0f },
        { { 886, 528, 184, 184 }, 12.0f }, { { 413, 685, 454, 136 }, -4.0f },
    };
    ASSERT_EQ (scene.shapes.size(), std::size (shapes));
    for (size_t i = 0; i < std::size (shapes); ++i)
    {
        EXPECT_EQ (scene.shapes[i].area, shapes[i].first) << "shape " << i;
        EXPECT_EQ (scene.shapes[i].weight, shapes[i].second) << "shape " << i;
        EXPECT_EQ (scene.shapes[i].ellipse, i == 3) << "shape " << i;
    }
    EXPECT_EQ (scene.area, juce::Rectangle<int> (0, 430, 1280, 422));
}
} // namespace
