// The display timer and the sync that pulls everything the editor shows from the processor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

#include <cmath>

void VizidazoziEditor::timerCallback()
{
}

void VizidazoziEditor::syncWithProcessor (bool)
{
}

void VizidazoziEditor::applyViewMode()
{
}

void VizidazoziEditor::updateTooltips()
{
}

juce::String VizidazoziEditor::formatNumber (double value)
{
    const double whole = std::round (value); // std::round rounds halves away from zero
    if (std::abs (value - whole) < 0.005)
        return juce::String ((juce::int64) whole);
    return juce::String (value, 2);
}
