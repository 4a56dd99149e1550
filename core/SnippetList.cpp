/*
 * Pure rules for a list of time spans and the order they play in, plus their XML form.
 * snippetsWithLiveSpan makes the numbered copy whose positions the play order refers to, and the
 * ordering, lead and writing functions take such a copy. The two readers treat a broken order
 * differently: a project falls back to list order, while a made sound gives nothing, because its
 * letters also say where each span belongs. No state is kept between calls.
 */
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "platform/NumberReading.h"
#include <algorithm>
#include <charconv>
#include <cmath>

namespace vt
{
namespace
{
int countOf (const std::vector<Snippet>& snippets) noexcept { return (int) snippets.size(); }

double finiteOrZero (double value) noexcept { return std::isfinite (value) ? value : 0.0; }
} // namespace

std::vector<Snippet> snippetsWithLiveSpan (const std::vector<Snippet>& snippets, int selected,
                                           const std::array<double, 2>& liveSpan)
{
    auto list = snippets;
    for (size_t i = 0; i < list.size(); ++i)
        list[i].index = (int) i;

    // An out-of-range selection such as -1 leaves every stored span as it is. For the selected
    // snippet, a live span of {3.5, 1.2} becomes start 1.2 and end 3.5.
    if (selected >= 0 && selected < countOf (list))
    {
        list[(size_t) selected].start = std::min (liveSpan[0], liveSpan[1]);
        list[(size_t) selected].end = std::max (liveSpan[0], liveSpan[1]);
    }
    return list;
}

std::vector<Snippet> orderedSnippets (const std::vector<Snippet>& withLiveSpan, const std::vector<int>& order)
{
    std::vector<Snippet> ordered;
    for (const int i : order)
    {
        if (i < 0 || i >= countOf (withLiveSpan))
            continue;
        const auto& snippet = withLiveSpan[(size_t) i];
        if (snippet.length() < shortestSnippetSeconds)
            continue;
        ordered.push_back (snippet);
    }
    return ordered;
}

Snippet leadSnippet (const std::vector<Snippet>& withLiveSpan, const std::vector<int>& order)
{
    if (withLiveSpan.empty())
        return {};
    if (order.empty())
        return withLiveSpan.front();

    // Only end > start is asked here, so a 0.01 s snippet can lead although orderedSnippets drops
    // it.
    for (const int i : order)
        if (i >= 0 && i < countOf (withLiveSpan) && withLiveSpan[(size_t) i].end > withLiveSpan[(size_t) i].start)
            return withLiveSpan[(size_t) i];

    // No entry names a span with any length, so the first entry is forced into range: with 3
    // snippets, 9 gives 2 and -4 gives 0.
    const int first = order.front() < 0 ? 0 : std::min (order.front(), countOf (withLiveSpan) - 1);
    return withLiveSpan[(size_t) first];
}

bool isPlayOrder (const std::vector<int>& order, int count)
{
    if ((int) order.size() != count)
        return false;
    // The right number of entries, all in range and none repeated, leaves no index out: for 3, {2,
    // 0, 1} passes and {0, 0, 1} fails at the second 0.
    std::vector<bool> seen ((size_t) std::max (count, 0), false);
    for (const int i : order)
    {
        if (i < 0 || i >= count || seen[(size_t) i])
            return false;
        seen[(size_t) i] = true;
    }
    return true;
}

void writeProjectSnippets (juce::XmlElement& project, const std::vector<Snippet>& withLiveSpan,
                           const std::vector<int>& order, int selected, bool samePitch)
{
    // One snippet travels in the project's own "snippetStart" and "snippetEnd".
    if (withLiveSpan.size() < 2)
        return;

    auto* element = project.createNewChildElement ("Snippets");
    element->setAttribute ("selected", selected);
    element->setAttribute ("samePitch", samePitch ? "1" : "0");

    juce::StringArray orderText;
    for (const int i : order)
        orderText.add (juce::String (i));
    element->setAttribute ("order", orderText.joinIntoString (","));

    // Spans carry no number of their own; the reader numbers them by position, so list order must
    // be kept.
    for (const auto& snippet : withLiveSpan)
    {
        auto* span = element->createNewChildElement ("Span");
        span->setAttribute ("start", exactDecimalText (snippet.start));
        span->setAttribute ("end", exactDecimalText (snippet.end));
    }
}

std::optional<StoredSnippets> readProjectSnippets (const juce::XmlElement& project)
{
    const auto* element = project.getChildByName ("Snippets");
    if (element == nullptr)
        return std::nullopt;

    StoredSnippets stored;
    // The braces are evaluated before the push, so countOf gives the size so far: 0 for the first
    // span, 1 for the next.
    for (const auto* span : element->getChildWithTagNameIterator ("Span"))
        stored.snippets.push_back ({ finiteOrZero (readDecimalDoubleAttribute (*span, "start", 0.0)),
                                     finiteOrZero (readDecimalDoubleAttribute (*span, "end", 0.0)),
                                     countOf (stored.snippets) });

    const int count = countOf (stored.snippets);
    if (count < 2 || count > maxSnippets)
        return std::nullopt;

    for (const auto& piece : juce::StringArray::fromTokens (element->getStringAttribute ("order"), ",", ""))
        stored.order.push_back (readLeadingInt (piece));
    if (! isPlayOrder (stored.order, count))
    {
        stored.order.resize ((size_t) count);
        for (int i = 0; i < count; ++i)
            stored.order[(size_t) i] = i;
    }

    const int selected = vt::intAttribute (*element, "selected", -1);
    // A missing or negative selection becomes 0 and one past the end becomes the last: 9 with 3
    // snippets gives 2.
    stored.selected = element->hasAttribute ("selected") && selected >= 0 ? std::min (selected, count - 1) : 0;
    stored.samePitch = element->getBoolAttribute ("samePitch");
    return stored;
}

std::optional<StoredSnippets> readSoundSnippets (const juce::XmlElement& sound)
{
    const auto* element = sound.getChildByName ("Snippets");
    if (element == nullptr)
        return std::nullopt;

    std::vector<Snippet> parts;
    for (const auto* part : element->getChildWithTagNameIterator ("Part"))
        parts.push_back ({ hexToDouble (*part, "start", 0.0), hexToDouble (*part, "end", 0.0),
                           vt::intAttribute (*part, "letter", 0) });

    const int count = countOf (parts);
    if (count < 2 || count > maxSnippets)
        return std::nullopt;

    StoredSnippets stored;
    for (const auto& part : parts)
        stored.order.push_back (part.index);
    // This must pass before the letters are used as positions below. Parts lettered 2, 0, 1 give
    // the order {2, 0, 1}, while the snippets are stored as 0, 1, 2 with 2 selected.
    if (! isPlayOrder (stored.order, count))
        return std::nullopt;

    stored.snippets.resize ((size_t) count);
    for (const auto& part : parts)
        stored.snippets[(size_t) part.index] = part;
    stored.selected = parts.front().index;
    stored.samePitch = element->getBoolAttribute ("samePitch");
    return stored;
}

juce::String exactDecimalText (double value)
{
    // The shortest exact form of a double takes at most 24 characters, so 32 hold it. No
    // terminator is written, hence the explicit length.
    std::array<char, 32> text {};
    const auto written = std::to_chars (text.data(), text.data() + text.size(), value);
    return juce::String (text.data(), (size_t) (written.ptr - text.data()));
}

double readDecimalDoubleAttribute (const juce::XmlElement& element, const juce::Identifier& name, double fallback)
{
    return decimalAttribute (element, name, fallback);
}
} // namespace vt
