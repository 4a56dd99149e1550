// The training songs' singers (tools/stem-model/dataset.py): speech is sung by holding each syllable's vowel
// through its note, as a singer does, not by stretching the phrase evenly, which leaves vowels as short as spoken.
// Their voice-like instruments (composed.py --synth-leads, synth.py): played once, in tune and in time.
#include "support/ChildProcessExit.h"
#include "support/ShippedStemModel.h"

#include <gtest/gtest.h>

namespace vt
{
namespace
{
// Where syllable_keys puts voiced runs (frames of 10 ms) on notes (start, duration in seconds from the first),
// for fewer, as many and more runs than notes and for notes too short for their syllables. For each case the
// script checks that every key rises, that each run that opens a note starts on it (after the consonant lead),
// that the last run of a note is held to within the longest consonant tail of its last note's end, and that the
// output ends within a tail of the last note. Prints "placed NAME" per case that holds, else why not.
constexpr const char* placedSyllables = R"(
import sys
sys.path.insert(0, sys.argv[1])
import dataset
RATE, hop = dataset.RATE, 441
cases = {
    "as many runs as notes": ([(10, 30), (50, 70), (90, 95)], [(0, 1.0), (1.2, 1.0), (2.4, 0.5)]),
    "one vowel over three notes": ([(20, 60)], [(0, 0.5), (0.5, 0.5), (1.0, 1.5)]),
    "two syllables to a note": ([(0, 10), (14, 30), (40, 52), (60, 80)], [(0, 1.0), (1.5, 2.0)]),
    "notes shorter than their syllables": ([(10, 60), (70, 140)], [(0, 0.05), (0.06, 0.04)]),
}
for name, (runs, notes) in cases.items():
    length = (runs[-1][1] + 30) * hop
    first_in, end_in, keys, out_length = dataset.syllable_keys(runs, notes, hop, length)
    lead = keys[0][1]
    faults = []
    if any(b[0] <= a[0] or b[1] <= a[1] for a, b in zip(keys, keys[1:])) or out_length <= keys[-1][1]:
        faults.append("keys do not rise: %s, length %d" % (keys, out_length))
    if keys[0][0] != runs[0][0] * hop - first_in or not 0 <= lead <= 0.2 * RATE:
        faults.append("the first run is not the first key after its consonant: %s" % (keys[:1],))
    if notes[0][1] >= 0.5:
        where = dict(keys)
        groups = {}
        for i, run in enumerate(runs):
            groups.setdefault(i * len(notes) // len(runs), []).append(run)
        firsts = sorted(groups)
        for g, note in enumerate(firsts):
            group = groups[note]
            starts = where.get(group[0][0] * hop - first_in)
            if starts != lead + int(notes[note][0] * RATE):
                faults.append("note %d starts at %s" % (note, starts))
            last = firsts[g + 1] - 1 if g + 1 < len(firsts) else len(notes) - 1
            end = lead + (notes[last][0] + notes[last][1]) * RATE
            held = where.get(group[-1][1] * hop - first_in)
            if held is None or not end - 0.15 * RATE - 1 <= held < end:
                faults.append("the vowel of note %d ends at %s, its notes at %d" % (note, held, end))
        if abs(out_length - lead - (notes[-1][0] + notes[-1][1]) * RATE) > 0.15 * RATE:
            faults.append("the phrase is %d samples long" % out_length)
    print(("placed %s" % name) if not faults else ("%s: %s" % (name, "; ".join(faults))))
)";

// A phrase of espeak-ng speech sung on four notes of a second, three times: the share of the notes' 10 ms frames
// that are voiced, the median over the notes of the longest unvoiced gap inside one (a consonant stretched into the
// middle of a note, as an even stretch of the phrase leaves them), in seconds, and the median distance of the
// voiced frames' pitch from the note, in semitones. A note's last 150 ms may hold the next syllable's consonant.
constexpr const char* sungPhrase = R"(
import sys, tempfile
sys.path.insert(0, sys.argv[1])
import numpy as np
import dataset
rng = np.random.default_rng(4)
notes = [(1.0 + 1.1 * i, 1.0, key) for i, key in enumerate([57, 60, 64, 62])]
voiced, off, gaps = [], [], []
for take in range(3):
    speech = dataset.speech_of("espeak", rng, dataset.SOURCES["train"], "hold me under silver stars", sys.argv[2])
    sung, lead = dataset.sing(rng, speech, notes, 1.0, sys.argv[2])
    out = np.zeros(7 * dataset.RATE, np.float32)
    dataset.add_at(out, sung, dataset.RATE - lead)
    f0 = dataset.pitch_track(out)
    times = np.arange(len(f0)) * 441 / dataset.RATE
    for s, d, key in notes:
        inside = f0[(times >= s) & (times < s + d - 0.15)]
        voiced.append(np.mean(inside > 0))
        gap = longest = 0
        for v in inside > 0:
            gap = 0 if v else gap + 1
            longest = max(longest, gap)
        gaps.append(longest * 441 / dataset.RATE)
        off += list(np.abs(12 * np.log2(inside[inside > 0] / (440 * 2 ** ((key - 69) / 12)))))
print("voiced %.3f off %.3f gap %.3f" % (np.mean(voiced), np.median(off), np.median(gaps)))
)";

// composed.py's split of a song into part files, for a piano, a choir patch, a bass and drums, with the voice-like
// part apart (played by synth.py) or also in other (played by a soundfont): the notes each part file holds. Prints
// "apart=B PART=piano:N,choir:N,bass:N,drums:N" per part.
constexpr const char* splitParts = R"(
import io, sys
sys.path.insert(0, sys.argv[1])
import mido
import composed
song = mido.MidiFile(type=1)
track = mido.MidiTrack()
song.tracks.append(track)
beat = song.ticks_per_beat
for channel, program in ((0, 0), (1, 52), (2, 33)):
    track.append(mido.Message("program_change", channel=channel, program=program, time=0))
for step in range(8):
    for channel, key in ((0, 60), (1, 67), (2, 36), (9, 38)):
        track.append(mido.Message("note_on", channel=channel, note=key, velocity=90, time=0))
    for i, (channel, key) in enumerate(((0, 60), (1, 67), (2, 36), (9, 38))):
        track.append(mido.Message("note_off", channel=channel, note=key, velocity=0, time=beat if i == 0 else 0))
data = io.BytesIO()
song.save(file=data)
names = {(0, 60): "piano", (1, 67): "choir", (2, 36): "bass", (9, 38): "drums"}
for apart in (False, True):
    files, _ = composed.split(data.getvalue(), 60.0, None, apart=apart)
    for part in ("bass", "drums", "other_a", "voicelike"):
        counts = {name: 0 for name in names.values()}
        for message in files[part].tracks[0]:
            if message.type == "note_on" and message.velocity > 0:
                counts[names[(message.channel, message.note)]] += 1
        print("apart=%s %s=%s" % (apart, part, ",".join("%s:%d" % kv for kv in counts.items())))
)";

