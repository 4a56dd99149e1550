/*
 * Feeds well-formed, damaged and oversized XML to the parser for text from outside, and to the
 * state reading built on it. Small builders make the texts, and results are compared with the tree
 * JUCE's own parser builds, with null for a refusal, or with a processor's parameter values. The
 * tests go from bare text through the binary header and the size bounds to a processor restoring a
 * whole state. The last test reuses one restored processor for its damaged states, so each of them
 * must leave the values as they were.
 */
#include "core/VizidazoziProcessor.h"
#include "core/PresetContainer.h"
#include "platform/XmlParsing.h"
#include "support/AllocationCounter.h"
#include "support/OlderStateBlock.h"
#include <gtest/gtest.h>
#include <string>

namespace
{
// Nests the elements in one another, so depth is also the number of elements: 2 gives
// <a><a></a></a>, and 0 gives an empty string.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// Each name carries its index, so a refusal comes from the number of attributes and not from a
// repeated name: 2 gives <a n0="0" n1="1"/>.
std::string manyAttributes (int count)
{
    std::string text = "<a";
    for (int i = 0; i < count; ++i)
        text += " n" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
    return text + "/>";
}

// The size is passed explicitly, so a zero byte inside the text reaches the parser instead of
// ending the input.
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    return vt::parseXmlSafely (text.data(), text.size());
}

// The state block exactly as a host hands it back.
juce::MemoryBlock stateOf (VizidazoziProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Returns normalised values in the processor's own parameter order, so two processors can be
// compared with one vector comparison.
std::vector<float> parameterValues (VizidazoziProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Takes a value from 0 to 1, not one in the parameter's own units. ASSERT_NE needs a function that
// returns void, and on failure it leaves this helper only, so the calling test runs on.
void setParameter (VizidazoziProcessor& processor, const char* id, float normalised)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (normalised);
}
} // namespace

