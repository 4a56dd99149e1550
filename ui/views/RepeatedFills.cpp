/*
 * Fills several outlines over an image for a number of rounds, working through each covered pixel
 * once instead of filling the shapes again and again. draw turns each outline into a list of runs
 * with their coverage, then blendPixels walks those lists row by row and takes a pixel through all
 * its rounds before moving to the next. The result is the same because a blend reads nothing but
 * its own pixel. The run lists, row buffer and tables outlive a call, so one object serves one
 * draw at a time.
 */
#include "ui/views/RepeatedFills.h"
#include <algorithm>
#include <limits>

namespace vt
{
namespace
{
// The runs and coverages of one region's fill, in the order the renderer visits them.
struct SpanRecorder
{
    std::vector<RepeatedFills::Span>& out;
    // The pixel and line callbacks carry only x, so the row announced last is kept here for them.
    int y = 0;

    void setEdgeTableYPos (int newY) noexcept { y = newY; }
    void handleEdgeTablePixel (int x, int level) { out.push_back ({ y, x, 1, coverage (RepeatedFills::pixelCoverage, level) }); }
    void handleEdgeTablePixelFull (int x) { out.push_back ({ y, x, 1, RepeatedFills::full }); }
    void handleEdgeTableLine (int x, int width, int level) { out.push_back ({ y, x, width, coverage (RepeatedFills::runCoverage, level) }); }
    void handleEdgeTableLineFull (int x, int width) { out.push_back ({ y, x, width, RepeatedFills::full }); }

