// The movement and pitch section.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::stepRootNote (int)
{
}
