#pragma once

#include "core/BlobMap.h"
#include <juce_core/juce_core.h>
#include <memory>

namespace vt
{
// The one binary form of host state and preset files: magic, version, the XML text, then named chunks.
// Returns false when the magic, the XML or a chunk's data could not be written.
bool writePresetContainer (juce::OutputStream& out, const juce::XmlElement& root, const BlobMap& blobs);

// The chunk part of a container, as writePresetContainer writes it for these blobs.
juce::MemoryBlock encodeContainerChunks (const BlobMap& blobs);
// The same bytes as writePresetContainer with the blobs whose chunks are given (none: no chunks), written
// into dest at its final size in one go.
bool writePresetContainer (juce::MemoryBlock& dest, const juce::XmlElement& root, const juce::MemoryBlock* encodedChunks);

// A copy of bytes that may be tens of megabytes (a host's state), made with the fewest page faults.
std::shared_ptr<const juce::MemoryBlock> copyLargeBlock (const void* data, size_t bytes);

// Null on any fault; chunks read before the fault may stay in blobs. With xmlOnly set or no map it stops
// after the XML and leaves the rest of the stream unread.
std::unique_ptr<juce::XmlElement> readPresetContainer (juce::InputStream& in, BlobMap* blobs, bool xmlOnly);

// The chunks after the XML (the stream placed where readPresetContainer with xmlOnly left it) as one block, as they
// are, so a loaded state or preset is saved again by copying them, with their arrays read into blobs. A stream that
// cannot say its length is read chunk by chunk and the chunks made again. Null on any fault.
std::shared_ptr<const juce::MemoryBlock> readChunkBytes (juce::InputStream& in, BlobMap& blobs);

// The chunks after the XML (the stream placed where readPresetContainer with xmlOnly left it) into blobs, or with
// no map only checked, their data skipped. False on any fault.
bool readContainerChunks (juce::InputStream& in, BlobMap* blobs);

// The same read of chunks that are all in memory, with the arrays left in place: blobs views them in chunks and
// keeps chunks alive. False on any fault.
bool viewContainerChunks (std::shared_ptr<const juce::MemoryBlock> chunks, BlobMap& blobs);

// "VTPRESET" and two line feeds.
constexpr char presetContainerMagic[] = "VTPRESET\n\n";
constexpr int presetContainerMagicBytes = 10;
// A real preset's XML is a few kilobytes and a project's a few tens (the arrays travel as chunks); the
// bounds leave a wide margin and keep a crafted file from costing the browser's scan seconds and gigabytes.
constexpr int maxContainerXmlBytes = 1024 * 1024;
constexpr int maxContainerXmlElements = 4096;
constexpr int maxContainerNameBytes = 1024;
// A stream that cannot say how long it is still never makes one chunk larger than this.
constexpr juce::int64 maxUnsizedChunkBytes = 256 * 1024 * 1024;
} // namespace vt
