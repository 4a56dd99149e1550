#include "core/BlobMap.h"
#include "platform/LargeTableMemory.h"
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

// Copies an array's bytes into out; false when the size is not a whole number of values. The output is sized by
// the bytes, which the container never lets exceed the bytes it actually read. New memory for a large array is
// mapped in at once, so the copy is not paid for page by page.
template <typename Value>
bool copyValues (std::span<const char> bytes, std::vector<Value>& out)
{
    if (bytes.size() % valueBytes != 0 || bytes.size() % sizeof (Value) != 0)
        return false;
    const size_t count = bytes.size() / sizeof (Value);
    if (count > out.capacity())
    {
        std::vector<Value> fresh;
        fresh.reserve (count);
        prepareLargeBlock (fresh.data(), count * sizeof (Value));
        out.swap (fresh);
    }
    out.resize (count);
    if (count > 0)
        std::memcpy (out.data(), bytes.data(), bytes.size());
    return true;
}
} // namespace

std::optional<std::span<const char>> BlobMap::find (const juce::String& name) const
{
    if (const auto found = blobs.find (name); found != blobs.end())
        return std::span<const char> (static_cast<const char*> (found->second.getData()), found->second.getSize());
    if (const auto found = views.find (name); found != views.end())
        return found->second;
    return std::nullopt;
}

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
    const auto found = find (name);
    if (! found.has_value())
    {
        out.clear();
        return ! required;
    }
    return copyValues (*found, out) && allFinite (out.data(), out.size());
}

bool BlobMap::getInts (const juce::String& name, std::vector<int32_t>& out) const
{
    const auto found = find (name);
    if (! found.has_value())
    {
        out.clear();
        return false;
    }
    return copyValues (*found, out);
}

bool BlobMap::getFiniteComplex (const juce::String& name, std::vector<std::complex<float>>& out, bool required) const
{
    const auto found = find (name);
    if (! found.has_value())
    {
        out.clear();
        return ! required;
    }
    // Checked in the copy: viewed bytes need not be aligned for floats.
    return copyValues (*found, out) && allFinite (reinterpret_cast<const float*> (out.data()), out.size() * 2);
}
} // namespace vt
