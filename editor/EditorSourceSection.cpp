// The source section: source keys, separation, audition, reverse, normalise, SHAPE and the tempo.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::updateSourceKeys()
{
}

void VizidazoziEditor::selectSource (const juce::String&)
{
}

juce::String VizidazoziEditor::recordingCaption() const
{
    return {};
}

juce::String VizidazoziEditor::bpmSourceText() const
{
    return {};
}

juce::String VizidazoziEditor::shapeInfoText() const
{
    return {};
}
