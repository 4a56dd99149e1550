// Dropping a recording on the window and reloading it.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

bool VizidazoziEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return false;
}

void VizidazoziEditor::fileDragEnter (const juce::StringArray&, int, int)
{
}

void VizidazoziEditor::fileDragExit (const juce::StringArray&)
{
}

void VizidazoziEditor::filesDropped (const juce::StringArray&, int, int)
{
}

void VizidazoziEditor::reloadRecording()
{
}
