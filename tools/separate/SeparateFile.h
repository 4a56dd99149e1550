// Separating a recording file through the plug-in's own separation job, outside a host: the command-line
// separator, the stem tests and the stem benchmarks all go this way, so they measure what the plug-in does.
#pragma once

#include "core/SourceSet.h"
#include "platform/SndfileAudioFormat.h"
#include "stems/SeparationJob.h"
#include "stems/StemModelFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vt::separate
{
// Points XDG_CONFIG_HOME at a fresh folder whose models folder holds only this model, for the scope, so that a
// job made inside the scope finds it as the plug-in finds an installed model. error is empty when it worked.
class PrivateModelFolder
{
public:
    explicit PrivateModelFolder (const juce::String& model)
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            previous = old;
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-separate-model", "");
        if (! root.createDirectory())
        {
            error = "The folder " + root.getFullPathName() + " could not be made.";
            return;
        }
        setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
        const auto absolute = juce::File::isAbsolutePath (model) ? model : juce::File::getCurrentWorkingDirectory().getChildFile (model).getFullPathName();
        error = installStemModelFile (absolute);
    }

    ~PrivateModelFolder()
    {
        if (previous)
            setenv ("XDG_CONFIG_HOME", previous->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
        root.deleteRecursively();
    }

    PrivateModelFolder (const PrivateModelFolder&) = delete;
    PrivateModelFolder& operator= (const PrivateModelFolder&) = delete;

    juce::File root;
    juce::String error;

private:
    std::optional<std::string> previous;
};

// A recording as the processor hands it to SEPARATE.
inline std::shared_ptr<SourceSet> recordingOf (const juce::AudioBuffer<float>& audio, double rate,
                                               const juce::String& name = "/recordings/song.wav")
{
    auto set = std::make_shared<SourceSet>();
    set->name = name;
    set->sampleRate = rate;
    set->length = audio.getNumSamples();
    set->serial = nextSourceSerial();
    set->entries.push_back ({ "original", std::make_shared<juce::AudioBuffer<float>> (audio) });
    return set;
}

// A recording in any format the plug-in reads (WAV, AIFF, FLAC, Ogg Vorbis or Opus, MP3), its first two channels;
// null with error set.
inline std::shared_ptr<SourceSet> readRecording (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "The file " + file.getFullPathName() + " was not found.";
        return nullptr;
    }
    juce::AudioFormatManager formats;
    registerRecordingFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "The file " + file.getFullPathName() + " is not audio that can be read here (WAV, AIFF, FLAC, Ogg and MP3 work).";
        return nullptr;
    }
    if (reader->lengthInSamples < 1 || reader->numChannels < 1 || ! (reader->sampleRate > 0.0))
    {
        error = "The file " + file.getFullPathName() + " has no audio in it.";
        return nullptr;
    }
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
    {
        error = "The file " + file.getFullPathName() + " is too long to separate in one go.";
        return nullptr;
    }
    juce::AudioBuffer<float> audio ((int) std::min (reader->numChannels, 2u), (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
    {
        error = "The audio in " + file.getFullPathName() + " could not be read.";
        return nullptr;
    }
    return recordingOf (audio, reader->sampleRate, file.getFullPathName());
}

// What a running separation shows, passed to the caller about every pollMs while it runs.
using ProgressReport = std::function<void (const SeparationStatus&)>;

// Runs one separation through the job and waits for it; the stems, or null with the job's sentence in error.
inline std::shared_ptr<SourceSet> separateRecording (SeparationJob& job, const std::shared_ptr<SourceSet>& recording,
                                                     juce::String& error, const ProgressReport& progress = {},
                                                     int timeoutMs = 1800000, int pollMs = 2)
{
    std::shared_ptr<SourceSet> stems;
    job.setStemsReadyCallback ([&stems] (SeparatedStems s, int) { stems = sourceSetOf (std::move (s)); return true; });
    if (! job.start (separationInputOf (*recording), 1))
    {
        job.setStemsReadyCallback (nullptr);
        error = "The separation could not be started.";
        return nullptr;
    }
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (job.isThreadRunning() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (progress)
            progress (job.getStatus());
        juce::Thread::sleep (pollMs);
    }
    if (job.isThreadRunning())
    {
        job.cancel();
        while (job.isThreadRunning())
            juce::Thread::sleep (pollMs);
        job.setStemsReadyCallback (nullptr);
        error = "The separation took longer than " + juce::String (timeoutMs / 1000) + " s and was stopped.";
        return nullptr;
    }
    job.setStemsReadyCallback (nullptr);
    if (stems == nullptr)
        error = job.getStatus().text;
    return stems;
}

// Writes every stem of a separation as "<stem>.wav" (32-bit float, the recording's rate) into folder; empty on
// success, else the sentence.
inline juce::String writeStems (const SourceSet& separated, const juce::File& folder)
{
    if (! folder.createDirectory())
        return "The folder " + folder.getFullPathName() + " could not be made.";
    juce::WavAudioFormat wav;
    for (size_t i = 1; i < separated.entries.size(); ++i)
    {
        const auto& entry = separated.entries[i];
        const auto file = folder.getChildFile (entry.name + ".wav");
        file.deleteFile();
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return "The file " + file.getFullPathName() + " could not be written.";
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), separated.sampleRate, (unsigned int) entry.buffer->getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return "The file " + file.getFullPathName() + " could not be written as WAV.";
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (*entry.buffer, 0, entry.buffer->getNumSamples()))
            return "The file " + file.getFullPathName() + " could not be written (is the disk full?).";
    }
    return {};
}
} // namespace vt::separate
