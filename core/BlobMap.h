#pragma once

#include <juce_core/juce_core.h>
#include <map>

namespace vt
{
// Named binary arrays that travel beside the XML in the preset container, kept as raw bytes in name order.
struct BlobMap
{
    std::map<juce::String, juce::MemoryBlock> blobs;

    void clear() { blobs.clear(); }
    bool empty() const noexcept { return blobs.empty(); }
};
} // namespace vt
