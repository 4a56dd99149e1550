#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <memory>

namespace vt
{
// Stands in for juce::XmlDocument, which can loop, read past its input or only assert on text from
// outside (a host's saved state, a preset file). Builds the same element tree JUCE's parser builds
// for well-formed input: attributes in order, character data as text elements (whitespace-only runs
// dropped, comments skipped, each CDATA section its own element), except that text beside elements is
// dropped: an element keeps text only when it has no child elements. Returns null for input that is not
// well-formed, not UTF-8, contains a zero byte, nests deeper than maxXmlDepth or gives one element
// more than maxXmlAttributes attributes.
// With maxElements given, a document of more elements is refused before anything is parsed: its start tags
// are counted first (those inside comments and CDATA count too, which only refuses earlier).
std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* data, size_t size, int maxElements = -1);

// The document juce::AudioProcessor::copyXmlToBinary stored, or null unless the block starts with its
// magic number and the stored length fits the block; text longer than maxTextBytes (when given) is refused
// before it is parsed. With bulkChildName, the character data of the root's children of that name (their
// bulk data) counts apart, up to maxBulkTextBytes in all, and everything else up to maxTextBytes.
std::unique_ptr<juce::XmlElement> xmlFromBinary (const void* data, int sizeInBytes, int maxElements = -1,
                                                 long long maxTextBytes = -1, const char* bulkChildName = nullptr,
                                                 long long maxBulkTextBytes = 0);

// The bytes of character data that follow the start tags of the root's children named childName, each up
// to the next markup, counted without parsing; -1 when the text holds a document type declaration or markup
// that never ends, which this does not follow.
long long rootChildTextBytes (const char* data, size_t size, const char* childName);

// JUCE's single-line writer streams a null line ending for an element that follows text in the same
// parent, so trees are written without such text. The checks recurse: the trees are bounded in depth.
bool hasTextBesideElements (const juce::XmlElement& element);
void dropTextBesideElements (juce::XmlElement& element);

// True for well-formed UTF-8 only: no overlong forms, surrogates or code points past U+10FFFF.
bool isValidUtf8 (const char* data, size_t size) noexcept;

// JUCE's element code walks trees recursively and appends by walking lists: these bound the stack
// depth and the work one element can cost.
constexpr int maxXmlDepth = 256;
constexpr int maxXmlAttributes = 512;
} // namespace vt
