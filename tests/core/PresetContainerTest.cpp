/*
 * Tests the preset container: a magic text, a version, XML with its length in front, then tagged
 * chunks that each carry a name and data. For the reader, Bytes assembles input by hand, and it is
 * read from a stream with or without a known length, or viewed in place in memory. Writer output
 * is compared with hand-built bytes, read back, or sent to a stream that runs out of room. The
 * hand-built bytes of valid() serve both sides, so a change to the layout has to be carried
 * through Bytes and the fixed offsets in the tests.
 */
#include "core/PresetContainer.h"
#include "platform/XmlParsing.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// Container bytes put together field by field, so the reader is tested without the writer.
struct Bytes
{
    juce::MemoryBlock data;

    // Appends the UTF-8 bytes without a terminating zero, as the layout marks lengths by count.
    Bytes& raw (const juce::String& text)
    {
        data.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return *this;
    }
    Bytes& byte (juce::uint8 value)
    {
        data.append (&value, 1);
        return *this;
    }
    // The stream is opened in append mode and writes little-endian. It is a temporary, and its
    // destruction at the end of the statement trims the block to the bytes written, so the next
    // field follows without a gap.
    Bytes& i32 (juce::int32 value)
    {
        juce::MemoryOutputStream (data, true).writeInt (value);
        return *this;
    }
    Bytes& i64 (juce::int64 value)
    {
        juce::MemoryOutputStream (data, true).writeInt64 (value);
        return *this;
    }
    // The length is computed from the text and so is right by construction. Rows that need a false
    // length write the same fields one at a time through raw and i32.
    Bytes& header (juce::int32 version, const juce::String& xml)
    {
        return raw ("VTPRESET\n\n").i32 (version).i32 ((juce::int32) xml.getNumBytesAsUTF8()).raw (xml);
    }
    // The content has to be ASCII, because its size is counted in characters while raw appends
    // UTF-8 bytes; the name is counted in bytes and may be any text. A chunk takes 4 + 4 + name +
    // 8 + data bytes.
    Bytes& chunk (const juce::String& name, const juce::String& content)
    {
        return raw ("BLOB").i32 ((juce::int32) name.getNumBytesAsUTF8()).raw (name).i64 ((juce::int64) content.length()).raw (content);
    }
    juce::MemoryBlock block() const { return data; }
};

// Has to be written exactly as the writer would write the same tree, since its output is compared
// with this byte for byte. It is 27 ASCII characters, which lets the rows below use length() as a
// byte count.
const juce::String xmlText = "<Root a=\"1\"><Child/></Root>";

// One chunk with data and one without, in name order, which is the order the writer is expected to
// give them.
Bytes valid()
{
    Bytes b;
    b.header (1, xmlText).chunk ("alpha", "12345678").chunk ("beta", "");
    return b;
}

// Serves a block, then zeros up to its virtual size, and notes the largest read it was asked for; it may
// hide its length, as a pipe would.
class WatchedStream : public juce::InputStream
{
public:
    // The size is taken from data because bytes has already been moved from by then. This relies
    // on data being declared before size, as members are initialised in order of declaration.
    WatchedStream (juce::MemoryBlock bytes, bool knowsLength, juce::int64 virtualSize = -1)
        : data (std::move (bytes)), lengthKnown (knowsLength),
          size (virtualSize < 0 ? (juce::int64) data.getSize() : virtualSize)
    {
    }

    // A total length of -1 is JUCE's sign for a stream that cannot tell its length.
    juce::int64 getTotalLength() override { return lengthKnown ? size : -1; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }

    int read (void* dest, int count) override
    {
        // Noted before the count is cut down, so an oversized request shows even when few bytes
        // are left to serve.
        largestRequest = juce::jmax (largestRequest, (juce::int64) count);
        // Serves what is left and nothing past the end: at position 40 of 50, a request for 64
        // gives 10 bytes, and the next one gives 0.
        const auto n = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) count, size - position));
        const auto stored = (juce::int64) data.getSize();
        for (int i = 0; i < n; ++i)
            static_cast<char*> (dest)[i] = position + i < stored ? static_cast<const char*> (data.getData())[position + i] : 0;
        position += n;
        return n;
    }

    juce::int64 largestRequest = 0;

