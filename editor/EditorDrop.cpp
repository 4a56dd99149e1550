// Dropping a recording on the window and reloading it.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

namespace
{
constexpr const char* dropText = "DROP TO LOAD THE RECORDING";
} // namespace

bool VizidazoziEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The same list the format manager reads, so a name is accepted exactly when a registered format claims it.
    const auto patterns = juce::StringArray::fromTokens (processor->formatManager.getWildcardForAllFormats(), ";", {});
    for (const auto& path : files)
    {
        const auto name = juce::File::createFileWithoutCheckingPath (path).getFileName();
        for (const auto& pattern : patterns)
            if (name.matchesWildcard (pattern, true))
                return true;
    }
    return false;
}

void VizidazoziEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    dropHover = true;
    repaint();
}

void VizidazoziEditor::fileDragExit (const juce::StringArray&)
{
    dropHover = false;
    repaint();
}

void VizidazoziEditor::paintOverChildren (juce::Graphics& g)
{
    if (! dropHover)
        return;

    const auto area = stageArea.reduced (4).toFloat();
    const auto colour = look.gradientColourAt (0.5f);
    g.setColour (colour.withAlpha ((juce::uint8) 26));
    g.fillRoundedRectangle (area, 12.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 217));
    g.drawRoundedRectangle (area, 12.0f, 1.5f);
    g.setColour (juce::Colours::white);
    g.setFont (look.mediumFont (15.0f).withExtraKerningFactor (0.12f));
    g.drawText (dropText, area, juce::Justification::centred, true);
}

void VizidazoziEditor::filesDropped (const juce::StringArray& files, int, int)
{
    dropHover = false;
    repaint();
    if (files.isEmpty())
        return;

    const bool keepKnobs = isShiftDown != nullptr && isShiftDown();
    closeModulationOverlay();

    // The processor drops the made sound, resets unless Shift is held and suggests the root from the name.
    const auto failure = processor->importAndReset (juce::File (files[0]), ! keepKnobs);
    messageLine = failure;
    messageIsError = failure.isNotEmpty();

    if (failure.isEmpty())
    {
        showLfoPage (processor->lfoTab);
        const juce::ScopedLock sl (processor->stateLock);
        processor->stageView = 0;
        processor->stage3D = false;
    }
    syncWithProcessor (true);
}

void VizidazoziEditor::reloadRecording()
{
    {
        const juce::ScopedLock sl (processor->stateLock);
        if (processor->currentSource != nullptr)
            return;
    }
    if (processor->getRecordingPath().isEmpty())
        return;

    const auto failure = processor->reloadRecording();
    // A sound made from a stem cannot get it back without SEPARATE; that notice is shown as a warning too.
    messageLine = failure.isNotEmpty() ? failure : processor->reloadNotice;
    messageIsError = messageLine.isNotEmpty();
    processor->reloadNotice.clear();

    syncWithProcessor (true);
    repaint();
}
