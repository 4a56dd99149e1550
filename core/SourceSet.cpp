/*
 * Looks up, numbers and copies recording sets, and converts between a set and the records of a
 * separation. separationInputOf hands over the first entry's buffer and sourceSetOf puts it back
 * first, so that position has to be kept. The serial makes the same round trip.
 */
#include "core/SourceSet.h"
#include <atomic>

namespace vt
{
std::shared_ptr<const juce::AudioBuffer<float>> SourceSet::find (const juce::String& entryName) const
{
    for (const auto& entry : entries)
        if (entry.name == entryName)
            return entry.buffer;
    return nullptr;
}

juce::uint32 nextSourceSerial() noexcept
{
    static std::atomic<juce::uint32> counter { 0 };
    // Relaxed order is enough, since only the number itself must be unique and no other data is
    // published through it.
    return counter.fetch_add (1, std::memory_order_relaxed) + 1;
}

std::shared_ptr<SourceSet> copySourceSet (const SourceSet& set)
{
    return std::make_shared<SourceSet> (set);
}

SeparationInput separationInputOf (const SourceSet& set)
{
    // A set without entries gives null audio.
    return { set.name, set.sampleRate, set.length, set.truncated, set.serial,
             set.entries.empty() ? nullptr : set.entries.front().buffer };
}

std::shared_ptr<SourceSet> sourceSetOf (SeparatedStems separated)
{
    auto set = std::make_shared<SourceSet>();
    const auto& input = separated.input;
    set->name = input.name;
    set->sampleRate = input.sampleRate;
    set->length = input.length;
    set->truncated = input.truncated;
    set->serial = input.serial;
    set->entries.push_back ({ "original", input.audio });
    for (auto& stem : separated.stems)
        set->entries.push_back ({ stem.name, std::move (stem.buffer) });
    set->modelName = separated.modelName;
    set->deviceName = separated.deviceName;
    set->separationSeconds = separated.separationSeconds;
    return set;
}
} // namespace vt
