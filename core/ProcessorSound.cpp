#include "core/VizidazoziProcessor.h"
#include <algorithm>
#include <iterator>
#include <thread>

namespace
{
constexpr int switchWaitTries = 200;
constexpr int switchWaitStepMs = 10;
} // namespace

void VizidazoziProcessor::installSound (std::shared_ptr<const vt::LoopSet> sound)
{
    const juce::ScopedLock lock (stateLock);
    if (currentSound != nullptr)
        retiredSounds.push_back (std::move (currentSound));
    currentSound = std::move (sound);
    engine.setPendingSound (currentSound.get());
    if (soundInstalledHook != nullptr)
        soundInstalledHook();
}

void VizidazoziProcessor::retireCurrentSound()
{
    const juce::ScopedLock lock (stateLock);
    if (currentSound == nullptr)
        return;
    retiredSounds.push_back (std::move (currentSound));
    currentSound = nullptr;
    engine.setPendingSound (nullptr);
}

void VizidazoziProcessor::freeRetiredSounds()
{
    // The engine keeps a sound only after publishing it as its current one and then still finding it
    // pending, and pending is always this processor's current sound: once the engine's two pointers agree, no
    // retired sound can be in use on the audio thread. The pending sound is set before these reads, and all of
    // it is sequentially consistent, so a sound the engine keeps shows here as its current one (the other half
    // is in VoiceEngine::adoptPendingSound).
    std::vector<std::shared_ptr<const vt::LoopSet>> released;
    {
        const juce::ScopedLock lock (stateLock);
        if (retiredSounds.empty() || engine.getCurrentSound() != engine.getPendingSound())
            return;
        // A retired sound the window still shows stays until the window lets go, so the window's letting go never
        // frees it: giving back a sound's loops costs the message thread milliseconds. Nothing else can take a
        // retired sound again, so a count of one stays one.
        const auto shown = std::partition (retiredSounds.begin(), retiredSounds.end(),
                                           [] (const auto& sound) { return sound.use_count() > 1; });
        std::move (shown, retiredSounds.end(), std::back_inserter (released));
        retiredSounds.erase (shown, retiredSounds.end());
    }
    if (released.empty() || ! juce::MessageManager::existsAndIsCurrentThread())
        return; // released frees the sounds here, outside the lock: a job frees the old sound before making a new one
    sourcesPool.addJob ([released = std::move (released)]() mutable { released.clear(); });
}

void VizidazoziProcessor::waitForSoundSwitch()
{
    for (int i = 0; i < switchWaitTries; ++i)
    {
        // An offline block waiting for a restore holds the engine still; the retired sounds wait for the timer.
        if (engine.getCurrentSound() == engine.getPendingSound() || offlineBlockWaiting.load())
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (switchWaitStepMs));
    }
    freeRetiredSounds();
}

std::shared_ptr<const vt::LoopSet> VizidazoziProcessor::getCurrentSound() const
{
    const juce::ScopedLock lock (stateLock);
    return currentSound;
}

void VizidazoziProcessor::setStatus (const juce::String& text, bool isWarning)
{
    const juce::ScopedLock lock (stateLock);
    statusText = text;
    statusWarning = isWarning;
}

juce::String VizidazoziProcessor::getStatusText() const
{
    const juce::ScopedLock lock (stateLock);
    return statusText;
}

bool VizidazoziProcessor::statusIsWarning() const
{
    const juce::ScopedLock lock (stateLock);
    return statusWarning;
}

void VizidazoziProcessor::markAdviceShown (int kind)
{
    std::shared_ptr<vt::SourceSet> source;
    {
        const juce::ScopedLock lock (stateLock);
        source = currentSource;
    }
    if (source != nullptr)
        adviceShownSerials[(size_t) juce::jlimit (0, (int) adviceShownSerials.size() - 1, kind)] = (int) source->serial;
}

bool VizidazoziProcessor::wasAdviceShown (int kind) const
{
    std::shared_ptr<vt::SourceSet> source;
    {
        const juce::ScopedLock lock (stateLock);
        source = currentSource;
    }
    return source != nullptr && (int) source->serial == adviceShownSerials[(size_t) juce::jlimit (0, (int) adviceShownSerials.size() - 1, kind)];
}
