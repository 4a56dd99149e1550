// The read-only list of a knob's routes that floats above it while hovered, and the dark panel
// background it shares with the route overlay.
#pragma once

#include "engine/ModRoute.h"
#include "ui/look/ZavikLook.h"
#include <vector>

namespace vt
{
// Shadow, dark body, tint and outline in the look's gradient pair, and a faint top highlight.
void drawModulationPanel (juce::Graphics& g, const ZavikLook& look, juce::Rectangle<float> area, float cornerRadius);

// Nearest integer, exact halves to the even neighbour.
int nearestEven (double value) noexcept;
// A source's colour: gradient colour 1 for the wheel, pedal and bend sources, colour 2 for the rest.
juce::Colour modSourceColour (const ZavikLook& look, int source);
// Each of red, green and blue moved towards white: 255 - (255 - c) / (1 + amount); alpha kept.
juce::Colour brightenedBy (juce::Colour c, float amount);
// "+35 %", "-20 %", "50 %": a whole percentage, signed for a positive bipolar depth; a unipolar depth
// is shown within 0..100.
juce::String modulationDepthText (const ModRoute& route);
// A colour's alpha multiplied, rounded to the nearest and capped at 255.
juce::Colour withAlphaScaled (juce::Colour c, double factor);

class ZavikModSummary : public juce::Component
{
public:
    struct Row
    {
        int source = 0;
        juce::String name;
        juce::String depthText;
        juce::String polarityText;
        bool muted = false;
    };

    explicit ZavikModSummary (const ZavikLook& look);

    void paint (juce::Graphics& g) override;

    static constexpr int width = 220;
    static int heightFor (int rowCount) noexcept { return 38 + 18 * rowCount; }

    // The columns at a content width: name, depth and polarity, from x 12.
    struct Columns
    {
        int nameWidth = 0, depthWidth = 0, polarityWidth = 0;
    };
    static Columns columnsFor (int contentWidth) noexcept;

    juce::String title;
    std::vector<Row> rows;

private:
    const ZavikLook* look;
};
} // namespace vt
