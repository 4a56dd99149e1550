/*
 * Keeps the play state of an audition and maps a time in joined snippets back to the recording.
 * Starting, stopping and handing over each change the plain fields under one spin lock, then
 * mirror the outcome into the published atomics. startLocked is the shared core of a start and
 * takes no lock itself, so playRange wraps it.
 */
#include "core/AuditionPlayer.h"
#include "core/SourceSet.h"
#include <thread>

namespace vt
{
double joinedToRecordingSeconds (const std::vector<SnippetPart>& parts, double joinedSeconds) noexcept
{
    const SnippetPart* inForce = nullptr;
    // No early exit: the last match wins, so parts must be in ascending offset order.
    for (const auto& part : parts)
        if (part.offset <= joinedSeconds)
            inForce = &part;
    if (inForce == nullptr)
    {
        if (parts.empty())
            return joinedSeconds;
        inForce = &parts.front(); // before the first offset: the first part's start
    }
    // With start 2, offset 1 and ratio 0.5, joined second 3 gives 2 + (3 - 1) * 0.5 = 3.
    const double seconds = inForce->start + (joinedSeconds - inForce->offset) * inForce->ratio;
    return juce::jlimit (std::min (inForce->start, inForce->end), std::max (inForce->start, inForce->end), seconds);
}

void AuditionPlayer::setOutputRate (double rate) noexcept
{
    const ScopedLock sl (*this);
    // Zero, negative and NaN rates all fail the comparison and become 44100.
    outputRate = rate > 0.0 ? rate : 44100.0;
}

void AuditionPlayer::lock() noexcept
{
    constexpr int quickTries = 1 + 20;
    for (int i = 0; i < quickTries; ++i)
        if (tryLock())
            return;
    while (! tryLock())
        std::this_thread::yield();
}

void AuditionPlayer::startLocked (const juce::AudioBuffer<float>* source, const juce::String& entry, double rate,
                                  double from, double to, double publishedFrom) noexcept
{
    buffer = source;
    entryName = entry;
    sourceRate = rate;
    position = startPosition = from;
    endPosition = to;
    playing = true;
    publishedPlaying.store (true, std::memory_order_relaxed);
    publishedSeconds.store (publishedFrom, std::memory_order_relaxed);
}

void AuditionPlayer::playRange (const juce::AudioBuffer<float>* source, const juce::String& entry, double rate,
                                double from, double to, double publishedFrom)
{
    const ScopedLock sl (*this);
    startLocked (source, entry, rate, from, to, publishedFrom);
}

bool AuditionPlayer::stop() noexcept
{
    const ScopedLock sl (*this);
    playing = false;
    // The exchange clears the flag and returns its former value in one step.
    return publishedPlaying.exchange (false, std::memory_order_relaxed);
}

void AuditionPlayer::stopAndForget()
{
    const ScopedLock sl (*this);
    playing = false;
    buffer = nullptr;
    entryName.clear();
    publishedPlaying.store (false, std::memory_order_relaxed);
}

void AuditionPlayer::handOver (const SourceSet* set)
{
    const ScopedLock sl (*this);
    const juce::AudioBuffer<float>* next = nullptr;
    // position is left as it was, so it only keeps its meaning at an identical rate.
    if (playing && set != nullptr && set->sampleRate == sourceRate)
        if (auto entry = set->find (entryName))
            next = entry.get(); // the set keeps it alive: it becomes the current set right after this

    // Without a match the audition stops and buffer becomes null, so no pointer into the old set
    // remains.
    playing = next != nullptr;
    buffer = next;
    publishedPlaying.store (playing, std::memory_order_relaxed);
}
} // namespace vt
