/*
 * Renders a softly lit, embossed picture of a scene by building a height field and shading its
 * slopes. Outline and shapes are first rasterised to coverage between 0 and 1; the blurred shapes,
 * a plateau, a rim along the outline's top edge and a drop towards the floor then add up to the
 * field. A wider blur of the finished field supplies occlusion, and the outline's coverage becomes
 * the alpha. Scene lengths are multiplied by the scale to get pixels, while heights stay in scene
 * units. The order matters: blurring works in place, so whatever needs the sharp values must read
 * them first.
 */
#include "editor/GlowRendering.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace vt
{
namespace
{
// Columns blurred together, so the vertical pass reads and writes whole cache lines.
constexpr int columnBlock = 16;

// A running box sum over 2r + 1 samples of a contiguous line, edge samples repeated past the ends.
void boxLine (const float* src, float* dst, int n, int r)
{
    // The source and destination must be different buffers, because samples leaving the window are
    // read after their positions have been written. The double sum keeps rounding errors from
    // building up along the line. For 3, 6, 9 and r = 1 the sums are 12, 18 and 24, giving 4, 6
    // and 8.
    const double norm = 2.0 * r + 1.0;
    double sum = 0.0;
    for (int k = -r; k <= r; ++k)
        sum += src[std::clamp (k, 0, n - 1)];
    dst[0] = (float) (sum / norm);
    for (int i = 1; i < n; ++i)
    {
        sum += src[std::min (i + r, n - 1)] - src[std::max (i - 1 - r, 0)];
        dst[i] = (float) (sum / norm);
    }
}

// Exactly byte / 255 for every byte, without a division per pixel.
const std::array<float, 256>& byteFractions()
{
    static const auto table = []
    {
        std::array<float, 256> t {};
        for (int i = 0; i < 256; ++i)
            t[(size_t) i] = (float) i / 255.0f;
        return t;
    }();
    return table;
}

std::vector<float> coverageOf (int width, int height, const std::function<void (juce::Graphics&)>& fill)
{
    // One spare column and row: the software renderer leaves the last column of a mask just short of full.
    juce::Image mask (juce::Image::SingleChannel, width + 1, height + 1, true, juce::SoftwareImageType());
    {
        // The inner scope ends the drawing context before the mask's pixels are read below.
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        fill (g);
    }
    const auto& fraction = byteFractions();
    std::vector<float> out ((size_t) width * (size_t) height);
    const juce::Image::BitmapData data (mask, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
    {
        const auto* line = data.getLinePointer (y);
        auto* row = out.data() + (size_t) y * (size_t) width;
        for (int x = 0; x < width; ++x)
            row[x] = fraction[line[x * data.pixelStride]];
    }
    return out;
}

// The part of the image a shape can reach once blurred: three rounds of a box of radius r spread it by 3r.
juce::Rectangle<int> reachOf (const GlowShape& shape, const juce::AffineTransform& transform, int radius, int width,
                              int height)
{
    // The two extra pixels are a margin beyond the spread: radius 4 grows the bounds by 14. The
    // result is empty when the shape cannot reach the image, and the caller then skips it.
    return shape.area.transformedBy (transform)
        .getSmallestIntegerContainer()
        .expanded (3 * radius + 2)
        .getIntersection ({ width, height });
}

int blurRadius (float sigma)
{
    // Three boxes of radius r have a combined variance of r * (r + 1), a deviation of nearly r +
    // 0.5, hence the half taken off: sigma 4.5 gives r = 4 and a deviation of about 4.47. The
    // minimum of 1 means even a zero sigma blurs a little.
    return std::max (1, (int) std::nearbyint (sigma - 0.5f));
}

// x^60 by squaring; flat ground compares two results of this same function, so its difference stays 0.
float power60 (float x)
{
    const float x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8, x32 = x16 * x16;
    return x32 * x16 * x8 * x4;
}

juce::Colour rowColour (const GlowScene& scene, int y, float scale)
{
    // The row's centre is converted to scene units below the area's top, and colourEndY is made
    // relative to the same top. Rows past it keep the bottom colour; the minimum of 1 prevents a
    // division by zero.
    const float t = std::clamp (
        ((float) y + 0.5f) / scale / std::max (1.0f, scene.colourEndY - (float) scene.area.getY()), 0.0f, 1.0f);
    return scene.topColour.interpolatedWith (scene.bottomColour, t);
}

struct Direction
{
    float x, y, z;

    Direction normalised() const
    {
        // The vector must not be zero; the callers here all pass a positive z.
        const float length = std::sqrt (x * x + y * y + z * z);
        return { x / length, y / length, z / length };
    }
    float dot (const Direction& o) const { return x * o.x + y * o.y + z * o.z; }
};

juce::uint8 roundedByte (float v)
{
    // Clamping comes before the cast because an added glint can lift a channel past 255.
    return (juce::uint8) std::clamp (std::nearbyint (v), 0.0f, 255.0f);
}
} // namespace

juce::Point<int> glowImageSize (const GlowScene& scene, float scale)
{
    // At least one pixel each way, so an empty area still yields a valid image and the edge
    // lookups have a sample to clamp to.
    return { std::max (1, juce::roundToInt ((float) scene.area.getWidth() * scale)),
             std::max (1, juce::roundToInt ((float) scene.area.getHeight() * scale)) };
}

void blurField (float* field, int width, int height, float sigma)
{
    if (width <= 0 || height <= 0)
        return;
    // Three box rounds approximate a Gaussian at a cost per pixel that does not grow with sigma.
    // Callers size their windows with the same blurRadius, so the two must stay in step.
    const int r = blurRadius (sigma);
    std::vector<float> line ((size_t) std::max (width, height));
    // Holds up to 16 columns transposed, each one contiguous, as boxLine expects.
    std::vector<float> block ((size_t) height * columnBlock);

    for (int round = 0; round < 3; ++round)
    {
        for (int y = 0; y < height; ++y)
        {
            float* row = field + (size_t) y * (size_t) width;
            std::copy (row, row + width, line.data());
            boxLine (line.data(), row, width, r);
        }
        for (int x0 = 0; x0 < width; x0 += columnBlock)
        {
            // The last block may be narrower: a width of 40 is handled as 16, 16 and 8 columns.
            const int cols = std::min (columnBlock, width - x0);
            for (int y = 0; y < height; ++y)
            {
                const float* src = field + (size_t) y * (size_t) width + x0;
                for (int c = 0; c < cols; ++c)
                    block[(size_t) c * (size_t) height + (size_t) y] = src[c];
            }
            for (int c = 0; c < cols; ++c)
            {
                float* column = block.data() + (size_t) c * (size_t) height;
                boxLine (column, line.data(), height, r);
                std::copy (line.data(), line.data() + height, column);
            }
            for (int y = 0; y < height; ++y)
            {
                float* dst = field + (size_t) y * (size_t) width + x0;
                for (int c = 0; c < cols; ++c)
                    dst[c] = block[(size_t) c * (size_t) height + (size_t) y];
            }
        }
    }
}

std::vector<float> coverageTopEdge (const std::vector<float>& coverage, int width, int height)
{
    // Columns where no crossing is found keep the image height, which places their edge below the
    // last row.
    std::vector<float> edge ((size_t) width, (float) height);
    for (int x = 0; x < width; ++x)
        for (int y = 1; y < height; ++y)
        {
            const float c = coverage[(size_t) y * (size_t) width + (size_t) x];
            if (c >= 0.5f)
            {
                const float above = coverage[(size_t) (y - 1) * (size_t) width + (size_t) x];
                // Interpolates where coverage crosses one half between the two rows: 0.2 above and
                // 0.8 at row 10 give 10 - 0.3 / 0.6 = 9.5. This fraction keeps the rim from
                // stepping by whole pixels.
                edge[(size_t) x] = (float) y - (c - 0.5f) / std::max (c - above, 0.001f);
                break;
            }
        }
    return edge;
}

std::vector<float> pathCoverage (const juce::Path& path, const juce::AffineTransform& transform, int width, int height)
{
    return coverageOf (width, height,
                       [&] (juce::Graphics& g)
                       {
                           g.fillPath (path, transform);
                       });
}

std::vector<float> shapeCoverage (const GlowShape& shape, const juce::AffineTransform& transform, float scale,
                                  int width, int height)
{
    // The transform has already scaled the rectangle, but the corner radius is still in scene
    // units and is scaled separately.
    const auto r = shape.area.transformedBy (transform);
    return coverageOf (width, height,
                       [&] (juce::Graphics& g)
                       {
                           if (shape.ellipse)
                               g.fillEllipse (r);
                           else
                               g.fillRoundedRectangle (r, shape.corner * scale);
                       });
}

juce::Image renderGlowImage (const GlowScene& scene, float scale)
{
    const auto size = glowImageSize (scene, scale);
    const int W = size.x, H = size.y;
    const auto n = (size_t) W * (size_t) H;
    // Moves the area's corner to the origin before scaling: with the area at x = 50 and scale 1.5,
    // scene x = 70 lands on pixel 30.
    const auto T =
        juce::AffineTransform::translation ((float) -scene.area.getX(), (float) -scene.area.getY()).scaled (scale);
    auto at = [W] (int x, int y)
    {
        return (size_t) y * (size_t) W + (size_t) x;
    };

    const auto C = pathCoverage (scene.outline, T, W, H);

    // Each shape is rasterised and blurred only over the part of the image its blur can reach: outside it the
    // field is zero, and a zero edge sample repeated past the window adds exactly what the zeros beyond it would.
    std::vector<float> G (n, 0.0f), U (n, 0.0f);
    for (const auto& shape : scene.shapes)
    {
        const float sigma = shape.blur * scale;
        const auto reach = reachOf (shape, T, blurRadius (sigma), W, H);
        if (reach.isEmpty())
            continue;
        const int w = reach.getWidth(), h = reach.getHeight();
        // Shifts the drawing so that the window's own corner becomes pixel 0, 0; the results are
        // added back at the reach offset.
        const auto local = T.translated ((float) -reach.getX(), (float) -reach.getY());
        auto M = shapeCoverage (shape, local, scale, w, h);
        // The sharp mask must be gathered before blurField overwrites it. Capping the sum at 1
        // makes overlapping shapes one level plateau, and shapes without a positive weight stay
        // out of it.
        for (int y = 0; y < h; ++y)
        {
            const float* m = M.data() + (size_t) y * (size_t) w;
            float* u = U.data() + at (reach.getX(), reach.getY() + y);
            if (shape.weight > 0.0f)
                for (int x = 0; x < w; ++x)
                    u[x] = std::min (1.0f, u[x] + m[x]);
        }
        blurField (M.data(), w, h, sigma);
        for (int y = 0; y < h; ++y)
        {
            const float* m = M.data() + (size_t) y * (size_t) w;
            float* field = G.data() + at (reach.getX(), reach.getY() + y);
            for (int x = 0; x < w; ++x)
                field[x] += m[x] * shape.weight;
        }
    }
    blurField (U.data(), W, H, scene.plateauBlur * scale);
    for (size_t i = 0; i < n; ++i)
        G[i] += U[i] * scene.plateauWeight;

    const auto edge = coverageTopEdge (C, W, H);
    // Averages the edge over three scene units to either side, so small kinks in the outline do
    // not show as streaks in the rim. At scale 1.5 this is 5 pixels each way, 11 samples in all.
    const int smooth = (int) std::lround (3.0f * scale);
    std::vector<float> smoothEdge ((size_t) W);
    for (int x = 0; x < W; ++x)
    {
        float sum = 0.0f;
        for (int k = -smooth; k <= smooth; ++k)
            sum += edge[(size_t) std::clamp (x + k, 0, W - 1)];
        smoothEdge[(size_t) x] = sum / (float) (2 * smooth + 1);
    }

    const float floorRow = ((float) scene.floorY - (float) scene.area.getY()) * scale;
    for (int y = 0; y < H; ++y)
    {
        // Rows at or below the floor count as height 0 and get the full floorDepth; above it the
        // drop fades exponentially.
        const float above = std::max (0.0f, (floorRow - (float) y) / scale);
        const float floorDrop = scene.floorDepth * std::exp (-above / scene.floorFall);
        for (int x = 0; x < W; ++x)
        {
            const float d = ((float) y - smoothEdge[(size_t) x]) / scale;
            // Past 20 rise lengths 1 - exp(-d / rise) is 1.0f exactly; skipping it also avoids expf's slow underflow.
            const float rise = d / scene.rimRise;
            // The rim starts at zero on the edge, climbs over rimRise and dies away over rimFall;
            // above the edge there is none.
            const float rim = d < 0.0f ? 0.0f
                                       : scene.rimHeight * (rise > 20.0f ? 1.0f : 1.0f - std::exp (-rise)) *
                                             std::exp (-d / scene.rimFall);
            G[at (x, y)] += rim - floorDrop;
        }
    }

    // The gain is applied before the copy, so the sharp and blurred fields compared for occlusion
    // share one scale.
    for (auto& v : G)
        v *= scene.gain;
    auto O = G;
    blurField (O.data(), W, H, scene.occlusionBlur * scale);

    const auto light = Direction { -0.35f, -0.75f, 0.56f }.normalised();
    // The halfway vector between the light and a viewer looking straight down the z axis, used for
    // the specular term.
    const auto half = Direction { light.x, light.y, light.z + 1.0f }.normalised();
    // Brightness of level ground, whose normal is 0, 0, 1. Dividing by it gives level ground a
    // shade of 1, so without occlusion it keeps the row colour unchanged.
    const float flat = 0.3f + 0.7f * light.z;
    const float flatSpecular = power60 (half.z);

    juce::Image image (juce::Image::ARGB, W, H, true, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < H; ++y)
    {
        const auto base = rowColour (scene, y, scale);
        const float baseRgb[] = { (float) base.getRed(), (float) base.getGreen(), (float) base.getBlue() };
        const int up = std::max (y - 1, 0), down = std::min (y + 1, H - 1);
        for (int x = 0; x < W; ++x)
        {
            const float cover = C[at (x, y)];
            // Skipped pixels stay transparent because the image was created cleared.
            if (cover <= 0.0f)
                continue;
            // The neighbours are two pixels apart, so half their difference times the scale is the
            // slope per scene unit: at scale 2 a difference of 3 is a slope of 3. The relief
            // therefore looks alike at different scales.
            const float gx = (G[at (std::min (x + 1, W - 1), y)] - G[at (std::max (x - 1, 0), y)]) * 0.5f * scale;
            const float gy = (G[at (x, down)] - G[at (x, up)]) * 0.5f * scale;
            const auto normal = Direction { -gx, -gy, 1.0f }.normalised();
            const float diffuse = std::max (0.0f, normal.dot (light));
            const float shade = (0.3f + 0.7f * diffuse) / flat;
            const float specular = std::max (0.0f, power60 (std::max (0.0f, normal.dot (half))) - flatSpecular);
            // A pixel lower than its blurred surroundings lies in a hollow and is darkened, by a
            // quarter at most: 4 units lower gives 0.1.
            const float occlusion = 0.25f * std::clamp ((O[at (x, y)] - G[at (x, y)]) / 10.0f, 0.0f, 1.0f);
            float f = (1.0f - occlusion) * shade;
            // Only darkening is scaled, highlights keep their strength: f = 0.8 with a
            // shadowStrength of 0.5 becomes 0.9.
            if (f < 1.0f)
                f = 1.0f - (1.0f - f) * scene.shadowStrength;
            const float glint = specular * 0.5f * 255.0f;

            juce::PixelARGB pixel;
            pixel.setARGB (cover >= 1.0f ? (juce::uint8) 255 : roundedByte (cover * 255.0f),
                           roundedByte (f * baseRgb[0] + glint), roundedByte (f * baseRgb[1] + glint),
                           roundedByte (f * baseRgb[2] + glint));
            // Must follow setting the plain colour, since an ARGB image stores its channels
            // multiplied by alpha.
            pixel.premultiply();
            reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))->set (pixel);
        }
    }
    return image;
}
} // namespace vt