// synth.py playing a melody of six notes with legato steps on patches of twenty seeds, on lead patches and an octave
// down on bass patches: per note, how far the median pitch over the note's settled middle lies from the note's pitch
// class in semitones (the pitch tracker may take an octave layer or a filtered fundamental for the note; vibrato
// swings either side of the median); and the part's level before the first note and after the last note's release
// and room, against its level while playing. Prints "KIND class OFF before DB after DB" with the worst seed's figures.
constexpr const char* synthMelody = R"(
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import mido
import dataset, synth
song = mido.MidiFile(type=0)
beat = song.ticks_per_beat  # 0.5 s at the default tempo
def worst(kind, keys):
    track = mido.MidiTrack()
    song.tracks[:] = [track]
    track.append(mido.Message("note_on", note=keys[0], velocity=100, time=2 * beat))
    for i, key in enumerate(keys):
        track.append(mido.Message("note_off", note=key, velocity=0, time=2 * beat))
        if i + 1 < len(keys):
            track.append(mido.Message("note_on", note=keys[i + 1], velocity=100, time=0))
    worst_class = worst_before = worst_after = -200.0
    for seed in range(20):
        x = synth.render(song, np.random.default_rng(seed), 12 * synth.RATE, bass=kind == "bass").mean(axis=0)
        f0 = dataset.pitch_track(x)
        times = np.arange(len(f0)) * 441 / synth.RATE
        offs = []
        for i, key in enumerate(keys):
            start = 1.0 + i
            inside = f0[(times >= start + 0.4) & (times < start + 0.9)]
            inside = inside[inside > 0]
            semis = 12 * np.log2(inside / (440 * 2 ** ((key - 69) / 12))) if inside.size else np.array([6.0])
            offs.append(abs(np.median((semis + 6) % 12 - 6)))
        level = np.sqrt(np.mean(x[synth.RATE // 5:4 * synth.RATE] ** 2))
        before = 20 * np.log10(np.sqrt(np.mean(x[:synth.RATE - 441] ** 2)) / level + 1e-12)
        after = 20 * np.log10(np.sqrt(np.mean(x[11 * synth.RATE:] ** 2)) / level + 1e-12)
        worst_class, worst_before, worst_after = max(worst_class, np.median(offs)), max(worst_before, before), max(worst_after, after)
    print("%s class %.3f before %.1f after %.1f" % (kind, worst_class, worst_before, worst_after))
melody = [57, 60, 64, 62, 67, 65]
worst("lead", melody)
worst("bass", [k - 12 for k in melody])
)";

// composed.py's check of its soundfonts: each font of the training and held-out sets found here must be heard
// playing a bass note, a piano chord and (the drum fonts) a kick and a snare, and a file that is no soundfont must
// not be heard (fluidsynth must not fall back on a default font). Prints "checked N" and the silent fonts and parts.
constexpr const char* fontCheck = R"(
import os, sys
sys.path.insert(0, sys.argv[1])
import composed
broken = os.path.join(sys.argv[2], "not-a-font.sf2")
open(broken, "wb").write(bytes(range(256)) * 20)
present = lambda fonts: [f for f in fonts if os.path.exists(f)]
fonts = present(composed.SOUNDFONTS["train"] + composed.SOUNDFONTS["heldout"])
drum_fonts = present(composed.DRUM_FONTS["train"] + composed.DRUM_FONTS["heldout"])
silent = composed.silent_fonts(fonts + [broken], drum_fonts + [broken], sys.argv[2])
print("checked %d" % (len(fonts) + len(drum_fonts)))
print("silent: " + ", ".join("%s %s" % (os.path.basename(f), part) for f, part in silent))
)";

struct ScriptRun
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vt-sing", "");
    juce::String output;
    int exitCode = -1;

    ~ScriptRun() { folder.deleteRecursively(); }

    void run (const char* source)
    {
        ASSERT_TRUE (folder.createDirectory());
        const auto script = folder.getChildFile ("script.py");
        ASSERT_TRUE (script.replaceWithText (source));
        juce::ChildProcess python;
        ASSERT_TRUE (python.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(),
                                                       test::repositoryRoot().getChildFile ("tools/stem-model").getFullPathName(),
                                                       folder.getFullPathName() }));
        output = python.readAllProcessOutput();
        exitCode = test::exitCodeOnceFinished (python, 300000);
    }
};
} // namespace