private:
    juce::MemoryBlock data;
    bool lengthKnown;
    juce::int64 size;
    juce::int64 position = 0;
};

// What one read gave. The largest request stays 0 when the bytes were viewed in place, as no
// WatchedStream is involved there.
struct ReadResult
{
    bool ok = false;
    vt::BlobMap blobs;
    juce::int64 largestRequest = 0;
};

// A successful read is also checked against xmlText, attribute order included, so any container
// that is meant to be accepted here has to carry that XML.
ReadResult readWith (const juce::MemoryBlock& bytes, bool knowsLength, bool xmlOnly = false)
{
    WatchedStream stream (bytes, knowsLength);
    ReadResult result;
    auto root = vt::readPresetContainer (stream, &result.blobs, xmlOnly);
    result.ok = root != nullptr;
    if (root != nullptr)
    {
        EXPECT_TRUE (root->isEquivalentTo (juce::parseXML (xmlText).get(), false));
    }
    result.largestRequest = stream.largestRequest;
    return result;
}

// The chunks read in place: the XML from a stream, the rest viewed in a copy of its bytes, as a host's restore does.
ReadResult viewWith (const juce::MemoryBlock& bytes)
{
    // Reads straight from the caller's block without copying it.
    juce::MemoryInputStream stream (bytes, false);
    ReadResult result;
    if (vt::readPresetContainer (stream, nullptr, true) == nullptr)
        return result;
    // Depends on the reader stopping directly after the XML. For a container with xmlText that is
    // 18 + 27 = 45, and everything from there on is chunks.
    const auto at = (size_t) stream.getPosition();
    // The result's views are read after this function has returned and the local pointer is gone,
    // so the map has to keep the shared block alive.
    const auto chunks = std::make_shared<const juce::MemoryBlock> (static_cast<const char*> (bytes.getData()) + at,
                                                                   bytes.getSize() - at);
    result.ok = vt::viewContainerChunks (chunks, result.blobs);
    return result;
}

