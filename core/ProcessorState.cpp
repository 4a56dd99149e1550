#include "core/PresetContainer.h"
#include "core/PresetFiles.h"
#include "core/SnippetList.h"
#include "core/SoundXml.h"
#include "core/VizidazoziProcessor.h"
#include "platform/NumberReading.h"
#include "platform/XmlParsing.h"
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr const char* stateRootTag = "VizidazoziPreset";
constexpr const char* olderRootTag = "Vizidazozi";
constexpr std::array<juce::uint32, 2> defaultColours { 0xff7a2cffu, 0xffff2bd6u };
constexpr int highestStageView = 2;

// The older form's made-from audio: what MAKE accepted then.
constexpr double lowestMadeFromRate = 8000.0, highestMadeFromRate = 768000.0;
constexpr double longestMadeFromSeconds = 20.1;
// The longest audio text of an older state (its floats, zlib's worst case of a thousandth more, and six bits
// per character). Only that text may be this long: everything else of the state has the container's bound,
// so a crafted state cannot cost seconds and gigabytes in attributes or elements.
constexpr long long longestMadeFromTextBytes = [] {
    const auto samples = (long long) (highestMadeFromRate * longestMadeFromSeconds) + 1;
    const auto compressed = 2 * samples * 4 + 2 * samples * 4 / 1000 + 64;
    return (compressed * 4 + 2) / 3 + 32;
}();
constexpr const char* madeFromTag = "MadeFrom";
constexpr size_t inflatePieceBytes = 64 * 1024;

// Local time with its offset, written by hand: JUCE's own form takes the decimal point from the locale.
juce::String isoTime (juce::Time time)
{
    const int offsetMinutes = time.getUTCOffsetSeconds() / 60;
    char text[48];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%02d.%03d", time.getYear(), time.getMonth() + 1,
                   time.getDayOfMonth(), time.getHours(), time.getMinutes(), time.getSeconds(), time.getMilliseconds());
    juce::String result (text);
    if (offsetMinutes == 0)
        return result + "Z";
    std::snprintf (text, sizeof (text), "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', std::abs (offsetMinutes) / 60,
                   std::abs (offsetMinutes) % 60);
    return result + juce::String (text);
}

// A stored number that is missing, not a number or not finite reads as the default.
double finiteAttribute (const juce::XmlElement& element, const juce::Identifier& name, double fallback)
{
    const double value = vt::readDecimalDoubleAttribute (element, name, fallback);
    return std::isfinite (value) ? value : fallback;
}

juce::uint32 colourAttribute (const juce::XmlElement& element, const char* name, juce::uint32 fallback)
{
    return element.hasAttribute (name) ? (juce::uint32) element.getStringAttribute (name).getHexValue32() : fallback;
}

juce::String colourText (juce::uint32 colour)
{
    return juce::String::toHexString ((int) colour).paddedLeft ('0', 8).toUpperCase();
}