TEST (SungSpeech, EachSyllableStartsOnItsNoteAndIsHeldToItsEnd)
{
    ScriptRun script;
    script.run (placedSyllables);
    ASSERT_EQ (script.exitCode, 0) << script.output;
    for (const auto* name : { "as many runs as notes", "one vowel over three notes", "two syllables to a note",
                              "notes shorter than their syllables" })
        EXPECT_TRUE (script.output.contains ("placed " + juce::String (name) + "\n")) << script.output;
}

TEST (SungSpeech, APhraseOfSpeechIsSungThroughItsNotesAtTheirPitch)
{
    ScriptRun script;
    script.run (sungPhrase);
    ASSERT_EQ (script.exitCode, 0) << script.output << "\n(tools/deps.sh test installs espeak-ng and rubberband-cli)";
    const auto figures = script.output.fromFirstOccurrenceOf ("voiced ", false, false);
    const auto voiced = figures.getDoubleValue();
    const auto off = figures.fromFirstOccurrenceOf ("off ", false, false).getDoubleValue();
    const auto gap = figures.fromFirstOccurrenceOf ("gap ", false, false).getDoubleValue();
    // Sung as syllables held through their notes: 0.94 voiced, gaps of 0.015 s; the phrase stretched evenly onto
    // the same notes: 0.87 voiced, gaps of 0.1 s.
    EXPECT_GE (voiced, 0.9) << script.output;
    EXPECT_LT (gap, 0.05) << script.output;
    EXPECT_LT (off, 0.7) << script.output;
}

