// A rotary knob's fixed parts come from an image in device pixels: at every size, window scale, value and
// sub-pixel origin it must look as the face drawn from scratch, and a change of colours, enablement, scale or
// phase must make the image again, never show the old one.
#include "support/GuiTestSupport.h"
#include "ui/look/ZavikLook.h"
#include "ui/widgets/ZavikKnob.h"

#include <gtest/gtest.h>

namespace
{
using vt::ZavikKnob;
using namespace vt::test;

juce::AudioProcessorValueTreeState::ParameterLayout faceLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> ("gain", "Gain", juce::NormalisableRange<float> (-10.0f, 10.0f, 0.01f),
                                                             0.0f, juce::AudioParameterFloatAttributes().withLabel ("dB")));
    return layout;
}

// Where the knob lands: the window's scale and the knob's origin in device pixels (whole and fraction).
struct Placement
{
    float scale;
    juce::Point<float> origin;
};

// The knob painted over a patterned backdrop, its rotary face's fixed parts from the image or from scratch.
juce::Image render (ZavikKnob& knob, Placement at, bool cached)
{
    juce::Image frame (juce::Image::ARGB, (int) std::ceil ((float) knob.getWidth() * at.scale + at.origin.x) + 2,
                       (int) std::ceil ((float) knob.getHeight() * at.scale + at.origin.y) + 2, true);
    juce::Graphics g (frame);
    g.setGradientFill ({ juce::Colour (0xff1b1530), 0.0f, 0.0f, juce::Colour (0xff6a5a8c), (float) frame.getWidth(),
                         (float) frame.getHeight(), false });
    g.fillAll();
    g.addTransform (juce::AffineTransform::scale (at.scale).translated (at.origin));
    knob.getFace().cacheFixedParts = cached;
    knob.paintEntireComponent (g, true);
    return frame;
}

int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}

// Composing the fixed parts over a transparent image first rounds antialiased edges by a level or two; a face
// drawn at another phase or from a stale look differs by tens of levels.
constexpr int tolerance = 3;

struct FaceFixture : ::testing::Test
{
    vt::ZavikLook look;
    ParameterHost host { faceLayout() };
    juce::RangedAudioParameter& gain = host.parameter ("gain");

    void set (float v) { gain.setValueNotifyingHost (gain.convertTo0to1 (v)); }

    // The cached knob against the one drawn from scratch, at the same value and placement; the largest difference.
    int compare (ZavikKnob& knob, Placement at)
    {
        const auto cached = render (knob, at, true);
        return largestDifference (cached, render (knob, at, false));
    }
};

TEST_F (FaceFixture, LooksAsDrawnFromScratchAtEverySizeScaleValueAndSubPixelOrigin)
{
    struct Size
    {
        int width, height, style;
        bool large;
    };
    const Size sizes[] = { { 60, 77, 1, false }, { 80, 97, 0, false }, { 176, 216, 2, true } };
    const float scales[] = { 1.0f, 1.25f, 1.5f, 2.0f };
    const juce::Point<float> origins[] = { { 6.0f, 4.0f }, { 6.5f, 4.5f }, { 7.25f, 3.75f }, { 5.37f, 4.81f } };
    const float values[] = { 2.5f, -10.0f, 10.0f, -3.7f };
    int worst = 0;
    for (const auto& size : sizes)
    {
        ZavikKnob knob { look, host.tree(), "gain", "GAIN", "tip", size.style, false, size.large };
        knob.setBounds (0, 0, size.width, size.height);
        for (float scale : scales)
            for (auto origin : origins)
            {
                const int buildsBefore = knob.getFace().getFixedLayer().builds;
                for (float value : values)
                {
                    set (value);
                    const Placement at { scale, origin };
                    const int difference = compare (knob, at);
                    worst = std::max (worst, difference);
                    EXPECT_LE (difference, tolerance) << size.width << " x " << size.height << " at scale " << scale
                                                      << ", origin " << origin.x << ", " << origin.y << ", value " << value;
                }
                // One image for the placement, whatever the values drawn over it.
                EXPECT_EQ (knob.getFace().getFixedLayer().builds - buildsBefore, 1)
                    << size.width << " x " << size.height << " at scale " << scale << ", origin " << origin.x << ", "
                    << origin.y;
            }
    }
    std::printf ("largest difference from the face drawn from scratch: %d levels\n", worst);
}

TEST_F (FaceFixture, AChangeOfColoursEnablementScaleOrPhaseMakesTheImageAgain)
{
    struct Row
    {
        const char* change;
        std::function<void (ZavikKnob&, Placement&)> apply;
    };
    const Row rows[] = {
        { "first colour", [this] (ZavikKnob&, Placement&) { look.gradientColour1 = juce::Colour (0xff20e0a0); } },
        { "second colour", [this] (ZavikKnob&, Placement&) { look.gradientColour2 = juce::Colour (0xffff3060); } },
        { "disabled", [] (ZavikKnob& k, Placement&) { k.setEnabled (false); } },
        { "scale 150 % to 125 %", [] (ZavikKnob&, Placement& at) { at.scale = 1.25f; } },
        { "half a pixel right", [] (ZavikKnob&, Placement& at) { at.origin.x += 0.5f; } },
        { "a third of a pixel down", [] (ZavikKnob&, Placement& at) { at.origin.y += 0.33f; } },
        { "a whole pixel left", [] (ZavikKnob&, Placement& at) { at.origin.x -= 1.0f; } },
        { "resized", [] (ZavikKnob& k, Placement&) { k.setSize (70, 87); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.change);
        vt::ZavikLook freshLook;
        look.gradientColour1 = freshLook.gradientColour1;
        look.gradientColour2 = freshLook.gradientColour2;
        ZavikKnob knob { look, host.tree(), "gain", "GAIN", "tip", 1, false, false };
        knob.setBounds (0, 0, 80, 97);
        set (4.0f);
        Placement at { 1.5f, { 6.0f, 4.0f } };
        render (knob, at, true);
        ASSERT_EQ (knob.getFace().getFixedLayer().builds, 1);

        row.apply (knob, at);
        EXPECT_LE (compare (knob, at), tolerance);
        // A whole-pixel move keeps the image: it lands on the same fraction of a pixel.
        const bool wholePixel = juce::String (row.change) == "a whole pixel left";
        EXPECT_EQ (knob.getFace().getFixedLayer().builds, wholePixel ? 1 : 2);
    }
}
} // namespace
