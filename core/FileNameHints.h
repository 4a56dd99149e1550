#pragma once

#include <juce_core/juce_core.h>

namespace vt
{
// Where a recording's tempo came from.
enum TempoOrigin
{
    tempoNone = 0,
    tempoFromName = 1,
    tempoFromLength = 2,
    tempoTyped = 3
};

struct TempoHint
{
    double bpm = 0.0;
    int from = tempoNone;
};

struct NamePitch
{
    int pitchClass = -1; // 0..11
    int octave = -1;     // 0..8
};

// Tempo from a file name without its extension (as in Loop_120bpm_Am); else guessed from the file's
// length as a whole number of bars nearest the host's tempo.
TempoHint tempoFromFileName (const juce::String& fileName, double fileSeconds, double hostBpm);

// Pitch class and octave from a file name without its extension (as in Pad_F#3 or PianoC3).
NamePitch pitchFromFileName (const juce::String& fileName);

// Pitch class and octave of one token: Am, F#3, ebminor, Cmaj7.
NamePitch parseNamePitch (const juce::String& token);
} // namespace vt