TEST (TrainingSongParts, VoiceLikeNotesArePlayedOnceEitherInOtherOrApartForTheSynthesizer)
{
    ScriptRun script;
    script.run (splitParts);
    ASSERT_EQ (script.exitCode, 0) << script.output << "\n(tools/deps.sh test installs python3-mido)";
    // part -> the notes it holds, the same whether the choir is apart or not but for other and voicelike.
    const std::pair<const char*, const char*> expected[] = {
        { "apart=False bass", "piano:0,choir:0,bass:8,drums:0" },
        { "apart=False drums", "piano:0,choir:0,bass:0,drums:8" },
        { "apart=False other_a", "piano:8,choir:8,bass:0,drums:0" },
        { "apart=False voicelike", "piano:0,choir:8,bass:0,drums:0" },
        { "apart=True bass", "piano:0,choir:0,bass:8,drums:0" },
        { "apart=True drums", "piano:0,choir:0,bass:0,drums:8" },
        { "apart=True other_a", "piano:8,choir:0,bass:0,drums:0" },
        { "apart=True voicelike", "piano:0,choir:8,bass:0,drums:0" },
    };
    for (const auto& [part, notes] : expected)
        EXPECT_TRUE (script.output.contains (juce::String (part) + "=" + notes + "\n")) << part << "\n" << script.output;
}

TEST (TrainingSongParts, TheSynthesizerPlaysEachNoteInTuneAndOnlyWhileItSounds)
{
    ScriptRun script;
    script.run (synthMelody);
    ASSERT_EQ (script.exitCode, 0) << script.output;
    for (const auto* kind : { "lead", "bass" })
    {
        SCOPED_TRACE (kind);
        ASSERT_TRUE (script.output.contains (juce::String (kind) + " class ")) << script.output;
        const auto figures = script.output.fromFirstOccurrenceOf (juce::String (kind) + " class ", false, false);
        const auto off = figures.getDoubleValue();
        const auto before = figures.fromFirstOccurrenceOf ("before ", false, false).getDoubleValue();
        const auto after = figures.fromFirstOccurrenceOf ("after ", false, false).getDoubleValue();
        EXPECT_LT (off, 0.2) << script.output;
        EXPECT_LT (before, -90.0) << script.output;
        EXPECT_LT (after, -40.0) << script.output;
    }
}
// Every font a training song may be rendered with plays every part; songs drawn on a silent one would have silent
// stems (a font of sound effects only, or a drum kit kept where a drum channel never looks).
TEST (TrainingSongParts, EverySoundfontPlaysBassChordsAndDrums)
{
    ScriptRun script;
    script.run (fontCheck);
    ASSERT_EQ (script.exitCode, 0) << script.output;
    EXPECT_GE (script.output.fromFirstOccurrenceOf ("checked ", false, false).getIntValue(), 1) << script.output;
    EXPECT_TRUE (script.output.contains ("silent: not-a-font.sf2 bass, not-a-font.sf2 piano, not-a-font.sf2 drums\n"))
        << script.output;
}
} // namespace vt
