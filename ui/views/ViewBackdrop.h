// What lies beneath a stage view: its owner's cached backdrop (the owner's static layers at the device scale,
// covering the owner). With one set the view is opaque and paints its own piece of that picture under its content,
// so that a repaint of the view paints nothing beneath it.
#pragma once

#include "ui/views/LiveFrame.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace vt
{
class ViewBackdrop : private juce::ComponentListener
{
public:
    // The owner's picture at a device scale; an invalid picture when it has none.
    using Source = std::function<juce::Image (float scale)>;

    explicit ViewBackdrop (juce::Component& view);
    ~ViewBackdrop() override;

    // The view is opaque exactly while a source is set.
    void set (Source source);
    bool isSet() const { return source != nullptr; }

    // The owner's picture for g's device scale with the view's top left in it (rounded to a pixel); an invalid
    // picture when none is set or the one given does not cover the owner at that scale.
    LiveFrame::Backdrop at (juce::Graphics& g) const;
    // When set: fills the view with its piece of the picture, pixel for pixel where the owner would paint it (black
    // where the picture is unknown, never what was there before).
    void paint (juce::Graphics& g);

    // Views in the same place (the stage's views) hold one piece between them, kept while the one shown changes:
    // a view switch then copies nothing out of the owner's picture. Alone, a view holds its piece only while shown.
    void shareWith (ViewBackdrop& other);

    // Pieces this view copied out so far: one per picture, scale and place.
    int pieceCopies = 0;

private:
    void componentVisibilityChanged (juce::Component&) override;

    juce::Component& view;
    Source source;
    // The piece in the frame's own format, so that a paint copies it instead of blending it.
    struct Piece
    {
        juce::Image image, of;
        juce::Rectangle<int> area;
    };
    // Shared with the views given to shareWith.
    std::shared_ptr<Piece> piece = std::make_shared<Piece>();

    JUCE_DECLARE_NON_COPYABLE (ViewBackdrop)
};
} // namespace vt
