#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

VizidazoziEditor::VizidazoziEditor (VizidazoziProcessor& p) : processor (p)
{
    setSize (canvasWidth, canvasHeight);
}

void VizidazoziEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
