// The SHAPE panel over the editor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::closeShapePanel()
{
    if (shapePanel == nullptr)
        return;
    if (processor->shapeMode.load())
        setProcessorShapeMode (false);
    std::exchange (shapePanel, nullptr).reset();
    updateSourceKeys();
    repaint();
}

void VizidazoziEditor::finishShapePanel (bool makeNow)
{
    closeShapePanel();
    if (makeNow && ! processor->makeState.running.load())
        processor->startMake();
}

void VizidazoziEditor::showShapePanel()
{
    if (shapePanel != nullptr)
        return;
    closeModulationOverlay();
}

void VizidazoziEditor::setProcessorShapeMode (bool on)
{
    processor->setShapeMode (on);
}
