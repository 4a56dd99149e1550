/*
 * Turns a list of notes into audio by writing them to a MIDI file, running fluidsynth on it and
 * reading the resulting WAV back into a buffer. Rendering happens in a fresh temporary folder, and
 * each step that can fail hands back a message, with an empty string meaning success. The sample
 * position of a note is computed from the same spacing and one-tick delay that the MIDI writer
 * uses, so callers must pass the same spacing and rate to both before cutting a note out.
 */
#include "support/RenderedNotes.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

namespace vt::test
{
namespace
{
const char* const soundFontPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int ticksPerQuarter = 960;
constexpr double ticksPerSecond = ticksPerQuarter * 2.0; // 120 BPM
// The program change goes first; the note follows one tick later.
constexpr double noteDelayTicks = 1.0;

juce::File findOnPath (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        // A relative PATH entry becomes an empty File, which never exists as a file, so the search
        // moves on to the next folder.
        const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();
        if (candidate.existsAsFile())
            return candidate;
    }
    return {};
}

juce::String writeMidi (const juce::File& file, const std::vector<RenderedNote>& notes, double spacingSeconds)
{
    juce::MidiMessageSequence track;
    // 500000 microseconds per quarter note is 120 BPM, or 1920 ticks per second; it must change
    // together with ticksPerSecond or the notes drift from noteStart.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        // Channels run from 1 to 9 and then repeat, so the note at index 9 is back on channel 1.
        const int channel = (int) (i % 9) + 1; // stay off the drum channel
        const double start = (double) i * spacingSeconds * ticksPerSecond;
        track.addEvent (juce::MidiMessage::programChange (channel, notes[i].program), start);
        track.addEvent (juce::MidiMessage::noteOn (channel, notes[i].key, (juce::uint8) notes[i].velocity),
                        start + noteDelayTicks);
        track.addEvent (juce::MidiMessage::noteOff (channel, notes[i].key),
                        start + noteDelayTicks + notes[i].seconds * ticksPerSecond);
    }
    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);
    // The stream is closed when this function returns, so the file is complete before fluidsynth
    // opens it.
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! midi.writeTo (out))
        return "The MIDI file could not be written.";
    return {};
}
} // namespace

juce::String RenderedNotes::unavailableReason()
{
    if (! findOnPath ("fluidsynth").existsAsFile())
        return "fluidsynth is not installed, so no instrument notes can be rendered";
    if (! juce::File (soundFontPath).existsAsFile())
        return juce::String ("the General MIDI soundfont ") + soundFontPath + " is not installed";
    return {};
}

juce::String RenderedNotes::render (const std::vector<RenderedNote>& notes, double spacingSeconds, double sampleRate,
                                    juce::AudioBuffer<float>& audio)
{
    if (auto reason = unavailableReason(); reason.isNotEmpty())
        return reason;

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-notes", {});
    if (! folder.createDirectory().wasOk())
        return "The temporary folder could not be made.";
    // Deletes the folder on every return below; the reader is declared later, so it closes the WAV
    // first.
    struct Cleanup
    {
        juce::File f;
        ~Cleanup() { f.deleteRecursively(); }
    } cleanup { folder };

    const auto midiFile = folder.getChildFile ("notes.mid");
    const auto wavFile = folder.getChildFile ("notes.wav");
    if (auto error = writeMidi (midiFile, notes, spacingSeconds); error.isNotEmpty())
        return error;

    // Reverb and chorus off: they smear the notes and add nothing to a test.
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { findOnPath ("fluidsynth").getFullPathName(), "-ni", "-R", "0", "-C", "0",
                                             "-F", wavFile.getFullPathName(), "-r", juce::String ((int) sampleRate),
                                             soundFontPath, midiFile.getFullPathName() }))
        return "fluidsynth could not be started.";
    // Reading until the output ends keeps a full pipe from stalling fluidsynth, and supplies the
    // text for the error message.
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000) || ! wavFile.existsAsFile())
        return "fluidsynth rendered nothing: " + output;

    juce::WavAudioFormat wav;
    // The reader takes over the stream; true has the stream deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    if (reader == nullptr)
        return "The rendered file could not be read.";
    // A fractional rate fails here, since fluidsynth was given the rate cut to a whole number.
    if (reader->sampleRate != sampleRate)
        return "The rendered file has the rate " + juce::String (reader->sampleRate) + " Hz.";

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return {};
}

int RenderedNotes::noteStart (int index, double spacingSeconds, double sampleRate)
{
    // At 48000 Hz the one-tick delay is 25 samples, so index 2 with 1.5 s spacing gives 144000 +
    // 25 = 144025.
    return (int) std::lround (((double) index * spacingSeconds + noteDelayTicks / ticksPerSecond) * sampleRate);
}

juce::AudioBuffer<float> RenderedNotes::cut (const juce::AudioBuffer<float>& audio, int start, int count)
{
    // Start is limited first so that the room left for count cannot be negative: with 1000
    // samples, start 900 and count 300 give 100 samples, and start 1200 gives none. A negative
    // start moves to 0 without shortening count.
    start = juce::jlimit (0, audio.getNumSamples(), start);
    count = juce::jlimit (0, audio.getNumSamples() - start, count);
    juce::AudioBuffer<float> part (audio.getNumChannels(), count);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        part.copyFrom (ch, 0, audio, ch, start, count);
    return part;
}
} // namespace vt::test
