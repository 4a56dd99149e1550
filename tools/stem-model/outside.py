#!/usr/bin/python3
"""The check on music the song generator never made: MIDI songs by other composers that Debian packages ship,
each part rendered alone by another synthesizer (TiMidity++) with a patch set no training used (freepats), the mix
the exact sum of the four stems; then a model scored on them against silence, the mix, simple filters and the
ideal ratio mask.

    outside.py render [--out DIR] [--seconds 60]
    outside.py evaluate --model FILE.onnx [--songs DIR] [--threads 4] [--every N [--offset K]] [--seconds S] [--json FILE] [--layers N]
    outside.py merge --json FILE PART.json...      (the figures of one model scored in several processes)

These packages are kept for this check alone: never train on them or choose a setting by them.
    openttd-openmsx, simutrans-data, planetblupi-music-midi (the songs), freepats (the patches), and
    fretsonfire-songs-muldjord, fretsonfire-songs-sectoid (band recordings, not rendered here).
Rendering needs timidity and python3-mido; scoring python3-torch, python3-onnx and python3-scipy.

Parts go to stems by their General MIDI program when each note starts: channel 10 to drums, programs 33-40 (the
basses) to bass, everything else to other. No MIDI part is a voice, so the vocals stem is silent in every song and
what the model puts there is leak; the parts played by the voice-like programs (choir, voice oohs, synth voice,
53-55) are instruments in other, and the share of them the model calls vocals is reported too. Songs are
DIR/<package>-<name>/{mix,bass,drums,vocals,other,voicelike}.wav (float, stereo, 44100 Hz). Songs with a voice
(dataset.py's held-out split, without voicelike.wav) are scored too: there the share of the voice that the vocals
stem carries is reported, and the leak only on the songs without one.
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100
STEMS = ("bass", "drums", "vocals", "other")
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "vizidazozi")
SONGS = os.path.join(CACHE, "stem-eval", "outside")
PATCHES = "/etc/timidity/freepats.cfg"
PACKAGES = {
    "openmsx": ("openttd-openmsx", "/usr/share/games/openttd/baseset/openmsx/*.mid"),
    "simutrans": ("simutrans-data", "/usr/share/games/simutrans/music/*.mid"),
    "blupi": ("planetblupi-music-midi", "/usr/share/planetblupi/music/*.mid"),
}
DRUM_CHANNEL = 9
BASS_PROGRAMS = range(32, 40)
VOICE_PROGRAMS = range(52, 55)


def stem_of(channel, program):
    if channel == DRUM_CHANNEL:
        return "drums"
    return "bass" if program in BASS_PROGRAMS else "other"


def split_midi(path, seconds):
    """{part: a type-0 MIDI file holding every message but the notes of the other parts, up to the given
    seconds}; parts are the stems and "voicelike" (the notes of voice-like programs, which are in other too)."""
    import mido
    song = mido.MidiFile(path)
    merged, _ = merged_messages(song, seconds)

    def parts_of(channel, program):
        parts = {stem_of(channel, program)}
        if channel != DRUM_CHANNEL and program in VOICE_PROGRAMS:
            parts.add("voicelike")
        return parts

    owner = owners(merged, parts_of)
    return {part: part_file(merged, owner, part, song.ticks_per_beat) for part in STEMS + ("voicelike",)}


def owners(merged, parts_of):
    """Per message the parts its note belongs to (parts_of(channel, program) when the note starts), or None for
    every message that is not a note."""
    programs, sounding, owner = [0] * 16, {}, []
    for message in merged:
        if message.type == "program_change":
            programs[message.channel] = message.program
        if message.type in ("note_on", "note_off"):
            key = (message.channel, message.note)
            if message.type == "note_on" and message.velocity > 0:
                sounding[key] = parts = parts_of(message.channel, programs[message.channel])
                owner.append(parts)
            else:
                owner.append(sounding.pop(key, set()))
        else:
            owner.append(None)
    return owner


def merged_messages(song, seconds):
    """The song's messages merged into one track up to the given seconds (no note starts after them, the rest
    five seconds on), and the time reached."""
    import mido
    merged, tempo, clock = [], 500000, 0.0
    for message in mido.merge_tracks(song.tracks):
        clock += mido.tick2second(message.time, song.ticks_per_beat, tempo)
        if message.type == "set_tempo":
            tempo = message.tempo
        if clock > seconds and message.type == "note_on":
            continue
        merged.append(message)
        if clock > seconds + 5:
            break
    return merged, clock


def part_file(merged, owner, part, ticks_per_beat, head=()):
    """A type-0 MIDI file of the merged messages but the notes that belong to other parts (owner: per message
    the parts its note belongs to, None for every other message), after the head's messages."""
    import mido
    track, carried = mido.MidiTrack(head), 0
    for message, parts in zip(merged, owner):
        if parts is not None and part not in parts:
            carried += message.time
            continue
        track.append(message.copy(time=message.time + carried))
        carried = 0
    out = mido.MidiFile(type=0, ticks_per_beat=ticks_per_beat)
    out.tracks.append(track)
    return out


