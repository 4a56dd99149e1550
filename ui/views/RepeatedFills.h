#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>
#include <cstdint>
#include <vector>

namespace vt
{
// Clip regions filled with their colours in turn, the whole sequence repeated a number of rounds, to the pixel as
// Graphics::reduceClipRegion and fillAll draw them with the software renderer, but in one pass over the pixels:
// a pixel that every region covering it covers fully takes the rounds' result from a table per channel.
// Keeps its scratch between calls; message thread only.
class RepeatedFills
{
public:
    static constexpr int maxRegions = 3;

    // outlines and colours hold `regions` entries (at most maxRegions); images of other formats than RGB and
    // ARGB are left alone.
    void draw (juce::Image& image, const juce::Path* outlines, const juce::Colour* colours, int regions,
               const juce::AffineTransform& transform, int rounds);

    // What the software renderer does to one pixel when it fills a region: a full blend, a blend at the pixel's
    // coverage, or a blend of a run's colour times its coverage.
    enum : uint16_t
    {
        none = 0,
        pixelCoverage = 0x100,
        runCoverage = 0x200,
        full = 0x300,
        kindMask = 0x300,
        coverageMask = 0xff,
    };

    struct Span
    {
        int y, x, width;
        uint16_t op;
    };

private:
    template <typename Pixel>
    void blendPixels (const juce::Image::BitmapData& data, const juce::PixelARGB* colours, int regions, int rounds);

    std::array<std::vector<Span>, maxRegions> spans;
    std::vector<uint16_t> rowOps;           // maxRegions per pixel of one row
    std::vector<juce::Range<int>> touched;  // the runs of one row
    std::array<std::array<uint8_t, 4 * 256>, 1 << maxRegions> tables;
};
} // namespace vt
