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
    return counter.fetch_add (1, std::memory_order_relaxed) + 1;
}

std::shared_ptr<SourceSet> copySourceSet (const SourceSet& set)
{
    return std::make_shared<SourceSet> (set);
}
} // namespace vt
