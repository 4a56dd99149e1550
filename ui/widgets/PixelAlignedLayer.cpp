#include "ui/widgets/PixelAlignedLayer.h"

#include <cmath>

namespace vt
{
namespace
{
// The framework keeps the renderer's transform in its protected state stack; a member pointer named through a
// derived class reads it without copying the renderer.
struct SoftwareRendererAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static constexpr auto savedStates = &SoftwareRendererAccess::stack;
};

// 1/256 px: the renderer places edges no finer.
constexpr float phaseSteps = 256.0f;

// A device translation as the whole pixel it falls in and its fraction in 1/256 px.
struct Phase
{
    int pixel, fraction;
};

Phase phaseOf (float translation)
{
    const int steps = juce::roundToInt (translation * phaseSteps);
    const int fraction = steps & 0xff;
    return { (steps - fraction) / 256, fraction };
}
} // namespace

std::optional<juce::AffineTransform> PixelAlignedLayer::deviceTransform (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (renderer == nullptr)
        return {};
    const auto t = (renderer->*SoftwareRendererAccess::savedStates)->transform.getTransform();
    if (t.mat01 != 0.0f || t.mat10 != 0.0f || t.mat00 <= 0.0f || t.mat11 <= 0.0f)
        return {};
    return t;
}

void PixelAlignedLayer::draw (juce::Graphics& g, int width, int height, bool lookChanged,
                              const std::function<void (juce::Graphics&)>& paint)
{
    const auto device = deviceTransform (g);
    if (! device || width <= 0 || height <= 0)
    {
        paint (g);
        return;
    }
    const auto px = phaseOf (device->mat02), py = phaseOf (device->mat12);
    if (lookChanged || ! image.isValid() || device->mat00 != scaleX || device->mat11 != scaleY
        || px.fraction != phaseX || py.fraction != phaseY)
    {
        scaleX = device->mat00;
        scaleY = device->mat11;
        phaseX = px.fraction;
        phaseY = py.fraction;
        // The drawing lands as it would on the device: same scale, same fraction of a pixel from the image's
        // first column and row as from the device pixel the origin falls in.
        const float fx = device->mat02 - (float) px.pixel, fy = device->mat12 - (float) py.pixel;
        image = juce::Image (juce::Image::ARGB, (int) std::ceil ((float) width * scaleX + fx) + 1,
                             (int) std::ceil ((float) height * scaleY + fy) + 1, true);
        juce::Graphics layer (image);
        layer.addTransform (juce::AffineTransform (scaleX, 0.0f, fx, 0.0f, scaleY, fy));
        paint (layer);
        ++builds;
    }
    // Back through g's transform to the device pixel the origin falls in: a whole-pixel copy.
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) px.pixel, (float) py.pixel)
                                       .followedBy (device->inverted()));
}
} // namespace vt
