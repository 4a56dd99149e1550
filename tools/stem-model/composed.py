#!/usr/bin/python3
"""Renders songs that other composers wrote as training songs (and a held-out set to choose by): the MIDI music
in Freedoom's WAD files, and songs that MMA (Musical MIDI Accompaniment) plays from its groove libraries over
chord progressions, with a lead in the singing range on a voice-like instrument. Each part is rendered alone by
fluidsynth with a soundfont drawn per part, or the drums by a Hydrogen kit whose instruments are pitched and
balanced at random; the mix is the exact sum of the stems.

    composed.py train [--out DIR] [--jobs 2]          (~/.cache/vizidazozi/stem-model/data/composed)
    composed.py train --synth-leads --out DIR         (the voice-like parts played by synth.py's patches)
    composed.py train --synth-bass --out DIR          (half the songs' bass parts played by synth.py's patches)
    composed.py heldout [--out DIR]                   (~/.cache/vizidazozi/stem-eval/families)

Parts go to stems by their General MIDI program: channel 10 to drums, programs 33-40 to bass, all else to
other; no part is a voice, so vocals are silent and the voice-like instruments (pads, strings, choirs, leads)
are what vocals must not take. Training songs are <index>.npy, float16 [4 stems, 2, samples], 30 s each (longer
songs are cut into pieces), numbered from 10000 so they can sit beside dataset.py's songs.

Whole families are kept out of training to choose checkpoints and settings by (held-out songs are
DIR/<name>/{mix,bass,drums,vocals,other,voicelike}.wav, what outside.py evaluate --songs reads):
  - composers: the Freedoom songs whose tracks are named as an album's ("1. The Raging Sun", ...);
  - a synthesizer: the OPL3 FM soundfont (opl3-soundfont), and TimGM6mb, which dataset.py holds out;
  - drum kits: the Hydrogen kits that dataset.py holds out (ForzeeStereo, Millo_MultiLayered3, HardElectro1).
The songs of the independent check (outside.py's packages and freepats) are never read here.

Debian packages: freedoom, mma, fluidsynth, fluid-soundfont-gm, fluidr3mono-gm-soundfont,
musescore-general-soundfont, avldrums.lv2-soundfont, opl3-soundfont, hydrogen-drumkits, python3-mido,
python3-scipy, python3-soundfile.
"""
import argparse
import glob
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dataset  # noqa: E402
import outside  # noqa: E402
import synth  # noqa: E402

RATE = 44100
STEMS = ("bass", "drums", "vocals", "other")
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "vizidazozi")
WADS = ["/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad"]
MMA_LIBRARY = "/usr/share/mma/lib"
SOUNDFONTS = {
    # Not FluidR3_GS.sf2: it holds only GS sound effects in variation banks, so alone it plays every part silent.
    "train": ["/usr/share/sounds/sf2/FluidR3_GM.sf2",
              "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", "/usr/share/sounds/sf3/MuseScore_General.sf3"],
    "heldout": ["/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"],
}
DRUM_FONTS = {
    "train": SOUNDFONTS["train"] + ["/usr/lib/lv2/avldrums.lv2/Black_Pearl_4_LV2.sf2",
                                    "/usr/lib/lv2/avldrums.lv2/Red_Zeppelin_4_LV2.sf2"],
    "heldout": SOUNDFONTS["heldout"] + ["/usr/share/sounds/sf2/TimGM6mb.sf2"],
}
# Drum kits made for a plug-in: the kit is their bank 0 preset, which a drum channel (bank 128) never selects.
KIT_FONTS = DRUM_FONTS["train"][-2:]
PACKAGE_OF = {"freedoom": "freedoom", "mma": "mma", "fluidsynth": "fluidsynth", "FluidR3_GM": "fluid-soundfont-gm",
              "FluidR3Mono": "fluidr3mono-gm-soundfont",
              "MuseScore_General": "musescore-general-soundfont", "LV2": "avldrums.lv2-soundfont",
              "OPL-3": "opl3-soundfont", "TimGM6mb": "timgm6mb-soundfont"}
DRUM_CHANNEL = 9
BASS_PROGRAMS = range(32, 40)
# Instruments that sustain in the singing range: strings, ensembles and choirs, reeds and pipes, leads and pads.
VOICE_LIKE = list(range(40, 45)) + list(range(48, 56)) + list(range(64, 80)) + list(range(80, 96))
PIECE_SECONDS = 30
# An album's track names ("5. Flood the City"): one composer's collection, held out.
ALBUM = re.compile(r"^\d+\. \w")


