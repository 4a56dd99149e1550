/*
 * Takes the processor back to an empty project in three steps: the recording goes first, then the
 * made sound, then parameters, voices, modulation and preset details return to their defaults.
 * Clearing the sound also voids any MAKE or restore under way. Fields shared with other threads
 * change under stateLock.
 */
#include "core/FileNameHints.h"
#include "core/VizidazoziProcessor.h"

void VizidazoziProcessor::clearMadeSound()
{
    makeState.generation.fetch_add (1);
    makeState.cancelLatest();
    makeState.running.store (false);

    // Raising the number voids work already queued: a restore job started as 4 finds 5 here and
    // stops, and onSoundRestored drops a result that still carries 4.
    restoreGeneration.fetch_add (1);
    restoreRunning.store (false);
    engine.setSoundExpected (false);

    {
        const juce::ScopedLock sl (stateLock);
        retireCurrentSound();
        // The saved form goes too, or a later save could still store the cleared sound.
        savedSound.reset();
        savedSoundBlobs.clear();
        savedSoundChunks.reset();
        statusText.clear();
        statusWarning = false;
    }

    soundSourceBpm.store (0.0);
    soundSourceBpmFrom.store (vt::tempoNone);
}

void VizidazoziProcessor::resetToDefaults()
{
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
            ranged->endChangeGesture();
        }
    applyDefaultVoices();

    modulation.clear();
    lfoTab = 0;

    // A host may save or restore on its own thread meanwhile.
    const juce::ScopedLock sl (stateLock);
    for (const char* property : { "shapeOrder", "shapeRecall" })
        if (parameters.state.hasProperty (property))
            parameters.state.removeProperty (property, nullptr);
    presetName = "Untitled";
    presetFile = juce::File();
    presetAuthor.clear();
    presetNotes.clear();
    presetTags.clear();
}


void VizidazoziProcessor::newProject()
{
    clearRecording();
    clearMadeSound();
    resetToDefaults();
    {
        const juce::ScopedLock sl (stateLock);
        stageView = 0;
    }
    suggestedRootNote.store (-1);
}
