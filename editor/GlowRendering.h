// A small height-field renderer for the light deck between the stage and the lower band: raised and sunken shapes, a
// rim along the curved top edge and a drop towards the floor, lit from the upper left. It draws nothing itself; the
// editor renders the scene once per pixel scale and then only draws the image.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <vector>

namespace vt
{
struct GlowShape
{
    juce::Rectangle<float> area; // canvas
    float corner = 0.0f;
    bool ellipse = false;
    float weight = 0.0f; // positive raises, negative sinks
    float blur = 0.0f;   // canvas px
};

struct GlowScene
{
    juce::Path outline;        // its coverage is the image's alpha; its top edge carries the rim
    juce::Rectangle<int> area; // canvas area the image covers
    juce::Colour topColour, bottomColour;
    float colourEndY = 0.0f; // canvas y where the surface reaches bottomColour
    std::vector<GlowShape> shapes;
    float gain = 1.0f;
    float rimHeight = 0.0f, rimRise = 1.0f, rimFall = 1.0f;
    float floorDepth = 0.0f, floorFall = 1.0f;
    float plateauWeight = 0.0f, plateauBlur = 1.0f;
    float occlusionBlur = 1.0f;
    float shadowStrength = 1.0f;
    float floorY = 0.0f; // canvas
};

// Pixel size of the image for a scene at a physical scale.
juce::Point<int> glowImageSize (const GlowScene& scene, float scale);
// The lit deck as an ARGB image of glowImageSize pixels; pixels outside the outline stay transparent.
juce::Image renderGlowImage (const GlowScene& scene, float scale);

// Three rounds of separable box blur (approximately Gaussian) in place over a W x H field, row by row.
void blurField (float* field, int width, int height, float sigma);
// Per column, the sub-pixel row where the coverage first reaches one half below row 0; the image's height where it
// never does.
std::vector<float> coverageTopEdge (const std::vector<float>& coverage, int width, int height);
// Anti-aliased coverage 0..1 (W x H, row by row) of the path, or of the shape, through the transform.
std::vector<float> pathCoverage (const juce::Path& path, const juce::AffineTransform& transform, int width, int height);
std::vector<float> shapeCoverage (const GlowShape& shape, const juce::AffineTransform& transform, float scale,
                                  int width, int height);
} // namespace vt