// A stored path names a file only when it is absolute: a relative one would depend on the host's folder.
juce::File storedFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// The bytes of a memory-block text ("count.characters"), refused when the count cannot be what the
// characters hold, since the decoder would allocate whatever the count says.
bool decodeMemoryBlockText (const juce::String& text, juce::MemoryBlock& bytes)
{
    const int dot = text.indexOfChar ('.');
    if (dot < 1 || dot > 10 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;
    const auto count = text.substring (0, dot).getLargeIntValue();
    const auto characters = (juce::int64) (text.length() - dot - 1);
    if (count > (characters * 6 + 7) / 8)
        return false;
    return bytes.fromBase64Encoding (text);
}

// Inflates at most limit bytes; the output grows only as real data arrives. False when more or fewer
// than limit bytes come out.
bool inflateExactly (const juce::MemoryBlock& compressed, size_t limit, juce::MemoryBlock& out)
{
    juce::MemoryInputStream source (compressed, false);
    juce::GZIPDecompressorInputStream inflater (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    out.reset();
    size_t done = 0;
    while (done < limit)
    {
        const size_t piece = juce::jmin (inflatePieceBytes, limit - done);
        out.setSize (done + piece);
        const int got = inflater.read (juce::addBytesToPointer (out.getData(), done), (int) piece);
        if (got <= 0)
            return false;
        done += (size_t) got;
    }
    out.setSize (done);
    return done == limit;
}
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> VizidazoziProcessor::createStateXml (StateKind kind, vt::BlobMap& blobs, bool copyBlobs)
{
    auto root = std::make_unique<juce::XmlElement> (stateRootTag);
    root->setAttribute ("version", JucePlugin_VersionString);
    root->setAttribute ("kind", kind == StateKind::project ? "project" : "preset");

    // One lock for the whole copy, so it never pairs one project's parameters with another's snippets; the
    // tree's own lock, which copyState takes, always comes after stateLock.
    const juce::ScopedLock sl (stateLock);
    if (auto parameterXml = parameters.copyState().createXml())
        root->addChildElement (parameterXml.release());
    root->addChildElement (modulation.writeXml().release());
    if (saveMidwayHook != nullptr)
        saveMidwayHook();

    // The attributes keep their order however late they are set.
    root->setAttribute ("name", presetName);
    root->setAttribute ("author", presetAuthor);
    root->setAttribute ("notes", presetNotes);
    root->setAttribute ("tags", presetTags.joinIntoString (","));
    if (kind == StateKind::preset)
        root->setAttribute ("saved", isoTime (juce::Time::getCurrentTime()));

    if (kind == StateKind::project)
    {
        auto* project = root->createNewChildElement ("Project");
        project->setAttribute ("presetFile", presetFile.getFullPathName());
        project->setAttribute ("colour1", colourText (colours[0]));
        project->setAttribute ("colour2", colourText (colours[1]));
        project->setAttribute ("stageView", stageView);
        project->setAttribute ("stage3D", stage3D ? "1" : "0");
        project->setAttribute ("source", sourceName);
        project->setAttribute ("snippetStart", vt::exactDecimalText (liveSpan[0]));
        project->setAttribute ("snippetEnd", vt::exactDecimalText (liveSpan[1]));
        project->setAttribute ("attackEnd", vt::exactDecimalText (handAttackEnd));
        writeSnippetsXml (*project);
    }

    if (savedSound != nullptr)
    {
        root->addChildElement (new juce::XmlElement (*savedSound));
        if (copyBlobs)
            blobs = savedBlobs();
    }
    return root;
}

vt::BlobMap VizidazoziProcessor::savedBlobs() const
{
    const juce::ScopedLock sl (stateLock);
    // A host's restore keeps its arrays only as the chunks it was given.
    if (savedSoundBlobs.empty() && savedSoundChunks != nullptr)
    {
        vt::BlobMap blobs;
        juce::MemoryInputStream in (*savedSoundChunks, false);
        vt::readContainerChunks (in, &blobs);
        return blobs;
    }
    return savedSoundBlobs;
}

void VizidazoziProcessor::applyStateXml (const juce::XmlElement& root, vt::BlobMap blobs, bool applyProject,
                                         std::shared_ptr<const juce::MemoryBlock> chunks)
{
    if (const auto* parameterXml = root.getChildByName (parameters.state.getType()))
        restoreParameterState (juce::ValueTree::fromXml (*parameterXml));
    modulation.readXml (root.getChildByName ("Modulation"));
    resetControllers.store (true, std::memory_order_relaxed);

    // Only vocabulary tags survive, spelled and ordered as the vocabulary, as a preset's header reads them.
    auto tags = vt::filterKnownTags (juce::StringArray::fromTokens (root.getStringAttribute ("tags"), ",", ""));

    // A host may apply its state on any thread: what the editor shows changes under the processor lock,
    // which an editor reading these members off the audio path must hold.
    {
        const juce::ScopedLock sl (stateLock);
        presetName = root.getStringAttribute ("name", "Untitled");
        presetAuthor = root.getStringAttribute ("author");
        presetNotes = root.getStringAttribute ("notes");
        presetTags = std::move (tags);

        if (const auto* project = applyProject ? root.getChildByName ("Project") : nullptr)
        {
            sourceName = project->getStringAttribute ("source", "original");
            liveSpan = { finiteAttribute (*project, "snippetStart", 0.0), finiteAttribute (*project, "snippetEnd", 0.0) };
            if (restoreMidwayHook != nullptr)
                restoreMidwayHook();
            readSnippetsXml (*project);
            handAttackEnd = finiteAttribute (*project, "attackEnd", -1.0);
            applyViewAttributes (*project);
            presetFile = storedFile (project->getStringAttribute ("presetFile"));
        }
    }

    if (const auto* soundElement = root.getChildByName ("Sound"))
    {
        // A sound that cannot be read goes the way of one whose rebuild fails: the old sound falls silent and
        // the project's own stored form is kept, so what is saved next is this project whole, never its
        // parameters with the previous project's sound.
        if (chunks != nullptr)
        {
            restoreSavedSound (std::make_unique<juce::XmlElement> (*soundElement), std::move (chunks));
            return;
        }
        auto sound = vt::readSoundXml (root, blobs);
        restoreSavedSound (std::move (sound), std::make_unique<juce::XmlElement> (*soundElement), std::move (blobs));
    }
}

void VizidazoziProcessor::applyViewAttributes (const juce::XmlElement& element)
{
    const juce::ScopedLock sl (stateLock);
    colours = { colourAttribute (element, "colour1", defaultColours[0]),
                colourAttribute (element, "colour2", defaultColours[1]) };
    stageView = juce::jlimit (0, highestStageView, vt::intAttribute (element, "stageView", 0));
    stage3D = element.getBoolAttribute ("stage3D", false);
}

VizidazoziProcessor::SavedSoundForm VizidazoziProcessor::savedFormOf (const vt::LoopSet& sound)
{
    juce::XmlElement holder ("Holder");
    SavedSoundForm form;
    vt::writeSoundXml (sound, holder, form.blobs);
    if (const auto* written = holder.getChildByName ("Sound"))
        form.element = std::make_unique<juce::XmlElement> (*written);
    form.chunks = std::make_shared<const juce::MemoryBlock> (vt::encodeContainerChunks (form.blobs));
    return form;
}

void VizidazoziProcessor::storeMadeSound (const vt::LoopSet& sound)
{
    storeMadeSound (savedFormOf (sound));
}

void VizidazoziProcessor::storeMadeSound (SavedSoundForm form)
{
    const juce::ScopedLock sl (stateLock);
    savedSound = std::move (form.element);
    savedSoundBlobs = std::move (form.blobs);
    savedSoundChunks = std::move (form.chunks);
}

bool VizidazoziProcessor::hasSavedSound() const
{
    const juce::ScopedLock sl (stateLock);
    return savedSound != nullptr;
}

//==============================================================================
void VizidazoziProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // One lock for the XML and the chunks, so they always describe the same made sound.
    const juce::ScopedLock sl (stateLock);
    // An older state posted to the message thread and not applied yet is what the host gave last.
    if (! pendingHostState.isEmpty())
    {
        destData = pendingHostState;
        return;
    }

    // The made sound's arrays change only with the sound (MAKE, restore, preset load, reset), so they are kept
    // encoded: made by MAKE's job, or kept as a host's state or a preset file gave them. A host's save copies them.
    // Only a sound handed over as its arrays alone has none until its restore job has made them; a save before
    // that encodes them here, so nothing is ever left out.
    vt::BlobMap unused;
    const auto root = createStateXml (StateKind::project, unused, false);
    if (savedSound != nullptr && savedSoundChunks == nullptr)
        savedSoundChunks = std::make_shared<const juce::MemoryBlock> (vt::encodeContainerChunks (savedSoundBlobs));
    vt::writePresetContainer (destData, *root, savedSound != nullptr ? savedSoundChunks.get() : nullptr);
}

void VizidazoziProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    int serial = 0;
    {
        const juce::ScopedLock sl (stateLock);
        serial = ++hostStateSerial;
        pendingHostState.reset();
    }

    if (sizeInBytes >= vt::presetContainerMagicBytes
        && std::memcmp (data, vt::presetContainerMagic, vt::presetContainerMagicBytes) == 0)
    {
        // Only the XML is read here, and the chunks' layout checked, so a damaged state still changes nothing and
        // the parameters are the host's at once; the made sound's arrays are kept as they are and read by the rebuild
        // job, so the host's thread goes on within milliseconds.
        juce::MemoryInputStream in (data, (size_t) sizeInBytes, false);
        auto root = vt::readPresetContainer (in, nullptr, true);
        const auto chunksStart = (size_t) in.getPosition();
        if (root == nullptr || ! vt::readContainerChunks (in, nullptr))
            return;
        std::shared_ptr<const juce::MemoryBlock> chunks;
        if (root->getChildByName ("Sound") != nullptr)
            chunks = vt::copyLargeBlock (static_cast<const char*> (data) + chunksStart, (size_t) sizeInBytes - chunksStart);
        applyStateXml (*root, {}, true, std::move (chunks));
        return;
    }

    auto root = vt::xmlFromBinary (data, sizeInBytes, vt::maxContainerXmlElements, vt::maxContainerXmlBytes, madeFromTag,
                                   longestMadeFromTextBytes);
    if (root == nullptr || ! root->hasTagName (olderRootTag))
        return;

    // The older form starts MAKE and imports the recording, which belong to the message thread; a host
    // calling from elsewhere has it posted there, and only the latest state it gave applies.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        applyOlderState (*root);
        return;
    }

    juce::MemoryBlock copy (data, (size_t) sizeInBytes);
    {
        const juce::ScopedLock sl (stateLock);
        pendingHostState = copy;
    }
    std::shared_ptr<const juce::XmlElement> shared (std::move (root));
    juce::MessageManager::callAsync ([this, liveness = alive, serial, shared] {
        if (! liveness->load())
            return;
        {
            const juce::ScopedLock sl (stateLock);
            if (serial != hostStateSerial)
                return;
            pendingHostState.reset();
        }
        applyOlderState (*shared);
    });
}