// Gives each row's bytes to the reader three ways: from a stream of known length, from one of
// unknown length, and with the chunks viewed in memory. All three have to reach the same verdict.
TEST (PresetContainer, ReaderAcceptsAndRefuses)
{
    const juce::String name1024 = juce::String::repeatedString ("n", 1024);
    const juce::String name1025 = name1024 + "n";

    struct Row
    {
        const char* what;
        // Receives empty bytes and may add to them or replace them whole, as the rows built on
        // valid() do.
        std::function<void (Bytes&)> build;
        bool accepted;
    };
    // Many rows are off by the smallest step, to pin down the exact edge. "wrong magic" differs in
    // its last byte only, "data size past the end" claims 5 bytes and supplies 4, and the two long
    // names are 1024 bytes, accepted, and 1025, refused. "text starting with a zero" uses a zero
    // integer as its four bytes of XML.
    const Row rows[] = {
        { "whole container", [] (Bytes& b) { b = valid(); }, true },
        { "no chunks", [] (Bytes& b) { b.header (1, xmlText); }, true },
        { "version 2", [] (Bytes& b) { b.header (2, xmlText).chunk ("a", "xyzw"); }, true },
        { "version 0", [] (Bytes& b) { b.header (0, xmlText); }, false },
        { "version -1", [] (Bytes& b) { b.header (-1, xmlText); }, false },
        { "wrong magic", [] (Bytes& b) { b.raw ("VTPRESET\n\r").i32 (1).i32 (xmlText.length()).raw (xmlText); }, false },
        { "xmlLength 0", [] (Bytes& b) { b.raw ("VTPRESET\n\n").i32 (1).i32 (0); }, false },
        { "xmlLength past the end", [] (Bytes& b) { b.raw ("VTPRESET\n\n").i32 (1).i32 (xmlText.length() + 1).raw (xmlText); }, false },
        { "xmlLength 64 MiB with little data", [] (Bytes& b) { b.raw ("VTPRESET\n\n").i32 (1).i32 (64 * 1024 * 1024).raw (xmlText); }, false },
        { "xmlLength over 64 MiB", [] (Bytes& b) { b.raw ("VTPRESET\n\n").i32 (1).i32 (64 * 1024 * 1024 + 1).raw (xmlText); }, false },
        { "xmlLength negative", [] (Bytes& b) { b.raw ("VTPRESET\n\n").i32 (1).i32 (-5).raw (xmlText); }, false },
        { "text that is not XML", [] (Bytes& b) { b.header (1, "<Root><Child></Root>"); }, false },
        { "text starting with a zero", [] (Bytes& b) { b.raw ("VTPRESET\n\n").i32 (1).i32 (4).i32 (0); }, false },
        { "name of 1024 bytes", [=] (Bytes& b) { b.header (1, xmlText).chunk (name1024, "abcd"); }, true },
        { "name of 1025 bytes", [=] (Bytes& b) { b.header (1, xmlText).chunk (name1025, "abcd"); }, false },
        { "name of 0 bytes", [] (Bytes& b) { b.header (1, xmlText).chunk ("", "abcd"); }, false },
        { "name length huge", [] (Bytes& b) { b.header (1, xmlText).raw ("BLOB").i32 (0x7fffffff).raw ("name"); }, false },
        { "name not UTF-8", [] (Bytes& b) { b.header (1, xmlText).raw ("BLOB").i32 (2).byte (0xff).byte (0xfe).i64 (0); }, false },
        { "data size past the end", [] (Bytes& b) { b.header (1, xmlText).raw ("BLOB").i32 (1).raw ("a").i64 (5).raw ("abcd"); }, false },
        { "data size huge", [] (Bytes& b) { b.header (1, xmlText).raw ("BLOB").i32 (1).raw ("a").i64 ((juce::int64) 1 << 40).raw ("abcd"); }, false },
        { "data size negative", [] (Bytes& b) { b.header (1, xmlText).raw ("BLOB").i32 (1).raw ("a").i64 (-1); }, false },
        { "trailing BLO", [] (Bytes& b) { b = valid(); b.raw ("BLO"); }, false },
        { "wrong chunk tag", [] (Bytes& b) { b.header (1, xmlText).raw ("BLOC").i32 (1).raw ("a").i64 (0); }, false },
    };

    for (const auto& row : rows)
        for (const bool knowsLength : { true, false })
        {
            SCOPED_TRACE (juce::String (row.what) + (knowsLength ? " (known length)" : " (unknown length)"));
            Bytes b;
            row.build (b);
            const auto bytes = b.block();
            const auto result = readWith (bytes, knowsLength);
            EXPECT_EQ (result.ok, row.accepted);
            // Nothing is asked for beyond what the stream holds, however large a length claims to be.
            EXPECT_LE (result.largestRequest, knowsLength ? (juce::int64) bytes.getSize() : (juce::int64) 1024 * 1024);
            // Viewing does not depend on the stream's kind, so once per row is enough.
            if (knowsLength)
            {
                EXPECT_EQ (viewWith (bytes).ok, row.accepted) << "viewed in place";
            }
        }
}

