// Restoring a made sound read back from a saved state: its loops are never stored, so they are rebuilt from
// the stored recipes on filesPool, and the sound plays once the result reaches the message thread.
#include "core/GlobalSettings.h"
#include "core/PresetContainer.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "making/BandLoops.h"
#include "making/PitchDetection.h"
#include "platform/NumberReading.h"
#include <chrono>
#include <cmath>

namespace
{
constexpr double highestSourceBpm = 999.0;
constexpr int highestTempoOrigin = 3;
constexpr int highestPitchClass = 11;
constexpr int highestNameOctave = 8;

const char* const loadingSentence = "Loading the sound...";
const char* const slowRestoreSentence = "The sound is still loading, so the render began without it.";

double storedSourceBpm (const juce::XmlElement* element)
{
    const double bpm = element != nullptr ? vt::decimalAttribute (*element, "sourceBpm", 0.0) : 0.0;
    return std::isfinite (bpm) ? juce::jlimit (0.0, highestSourceBpm, bpm) : 0.0;
}

int storedInt (const juce::XmlElement* element, const char* name, int lowest, int highest)
{
    const int value = element != nullptr ? vt::intAttribute (*element, name, lowest) : lowest;
    return juce::jlimit (lowest, highest, value);
}
} // namespace

struct VizidazoziProcessor::RestoreResult
{
    VizidazoziProcessor* processor = nullptr;
    std::shared_ptr<std::atomic<bool>> liveness;
    std::shared_ptr<vt::LoopSet> sound;
    bool rebuilt = false;
    int generation = 0;
};

int VizidazoziProcessor::beginRestore (std::unique_ptr<juce::XmlElement> soundElement, vt::BlobMap blobs,
                                       std::shared_ptr<const juce::MemoryBlock> chunks)
{
    // A MAKE still running would replace the sound whose saved form this restore is about to keep.
    makeState.generation.fetch_add (1);
    makeState.cancelLatest();
    makeState.running.store (false);

    const int generation = restoreGeneration.fetch_add (1) + 1;
    restoreRunning.store (true);
    setStatus (loadingSentence, false);

    engine.setSoundExpected (true);
    const juce::ScopedLock sl (stateLock);
    retireCurrentSound();
    savedSound = std::move (soundElement);
    savedSoundBlobs = std::move (blobs);
    // The one still missing of the two forms is made by the rebuild job.
    savedSoundChunks = std::move (chunks);

    const auto* element = savedSound.get();
    const double bpm = storedSourceBpm (element);
    soundSourceBpm.store (bpm);
    soundSourceBpmFrom.store (bpm > 0.0 ? storedInt (element, "sourceBpmFrom", 0, highestTempoOrigin) : 0);
    return generation;
}

void VizidazoziProcessor::suggestRootNote (const vt::LoopSet* sound)
{
    const auto* element = savedSound.get();
    const bool pitched = sound != nullptr && sound->measured.pitched;
    const double pitchHz = sound != nullptr ? sound->measured.pitchHz : 0.0;
    suggestedRootNote.store (vt::chooseRootNote (storedInt (element, "namePitchClass", -1, highestPitchClass),
                                                 storedInt (element, "nameOctave", -1, highestNameOctave), pitched,
                                                 pitchHz));
}

void VizidazoziProcessor::restoreSavedSound (std::shared_ptr<vt::LoopSet> sound,
                                             std::unique_ptr<juce::XmlElement> soundElement, vt::BlobMap blobs)
{
    const int generation = beginRestore (std::move (soundElement), std::move (blobs), nullptr);
    {
        const juce::ScopedLock sl (stateLock);
        suggestRootNote (sound.get());
    }
    filesPool.addJob ([this, sound = std::move (sound), generation]() mutable
                      { restoreSoundJob (std::move (sound), {}, generation); });
}

void VizidazoziProcessor::restoreSavedSound (std::unique_ptr<juce::XmlElement> soundElement,
                                             std::shared_ptr<const juce::MemoryBlock> chunks)
{
    auto element = std::make_shared<const juce::XmlElement> (*soundElement);
    const int generation = beginRestore (std::move (soundElement), {}, chunks);
    filesPool.addJob ([this, stored = StoredForm { std::move (element), std::move (chunks) }, generation]() mutable
                      { restoreSoundJob (nullptr, std::move (stored), generation); });
}

std::shared_ptr<vt::LoopSet> VizidazoziProcessor::readStoredSound (const juce::XmlElement& element,
                                                                   std::shared_ptr<const juce::MemoryBlock> chunks,
                                                                   int generation)
{
    std::shared_ptr<vt::LoopSet> sound;
    try
    {
        // The arrays are decoded straight from the chunks, which stay the saved form: a preset save reads them
        // from there, so no second copy of them is kept.
        vt::BlobMap blobs;
        if (vt::viewContainerChunks (std::move (chunks), blobs))
        {
            juce::XmlElement holder ("Holder");
            holder.addChildElement (new juce::XmlElement (element));
            sound = vt::readSoundXml (holder, blobs);
        }
    }
    catch (...)
    {
        // Running out of memory leaves a sound that cannot be played as saved, as a damaged one does.
        sound = nullptr;
    }

    const juce::ScopedLock sl (stateLock);
    if (restoreGeneration.load() == generation)
        suggestRootNote (sound.get());
    return sound;
}

