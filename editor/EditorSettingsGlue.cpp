// The settings panel and the advice note over the editor.
#include "editor/VizidazoziEditor.h"
#include "core/VizidazoziProcessor.h"
#include "panels/AdviceNote.h"
#include "panels/ColourPanel.h"

namespace
{
// Puts the settings panel and the advice note over the editor and takes them away again. The show
// methods build a panel, wire its callbacks to the editor and hand ownership to openPanel. A panel
// asks to be closed through postPanelClose, with its kind and its pointer, while the close methods
// give up the owning pointer and repaint.
const juce::Colour defaultColour1 { 0xff7a2cff }, defaultColour2 { 0xffff2bd6 };
} // namespace

void VizidazoziEditor::closeSettingsPanel()
{
    // The member is already null when the panel's destructor runs, so code reached from there
    // finds no open settings panel.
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

    auto panel = std::make_unique<vt::ColourPanel> (look, defaultColour1, defaultColour2);
    // The move into openPanel passes on ownership but leaves the panel at the same address, so
    // this pointer stays usable below.
    auto* shown = panel.get();
    shown->onColoursChanged = [this] (juce::Colour colour1, juce::Colour colour2)
    {
        {
            // Both colours change in one locked step, and the lock is released before applyColours
            // runs.
            const juce::ScopedLock sl (processor->stateLock);
            processor->colours = { colour1.getARGB(), colour2.getARGB() };
        }
        applyColours();
    };
    shown->onClose = [this, shown] { postPanelClose (PanelKind::settings, shown); };
    shown->onScaleChanged = [this] (float scale)
    {
        if (onScaleChange)
            onScaleChange (scale);
    };
    shown->shownScale = shownScale;
    shown->scaleFits = scaleFits;
    shown->refreshTexts();
    shown->onChooseModel = [this] { stemModel.chooseModel(); };
    shown->onTooltipsChanged = [this] (bool) { updateTooltips(); };
    // The install's answer may come after the panel closed; the line it leaves is shown on the next opening.
    stemModel.onChanged = [this] { syncWithProcessor (true); };

    openPanel (settingsPanel, std::move (panel));
    syncWithProcessor (true);
    shown->grabKeyboardFocus();
}

void VizidazoziEditor::showAdviceNote (std::shared_ptr<const vt::LoopSet> sound, bool fadeAdvice, bool attackAdvice,
                                       const juce::String& quietLoopAdvice)
{
    // Holding the shared pointer keeps the sound alive.
    adviceSound = sound;
    auto note = std::make_unique<vt::AdviceNote> (look, vt::AdviceNote::noteTitle,
                                                  vt::AdviceNote::adviceText (fadeAdvice, attackAdvice, quietLoopAdvice),
                                                  vt::AdviceNote::stageArea());
    auto* shown = note.get();
    shown->onClose = [this, shown] { postPanelClose (PanelKind::adviceNote, shown); };
    openPanel (adviceNote, std::move (note));
}
