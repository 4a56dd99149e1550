// Saving the current sound as a preset file and loading one back.
#include "core/PresetContainer.h"
#include "core/PresetFiles.h"
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "platform/NumberReading.h"
#include "platform/OrdinaryFile.h"
#include <cmath>

namespace
{
constexpr const char* defaultAuthor = "Ravedavev";
// The lower limit is 1 because loadPreset clamps the origin only when the preset has a usable
// tempo; the restore code pairs 0 with having none.
constexpr int lowestTempoOrigin = 1, highestTempoOrigin = 3;

// The favourite mark a preset saved to target gets: an existing file's own, else the factory preset's it hides.
bool inheritedFavourite (const juce::File& target)
{
    // With no file to replace, the name is looked up among the factory favourites, ignoring case.
    if (! target.existsAsFile())
        return vt::readFactoryFavourites().contains (target.getFileName(), true);

    // If the file cannot be opened or read as a preset, header keeps its default mark and the save
    // still goes ahead.
    vt::PresetInfo header;
    if (auto in = vt::openOrdinaryFile (target))
        if (const auto root = vt::readPresetContainer (*in, nullptr, true))
            vt::readPresetMeta (*root, header);
    return header.favourite;
}

double finiteOr (double value, double fallback)
{
    // NaN and both infinities give the fallback.
    return std::isfinite (value) ? value : fallback;
}

// Whether a preset's sound was made from the recording whose path the source set carries.
bool madeFromRecording (const juce::String& recording, const juce::String& setPath)
{
    // Both paths must be absolute before a juce::File is built from them, since JUCE asserts on
    // relative ones. An empty recording never matches.
    return recording.isNotEmpty() && juce::File::isAbsolutePath (recording) && juce::File::isAbsolutePath (setPath)
           && juce::File (recording) == juce::File (setPath);
}
} // namespace

// Returns an empty string on success, otherwise a sentence saying what went wrong. The new name,
// author, notes and tags go into the fields before the state is built, because createStateXml
// receives none of them as arguments. The old values are kept aside so that a failed write can put
// them back. The lock taken here covers only these swaps, not the writing of the file.
juce::String VizidazoziProcessor::savePreset (const juce::String& name, const juce::String& author,
                                              const juce::String& notes, const juce::StringArray& tags)
{
    const auto trimmedName = vt::trimPresetName (name);
    if (trimmedName.isEmpty())
        return "Type a name for the preset.";
    if (! hasSavedSound())
        return "Press MAKE first: there is no sound to save yet.";

    const auto folder = vt::userPresetFolder();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return "Vizidazozi could not make its preset folder: " + folder.getFullPathName();

    juce::String oldName, oldAuthor, oldNotes;
    juce::StringArray oldTags;
    {
        const juce::ScopedLock sl (stateLock);
        oldName = std::exchange (presetName, trimmedName);
        oldAuthor = std::exchange (presetAuthor, author.trim().isEmpty() ? juce::String (defaultAuthor) : author.trim());
        oldNotes = std::exchange (presetNotes, notes.substring (0, vt::longestPresetNotes));
        oldTags = std::exchange (presetTags, vt::filterKnownTags (tags));
    }

    vt::BlobMap blobs;
    auto root = createStateXml (StateKind::preset, blobs);
    const auto target = vt::presetFileForName (trimmedName);
    // Must run before the file is replaced, because the mark may come from the very file about to
    // be overwritten.
    root->setAttribute ("favourite", inheritedFavourite (target) ? "1" : "0");

    if (! vt::replaceFileWith (target, [&] (juce::OutputStream& out) { return vt::writePresetContainer (out, *root, blobs); }))
    {
        const juce::ScopedLock sl (stateLock);
        presetName = oldName;
        presetAuthor = oldAuthor;
        presetNotes = oldNotes;
        presetTags = oldTags;
        return "Vizidazozi could not save the preset to " + target.getFullPathName();
    }

    const juce::ScopedLock sl (stateLock);
    // Set only once the write has succeeded, so after a failed save presetFile still names the
    // earlier preset.
    presetFile = target;
    return {};
}

