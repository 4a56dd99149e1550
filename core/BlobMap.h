#pragma once

#include <juce_core/juce_core.h>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vt
{
// Named binary arrays that travel beside the XML in the preset container, kept as raw little-endian bytes in
// name order. Storing a name again replaces its bytes. After a getter returns false the output holds nothing
// useful: callers abandon the whole read.
struct BlobMap
{
    std::map<juce::String, juce::MemoryBlock> blobs;
    // Arrays read in place from the bytes of a container's chunks, which the map keeps alive: a restore decodes
    // the sound straight from the state it was given instead of copying every array into a block of its own
    // first. Only the getters see them; a name in blobs wins.
    std::shared_ptr<const juce::MemoryBlock> viewed;
    std::map<juce::String, std::span<const char>> views;

    void clear()
    {
        blobs.clear();
        views.clear();
        viewed.reset();
    }
    bool empty() const noexcept { return blobs.empty() && views.empty(); }

    void putComplex (const juce::String& name, const std::vector<std::complex<float>>& values);
    void putFloats (const juce::String& name, const std::vector<float>& values);
    void putInts (const juce::String& name, const std::vector<int32_t>& values);

    // A missing name gives an empty output and true unless required.
    bool getFiniteFloats (const juce::String& name, std::vector<float>& out, bool required) const;
    // A missing name gives an empty output and false.
    bool getInts (const juce::String& name, std::vector<int32_t>& out) const;
    // A missing name gives an empty output and true unless required.
    bool getFiniteComplex (const juce::String& name, std::vector<std::complex<float>>& out, bool required) const;

    // The bytes stored or viewed under a name.
    std::optional<std::span<const char>> find (const juce::String& name) const;
};
} // namespace vt
