// A view's picture copied at device size must look as the picture resampled each frame did, and be made
// again only when the picture or the scale changes.
#include "support/GuiTestSupport.h"
#include "ui/views/DevicePicture.h"
#include <gtest/gtest.h>

namespace
{
juce::Image testPicture (juce::Colour colour)
{
    juce::Image picture (juce::Image::ARGB, 120, 70, true);
    juce::Graphics g (picture);
    g.setColour (colour);
    g.fillEllipse (10.5f, 8.25f, 63.0f, 41.0f);
    g.setColour (juce::Colours::white.withAlpha (0.4f));
    g.drawLine (0.0f, 69.0f, 119.0f, 3.0f, 1.3f);
    return picture;
}

// The picture drawn at an offset of the canvas, over a patterned background, at a window scale.
juce::Image drawn (float scale, float opacity, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image frame (juce::Image::ARGB, juce::roundToInt (160 * scale), juce::roundToInt (100 * scale), true);
    juce::Graphics g (frame);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setGradientFill ({ juce::Colours::darkblue, 0.0f, 0.0f, juce::Colours::orange, 160.0f, 100.0f, false });
    g.fillAll();
    g.setOrigin (20, 10);
    g.setOpacity (opacity);
    draw (g);
    return frame;
}

TEST (DevicePicture, LooksExactlyAsTheResampledPictureAndIsMadeOncePerPictureAndScale)
{
    const struct
    {
        float scale, opacity;
    } rows[] = { { 1.0f, 1.0f }, { 1.5f, 1.0f }, { 1.5f, 0.45f }, { 2.0f, 1.0f }, { 0.5f, 1.0f } };
    const auto picture = testPicture (juce::Colours::limegreen);
    for (const auto& row : rows)
    {
        vt::DevicePicture shown;
        const auto expected = drawn (row.scale, row.opacity, [&] (juce::Graphics& g) { g.drawImageAt (picture, 0, 0); });
        for (int frame = 0; frame < 2; ++frame)
        {
            const auto actual = drawn (row.scale, 1.0f, [&] (juce::Graphics& g) { shown.drawAt (g, picture, row.opacity); });
            // Resampling into a transparent copy first rounds a few edge pixels by one level, never more.
            EXPECT_LE (vt::test::worstDifference (expected, actual), 1) << "scale " << row.scale << " opacity " << row.opacity << " frame " << frame;
        }
        EXPECT_EQ (shown.builds, row.scale == 1.0f ? 0 : 1) << "scale " << row.scale;
    }

    vt::DevicePicture shown;
    const auto other = testPicture (juce::Colours::red);
    for (const auto& [image, scale, builds] : { std::tuple { picture, 1.5f, 1 }, std::tuple { picture, 1.5f, 1 },
                                                std::tuple { other, 1.5f, 2 }, std::tuple { other, 2.0f, 3 } })
    {
        drawn (scale, 1.0f, [&, &img = image] (juce::Graphics& g) { shown.drawAt (g, img); });
        EXPECT_EQ (shown.builds, builds) << "scale " << scale;
    }
}
} // namespace
