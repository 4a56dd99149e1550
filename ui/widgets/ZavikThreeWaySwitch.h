// A vertical three-position switch bound to one host parameter: click or drag to a stop, Alt-click for the
// parameter's default. Position 0 is the bottom stop, 2 the top.
#pragma once

#include "ui/look/DesignSystem.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vt
{
class ZavikThreeWaySwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    ZavikThreeWaySwitch (DesignSystem& look, juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
                         const juce::String& caption, const juce::String& tooltip);
    ~ZavikThreeWaySwitch() override;

    int position() const;
    // Moves to the stop nearest to y as part of the running gesture.
    void setPositionFromY (float y);

    // The stops' heights; they never invert, however short the switch.
    static float stopY (int stop, int height);
    // Nearest stop to y; a tie keeps the lower stop.
    static int nearestStop (float y, int height);
    static juce::Rectangle<float> thumbBounds (int stop, int width, int height);
    juce::String stopLabel (int stop) const;
    // A stop's label: right of the thumb with a gap, and no taller than the stops are apart.
    static juce::Rectangle<float> labelBox (int stop, int width, int height);
    static float labelFontHeight (int height);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void enablementChanged() override;
    void paint (juce::Graphics& g) override;

    DesignSystem& look;
    const juce::String caption;
    juce::RangedAudioParameter* const parameter;
    std::unique_ptr<juce::ParameterAttachment> attachment;

private:
    // A gesture begun by a press stays open until the release, even when Alt comes down in between.
    bool gestureOpen = false;
};
} // namespace vt
