#pragma once

#include "core/BlobMap.h"
#include "making/LoopSet.h"
#include <juce_core/juce_core.h>
#include <memory>

namespace vt
{
// The made sound's stored form: one "Sound" element with the measurements and provenance, and the recipes and
// control tables as named arrays beside it. The band loops are never stored; they are rebuilt from the recipes.

// A new made sound with its defaults, from which both MAKE and the reader start.
std::shared_ptr<LoopSet> makeLoopSet();

// A double as the lower-case hexadecimal text of its 64-bit pattern, so it reads back bit for bit.
void doubleToHex (juce::XmlElement& element, const juce::Identifier& name, double value);
// Non-hexadecimal characters are skipped and only the last 16 digits count; a missing attribute, infinity or
// NaN gives the fallback.
double hexToDouble (const juce::XmlElement& element, const juce::Identifier& name, double fallback);

// The owner's "Recipe" child and the arrays named prefix + ".mid" and so on.
void writeRecipeXml (juce::XmlElement& owner, BlobMap& blobs, const juce::String& prefix, const Recipe& recipe);
// False without a "Recipe" child or when a required array is missing or damaged. Checks no counts.
bool readRecipeXml (const juce::XmlElement& owner, const BlobMap& blobs, const juce::String& prefix, Recipe& recipe);

// Appends "Sound" as the parent's last child and stores the arrays, replacing any of the same names.
void writeSoundXml (const LoopSet& sound, juce::XmlElement& parent, BlobMap& blobs);
// The sound of the parent's first "Sound" child, checked completely so that its loops can be rebuilt and
// played; null when there is none or anything fails. The sound has no band loops yet.
std::shared_ptr<LoopSet> readSoundXml (const juce::XmlElement& parent, const BlobMap& blobs);
} // namespace vt