TEST (XmlParsing, OutsideTextGivesJucesTreeOrNothing)
{
    // expected: text JUCE's own parser reads safely into the tree wanted; empty where nothing may be read.
    const struct { const char* name; std::string input; std::string expected; } rows[] {
        // JUCE's parser loops forever on the first and reads past the end of the next two.
        { "instruction before text", "<a><?x?>b</a>", "<a>b</a>" },
        { "unfinished hex reference", "<a>&#x", "" },
        { "unfinished decimal reference", "<a>&#1", "" },
        { "invalid byte", "<a>\xff</a>", "" },
        { "cut sequence at the end", "<a>b</a>\xe2\x82", "" },
        { "overlong slash", "<a t=\"\xc0\xaf\"/>", "" },
        { "encoded surrogate", "<a>\xed\xa0\x80</a>", "" },
        { "surrogate reference", "<a>&#xD800;</a>", "" },
        { "reference past U+10FFFF", "<a>&#x110000;</a>", "" },
        { "zero byte", std::string ("<a>b\0c</a>", 10), "" },
        { "too deep", nested (100000), "" },
        { "one level too deep", nested (vt::maxXmlDepth + 1), "" },
        { "too many attributes", manyAttributes (vt::maxXmlAttributes + 1), "" },
        { "attribute twice", "<a n=\"1\" n=\"2\"/>", "" },
        { "mismatched tags", "<a><b></a></b>", "" },
        { "unclosed", "<a><b/>", "" },
        { "no element", "just text", "" },
        { "empty", "", "" },
        { "bad tag name", "<a><1b/></a>", "" },

        { "deep but allowed", nested (vt::maxXmlDepth), nested (vt::maxXmlDepth) },
        { "attributes in order", "<a z=\"1\" b=\"2\" m=\"&lt;3&gt;\"/>", "<a z=\"1\" b=\"2\" m=\"&lt;3&gt;\"/>" },
        { "most attributes", manyAttributes (vt::maxXmlAttributes), manyAttributes (vt::maxXmlAttributes) },
        { "entities", "<a q=\"&quot;&apos;&amp;\">&lt;b&gt; &#65;&#x42;&#x20AC;</a>",
          "<a q=\"&quot;&apos;&amp;\">&lt;b&gt; &#65;&#x42;&#x20AC;</a>" },
        { "CDATA", "<a>x<![CDATA[<y> & ]]>z<![CDATA[]]></a>", "<a>x<![CDATA[<y> & ]]>z<![CDATA[]]></a>" },
        // Text beside elements is dropped: nothing writes it, and JUCE's single-line writer cannot.
        { "text around children", "<a>  one <b>two</b> three<!-- c --> four\r\nfive </a>", "<a><b>two</b></a>" },
        { "text before a parent", "<Sound>t<a><b/></a></Sound>", "<Sound><a><b/></a></Sound>" },
        { "CDATA beside an element", "<a><b/><![CDATA[x]]></a>", "<a><b/></a>" },
        { "white space only", "<a>\n  <b/>\n  <!-- c -->\n</a>", "<a>\n  <b/>\n  <!-- c -->\n</a>" },
        { "instruction splits text", "<a>x <?p q?> y</a>", "<a><![CDATA[x ]]><![CDATA[ y]]></a>" },
        { "header and doctype", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE a>\n<a k=\"v\"/>",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE a>\n<a k=\"v\"/>" },
        { "multi-byte text", "<a t=\"\xc3\xa9\">\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80</a>",
          "<a t=\"\xc3\xa9\">\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80</a>" },
        { "names with punctuation", "<x:a b-c.d_e=\"1\"><x:f/></x:a>", "<x:a b-c.d_e=\"1\"><x:f/></x:a>" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto parsed = parse (row.input);
        if (row.expected.empty())
        {
            EXPECT_EQ (parsed, nullptr);
            continue;
        }
        // JUCE gets only the expected text, because some of the inputs would hang it or make it
        // read out of bounds. Where the wanted tree has two text elements side by side, the
        // expected text spells them as two CDATA sections, which also keeps their spaces.
        const auto expected = juce::parseXML (juce::String::fromUTF8 (row.expected.data(), (int) row.expected.size()));
        ASSERT_NE (expected, nullptr);
        ASSERT_NE (parsed, nullptr);
        // With false the order of attributes counts too, so z, b, m must come back in that order
        // and not sorted.
        EXPECT_TRUE (parsed->isEquivalentTo (expected.get(), false))
            << parsed->toString().toStdString() << "\nexpected\n" << expected->toString().toStdString();
    }
}

TEST (XmlParsing, TextChildrenReadAsJuceBuildsThem)
{
    // The pieces one, two and four stand beside b, so of the text only b's "three" and " 3 "
    // remain, the latter with its spaces.
    const auto parsed = parse ("<a>one<![CDATA[ two ]]>four<b k=\"v\">three<![CDATA[ 3 ]]></b></a>");
    ASSERT_NE (parsed, nullptr);
    // Beside the element b the text goes; alone in b it stays, each CDATA section its own text element.
    EXPECT_EQ (parsed->getAllSubText(), "three 3 ");
    ASSERT_EQ (parsed->getNumChildElements(), 1);
    const auto* b = parsed->getChildByName ("b");
    ASSERT_NE (b, nullptr);
    // This has to stop the test on failure, because the lines below dereference children 0 and 1.
    ASSERT_EQ (b->getNumChildElements(), 2);
    EXPECT_TRUE (b->getChildElement (0)->isTextElement());
    EXPECT_EQ (b->getChildElement (1)->getText(), " 3 ");
    EXPECT_EQ (b->getStringAttribute ("k"), "v");
}

TEST (XmlParsing, StateBlockHeaderMustFitTheBlock)
{
    VizidazoziProcessor processor;
    juce::MemoryBlock good;
    juce::AudioProcessor::copyXmlToBinary (*processor.parameters.copyState().createXml(), good);
    ASSERT_GT (good.getSize(), 9u);
    // The block holds 4 bytes of magic, 4 bytes of length, the text and a final zero, so the text
    // is 9 bytes shorter than the block: a block of 109 bytes stores a length of 100.
    const auto length = (juce::uint32) good.getSize() - 9;

    // Returns a changed copy and leaves the good block as it was for the other rows. Both words
    // are stored little-endian, whatever the machine's own byte order.
    const auto withHeader = [&good] (juce::uint32 magic, juce::uint32 storedLength)
    {
        juce::MemoryBlock block (good);
        static_cast<juce::uint32*> (block.getData())[0] = juce::ByteOrder::swapIfBigEndian (magic);
        static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian (storedLength);
        return block;
    };

    // The size is kept apart from the block so that a row can claim fewer bytes than the block
    // holds. At one byte less, 8 + length still fits exactly and is readable, while length + 1
    // reaches one byte too far.
    const struct { const char* name; juce::MemoryBlock block; int size; bool readable; } rows[] {
        { "as written", good, (int) good.getSize(), true },
        { "without the final zero", good, (int) good.getSize() - 1, true },
        { "wrong magic", withHeader (0x21324357, length), (int) good.getSize(), false },
        { "zero length", withHeader (0x21324356, 0), (int) good.getSize(), false },
        // Cut before the final zero, the text the block holds is whole: only the stored length is wrong.
        { "length past the block", withHeader (0x21324356, length + 1), (int) good.getSize() - 1, false },
        { "huge length", withHeader (0x21324356, 0xffffffffu), (int) good.getSize() - 1, false },
        { "header only", good, 8, false },
        { "negative size", good, -1, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vt::xmlFromBinary (row.block.getData(), row.size) != nullptr, row.readable) << row.name;
    // Null data is refused even when the size claims there are bytes to read.
    EXPECT_EQ (vt::xmlFromBinary (nullptr, 100), nullptr);
}

// A state of many elements, or longer than the caller's bound, is refused before the parser builds its tree:
// one of 16 M empty elements took seconds and more than a gigabyte to refuse after parsing.
TEST (XmlParsing, OutsizedStatesAreRefusedBeforeParsing)
{
    // The count includes the root, so the loop adds count - 1 children. Odd ones are a comment and
    // a pair of tags, even ones a self-closing tag; a count that took in comments or end tags
    // would refuse the largest allowed text. A count of 3 gives the root, one b and one a.
    const auto elements = [] (int count)
    {
        std::string text = "<Vizidazozi>";
        for (int i = 1; i < count; ++i)
            text += i % 2 == 0 ? "<a/>" : "<!-- c --><b></b>";
        return text + "</Vizidazozi>";
    };
    const auto most = elements (vt::maxContainerXmlElements), tooMany = elements (vt::maxContainerXmlElements + 1);
    const auto mostBlock = vt::test::olderStateBlock (most), tooManyBlock = vt::test::olderStateBlock (tooMany);
    // The bound is inclusive: a text of exactly this many bytes is read, and a bound one byte
    // lower refuses it. The rows with -1 set no byte bound, which leaves the element count to
    // decide.
    const auto textBytes = (long long) most.size();

    const struct { const char* name; const juce::MemoryBlock& block; long long maxTextBytes; bool readable; } rows[] {
        { "most elements", mostBlock, -1, true },
        { "an element too many", tooManyBlock, -1, false },
        { "text at the byte bound", mostBlock, textBytes, true },
        { "text a byte past the bound", mostBlock, textBytes - 1, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        vt::test::AllocationCounter counter;
        const auto root = vt::xmlFromBinary (row.block.getData(), (int) row.block.getSize(), vt::maxContainerXmlElements,
                                             row.maxTextBytes);
        // Read straight after the call, before the checks below can allocate anything themselves.
        const auto bytes = counter.allocatedBytes();
        EXPECT_EQ (root != nullptr, row.readable);
        // The figure means something only where the counter sees C allocations; elsewhere a low
        // number would not show that no tree was built.
        if (! row.readable && vt::test::AllocationCounter::countsCAllocations())
        {
            EXPECT_LT (bytes, 1024) << "the refused state was parsed";
        }
    }
}

// What the older state's bound counts as its audio: the text right inside the root's children of one name,
// found without parsing, whatever quotes, comments and character data hold.
TEST (XmlParsing, TheBulkTextOfTheRootsChildrenIsCountedWithoutParsing)
{
    // In the second row the empty M adds 0 and the other two add 2 each, making 4. An M inside x
    // is a grandchild and does not count, nor does Mx or a root that is itself called M. A >
    // inside quotes does not end a tag. An M still open at the end counts what is there, 3 for
    // ABC, while a doctype or an unfinished quote, comment or CDATA section gives -1.
    const struct { const char* text; long long bytes; } rows[] {
        { "<r><M a=\"1\">ABCD</M></r>", 4 },
        { "<r><M/><M>AB</M>\n<M >CD</M></r>", 4 },
        { "<r><x><M>ABCD</M></x><M>A</M></r>", 1 },
        { "<r a=\">\" b='<M>'><M q=\"a>b\" s='/'>AB<!--c-->CD</M></r>", 2 },
        { "<?xml version=\"1.0\"?><!-- <M>AB --><r><![CDATA[<M>AB]]><Mx>AB</Mx><M\t>AB</M></r>", 2 },
        { "<M>AB</M>", 0 },
        { "<r><M>ABC", 3 },
        { "<!DOCTYPE r><r><M>AB</M></r>", -1 },
        { "<r><M a=\"AB>", -1 },
        { "<r><!-- <M>AB</M></r>", -1 },
        { "<r><![CDATA[<M>AB</M></r>", -1 },
    };
    for (const auto& row : rows)
    {
        const std::string text (row.text);
        EXPECT_EQ (vt::rootChildTextBytes (text.data(), text.size(), "M"), row.bytes) << text;
    }
}

TEST (XmlParsing, StateRoundTripsAndHostileStateChangesNothing)
{
    VizidazoziProcessor saved;
    // The restored values are later compared with what this processor reports, not with 0.8 and
    // 0.25, so a parameter that rounds to its own steps does not upset the test.
    setParameter (saved, "eqBass", 0.8f);
    setParameter (saved, "voices", 0.25f);
    const auto block = stateOf (saved);

    // The state's XML text sits after the container's 18-byte header.
    ASSERT_GT (block.getSize(), 18u);
    const auto* stateText = static_cast<const char*> (block.getData()) + 18;
    // The last 4 bytes of the header, at offsets 14 to 17, hold the text's length in little-endian
    // order. The next check makes sure that the text fills the rest of the block, so neither
    // parser is given a wrong range.
    const auto textSize = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 14);
    ASSERT_EQ (18 + textSize, block.getSize());
    // The processor's own state must be read in full: a parser that is strict but drops or alters
    // part of it would lose settings on every restore.
    const auto ours = vt::parseXmlSafely (stateText, textSize);
    const auto juces = juce::parseXML (juce::String::fromUTF8 (stateText, (int) textSize));
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (juces, nullptr);
    EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));

    VizidazoziProcessor restored;
    // From here on the restored processor holds the saved values, the baseline for the damaged
    // states below.
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (parameterValues (restored), parameterValues (saved));

    // Each text is wrapped in a correct header and would set a parameter: the parser alone must refuse it.
    const std::string setBass = "<Vizidazozi><VizidazoziParams><PARAM id=\"eqBass\" value=\"0.1\"/>";
    // setBass leaves its two outer elements open. The four texts end in an unfinished reference,
    // hold overlong bytes, nest too deep, or simply stop. In each the PARAM element comes before
    // the damage, so a parser that kept what it had read so far would hand over a new eqBass
    // value.
    const std::string hostile[] { setBass + "&#x", setBass + "<b t=\"\xc0\xaf\"/></VizidazoziParams></Vizidazozi>",
                                  setBass + nested (100000) + "</VizidazoziParams></Vizidazozi>", setBass };
    for (const auto& text : hostile)
    {
        juce::MemoryBlock bad;
        // These four bytes are the magic 0x21324356 in little-endian order, so the block is taken
        // for a state with the plain 8-byte header.
        bad.append ("\x56\x43\x32\x21", 4);
        // The length counts the text alone. No final zero is appended, which is a readable form,
        // so the header gives no reason for a refusal.
        const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
        bad.append (&size, 4);
        bad.append (text.data(), text.size());
        restored.setStateInformation (bad.getData(), (int) bad.getSize());
        // Only the start of the text goes into the failure message, since the deeply nested one is
        // over 700,000 bytes long.
        EXPECT_EQ (parameterValues (restored), parameterValues (saved)) << text.substr (0, 40);
    }
}
