/*
 * Writes and reads the binary container: a fixed head, the XML text, then named chunks up to the
 * end of the stream, with no chunk count stored. Integers are little-endian, and lengths count
 * bytes, not characters. Writing goes either straight to a stream or into a memory block of
 * precomputed size, for which the chunks may have been encoded beforehand. Reading checks each
 * length before it allocates, and readChunk then copies the data into a map, leaves it in place as
 * a view, or skips it. The reading functions depend on the stream position, so the head must be
 * consumed before the chunks.
 */
#include "core/PresetContainer.h"
#include "platform/LargeTableMemory.h"
#include "platform/XmlParsing.h"
#include <cstring>
#include <limits>

namespace vt
{
namespace
{
// The array also holds a terminating zero, so its size is 5. Reading and writing use chunkTagBytes
// to leave that byte out.
constexpr char chunkTag[] = "BLOB";
constexpr int chunkTagBytes = 4;
// Without a known length the bytes are read in pieces of this size, so memory grows only as they arrive.
constexpr juce::int64 unsizedPieceBytes = 1024 * 1024;

// A short read counts as failure. A count of 0 succeeds without touching the stream, so an empty
// block needs no valid pointer.
bool readExactly (juce::InputStream& in, void* dest, int count)
{
    return count == 0 || in.read (dest, count) == count;
}

bool readInt32 (juce::InputStream& in, juce::int32& value)
{
    char bytes[4];
    if (! readExactly (in, bytes, 4))
        return false;
    // Negative numbers come through unchanged, so callers check the range before using a length.
    value = (juce::int32) juce::ByteOrder::littleEndianInt (bytes);
    return true;
}

bool readInt64 (juce::InputStream& in, juce::int64& value)
{
    char bytes[8];
    if (! readExactly (in, bytes, 8))
        return false;
    value = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes);
    return true;
}

// Bytes still in the stream, or -1 when it cannot say.
juce::int64 bytesLeft (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    return total < 0 ? -1 : juce::jmax ((juce::int64) 0, total - in.getPosition());
}

// Reads exactly size bytes into block, never allocating for bytes that are not there.
bool readBlock (juce::InputStream& in, juce::int64 size, juce::int64 unsizedLimit, juce::MemoryBlock& block)
{
    // The size must not be negative. After a failure block may hold part of the data, so callers
    // use it only when this returns true.
    block.reset();
    if (size == 0)
        return true;

    const auto left = bytesLeft (in);
    if (left >= 0)
    {
        // Both tests come before the allocation, so a false length costs no memory. The int limit
        // is there because the stream's read takes its count as an int.
        if (size > left || size > (juce::int64) std::numeric_limits<int>::max())
            return false;
        block.setSize ((size_t) size);
        prepareLargeBlock (block.getData(), block.getSize());
        return readExactly (in, block.getData(), (int) size);
    }

    if (size > unsizedLimit)
        return false;
    juce::int64 done = 0;
    while (done < size)
    {
        const auto piece = juce::jmin (unsizedPieceBytes, size - done);
        // Growing keeps the bytes already read. A size of 2.5 MiB is read as 1, 1 and 0.5 MiB, and
        // a stream that ends early fails at the piece it cannot fill.
        block.setSize ((size_t) (done + piece));
        if (! readExactly (in, juce::addBytesToPointer (block.getData(), done), (int) piece))
            return false;
        done += piece;
    }
    return true;
}

bool isCleanName (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    // A zero byte would end the string made from the name early, and two different names could
    // then become the same key.
    return std::memchr (data, 0, bytes.getSize()) == nullptr && isValidUtf8 (data, bytes.getSize());
}

// With no map the chunk's data is only skipped (a stream that cannot say its length is read through). With
// viewedBase (the first byte of the stream's memory) the data stays where it is and the map views it there.
bool readChunk (juce::InputStream& in, BlobMap* blobs, const char* viewedBase = nullptr)
{
    char tag[chunkTagBytes];
    if (! readExactly (in, tag, chunkTagBytes) || std::memcmp (tag, chunkTag, chunkTagBytes) != 0)
        return false;

    juce::int32 nameLength = 0;
    if (! readInt32 (in, nameLength) || nameLength < 1 || nameLength > maxContainerNameBytes)
        return false;
    juce::MemoryBlock nameBytes;
    if (! readBlock (in, nameLength, maxContainerNameBytes, nameBytes) || ! isCleanName (nameBytes))
        return false;

    juce::int64 dataSize = 0;
    if (! readInt64 (in, dataSize) || dataSize < 0)
        return false;
    // Skipping and viewing both need a known length. Without one, a chunk that is only checked
    // falls through to the read below, and its data is dropped afterwards.
    if (blobs == nullptr || viewedBase != nullptr)
    {
        const auto left = bytesLeft (in);
        if (left >= 0)
        {
            // A stream may stop a seek at its end without reporting it, so a chunk that is cut off
            // has to be caught before the position moves.
            if (dataSize > left)
                return false;
            // The position still points at the first data byte here and counts from viewedBase, so
            // the sum is the data's address. A repeated name replaces the earlier entry.
            if (blobs != nullptr)
                blobs->views[nameBytes.toString()] = { viewedBase + in.getPosition(), (size_t) dataSize };
            return in.setPosition (in.getPosition() + dataSize);
        }
    }
    juce::MemoryBlock data;
    if (! readBlock (in, dataSize, maxUnsizedChunkBytes, data))
        return false;

    if (blobs != nullptr)
        blobs->blobs[nameBytes.toString()] = std::move (data);
    return true;
}
} // namespace

