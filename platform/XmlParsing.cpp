#include "platform/XmlParsing.h"
#include <pugixml.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt
{
namespace
{
// What copyXmlToBinary writes first, then the text's length in bytes.
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
constexpr int binaryXmlHeaderBytes = 8;

// Comments are dropped by pugixml and need no node: the text around them joins as in JUCE. Processing
// instructions are kept only because they split the text around them.
constexpr unsigned parseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata
                                  | pugi::parse_pi;

// Character references can still make invalid UTF-8 (a surrogate, say), so every string is checked again.
std::optional<juce::String> stringOf (const char* text, size_t size)
{
    if (! isValidUtf8 (text, size))
        return std::nullopt;
    return juce::String::fromUTF8 (text, (int) size);
}

std::optional<juce::String> stringOf (const char* text)
{
    return stringOf (text, std::strlen (text));
}

std::optional<juce::String> nameOf (const char* text)
{
    auto name = stringOf (text);
    if (! name || ! juce::XmlElement::isValidXmlName (*name))
        return std::nullopt;
    return name;
}

class TreeBuilder
{
public:
    std::unique_ptr<juce::XmlElement> element (const pugi::xml_node& node, int depth)
    {
        if (depth > maxXmlDepth)
            return {};
        const auto name = nameOf (node.name());
        if (! name)
            return {};
        auto result = std::make_unique<juce::XmlElement> (*name);

        int count = 0;
        for (const auto& attribute : node.attributes())
        {
            const auto attributeName = nameOf (attribute.name());
            const auto value = stringOf (attribute.value());
            if (++count > maxXmlAttributes || ! attributeName || ! value || result->hasAttribute (*attributeName))
                return {};
            result->setAttribute (juce::Identifier (*attributeName), *value);
        }

        // Nothing here writes text beside elements, and JUCE's single-line writer cannot write it back
        // (it streams a null line ending for an element after text): such text is dropped.
        const bool holdsElements = node.find_child ([] (const pugi::xml_node& n) { return n.type() == pugi::node_element; });

        // Appending to JUCE's child list walks it, so children go in from the last one by prepending.
        std::vector<const char*> textPieces; // the current run of character data, last piece first
        for (auto child = node.last_child(); child; child = child.previous_sibling())
        {
            const auto type = child.type();
            if (holdsElements && (type == pugi::node_pcdata || type == pugi::node_cdata))
                continue;
            if (type == pugi::node_pcdata)
            {
                textPieces.push_back (child.value());
                continue;
            }
            if (! prependText (*result, textPieces))
                return {};
            if (type == pugi::node_cdata)
            {
                const auto text = stringOf (child.value());
                if (! text)
                    return {};
                result->prependChildElement (juce::XmlElement::createTextElement (*text));
            }
            else if (type == pugi::node_element)
            {
                auto sub = element (child, depth + 1);
                if (sub == nullptr)
                    return {};
                result->prependChildElement (sub.release());
            }
        }
        if (! prependText (*result, textPieces))
            return {};
        return result;
    }

private:
    // JUCE keeps a run of character data only when it holds something besides white space.
    bool prependText (juce::XmlElement& parent, std::vector<const char*>& pieces)
    {
        if (pieces.empty())
            return true;
        joined.clear();
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
            joined += *piece;
        pieces.clear();

        const auto text = stringOf (joined.data(), joined.size());
        if (! text)
            return false;
        if (text->containsNonWhitespaceChars())
            parent.prependChildElement (juce::XmlElement::createTextElement (*text));
        return true;
    }

    std::string joined;
};
} // namespace

bool isValidUtf8 (const char* data, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (data);
    const auto* const end = p + size;
    while (p < end)
    {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;

        // The lead byte gives the count of continuation bytes and the smallest code point that needs them.
        int following = 0;
        juce::uint32 code = 0, lowest = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            following = 1;
            code = lead & 0x1f;
            lowest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            following = 2;
            code = lead & 0x0f;
            lowest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            following = 3;
            code = lead & 0x07;
            lowest = 0x10000;
        }
        else
        {
            return false;
        }

        if (end - p < following)
            return false;
        for (int i = 0; i < following; ++i, ++p)
        {
            if ((*p & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (*p & 0x3fu);
        }
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

namespace
{
// Counts without recursion, stopping as soon as the count passes the bound.
bool hasAtMostElements (const pugi::xml_node& root, int maxElements)
{
    int count = 0;
    for (auto node = root; node;)
    {
        if (node.type() == pugi::node_element && ++count > maxElements)
            return false;
        if (auto child = node.first_child())
        {
            node = child;
            continue;
        }
        while (node && node != root && ! node.next_sibling())
            node = node.parent();
        if (! node || node == root)
            break;
        node = node.next_sibling();
    }
    return true;
}

// Every element has a start tag, '<' followed by anything but '/', '!' or '?': counting them costs no
// memory, where the parser's tree of a crafted document of millions of empty elements takes gigabytes.
bool hasAtMostStartTags (const char* data, size_t size, int maxElements)
{
    const char* const end = data + size;
    int count = 0;
    for (auto* p = data; (p = static_cast<const char*> (std::memchr (p, '<', (size_t) (end - p)))) != nullptr;)
    {
        if (++p < end && *p != '/' && *p != '!' && *p != '?' && ++count > maxElements)
            return false;
    }
    return true;
}
} // namespace

bool hasTextBesideElements (const juce::XmlElement& element)
{
    bool text = false, elements = false;
    for (const auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            text = true;
        else if (elements = true; hasTextBesideElements (*child))
            return true;
    }
    return text && elements;
}

void dropTextBesideElements (juce::XmlElement& element)
{
    bool elements = false;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
        {
            elements = true;
            dropTextBesideElements (*child);
        }
    if (! elements)
        return;
    for (int i = element.getNumChildElements(); --i >= 0;)
        if (element.getChildElement (i)->isTextElement())
            element.removeChildElement (element.getChildElement (i), true);
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* data, size_t size, int maxElements)
{
    // The count of start tags stops at the bound, so a crafted document is refused before the whole of it
    // is even checked.
    if (data == nullptr || size == 0 || (maxElements >= 0 && ! hasAtMostStartTags (data, size, maxElements))
        || std::memchr (data, 0, size) != nullptr || ! isValidUtf8 (data, size))
        return {};

    pugi::xml_document document;
    if (! document.load_buffer (data, size, parseOptions, pugi::encoding_utf8))
        return {};
    const auto root = document.document_element();
    if (! root || (maxElements >= 0 && ! hasAtMostElements (root, maxElements)))
        return {};
    return TreeBuilder().element (root, 1);
}

long long rootChildTextBytes (const char* data, size_t size, const char* childName)
{
    const std::string_view text (data, size), name (childName);
    // Past the next occurrence of what ends a piece of markup, or npos.
    const auto past = [&text] (size_t from, std::string_view end)
    {
        const auto at = text.find (end, from);
        return at == std::string_view::npos ? at : at + end.size();
    };
    const auto startsWith = [&text] (size_t at, std::string_view head) { return text.compare (at, head.size(), head) == 0; };

    long long bytes = 0;
    int depth = 0;
    for (size_t p = text.find ('<'); p != std::string_view::npos; p = text.find ('<', p))
    {
        if (startsWith (p, "<!--"))
            p = past (p + 4, "-->");
        else if (startsWith (p, "<![CDATA["))
            p = past (p + 9, "]]>");
        else if (startsWith (p, "<?"))
            p = past (p + 2, "?>");
        else if (startsWith (p, "<!"))
            return -1;
        else if (startsWith (p, "</"))
        {
            p = past (p + 2, ">");
            --depth;
        }
        else
        {
            // A start tag: its quoted values may hold '>'.
            auto q = p + 1;
            while (q < size && text[q] != '>' && text[q] != '/' && ! juce::CharacterFunctions::isWhitespace (text[q]))
                ++q;
            const bool named = depth == 1 && text.substr (p + 1, q - p - 1) == name;
            for (char quote = 0; q < size && (quote != 0 || text[q] != '>'); ++q)
                if (quote == 0 && (text[q] == '"' || text[q] == '\''))
                    quote = text[q];
                else if (text[q] == quote)
                    quote = 0;
            if (q >= size)
                return -1;
            p = q + 1;
            if (text[q - 1] == '/')
                continue;
            if (named)
                bytes += (long long) (std::min (text.find ('<', p), size) - p);
            ++depth;
        }
        if (p == std::string_view::npos)
            return -1;
    }
    return bytes;
}

std::unique_ptr<juce::XmlElement> xmlFromBinary (const void* data, int sizeInBytes, int maxElements, long long maxTextBytes,
                                                 const char* bulkChildName, long long maxBulkTextBytes)
{
    if (data == nullptr || sizeInBytes <= binaryXmlHeaderBytes)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
        return {};
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0 || length > (juce::uint32) (sizeInBytes - binaryXmlHeaderBytes))
        return {};
    if (maxTextBytes >= 0)
    {
        long long bulk = 0;
        if (bulkChildName != nullptr)
        {
            bulk = rootChildTextBytes (bytes + binaryXmlHeaderBytes, length, bulkChildName);
            if (bulk < 0 || bulk > maxBulkTextBytes)
                return {};
        }
        if ((long long) length - bulk > maxTextBytes)
            return {};
    }
    return parseXmlSafely (bytes + binaryXmlHeaderBytes, length, maxElements);
}
} // namespace vt