def render_part(midi, seconds, workdir):
    from scipy.io import wavfile
    source, target = os.path.join(workdir, "part.mid"), os.path.join(workdir, "part.wav")
    midi.save(source)
    # At half the usual amplification and in 24 bits no part clips on its own.
    subprocess.run(["timidity", "-c", PATCHES, "-Ow", "--output-stereo", "--output-24bit", "-A", "35", "-s", str(RATE),
                    "-o", target, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rate, x = wavfile.read(target)
    if rate != RATE or x.dtype != np.int32:
        sys.exit("TiMidity++ wrote %d Hz %s where 24-bit %d Hz was asked for" % (rate, x.dtype, RATE))
    x = x.astype(np.float32).T / 2.0 ** 31
    return x[:, :seconds * RATE]


def missing_packages():
    needed = [(name, glob.glob(pattern)) for name, pattern in PACKAGES.values()]
    missing = [name for name, files in needed if not files]
    if not os.path.exists(PATCHES):
        missing.append("freepats")
    for program, package in (("timidity", "timidity"),):
        if subprocess.run(["which", program], capture_output=True).returncode:
            missing.append(package)
    return missing


def render(args):
    from scipy.io import wavfile
    missing = missing_packages()
    if missing:
        sys.exit("The check set needs these Debian packages: %s (apt-get install %s)."
                 % (", ".join(missing), " ".join(missing)))
    made = 0
    with tempfile.TemporaryDirectory() as workdir:
        for family, (_, pattern) in sorted(PACKAGES.items()):
            for path in sorted(glob.glob(pattern)):
                name = "%s-%s" % (family, os.path.splitext(os.path.basename(path))[0])
                folder = os.path.join(args.out, name)
                if os.path.exists(os.path.join(folder, "mix.wav")):
                    made += 1
                    continue
                try:
                    parts = {p: render_part(m, args.seconds, workdir) for p, m in split_midi(path, args.seconds).items()}
                except Exception as e:  # one unreadable file must not stop the set
                    print("%s: not rendered (%s)" % (name, e), flush=True)
                    continue
                length = max(x.shape[1] for x in parts.values())
                parts = {p: np.pad(x, ((0, 0), (0, length - x.shape[1]))) for p, x in parts.items()}
                mix = sum(parts[s] for s in STEMS)
                if np.sqrt(np.mean(mix ** 2)) < 1e-4:
                    print("%s: silent with these patches, left out" % name, flush=True)
                    continue
                os.makedirs(folder, exist_ok=True)
                for p, x in list(parts.items()) + [("mix", mix)]:
                    wavfile.write(os.path.join(folder, p + ".wav"), RATE, x.T.astype(np.float32))
                made += 1
                print("%s: %.1f s" % (name, length / RATE), flush=True)
    if made == 0:
        sys.exit("No song of the check set could be rendered.")
    print("%d songs in %s" % (made, args.out))


def lowpass(x, hz):
    from scipy import signal
    sos = signal.butter(4, hz, "lowpass", fs=RATE, output="sos")
    return signal.sosfiltfilt(sos, x, axis=-1).astype(np.float32)


def percussive(x, kernel=17):
    """The median-filter percussive part: a soft mask from medians across frequency (percussive) and across time
    (harmonic) of the magnitude, on the plug-in's transform."""
    import torch
    from scipy.ndimage import median_filter
    import model
    spectrum = model.stft(torch.from_numpy(x))                                     # [C, bins, frames, 2]
    mag = torch.sqrt((spectrum * spectrum).sum(-1)).numpy()
    across_time = median_filter(mag, size=(1, 1, kernel))
    across_bins = median_filter(mag, size=(1, kernel, 1))
    mask = across_bins ** 2 / (across_bins ** 2 + across_time ** 2 + 1e-12)
    return model.istft(spectrum * torch.from_numpy(mask).unsqueeze(-1).float(), x.shape[-1]).numpy()


def songs_in(folder, every=1, offset=0):
    from scipy.io import wavfile
    for path in sorted(glob.glob(os.path.join(folder, "*", "mix.wav")))[offset::every]:
        song = os.path.dirname(path)
        read = {p: wavfile.read(os.path.join(song, p + ".wav"))[1].T.astype(np.float32)
                for p in STEMS + ("voicelike",) if p in STEMS or os.path.exists(os.path.join(song, p + ".wav"))}
        yield os.path.basename(song), read


def evaluate(args):
    import torch
    sys.path.insert(0, HERE)
    import model
    import train
    torch.set_num_threads(args.threads)
    record = json.load(open(os.path.join(HERE, "training-record.json")))
    arguments = dict(record["arguments"], **({"layers": args.layers} if args.layers else {}))
    net = train.net_from_model_file(args.model, argparse.Namespace(**arguments))
    net.eval()
    rows = []
    for name, parts in songs_in(args.songs, args.every, args.offset):
        stems = np.stack([parts[s] for s in STEMS])[..., :int(args.seconds * RATE)]
        mix = stems.sum(axis=0)
        estimates = model.separate(net, mix)
        ideal = train.ideal_ratio_masks(stems)
        low = lowpass(mix, 150.0)
        hits = percussive(mix)
        filters = dict(bass=low, drums=hits, other=mix - low - hits)
        mix_energy = float(np.sum(mix.astype(np.float64) ** 2)) + 1e-12
        row = dict(song=name)
        for s, stem in enumerate(STEMS):
            row[stem] = dict(true_share=round(float(np.sum(stems[s].astype(np.float64) ** 2)) / mix_energy, 4),
                             estimate_share=round(float(np.sum(estimates[s].astype(np.float64) ** 2)) / mix_energy, 4))
            if row[stem]["true_share"] > 1e-4:
                row[stem].update(sdr=round(train.sdr(stems[s], estimates[s]), 2),
                                 mix=round(train.sdr(stems[s], mix), 2),
                                 ideal=round(train.sdr(stems[s], ideal[s]), 2))
                if stem in filters:
                    row[stem]["filter"] = round(train.sdr(stems[s], filters[stem]), 2)
        vocals = estimates[STEMS.index("vocals")].astype(np.float64)
        singing = stems[STEMS.index("vocals")].astype(np.float64)
        if row["vocals"]["true_share"] > 1e-4:
            # The part of the vocals stem that lines up with the true voice, as a share of it.
            row["vocals_carried"] = round(float(np.sum(vocals * singing)) / float(np.sum(singing ** 2)), 4)
        voice = parts.get("voicelike", np.zeros_like(mix))[..., :mix.shape[-1]].astype(np.float64)
        voice_energy = float(np.sum(voice ** 2))
        if voice_energy > 1e-4 * mix_energy:
            # The part of the vocals stem that lines up with the voice-like parts, as a share of them.
            row["voicelike_to_vocals"] = round(float(np.sum(vocals * voice)) / voice_energy, 4)
        rows.append(row)
        print(json.dumps(row), flush=True)
    summary = summarise(rows)
    print(json.dumps(summary, indent=1))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(model=os.path.basename(args.model), songs_folder=train.home_relative(args.songs),
                           every=args.every, offset=args.offset, seconds=args.seconds, songs=rows, summary=summary),
                      f, indent=1)


def summarise(rows):
    summary = {}
    for stem in STEMS:
        present = [r[stem] for r in rows if "sdr" in r[stem]]
        if not present:
            continue
        # The goal: a third of what the ideal ratio mask gains over the better of silence (0 dB) and the mix.
        gains = [p["sdr"] - max(0.0, p["mix"]) for p in present]
        ideal_gains = [p["ideal"] - max(0.0, p["mix"]) for p in present]
        entry = dict(songs=len(present), median_sdr=round(float(np.median([p["sdr"] for p in present])), 2),
                     median_mix_sdr=round(float(np.median([p["mix"] for p in present])), 2),
                     median_ideal_sdr=round(float(np.median([p["ideal"] for p in present])), 2),
                     median_gain_over_silence_or_mix=round(float(np.median(gains)), 2),
                     median_ideal_gain=round(float(np.median(ideal_gains)), 2))
        if "filter" in present[0]:
            entry["median_filter_sdr"] = round(float(np.median([p["filter"] for p in present])), 2)
            entry["songs_beating_the_filter"] = int(sum(p["sdr"] > p["filter"] for p in present))
        summary[stem] = entry
    leaks = [r["vocals"]["estimate_share"] for r in rows if "vocals_carried" not in r]
    if leaks:
        summary["vocals_share_of_mix_without_voice"] = dict(
            songs=len(leaks), median=round(float(np.median(leaks)), 4), highest=round(float(np.max(leaks)), 4))
    carried = [r["vocals_carried"] for r in rows if "vocals_carried" in r]
    if carried:
        summary["voice_carried_by_vocals"] = dict(songs=len(carried), median=round(float(np.median(carried)), 4),
                                                  lowest=round(float(np.min(carried)), 4))
    voicelike = [r["voicelike_to_vocals"] for r in rows if "voicelike_to_vocals" in r]
    if voicelike:
        summary["voicelike_parts_to_vocals"] = dict(songs=len(voicelike),
                                                    median=round(float(np.median(voicelike)), 4))
    return summary


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("render", help="render the check set")
    r.add_argument("--out", default=SONGS)
    r.add_argument("--seconds", type=int, default=60, help="the first seconds of every song")
    e = sub.add_parser("evaluate", help="score a model file on the check set")
    e.add_argument("--model", required=True)
    e.add_argument("--songs", default=SONGS)
    e.add_argument("--threads", type=int, default=4)
    e.add_argument("--every", type=int, default=1, help="every n-th song only (a quicker look)")
    e.add_argument("--offset", type=int, default=0, help="with --every: the first song taken")
    e.add_argument("--seconds", type=float, default=60.0, help="the first seconds of every song")
    e.add_argument("--json", help="write the figures here too")
    e.add_argument("--layers", type=int, help="the model's layers, where they differ from the record's (train.py --deepen)")
    m = sub.add_parser("merge", help="join the figures of evaluations of one model run side by side")
    m.add_argument("--json", required=True, help="the joined figures")
    m.add_argument("parts", nargs="+", help="outside.py evaluate --json files")
    args = p.parse_args()
    if args.command == "merge":
        merge(args)
    else:
        render(args) if args.command == "render" else evaluate(args)


def merge(args):
    parts = [json.load(open(path)) for path in args.parts]
    if len({(p["model"], p.get("songs_folder"), p.get("seconds")) for p in parts}) != 1:
        sys.exit("These figures are not of one model on one set of songs: %s." % ", ".join(args.parts))
    rows = sorted((r for p in parts for r in p["songs"]), key=lambda r: r["song"])
    summary = summarise(rows)
    print(json.dumps(summary, indent=1))
    with open(args.json, "w") as f:
        json.dump(dict(parts[0], every=None, offset=None, songs=rows, summary=summary), f, indent=1)


if __name__ == "__main__":
    main()