// Cuts a valid container at each length short of the whole, the empty one included. A cut directly
// after the XML or after the first chunk leaves a complete container with fewer chunks, which has
// to be accepted; any other cut falls inside a part and has to fail.
TEST (PresetContainer, TruncatedAnywhereFailsUnlessBetweenParts)
{
    const auto whole = valid().block();
    // 10 bytes of magic, 4 of version and 4 of XML length make 18; with 27 bytes of XML this is
    // 45.
    const auto xmlEnd = (size_t) (18 + xmlText.getNumBytesAsUTF8());
    // Tag, name length, name, data size and data add 29 bytes, so the first chunk ends at 74. The
    // empty second chunk takes another 20, for 94 in all.
    const auto firstChunkEnd = xmlEnd + 4 + 4 + 5 + 8 + 8; // "alpha" with 8 bytes
    for (size_t length = 0; length < whole.getSize(); ++length)
        for (const bool knowsLength : { true, false })
        {
            SCOPED_TRACE ("length " + juce::String ((int) length) + (knowsLength ? " known" : " unknown"));
            EXPECT_EQ (readWith (juce::MemoryBlock (whole.getData(), length), knowsLength).ok, length == xmlEnd || length == firstChunkEnd);
        }
}

// A repeated name is not an error: the later chunk replaces the earlier, so three chunks give two
// entries. Reading from a stream copies data into blobs, while viewing fills views and leaves
// blobs empty.
TEST (PresetContainer, ChunksFillTheMap)
{
    Bytes b;
    b.header (1, xmlText).chunk ("b", "first").chunk ("a", "").chunk ("b", "second");
    const auto result = readWith (b.block(), true);
    ASSERT_TRUE (result.ok);
    ASSERT_EQ (result.blobs.blobs.size(), 2u);
    EXPECT_EQ (result.blobs.blobs.at ("a").getSize(), 0u);
    EXPECT_EQ (result.blobs.blobs.at ("b").toString(), "second");

    const auto viewed = viewWith (b.block());
    ASSERT_TRUE (viewed.ok);
    ASSERT_EQ (viewed.blobs.views.size(), 2u);
    EXPECT_TRUE (viewed.blobs.blobs.empty());
    // An empty chunk has to be found with size 0, not be reported as absent.
    EXPECT_EQ (viewed.blobs.find ("a")->size(), 0u);
    const auto second = *viewed.blobs.find ("b");
    // The size has to go along, since this data ends the block and no zero follows it.
    EXPECT_EQ (juce::String (second.data(), second.size()), "second");
}

// The chunk's name length of -3 makes a full read fail. Asking for the XML only, or passing no
// map, is each enough on its own to leave the chunks alone.
TEST (PresetContainer, HeaderReadIgnoresDamagedChunks)
{
    Bytes b;
    b.header (1, xmlText).raw ("BLOB").i32 (-3).raw ("garbage");
    const auto bytes = b.block();
    EXPECT_FALSE (readWith (bytes, true).ok);
    EXPECT_TRUE (readWith (bytes, true, true).ok);

    juce::MemoryInputStream stream (bytes, false);
    EXPECT_NE (vt::readPresetContainer (stream, nullptr, false), nullptr);
    // The chunks stay unread for whoever reads on.
    EXPECT_EQ (stream.getPosition(), (juce::int64) (18 + xmlText.getNumBytesAsUTF8()));
}

TEST (PresetContainer, UnsizedStreamReadsInCappedPieces)
{
    struct Row
    {
        juce::int64 dataSize;
        bool accepted;
    };
    // 3 MiB + 5 is no multiple of the 1 MiB cap, so it takes at least four reads with a short last
    // one. The other row is one byte over the limit for streams of unknown length.
    const Row rows[] = { { 3 * 1024 * 1024 + 5, true }, { vt::maxUnsizedChunkBytes + 1, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.dataSize);
        Bytes b;
        // Only the chunk's fields up to its size are stored; WatchedStream makes up the data, so
        // the large sizes cost no memory on this side.
        b.header (1, xmlText).raw ("BLOB").i32 (1).raw ("z").i64 (row.dataSize);
        const auto prefix = b.block();
        // Zeros follow the prefix up to the declared end: only the reader's own limit refuses the chunk.
        WatchedStream stream (prefix, false, (juce::int64) prefix.getSize() + row.dataSize);
        vt::BlobMap blobs;
        const auto root = vt::readPresetContainer (stream, &blobs, false);
        EXPECT_EQ (root != nullptr, row.accepted);
        EXPECT_LE (stream.largestRequest, (juce::int64) 1024 * 1024);
        if (row.accepted)
        {
            EXPECT_EQ ((juce::int64) blobs.blobs["z"].getSize(), row.dataSize);
        }
        else
        {
            // The refusal has to come from the declared size, before the data is read through: the
            // stream may not have moved a full 1 MiB past the prefix.
            EXPECT_LT (stream.getPosition(), (juce::int64) prefix.getSize() + 1024 * 1024);
        }
    }
}

