// The look the editor installs: DesignSystem with the default gradient pair and text buttons drawn as
// rounded pills in five styles, chosen by the component property "zavikPill".
#pragma once

#include "ui/look/DesignSystem.h"

namespace vt
{
class ZavikLook : public DesignSystem
{
public:
    static constexpr int pillLight = 0;
    static constexpr int pillDarkViolet = 1;
    static constexpr int pillGhost = 2;
    static constexpr int pillDarkGrey = 3;
    static constexpr int pillGlow = 4;

    ZavikLook();
    ~ZavikLook() override;

    // Marks a key as a pill of the given style and gives it the pointing hand; does not repaint.
    static void setPill (juce::Component& c, int style);
    // -1 (not a pill) when the property is absent.
    static int pillStyleOf (const juce::Component& c);

    struct PillGeometry
    {
        float radius = 0.0f;
        juce::Rectangle<float> body, border;
        juce::Rectangle<int> caption;
    };
    static PillGeometry pillGeometry (int width, int height);

    enum class Fill
    {
        none,
        vertical,     // top to bottom of the body
        gradientPair, // the look's pair, bottom-left to top-right
        flat
    };
    // Every layer of a pill's background; transparent colours are layers not drawn.
    struct PillBackground
    {
        juce::Colour drop;
        float dropY = 0.0f;
        Fill fill = Fill::none;
        juce::Colour fillTop, fillBottom; // alpha already dimmed; flat uses fillTop
        juce::Colour glow;                // three inner rings of the glow style
        juce::Colour border;
        juce::Colour highlight;           // the light style's top line
    };
    PillBackground pillBackground (int style, bool on, bool hovered, bool down, bool enabled) const;

    struct PillCaption
    {
        juce::Colour colour;
        float height = 12.0f;
        float kerning = 0.0f;
    };
    static PillCaption pillCaption (int style, bool on, bool hovered, bool enabled);

    // An alert's keys are the editor's pills: the first, which answers yes, glows; the others are dark.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

private:
    juce::Colour mix (float p) const { return gradientColour1.interpolatedWith (gradientColour2, p); }
};
} // namespace vt
