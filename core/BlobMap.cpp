#include "core/BlobMap.h"
#include <algorithm>
#include <bit>
#include <cstring>

namespace vt
{
namespace
{
// The chunks hold the values' own bytes, which are little-endian only on such machines.
static_assert (std::endian::native == std::endian::little);
static_assert (sizeof (std::complex<float>) == 2 * sizeof (float));

constexpr size_t valueBytes = 4;

template <typename Value>
void put (std::map<juce::String, juce::MemoryBlock>& blobs, const juce::String& name, const std::vector<Value>& values)
{
    blobs.insert_or_assign (name, juce::MemoryBlock (values.data(), values.size() * sizeof (Value)));
}

// Tested on the bit pattern, so no floating-point mode can make a NaN look finite.
bool allFinite (const float* values, size_t count) noexcept
{
    return std::none_of (values, values + count, [] (float v)
    {
        constexpr uint32_t exponent = 0x7f800000u;
        return (std::bit_cast<uint32_t> (v) & exponent) == exponent;
    });
}

// Copies a block of 4-byte values into out; false when the size is not a whole number of them. The output is
// sized by the block, which the container never lets exceed the bytes it actually read.
template <typename Value>
bool copyValues (const juce::MemoryBlock& block, std::vector<Value>& out)
{
    if (block.getSize() % valueBytes != 0 || block.getSize() % sizeof (Value) != 0)
        return false;
    out.resize (block.getSize() / sizeof (Value));
    if (! out.empty())
        std::memcpy (out.data(), block.getData(), block.getSize());
    return true;
}
} // namespace

void BlobMap::putComplex (const juce::String& name, const std::vector<std::complex<float>>& values)
{
    put (blobs, name, values);
}

void BlobMap::putFloats (const juce::String& name, const std::vector<float>& values)
{
    put (blobs, name, values);
}

void BlobMap::putInts (const juce::String& name, const std::vector<int32_t>& values)
{
    put (blobs, name, values);
}

bool BlobMap::getFiniteFloats (const juce::String& name, std::vector<float>& out, bool required) const
{
    const auto found = blobs.find (name);
    if (found == blobs.end())
    {
        out.clear();
        return ! required;
    }
    return copyValues (found->second, out) && allFinite (out.data(), out.size());
}

bool BlobMap::getInts (const juce::String& name, std::vector<int32_t>& out) const
{
    const auto found = blobs.find (name);
    if (found == blobs.end())
    {
        out.clear();
        return false;
    }
    return copyValues (found->second, out);
}

bool BlobMap::getFiniteComplex (const juce::String& name, std::vector<std::complex<float>>& out, bool required) const
{
    const auto found = blobs.find (name);
    if (found == blobs.end())
    {
        out.clear();
        return ! required;
    }
    const auto& block = found->second;
    if (block.getSize() % valueBytes != 0
        || ! allFinite (static_cast<const float*> (block.getData()), block.getSize() / valueBytes))
        return false;
    return copyValues (block, out);
}
} // namespace vt
