// The editor's own painting and the stage backdrop.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::paint (juce::Graphics&)
{
}

void VizidazoziEditor::GearKey::paintButton (juce::Graphics&, bool, bool)
{
}

void VizidazoziEditor::StagePlate::paint (juce::Graphics&)
{
}

void VizidazoziEditor::StageGlass::paint (juce::Graphics&)
{
}

void VizidazoziEditor::DeckCurve::paint (juce::Graphics&)
{
}