# ------------------------------------------------------------------------------------------------ sources

def freedoom_songs():
    """(name, MIDI bytes, held out) for every music lump of the Freedoom WADs."""
    import mido
    seen = set()
    for wad in WADS:
        data = open(wad, "rb").read()
        count, table = struct.unpack("<ii", data[4:12])
        for i in range(count):
            position, size, name = struct.unpack("<ii8s", data[table + 16 * i:table + 16 * i + 16])
            name = name.rstrip(b"\0").decode("ascii", "replace")
            lump = data[position:position + size]
            if not name.startswith("D_") or lump[:4] != b"MThd" or lump in seen:
                continue
            seen.add(lump)
            song = mido.MidiFile(file=io.BytesIO(lump))
            names = [m.name for t in song.tracks for m in t if m.type == "track_name"]
            yield "freedoom-" + name[2:].lower(), lump, any(ALBUM.match(n) for n in names)


def mma_grooves():
    """The main grooves of MMA's libraries (not intros, endings or fills)."""
    names = set()
    for path in glob.glob(os.path.join(MMA_LIBRARY, "*", "*.mma")):
        for line in open(path, errors="replace"):
            m = re.match(r"\s*defgroove\s+(\S+)", line, re.I)
            if m and not re.search(r"intro|end|fill|break|sus$", m.group(1), re.I):
                names.add(m.group(1))
    return sorted(names)


PROGRESSIONS = [["I", "V", "vi", "IV"], ["I", "vi", "IV", "V"], ["vi", "IV", "I", "V"], ["I", "IV", "V", "IV"],
                ["ii", "V", "I", "I"], ["I", "bVII", "IV", "I"], ["i", "bVI", "bIII", "bVII"], ["i", "iv", "v", "i"],
                ["i", "bVII", "bVI", "V"], ["I", "iii", "IV", "V"], ["I", "I", "IV", "I", "V", "IV", "I", "V"]]
DEGREES = {"I": 0, "ii": 2, "iii": 4, "IV": 5, "V": 7, "vi": 9, "bVII": 10, "bVI": 8, "bIII": 3, "i": 0, "iv": 5,
           "v": 7}
NOTE_NAMES = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"]


def mma_song(rng, grooves, workdir):
    """A song MMA plays from a random groove over a progression, with a sustained lead on a voice-like program
    in the singing range; the MIDI file's bytes."""
    import mido
    key = int(rng.integers(12))
    progression = PROGRESSIONS[int(rng.integers(len(PROGRESSIONS)))]
    chords = []
    for degree in progression * int(rng.integers(3, 6)):
        root = (key + DEGREES[degree]) % 12
        minor = degree[-1].islower() and degree != "bVII"
        chords.append((root, minor))
    tempo = int(rng.integers(70, 170))
    groove = grooves[int(rng.integers(len(grooves)))]
    lines = ["Tempo %d" % tempo, "Groove %s" % groove]
    lines += ["%d %s%s" % (i + 1, NOTE_NAMES[r], "m" if m else "") for i, (r, m) in enumerate(chords)]
    source, target = os.path.join(workdir, "song.mma"), os.path.join(workdir, "song.mid")
    with open(source, "w") as f:
        f.write("\n".join(lines) + "\n")
    result = subprocess.run(["mma", source, "-f", target], capture_output=True, text=True)
    if result.returncode or not os.path.exists(target):
        return None
    song = mido.MidiFile(target)
    os.remove(target)
    used = {m.channel for t in song.tracks for m in t if hasattr(m, "channel")}
    free = [c for c in range(16) if c not in used and c != DRUM_CHANNEL]
    if free and rng.random() < 0.85:
        song.tracks.append(lead(rng, chords, tempo, song.ticks_per_beat, free[0]))
    out = io.BytesIO()
    song.save(file=out)
    return "mma-" + groove.lower(), out.getvalue()


