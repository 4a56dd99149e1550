// The six stage views, the view keys and the snippet bar.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziEditor::refreshStageViews()
{
}

void VizidazoziEditor::refreshSnippetBar()
{
}

juce::String VizidazoziEditor::snippetListKey() const
{
    return {};
}

juce::String VizidazoziEditor::stageCaption() const
{
    return {};
}
