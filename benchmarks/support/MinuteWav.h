// A minute's recording as a WAV file, for the benchmarks that drop a file on the window.
#pragma once

#include "benchmarks/support/PlayingProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace vt::bench
{
// A 60 s stereo 24-bit WAV of minuteRecording, written once into the (private) home folder.
inline juce::File minuteWavFile (double sampleRate)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("band minute.wav");
    if (file.existsAsFile())
        return file;
    const auto set = minuteRecording (sampleRate, false);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer owns it now
    const auto& audio = *set->entries.front().buffer;
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}
} // namespace vt::bench
