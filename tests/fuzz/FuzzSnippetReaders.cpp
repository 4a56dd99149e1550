// Stored snippet lists, read as a project's and as a made sound's. A refused list (no value) leaves
// the processor with the one snippet its reset made; an accepted one obeys the list's rules.
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "platform/XmlParsing.h"
#include "tests/fuzz/FuzzSupport.h"
#include <bit>
#include <cmath>

namespace
{
// Made by setUp and kept from one input to the next, so the list and live span that one input
// leaves are the starting state of the next.
VizidazoziProcessor* processor = nullptr; // lives until the process ends

// The rules for any list a reader accepts. A list of one is not accepted, and the count is checked
// first because the order and the selection are judged against it.
void checkStored (const vt::StoredSnippets& stored)
{
    const int count = (int) stored.snippets.size();
    VT_FUZZ_CHECK (count >= 2 && count <= vt::maxSnippets);
    VT_FUZZ_CHECK (vt::isPlayOrder (stored.order, count));
    VT_FUZZ_CHECK (stored.selected >= 0 && stored.selected < count);
    for (const auto& snippet : stored.snippets)
        VT_FUZZ_CHECK (std::isfinite (snippet.start) && std::isfinite (snippet.end));
}

// The processor's list after a read: whole and consistent, and the stored one when there was one.
void checkProcessor (const std::optional<vt::StoredSnippets>& stored, const vt::Snippet& reset)
{
    const auto& p = *processor;
    VT_FUZZ_CHECK (vt::isPlayOrder (p.snippetOrder, (int) p.snippets.size()));
    VT_FUZZ_CHECK (p.selectedSnippet >= 0 && p.selectedSnippet < (int) p.snippets.size());
    // The check above has already proved this index in range, and fail does not return.
    const auto& selected = p.snippets[(size_t) p.selectedSnippet];
    // Compared exactly: the live span must hold the selected snippet's own values, and a NaN on
    // either side would break the rule too.
    VT_FUZZ_CHECK (p.liveSpan[0] == selected.start && p.liveSpan[1] == selected.end);
    if (stored)
        VT_FUZZ_CHECK (p.snippets == stored->snippets && p.snippetOrder == stored->order);
    else
        VT_FUZZ_CHECK (p.snippets == std::vector<vt::Snippet> { reset });
}

// Writes the bits of the double, not its digits, so no rounding takes place: 0.5 becomes
// 3fe0000000000000.
juce::String hexOf (double value)
{
    return juce::String::toHexString ((juce::int64) std::bit_cast<juce::uint64> (value));
}
} // namespace

namespace vt::fuzz
{
void setUp()
{
    processor = new VizidazoziProcessor();
}

void writeSeeds (const juce::File& folder)
{
    juce::XmlElement project ("Project");
    // The play order 2, 0, 1 differs from the list's own order, so a reader that ignored it would
    // be noticed.
    writeProjectSnippets (project, { { 0.5, 1.0, 0 }, { 2.0, 2.25, 1 }, { 3.0, 4.0, 2 } }, { 2, 0, 1 }, 1, true);
    writeSeed (folder, "project", project.toString().toStdString());

    juce::XmlElement sound ("Sound");
    sound.setAttribute ("snippetStart", hexOf (0.5));
    sound.setAttribute ("snippetEnd", hexOf (1.0));
    auto* parts = sound.createNewChildElement ("Snippets");
    parts->setAttribute ("samePitch", "1");
    // The second part repeats the span set on the root, 0.5 to 1.0, while the first has a span of
    // its own.
    for (const auto& [start, end, letter] : { std::tuple { 2.0, 2.5, 1 }, { 0.5, 1.0, 0 } })
    {
        auto* part = parts->createNewChildElement ("Part");
        part->setAttribute ("start", hexOf (start));
        part->setAttribute ("end", hexOf (end));
        part->setAttribute ("letter", letter);
    }
    writeSeed (folder, "sound", sound.toString().toStdString());
    // As bits of a double, 7ff0000000000000 is infinity and fff8000000000000 is a NaN. The value
    // x7ff0 starts with a character that is not a hex digit.
    writeSeed (folder, "sound-infinite",
               "<Sound snippetStart=\"7ff0000000000000\"><Snippets><Part start=\"fff8000000000000\" letter=\"0\"/>"
               "<Part end=\"x7ff0\" letter=\"1\"/></Snippets></Sound>");
    // Three spans, but the order repeats 1 and names 9, the selection is negative, and two spans
    // have no attributes at all.
    writeSeed (folder, "project-bad-order",
               "<Project><Snippets order=\"1,1,9\" selected=\"-5\"><Span start=\"nan\" end=\"inf\"/><Span/><Span/>"
               "</Snippets></Project>");
    for (const auto& [name, text] : hostileXmlTexts())
        writeSeed (folder, name, text);
}

// Feeds one document to both readers. Each free function gives the expected result first, then the
// processor reads the same XML and is compared with it.
void run (const uint8_t* data, size_t size)
{
    const auto xml = parseXmlSafely (reinterpret_cast<const char*> (data), size);
    if (xml == nullptr)
        return;

    // Read from the root whatever its tag is. A missing attribute gives the fallback 0.0, which
    // passes.
    for (const char* name : { "snippetStart", "snippetEnd", "start", "end" })
        VT_FUZZ_CHECK (std::isfinite (hexToDouble (*xml, name, 0.0)));

    const auto project = readProjectSnippets (*xml);
    if (project)
        checkStored (*project);
    // Taken before the processor reads, because the read may replace the live span. A refused
    // project list must leave one snippet with this span.
    const vt::Snippet liveReset { processor->liveSpan[0], processor->liveSpan[1], 0 };
    processor->readSnippetsXml (*xml);
    checkProcessor (project, liveReset);

    const auto sound = readSoundSnippets (*xml);
    if (sound)
        checkStored (*sound);
    // Unlike the project's, the reset of a sound comes from the XML itself, so what the project
    // read left behind must not show here.
    const vt::Snippet soundReset { hexToDouble (*xml, "snippetStart", 0.0),
                                   hexToDouble (*xml, "snippetEnd", 0.0), 0 };
    processor->readSoundSnippetsXml (*xml);
    checkProcessor (sound, soundReset);
}
} // namespace vt::fuzz
