// The plug-in window: carries the editor and shows its fixed canvas at the chosen scale.
#pragma once

#include "editor/VizidazoziEditor.h"
#include <juce_audio_processors/juce_audio_processors.h>

class VizidazoziWindow : public juce::AudioProcessorEditor
{
public:
    static constexpr float smallestScale = 0.5f;
    static constexpr float largestScale = 1.5f;

    VizidazoziWindow (VizidazoziProcessor& processor, float scale);
    ~VizidazoziWindow() override;

    void setScale (float scale);
    static float clampScale (float scale) noexcept;

    VizidazoziEditor editor;
};
