// One instrument note rendered at test time from the General MIDI soundfont, written as a WAV file.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vt::test
{
inline const char* const generalMidiSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

inline juce::File findProgramOnPath (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (juce::File::isAbsolutePath (folder))
            if (const auto candidate = juce::File (folder).getChildFile (name); candidate.existsAsFile())
                return candidate;
    return {};
}

// Empty when fluidsynth and the soundfont are there, else why a note cannot be rendered.
inline juce::String whyNotesCannotBeRendered()
{
    if (! findProgramOnPath ("fluidsynth").existsAsFile())
        return "fluidsynth is not installed";
    if (! juce::File (generalMidiSoundFont).existsAsFile())
        return juce::String ("the soundfont ") + generalMidiSoundFont + " is not installed";
    return {};
}

// Renders one note of a General MIDI program (0-based) held for noteSeconds, starting 0.5 s into the file,
// without reverb or chorus. Returns false when it could not be rendered.
inline bool renderNote (const juce::File& wavFile, int program, int key, double noteSeconds, int sampleRate)
{
    constexpr int ticksPerQuarter = 960;
    constexpr double ticksPerSecond = ticksPerQuarter * 2.0; // 120 BPM
    constexpr double leadIn = 0.5;

    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    track.addEvent (juce::MidiMessage::programChange (1, program), 0.0);
    track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), leadIn * ticksPerSecond);
    track.addEvent (juce::MidiMessage::noteOff (1, key), (leadIn + noteSeconds) * ticksPerSecond);
    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);
    const auto midiFile = wavFile.withFileExtension ("mid");
    {
        midiFile.deleteFile();
        juce::FileOutputStream out (midiFile);
        if (! out.openedOk() || ! midi.writeTo (out))
            return false;
    }

    juce::ChildProcess render;
    if (! render.start (juce::StringArray { findProgramOnPath ("fluidsynth").getFullPathName(), "-ni", "-R", "0", "-C", "0",
                                            "-F", wavFile.getFullPathName(), "-r", juce::String (sampleRate),
                                            generalMidiSoundFont, midiFile.getFullPathName() }))
        return false;
    render.readAllProcessOutput();
    render.waitForProcessToFinish (60000);
    midiFile.deleteFile();
    return wavFile.existsAsFile() && wavFile.getSize() > 44;
}
} // namespace vt::test