juce::String VizidazoziProcessor::loadPreset (const juce::File& file)
{
    if (makeState.running.load())
        return "Wait for MAKE to finish.";

    // Never a blocking open on the message thread: a named pipe would wait there for a writer.
    auto why = vt::OrdinaryFileRead::ok;
    auto in = vt::openOrdinaryFile (file, &why);
    if (why == vt::OrdinaryFileRead::notOrdinary)
        return file.getFileName() + " is not an ordinary file, so Vizidazozi will not open it as a preset.";
    if (in == nullptr)
        return "Vizidazozi could not open " + file.getFileName();

    // Everything is read and checked before anything changes, so a damaged file leaves the user's sound.
    // The arrays are kept as the file's chunks too, so the host's next save copies them.
    vt::BlobMap blobs;
    const auto root = vt::readPresetContainer (*in, nullptr, true);
    const auto chunks = root != nullptr ? vt::readChunkBytes (*in, blobs) : nullptr;
    in.reset();
    // Each step passes a failure on as null: an unreadable container gives no root, then no
    // chunks, then no sound, so one test below catches them all. The sound decoded in that test is
    // thrown away; it only proves that the arrays can be read.
    const auto* sound = chunks != nullptr ? root->getChildByName ("Sound") : nullptr;
    if (sound == nullptr || vt::readSoundXml (*root, blobs) == nullptr)
        return file.getFileName() + " is not a Vizidazozi preset, or it is damaged.";

    {
        const juce::ScopedLock sl (stateLock);
        presetFile = file;
    }

    // Without a source set this whole step is skipped. With one, its recording stays only if the
    // preset's sound was made from it, and then takes on the preset's settings; otherwise it is
    // cleared.
    if (const auto set = getCurrentSource())
    {
        if (madeFromRecording (sound->getStringAttribute ("recording"), set->name))
        {
            const auto sourceId = sound->getStringAttribute ("sourceId", "original");
            const auto chosen = set->find (sourceId);
            {
                const juce::ScopedLock sl (stateLock);
                // A source that the set lacks, or one without samples or channels, falls back to
                // "original".
                sourceName = chosen != nullptr && chosen->getNumSamples() > 0 && chosen->getNumChannels() > 0
                                 ? sourceId
                                 : "original";
            }
            setRecordingProcessing (sound->getBoolAttribute ("recordingReversed"),
                                    { sound->getBoolAttribute ("recordingNormalised"),
                                      finiteOr (vt::readDecimalDoubleAttribute (*sound, "normaliseFrom", 0.0), 0.0),
                                      finiteOr (vt::readDecimalDoubleAttribute (*sound, "normaliseTo", 0.0), 0.0) });
            {
                const juce::ScopedLock sl (stateLock);
                readSoundSnippetsXml (*sound);
                handAttackEnd = vt::hexToDouble (*sound, "attackEndByHand", -1.0);
            }
            // A missing tempo reads as 0 and fails this test, as do negative and non-finite ones,
            // so the current tempo and its origin stay. With a good tempo, a stored origin of 0
            // becomes 1 and 7 becomes 3.
            if (const double bpm = vt::decimalAttribute (*sound, "sourceBpm", 0.0); bpm > 0.0 && std::isfinite (bpm))
            {
                sourceBpm = bpm;
                sourceBpmFrom = juce::jlimit (lowestTempoOrigin, highestTempoOrigin,
                                              vt::intAttribute (*sound, "sourceBpmFrom", lowestTempoOrigin));
            }
        }
        else
        {
            clearRecording();
        }
    }

    {
        const juce::ScopedLock sl (stateLock);
        stageView = 2;
    }
    applyStateXml (*root, {}, false, chunks);
    return {};
}
