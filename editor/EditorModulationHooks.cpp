// The knobs' modulation hooks: badges, the route overlay and the summary.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::wireKnobModulation()
{
}

void VizidazoziEditor::refreshModulationBadges()
{
}
