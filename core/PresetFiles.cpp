/*
 * Finds the preset folders, turns preset names into file names, reads a preset's descriptive
 * attributes and stores favourite marks. The mark has two homes: a preset in the user's folder
 * carries it as an attribute in its own XML, while factory presets are listed by file name in a
 * text file in the user folder. Both are saved through replaceFileWith, which writes a temporary
 * file first and swaps it in only when everything was written.
 */
#include "core/PresetFiles.h"
#include "core/GlobalSettings.h"
#include "core/PresetContainer.h"
#include "platform/ConfigFolder.h"
#include "platform/OrdinaryFile.h"

namespace vt
{
// Called, when set, between reading and writing the factory favourites, while the file lock is
// held.
std::function<void()> factoryFavouritesWriteHook;

namespace
{
constexpr int presetWriteBufferBytes = 32768;
// A list of file names the user marked: a longer file is not one this wrote.
constexpr long long largestFavouritesFileBytes = 1024 * 1024;

juce::File& userFolderOverride()
{
    // A default-constructed File means that no override is set.
    static juce::File folder;
    return folder;
}

juce::File& factoryFolderOverride()
{
    static juce::File folder;
    return folder;
}

// Characters no file name may hold on some system the presets travel to.
bool isUnsafeInFileName (juce::juce_wchar c) noexcept
{
    return c < 0x20 || c == 0x7f || juce::String (":/\\\"'?*|<>").containsChar (c);
}

// Windows keeps these names for devices, whatever extension follows and in any letter case.
bool isWindowsDeviceName (const juce::String& fileName)
{
    const auto base = fileName.upToFirstOccurrenceOf (".", false, false).trimCharactersAtEnd (" ").toUpperCase();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    // Matches COM1 to COM9 and LPT1 to LPT9. "COM0" and "COM10" pass as ordinary names.
    return base.length() == 4 && (base.startsWith ("COM") || base.startsWith ("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// True for "1", "t", "T", "y" and "Y" as the first character that is not blank.
bool isTrueText (const juce::String& text)
{
    const auto first = text.trimStart()[0];
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

bool createFolder (const juce::File& folder)
{
    return folder.isDirectory() || folder.createDirectory().wasOk();
}

bool isFactoryPreset (const juce::File& preset)
{
    // Only files directly in the folder count; one in a subfolder is treated as a user preset.
    return preset.getParentDirectory() == factoryPresetFolder();
}

bool writeFactoryFavourites (const juce::StringArray& names)
{
    juce::String text;
    // One name per line. readFactoryFavourites splits at these line ends and also at a lone line
    // feed or carriage return.
    for (const auto& name : names)
        text << name << "\r\n";
    return replaceFileWith (userPresetFolder().getChildFile (factoryFavouritesFileName), [&] (juce::OutputStream& out) {
        return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    });
}
} // namespace

juce::File userPresetFolder()
{
    if (userFolderOverride() != juce::File())
        return userFolderOverride();
    return userConfigFolder().getChildFile ("Ravedavev").getChildFile ("Vizidazozi");
}

juce::File factoryPresetFolder()
{
    if (factoryFolderOverride() != juce::File())
        return factoryFolderOverride();
    return sharedDataFolder().getChildFile ("Ravedavev").getChildFile ("Vizidazozi");
}

void setPresetFoldersForTesting (const juce::File& user, const juce::File& factory)
{
    // Passing a default-constructed File for either folder brings back its normal location.
    userFolderOverride() = user;
    factoryFolderOverride() = factory;
}

juce::String trimPresetName (const juce::String& name)
{
    // The second trim is needed because the cut can fall just after a space and leave it at the
    // end.
    return name.trim().substring (0, longestPresetName).trim();
}

// Different names can lead to the same file: "A/B" and "A:B" both become "A_B".
juce::File presetFileForName (const juce::String& name)
{
    juce::String fileName;
    for (const auto c : trimPresetName (name))
        fileName << (isUnsafeInFileName (c) ? juce::juce_wchar ('_') : c);
    // The extension would not help against a device name, so "nul" becomes "_nul" before it is
    // added.
    if (isWindowsDeviceName (fileName))
        fileName = "_" + fileName;
    return userPresetFolder().getChildFile (fileName + presetExtension);
}

// Built on first use and kept, so the reference stays valid. Tags are matched by their text, so
// renaming one here makes presets that carry the old word lose it on reading.
const std::array<TagGroup, 2>& tagVocabulary()
{
    static const std::array<TagGroup, 2> vocabulary {
        TagGroup { "INSTRUMENTS",
                   { "AMBIENCE", "BASS", "BELL", "BRASS", "DRONE", "DRUMS", "FX", "KEYS", "LEAD", "MALLET", "ORGAN",
                     "PAD", "PERCUSSION", "PLUCK", "STRINGS", "TEXTURE", "VOX" } },
        TagGroup { "DESCRIPTIVE",
                   { "ANALOG", "ARPEGGIO", "BRIGHT", "DARK", "DIGITAL", "EVOLVING", "GLASSY", "HARSH", "LOFI",
                     "METALLIC", "NOISY", "RHYTHMIC", "SEQUENCE", "WARM" } }
    };
    return vocabulary;
}

// The result takes the order and spelling of the vocabulary, each tag once: "warm" and "Bass" give
// BASS, WARM. Unknown tags are dropped.
juce::StringArray filterKnownTags (const juce::StringArray& tags)
{
    juce::StringArray known;
    for (const auto& group : tagVocabulary())
        for (const auto& tag : group.tags)
            if (tags.contains (tag, true))
                known.add (tag);
    return known;
}

juce::StringArray readFactoryFavourites()
{
    const auto file = userPresetFolder().getChildFile (factoryFavouritesFileName);
    std::string bytes;
    // A file that is missing, too long or otherwise not readable counts as an empty list.
    if (readOrdinaryFile (file.getFullPathName(), largestFavouritesFileBytes, bytes) != OrdinaryFileRead::ok)
        return {};
    juce::StringArray lines;
    lines.addTokens (juce::String::createStringFromData (bytes.data(), (int) bytes.size()).replace ("\r\n", "\n").replaceCharacter ('\r', '\n'), "\n", "");
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

void readPresetMeta (const juce::XmlElement& root, PresetInfo& info)
{
    // Without the attribute the name already in info stays, so a caller can fill in a fallback
    // first. The saved time is kept in the same way, whereas author and notes become empty.
    if (root.hasAttribute ("name"))
        info.name = root.getStringAttribute ("name");
    info.author = root.getStringAttribute ("author");
    info.notes = root.getStringAttribute ("notes");
    info.tags = filterKnownTags (juce::StringArray::fromTokens (root.getStringAttribute ("tags"), ",", ""));
    info.favourite = isTrueText (root.getStringAttribute ("favourite"));
    if (const auto saved = root.getStringAttribute ("saved"); saved.isNotEmpty())
        info.savedTime = juce::Time::fromISO8601 (saved).toMilliseconds();
}

bool replaceFileWith (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
{
    const auto random = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    // The temporary file sits beside the target, so the swap stays on one volume, and the random
    // part keeps two writers from sharing it. On an early return its destructor deletes it and the
    // target is untouched.
    juce::TemporaryFile replacement (target, target.getSiblingFile ("." + target.getFileName() + "." + random + ".tmp"));
    {
        juce::FileOutputStream out (replacement.getFile(), presetWriteBufferBytes);
        if (! out.openedOk() || ! write (out))
            return false;
        // Buffered bytes may reach the disk only now, so the status is checked after the flush.
        // The scope then closes the file, since Windows does not replace files with one that is
        // still open.
        out.flush();
        if (! out.getStatus().wasOk())
            return false;
    }
    return replacement.overwriteTargetFileWithTemporary();
}

bool setPresetFavourite (const juce::File& preset, bool on)
{
    if (isFactoryPreset (preset))
    {
        // The list lives in the user folder, which may not exist yet when only factory presets
        // have been used.
        if (! createFolder (userPresetFolder()))
            return false;

        // Instances in this and other processes rewrite the same list: each reads it afresh under the lock.
        GlobalSettings::ScopedFileLock lock (GlobalSettings::instance());
        auto names = readFactoryFavourites();
        const auto fileName = preset.getFileName();
        // Runs backwards because removing an entry shifts those after it. Every match goes,
        // whatever its letter case, so switching on twice leaves one entry.
        for (int i = names.size(); --i >= 0;)
            if (names[i].equalsIgnoreCase (fileName))
                names.remove (i);
        if (on)
            names.add (fileName);
        if (factoryFavouritesWriteHook != nullptr)
            factoryFavouritesWriteHook();
        return writeFactoryFavourites (names);
    }

    // The whole file is written again, so the arrays must be read too, or they would be lost with
    // the change of one attribute.
    BlobMap blobs;
    std::unique_ptr<juce::XmlElement> root;
    // The input stream lives only for this if statement, so the preset is closed again before it
    // is replaced.
    if (auto in = openOrdinaryFile (preset))
        root = readPresetContainer (*in, &blobs, false);
    if (root == nullptr)
        return false;

    root->setAttribute ("favourite", on ? "1" : "0");
    return replaceFileWith (preset, [&] (juce::OutputStream& out) { return writePresetContainer (out, *root, blobs); });
}
} // namespace vt
