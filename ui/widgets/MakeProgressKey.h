// The MAKE key: fills with the gradient pair as MAKE progresses. The editor writes its members each display
// tick and repaints it; the key never repaints on its own.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vt
{
class MakeProgressKey : public juce::TextButton
{
public:
    explicit MakeProgressKey (const juce::String& text);

    float progress = -1.0f; // fill fraction; negative shows no progress
    bool textVisible = true;

    // Share of the body the gradient covers.
    static float fillFraction (float progress, bool enabled);
    static juce::Rectangle<float> bodyBounds (int width, int height);
    static juce::Rectangle<float> progressBounds (int width, int height, float fraction);
    // Opacity of the gradient layer by pointer state.
    static float progressAlpha (bool down, bool highlighted);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace vt
