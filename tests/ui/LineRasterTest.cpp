// The views' own line drawing must put down what the framework's drawLine and strokePath put down: the same
// ink in the same place, each pixel within a few levels.
#include "ui/views/LineRaster.h"
#include <gtest/gtest.h>

namespace
{
struct Difference
{
    int worst = 0;         // largest difference of one channel of one pixel, in levels
    double inkRatio = 1.0; // total alpha drawn by the raster over that drawn by the framework
};

Difference compare (const juce::Image& expected, const juce::Image& actual)
{
    Difference d;
    double inkExpected = 0.0, inkActual = 0.0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            // Premultiplied, as blended: a nearly clear pixel's colour means nothing.
            const auto a = expected.getPixelAt (x, y).getPixelARGB(), b = actual.getPixelAt (x, y).getPixelARGB();
            d.worst = std::max ({ d.worst, std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                                  std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
            inkExpected += a.getAlpha();
            inkActual += b.getAlpha();
        }
    d.inkRatio = inkExpected > 0.0 ? inkActual / inkExpected : (inkActual > 0.0 ? 2.0 : 1.0);
    return d;
}

// A backdrop that shows what blending over existing pixels does.
juce::Image backdrop (float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (120 * scale), juce::roundToInt (80 * scale), true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0x80203060));
    g.fillRect (0, 0, image.getWidth(), image.getHeight() / 2);
    return image;
}

juce::Image byFramework (float scale, const std::function<void (juce::Graphics&)>& draw)
{
    auto image = backdrop (scale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    draw (g);
    return image;
}

juce::Image byRaster (float scale, const std::function<void (vt::LineRaster&)>& draw)
{
    auto image = backdrop (scale);
    vt::LineRaster raster (image, scale);
    draw (raster);
    return image;
}
} // namespace

TEST (LineRaster, LinesPutDownTheFrameworksInkInTheSamePlace)
{
    const struct Row
    {
        juce::Line<float> line;
        float width, scale;
        juce::Colour colour;
    } rows[] = {
        { { 10.0f, 20.0f, 100.0f, 20.0f }, 1.3f, 1.0f, juce::Colour (0xffffb3f5) },         // level, on the grid
        { { 10.3f, 20.6f, 100.2f, 20.6f }, 1.3f, 1.0f, juce::Colour (0xffffb3f5) },         // level, between rows
        { { 40.4f, 5.2f, 40.4f, 70.7f }, 2.8f, 1.5f, juce::Colour (0xc0a0ffd0) },           // upright, fat
        { { 5.0f, 5.0f, 90.0f, 70.0f }, 1.2f, 1.0f, juce::Colours::white.withAlpha (0.6f) },  // diagonal
        { { 60.0f, 40.0f, 72.5f, 37.1f }, 1.6f, 1.5f, juce::Colour (0xff7f5cff) },          // short, as a trail piece
        { { 30.0f, 70.0f, 33.0f, 10.0f }, 1.2f, 2.0f, juce::Colours::orange.withAlpha (0.3f) },
        { { 50.0f, 50.0f, 50.0f, 50.0f }, 2.0f, 1.0f, juce::Colours::white },                // nothing to draw
    };
    for (const auto& row : rows)
    {
        const auto expected = byFramework (row.scale, [&] (juce::Graphics& g) {
            g.setColour (row.colour);
            g.drawLine (row.line, row.width);
        });
        const auto actual = byRaster (row.scale, [&] (vt::LineRaster& r) { r.drawLine (row.line, row.width, row.colour); });
        const auto d = compare (expected, actual);
        const auto name = row.line.getStart().toString() + " to " + row.line.getEnd().toString() + " width "
                          + juce::String (row.width) + " scale " + juce::String (row.scale);
        // Level and upright lines are exact but for rounding; slanted ones spread their edge pixels a little.
        EXPECT_LE (d.worst, 16) << name;
        EXPECT_NEAR (d.inkRatio, 1.0, 0.01) << name;
    }
}

