// The preset row: INIT, stepping, the name key and SAVE.
#include "editor/VizidazoziEditor.h"
#include "core/PresetList.h"
#include "core/VizidazoziProcessor.h"

// Connects the preset row's keys to the processor and keeps their text and enabled state current.
// Stepping picks a file from a fresh scan and loads it through loadPresetFile, which reports an
// error as status and then refreshes the editor either way. stateLock is held only while single
// fields are read or set.
void VizidazoziEditor::wirePresetRow()
{
    initKey.onClick = [this] { startNewProject(); };
    previousPresetKey.onClick = [this] { stepPreset (-1); };
    nextPresetKey.onClick = [this] { stepPreset (1); };
    presetNameKey.onClick = [this] { showPresetBrowser (false); };
    savePresetKey.onClick = [this] { savePresetOrExplain(); };
}

void VizidazoziEditor::startNewProject()
{
    closeModulationOverlay();
    processor->newProject();
    {
        const juce::ScopedLock sl (processor->stateLock);
        processor->stage3D = false;
    }
    messageLine.clear();
    messageIsError = false;

    // newProject cancels a running MAKE; without this the next refresh would take that for a MAKE that
    // finished and blink "done" over an empty instance.
    makeWasRunning = false;
    makeBlinkTicks = 0;
    makeKey.progress = -1.0f;
    makeKey.textVisible = true;
    makeKey.setButtonText ("MAKE");
    makeKey.repaint();

    showLfoPage (processor->lfoTab);
    syncWithProcessor (true);
}

void VizidazoziEditor::savePresetOrExplain()
{
    if (processor->hasSavedSound())
        showPresetBrowser (true);
    else
        processor->setStatus ("Press MAKE first: there is no sound to save yet.", true);
}

void VizidazoziEditor::refreshPresetRow()
{
    juce::String name;
    {
        const juce::ScopedLock sl (processor->stateLock);
        name = processor->presetName;
    }
    if (presetNameKey.getButtonText() != name)
        presetNameKey.setButtonText (name);

    // While a MAKE or a restore runs, stepping, browsing and saving are disabled. SAVE also needs
    // a saved sound, but its click is still checked in savePresetOrExplain.
    const bool busy = processor->makeState.running.load() || processor->restoreRunning.load();
    for (auto* key : { &previousPresetKey, &nextPresetKey, &presetNameKey })
        key->setEnabled (! busy);
    savePresetKey.setEnabled (! busy && processor->hasSavedSound());
}

void VizidazoziEditor::stepPreset (int direction)
{
    const auto scanned = vt::scanPresets();
    // If this leaves nothing, the whole scan is used, so stepping works as long as one preset
    // exists.
    auto list = vt::filterAndSortPresets (scanned, {});
    if (list.empty())
        list = scanned; // the scan comes sorted by name
    if (list.empty())
    {
        processor->setStatus ("No presets saved yet. Press SAVE to keep this sound as one.", false);
        return;
    }

    juce::File current;
    {
        const juce::ScopedLock sl (processor->stateLock);
        current = processor->presetFile;
    }
    const int count = (int) list.size();
    int found = -1;
    for (int i = 0; i < count; ++i)
        if (list[(size_t) i].file.getFullPathName() == current.getFullPathName())
            found = i;

    // With the current file not in the list, stepping forward starts at the first preset and
    // stepping back at the last.
    int target = direction < 0 ? count - 1 : 0;
    if (found >= 0)
        target = ((found + direction) % count + count) % count;
    loadPresetFile (list[(size_t) target].file);
}

void VizidazoziEditor::loadPresetFile (const juce::File& file)
{
    const auto error = processor->loadPreset (file);
    if (error.isNotEmpty())
        processor->setStatus (error, true);
    syncWithProcessor (true);
}