def lead(rng, chords, tempo, ticks, channel):
    """A legato line on chord and scale tones between G3 and G5, phrases with rests, on a voice-like program."""
    import mido
    track = mido.MidiTrack()
    program = int(rng.choice(VOICE_LIKE))
    track.append(mido.Message("program_change", channel=channel, program=program, time=0))
    track.append(mido.Message("control_change", channel=channel, control=7, value=int(rng.integers(70, 120)), time=0))
    pitch, pending = int(rng.integers(60, 72)), 0
    bar = 4 * ticks
    for root, minor in chords:
        scale = [(root + s) % 12 for s in ([0, 2, 3, 5, 7, 8, 10] if minor else [0, 2, 4, 5, 7, 9, 11])]
        left = bar
        while left > 0:
            length = min(left, int(ticks * rng.choice([0.5, 1, 1, 2, 2, 3, 4])))
            left -= length
            if rng.random() < 0.2:
                pending += length
                continue
            pitch = int(np.clip(pitch + rng.integers(-4, 5), 55, 79))
            while pitch % 12 not in scale:
                pitch += 1
            velocity = int(rng.integers(60, 115))
            track.append(mido.Message("note_on", channel=channel, note=pitch, velocity=velocity, time=pending))
            track.append(mido.Message("note_off", channel=channel, note=pitch, velocity=0, time=length))
            pending = 0
    return track


# ------------------------------------------------------------------------------------------------ parts

def split(midi_bytes, seconds, rng=None, revoice=0.0, apart=False):
    """{part: MIDI file of every message but the other parts' notes}, the parts being bass, drums, the other
    instruments in two groups of channels (rendered with different soundfonts) and "voicelike" (the voice-like
    programs' notes, which are in other too, or with apart only there); and the song's length in seconds. With
    revoice, each melodic channel's program becomes a voice-like one with that chance."""
    import mido
    song = mido.MidiFile(file=io.BytesIO(midi_bytes))
    merged, clock = outside.merged_messages(song, seconds)
    # Notes still held where the song is cut are let go, or a looped sample would sound (and render) forever.
    for channel in range(16):
        for control in (64, 123, 120):
            merged.append(mido.Message("control_change", channel=channel, control=control, value=0, time=0))
    moved = {}
    if rng is not None and revoice:
        for channel in range(16):
            if channel != DRUM_CHANNEL and rng.random() < revoice:
                moved[channel] = int(rng.choice(VOICE_LIKE))
    group = {c: ("other_a" if rng is None or rng.random() < 0.5 else "other_b") for c in range(16)}
    for i, message in enumerate(merged):
        if message.type == "program_change" and message.channel in moved:
            merged[i] = message.copy(program=moved[message.channel])

    def parts_of(channel, program):
        if channel == DRUM_CHANNEL:
            return {"drums"}
        if program in BASS_PROGRAMS:
            return {"bass"}
        if program in VOICE_LIKE:
            return {"voicelike"} if apart else {group[channel], "voicelike"}
        return {group[channel]}

    owner = outside.owners(merged, parts_of)
    # Channels given a voice-like program that never had a program change.
    head = [mido.Message("program_change", channel=c, program=p, time=0) for c, p in moved.items()]
    files = {part: outside.part_file(merged, owner, part, song.ticks_per_beat, head)
             for part in ("bass", "drums", "other_a", "other_b", "voicelike")}
    return files, min(clock, seconds)


def on_melodic_channel(midi):
    """A type-0 part with its drum channel's messages moved to channel 1 on program 1 of bank 0 (where a kit font
    keeps its kit), channel 1's own messages left out."""
    import mido
    moved = mido.MidiFile(type=0, ticks_per_beat=midi.ticks_per_beat)
    track = mido.MidiTrack([mido.Message("program_change", channel=0, program=0)])
    moved.tracks.append(track)
    pending = 0
    for message in midi.tracks[0]:
        channel = getattr(message, "channel", None)
        dropped = channel == 0 or (channel == DRUM_CHANNEL and (
            message.type == "program_change" or (message.type == "control_change" and message.control in (0, 32))))
        if dropped:
            pending += message.time
            continue
        if channel == DRUM_CHANNEL:
            message = message.copy(channel=0)
        track.append(message.copy(time=message.time + pending))
        pending = 0
    return moved


