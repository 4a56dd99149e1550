#pragma once

#include "making/Snippet.h"
#include <juce_core/juce_core.h>
#include <array>
#include <optional>
#include <vector>

namespace vt
{
// The rules of the snippet list as pure functions; the processor keeps the list itself.

// A copy numbered afresh, the selected snippet carrying the live span (start and end in order).
std::vector<Snippet> snippetsWithLiveSpan (const std::vector<Snippet>& snippets, int selected,
                                           const std::array<double, 2>& liveSpan);

// The snippets named by the play order, skipping bad entries and snippets shorter than 0.02 s.
std::vector<Snippet> orderedSnippets (const std::vector<Snippet>& withLiveSpan, const std::vector<int>& order);

// The snippet whose attack a hand-set attack end belongs to: the first non-empty one in play order.
Snippet leadSnippet (const std::vector<Snippet>& withLiveSpan, const std::vector<int>& order);

// True when the order names every one of count snippets exactly once.
bool isPlayOrder (const std::vector<int>& order, int count);

// What a stored "Snippets" element describes, already made consistent.
struct StoredSnippets
{
    std::vector<Snippet> snippets;
    std::vector<int> order;
    int selected = 0;
    bool samePitch = false;
};

// Adds the project's "Snippets" child (only for two snippets or more).
void writeProjectSnippets (juce::XmlElement& project, const std::vector<Snippet>& withLiveSpan,
                           const std::vector<int>& order, int selected, bool samePitch);

// The project's "Snippets" child when it holds 2 to 8 spans; a bad order reads as the identity.
std::optional<StoredSnippets> readProjectSnippets (const juce::XmlElement& project);

// The parts of a made sound's "Snippets" child when they are 2 to 8 with every letter once.
std::optional<StoredSnippets> readSoundSnippets (const juce::XmlElement& sound);

// The shortest decimal text that reads back as exactly the same double.
juce::String exactDecimalText (double value);

// A double stored as decimal text, read back exactly; a missing attribute gives the fallback.
double readDecimalDoubleAttribute (const juce::XmlElement& element, const juce::Identifier& name, double fallback);
} // namespace vt
