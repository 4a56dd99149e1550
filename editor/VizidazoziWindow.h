#pragma once

#include "editor/VizidazoziEditor.h"
#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in window: carries the editor and shows its fixed canvas at the chosen scale.
class VizidazoziWindow : public juce::AudioProcessorEditor
{
public:
    VizidazoziWindow (VizidazoziProcessor& processor, float scale);

    void setScale (float factor);
    float getScale() const noexcept { return scale; }
    VizidazoziEditor& getEditor() noexcept { return editor; }

private:
    VizidazoziEditor editor;
    float scale = 1.0f;
};