namespace
{
// JUCE's single-line writer fails on text beside child elements, so such text is left out of what is written.
juce::String containerXmlText (const juce::XmlElement& root)
{
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    if (! hasTextBesideElements (root))
        return root.toString (format);
    // The caller's element stays as it is; the text is dropped from a copy, made only when there
    // is such text.
    juce::XmlElement copy (root);
    dropTextBesideElements (copy);
    return copy.toString (format);
}

// xmlLength must be the UTF-8 byte count of this same text. The head takes 10 + 4 + 4 = 18 bytes
// before the XML.
bool writeContainerHead (juce::OutputStream& out, const juce::String& text, int xmlLength)
{
    return out.write (presetContainerMagic, presetContainerMagicBytes) && out.writeInt (1) && out.writeInt (xmlLength)
           && out.write (text.toRawUTF8(), (size_t) xmlLength);
}

// Goes through blobs.blobs only; arrays that the map holds as views are not written here.
bool writeChunks (juce::OutputStream& out, const BlobMap& blobs)
{
    for (const auto& [name, data] : blobs.blobs)
    {
        const auto nameBytes = name.getNumBytesAsUTF8();
        if (! out.write (chunkTag, chunkTagBytes) || ! out.writeInt ((int) nameBytes)
            || ! out.write (name.toRawUTF8(), nameBytes) || ! out.writeInt64 ((juce::int64) data.getSize()))
            return false;
        // An empty array is written as a chunk head with size 0, which readBlock accepts without
        // reading.
        if (data.getSize() > 0 && ! out.write (data.getData(), data.getSize()))
            return false;
    }
    return true;
}
} // namespace

bool writePresetContainer (juce::OutputStream& out, const juce::XmlElement& root, const BlobMap& blobs)
{
    const auto text = containerXmlText (root);
    const auto xmlLength = (int) text.getNumBytesAsUTF8();
    // A file the reader would refuse is not written at all.
    if (xmlLength > maxContainerXmlBytes)
        return false;

    // Every write is checked: a full disk must not pass for a saved preset.
    if (! writeContainerHead (out, text, xmlLength) || ! writeChunks (out, blobs))
        return false;
    out.flush();
    return true;
}

juce::MemoryBlock encodeContainerChunks (const BlobMap& blobs)
{
    size_t size = 0;
    // Must follow the layout in writeChunks, since the stream below cannot grow: tag 4, name
    // length 4, name, data size 8, data. A three-letter ASCII name with 10 data bytes takes 4 + 4
    // + 3 + 8 + 10 = 29.
    for (const auto& [name, data] : blobs.blobs)
        size += (size_t) chunkTagBytes + 4 + name.getNumBytesAsUTF8() + 8 + data.getSize();
    if (size == 0)
        return {};
    juce::MemoryBlock chunks (size);
    prepareLargeBlock (chunks.getData(), chunks.getSize());
    // Written in place: a stream over the block itself grows it (a copy of every byte) when a write ends
    // exactly at its end.
    juce::MemoryOutputStream out (chunks.getData(), chunks.getSize());
    writeChunks (out, blobs);
    chunks.setSize (out.getDataSize());
    return chunks;
}

