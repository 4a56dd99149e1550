/*
 * Draws antialiased shapes by measuring how far each nearby pixel centre lies from the shape and
 * turning that distance into a coverage from 0 to 255. Coordinates are multiplied by the scale
 * first, then a box around the shape is clipped to the picture so that no row or column outside it
 * is touched. Lines, discs and graphs blend straight into the pixels, whereas a polyline first
 * gathers its coverage in a mask. The pixels are mapped for reading and writing as long as the
 * object lives, since blending needs what is already there.
 */
#include "ui/views/LineRaster.h"
#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// How much of a pixel-wide window centred at d lies within [-half, half].
inline float overlap (float d, float half) noexcept
{
    // With half = 1 and d = 1.25 this gives 1 - 0.75 = 0.25. A line thinner than a pixel fades
    // instead of vanishing: half = 0.25 at d = 0 gives 0.5. The clamp turns the negative overlap
    // of a distant pixel into 0.
    return std::clamp (std::min (d + 0.5f, half) - std::max (d - 0.5f, -half), 0.0f, 1.0f);
}

// How much of a pixel-wide window centred at t lies within [0, length].
inline float overlapAlong (float t, float length) noexcept
{
    return std::clamp (std::min (t + 0.5f, length) - std::max (t - 0.5f, 0.0f), 0.0f, 1.0f);
}

// Rounds to the nearest level, so 0.5 becomes 128. The coverage must already lie within 0 to 1, or
// the narrowing cast would not keep its value.
inline uint8_t level (float coverage) noexcept { return (uint8_t) (coverage * 255.0f + 0.5f); }

// The x (as pixel index) range where a*x + b lies within (lo, hi), intersected with [from, to].
inline void narrow (float a, float b, float lo, float hi, int& from, int& to) noexcept
{
    // The measure hardly changes along the row, so dividing by a would blow up: either the whole
    // row qualifies or none of it.
    if (std::abs (a) < 1e-6f)
    {
        // An empty range is passed on as from > to. A later call can only shrink the range
        // further, so it stays empty.
        if (b <= lo || b >= hi)
            to = from - 1;
        return;
    }
    float x0 = (lo - b) / a, x1 = (hi - b) / a;
    if (x0 > x1)
        std::swap (x0, x1);
    // Rounded outwards, so a partly covered pixel is never lost; an extra one merely gets coverage
    // 0 and is skipped.
    from = std::max (from, (int) std::floor (x0));
    to = std::min (to, (int) std::ceil (x1));
}
} // namespace

LineRaster::LineRaster (juce::Image& target, float s)
    : pixels (target, juce::Image::BitmapData::readWrite), scale (s), opaque (target.getFormat() == juce::Image::RGB)
{
    // Anything but RGB is blended as ARGB, so the picture must be one of the two.
    jassert (target.getFormat() == juce::Image::ARGB || opaque);
}

