#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <functional>

namespace vt
{
// The presets' folders, file names, tag vocabulary and favourite marks. Message thread only.

// What is known of one preset file without loading it.
struct PresetInfo
{
    juce::String name;
    juce::File file;
    juce::String author;
    juce::String notes;
    juce::StringArray tags; // vocabulary tags in vocabulary order
    bool favourite = false;
    bool factory = false;
    juce::int64 savedTime = 0; // milliseconds since 1970
};

// One group of the fixed tag vocabulary.
struct TagGroup
{
    juce::String title;
    juce::StringArray tags;
};

inline constexpr const char* presetExtension = ".vtpreset";
inline constexpr const char* factoryFavouritesFileName = "Factory favourites.txt";
inline constexpr int longestPresetName = 31;
inline constexpr int longestPresetNotes = 1000;

// "<user config folder>/Ravedavev/Vizidazozi", not created.
juce::File userPresetFolder();
// "/usr/share/Ravedavev/Vizidazozi"; only ever read.
juce::File factoryPresetFolder();
// Tests point the two folders elsewhere; a default File gives back the system's folder.
void setPresetFoldersForTesting (const juce::File& user, const juce::File& factory);

// Trimmed, cut to 31 characters, trimmed again.
juce::String trimPresetName (const juce::String& name);
// The user preset file for a name. Only the file name is made safe on every system: reserved and control
// characters become "_", and a base name a Windows device owns gets a "_" in front.
juce::File presetFileForName (const juce::String& name);

// The two groups, INSTRUMENTS and DESCRIPTIVE, made once and never changed.
const std::array<TagGroup, 2>& tagVocabulary();
// The vocabulary tags among the given ones, matched ignoring case, spelled and ordered as the vocabulary.
juce::StringArray filterKnownTags (const juce::StringArray& tags);

// File names listed in "Factory favourites.txt", trimmed, without empty lines.
juce::StringArray readFactoryFavourites();
// Fills name (only when the root names one), author, notes, tags, favourite and the saved time (only when
// the root has one) from a preset's root element.
void readPresetMeta (const juce::XmlElement& root, PresetInfo& info);
// Marks a preset favourite or not: a factory preset in the favourites list, a user preset in its own file.
// True when the mark was stored.
bool setPresetFavourite (const juce::File& preset, bool on);

// Writes a file through a temporary file beside it, which then replaces it; a failed write leaves the old file.
// The temporary name never ends in the preset extension, so a scan never lists a half-written file.
bool replaceFileWith (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write);

// Called between reading and writing the factory favourites list, inside its lock. For tests.
extern std::function<void()> factoryFavouritesWriteHook;
} // namespace vt
