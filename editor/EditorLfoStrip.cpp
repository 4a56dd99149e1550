// The LFO strip.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::showLfoPage (int)
{
}

void VizidazoziEditor::updateLfoControls()
{
}