// The chunks go into the map as beta, alpha but have to come out as alpha, beta: their order
// follows the names, not the order of insertion.
TEST (PresetContainer, WrittenBytesAreTheLayout)
{
    juce::XmlElement root ("Root");
    root.setAttribute ("a", 1);
    root.createNewChildElement ("Child");
    vt::BlobMap blobs;
    blobs.blobs["beta"] = juce::MemoryBlock();
    blobs.blobs["alpha"] = juce::MemoryBlock ("12345678", 8);

    juce::MemoryOutputStream out;
    ASSERT_TRUE (vt::writePresetContainer (out, root, blobs));
    EXPECT_EQ (out.getMemoryBlock(), valid().block());
}

// The host's save writes the kept chunks into a block of the final size: the bytes are the stream writer's,
// whichever write ends the block (the XML, a name, an empty chunk's size or data).
TEST (PresetContainer, BlockWriterGivesTheStreamWritersBytes)
{
    juce::XmlElement root ("Root");
    root.setAttribute ("a", 1);
    root.createNewChildElement ("Child");
    const float floats[] = { 1.5f, -0.0f, 3.25e-20f };
    // Pairs in a list keep the table short; the loop copies them into a fresh BlobMap for each
    // row.
    struct Row { const char* what; std::vector<std::pair<juce::String, juce::MemoryBlock>> blobs; };
    const Row rows[] = {
        { "no chunks", {} },
        { "an empty chunk last", { { "alpha", juce::MemoryBlock ("12345678", 8) }, { "beta", {} } } },
        { "data last", { { "alpha", {} }, { "beta", juce::MemoryBlock (floats, sizeof (floats)) } } },
        { "a long name", { { juce::String::fromUTF8 ("名前") + juce::String::repeatedString ("n", 900), juce::MemoryBlock ("\0\1\2", 3) } } },
        { "a large chunk", { { "big", juce::MemoryBlock (3 * 1024 * 1024 + 5, true) } } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        vt::BlobMap blobs;
        for (const auto& [name, data] : row.blobs)
            blobs.blobs[name] = data;
        juce::MemoryOutputStream streamed;
        ASSERT_TRUE (vt::writePresetContainer (streamed, root, blobs));

        const auto chunks = vt::encodeContainerChunks (blobs);
        // Starts with 30 bytes of other content, so a writer that appended to the block instead of
        // replacing it would fail the comparison.
        juce::MemoryBlock block ("stale bytes of an earlier save", 30);
        // No chunks are passed as a null pointer rather than as an empty encoded block.
        ASSERT_TRUE (vt::writePresetContainer (block, root, blobs.blobs.empty() ? nullptr : &chunks));
        EXPECT_EQ (block, streamed.getMemoryBlock());
    }
}

// The line breaks in the attribute have to be written as character references, so that none
// appears in the raw text and yet the tree reads back equal. The 40 long attributes would make a
// writer that wraps its lines break them.
TEST (PresetContainer, WrittenXmlIsOneLineWithoutDeclaration)
{
    juce::XmlElement root ("Root");
    root.setAttribute ("notes", juce::String::fromUTF8 ("first line\nsecond line\r\nthird \"quoted\" & <tagged> é"));
    auto* child = root.createNewChildElement ("Child");
    for (int i = 0; i < 40; ++i)
        child->setAttribute ("attribute" + juce::String (i), juce::String::repeatedString ("x", 30));

    juce::MemoryOutputStream out;
    ASSERT_TRUE (vt::writePresetContainer (out, root, {}));
    const auto bytes = out.getMemoryBlock();
    // The length follows 10 bytes of magic and 4 of version. With no chunks written, the XML has
    // to run exactly to the end of the block, which the next check confirms.
    const auto xmlLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (bytes.getData(), 14));
    ASSERT_EQ ((size_t) (18 + xmlLength), bytes.getSize());
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 18, xmlLength);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));
    // Also rules out an XML declaration in front of the root.
    EXPECT_TRUE (text.startsWith ("<Root "));

    juce::MemoryInputStream in (bytes, false);
    vt::BlobMap read;
    const auto back = vt::readPresetContainer (in, &read, false);
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (&root, false));
}

