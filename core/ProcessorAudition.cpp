// Starting the audition. The audio thread mixes it in at the end of every block (ProcessorAudio.cpp).
#include "core/VizidazoziProcessor.h"
#include <algorithm>

namespace
{
float currentVolumeGain (const juce::AudioProcessorValueTreeState& parameters)
{
    const auto* volume = parameters.getRawParameterValue ("volume");
    return vt::volumeGain (volume != nullptr ? volume->load (std::memory_order_relaxed) : 0.0);
}
} // namespace

void VizidazoziProcessor::auditionSnippets()
{
    const auto set = getCurrentSource();
    if (set == nullptr)
        return;
    auto join = selectedSnippetsJoin (*set);
    if (join == nullptr)
        return;

    // A SAME PITCH join measures and retunes every snippet: tens of milliseconds, so not on this thread.
    const int generation = ++auditionJoinGeneration;
    auditionJoinPending = true;
    sourcesPool.addJob ([p = this, liveness = alive, set, join = std::move (join), joined = auditionJoinedHook, generation] {
        auto made = std::make_shared<vt::JoinedSnippet> (join());
        if (joined != nullptr)
            joined();
        juce::MessageManager::callAsync ([p, liveness, set, made, generation] {
            // The processor may be gone; the liveness copy is all this may read until it says otherwise.
            if (liveness->load())
                p->startJoinedAudition (set, std::move (*made), generation);
        });
    });
}

void VizidazoziProcessor::startJoinedAudition (const std::shared_ptr<vt::SourceSet>& set, vt::JoinedSnippet joined,
                                               int generation)
{
    if (generation != auditionJoinGeneration.load())
        return;
    auditionJoinPending = false;
    // Another recording, stems or processing came meanwhile: its buffers are not the ones joined.
    if (set != getCurrentSource() || joined.audio.getNumSamples() <= 1)
        return;
    std::shared_ptr<const juce::AudioBuffer<float>> audio =
        std::make_shared<juce::AudioBuffer<float>> (std::move (joined.audio));

    std::shared_ptr<const juce::AudioBuffer<float>> previous;
    {
        const juce::ScopedLock sl (stateLock);
        {
            const vt::AuditionPlayer::ScopedLock spin (audition);
            audition.startLocked (audio.get(), {}, set->sampleRate, 0.0, (double) audio->getNumSamples(), 0.0);
            auditionGain = currentVolumeGain (parameters);
        }
        // The audio thread has let go of the previous joined audio once it holds the new pointer.
        previous = std::exchange (audition.keepAlive, std::move (audio));
    }
    audition.joinedParts = std::move (joined.parts);
    audition.joinedActive = true;
    previous.reset();
}

void VizidazoziProcessor::auditionRange (const juce::String& entry, double fromSeconds, double toSeconds)
{
    // The entry's buffer belongs to the current set, which installProcessedSource alone replaces, handing
    // the audition over under the same locks; that keeps the pointer given to the audio thread valid.
    const juce::ScopedLock sl (stateLock);
    if (currentSource == nullptr)
        return;
    const auto buffer = currentSource->find (entry);
    if (buffer == nullptr)
        return;

    const double rate = currentSource->sampleRate;
    const auto length = (double) buffer->getNumSamples();
    const double from = std::clamp (rate * fromSeconds, 0.0, length);
    const double to = std::clamp (rate * toSeconds, 0.0, length);
    // Also refuses a span that is not a number.
    if (! (to - from >= 2.0))
        return;

    ++auditionJoinGeneration;
    auditionJoinPending = false;
    audition.joinedActive = false;
    const vt::AuditionPlayer::ScopedLock spin (audition);
    audition.startLocked (buffer.get(), entry, rate, from, to, fromSeconds);
    auditionGain = currentVolumeGain (parameters);
}
