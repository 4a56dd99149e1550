// The MAKE section and the status line.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::refreshMakeState()
{
}