TEST (PresetContainer, RoundTrip)
{
    juce::XmlElement root ("VizidazoziPreset");
    root.setAttribute ("name", juce::String::fromUTF8 ("Ünïcode name"));
    root.createNewChildElement ("Sound")->setAttribute ("bands", 3);
    vt::BlobMap blobs;
    const float floats[] = { 1.5f, -0.0f, 3.25e-20f };
    blobs.blobs["loop0.frequencies"] = juce::MemoryBlock (floats, sizeof (floats));
    blobs.blobs["empty"] = juce::MemoryBlock();
    blobs.blobs[juce::String::fromUTF8 ("名前")] = juce::MemoryBlock ("\0\1\2", 3);

    juce::MemoryOutputStream out;
    ASSERT_TRUE (vt::writePresetContainer (out, root, blobs));
    for (const bool knowsLength : { true, false })
    {
        WatchedStream in (out.getMemoryBlock(), knowsLength);
        vt::BlobMap read;
        const auto back = vt::readPresetContainer (in, &read, false);
        ASSERT_NE (back, nullptr);
        EXPECT_TRUE (back->isEquivalentTo (&root, false));
        EXPECT_EQ (read.blobs, blobs.blobs);
    }
}

// Fails once the given number of bytes has gone through.
class FullDisk : public juce::OutputStream
{
public:
    explicit FullDisk (size_t capacityBytes) : capacity (capacityBytes) {}
    void flush() override {}
    // Seeking is refused, so the writer has to know each length before it writes it and cannot go
    // back to fill one in.
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return (juce::int64) written; }
    // A write goes through whole or not at all, and a failure does not stop later ones. With
    // capacity 10 and 8 bytes written, a write of 4 fails but a following write of 2 succeeds, so
    // a writer that looked only at its last result would miss the loss.
    bool write (const void*, size_t count) override
    {
        if (written + count > capacity)
            return false;
        written += count;
        return true;
    }

private:
    size_t capacity, written = 0;
};

TEST (PresetContainer, WriterReportsAFullDisk)
{
    juce::XmlElement root ("Root");
    root.setAttribute ("a", 1);
    root.createNewChildElement ("Child");
    vt::BlobMap blobs;
    blobs.blobs["alpha"] = juce::MemoryBlock();
    blobs.blobs["beta"] = juce::MemoryBlock ("12345678", 8); // the last write is data
    juce::MemoryOutputStream whole;
    ASSERT_TRUE (vt::writePresetContainer (whole, root, blobs));
    const auto size = whole.getDataSize();
    // Tries each capacity from nothing up to the exact size, so every write gets its turn to be
    // the one that fails. Only the last capacity may report success.
    for (size_t capacity = 0; capacity <= size; ++capacity)
    {
        SCOPED_TRACE (capacity);
        FullDisk disk (capacity);
        EXPECT_EQ (vt::writePresetContainer (disk, root, blobs), capacity == size);
    }
}
} // namespace

