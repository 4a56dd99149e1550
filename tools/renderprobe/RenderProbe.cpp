// Usage: vt_render_probe OUTPUT [REFERENCE]
// Writes a plucked tone as a 24-bit WAV and a 24-bit FLAC recording, imports each into a processor, runs
// MAKE on a snippet and renders a held note, then writes both renders to OUTPUT as 32-bit floats. With a
// REFERENCE written by another build, it prints the largest difference and fails above the tolerance.
#include "core/VizidazoziProcessor.h"
#include "support/MakeFixtures.h"
#include "support/MessagePump.h"
#include <cmath>
#include <iostream>

namespace
{
constexpr int rate = 48000;
constexpr int blockSize = 256;
constexpr int renderBlocks = rate / blockSize; // one second
constexpr int makeTimeoutMs = 600000;
// Two builds differ only in their maths libraries' last bits (sin, exp, FFT kernels), so the renders of one
// sound agree far below anything audible (-100 dB of full scale).
constexpr float tolerance = 1.0e-5f;

juce::String writeRecording (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0) : nullptr);
    if (writer == nullptr)
        return "the recording " + file.getFullPathName() + " could not be written";
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) ? juce::String()
                                                                               : "the recording could not be written";
}

// Imports, makes and plays; the rendered note is appended to out. Returns an error sentence or empty.
juce::String makeAndPlay (const juce::File& recording, std::vector<float>& out, double& makeSeconds)
{
    VizidazoziProcessor p;
    p.prepareToPlay (rate, blockSize);
    if (const auto error = p.importAndReset (recording, true); error.isNotEmpty())
        return error;
    p.liveSpan = { 0.2, 1.4 };

    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (const auto error = p.startMake(); error.isNotEmpty())
        return error;
    if (! vt::test::pumpMessagesUntil ([&] { return ! p.makeState.running.load(); }, makeTimeoutMs))
        return "MAKE did not finish";
    makeSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    if (p.getCurrentSound() == nullptr)
        return "MAKE made no sound: " + p.getStatusText();

    p.releaseResources();
    p.prepareToPlay (rate, blockSize);
    p.engine.seedRandomGenerators (11, 12, 13);
    juce::AudioBuffer<float> block (2, blockSize);
    for (int b = 0; b < renderBlocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 7);
        block.clear();
        p.processBlock (block, midi);
        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < 2; ++ch)
                out.push_back (block.getSample (ch, i));
    }
    p.releaseResources();
    return {};
}

int compare (const std::vector<float>& samples, const juce::File& referenceFile)
{
    juce::MemoryBlock bytes;
    if (! referenceFile.loadFileAsData (bytes) || bytes.getSize() != samples.size() * sizeof (float))
    {
        std::cerr << "the reference " << referenceFile.getFullPathName() << " is missing or of another length\n";
        return 1;
    }
    const auto* reference = static_cast<const float*> (bytes.getData());
    float largest = 0.0f, peak = 0.0f;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        largest = std::max (largest, std::abs (samples[i] - reference[i]));
        peak = std::max (peak, std::abs (reference[i]));
    }
    std::cout << "render_difference max_abs=" << largest << " peak=" << peak << " tolerance=" << tolerance << "\n";
    if (peak < 1.0e-3f)
    {
        std::cerr << "the reference render is silent\n";
        return 1;
    }
    return largest <= tolerance ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: vt_render_probe OUTPUT [REFERENCE]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-probe", {});
    folder.createDirectory();

    const auto tone = vt::test::pluckedNote (220.0, 1.6);
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    std::vector<float> samples;
    int result = 0;
    for (auto [format, name] : { std::pair<juce::AudioFormat*, const char*> { &wav, "pluck_A2.wav" },
                                 std::pair<juce::AudioFormat*, const char*> { &flac, "pluck_A2.flac" } })
    {
        const auto file = folder.getChildFile (name);
        double makeSeconds = 0.0;
        auto error = writeRecording (*format, file, tone);
        if (error.isEmpty())
            error = makeAndPlay (file, samples, makeSeconds);
        if (error.isNotEmpty())
        {
            std::cerr << name << ": " << error << "\n";
            result = 1;
            break;
        }
        std::cout << "make file=" << name << " seconds=" << makeSeconds << "\n";
    }
    folder.deleteRecursively();
    if (result != 0)
        return result;

    juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])));
    if (! output.replaceWithData (samples.data(), samples.size() * sizeof (float)))
    {
        std::cerr << "the samples could not be written to " << output.getFullPathName() << "\n";
        return 1;
    }
    if (argc > 2)
        return compare (samples, juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[2])));
    return 0;
}
