#include "editor/VizidazoziWindow.h"
#include "core/VizidazoziProcessor.h"

VizidazoziWindow::VizidazoziWindow (VizidazoziProcessor& p, float initialScale)
    : juce::AudioProcessorEditor (p), editor (p)
{
    addAndMakeVisible (editor);
    editor.onScaleChange = [this] (float s) { setScale (s); };
    setScale (initialScale);
}

void VizidazoziWindow::setScale (float factor)
{
    scale = juce::jlimit (0.5f, 1.5f, factor);
    editor.setTransform (juce::AffineTransform::scale (scale));
    setSize (juce::roundToInt ((float) editor.getWidth() * scale), juce::roundToInt ((float) editor.getHeight() * scale));
}