// A level line of width 1 at scale 1 shows the effect of pixel centres: at y = 3.5 it fills row 3
// with 255, while at y = 3 it gives rows 2 and 3 a level of 128 each.
void LineRaster::drawLine (juce::Line<float> line, float width, juce::Colour colour) noexcept
{
    const auto a = line.getStart() * scale, b = line.getEnd() * scale;
    const float length = a.getDistanceFrom (b), half = 0.5f * width * scale;
    // Returns before the division by length below. A line without length draws nothing here,
    // whereas strokePolyline turns it into a dot.
    if (length < 1e-4f || half <= 0.0f || colour.getAlpha() == 0)
        return;
    const juce::Point<float> u ((b.x - a.x) / length, (b.y - a.y) / length), n (-u.y, u.x);
    const float reach = half + 1.0f;
    const int top = std::max (0, (int) std::floor (std::min (a.y, b.y) - reach));
    const int bottom = std::min (pixels.height - 1, (int) std::ceil (std::max (a.y, b.y) + reach));
    const int left = std::max (0, (int) std::floor (std::min (a.x, b.x) - reach));
    const int right = std::min (pixels.width - 1, (int) std::ceil (std::max (a.x, b.x) + reach));
    const auto pixel = colour.getPixelARGB();
    for (int y = top; y <= bottom; ++y)
    {
        const float dy = (float) y + 0.5f - a.y;
        int from = left, to = right;
        // Across: n.x * (x + 0.5 - a.x) + n.y * dy; along: the same with u.
        narrow (n.x, n.x * (0.5f - a.x) + n.y * dy, -half - 0.5f, half + 0.5f, from, to);
        narrow (u.x, u.x * (0.5f - a.x) + u.y * dy, -0.5f, length + 0.5f, from, to);
        if (from > to)
            continue;
        // Both measures step by a constant along the row.
        const float dx = (float) from + 0.5f - a.x;
        // Measured once at the first pixel; the loop then adds k steps by multiplication, so
        // rounding errors don't pile up along a long row.
        const float across = n.x * dx + n.y * dy, along = u.x * dx + u.y * dy;
        const auto run = [&] (auto* row) {
            for (int x = from, k = 0; x <= to; ++x, ++k)
            {
                // The product handles the corners: half covered across and half along gives 0.25,
                // level 64.
                const auto cover = level (overlap (across + (float) k * n.x, half) * overlapAlong (along + (float) k * u.x, length));
                if (cover == 255)
                    row[x].blend (pixel);
                else if (cover != 0)
                    row[x].blend (pixel, cover);
            }
        };
        // The format is settled once per row, so the inner loop runs on a concrete pixel type.
        if (opaque)
            run (reinterpret_cast<juce::PixelRGB*> (pixels.getLinePointer (y)));
        else
            run (reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y)));
    }
}

void LineRaster::fillCircle (juce::Point<float> centre, float radius, juce::Colour colour) noexcept
{
    const auto c = centre * scale;
    const float r = radius * scale;
    if (r <= 0.0f || colour.getAlpha() == 0)
        return;
    const int top = std::max (0, (int) std::floor (c.y - r - 1.0f));
    const int bottom = std::min (pixels.height - 1, (int) std::ceil (c.y + r + 1.0f));
    const int left = std::max (0, (int) std::floor (c.x - r - 1.0f));
    const int right = std::min (pixels.width - 1, (int) std::ceil (c.x + r + 1.0f));
    const auto pixel = colour.getPixelARGB();
    for (int y = top; y <= bottom; ++y)
    {
        const float dy = (float) y + 0.5f - c.y;
        auto* line = pixels.getLinePointer (y);
        for (int x = left; x <= right; ++x)
        {
            const float dx = (float) x + 0.5f - c.x;
            // The window across the rim, as for a line's edge; a disc smaller than a pixel keeps its area.
            const float inside = overlap (std::sqrt (dx * dx + dy * dy), r);
            // For r = 0.25 a pixel centred on the disc would get 0.5 from the distance alone; the
            // area caps it at about 0.196, level 50.
            blend (line, x, pixel, level (r < 0.5f ? std::min (inside, juce::MathConstants<float>::pi * r * r) : inside));
        }
    }
}

