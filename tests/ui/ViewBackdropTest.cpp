// A stage view paints its own piece of its owner's cached backdrop: the piece must land pixel for pixel where the
// owner paints that picture (also where the view's corner falls between device pixels), the view must be opaque
// exactly while a backdrop is set, and the piece is copied again only when the picture, scale or place changes.
#include "ui/views/ViewBackdrop.h"
#include <gtest/gtest.h>

namespace vt::test
{
namespace
{
constexpr int ownerWidth = 200, ownerHeight = 120;

// Every device pixel its own colour, so that a piece taken from the wrong place or resampled shows.
juce::Image numberedPicture (int w, int h, juce::uint8 blue)
{
    juce::Image picture (juce::Image::ARGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x % 251), (juce::uint8) (y % 241), (juce::uint8) (blue + x / 251), (juce::uint8) 255));
    return picture;
}

struct Owner : juce::Component
{
    Owner() { setSize (ownerWidth, ownerHeight); }

    juce::Image pictureAt (float scale)
    {
        const int w = juce::roundToInt ((float) ownerWidth * scale), h = juce::roundToInt ((float) ownerHeight * scale);
        if (picture.getWidth() != w || picture.getHeight() != h)
            picture = numberedPicture (w, h, blue);
        return picture;
    }

    // One picture pixel to one device pixel, as the editor copies its static layers.
    void paint (juce::Graphics& g) override
    {
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto layers = pictureAt (scale);
        g.addTransform (juce::AffineTransform::scale (1.0f / scale));
        g.drawImageAt (layers, 0, 0);
    }

    juce::Image picture;
    juce::uint8 blue = 40;
};

struct View : juce::Component
{
    void paint (juce::Graphics& g) override { backdrop.paint (g); }
    ViewBackdrop backdrop { *this };
};

juce::Image windowAt (juce::Component& owner, float scale)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) ownerWidth * scale),
                       juce::roundToInt ((float) ownerHeight * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    owner.paintEntireComponent (g, true);
    return image;
}

// Pixels that differ, and the first of them.
std::pair<int, juce::Point<int>> differences (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    juce::Point<int> first { -1, -1 };
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y) && count++ == 0)
                first = { x, y };
    return { count, first };
}
} // namespace

TEST (ViewBackdrop, OpaqueViewShowsTheOwnersPicturePixelForPixel)
{
    Owner owner;
    View view;
    owner.addAndMakeVisible (view);
    view.setBounds (15, 9, 120, 70);
    // 1.25 puts the view's corner at (18.75, 11.25) device pixels.
    for (float scale : { 1.0f, 1.25f, 1.5f, 2.0f })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        view.backdrop.set (nullptr);
        ASSERT_FALSE (view.isOpaque());
        const auto ownerAlone = windowAt (owner, scale);

        view.backdrop.set ([&owner] (float s) { return owner.pictureAt (s); });
        ASSERT_TRUE (view.isOpaque());
        // Opaque, the view alone shows beneath it: the owner is not painted there.
        const auto withView = windowAt (owner, scale);
        const auto [count, first] = differences (ownerAlone, withView);
        EXPECT_EQ (count, 0) << "first at " << first.toString();
    }
}

TEST (ViewBackdrop, PieceIsCopiedOncePerPictureScaleAndPlace)
{
    Owner owner;
    View view;
    owner.addAndMakeVisible (view);
    view.setBounds (15, 9, 120, 70);
    view.backdrop.set ([&owner] (float s) { return owner.pictureAt (s); });
    const struct
    {
        const char* change;
        std::function<void()> apply;
        float scale;
        int copies; // so far, after two paints
    } rows[] = {
        { "first paint", [] {}, 1.5f, 1 },
        { "nothing", [] {}, 1.5f, 1 },
        { "new picture", [&owner] { owner.picture = {}, owner.blue = 90; }, 1.5f, 2 },
        { "scale", [] {}, 1.0f, 3 },
        { "place", [&view] { view.setTopLeftPosition (16, 9); }, 1.0f, 4 },
        { "hidden and shown again", [&view] { view.setVisible (false), view.setVisible (true); }, 1.0f, 5 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.change);
        row.apply();
        for (int paint = 0; paint < 2; ++paint)
        {
            // The owner paints its picture one to one, so the window must be that picture.
            const auto window = windowAt (owner, row.scale);
            juce::Image expected (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
            juce::Graphics (expected).drawImageAt (owner.pictureAt (row.scale), 0, 0);
            EXPECT_EQ (differences (expected, window).first, 0) << "paint " << paint;
        }
        EXPECT_EQ (view.backdrop.pieceCopies, row.copies);
    }
}

// The stage's views take turns in one place: a switch from one to the other shows the same pixels without copying
// a piece again, while a view alone still lets go of its piece when hidden.
TEST (ViewBackdrop, ViewsSharingAPlaceCopyOnePieceBetweenThem)
{
    Owner owner;
    View first, second, alone;
    for (auto* view : { &first, &second, &alone })
    {
        owner.addChildComponent (view);
        view->setBounds (15, 9, 120, 70);
        view->backdrop.set ([&owner] (float s) { return owner.pictureAt (s); });
    }
    first.backdrop.shareWith (second.backdrop);
    juce::Image expected (juce::Image::RGB, 300, 180, true);
    juce::Graphics (expected).drawImageAt (owner.pictureAt (1.5f), 0, 0);

    const struct
    {
        const char* shown;
        View* view;
        int firstCopies, secondCopies, aloneCopies;
    } rows[] = {
        { "first", &first, 1, 0, 0 },
        { "second", &second, 1, 0, 0 },
        { "first again", &first, 1, 0, 0 },
        { "alone", &alone, 1, 0, 1 },
        { "alone again after the first", &first, 1, 0, 1 },
        { "alone, its piece let go", &alone, 1, 0, 2 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.shown);
        for (auto* view : { &first, &second, &alone })
            view->setVisible (view == row.view);
        EXPECT_EQ (differences (expected, windowAt (owner, 1.5f)).first, 0);
        EXPECT_EQ (first.backdrop.pieceCopies, row.firstCopies);
        EXPECT_EQ (second.backdrop.pieceCopies, row.secondCopies);
        EXPECT_EQ (alone.backdrop.pieceCopies, row.aloneCopies);
    }
}

TEST (ViewBackdrop, PictureThatDoesNotCoverTheOwnerLeavesBlackNotWhatWasThere)
{
    Owner owner;
    View view;
    owner.addAndMakeVisible (view);
    view.setBounds (15, 9, 120, 70);
    // The picture made for another scale.
    view.backdrop.set ([&owner] (float) { return owner.pictureAt (1.0f); });
    juce::Image image (juce::Image::RGB, 300, 180, false);
    image.clear (image.getBounds(), juce::Colours::white);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (1.5f));
        owner.paintEntireComponent (g, true);
    }
    EXPECT_EQ (image.getPixelAt (40, 30), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (200, 110), juce::Colours::black);
}
} // namespace vt::test
