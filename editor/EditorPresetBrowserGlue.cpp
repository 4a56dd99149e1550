// The preset browser and its save form over the editor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"
#include "panels/ZavikPresetBrowser.h"

// Opens and closes the preset browser and connects it to the processor through callbacks. Loading
// goes through loadPresetFile, while saving calls the processor, reports the saved name and
// refreshes the editor. Preset fields are copied under stateLock, and the lock is released before
// they are passed on. The callbacks are set before the browser is scanned and handed to openPanel.
void VizidazoziEditor::closePresetBrowser()
{
    // The member is already null when the browser is destroyed, so code running during its
    // destruction finds no open browser.
    std::exchange (presetBrowser, nullptr).reset();
    repaint();
}

void VizidazoziEditor::showPresetBrowser (bool saveForm)
{
    if (presetBrowser != nullptr)
        return;
    closeModulationOverlay();

    auto made = std::make_unique<vt::ZavikPresetBrowser> (look);
    auto* browser = made.get();
    browser->currentPresetFile = [this] {
        const juce::ScopedLock sl (processor->stateLock);
        return processor->presetFile;
    };
    browser->canSave = [this] { return processor->hasSavedSound(); };
    browser->onLoad = [this] (const juce::File& file) { loadPresetFile (file); };
    browser->onSave = [this] (const juce::String& name, const juce::String& author, const juce::String& notes,
                              const juce::StringArray& tags) {
        // An empty text means success. The error is also returned to the browser, and the name
        // shown in the status is read back from the processor instead of taken from the form.
        const auto error = processor->savePreset (name, author, notes, tags);
        if (error.isEmpty())
        {
            juce::String savedName;
            {
                const juce::ScopedLock sl (processor->stateLock);
                savedName = processor->presetName;
            }
            processor->setStatus (vt::ZavikPresetBrowser::savedText (savedName), false);
        }
        syncWithProcessor (true);
        return error;
    };
    browser->onOpenSave = [this] {
        // Looks the browser up through the member, so it does nothing until openPanel has stored
        // it there; the call for saveForm therefore comes last.
        auto* open = dynamic_cast<vt::ZavikPresetBrowser*> (presetBrowser.get());
        if (open == nullptr)
            return;
        juce::String name, author, notes;
        juce::StringArray tags;
        {
            const juce::ScopedLock sl (processor->stateLock);
            name = processor->presetName;
            author = processor->presetAuthor;
            notes = processor->presetNotes;
            tags = processor->presetTags;
        }
        open->setSaveFields (name, author, notes, tags);
    };
    browser->onClose = [this, browser] { postPanelClose (PanelKind::presetBrowser, browser); };

    // Scanned again now that the current file is known, so the playing preset's row is selected and in view.
    browser->setBounds (getLocalBounds());
    browser->rescan();
    openPanel (presetBrowser, std::move (made));
    if (saveForm)
        browser->onOpenSave();
}