    // Packs the kind of blend and its level into one number: level 200 keeps its kind, 300 becomes
    // full, -3 counts as 0.
    static uint16_t coverage (uint16_t kind, int level)
    {
        // A run at full coverage blends its colour unchanged: the same as a fully covered pixel.
        return level >= 255 ? RepeatedFills::full : (uint16_t) (kind | (uint16_t) std::max (level, 0));
    }
};

// One pixel through one fill, as the renderer's solid-colour filler treats it.
template <typename Pixel>
void blendOnce (Pixel& p, juce::PixelARGB colour, uint16_t op)
{
    switch (op & RepeatedFills::kindMask)
    {
        case RepeatedFills::full:
            p.blend (colour);
            break;
        case RepeatedFills::pixelCoverage:
            p.blend (colour, (juce::uint32) (op & RepeatedFills::coverageMask));
            break;
        case RepeatedFills::runCoverage:
            // The colour is this call's own copy, so scaling its alpha does not carry over into
            // the next round.
            colour.multiplyAlpha ((int) (op & RepeatedFills::coverageMask));
            if (colour.getAlpha() >= 0xff)
                p.set (colour);
            else
                p.blend (colour);
            break;
        default:
            break;
    }
}
} // namespace

void RepeatedFills::draw (juce::Image& image, const juce::Path* outlines, const juce::Colour* colours, int regions,
                          const juce::AffineTransform& transform, int rounds)
{
    jassert (regions <= maxRegions);
    // The assertion is gone in release builds; the clamp still keeps the fixed arrays within
    // bounds, dropping the surplus regions.
    regions = juce::jlimit (0, maxRegions, regions);
    if (image.getFormat() != juce::Image::RGB && image.getFormat() != juce::Image::ARGB)
        return;
    const juce::RectangleList<int> whole (image.getBounds());
    juce::PixelARGB argb[maxRegions];
    for (int r = 0; r < regions; ++r)
    {
        // Cleared before the empty-clip exit below, so that a region with nothing to draw leaves
        // no runs from an earlier call.
        spans[(size_t) r].clear();
        argb[r] = colours[r].getPixelARGB();
        // The clip and the fill of it built as a Graphics on the image builds them, so that the runs and their
        // coverages come out the same.
        juce::EdgeTable clip (whole);
        clip.clipToEdgeTable (juce::EdgeTable (clip.getMaximumBounds(), outlines[r], transform));
        if (clip.isEmpty())
            continue;
        juce::EdgeTable fill (clip.getMaximumBounds());
        fill.clipToEdgeTable (clip);
        SpanRecorder recorder { spans[(size_t) r] };
        fill.iterate (recorder);
    }
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    if (data.pixelFormat == juce::Image::RGB)
        blendPixels<juce::PixelRGB> (data, argb, regions, rounds);
    else
        blendPixels<juce::PixelARGB> (data, argb, regions, rounds);
}

template <typename Pixel>
void RepeatedFills::blendPixels (const juce::Image::BitmapData& data, const juce::PixelARGB* colours, int regions, int rounds)
{
    // The regions' ops for one pixel lie side by side, at x * maxRegions + r. The clip to the
    // image keeps x below the width.
    rowOps.assign ((size_t) (data.width * maxRegions), none);
    // Starts all false on each call, because tables filled for other colours or rounds no longer
    // hold.
    std::array<bool, 1 << maxRegions> tabled {};
    std::array<size_t, maxRegions> next {};
    for (;;)
    {
        // The next row is the lowest y still waiting in any region's list, so empty rows are
        // skipped. This needs each list in rising y; when all are used up, y keeps the maximum and
        // the loop ends.
        int y = std::numeric_limits<int>::max();
        for (int r = 0; r < regions; ++r)
            if (next[(size_t) r] < spans[(size_t) r].size())
                y = std::min (y, spans[(size_t) r][next[(size_t) r]].y);
        if (y == std::numeric_limits<int>::max())
            break;

        // Every region's op for each pixel of this row, and the runs they lie in.
        touched.clear();
        for (int r = 0; r < regions; ++r)
            for (auto& i = next[(size_t) r]; i < spans[(size_t) r].size() && spans[(size_t) r][i].y == y; ++i)
            {
                const auto& s = spans[(size_t) r][i];
                for (int x = s.x; x < s.x + s.width; ++x)
                    rowOps[(size_t) (x * maxRegions + r)] = s.op;
                touched.push_back ({ s.x, s.x + s.width });
            }
        std::sort (touched.begin(), touched.end(), [] (auto a, auto b) { return a.getStart() < b.getStart(); });

        auto* line = data.getLinePointer (y);
        // End of the pixels already handled. Runs of different regions may overlap: after 2 to 10,
        // a run from 5 to 12 starts at 10.
        int done = std::numeric_limits<int>::min();
        for (const auto run : touched)
        {
            for (int x = std::max (run.getStart(), done); x < run.getEnd(); ++x)
            {
                auto* ops = &rowOps[(size_t) (x * maxRegions)];
                auto& p = *reinterpret_cast<Pixel*> (line + x * data.pixelStride);
                int pattern = 0;
                bool whole = true;
                for (int r = 0; r < regions; ++r)
                {
                    // One bit for each region that covers the pixel fully: regions 0 and 1
                    // together give 3. A single partial coverage rules the table out.
                    if (ops[r] == full)
                        pattern |= 1 << r;
                    else if (ops[r] != none)
                        whole = false;
                }
                if (whole)
                {
                    // The blends act on each channel alone, so a table per channel maps a value to what the
                    // rounds make of it.
                    auto& table = tables[(size_t) pattern];
                    if (! tabled[(size_t) pattern])
                    {
                        // Runs the real blends on every channel value, in the same order as the
                        // slow path, so the rounding of each round is kept. With black at alpha
                        // 128 and two rounds, 200 goes to 100 and then 50.
                        for (int v = 0; v < 256; ++v)
                        {
                            Pixel q;
                            q.setARGB ((juce::uint8) v, (juce::uint8) v, (juce::uint8) v, (juce::uint8) v);
                            for (int round = 0; round < rounds; ++round)
                                for (int r = 0; r < regions; ++r)
                                    if ((pattern & (1 << r)) != 0)
                                        q.blend (colours[r]);
                            table[(size_t) v] = q.getRed();
                            table[(size_t) (256 + v)] = q.getGreen();
                            table[(size_t) (512 + v)] = q.getBlue();
                            table[(size_t) (768 + v)] = q.getAlpha();
                        }
                        tabled[(size_t) pattern] = true;
                    }
                    p.setARGB (table[(size_t) (768 + p.getAlpha())], table[p.getRed()], table[(size_t) (256 + p.getGreen())],
                               table[(size_t) (512 + p.getBlue())]);
                }
                else
                {
                    // Partial coverage takes too many values to table, so edge pixels go through
                    // every round here, regions in index order within each.
                    for (int round = 0; round < rounds; ++round)
                        for (int r = 0; r < regions; ++r)
                            blendOnce (p, colours[r], ops[r]);
                }
                // Back to none, so that the next row does not inherit this row's coverage.
                std::fill (ops, ops + maxRegions, (uint16_t) none);
            }
            done = std::max (done, run.getEnd());
        }
    }
}
} // namespace vt