def fluid(midi, font, workdir, rng):
    """A part rendered by fluidsynth (float, stereo, 44100 Hz), reverb and chorus on or off at random."""
    import soundfile
    source, target = os.path.join(workdir, "part.mid"), os.path.join(workdir, "part.wav")
    (on_melodic_channel(midi) if font in KIT_FONTS else midi).save(source)
    if os.path.exists(target):
        os.remove(target)
    reverb = "1" if rng.random() < 0.6 else "0"
    chorus = "1" if rng.random() < 0.4 else "0"
    # No default font: one that fails to load must give silence (which silent_fonts finds), not another font.
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-T", "wav", "-O", "float",
                    "-o", "synth.reverb.active=" + reverb, "-o", "synth.chorus.active=" + chorus,
                    "-o", "synth.default-soundfont=", "-F", target, font, source],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    x, rate = soundfile.read(target, dtype="float32", always_2d=True)
    if rate != RATE:
        raise RuntimeError("fluidsynth wrote %d Hz where %d Hz was asked for" % (rate, RATE))
    return x.T


def silent_fonts(fonts, drum_fonts, workdir):
    """[(font, part)] for each font that plays a bass note, a piano chord or (the drum fonts) a kick and a snare
    as silence: a font that holds only variation banks or sound effects would give songs silent stems."""
    import mido

    def part(channel, program, keys):
        song = mido.MidiFile(type=0)
        track = mido.MidiTrack()
        song.tracks.append(track)
        track.append(mido.Message("program_change", channel=channel, program=program))
        track += [mido.Message("note_on", channel=channel, note=key, velocity=100) for key in keys]
        track += [mido.Message("note_off", channel=channel, note=key, time=song.ticks_per_beat if i == 0 else 0)
                  for i, key in enumerate(keys)]
        return song

    parts = {"bass": part(0, 33, [40]), "piano": part(0, 0, [60, 64, 67]), "drums": part(DRUM_CHANNEL, 0, [36, 38])}
    silent = []
    for font, names in [(f, ("bass", "piano")) for f in fonts] + [(f, ("drums",)) for f in drum_fonts]:
        for name in names:
            try:
                x = fluid(parts[name], font, workdir, np.random.default_rng(0))
                heard = x.size > 0 and np.sqrt(np.mean(x ** 2)) > 1e-4
            except (subprocess.SubprocessError, RuntimeError, OSError):
                heard = False
            if not heard:
                silent.append((font, name))
    return silent


def drum_hits(midi):
    """(start in seconds, 0, key, velocity) of the drum notes of a part file."""
    import mido
    hits, clock, tempo = [], 0.0, 500000
    for message in midi.tracks[0]:
        clock += mido.tick2second(message.time, midi.ticks_per_beat, tempo)
        if message.type == "set_tempo":
            tempo = message.tempo
        if message.type == "note_on" and message.velocity > 0 and message.channel == DRUM_CHANNEL:
            hits.append((clock, 0, message.note, message.velocity))
    return hits


def varied_kit(rng, name):
    """A Hydrogen kit whose roles are each pitched by up to 3 semitones and given a gain, the kick turned down
    against snare, toms and cymbals as in a mixed record."""
    roles = {}
    for role, instruments in dataset.kit(name).items():
        factor = 2 ** (rng.uniform(-3, 3) / 12)
        gain = 10 ** ((rng.uniform(-9, 0) if role == "kick" else rng.uniform(-3, 6)) / 20)
        varied = []
        for layers in instruments:
            out = []
            for low, high, g, audio in layers:
                n = int(audio.shape[1] / factor)
                position = np.arange(n) * factor
                audio = np.stack([np.interp(position, np.arange(audio.shape[1]), c) for c in audio]).astype(np.float32)
                out.append((low, high, g * gain, audio))
            varied.append(out)
        roles[role] = varied
    return roles