void VizidazoziProcessor::applyOlderState (const juce::XmlElement& root)
{
    if (const auto* parameterXml = root.getChildByName (parameters.state.getType()))
        restoreParameterState (juce::ValueTree::fromXml (*parameterXml));
    modulation.clear();
    applyViewAttributes (root);

    if (auto input = madeFromInput (root))
        launchMake (std::move (*input));

    const auto path = root.getStringAttribute ("file");
    const auto source = root.getStringAttribute ("source", "original");
    const std::array<double, 2> span { finiteAttribute (root, "snippetStart", 0.0),
                                       finiteAttribute (root, "snippetEnd", 0.0) };
    if (path.isEmpty())
        return;

    const auto file = storedFile (path);
    if (! isLocalRecordingFile (file))
    {
        reloadNotice = "The recording this project used was not found: " + path;
        return;
    }
    if (auto failure = importRecording (file); failure.isNotEmpty())
    {
        reloadNotice = failure;
        return;
    }
    {
        const juce::ScopedLock sl (stateLock);
        liveSpan = span;
    }
    if (source != "original")
        reloadNotice = "The stems are not saved with the project. Press SEPARATE to make them again.";
}

std::optional<VizidazoziProcessor::MakeInput> VizidazoziProcessor::madeFromInput (const juce::XmlElement& olderRoot)
{
    const auto* element = olderRoot.getChildByName (madeFromTag);
    if (element == nullptr)
        return std::nullopt;

    const int channels = vt::intAttribute (*element, "channels", 0);
    const int samples = vt::intAttribute (*element, "samples", 0);
    const double rate = finiteAttribute (*element, "rate", 44100.0);
    if (channels < 1 || channels > 2 || ! (rate >= lowestMadeFromRate && rate <= highestMadeFromRate) || samples < 1
        || samples > (int) std::ceil (rate * longestMadeFromSeconds))
        return std::nullopt;

    juce::MemoryBlock compressed, raw;
    const size_t expected = (size_t) channels * (size_t) samples * sizeof (float);
    if (! decodeMemoryBlockText (element->getAllSubText().trim(), compressed)
        || ! inflateExactly (compressed, expected, raw))
        return std::nullopt;

    MakeInput input;
    input.snippetAudio.setSize (channels, samples);
    const auto* bytes = static_cast<const char*> (raw.getData());
    for (int c = 0; c < channels; ++c)
    {
        auto* destination = input.snippetAudio.getWritePointer (c);
        for (int i = 0; i < samples; ++i)
        {
            const auto bits = juce::ByteOrder::littleEndianInt (bytes + ((size_t) c * (size_t) samples + (size_t) i) * 4);
            destination[i] = std::bit_cast<float> (bits);
            // Analysis of a damaged recording would spread the fault over the whole sound.
            if (! std::isfinite (destination[i]))
                return std::nullopt;
        }
    }

    input.sampleRate = rate;
    input.sourceName = element->getStringAttribute ("source", "original");
    input.snippetStart = finiteAttribute (*element, "start", 0.0);
    input.snippetEnd = finiteAttribute (*element, "end", 0.0);
    input.recording = olderRoot.getStringAttribute ("file");
    input.handAttackEnd = -1.0;
    input.namePitchClass = input.nameOctave = -1;
    input.shapeSettings = {};
    input.hostTempo = 120.0;
    return input;
}
