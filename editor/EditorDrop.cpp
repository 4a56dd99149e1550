// Dropping a recording on the window and reloading it.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"

#include <utility>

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

// The veil lies inside the stage: a whole repaint at scale 1.5 takes longer than a frame.
void VizidazoziEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    dropHover = true;
    repaint (stageArea);
}

void VizidazoziEditor::fileDragExit (const juce::StringArray&)
{
    dropHover = false;
    repaint (stageArea);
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
    if (std::exchange (dropHover, false))
        repaint (stageArea);
    if (files.isEmpty())
        return;

    const bool keepKnobs = isShiftDown != nullptr && isShiftDown();
    closeModulationOverlay();

    importInBackground (juce::File (files[0]), [this, reset = ! keepKnobs] (const vt::DecodedRecording& decoded) {
        finishImport (decoded, reset);
    });
}

// Reading a minute of audio takes several ticks: the file is read on the imports thread, and the processor's steps
// run once it is read. A drop or reload made since supersedes it, and so does any other new recording or a host's
// restore of the project.
void VizidazoziEditor::importInBackground (const juce::File& file, std::function<void (const vt::DecodedRecording&)> install)
{
    const auto ticket = processor->importTicket();
    imports.request (
        [this, formats = processor->sharedFormats, file, ticket,
         install = std::move (install)] (const vt::LatestRender::Stop& stop) -> std::function<void()>
        {
            // Reads nothing of the editor or the processor: a closing window does not wait for this, and a
            // file that never opens may keep it past both.
            auto decoded = VizidazoziProcessor::decodeRecording (*formats, file, stop);
            if (! decoded.has_value())
                return {};
            // Handed over only while the editor lives.
            return [this, decoded = std::move (*decoded), ticket, install]
            {
                if (! importSuperseded (ticket))
                    install (decoded);
            };
        },
        true);
    loadingLine = "Loading " + file.getFileName() + "...";
    messageLine = loadingLine;
    messageIsError = false;
    repaint (sourceTextArea());
}

bool VizidazoziEditor::importSuperseded (const vt::ImportTicket& ticket)
{
    if (! processor->importSuperseded (ticket))
        return false;
    // The line may say something newer by now.
    if (messageLine == loadingLine)
        messageLine.clear();
    repaint (sourceTextArea());
    return true;
}

void VizidazoziEditor::finishImport (const vt::DecodedRecording& decoded, bool resetParameters)
{
    // The processor drops the made sound, resets unless Shift was held and suggests the root from the name.
    const auto failure = processor->installAndReset (decoded, resetParameters);
    messageLine = failure;
    messageIsError = failure.isNotEmpty();
    repaint (sourceTextArea());

    if (failure.isEmpty())
    {
        showLfoPage (processor->lfoTab);
        const juce::ScopedLock sl (processor->stateLock);
        processor->stageView = 0;
        processor->stage3D = false;
    }
    // The new set is another set, so the sync pushes it to the views and keys, which repaint themselves; the knobs
    // the reset moved repaint now. A forced sync would repaint the whole window, longer than a frame at scale 1.5,
    // and read the models folder on this thread.
    if (failure.isEmpty())
    {
        stageSyncDeferred = true;
        juce::Timer::callAfterDelay (stageSyncDelayMs, [safe = juce::Component::SafePointer<VizidazoziEditor> (this)] {
            if (safe != nullptr && std::exchange (safe->stageSyncDeferred, false))
                safe->syncWithProcessor (false);
        });
        return;
    }
    syncWithProcessor (false);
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

    // The file is read as a drop's is; what the saved sound asks for is taken now.
    auto reload = processor->prepareReload();
    if (reload.failure.isNotEmpty())
    {
        showReloadResult (reload.failure);
        return;
    }
    const auto file = reload.file;
    importInBackground (file, [this, reload = std::move (reload)] (const vt::DecodedRecording& decoded) {
        showReloadResult (processor->finishReload (reload, decoded));
    });
}

void VizidazoziEditor::showReloadResult (const juce::String& failure)
{
    // A sound made from a stem cannot get it back without SEPARATE; that notice is shown as a warning too, and
    // goes once another sound is made.
    if (failure.isNotEmpty())
        showMessage (failure, true, MessageAbout::other);
    else
        showMessage (processor->reloadNotice, processor->reloadNotice.isNotEmpty(), MessageAbout::madeSound);
    processor->reloadNotice.clear();
    // As after a drop: the new set reaches the views and keys, which repaint themselves.
    syncWithProcessor (false);
}
