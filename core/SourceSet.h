#pragma once

#include "stems/SeparationRecords.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace vt
{
// The recording's normalisation choice, on the un-reversed timeline; off is {false, 0, 0}.
struct NormaliseSettings
{
    bool whole = false;
    double from = 0.0;
    double to = 0.0;

    bool selectionInForce() const noexcept { return ! whole && to > from; }
    bool operator== (const NormaliseSettings&) const = default;
};

// REV and NORM together: what a processed set was made with, or what the keys asked for.
struct SourceProcessing
{
    bool reversed = false;
    NormaliseSettings normalise;

    bool operator== (const SourceProcessing&) const = default;
};

// One named source: "original" for the recording itself, otherwise a stem.
struct SourceEntry
{
    juce::String name;
    std::shared_ptr<const juce::AudioBuffer<float>> buffer; // one or two channels at the set's rate
};

// One recording's playable sources, replaced whole and never changed once published.
struct SourceSet
{
    juce::String name; // the recording's full path
    double sampleRate = 44100.0;
    int length = 0;
    bool truncated = false; // the file is longer than the part that was read
    juce::uint32 serial = 0; // copies keep it, so a processed copy is still the same recording
    std::vector<SourceEntry> entries;
    juce::String modelName, deviceName; // filled by SEPARATE only
    double separationSeconds = 0.0;

    // The buffer of the first entry with exactly this name, or null.
    std::shared_ptr<const juce::AudioBuffer<float>> find (const juce::String& entryName) const;
};

// A recording file read into a set, or the sentence saying why it could not be.
struct DecodedRecording
{
    std::shared_ptr<SourceSet> set; // null when the file could not be used
    juce::int64 fileLength = 0;     // samples in the file, of which at most 60 s were read
    juce::String failure;           // the sentence for the user when set is null
};

// The next process-wide serial for an imported set; the first is 1.
juce::uint32 nextSourceSerial() noexcept;

// A new set with every field copied, the serial included; the buffers are shared, not copied.
std::shared_ptr<SourceSet> copySourceSet (const SourceSet& set);

// What a separation starts from: the set's "original" (its first entry) and the fields it hands back.
SeparationInput separationInputOf (const SourceSet& set);

// The set a separation's stems make: the recording's fields, "original", then one entry per stem.
std::shared_ptr<SourceSet> sourceSetOf (SeparatedStems separated);
} // namespace vt
