// The plug-in window: carries the editor and shows its fixed canvas at the chosen scale.
#pragma once

#include "editor/VizidazoziEditor.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

class VizidazoziWindow : public juce::AudioProcessorEditor
{
public:
    static constexpr float smallestScale = 0.5f;
    static constexpr float largestScale = 1.5f;

    VizidazoziWindow (VizidazoziProcessor& processor, float scale);
    ~VizidazoziWindow() override;

    void setScale (float scale);
    static float clampScale (float scale) noexcept;

    // Room the host's own window frame and title bar take around the plug-in window.
    static constexpr int hostFrameAllowance = 48;
    // The scale the window opens at: the stored one when the window fits the main display's user area with
    // the host's frame, else the largest offered scale that fits (the smallest offered when none does; the
    // compact scale counts as offered). The stored setting is left alone. With no display known the stored
    // scale stands.
    static float openingScale (float stored, const juce::Array<juce::Displays::Display>& displays);
    // Whether the window at this scale, with the host's frame, fits a display's user area; an empty area (no
    // display known) takes every scale.
    static bool fits (float scale, juce::Rectangle<int> userArea);
    // The user area of the display holding the point, else of the main display; empty with no display.
    static juce::Rectangle<int> userAreaAround (const juce::Array<juce::Displays::Display>& displays,
                                                std::optional<juce::Point<int>> point);
    // Where the window learns the displays; empty in the test binaries, which set their own tables.
    static inline std::function<juce::Array<juce::Displays::Display>()> displayTable = []
    { return juce::Desktop::getInstance().getDisplays().displays; };

    VizidazoziEditor editor;

private:
    // The user area of the display the window is on (the main one before it shows).
    juce::Rectangle<int> currentUserArea() const;
};