def render(midi_bytes, seconds, split_name, rng, workdir, revoice=0.0, synth_leads=False, synth_bass=False):
    """The song's stems [4, 2, samples] and its voice-like part, each part with a soundfont drawn for it; with
    synth_leads the voice-like part is played by synth.py instead, with synth_bass the bass part is in half the
    songs (as loud as the soundfont would have played it)."""
    files, length = split(midi_bytes, seconds, rng, revoice, apart=synth_leads)
    fonts = SOUNDFONTS[split_name]
    parts = {}
    for part in ("bass", "other_a", "other_b", "voicelike"):
        if part == "voicelike":
            continue
        parts[part] = fluid(files[part], fonts[int(rng.integers(len(fonts)))], workdir, rng)
    kits = dataset.SOURCES[split_name]["kits"]
    hits = drum_hits(files["drums"])
    if hits and rng.random() < 0.5:
        roles = varied_kit(rng, kits[int(rng.integers(len(kits)))])
        parts["drums"] = dataset.sampled_drums(rng, roles, hits, int((length + 3) * RATE))
    else:
        drum_fonts = DRUM_FONTS[split_name]
        parts["drums"] = fluid(files["drums"], drum_fonts[int(rng.integers(len(drum_fonts)))], workdir, rng)
    samples = int(length * RATE) + RATE
    fit = {p: dataset.fit(dataset.stereo(x), samples) for p, x in parts.items()}
    other = fit["other_a"] + fit["other_b"]
    if synth_bass and rng.random() < 0.5:
        played = synth.render(files["bass"], rng, samples, bass=True)
        loudness, fonts_loudness = np.sqrt(np.mean(played ** 2)), np.sqrt(np.mean(fit["bass"] ** 2))
        fit["bass"] = played * (fonts_loudness / loudness) if loudness > 1e-6 and fonts_loudness > 1e-6 else played
    if synth_leads:
        # As loud as a lead or a pad is in a mix: against the whole of the rest, since in many songs the
        # voice-like channels are most of other and what remains of it is quiet.
        played = synth.render(files["voicelike"], rng, samples)
        loudness = np.sqrt(np.mean(played ** 2))
        if loudness > 1e-6:
            beside = np.sqrt(np.mean((fit["bass"] + fit["drums"] + other) ** 2))
            level = beside * 10 ** (rng.uniform(-10, 0) / 20) if beside > 1e-4 else 0.1
            other = other + played * (level / loudness)
    # The voice-like notes as they sound in other: rendered apart with other_a's and other_b's fonts would differ,
    # so they are only measured in the held-out set (rendered there with the one held-out font).
    voicelike = None
    if split_name == "heldout":
        voicelike = dataset.fit(dataset.stereo(fluid(files["voicelike"], fonts[0], workdir, rng)), samples)
    stems = np.stack([fit["bass"], fit["drums"], np.zeros_like(other), other])
    gains = 10 ** (rng.uniform(-4, 4, size=(4, 1, 1)) / 20)
    gains[STEMS.index("drums")] *= 10 ** (rng.uniform(-2, 4) / 20)
    stems = stems * gains
    if voicelike is not None:
        voicelike = voicelike * gains[STEMS.index("other")]
    peak = np.abs(stems.sum(axis=0)).max() + 1e-9
    scale = rng.uniform(0.5, 0.9) / peak
    return (stems * scale).astype(np.float32), None if voicelike is None else (voicelike * scale).astype(np.float32)


# ------------------------------------------------------------------------------------------------ songs