void LineRaster::strokePolyline (const juce::Point<float>* points, int count, float width, juce::Colour colour,
                                 std::vector<uint8_t>& scratch)
{
    const float half = 0.5f * width * scale;
    if (count < 1 || half <= 0.0f || colour.getAlpha() == 0)
        return;
    float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < count; ++i)
    {
        minX = std::min (minX, points[i].x), maxX = std::max (maxX, points[i].x);
        minY = std::min (minY, points[i].y), maxY = std::max (maxY, points[i].y);
    }
    const float reach = half + 1.0f;
    const int left = std::max (0, (int) std::floor (minX * scale - reach));
    const int right = std::min (pixels.width - 1, (int) std::ceil (maxX * scale + reach));
    const int top = std::max (0, (int) std::floor (minY * scale - reach));
    const int bottom = std::min (pixels.height - 1, (int) std::ceil (maxY * scale + reach));
    // Bounds wholly outside the picture end here; otherwise w or h could be negative and become a
    // huge size in the cast below.
    if (left > right || top > bottom)
        return;
    const int w = right - left + 1, h = bottom - top + 1;
    // Clears the levels of the previous call, which the maximum below would otherwise keep.
    scratch.assign ((size_t) w * (size_t) h, 0);

    // Each piece as a capsule: the pixel's distance to the piece against the half width; the union keeps the
    // largest coverage, as one fill of the whole outline would.
    for (int i = 0; i < std::max (1, count - 1); ++i)
    {
        // A single point still runs once, joined to itself: length is 0, t stays 0 and the result
        // is a disc.
        const auto a = points[i] * scale, b = points[std::min (i + 1, count - 1)] * scale;
        const float length = a.getDistanceFrom (b);
        const juce::Point<float> u = length > 1e-6f ? (b - a) / length : juce::Point<float> (1.0f, 0.0f);
        const int x0 = std::max (left, (int) std::floor (std::min (a.x, b.x) - reach));
        const int x1 = std::min (right, (int) std::ceil (std::max (a.x, b.x) + reach));
        const int y0 = std::max (top, (int) std::floor (std::min (a.y, b.y) - reach));
        const int y1 = std::min (bottom, (int) std::ceil (std::max (a.y, b.y) + reach));
        for (int y = y0; y <= y1; ++y)
        {
            // Shifted back by left, so that the mask is indexed with the picture's x.
            auto* row = scratch.data() + (size_t) (y - top) * (size_t) w - left;
            const float dy = (float) y + 0.5f - a.y;
            for (int x = x0; x <= x1; ++x)
            {
                const float dx = (float) x + 0.5f - a.x;
                // Past an end, t stops at that end, so the distance is measured to the end point
                // and the cap comes out round.
                const float t = std::clamp (u.x * dx + u.y * dy, 0.0f, length);
                const float ex = dx - u.x * t, ey = dy - u.y * t;
                const auto cover = level (overlap (std::sqrt (ex * ex + ey * ey), half));
                row[x] = std::max (row[x], cover);
            }
        }
    }

    const auto pixel = colour.getPixelARGB();
    for (int y = top; y <= bottom; ++y)
    {
        auto* line = pixels.getLinePointer (y);
        const auto* levels = scratch.data() + (size_t) (y - top) * (size_t) w - left;
        for (int x = left; x <= right; ++x)
            blend (line, x, pixel, levels[x]);
    }
}

