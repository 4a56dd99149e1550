// The four-stem model kept in the repository, the songs its generator makes with known stems, and the score
// its separations are measured by. Shared by the stem tests and the stem benchmarks.
#pragma once

#include "core/SourceSet.h"
#include "stems/SeparationJob.h"
#include "support/ChildProcessExit.h"
#include "tools/separate/SeparateFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vt::test
{
inline const char* const shippedStemNames[] { "bass", "drums", "vocals", "other" };

inline juce::File repositoryRoot() { return juce::File (VT_REPOSITORY_ROOT); }
inline juce::File shippedStemModel() { return repositoryRoot().getChildFile ("resources/VizidazoziStems.onnx"); }
inline juce::File stemSongGenerator() { return repositoryRoot().getChildFile ("tools/stem-model/generate.py"); }

// A song with its stems: the mix and one buffer per shipped stem name, all stereo at 44.1 kHz.
struct StemSong
{
    juce::AudioBuffer<float> mix;
    std::vector<juce::AudioBuffer<float>> stems;
};

// Signal-to-distortion ratio in dB, the estimate against the reference: 10 log10(|s|^2 / |s - e|^2) over every
// channel of each whole window of windowSamples, and the median of the windows whose reference is not silent
// (as the usual music separation scores do); NaN when every window is silent.
inline double signalToDistortion (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& estimate,
                                  int windowSamples = 44100)
{
    std::vector<double> scores;
    const int length = std::min (reference.getNumSamples(), estimate.getNumSamples());
    const int channels = std::min (reference.getNumChannels(), estimate.getNumChannels());
    for (int start = 0; start + windowSamples <= length; start += windowSamples)
    {
        double signal = 0.0, error = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int i = start; i < start + windowSamples; ++i)
            {
                const double s = reference.getSample (c, i), e = estimate.getSample (c, i);
                signal += s * s;
                error += (s - e) * (s - e);
            }
        if (signal > 1e-8)
            scores.push_back (10.0 * std::log10 ((signal + 1e-12) / (error + 1e-12)));
    }
    if (scores.empty())
        return std::nan ("");
    const auto middle = scores.begin() + (std::ptrdiff_t) (scores.size() / 2);
    std::nth_element (scores.begin(), middle, scores.end());
    if (scores.size() % 2 == 1)
        return *middle;
    return 0.5 * (*middle + *std::max_element (scores.begin(), middle));
}

// Empty when the generator can run here (Python 3 with NumPy and SciPy, fluidsynth and its held-out soundfont),
// else why not.
inline juce::String stemSongGeneratorUnavailable()
{
    if (! juce::File ("/usr/share/sounds/sf2/TimGM6mb.sf2").existsAsFile())
        return "the soundfont of Debian's timgm6mb-soundfont is not installed";
    juce::ChildProcess probe;
    if (! probe.start (juce::StringArray { "/usr/bin/python3", "-c", "import numpy, scipy, shutil; assert shutil.which('fluidsynth')" }))
        return "/usr/bin/python3 could not be started";
    probe.readAllProcessOutput();
    return exitCodeOnceFinished (probe) == 0 ? juce::String()
                                              : "python3-numpy, python3-scipy or fluidsynth is not installed";
}

inline bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

// One held-out song from the generator, made now into folder; empty on success, else what went wrong.
inline juce::String generateStemSong (const juce::File& folder, int seed, double seconds, StemSong& song)
{
    const auto mixFile = folder.getChildFile ("song.wav");
    juce::ChildProcess generator;
    if (! generator.start (juce::StringArray { "/usr/bin/python3", stemSongGenerator().getFullPathName(), "--fixture",
                                               mixFile.getFullPathName(), "--seed", juce::String (seed), "--seconds",
                                               juce::String (seconds) }))
        return "the generator could not be started";
    const auto output = generator.readAllProcessOutput();
    if (exitCodeOnceFinished (generator) != 0)
        return "the generator failed: " + output;
    if (! readWav (mixFile, song.mix))
        return "the generator wrote no mix";
    song.stems.clear();
    for (const auto* name : shippedStemNames)
    {
        song.stems.emplace_back();
        if (! readWav (folder.getChildFile ("song." + juce::String (name) + ".wav"), song.stems.back()))
            return "the generator wrote no " + juce::String (name) + " stem";
    }
    return {};
}

// A recording as the processor hands it to SEPARATE.
inline std::shared_ptr<SourceSet> songRecording (const juce::AudioBuffer<float>& audio, double rate)
{
    return separate::recordingOf (audio, rate);
}

// Runs one separation through the job, as vt_separate does, and waits for it; the stems, or null with the job's
// sentence in error.
inline std::shared_ptr<SourceSet> separateWithJob (SeparationJob& job, const std::shared_ptr<SourceSet>& recording,
                                                   juce::String& error, int timeoutMs = 600000)
{
    return separate::separateRecording (job, recording, error, {}, timeoutMs);
}
} // namespace vt::test