void VizidazoziProcessor::restoreSoundJob (std::shared_ptr<vt::LoopSet> sound, StoredForm stored, int generation)
{
    // However this ends, an offline block waiting for it looks again.
    const struct Signal
    {
        VizidazoziProcessor& p;
        ~Signal()
        {
            { const std::lock_guard<std::mutex> lock (p.restoreMutex); }
            p.restoreFinished.notify_all();
        }
    } signalOnExit { *this };

    const auto superseded = [&] { return ! alive->load() || restoreGeneration.load() != generation; };
    if (superseded())
        return;

    if (stored.element != nullptr && stored.chunks != nullptr)
        sound = readStoredSound (*stored.element, std::move (stored.chunks), generation);

    {
        // The host's next save copies the encoded arrays instead of encoding them on its own thread.
        const juce::ScopedLock sl (stateLock);
        if (! superseded() && savedSound != nullptr && savedSoundChunks == nullptr)
            savedSoundChunks = std::make_shared<const juce::MemoryBlock> (vt::encodeContainerChunks (savedSoundBlobs));
    }

    // The old sound is freed before the new loops take their memory, once the engine has let go of it.
    waitForSoundSwitch();
    if (superseded())
        return;

    RestoreResult result { this, alive, sound, false, generation };
    try
    {
        const int threads = vt::GlobalSettings::instance().makeCores();
        if (restoreRebuildHook != nullptr)
            restoreRebuildHook (threads);
        // The processor is going: its destructor waits for this job, so stop before the long part.
        if (! alive->load())
            return;
        // Any failure, running out of memory included, leaves data that cannot be played as saved.
        result.rebuilt = sound != nullptr && vt::rebuildLoopSet (*sound, threads).isEmpty();
    }
    catch (...)
    {
        result.rebuilt = false;
    }

    {
        const std::lock_guard<std::mutex> lock (restoreMutex);
        finishedRestore = std::make_shared<RestoreResult> (std::move (result));
    }
    juce::MessageManager::callAsync ([p = this, liveness = alive, generation]
                                     {
                                         // The processor may be gone; the liveness copy is all this may read
                                         // until it says otherwise.
                                         if (liveness->load())
                                             p->installFinishedRestore (generation);
                                     });
}

void VizidazoziProcessor::installFinishedRestore (int generation)
{
    std::shared_ptr<RestoreResult> result;
    {
        const std::lock_guard<std::mutex> lock (restoreMutex);
        if (finishedRestore == nullptr || finishedRestore->generation != generation)
            return;
        result = std::move (finishedRestore);
    }
    onSoundRestored (*result);
}

void VizidazoziProcessor::finishRestoreForOfflineBlock()
{
    if (! restoreRunning.load())
        return;

    // The rebuild first waits for the engine to let go of the old sound; this thread is the engine's.
    engine.adoptPendingSound();
    const int awaited = restoreGeneration.load();
    const bool mayWait = awaited != offlineWaitSpent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (mayWait ? offlineRestoreWaitMs : 0);
    bool finished = false;
    if (mayWait)
        offlineBlockWaiting.store (true);
    {
        std::unique_lock<std::mutex> lock (restoreMutex);
        // Polled as well as signalled: a MAKE or a clear voids the restore without a signal.
        for (;;)
        {
            finished = finishedRestore != nullptr && finishedRestore->generation == awaited;
            if (finished || ! restoreRunning.load() || restoreGeneration.load() != awaited
                || std::chrono::steady_clock::now() >= deadline)
                break;
            restoreFinished.wait_for (lock, std::chrono::milliseconds (10));
        }
    }
    offlineBlockWaiting.store (false);

    if (finished)
        installFinishedRestore (awaited);
    else if (mayWait && restoreRunning.load() && restoreGeneration.load() == awaited)
    {
        offlineWaitSpent = awaited;
        setStatus (slowRestoreSentence, true);
    }
}

void VizidazoziProcessor::onSoundRestored (const RestoreResult& result)
{
    if (! result.liveness->load())
        return;

    auto& p = *result.processor;
    // Checked and acted on under one lock, so a restore started meanwhile on another thread either voids this
    // result or retires the sound it installs.
    const juce::ScopedLock sl (p.stateLock);
    if (p.restoreGeneration.load() != result.generation)
        return;

    p.restoreRunning.store (false);
    p.engine.setSoundExpected (false);
    if (! result.rebuilt)
    {
        // The sound stays retired, and the saved form stays, so a project saved now still holds it.
        p.setStatus (vt::damagedSoundMessage, true);
        return;
    }

    // The saved form is already this sound's, so unlike a MAKE nothing is stored again.
    p.installSound (result.sound);
    p.setStatus (buildMakeReport (*result.sound), false);
}
