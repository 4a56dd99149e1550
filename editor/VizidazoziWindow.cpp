#include "editor/VizidazoziWindow.h"
#include "core/VizidazoziProcessor.h"

VizidazoziWindow::VizidazoziWindow (VizidazoziProcessor& p, float scale) : juce::AudioProcessorEditor (p), editor (p)
{
    addAndMakeVisible (editor);
    editor.onScaleChange = [this] (float s) { setScale (s); };
    setScale (scale);
}

VizidazoziWindow::~VizidazoziWindow() = default;

float VizidazoziWindow::clampScale (float scale) noexcept
{
    return scale < smallestScale ? smallestScale : std::min (scale, largestScale);
}

void VizidazoziWindow::setScale (float scale)
{
    const float s = clampScale (scale);
    // The editor keeps its canvas bounds and is scaled about the window's top-left corner.
    editor.setTransform (juce::AffineTransform::scale (s));
    setSize (juce::roundToInt ((float) editor.getWidth() * s), juce::roundToInt ((float) editor.getHeight() * s));
}
