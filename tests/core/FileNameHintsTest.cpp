/*
 * Runs tables of names through the tempo and pitch guessers and compares every result with its
 * expected row. Tempo rows also carry a file length and a host tempo, because the guess falls back
 * on the length when the name gives no usable number. Pitch rows go to parseNamePitch as one token
 * or to pitchFromFileName as a whole name.
 */
#include "core/FileNameHints.h"
#include <gtest/gtest.h>
#include <span>

namespace
{
struct TempoRow
{
    const char* name;
    double fileSeconds, hostBpm;
    double bpm;
    int from;
};

void expectTempos (std::span<const TempoRow> rows)
{
    for (const auto& row : rows)
    {
        const auto tempo = vt::tempoFromFileName (row.name, row.fileSeconds, row.hostBpm);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_DOUBLE_EQ (tempo.bpm, row.bpm) << row.name << " " << row.fileSeconds << " s at " << row.hostBpm;
        EXPECT_EQ (tempo.from, row.from) << row.name << " " << row.fileSeconds << " s at " << row.hostBpm;
    }
}

TEST (FileNameHints, TempoFromNameOrLength)
{
    // The length rows count four beats to a bar: 3 s gives 80 for one bar and 160 for two, so a
    // host at 130 picks 160 (30 away against 50) and a host at 100 picks 80. At 600 s even 32 bars
    // make only 12.8, and at 0.01 s one bar makes 24000, so neither yields a tempo.
    const TempoRow rows[] {
        { "Groove_128bpm_Am", 4.0, 120.0, 128.0, vt::tempoFromName },
        { "Pad - 90 - F#3", 4.0, 120.0, 90.0, vt::tempoFromName },
        { "bpm120", 3.0, 130.0, 120.0, vt::tempoFromName },
        { "tempo_90", 3.0, 130.0, 90.0, vt::tempoFromName },
        { "Drums_140BeatsPerMinute", 3.0, 130.0, 140.0, vt::tempoFromName },
        { "Loop_Tempo 100", 3.0, 130.0, 100.0, vt::tempoFromName },
        // A word wins over a bare number that comes earlier.
        { "Take 12 - 97bpm", 3.0, 130.0, 97.0, vt::tempoFromName },
        { "Take 14 - 95", 3.0, 130.0, 95.0, vt::tempoFromName },
        { "Take 14 - 3", 3.0, 130.0, 160.0, vt::tempoFromLength },
        // 300 is out of range and "BPM" alone has no digits: the length decides.
        { "Loop 300 BPM", 4.0, 120.0, 120.0, vt::tempoFromLength },
        { "bpm9", 4.0, 120.0, 120.0, vt::tempoFromLength },
        { "bpm1200", 4.0, 120.0, 120.0, vt::tempoFromLength },
        { "take_241", 4.0, 120.0, 120.0, vt::tempoFromLength },
        { "take", 3.0, 130.0, 160.0, vt::tempoFromLength },
        { "take", 3.0, 100.0, 80.0, vt::tempoFromLength },
        { "take", 10.0, 120.0, 96.0, vt::tempoFromLength },
        { "take", 600.0, 120.0, 0.0, vt::tempoNone },
        { "take", 0.01, 120.0, 0.0, vt::tempoNone },
        { "", 0.0, 120.0, 0.0, vt::tempoNone },
    };

    expectTempos (rows);
}

// Candidates come in bar-count order 1, 2, 4, 8, 16, 32; a later one wins only when strictly nearer the host.
TEST (FileNameHints, LengthGuessKeepsTheFewerBarsOnATie)
{
    // At 4 s one bar is 60 and two bars are 120. A host at 1118 is 998 from 120, just under the
    // starting distance; at 1119 the distance is 999 itself, which is not strictly nearer.
    const TempoRow rows[] {
        { "take", 4.0, 90.0, 60.0, vt::tempoFromLength },   // 60 and 120 both 30 away
        { "take", 4.0, 89.0, 60.0, vt::tempoFromLength },
        { "take", 4.0, 91.0, 120.0, vt::tempoFromLength },
        { "take", 3.0, 120.0, 80.0, vt::tempoFromLength },  // 80 and 160 both 40 away
        { "take", 3.0, 120.5, 160.0, vt::tempoFromLength },
        { "take", 6.0, 120.0, 80.0, vt::tempoFromLength },  // 2 bars against 4
        { "take", 8.0, 90.0, 60.0, vt::tempoFromLength },   // 2 bars against 4
        { "take", 16.0, 90.0, 60.0, vt::tempoFromLength },  // 4 bars against 8
        { "take", 4.0, 0.0, 60.0, vt::tempoFromLength },
        { "take", 2.0, 200.0, 120.0, vt::tempoFromLength },  // 240 is past the range
        // No candidate beats a first distance of 999.
        { "take", 4.0, 1118.0, 120.0, vt::tempoFromLength },
        { "take", 4.0, 1119.0, 0.0, vt::tempoNone },
    };

    expectTempos (rows);
}

// pitchClass counts semitones up from C as 0, so F# is 6 and Bb is 10; -1 stands for no pitch, or
// for no octave given.
struct PitchRow
{
    const char* text;
    int pitchClass, octave;
};

TEST (FileNameHints, PitchOfOneToken)
{
    // A token must match to its end: Abminor3 has octave 3, but one more digit in Abminor37
    // rejects it whole. Case matters for the short minor sign, as Am passes and AM does not.
    const PitchRow rows[] {
        { "Am", 9, -1 },     { "F#3", 6, 3 },    { "ebminor", 3, -1 }, { "Cmaj7", 0, 7 },  { "C9", -1, -1 },
        { "Cm7", 0, 7 },     { "BB", 10, -1 },   { "a", 9, -1 },       { "Abmajor", 8, -1 }, { "Gbmin4", 6, 4 },
        { "DMAJ", 2, -1 },   { "E8", 4, 8 },     { "0", -1, -1 },      { "min", -1, -1 },  { "m", -1, -1 },
        { "AM", -1, -1 },    { "H", -1, -1 },    { "", -1, -1 },       { "Abminor3", 8, 3 }, { "Abminor37", -1, -1 },
    };

    for (const auto& row : rows)
    {
        const auto pitch = vt::parseNamePitch (row.text);
        EXPECT_EQ (pitch.pitchClass, row.pitchClass) << row.text;
        EXPECT_EQ (pitch.octave, row.octave) << row.text;
    }
}

TEST (FileNameHints, PitchFromName)
{
    // PianoC3 has no token that is a pitch by itself, so the C3 inside it counts.
    const PitchRow rows[] {
        { "Groove_128bpm_Am", 9, -1 },
        { "Pad - 90 - F#3", 6, 3 },
        { "a_take", 9, -1 },
        { "Bass_Eb2_loop", 3, 2 },
        { "PianoC3", 0, 3 },
        { "Strings(Dm)", 2, -1 },
        { "lead[g#5]", 8, 5 },
        { "Vox.Bb", 10, -1 },
        { "take1G", 7, -1 },
        { "Kick_01", -1, -1 },
        { "drumloop", -1, -1 },
        // The first pass wins over a pitch found inside an earlier token.
        { "SynthD_C2", 0, 2 },
    };

    for (const auto& row : rows)
    {
        const auto pitch = vt::pitchFromFileName (row.text);
        EXPECT_EQ (pitch.pitchClass, row.pitchClass) << row.text;
        EXPECT_EQ (pitch.octave, row.octave) << row.text;
    }
}
} // namespace
