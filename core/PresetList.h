#pragma once

#include "core/PresetFiles.h"
#include <vector>

namespace vt
{
// The preset browser's choices, one per process and shared by every instance; never saved.
struct PresetFilter
{
    juce::StringArray tags; // an entry must carry every one
    bool favouritesOnly = false;
    int sortMode = 0; // 0 name A to Z, 1 name Z to A, 2 newest first, 3 oldest first

    static constexpr int numSortModes = 4;

    // Message thread only, so it needs no lock.
    static PresetFilter& shared();

    // A tag chip: removes the tag (in any letter case) when selected, else adds it.
    void toggleTag (const juce::String& tag);
    // CLEAR: no tags, all presets.
    void clear();
    void toggleFavouritesOnly() { favouritesOnly = ! favouritesOnly; }
    void stepSortMode() { sortMode = (sortMode + 1) % numSortModes; }
};

// Every preset of the user and factory folders, read from the files' headers only, in scan order. A user file
// hides a factory file of the same file name in any letter case.
std::vector<PresetInfo> scanPresets();
// Appends the entry of one file; a file that cannot be read still gives one, named after the file.
void readPresetHeader (std::vector<PresetInfo>& list, const juce::File& file, bool factory,
                       const juce::StringArray& factoryFavourites);
// The scan order: names ignoring case, then file names exactly.
bool comparePresetNames (const PresetInfo& a, const PresetInfo& b);
// The entries the shared filter and the search text (when 3 characters or more) let through, sorted by the
// filter's mode; ties keep the list's order.
std::vector<PresetInfo> filterAndSortPresets (const std::vector<PresetInfo>& list, const juce::String& searchText);
} // namespace vt