TEST (PresetContainer, XmlIsBoundedInBytesAndElements)
{
    // Text of exactly the given size: a root whose attribute pads it out.
    const auto xmlOfBytes = [] (int bytes)
    {
        const juce::String open = "<Root pad=\"", close = "\"/>";
        // The text around the padding is 14 ASCII characters, so 100 bytes means 86 letters p. The
        // size has to be exact, as the rows test the bound and one byte past it.
        return open + juce::String::repeatedString ("p", bytes - open.length() - close.length()) + close;
    };
    const auto xmlOfElements = [] (int elements)
    {
        // The root counts as an element too: 3 gives a root with two children.
        return "<Root>" + juce::String::repeatedString ("<e/>", elements - 1) + "</Root>";
    };
    // The nested row puts 200 levels around a document that is itself at the bound. Its outermost
    // element has a single child, so the excess shows only if elements are counted through the
    // whole depth.
    const struct
    {
        const char* what;
        juce::String xml;
        bool accepted;
    } rows[] {
        { "bytes at the bound", xmlOfBytes (vt::maxContainerXmlBytes), true },
        { "one byte past the bound", xmlOfBytes (vt::maxContainerXmlBytes + 1), false },
        { "elements at the bound", xmlOfElements (vt::maxContainerXmlElements), true },
        { "one element past the bound", xmlOfElements (vt::maxContainerXmlElements + 1), false },
        { "elements nested past the bound", juce::String::repeatedString ("<e>", 200) + xmlOfElements (vt::maxContainerXmlElements) + juce::String::repeatedString ("</e>", 200), false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Bytes b;
        b.header (1, row.xml);
        const auto bytes = b.block();
        juce::MemoryInputStream in (bytes, false);
        EXPECT_EQ (vt::readPresetContainer (in, nullptr, true) != nullptr, row.accepted);

        // The older host state form is bounded in elements the same way.
        if (juce::String (row.what).contains ("element"))
        {
            juce::MemoryBlock older;
            juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (row.xml), older);
            EXPECT_EQ (vt::xmlFromBinary (older.getData(), (int) older.getSize(), vt::maxContainerXmlElements) != nullptr, row.accepted);
        }
    }

    // What cannot be read back is not written either.
    juce::MemoryOutputStream out;
    EXPECT_FALSE (vt::writePresetContainer (out, *juce::parseXML (xmlOfBytes (vt::maxContainerXmlBytes + 1)), {}));
}

// JUCE's single-line writer streams a null line ending for an element that follows text: a tree built with
// such text is written without it, and the text of elements without children is kept.
TEST (PresetContainer, TextBesideElementsIsNotWritten)
{
    juce::XmlElement root ("Root");
    auto* sound = root.createNewChildElement ("Sound");
    sound->addTextElement ("t");
    auto* a = sound->createNewChildElement ("a");
    a->createNewChildElement ("b")->addTextElement ("kept");
    a->setAttribute ("long", juce::String::repeatedString ("x", 80));
    a->setAttribute ("next", 1);
    sound->addTextElement ("u");
    // Taken before writing to show that the text is left out of the output only, and the caller's
    // tree keeps it.
    const auto before = root.toString();

    juce::MemoryBlock block;
    {
        // The stream may grow the block beyond what is written and trims it when destroyed, so the
        // block is read only after this scope has closed.
        juce::MemoryOutputStream out (block, false);
        ASSERT_TRUE (vt::writePresetContainer (out, root, {}));
    }
    EXPECT_EQ (root.toString(), before) << "the caller's tree changed";
    juce::MemoryInputStream in (block, false);
    const auto read = vt::readPresetContainer (in, nullptr, true);
    ASSERT_NE (read, nullptr);
    const auto expected = juce::parseXML ("<Root><Sound><a long=\"" + juce::String::repeatedString ("x", 80)
                                          + "\" next=\"1\"><b>kept</b></a></Sound></Root>");
    EXPECT_TRUE (read->isEquivalentTo (expected.get(), false)) << read->toString();
}
