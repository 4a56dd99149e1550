// The two-bar OUTPUT meter over -60..0 dBFS with a clip mark. The editor writes `levels` each display tick.
#pragma once

#include "ui/look/DesignSystem.h"

namespace vt
{
class OutputMeter : public juce::Component
{
public:
    explicit OutputMeter (DesignSystem& look);

    DesignSystem& look;
    std::array<float, 2> levels { 0.0f, 0.0f }; // left, right; linear peaks, 1.0 = full scale

    struct Layout
    {
        juce::Rectangle<float> caption;
        std::array<juce::Rectangle<float>, 2> bars; // tracks of the left and right channel
        float scaleY = 0.0f;                        // top of the dB labels
    };
    static Layout layout (int width, int height);
    // Share of the track a level fills (0 at or below -60 dBFS).
    static float barFraction (float level);
    static juce::Rectangle<float> clipMark (juce::Rectangle<float> track);

    struct ScaleLabel
    {
        juce::String text;
        juce::Rectangle<float> box;
        juce::Justification justification = juce::Justification::centred;
    };
    static std::array<ScaleLabel, 5> scaleLabels (int width, float y);
    // The x range the label's text takes in its box.
    static juce::Range<float> textExtent (const ScaleLabel& label, const juce::Font& font);
    // Which labels are drawn: the two ends always; one between them only when its text keeps this gap to
    // the texts on either side.
    static constexpr float labelGap = 6.0f;
    static std::array<bool, 5> labelsShown (int width, const juce::Font& font);
    juce::Font labelFont() const { return look.regularFont (9.5f); }

    void paint (juce::Graphics& g) override;
};
} // namespace vt
