#include "ui/views/ViewBackdrop.h"
#include <cmath>

namespace vt
{
namespace
{
// The picture for g's device scale, or an invalid one when it does not cover the view's parent at that scale.
juce::Image pictureFor (const ViewBackdrop::Source& source, const juce::Component& view, float scale)
{
    if (source == nullptr || view.getParentComponent() == nullptr)
        return {};
    auto picture = source (scale);
    const float ratio = (float) picture.getWidth() / (float) std::max (1, view.getParentWidth());
    return picture.isValid() && std::abs (ratio - scale) <= 0.01f ? picture : juce::Image();
}
} // namespace

ViewBackdrop::ViewBackdrop (juce::Component& v) : view (v)
{
    view.addComponentListener (this);
}

ViewBackdrop::~ViewBackdrop()
{
    view.removeComponentListener (this);
}

void ViewBackdrop::set (Source s)
{
    source = std::move (s);
    *piece = {};
    view.setOpaque (source != nullptr);
    view.repaint();
}

LiveFrame::Backdrop ViewBackdrop::at (juce::Graphics& g) const
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    LiveFrame::Backdrop under;
    under.picture = pictureFor (source, view, scale);
    under.origin = (view.getPosition().toFloat() * scale).roundToInt();
    return under;
}

void ViewBackdrop::paint (juce::Graphics& g)
{
    if (source == nullptr)
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto picture = pictureFor (source, view, scale);
    if (! picture.isValid())
    {
        g.fillAll (juce::Colours::black);
        return;
    }
    // The view's corner may fall between device pixels (at 1.25, say): the piece starts at the pixel before it and
    // is drawn back by the fraction, so that its pixels land on the device's exactly as the owner's would.
    const auto exact = view.getPosition().toFloat() * scale;
    const juce::Point<int> corner ((int) std::floor (exact.x), (int) std::floor (exact.y));
    const auto area = juce::Rectangle<int>::leftTopRightBottom (
                          corner.x, corner.y, (int) std::ceil (exact.x + (float) view.getWidth() * scale),
                          (int) std::ceil (exact.y + (float) view.getHeight() * scale))
                          .getIntersection (picture.getBounds());
    const bool covers = area.getX() == corner.x && area.getY() == corner.y
                        && (float) area.getRight() >= exact.x + (float) view.getWidth() * scale - 0.01f
                        && (float) area.getBottom() >= exact.y + (float) view.getHeight() * scale - 0.01f;
    if (! covers)
        g.fillAll (juce::Colours::black);
    if (area.isEmpty())
        return;
    auto& p = *piece;
    if (picture != p.of || area != p.area || ! p.image.isValid())
    {
        // Opaque where the owner is, which a stage view's place always is.
        p.image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics copy (p.image);
        copy.drawImageAt (picture, -area.getX(), -area.getY());
        p.of = picture;
        p.area = area;
        ++pieceCopies;
    }
    const juce::Graphics::ScopedSaveState saved (g);
    g.setOpacity (1.0f);
    g.addTransform (juce::AffineTransform::translation ((float) area.getX() - exact.x, (float) area.getY() - exact.y)
                        .scaled (1.0f / scale));
    g.drawImageAt (p.image, 0, 0);
}

void ViewBackdrop::shareWith (ViewBackdrop& other)
{
    other.piece = piece;
}

void ViewBackdrop::componentVisibilityChanged (juce::Component&)
{
    if (! view.isVisible() && piece.use_count() == 1)
        *piece = {};
}
} // namespace vt
