// The preset browser and its save form over the editor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::closePresetBrowser()
{
    std::exchange (presetBrowser, nullptr).reset();
    repaint();
}

void VizidazoziEditor::showPresetBrowser (bool)
{
    if (presetBrowser != nullptr)
        return;
    closeModulationOverlay();
}
