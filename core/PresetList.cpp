/*
 * Builds the preset browser's list in two stages. scanPresets does the disk work, turning each
 * preset file into an entry and putting the entries in name order; filterAndSortPresets then
 * copies out the entries that pass the shared PresetFilter and the search text. The second stage
 * touches no files and leaves its input unchanged, so a new tag, search or sort mode can be
 * applied to the same scan again.
 */
#include "core/PresetList.h"
#include "core/PresetContainer.h"
#include "platform/OrdinaryFile.h"
#include <algorithm>
#include <set>

namespace vt
{
namespace
{
// Counted after trimming, so " ab " has length 2 and filters nothing.
constexpr int shortestSearchText = 3;

juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};
    return folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetExtension);
}

// The author is not searched; a tag matches on any part of it, unlike the filter's tags, which
// must match whole.
bool matchesSearch (const PresetInfo& entry, const juce::String& text)
{
    if (entry.name.containsIgnoreCase (text) || entry.notes.containsIgnoreCase (text))
        return true;
    return std::any_of (entry.tags.begin(), entry.tags.end(), [&] (const juce::String& tag) { return tag.containsIgnoreCase (text); });
}

bool passes (const PresetInfo& entry, const PresetFilter& filter, const juce::String& search)
{
    if (filter.favouritesOnly && ! entry.favourite)
        return false;
    for (const auto& tag : filter.tags)
        if (! entry.tags.contains (tag, true))
            return false;
    return search.isEmpty() || matchesSearch (entry, search);
}
} // namespace

PresetFilter& PresetFilter::shared()
{
    static PresetFilter filter;
    return filter;
}

void PresetFilter::toggleTag (const juce::String& tag)
{
    if (! tags.contains (tag, true))
    {
        tags.add (tag);
        return;
    }
    // Runs backwards because remove shifts the later tags down, and goes on to the start so that
    // spellings differing only in case all go.
    for (int i = tags.size(); --i >= 0;)
        if (tags[i].equalsIgnoreCase (tag))
            tags.remove (i);
}

// The sort mode stays as it was.
void PresetFilter::clear()
{
    tags.clear();
    favouritesOnly = false;
}

void readPresetHeader (std::vector<PresetInfo>& list, const juce::File& file, bool factory,
                       const juce::StringArray& factoryFavourites)
{
    PresetInfo entry;
    // Stands as the name unless the preset's root element carries one of its own.
    entry.name = file.getFileNameWithoutExtension();
    entry.file = file;
    entry.savedTime = file.getLastModificationTime().toMilliseconds(); // 0 when the file cannot be asked

    // Opened as an ordinary file only: a named pipe among the presets would hold the window in its open.
    if (auto in = openOrdinaryFile (file))
        if (const auto root = readPresetContainer (*in, nullptr, true))
            readPresetMeta (*root, entry);

    entry.factory = factory;
    // A factory file's own mark is whatever it shipped with; the user's marks live in the list.
    if (factory)
        entry.favourite = factoryFavourites.contains (file.getFileName(), true);
    list.push_back (std::move (entry));
}

bool comparePresetNames (const PresetInfo& a, const PresetInfo& b)
{
    if (const int byName = a.name.compareIgnoreCase (b.name); byName != 0)
        return byName < 0;
    // std::sort may reorder equals, so "Pad" and "pad" need this tie-break to come out the same
    // way in every scan.
    return a.file.getFileName().compare (b.file.getFileName()) < 0;
}

std::vector<PresetInfo> scanPresets()
{
    std::vector<PresetInfo> list;
    const auto userFiles = presetFilesIn (userPresetFolder());
    // Lower-cased for the lookup below: a user "Bass.vtpreset" hides a factory "bass.vtpreset",
    // whose header is then never read. The user file's name alone decides this, even if its
    // contents cannot be read.
    std::set<juce::String> userNames;
    for (const auto& file : userFiles)
        userNames.insert (file.getFileName().toLowerCase());

    if (factoryPresetFolder().isDirectory())
    {
        const auto favourites = readFactoryFavourites();
        for (const auto& file : presetFilesIn (factoryPresetFolder()))
            if (userNames.count (file.getFileName().toLowerCase()) == 0)
                readPresetHeader (list, file, true, favourites);
    }
    // User entries need no favourites list, as their mark comes from the preset itself.
    for (const auto& file : userFiles)
        readPresetHeader (list, file, false, {});

    std::sort (list.begin(), list.end(), comparePresetNames);
    return list;
}

std::vector<PresetInfo> filterAndSortPresets (const std::vector<PresetInfo>& list, const juce::String& searchText)
{
    const auto& filter = PresetFilter::shared();
    auto search = searchText.trim();
    if (search.length() < shortestSearchText)
        search.clear();

    std::vector<PresetInfo> shown;
    for (const auto& entry : list)
        if (passes (entry, filter, search))
            shown.push_back (entry);

    const auto sortBy = [&] (auto before) { std::stable_sort (shown.begin(), shown.end(), before); };
    switch (filter.sortMode)
    {
        case 0: sortBy ([] (const PresetInfo& a, const PresetInfo& b) { return a.name.compareIgnoreCase (b.name) < 0; }); break;
        // Not an exact reverse of mode 0: "Pad" and "pad" compare equal here and stay in scan
        // order in both modes.
        case 1: sortBy ([] (const PresetInfo& a, const PresetInfo& b) { return a.name.compareIgnoreCase (b.name) > 0; }); break;
        case 2: sortBy ([] (const PresetInfo& a, const PresetInfo& b) { return a.savedTime > b.savedTime; }); break;
        case 3: sortBy ([] (const PresetInfo& a, const PresetInfo& b) { return a.savedTime < b.savedTime; }); break;
        default: break;
    }
    return shown;
}
} // namespace vt
