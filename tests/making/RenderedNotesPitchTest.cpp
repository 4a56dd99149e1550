// Pitch of real instrument notes, rendered at test time from the General MIDI soundfont.
#include "making/PitchDetection.h"
#include "making/SnippetJoining.h"
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

namespace
{
constexpr double renderRate = 48000.0;
constexpr double noteSpacingSeconds = 3.0;
constexpr double noteSeconds = 1.6;
const char* const soundFontPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct Note
{
    const char* instrument;
    int program; // General MIDI program, 0-based
    int key;
    double toleranceCents;
};

// From a low bass to a high piccolo. The soundfont's own samples sit up to 20 cents off their keys for some
// instruments (its pianos among them), so the notes here are ones whose samples are in tune.
const Note notes[] {
    { "acoustic bass E1", 32, 28, 5.0 },
    { "synth bass A1", 38, 33, 5.0 },
    { "tuba C2", 58, 36, 5.0 },
    { "bassoon G2", 70, 43, 5.0 },
    { "clarinet G3", 71, 55, 5.0 },
    { "clarinet D4", 71, 62, 5.0 },
    { "trumpet F4", 56, 65, 5.0 },
    { "violin E5", 40, 76, 5.0 },
    { "oboe F5", 68, 77, 5.0 },
    { "flute G5", 73, 79, 5.0 },
    { "piccolo G6", 72, 91, 5.0 },
};

juce::File findOnPath (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

// One note per instrument, each on its own channel, noteSpacingSeconds apart.
void writeMidi (const juce::File& file)
{
    constexpr int ticksPerQuarter = 960;
    constexpr double ticksPerSecond = ticksPerQuarter * 2.0; // 120 BPM

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    for (size_t i = 0; i < std::size (notes); ++i)
    {
        const int channel = (int) (i % 9) + 1; // stay off the drum channel
        const double start = (double) i * noteSpacingSeconds * ticksPerSecond;
        track.addEvent (juce::MidiMessage::programChange (channel, notes[i].program), start);
        track.addEvent (juce::MidiMessage::noteOn (channel, notes[i].key, (juce::uint8) 100), start + 1.0);
        track.addEvent (juce::MidiMessage::noteOff (channel, notes[i].key), start + 1.0 + noteSeconds * ticksPerSecond);
    }
    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (midi.writeTo (out));
}
} // namespace

TEST (RenderedNotes, PitchOfGeneralMidiInstruments)
{
    const auto fluidsynth = findOnPath ("fluidsynth");
    if (! fluidsynth.existsAsFile())
        GTEST_SKIP() << "fluidsynth is not installed, so no instrument notes can be rendered";
    if (! juce::File (soundFontPath).existsAsFile())
        GTEST_SKIP() << "the General MIDI soundfont " << soundFontPath << " is not installed";

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-notes", {});
    ASSERT_TRUE (folder.createDirectory().wasOk());
    struct Cleanup
    {
        juce::File f;
        ~Cleanup() { f.deleteRecursively(); }
    } cleanup { folder };

    const auto midiFile = folder.getChildFile ("notes.mid");
    const auto wavFile = folder.getChildFile ("notes.wav");
    writeMidi (midiFile);

    // Reverb and chorus off: they smear the pitch and add nothing to the test.
    juce::ChildProcess render;
    ASSERT_TRUE (render.start (juce::StringArray { fluidsynth.getFullPathName(), "-ni", "-R", "0", "-C", "0", "-F",
                                                   wavFile.getFullPathName(), "-r", "48000", soundFontPath,
                                                   midiFile.getFullPathName() }));
    const auto output = render.readAllProcessOutput();
    ASSERT_TRUE (render.waitForProcessToFinish (60000)) << output;
    ASSERT_TRUE (wavFile.existsAsFile()) << output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->sampleRate, renderRate);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    for (size_t i = 0; i < std::size (notes); ++i)
    {
        const auto& note = notes[i];
        const double expected = 440.0 * std::pow (2.0, (note.key - 69) / 12.0);

        // Past the attack, well before the release.
        const int first = (int) (((double) i * noteSpacingSeconds + 0.4) * renderRate);
        const int count = (int) (0.8 * renderRate);
        ASSERT_LE (first + count, audio.getNumSamples()) << note.instrument;

        juce::AudioBuffer<float> part (audio.getNumChannels(), count);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            part.copyFrom (ch, 0, audio, ch, first, count);
        ASSERT_GT (part.getMagnitude (0, count), 0.01f) << note.instrument << " rendered silence";

        const double measured = vt::measurePartPitch (part, renderRate);
        ASSERT_GT (measured, 0.0) << note.instrument;
        const double cents = 1200.0 * std::log2 (measured / expected);
        EXPECT_NEAR (cents, 0.0, note.toleranceCents) << note.instrument << ": " << measured << " Hz, expected " << expected;
    }
}
