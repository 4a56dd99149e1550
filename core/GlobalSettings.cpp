#include "core/GlobalSettings.h"
#include "platform/ConfigFolder.h"

namespace vt
{
namespace
{
constexpr int lockWaitMs = 250;

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Vizidazozi";
    options.filenameSuffix = "settings";
    options.folderName = "Ravedavev";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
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

GlobalSettings::GlobalSettings()
{
    file = std::make_unique<juce::PropertiesFile> (settingsFile(), settingsOptions());
    readValues();
}

void GlobalSettings::readValues()
{
    {
        ScopedFileLock guard (*this);
        file->reload();
    }

    const int n = processorCount();
    makeCoresValue = juce::jlimit (1, n, file->getIntValue ("makeCores", juce::jmax (1, n - 1)));
    windowScaleValue = juce::jlimit (0, (int) windowScales.size() - 1, file->getIntValue ("windowScale", 0));
    bendRangeValue = juce::jlimit (0, 48, file->getIntValue ("bendRange", 2));
    mpeBendRangeValue = juce::jlimit (0, 48, file->getIntValue ("mpeBendRange", 48));
    tooltipsValue = file->getIntValue ("tooltips", 1) != 0;
    maxVoicesValue = juce::jlimit (1, 32, file->getIntValue ("maxVoices", 16));
}

void GlobalSettings::reloadForTesting()
{
    file = std::make_unique<juce::PropertiesFile> (settingsFile(), settingsOptions());
    readValues();
}

int GlobalSettings::makeCores() const
{
    return juce::jlimit (1, processorCount(), makeCoresValue.load());
}

void GlobalSettings::setInt (const juce::String& key, int value)
{
    if (file == nullptr)
        return;

    ScopedFileLock guard (*this);
    file->reload();
    file->setValue (key, value);
    file->getFile().getParentDirectory().createDirectory();
    file->save();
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
