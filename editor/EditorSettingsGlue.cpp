// The settings panel and the advice note over the editor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::closeSettingsPanel()
{
    std::exchange (settingsPanel, nullptr).reset();
    repaint();
}

void VizidazoziEditor::closeAdviceNote()
{
    std::exchange (adviceNote, nullptr).reset();
    repaint();
}

void VizidazoziEditor::showSettingsPanel()
{
    if (settingsPanel != nullptr)
        return;
    closeModulationOverlay();
}

void VizidazoziEditor::showAdviceNote (std::shared_ptr<const vt::LoopSet>, bool, bool)
{
}
