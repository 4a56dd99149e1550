// The preset row: INIT, stepping, the name key and SAVE.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::stepPreset (int)
{
}

void VizidazoziEditor::loadPresetFile (const juce::File&)
{
}
