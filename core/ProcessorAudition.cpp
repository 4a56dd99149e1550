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

    auto joined = joinSelectedSnippets (*set);
    if (joined.audio.getNumSamples() <= 1)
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

    audition.joinedActive = false;
    const vt::AuditionPlayer::ScopedLock spin (audition);
    audition.startLocked (buffer.get(), entry, rate, from, to, fromSeconds);
    auditionGain = currentVolumeGain (parameters);
}
