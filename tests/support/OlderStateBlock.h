#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace vt::test
{
// A state in the older form (as juce::AudioProcessor::copyXmlToBinary stores it) of text written byte for byte.
inline juce::MemoryBlock olderStateBlock (const std::string& text)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
    block.append (&size, 4);
    block.append (text.data(), text.size());
    return block;
}
} // namespace vt::test
