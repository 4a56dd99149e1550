#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace vt
{
// Window scale factors indexed by the "windowScale" setting.
inline constexpr std::array<float, 5> windowScales { 1.0f, 0.85f, 0.75f, 1.25f, 1.5f };
// A size below the table's, offered only where the table's smallest does not fit the screen (a 768-px one).
// It is never stored: choosing it stores the table's smallest.
inline constexpr float compactWindowScale = 0.6f;
inline constexpr int compactWindowScaleStoredAs = 2;

// The per-computer settings shared by every instance in the process. Values are cached in atomics so
// any thread (the audio thread included) reads them without locks; each change is written at once.
class GlobalSettings
{
public:
    static GlobalSettings& instance();

    // Where the settings file lives: "<user config folder>/Ravedavev/Vizidazozi.settings".
    static juce::File settingsFile();

    int makeCores() const;
    int windowScale() const noexcept { return windowScaleValue.load(); }
    float windowScaleFactor() const noexcept { return windowScales[(size_t) windowScale()]; }
    int bendRange() const noexcept { return bendRangeValue.load(); }
    int mpeBendRange() const noexcept { return mpeBendRangeValue.load(); }
    bool tooltips() const noexcept { return tooltipsValue.load(); }
    int maxVoices() const noexcept { return maxVoicesValue.load(); }

    void setMakeCores (int cores);
    void setWindowScale (int index);
    void setBendRange (int semitones);
    void setMpeBendRange (int semitones);
    void setTooltips (bool on);
    void setMaxVoices (int voices);

    // Writes one integer key after re-reading the file, so keys other processes wrote meanwhile survive.
    void setInt (const juce::String& key, int value);

    // Re-reads the file into the cached values, as a new process would. For tests.
    void reloadForTesting();

    // Where a settings file that could not be read is kept (its first largestSettingsFileBytes) before defaults
    // take its place.
    static juce::File damagedSettingsCopy();
    // The settings file is small; anything larger is not one this plug-in wrote.
    static constexpr juce::int64 largestSettingsFileBytes = 64 * 1024;
    static constexpr int mostSettingsEntries = 256;

    static int processorCount() noexcept;

    // Holds the settings' inter-process lock (waited for at most 250 ms) for files every instance rewrites.
    // Lock file semantics on Linux let a second holder in the same process through, and releasing
    // either drops it; the process mutex keeps the named lock's guarantee within the process.
    class ScopedFileLock
    {
    public:
        explicit ScopedFileLock (GlobalSettings& s);
        ~ScopedFileLock();

    private:
        GlobalSettings& settings;
        std::lock_guard<std::recursive_mutex> inProcess;
        bool entered = false;
        JUCE_DECLARE_NON_COPYABLE (ScopedFileLock)
    };

private:
    GlobalSettings();
    void readValues();
    // The file's keys and values; none when it is missing or cannot be read (a copy of it is then kept).
    // Called with the file lock held.
    static juce::StringPairArray readFile();

    juce::InterProcessLock processLock { "RavedavevVizidazoziSettings" };
    std::atomic<int> makeCoresValue { 1 };
    std::atomic<int> windowScaleValue { 0 };
    std::atomic<int> bendRangeValue { 2 };
    std::atomic<int> mpeBendRangeValue { 48 };
    std::atomic<bool> tooltipsValue { true };
    std::atomic<int> maxVoicesValue { 16 };
    std::recursive_mutex inProcessLock;
};
} // namespace vt