def train_task(task):
    index, name, midi_bytes, seed, out, synth_leads, synth_bass = task
    rng = np.random.default_rng(seed)
    written = []
    with tempfile.TemporaryDirectory() as workdir:
        try:
            stems, _ = render(midi_bytes, 240.0, "train", rng, workdir, revoice=0.15, synth_leads=synth_leads,
                              synth_bass=synth_bass)
        except Exception as e:  # one unreadable song must not stop the set
            return "%s: not rendered (%s)" % (name, e), written
        piece = PIECE_SECONDS * RATE
        for k, start in enumerate(range(0, max(1, stems.shape[2] - piece // 3), piece)):
            x = dataset.fit(stems[..., start:start + piece], piece)
            if np.sqrt(np.mean(x.sum(axis=0) ** 2)) < 1e-3:
                continue
            path = os.path.join(out, "%05d" % (index + k))
            np.save(path + ".part.npy", x.astype(np.float16))
            os.replace(path + ".part.npy", path + ".npy")
            written.append(path + ".npy")
    return "%s: %d pieces" % (name, len(written)), written


def missing_inputs():
    missing = set()
    for path in WADS[:1] + sum(SOUNDFONTS.values(), []) + sum(DRUM_FONTS.values(), []):
        if not os.path.exists(path):
            missing.add(next((p for k, p in PACKAGE_OF.items() if k in path), path))
    for program in ("fluidsynth", "mma"):
        if subprocess.run(["which", program], capture_output=True).returncode:
            missing.add(program)
    for name in dataset.SOURCES["train"]["kits"] + dataset.SOURCES["heldout"]["kits"]:
        if not os.path.exists(os.path.join(dataset.HYDROGEN, name, "drumkit.xml")):
            missing.add("hydrogen-drumkits")
    try:
        import mido  # noqa: F401
        import soundfile  # noqa: F401
    except ImportError:
        missing.update(["python3-mido", "python3-soundfile"])
    return sorted(missing)


def train_songs(args):
    """Freedoom's songs (but the held-out album) twice with different draws, then MMA songs."""
    rng = np.random.default_rng(args.seed)
    tasks, index = [], 10000
    songs = [(n, b) for n, b, held in freedoom_songs() if not held]
    for copy in range(args.freedoom_copies):
        for name, lump in songs:
            tasks.append((index, name, lump, int(rng.integers(1 << 31)), args.out, args.synth_leads, args.synth_bass))
            index += 20
    grooves = mma_grooves()
    with tempfile.TemporaryDirectory() as workdir:
        for _ in range(args.mma_songs):
            made = mma_song(rng, grooves, workdir)
            if made:
                tasks.append((index, made[0], made[1], int(rng.integers(1 << 31)), args.out, args.synth_leads,
                              args.synth_bass))
                index += 20
    # Interleaved, so that a training run that starts early sees both kinds.
    order = rng.permutation(len(tasks))
    return [tasks[i] for i in order]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("split", choices=["train", "heldout"])
    p.add_argument("--out")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--freedoom-copies", type=int, default=2, help="renders of each Freedoom song (other draws)")
    p.add_argument("--mma-songs", type=int, default=150)
    p.add_argument("--seconds", type=int, default=60, help="held out: the seconds of each piece")
    p.add_argument("--synth-leads", action="store_true",
                   help="train: the voice-like parts played by synth.py's patches, not by the soundfonts")
    p.add_argument("--synth-bass", action="store_true",
                   help="train: half the songs' bass parts played by synth.py's bass patches")
    args = p.parse_args()
    missing = missing_inputs()
    if missing:
        sys.exit("composed.py needs these Debian packages: %s (apt-get install %s)."
                 % (", ".join(missing), " ".join(missing)))
    with tempfile.TemporaryDirectory() as workdir:
        silent = silent_fonts(SOUNDFONTS[args.split], DRUM_FONTS[args.split], workdir)
    if silent:
        sys.exit("These soundfonts play silence, so their songs' stems would be silent: %s."
                 % ", ".join("%s (%s)" % (os.path.basename(f), name) for f, name in silent))
    if args.split == "train":
        args.out = args.out or os.path.join(CACHE, "stem-model", "data", "composed")
        os.makedirs(args.out, exist_ok=True)
        tasks = [t for t in train_songs(args) if not os.path.exists(os.path.join(args.out, "%05d.npy" % t[0]))]
        made = len(glob.glob(os.path.join(args.out, "[0-9]*[0-9].npy")))
        with ProcessPoolExecutor(args.jobs) as pool:
            for message, written in pool.map(train_task, tasks):
                made += len(written)
                print(message, flush=True)
        if made == 0:
            sys.exit("No song was rendered into %s." % args.out)
        print("%d pieces in %s" % (made, args.out))
    else:
        heldout(args)


def heldout(args):
    """The held-out album's songs, two pieces of each: the OPL3 soundfont for every melodic part, the drums by a
    held-out Hydrogen kit or a held-out soundfont (drawn per song)."""
    from scipy.io import wavfile
    args.out = args.out or os.path.join(CACHE, "stem-eval", "families")
    rng = np.random.default_rng(args.seed + 1)
    made = 0
    with tempfile.TemporaryDirectory() as workdir:
        for name, lump, held in freedoom_songs():
            if not held:
                continue
            stems, voicelike = render(lump, 2.0 * args.seconds, "heldout", rng, workdir)
            for k in range(2):
                piece = stems[..., k * args.seconds * RATE:(k + 1) * args.seconds * RATE]
                if piece.shape[2] < 10 * RATE:
                    continue
                folder = os.path.join(args.out, "%s-%d" % (name, k))
                os.makedirs(folder, exist_ok=True)
                parts = dict(zip(STEMS, piece))
                parts["voicelike"] = voicelike[..., k * args.seconds * RATE:(k + 1) * args.seconds * RATE]
                parts["mix"] = piece.sum(axis=0)
                for part, x in parts.items():
                    wavfile.write(os.path.join(folder, part + ".wav"), RATE, x.T.astype(np.float32))
                made += 1
                print(folder, flush=True)
    if made == 0:
        sys.exit("No held-out song was rendered into %s." % args.out)


if __name__ == "__main__":
    main()
