#include "core/GlobalSettings.h"
#include "platform/ConfigFolder.h"
#include "platform/NumberReading.h"
#include "platform/OrdinaryFile.h"
#include "platform/XmlParsing.h"
#include <optional>

namespace vt
{
namespace
{
constexpr int lockWaitMs = 250;

// The framework's properties-file layout, so files written before stay readable and the other way round.
const juce::Identifier rootTag ("PROPERTIES"), entryTag ("VALUE"), nameAttribute ("name"), valueAttribute ("val");

std::optional<juce::StringPairArray> parseSettings (const std::string& bytes)
{
    const auto root = parseXmlSafely (bytes.data(), bytes.size());
    if (root == nullptr || ! root->hasTagName (rootTag.toString()) || root->getNumChildElements() > GlobalSettings::mostSettingsEntries)
        return std::nullopt;

    juce::StringPairArray values (false);
    for (const auto* entry : root->getChildWithTagNameIterator (entryTag.toString()))
        if (const auto name = entry->getStringAttribute (nameAttribute); name.isNotEmpty())
            values.set (name, entry->getStringAttribute (valueAttribute));
    return values;
}

bool writeSettings (const juce::File& file, const juce::StringPairArray& values)
{
    juce::XmlElement root (rootTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = root.createNewChildElement (entryTag);
        entry->setAttribute (nameAttribute, values.getAllKeys()[i]);
        entry->setAttribute (valueAttribute, values.getAllValues()[i]);
    }
    file.getParentDirectory().createDirectory();
    return root.writeTo (file);
}
} // namespace

GlobalSettings::ScopedFileLock::ScopedFileLock (GlobalSettings& s) : settings (s), inProcess (s.inProcessLock)
{
    entered = settings.processLock.enter (lockWaitMs);
}

GlobalSettings::ScopedFileLock::~ScopedFileLock()
{
    if (entered)
        settings.processLock.exit();
}

juce::File GlobalSettings::settingsFile()
{
    // The framework's own default on Linux is a folder in the home folder; settings belong in the config folder.
    return userConfigFolder()
        .getChildFile ("Ravedavev")
        .getChildFile ("Vizidazozi.settings");
}

int GlobalSettings::processorCount() noexcept
{
    return juce::jmax (1, juce::SystemStats::getNumCpus());
}

GlobalSettings& GlobalSettings::instance()
{
    static GlobalSettings settings;
    return settings;
}

juce::File GlobalSettings::damagedSettingsCopy()
{
    return settingsFile().getSiblingFile ("Vizidazozi.damaged.settings");
}

GlobalSettings::GlobalSettings()
{
    readValues();
}

juce::StringPairArray GlobalSettings::readFile()
{
    const auto file = settingsFile();
    if (! file.existsAsFile())
        return juce::StringPairArray (false);
    // Read as the model files are: what is not an ordinary file (a named pipe would block here, under the
    // lock) counts as no settings, and is neither read nor copied; the next write replaces it.
    std::string bytes;
    const auto read = readOrdinaryFile (file.getFullPathName(), largestSettingsFileBytes, bytes);
    if (read == OrdinaryFileRead::notOrdinary || read == OrdinaryFileRead::notOpened)
        return juce::StringPairArray (false);
    if (read == OrdinaryFileRead::ok)
        if (auto values = parseSettings (bytes))
            return *values;
    // Every instance meets the same damage: a copy is set aside and the next write starts afresh. Only the
    // start is kept, as much as a settings file holds: a huge or sparse file would fill the disk at every start.
    if (read != OrdinaryFileRead::ok)
        readOrdinaryFileStart (file.getFullPathName(), largestSettingsFileBytes, bytes);
    damagedSettingsCopy().replaceWithData (bytes.data(), bytes.size());
    return juce::StringPairArray (false);
}

void GlobalSettings::readValues()
{
    juce::StringPairArray stored (false);
    {
        ScopedFileLock guard (*this);
        stored = readFile();
    }
    const auto intValue = [&stored] (const char* key, int fallback)
    {
        return stored.containsKey (key) ? readLeadingInt (stored[key]) : fallback;
    };

    const int n = processorCount();
    makeCoresValue = juce::jlimit (1, n, intValue ("makeCores", juce::jmax (1, n - 1)));
    windowScaleValue = juce::jlimit (0, (int) windowScales.size() - 1, intValue ("windowScale", 0));
    bendRangeValue = juce::jlimit (0, 48, intValue ("bendRange", 2));
    mpeBendRangeValue = juce::jlimit (0, 48, intValue ("mpeBendRange", 48));
    tooltipsValue = intValue ("tooltips", 1) != 0;
    maxVoicesValue = juce::jlimit (1, 32, intValue ("maxVoices", 16));
}

void GlobalSettings::reloadForTesting()
{
    readValues();
}

int GlobalSettings::makeCores() const
{
    return juce::jlimit (1, processorCount(), makeCoresValue.load());
}

void GlobalSettings::setInt (const juce::String& key, int value)
{
    ScopedFileLock guard (*this);
    auto stored = readFile();
    stored.set (key, juce::String (value));
    writeSettings (settingsFile(), stored);
}

void GlobalSettings::setMakeCores (int cores)
{
    const int v = juce::jlimit (1, processorCount(), cores);
    makeCoresValue.exchange (v);
    setInt ("makeCores", v);
}

void GlobalSettings::setWindowScale (int index)
{
    const int v = juce::jlimit (0, (int) windowScales.size() - 1, index);
    windowScaleValue.exchange (v);
    setInt ("windowScale", v);
}

void GlobalSettings::setBendRange (int semitones)
{
    const int v = juce::jlimit (0, 48, semitones);
    bendRangeValue.exchange (v);
    setInt ("bendRange", v);
}

void GlobalSettings::setMpeBendRange (int semitones)
{
    const int v = juce::jlimit (0, 48, semitones);
    mpeBendRangeValue.exchange (v);
    setInt ("mpeBendRange", v);
}

void GlobalSettings::setTooltips (bool on)
{
    tooltipsValue.exchange (on);
    setInt ("tooltips", on ? 1 : 0);
}

void GlobalSettings::setMaxVoices (int voices)
{
    const int v = juce::jlimit (1, 32, voices);
    maxVoicesValue.exchange (v);
    setInt ("maxVoices", v);
}
} // namespace vt
