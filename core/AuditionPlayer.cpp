#include "core/AuditionPlayer.h"
#include "core/SourceSet.h"
#include <thread>

namespace vt
{
void AuditionPlayer::lock() noexcept
{
    constexpr int quickTries = 1 + 20;
    for (int i = 0; i < quickTries; ++i)
        if (tryLock())
            return;
    while (! tryLock())
        std::this_thread::yield();
}

void AuditionPlayer::playRange (const juce::AudioBuffer<float>* source, const juce::String& entry, double rate,
                                double from, double to, double publishedFrom)
{
    const ScopedLock sl (*this);
    buffer = source;
    entryName = entry;
    sourceRate = rate;
    position = startPosition = from;
    endPosition = to;
    playing = true;
    publishedPlaying.store (true, std::memory_order_relaxed);
    publishedSeconds.store (publishedFrom, std::memory_order_relaxed);
}

bool AuditionPlayer::stop() noexcept
{
    const ScopedLock sl (*this);
    playing = false;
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
    if (playing && set != nullptr && set->sampleRate == sourceRate)
        if (auto entry = set->find (entryName))
            next = entry.get(); // the set keeps it alive: it becomes the current set right after this

    playing = next != nullptr;
    buffer = next;
    publishedPlaying.store (playing, std::memory_order_relaxed);
}
} // namespace vt