bool writePresetContainer (juce::MemoryBlock& dest, const juce::XmlElement& root, const juce::MemoryBlock* encodedChunks)
{
    dest.reset();
    const auto text = containerXmlText (root);
    const auto xmlLength = (int) text.getNumBytesAsUTF8();
    if (xmlLength > maxContainerXmlBytes)
        return false;
    const size_t chunkBytes = encodedChunks != nullptr ? encodedChunks->getSize() : 0;
    // The 8 covers the version and the XML length. With 200 bytes of XML and 29 of chunks the
    // block is 10 + 8 + 200 + 29 = 247 bytes.
    dest.setSize ((size_t) presetContainerMagicBytes + 8 + (size_t) xmlLength + chunkBytes);
    prepareLargeBlock (dest.getData(), dest.getSize());
    // In place, as the chunks are encoded: the last write ends at the block's end.
    juce::MemoryOutputStream out (dest.getData(), dest.getSize());
    if (! writeContainerHead (out, text, xmlLength) || (chunkBytes > 0 && ! out.write (encodedChunks->getData(), chunkBytes)))
    {
        dest.reset();
        return false;
    }
    // The block must be filled to its last byte, or its tail would be read as another chunk.
    return out.getDataSize() == dest.getSize();
}

std::shared_ptr<const juce::MemoryBlock> copyLargeBlock (const void* data, size_t bytes)
{
    auto block = std::make_shared<juce::MemoryBlock> (bytes);
    prepareLargeBlock (block->getData(), bytes);
    // With no bytes data may be null, which memcpy does not allow even for a count of 0.
    if (bytes > 0)
        std::memcpy (block->getData(), data, bytes);
    return block;
}

std::unique_ptr<juce::XmlElement> readPresetContainer (juce::InputStream& in, BlobMap* blobs, bool xmlOnly)
{
    char magic[presetContainerMagicBytes];
    if (! readExactly (in, magic, presetContainerMagicBytes)
        || std::memcmp (magic, presetContainerMagic, presetContainerMagicBytes) != 0)
        return {};

    juce::int32 version = 0, xmlLength = 0;
    // Any version from 1 up is read with this same layout; there is no upper limit.
    if (! readInt32 (in, version) || version < 1)
        return {};
    if (! readInt32 (in, xmlLength) || xmlLength < 1 || xmlLength > maxContainerXmlBytes)
        return {};

    juce::MemoryBlock text;
    if (! readBlock (in, xmlLength, maxContainerXmlBytes, text))
        return {};
    auto root = parseXmlSafely (static_cast<const char*> (text.getData()), text.getSize(), maxContainerXmlElements);
    if (root == nullptr)
        return {};

    if (xmlOnly || blobs == nullptr)
        return root;
    // The conditional builds a new unique_ptr, so root has to be moved into it; it cannot be
    // copied.
    return readContainerChunks (in, blobs) ? std::move (root) : nullptr;
}

std::shared_ptr<const juce::MemoryBlock> readChunkBytes (juce::InputStream& in, BlobMap& blobs)
{
    const auto left = bytesLeft (in);
    // The bytes are made again from the map, so chunks come in the map's order and a repeated name
    // appears once.
    if (left < 0)
        return readContainerChunks (in, &blobs) ? std::make_shared<const juce::MemoryBlock> (encodeContainerChunks (blobs))
                                                : nullptr;
    juce::MemoryBlock bytes;
    // The unsized limit is 0 because the length is known and that path is not taken. With nothing
    // left the result is an empty block, not null.
    if (! readBlock (in, left, 0, bytes))
        return nullptr;
    auto chunks = std::make_shared<const juce::MemoryBlock> (std::move (bytes));
    // The false makes the stream read the block in place, so chunks has to outlive it.
    juce::MemoryInputStream chunkIn (*chunks, false);
    return readContainerChunks (chunkIn, &blobs) ? chunks : nullptr;
}

bool viewContainerChunks (std::shared_ptr<const juce::MemoryBlock> chunks, BlobMap& blobs)
{
    blobs.clear();
    // No chunk block means no arrays: success with an empty map.
    if (chunks == nullptr)
        return true;
    juce::MemoryInputStream in (*chunks, false);
    const auto* base = static_cast<const char*> (chunks->getData());
    while (! in.isExhausted())
        if (! readChunk (in, &blobs, base))
            return false;
    // Handed over only after the loop, which still reads through base and in. Moving the pointer
    // leaves the bytes where they are, so the views stay valid.
    blobs.viewed = std::move (chunks);
    return true;
}

bool readContainerChunks (juce::InputStream& in, BlobMap* blobs)
{
    // A stream already at its end is a valid container without chunks. Stray bytes after the last
    // chunk fail, as they do not form a whole one.
    while (! in.isExhausted())
        if (! readChunk (in, blobs))
            return false;
    return true;
}
} // namespace vt