TEST (LineRaster, PolylinesAreOneStrokeWithRoundJointsAndEnds)
{
    std::vector<juce::Point<float>> wave;
    for (int i = 0; i <= 60; ++i)
        wave.emplace_back (4.0f + 1.8f * (float) i, 40.0f + 22.0f * std::sin (0.19f * (float) i));
    const std::vector<juce::Point<float>> corner { { 20.0f, 60.0f }, { 60.0f, 15.0f }, { 100.0f, 60.0f } };
    const std::vector<juce::Point<float>> flat { { 10.0f, 30.5f }, { 55.0f, 30.5f }, { 110.0f, 30.5f } };
    const struct Row
    {
        const char* name;
        const std::vector<juce::Point<float>>& points;
        float width, scale;
        juce::Colour colour;
    } rows[] = {
        { "wave thin", wave, 1.2f, 1.0f, juce::Colour (0xffe0c0ff) },
        { "wave fat and faint", wave, 3.5f, 1.5f, juce::Colour (0xffe0c0ff).withAlpha (0.2f) },
        { "corner", corner, 3.5f, 1.0f, juce::Colours::white.withAlpha (0.3f) },
        { "flat through a joint", flat, 1.2f, 1.5f, juce::Colours::white },
    };
    std::vector<uint8_t> scratch;
    for (const auto& row : rows)
    {
        const auto expected = byFramework (row.scale, [&] (juce::Graphics& g) {
            juce::Path path;
            path.startNewSubPath (row.points.front());
            for (size_t k = 1; k < row.points.size(); ++k)
                path.lineTo (row.points[k]);
            g.setColour (row.colour);
            g.strokePath (path, juce::PathStrokeType (row.width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        });
        const auto actual = byRaster (row.scale, [&] (vt::LineRaster& r) {
            r.strokePolyline (row.points.data(), (int) row.points.size(), row.width, row.colour, scratch);
        });
        const auto d = compare (expected, actual);
        // A faint fat stroke laid down piece by piece would show a bead at every joint, far over these bounds.
        EXPECT_LE (d.worst, 32) << row.name;
        EXPECT_NEAR (d.inkRatio, 1.0, 0.01) << row.name;
    }
}

TEST (LineRaster, CirclesPutDownTheFrameworksInkInTheSamePlace)
{
    const struct Row
    {
        juce::Point<float> centre;
        float radius, scale;
        juce::Colour colour;
    } rows[] = {
        { { 40.0f, 40.0f }, 11.0f, 1.0f, juce::Colour (0xffffe3fb).withAlpha (0.06f) },
        { { 40.3f, 39.6f }, 6.5f, 1.5f, juce::Colour (0xffffe3fb).withAlpha (0.14f) },
        { { 71.7f, 20.2f }, 3.5f, 1.0f, juce::Colour (0xffffe3fb).withAlpha (0.5f) },
        { { 10.5f, 60.5f }, 1.8f, 1.5f, juce::Colours::white },
        { { 90.2f, 50.9f }, 0.3f, 1.0f, juce::Colours::white },
    };
    for (const auto& row : rows)
    {
        const auto expected = byFramework (row.scale, [&] (juce::Graphics& g) {
            g.setColour (row.colour);
            g.fillEllipse (juce::Rectangle<float> (2.0f * row.radius, 2.0f * row.radius).withCentre (row.centre));
        });
        const auto actual = byRaster (row.scale, [&] (vt::LineRaster& r) { r.fillCircle (row.centre, row.radius, row.colour); });
        const auto d = compare (expected, actual);
        const auto name = row.centre.toString() + " radius " + juce::String (row.radius) + " scale " + juce::String (row.scale);
        // A dot smaller than a pixel lands on one pixel or spreads over two: the same ink either way.
        EXPECT_LE (d.worst, row.radius < 1.0f ? 32 : 24) << name;
        EXPECT_NEAR (d.inkRatio, 1.0, 0.01) << name;
    }
}

// A smooth graph's layers stroked column by column put down what stroking each layer over the whole polyline puts
// down, as the framework's strokes do, at every scale, up to and beyond the image's edges.
TEST (LineRaster, GraphLayersAreTheSameStrokesTakenColumnByColumn)
{
    const auto wave = [] (float x0, float step, float height, float turn, int n) {
        std::vector<juce::Point<float>> points;
        for (int i = 0; i <= n; ++i)
            points.emplace_back (x0 + step * (float) i, 40.0f + height * std::sin (turn * (float) i));
        return points;
    };
    const struct Row
    {
        const char* name;
        std::vector<juce::Point<float>> points;
        float scale;
    } rows[] = {
        { "wave", wave (4.0f, 1.8f, 22.0f, 0.19f, 60), 1.0f },
        { "wave", wave (4.0f, 1.8f, 22.0f, 0.19f, 60), 1.5f },
        { "lane wave, a point every two pixels", wave (6.0f, 2.0f, 9.0f, 0.09f, 52), 1.5f },
        { "flat", wave (10.0f, 5.0f, 0.0f, 0.0f, 20), 1.25f },
        { "beyond the edges", wave (-9.0f, 2.0f, 45.0f, 0.12f, 70), 2.0f },
    };
    const float widths[] = { 3.5f, 1.2f };
    const juce::Colour colours[] = { juce::Colour (0xffe0c0ff).withAlpha (0.2f), juce::Colour (0xfff0e0ff).withAlpha (0.8f) };
    std::vector<uint8_t> scratch;
    std::vector<float> pieces;
    for (const auto& row : rows)
    {
        const auto name = juce::String (row.name) + " at scale " + juce::String (row.scale);
        const auto byPolyline = byRaster (row.scale, [&] (vt::LineRaster& r) {
            for (int l = 0; l < 2; ++l)
                r.strokePolyline (row.points.data(), (int) row.points.size(), widths[l], colours[l], scratch);
        });
        const auto byFrameworkStrokes = byFramework (row.scale, [&] (juce::Graphics& g) {
            juce::Path path;
            path.startNewSubPath (row.points.front());
            for (size_t k = 1; k < row.points.size(); ++k)
                path.lineTo (row.points[k]);
            for (int l = 0; l < 2; ++l)
            {
                g.setColour (colours[l]);
                g.strokePath (path, juce::PathStrokeType (widths[l], juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }
        });
        const auto actual = byRaster (row.scale, [&] (vt::LineRaster& r) {
            r.strokeGraph (row.points.data(), (int) row.points.size(), widths, colours, 2, pieces);
        });
        // Measured across the piece, a gently running line's edge pixels differ from the capsules' by a few levels.
        for (const auto& [against, expected, worst] : { std::tuple { "polyline strokes", &byPolyline, 12 },
                                                         { "framework's strokes", &byFrameworkStrokes, 32 } })
        {
            const auto d = compare (*expected, actual);
            EXPECT_LE (d.worst, worst) << name << " against the " << against;
            EXPECT_NEAR (d.inkRatio, 1.0, 0.01) << name << " against the " << against;
        }
    }
}