// Needs points in order of x and one width and colour for each layer; layers beyond the fourth are
// not drawn.
void LineRaster::strokeGraph (const juce::Point<float>* points, int count, const float* widths, const juce::Colour* colours,
                              int layers, std::vector<float>& scratch) noexcept
{
    constexpr int maxLayers = 4;
    // Where a piece or its neighbour is steeper, the pieces near the column each count, as capsules.
    constexpr float gentleSlope = 0.6f;
    layers = std::min (layers, maxLayers);
    if (count < 2 || layers < 1)
        return;
    float halves[maxLayers];
    juce::PixelARGB inks[maxLayers];
    float widest = 0.0f;
    for (int l = 0; l < layers; ++l)
    {
        // A transparent layer gets half width 0, which put skips and which doesn't widen the
        // reach.
        halves[l] = colours[l].getAlpha() == 0 ? 0.0f : 0.5f * widths[l] * scale;
        inks[l] = colours[l].getPixelARGB();
        widest = std::max (widest, halves[l]);
    }
    if (widest <= 0.0f)
        return;
    // Beyond it a pixel gets no ink.
    const float reach = widest + 0.5f;

    // Each piece at pixel scale once: start, slope, the factor from a vertical distance to the line's, direction
    // and length.
    constexpr int stride = 7;
    scratch.resize ((size_t) count * stride);
    for (int i = 0; i < count; ++i)
    {
        // The last entry joins the end point to itself. It is no piece to draw, but lets piece (i
        // + 1) be read for the last real one.
        const auto a = points[i] * scale, b = points[std::min (i + 1, count - 1)] * scale;
        const float run = b.x - a.x, slope = run > 1e-4f ? (b.y - a.y) / run : 0.0f;
        const float length = a.getDistanceFrom (b);
        const juce::Point<float> u = length > 1e-6f ? (b - a) / length : juce::Point<float> (1.0f, 0.0f);
        float* p = scratch.data() + (size_t) i * stride;
        // For a slope of 0.6 the factor is about 0.857: a pixel 1 below the line is 0.857 away
        // from it.
        p[0] = a.x, p[1] = a.y, p[2] = slope, p[3] = 1.0f / std::sqrt (1.0f + slope * slope);
        p[4] = u.x, p[5] = u.y, p[6] = length;
    }
    const auto piece = [&] (int i) { return scratch.data() + (size_t) i * stride; };
    const int pieces = count - 1;
    const float startX = piece (0)[0], endX = piece (count - 1)[0];
    // Indices outside the graph count as gentle, so the first and last pieces can take the quick
    // path too.
    const auto gentle = [&] (int i) { return i < 0 || i >= pieces || std::abs (piece (i)[2]) <= gentleSlope; };
    // Layers are blended in order, so later ones lie over earlier ones.
    const auto put = [&] (int x, int row, float d) {
        auto* line = pixels.getLinePointer (row);
        for (int l = 0; l < layers; ++l)
            if (halves[l] > 0.0f)
                blend (line, x, inks[l], level (overlap (d, halves[l])));
    };

    const int left = std::max (0, (int) std::floor (startX - reach));
    const int right = std::min (pixels.width - 1, (int) std::ceil (endX + reach));
    int at = 0;
    for (int x = left; x <= right; ++x)
    {
        const float cx = (float) x + 0.5f;
        // Moves to the last piece starting at or before the column's centre. It never goes back,
        // because cx only grows and x never decreases.
        while (at < pieces - 1 && piece (at + 1)[0] <= cx)
            ++at;
        const bool beforeStart = cx < startX, afterEnd = cx > endX;
        if (! beforeStart && ! afterEnd && gentle (at - 1) && gentle (at) && gentle (at + 1))
        {
            // The distance across the piece under the column.
            const float* p = piece (at);
            const float y = p[1] + p[2] * (cx - p[0]), across = p[3];
            // Dividing by the factor turns the reach across the line into a vertical one: 2 at
            // slope 0.6 becomes about 2.33.
            const int top = std::max (0, (int) std::floor (y - reach / across));
            const int bottom = std::min (pixels.height - 1, (int) std::ceil (y + reach / across));
            for (int row = top; row <= bottom; ++row)
                put (x, row, std::abs (((float) row + 0.5f - y) * across));
            continue;
        }
        // The nearest of the pieces within reach of the column, each a capsule (which also rounds the ends).
        int first = at, last = at;
        while (first > 0 && piece (first)[0] > cx - reach)
            --first;
        while (last < pieces - 1 && piece (last + 1)[0] < cx + reach)
            ++last;
        float lowY = 1.0e9f, highY = -1.0e9f;
        for (int i = first; i <= last; ++i)
        {
            const float* p = piece (i);
            const float* q = piece (i + 1);
            const float span = q[0] - p[0];
            float y0 = p[1], y1 = q[1];
            if (span > 1e-4f)
            {
                // Only the part of the piece within reach of the column sets the rows to visit.
                // From (0, 0) to (10, 100), with cx = 5 and reach 1, that is y 40 to 60 instead of
                // 0 to 100.
                y0 = p[1] + (q[1] - p[1]) * std::clamp ((cx - reach - p[0]) / span, 0.0f, 1.0f);
                y1 = p[1] + (q[1] - p[1]) * std::clamp ((cx + reach - p[0]) / span, 0.0f, 1.0f);
            }
            lowY = std::min ({ lowY, y0, y1 });
            highY = std::max ({ highY, y0, y1 });
        }
        const int top = std::max (0, (int) std::floor (lowY - reach));
        const int bottom = std::min (pixels.height - 1, (int) std::ceil (highY + reach));
        for (int row = top; row <= bottom; ++row)
        {
            const float py = (float) row + 0.5f;
            // Squared distances are compared, leaving one square root per inked pixel. Starting at
            // the squared reach means a pixel with no piece closer is left alone.
            float nearest = reach * reach;
            for (int i = first; i <= last; ++i)
            {
                const float* p = piece (i);
                const float dx = cx - p[0], dy = py - p[1];
                const float t = std::clamp (p[4] * dx + p[5] * dy, 0.0f, p[6]);
                const float ex = dx - p[4] * t, ey = dy - p[5] * t;
                nearest = std::min (nearest, ex * ex + ey * ey);
            }
            if (nearest < reach * reach)
                put (x, row, std::sqrt (nearest));
        }
    }
}
} // namespace vt
