// The SHAPE panel over the editor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"
#include "panels/ZavikShapePanel.h"

// Opens and closes the shape panel and ties the processor's shape mode to it: on once the panel is
// open, off before it is destroyed. The panel's done and cancel callbacks are posted through
// postPanelClose. Closing with no panel open does nothing.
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
    // The panel closes first, so shape mode is off before startMake is called. A make that is
    // already running is left to finish.
    closeShapePanel();
    if (makeNow && ! processor->makeState.running.load())
        processor->startMake();
}

void VizidazoziEditor::showShapePanel()
{
    if (shapePanel != nullptr)
        return;
    closeModulationOverlay();

    auto panel = std::make_unique<vt::ShapePanel> (look, processor->parameters, processor->stateLock);
    auto* raw = panel.get();
    // The panel is the editor's child, so its callbacks never outlive the editor; the close itself is posted.
    raw->infoText = [this] { return shapeInfoText(); };
    raw->onDone = [this, raw] (bool makeNow)
    { postPanelClose (makeNow ? PanelKind::shapeDoneAndMake : PanelKind::shapeDone, raw); };
    raw->onCancel = [this, raw] { postPanelClose (PanelKind::shapeCancel, raw); };
    openPanel (shapePanel, std::move (panel));
    setProcessorShapeMode (true);
    raw->grabKeyboardFocus();
}

void VizidazoziEditor::setProcessorShapeMode (bool on)
{
    processor->setShapeMode (on);
}
