#!/usr/bin/python3
"""Renders songs that resemble records, each of the four stems (bass, drums, vocals, other) on its own, the mix
being their exact sum.

Drums come from recorded kits (Hydrogen drum kits, the AVL drum soundfonts), soundfont kits and a synthesised
electronic kit, with kick energy down to 20 Hz. Bass from soundfont basses (finger, pick, slap, synth) and a
synthesised sub-bass, now and then overdriven. Other: guitars through an amp-style distortion and cabinet
(rock and metal), clean guitars, pianos, organs, pads, strings, brass. Vocals: synthesised and recorded
speech (festival's voices, espeak-ng, telephone-band prompts given a full-band top, words read by many
speakers) sung by rubberband, each syllable's vowel held through its note and pitched onto the melody with
vibrato and glides; a formant-synthesised singer; recorded and soundfont choirs; lead and backing voices. Every part
gets EQ, compression, room, echo and a place in the stereo field; the mix bus gets EQ and compression
(the same gain on every stem, so the stems still add up to the mix) and low rumble and DC carried by the
drums or the bass.

    dataset.py --split train --count 400 --seed 1 --jobs 3      (~/.cache/vizidazozi/stem-model/data/train)
    dataset.py --split heldout --count 18 --seed 5001            (~/.cache/vizidazozi/stem-eval/heldout)

Debian packages it reads: fluidsynth, fluid-soundfont-gm, musescore-general-soundfont, timgm6mb-soundfont,
hydrogen-drumkits, avldrums.lv2-soundfont, festival, festvox-us-slt-hts, festvox-kallpc16k, festvox-kdlpc16k,
festvox-czech-dita, festvox-suopuhe-lj, festvox-italp16k, festvox-itapc16k, espeak-ng, ktuberling-data,
asterisk-core-sounds-{en,es,fr,ru}-wav, sonic-pi-samples, lmms-common, rubberband-cli, python3-soundfile,
python3-scipy. train.py needs python3-torch and python3-onnx (libopenblas0-pthread and libjemalloc2 make it
several times faster).

The held-out split uses a soundfont, drum kits, voices and languages the training split never uses, and odd
tempos where the training uses even ones. Training songs are <index>.npy, float16 [4 stems, 2, samples];
held-out songs are folders <name>/{mix,bass,drums,vocals,other}.wav (float, stereo, 44100 Hz).
"""
import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings
import xml.etree.ElementTree as ET
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy import signal
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402
import studio  # noqa: E402
from generate import Track  # noqa: E402

RATE = 44100
STEMS = ("bass", "drums", "vocals", "other")
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "vizidazozi")
HYDROGEN = "/usr/share/hydrogen/data/drumkits"
FESTIVAL_VOICES = "/usr/share/festival/voices"
WORDS_FOLDER = "/usr/share/ktuberling/sounds"

SOURCES = {
    "train": dict(
        soundfonts=["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/MuseScore_General.sf3"],
        kits=["Audiophob", "BJA_Pacific", "ColomboAcousticDrumkit", "ElectricEmpireKit", "Millo-Drums_v.1",
              "Millo_MultiLayered2", "The Black Pearl 1.0", "VariBreaks", "rumpf_kit_z01_h2"],
        percussion=["Gimme A Hand 1.0", "circAfrique v4"],
        avl=["/usr/lib/lv2/avldrums.lv2/Black_Pearl_4_LV2.sf2", "/usr/lib/lv2/avldrums.lv2/Red_Zeppelin_4_LV2.sf2"],
        voices=["slt", "espeak", "espeak", "prompts", "formant", "choir", "words", "words", "diphone"],
        prompts=["en_US_f_Allison", "es_MX_f_Allison", "fr_CA_f_June"],
        diphones=["ked_diphone", "czech_dita", "suo_fi_lj_diphone", "lp_diphone", "pc_diphone"],
        word_languages=["ca", "da", "de", "el", "en", "es", "fi", "fr", "ga", "gl", "it", "lt", "nds", "nl", "nn", "pt",
                        "ro", "sl", "sr", "sv", "uk", "wa"],
        espeak=["en+f2", "en+f3", "en+f4", "en+m1", "en+m3", "en+m7", "en-us+f1", "en-us+m2", "de+f2", "de+m3",
                "fr+f1", "fr+m2", "es+f3", "es+m1", "it+f2", "it+m3", "pt+f1", "nl+m1", "pl+f4", "sv+m2"],
        tempo_split="train"),
    "heldout": dict(
        soundfonts=["/usr/share/sounds/sf2/TimGM6mb.sf2"],
        kits=["ForzeeStereo", "Millo_MultiLayered3", "HardElectro1"],
        percussion=[],
        avl=[],
        voices=["kal", "prompts", "choir"],
        prompts=["ru_RU_f_IvrvoiceRU"],
        diphones=[],
        word_languages=[],
        espeak=[],
        tempo_split="test"),
}

generate.STYLES.setdefault("metal", dict(
    tempo=(100, 180), swing=0.0,
    kick=["xxxxxxxxxxxxxxxx", "x.x.x.x.x.x.x.x.", "x..xx..xx..xx..x"],
    snare=["....x.......x...", "..x...x...x...x."],
    hat=["x.x.x.x.x.x.x.x.", "x...x...x...x..."], open=["................"]))
generate.STYLES.setdefault("halftime", dict(
    tempo=(70, 96), swing=0.0, kick=["x.....x...x.....", "x.x.......x....."],
    snare=["........x.......", "........x......g"], hat=["x.x.x.x.x.x.x.x.", "xxxxxxxxxxxxxxxx"],
    open=["................", "......x........."]))
ROCK = ("rock", "metal", "shuffle", "halftime", "breakbeat")


# ------------------------------------------------------------------------------------------ helpers

def notes_of(track):
    """(start, duration, key, velocity) of every note of a track."""
    on, out = {}, []
    for t, _, p in sorted(track.events, key=lambda e: (e[0], e[1])):
        kind = p[0] & 0xF0
        if kind == 0x90 and p[2] > 0:
            if p[1] in on:
                s, v = on.pop(p[1])
                out.append((s, t - s, p[1], v))
            on[p[1]] = (t, p[2])
        elif kind == 0x80 and p[1] in on:
            s, v = on.pop(p[1])
            out.append((s, t - s, p[1], v))
    out += [(s, 0.5, k, v) for k, (s, v) in on.items()]
    return sorted(out)


def moved(track, channel, bank=None, program=None):
    """A copy of a track's notes on another channel, with its own program."""
    copy = Track(channel)
    if program is not None:
        copy.program(0, bank, program)
    for t, order, p in track.events:
        if p[0] & 0xF0 in (0x80, 0x90, 0xE0):
            copy.events.append((t, order, bytes([(p[0] & 0xF0) | channel]) + p[1:]))
    return copy


def stereo(x):
    x = np.asarray(x, np.float32)
    return np.stack([x, x]) if x.ndim == 1 else x


def read_audio(path):
    import soundfile
    audio, rate = soundfile.read(path, dtype="float32", always_2d=True)
    audio = audio.T
    if rate != RATE:
        audio = signal.resample_poly(audio, RATE, rate, axis=1).astype(np.float32)
    return audio


def add_at(out, x, start):
    start = int(start)
    if start >= out.shape[-1]:
        return
    n = min(x.shape[-1], out.shape[-1] - start)
    out[..., start:start + n] += x[..., :n]


def fit(x, length):
    return x[..., :length] if x.shape[-1] >= length else np.pad(x, [(0, 0)] * (x.ndim - 1) + [(0, length - x.shape[-1])])


def normalised(x):
    return x / (np.abs(x).max() + 1e-9)


# -------------------------------------------------------------------------------------------- drums

_kits = {}


def kit(name):
    """A Hydrogen kit: role -> list of instruments, each a list of (low, high, gain, audio) velocity layers."""
    if name in _kits:
        return _kits[name]
    folder = os.path.join(HYDROGEN, name)
    root = ET.parse(os.path.join(folder, "drumkit.xml")).getroot()
    ns = re.match(r"\{.*\}", root.tag)
    ns = ns.group(0) if ns else ""
    roles = {}
    for inst in root.iter(ns + "instrument"):
        label = (inst.findtext(ns + "name") or "").lower()
        layers = []
        # Older kits name one file per instrument, newer ones velocity layers.
        for layer in list(inst.iter(ns + "layer")) or [inst]:
            path = os.path.join(folder, layer.findtext(ns + "filename") or "")
            if not os.path.isfile(path):
                continue
            try:
                audio = stereo(read_audio(path))
            except Exception:
                continue
            layers.append((float(layer.findtext(ns + "min") or 0), float(layer.findtext(ns + "max") or 1),
                           float(layer.findtext(ns + "gain") or 1), audio))
        if not layers:
            continue
        roles.setdefault(drum_role(label), []).append(layers)
    _kits[name] = roles
    return roles


def drum_role(label):
    if re.search(r"kick|bass ?drum|\bbd\b|cajon thump|djembe.*bass|dunun", label):
        return "kick"
    if re.search(r"hat|\bhh\b", label):
        return "open" if re.search(r"open|\bop\b|semi|swish|free", label) else "hat"
    if "clap" in label:
        return "clap"
    if re.search(r"stick|rim", label):
        return "stick"
    if re.search(r"snare|\bsd\b|cajon slap|djembe.*slap", label):
        return "snare"
    if "ride" in label or "bell" in label:
        return "ride"
    if re.search(r"crash|cymbal|splash|china", label):
        return "crash"
    if "tom" in label or "djembe" in label:
        return "tom"
    return "perc"


GM_ROLES = {35: "kick", 36: "kick", 37: "stick", 38: "snare", 40: "snare", 39: "clap", 42: "hat", 44: "hat",
            46: "open", 51: "ride", 53: "ride", 59: "ride", 49: "crash", 57: "crash", 52: "crash", 55: "crash",
            41: "tom", 43: "tom", 45: "tom", 47: "tom", 48: "tom", 50: "tom"}
FALLBACK = {"clap": "snare", "stick": "snare", "open": "hat", "ride": "hat", "crash": "ride", "tom": "snare",
            "perc": "hat", "hat": "perc"}


def sampled_drums(rng, roles, notes, length):
    """Plays drum notes through a sample kit: each GM key picks an instrument of its role, velocity a layer."""
    out = np.zeros((2, length), np.float32)
    choice = {}
    for start, _, key, velocity in notes:
        role = GM_ROLES.get(key, "perc")
        tried = role
        for _ in range(len(FALLBACK)):
            if tried in roles or tried not in FALLBACK:
                break
            tried = FALLBACK[tried]
        if tried not in roles:
            continue
        if key not in choice:
            options = roles[tried]
            choice[key] = options[(key * 7) % len(options)] if role == "tom" else options[int(rng.integers(len(options)))]
        layers = choice[key]
        v = velocity / 127
        fitting = [l for l in layers if l[0] <= v <= l[1] + 1e-6] or layers
        low, high, gain, audio = fitting[int(rng.integers(len(fitting)))]
        add_at(out, audio * gain * (0.35 + 0.65 * v), start * RATE)
    return out


def sub_kick(rng, notes, length):
    """An electronic kick with real sub-bass: a sine falling from ~120 Hz to 30-55 Hz, long decay."""
    out = np.zeros(length, np.float32)
    low, decay = rng.uniform(30, 55), rng.uniform(0.2, 0.9)
    n = int(decay * 2 * RATE)
    t = np.arange(n) / RATE
    freq = low + (rng.uniform(90, 180) - low) * np.exp(-t / rng.uniform(0.015, 0.05))
    hit = np.sin(2 * np.pi * np.cumsum(freq) / RATE) * np.exp(-t / decay)
    hit[:int(0.002 * RATE)] *= np.linspace(0, 1, int(0.002 * RATE))
    hit += 0.3 * rng.standard_normal(n) * np.exp(-t / 0.004)
    for start, _, key, velocity in notes:
        if key in (35, 36):
            add_at(out, hit * velocity / 127, start * RATE)
    return stereo(out)


def synth_drums(rng, notes, length):
    """A drum machine: sine kick, noise snare and claps, filtered-noise hats."""
    out = sub_kick(rng, notes, length)
    hat_n = int(0.25 * RATE)
    noise = rng.standard_normal(hat_n)
    hat = studio.filt(noise, "high", rng.uniform(6000, 9000))
    snare_n = int(0.3 * RATE)
    t = np.arange(snare_n) / RATE
    snare = studio.filt(rng.standard_normal(snare_n), "peak", 1800, 0.7, 6) * np.exp(-t / rng.uniform(0.05, 0.15))
    snare += np.sin(2 * np.pi * rng.uniform(160, 220) * t) * np.exp(-t / 0.04)
    th = np.arange(hat_n) / RATE
    for start, _, key, velocity in notes:
        role = GM_ROLES.get(key, "perc")
        v = velocity / 127
        if role in ("snare", "clap", "stick"):
            add_at(out, stereo(snare * 0.5 * v), start * RATE)
        elif role in ("hat", "open", "ride", "crash", "perc"):
            decay = {"hat": 0.03, "open": 0.2, "ride": 0.3, "crash": 0.6, "perc": 0.05}[role]
            add_at(out, stereo(hat * np.exp(-th / decay) * 0.25 * v), start * RATE)
        elif role == "tom":
            add_at(out, stereo(np.sin(2 * np.pi * (80 + 5 * (key - 40)) * th) * np.exp(-th / 0.15) * 0.5 * v),
                   start * RATE)
    return out


# --------------------------------------------------------------------------------------------- bass

def synth_bass(rng, notes, length):
    """A monophonic synth bass: saw/square and a sine sub, a low-pass that opens on each note, glides."""
    out = np.zeros(length, np.float32)
    shape = rng.choice(["saw", "square", "sine", "saw"])
    sub = rng.uniform(0.3, 1.0)
    glide = rng.uniform(0.0, 0.08) if rng.random() < 0.4 else 0.0
    cutoff = rng.uniform(300, 2500)
    previous = None
    for start, duration, key, velocity in notes:
        n = int((duration + 0.03) * RATE)
        t = np.arange(n) / RATE
        f0 = 440 * 2 ** ((key - 69) / 12)
        f = np.full(n, f0)
        if glide and previous:
            f = f0 + (previous - f0) * np.exp(-t / glide)
        phase = np.cumsum(f) / RATE
        if shape == "saw":
            osc = 2 * (phase % 1) - 1
        elif shape == "square":
            osc = np.sign(np.sin(2 * np.pi * phase))
        else:
            osc = np.sin(2 * np.pi * phase) + 0.3 * np.sin(4 * np.pi * phase)
        bright = studio.filt(osc, "low", cutoff * 3, 1.2)
        dark = studio.filt(osc, "low", cutoff, 1.0)
        env_f = np.exp(-t / rng.uniform(0.05, 0.3))
        tone = bright * env_f + dark * (1 - env_f) + sub * np.sin(2 * np.pi * phase)
        amp = np.minimum(t / 0.004, 1) * np.clip((duration + 0.03 - t) / 0.03, 0, 1)
        add_at(out, (tone * amp * velocity / 127).astype(np.float32), start * RATE)
        previous = f0
    return stereo(out)


# ------------------------------------------------------------------------------------------- others

def power_chords(track, rng, harmony, beat, bars, style):
    """A rhythm guitar: power chords (root, fifth, octave) in eighths or chugged sixteenths, palm-muted now and then."""
    step = beat / (4 if style == "metal" and rng.random() < 0.5 else 2)
    octave = int(rng.choice([2, 3]))
    for bar in range(bars):
        root = harmony.scale_key(harmony.degree(bar), octave)
        if root < 40:
            root += 12
        t, end = bar * 4 * beat, (bar + 1) * 4 * beat
        sustained = rng.random() < 0.25
        while t < end - 1e-6:
            length = (end - t) if sustained else step * 0.9
            for k in (0, 7, 12):
                track.note(t, length, root + k, rng.integers(85, 127))
            t = end if sustained else t + step


# ------------------------------------------------------------------------------------------- vocals

WORDS = ("la na oh yeah baby love night fire go home stay heart my you light away down sky rain hold me dream "
         "run time feel so never again tonight tell why the world is turning all we need dance with under "
         "stars come back to silver river ocean wild free burning slow summer").split()


def pitch_track(x, rate=RATE, hop=441):
    """f0 (Hz, 0 where unvoiced) every `hop` samples: normalised autocorrelation over 60-800 Hz."""
    frame = 2048
    lo, hi = int(rate / 800), int(rate / 60)
    count = max(1, (len(x) - frame) // hop + 1)
    x = np.pad(np.asarray(x, np.float32), (0, frame))
    frames = np.lib.stride_tricks.sliding_window_view(x, frame)[::hop][:count]
    frames = frames - frames.mean(axis=1, keepdims=True)
    energy = np.sum(frames ** 2, axis=1)
    ac = np.fft.irfft(np.abs(np.fft.rfft(frames, 2 * frame, axis=1)) ** 2, axis=1)[:, :hi + 1]
    ac = ac / np.maximum(ac[:, :1], 1e-12)
    best = np.max(ac[:, lo:hi], axis=1, keepdims=True)
    # The shortest lag at a peak nearly as strong as the best: the period, not a multiple of it.
    peaks = ((ac[:, lo:hi] >= ac[:, lo - 1:hi - 1]) & (ac[:, lo:hi] >= ac[:, lo + 1:hi + 1]) &
             (ac[:, lo:hi] >= 0.9 * best))
    lag = lo + np.argmax(peaks, axis=1)
    strength = ac[np.arange(count), lag]
    voiced = (strength > 0.45) & (energy > 1e-4 * energy.max())
    return np.where(voiced, rate / lag, 0.0)


def melody_contour(rng, notes, start, count, hop=441):
    """Target f0 every hop samples for the notes (start, duration, key) from `start` seconds: glides into notes,
    vibrato that grows after the onset, a small drift."""
    f = np.zeros(count)
    rate = rng.uniform(4.5, 6.5)
    depth = rng.uniform(0.15, 0.6)  # semitones
    glide = rng.uniform(0.03, 0.12)
    times = start + np.arange(count) * hop / RATE
    previous = None
    for s, d, key in notes:
        sel = (times >= s) & (times < s + d + 0.25)
        if not sel.any():
            continue
        t = times[sel] - s
        semis = np.full(t.shape, float(key))
        if previous is not None:
            semis += (previous - key) * np.exp(-t / glide)
        elif rng.random() < 0.5:
            semis -= rng.uniform(0.5, 2) * np.exp(-t / glide)
        semis += depth * np.minimum(np.maximum(t - 0.15, 0) / 0.3, 1) * np.sin(2 * np.pi * rate * t)
        f[sel] = 440 * 2 ** ((semis - 69) / 12)
        previous = key
    # Gaps between notes keep the last pitch, so a phrase is sung through.
    last = 0.0
    for i in range(count):
        if f[i] > 0:
            last = f[i]
        elif last:
            f[i] = last
    if not f.any():
        f[:] = 220
    f[f == 0] = f[f > 0][0]
    return f * 2 ** (rng.normal(0, 0.05, 1) / 12)


def voiced_runs(f0, shortest=3, bridge=2):
    """[first, end) frame ranges where f0 > 0 (the syllables' vowels and voiced consonants): gaps of up to
    `bridge` frames are closed, runs shorter than `shortest` frames dropped."""
    runs = []
    for i in np.flatnonzero(f0 > 0):
        if runs and i - runs[-1][1] <= bridge:
            runs[-1][1] = i + 1
        else:
            runs.append([i, i + 1])
    return [(a, b) for a, b in runs if b - a >= shortest]


def syllable_keys(runs, notes, hop, length, lead_most=0.2, tail_most=0.15):
    """Where speech goes in a sung phrase, as a singer places it: each voiced run starts on a note and is held
    to the note's end, the consonants between runs keep about their spoken length. Runs are spread evenly over
    the notes: with fewer runs than notes a vowel is held over several notes, with more several runs share one.
    `runs` are frame ranges of `hop` samples in speech of `length` samples; `notes` are (start, duration) in
    seconds from the phrase's first note. Returns the first and end input samples to keep (up to `lead_most`
    of consonant before the first run, `tail_most` after the last), the key frames (input sample from the
    first kept one, output sample), rising in both, and the output's length. The first note starts at the
    output sample `keys[0][1]`."""
    groups = {}
    for i, run in enumerate(runs):
        groups.setdefault(i * len(notes) // len(runs), []).append(i)
    first_notes = sorted(groups)
    first_in = max(0, runs[0][0] * hop - int(lead_most * RATE))
    end_in = min(length, runs[-1][1] * hop + int(tail_most * RATE))
    lead = runs[0][0] * hop - first_in
    keys = []
    for g, note in enumerate(first_notes):
        last_note = first_notes[g + 1] - 1 if g + 1 < len(first_notes) else len(notes) - 1
        a, b = runs[groups[note][0]][0] * hop, runs[groups[note][-1]][1] * hop
        after = (runs[groups[note][-1] + 1][0] * hop if groups[note][-1] + 1 < len(runs) else end_in) - b
        span_start, span_end = notes[note][0], notes[last_note][0] + notes[last_note][1]
        tail = float(np.clip(after / RATE, 0.01, max(0.01, min(tail_most, 0.3 * (span_end - span_start)))))
        keys.append((a - first_in, lead + int(span_start * RATE)))
        keys.append((b - first_in, lead + int((span_end - tail) * RATE)))
    # The last consonant at its spoken length; a note too short for its syllable squeezes it.
    out_length = keys[-1][1] + end_in - runs[-1][1] * hop
    rising = [keys[0]]
    for k_in, k_out in keys[1:]:
        if rising[-1][0] < k_in < end_in - first_in and rising[-1][1] < k_out < out_length:
            rising.append((k_in, k_out))
    return first_in, end_in, rising, out_length


def rubberband(args, audio, workdir):
    """Audio through the rubberband program (formants kept); None when it fails."""
    src, out = os.path.join(workdir, "rb-in.wav"), os.path.join(workdir, "rb-out.wav")
    wavfile.write(src, RATE, audio.astype(np.float32))
    if subprocess.run(["rubberband", "-q", "-F"] + args + [src, out], capture_output=True, timeout=300).returncode:
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        _, result = wavfile.read(out)
    result = result.astype(np.float32)
    return result.mean(axis=1) if result.ndim == 2 else result


def sing(rng, speech, notes, start, workdir, hop=441):
    """Sings speech on the notes (start, duration, key) of a phrase from `start` seconds: its voiced runs are
    stretched over the notes by a time map (syllable_keys), then every 10 ms its pitch is scaled to the melody's
    (glides and vibrato) by a frequency map. Returns the sung audio and how many samples of it come before the
    phrase's first note (its first consonant), or None."""
    if len(speech) < RATE * 0.2:
        return None
    speech = normalised(speech) * 0.9
    runs = voiced_runs(pitch_track(speech, hop=hop))
    if not runs:
        return None
    first_in, end_in, keys, out_length = syllable_keys(runs, [(s - start, d) for s, d, _ in notes], hop, len(speech))
    speech = speech[first_in:end_in]
    timemap = os.path.join(workdir, "time.map")
    with open(timemap, "w") as f:
        f.writelines("%d %d\n" % key for key in keys)
    held = rubberband(["--duration", "%.6f" % (out_length / RATE), "--timemap", timemap], speech, workdir)
    if held is None or len(held) < hop * 3:
        return None
    lead = keys[0][1]
    f0 = pitch_track(held, hop=hop)
    voiced = f0 > 0
    if voiced.sum() < 3:
        return None
    idx = np.arange(len(f0))
    f0 = signal.medfilt(np.interp(idx, idx[voiced], f0[voiced]), 5)
    target = melody_contour(rng, notes, start - lead / RATE, len(f0), hop)
    freqmap = os.path.join(workdir, "freq.map")
    with open(freqmap, "w") as f:
        f.writelines("%d %.5f\n" % (i * hop, m) for i, m in enumerate(np.clip(target / f0, 0.25, 4.0)))
    sung = rubberband(["--time", "1", "--freqmap", freqmap], held, workdir)
    return None if sung is None else (sung, lead)


def full_band_top(rng, x):
    """Telephone-band speech (up to 4 kHz) given highs: harmonics of its upper band made by a soft clipper,
    and breath noise that follows its envelope."""
    upper = studio.filt(x, "high", 1500)
    harmonics = studio.filt(np.tanh(4 * upper / (np.abs(upper).max() + 1e-9)), "high", 3600, 0.7)
    env = studio.filt(np.abs(x), "low", 30)
    breath = studio.filt(rng.standard_normal(len(x)).astype(np.float32), "high", 5000) * env
    top = harmonics * studio.rms(x) / (studio.rms(harmonics) + 1e-9) * rng.uniform(0.1, 0.3)
    top += breath * studio.rms(x) / (studio.rms(breath) + 1e-9) * rng.uniform(0.03, 0.12)
    return x + top


def speech_of(kind, rng, sources, words, workdir):
    """One phrase of speech at 44100 Hz (mono) from festival, espeak-ng, recorded prompts or recorded words."""
    path = os.path.join(workdir, "say.wav")
    if kind in ("slt", "kal", "diphone"):
        voice = {"slt": "(voice_cmu_us_slt_arctic_hts)", "kal": "(voice_kal_diphone)"}.get(kind)
        voice = voice or "(voice_%s)" % rng.choice(sources["diphones"])
        text = os.path.join(workdir, "say.txt")
        with open(text, "w") as f:
            f.write(words + "\n")
        subprocess.run(["text2wave", "-eval", voice, "-o", path, text], check=True, capture_output=True, timeout=120)
    elif kind == "espeak":
        subprocess.run(["espeak-ng", "-v", str(rng.choice(sources["espeak"])), "-p", str(int(rng.integers(30, 70))),
                        "-s", str(int(rng.integers(110, 170))), "-w", path, words],
                       check=True, capture_output=True, timeout=60)
    elif kind == "prompts":
        language = str(rng.choice(sources["prompts"]))
        files = prompt_files(language)
        pieces = [read_audio(files[int(rng.integers(len(files)))]).mean(axis=0) for _ in range(int(rng.integers(1, 3)))]
        return full_band_top(rng, np.concatenate(pieces).astype(np.float32))
    elif kind == "words":
        return spoken_words(rng, str(rng.choice(sources["word_languages"])), len(words.split()))
    rate, audio = wavfile.read(path)
    audio = audio.astype(np.float32)
    if audio.ndim == 2:
        audio = audio.mean(axis=1)
    audio /= np.abs(audio).max() + 1e-9
    return signal.resample_poly(audio, RATE, rate).astype(np.float32)


_prompts = {}


def prompt_files(language):
    if language not in _prompts:
        files = sorted(glob.glob("/usr/share/asterisk/sounds/%s/**/*.wav" % language, recursive=True))
        # Long prompts: at least a second and a half of speech.
        _prompts[language] = [f for f in files if os.path.getsize(f) > 8000 * 2 * 1.5] or files
    return _prompts[language]


_words = {}


def spoken_words(rng, language, count):
    """`count` recorded words of one speaker (KTuberling's words of a language, each read by one person), their
    silences trimmed, in a row with short pauses."""
    if language not in _words:
        _words[language] = sorted(f for f in glob.glob(os.path.join(WORDS_FOLDER, language, "*.*"))
                                  if f.endswith((".ogg", ".opus", ".wav")))
    files = _words[language]
    pieces = []
    for i in rng.integers(len(files), size=max(1, count)):
        x = read_audio(files[i]).mean(axis=0)
        loud = np.flatnonzero(studio.filt(np.abs(x), "low", 30) > 0.05 * np.abs(x).max())
        if len(loud):
            pieces += [x[loud[0]:loud[-1] + 1], np.zeros(int(rng.uniform(0.03, 0.15) * RATE), np.float32)]
    return np.concatenate(pieces).astype(np.float32) if pieces else np.zeros(0, np.float32)


_choirs = None


def choir_samples():
    """Recorded choir and vocal samples of the Debian sample packages."""
    global _choirs
    if _choirs is None:
        found = []
        for pattern in ("/usr/share/sonic-pi/samples/ambi_choir*", "/usr/share/lmms/samples/**/*choir*",
                        "/usr/share/lmms/samples/**/*vocal*", "/usr/share/lmms/samples/**/*ahh*"):
            found += glob.glob(pattern, recursive=True)
        _choirs = sorted(f for f in set(found) if "bell" not in os.path.basename(f))
    return _choirs


def sampled_choir(rng, notes, length, workdir):
    """A recorded vocal sample played on the melody by resampling, its own pitch measured first."""
    files = choir_samples()
    if not files:
        return None
    sample = read_audio(files[int(rng.integers(len(files)))]).mean(axis=0)
    f0 = pitch_track(sample)
    base = float(np.median(f0[f0 > 0])) if (f0 > 0).any() else 220.0
    out = np.zeros(length, np.float32)
    for start, duration, key in notes:
        target = 440 * 2 ** ((key - 69) / 12)
        speed = target / base
        n = int(min(duration + 0.2, len(sample) / speed / RATE) * RATE)
        pos = np.arange(n) * speed
        pos = pos[pos < len(sample) - 1]
        note = np.interp(pos, np.arange(len(sample)), sample)
        fade = min(len(note), int(0.05 * RATE))
        if fade > 1:
            note[-fade:] *= np.linspace(1, 0, fade)
        add_at(out, note.astype(np.float32), start * RATE)
    return out


def vocal_line(rng, kind, sources, notes, beat, length, workdir):
    """A mono vocal track of `length` samples singing the notes, phrase by phrase."""
    if kind == "formant":
        return generate.formant_singer(rng, notes, length)
    if kind == "choir":
        return sampled_choir(rng, notes, length, workdir)
    out = np.zeros(length, np.float32)
    # Phrases: runs of notes with no gap longer than a beat.
    phrases, current = [], []
    for n in notes:
        if current and n[0] - (current[-1][0] + current[-1][1]) > beat:
            phrases.append(current)
            current = []
        current.append(n)
    if current:
        phrases.append(current)
    for phrase in phrases:
        start = phrase[0][0]
        duration = phrase[-1][0] + phrase[-1][1] - start
        if start * RATE >= length or duration < 0.3:
            continue
        words = " ".join(rng.choice(WORDS, size=max(2, len(phrase) // 2)))
        try:
            speech = speech_of(kind, rng, sources, words, workdir)
            sung = sing(rng, speech, [n[:3] for n in phrase], start, workdir)
        except (subprocess.SubprocessError, OSError, ValueError):
            sung = None
        if sung is None:
            continue
        sung, lead = sung
        sung = sung[:lead + int((duration + 0.3) * RATE)]
        fade = min(len(sung), int(0.03 * RATE))
        sung[-fade:] *= np.linspace(1, 0, fade)
        add_at(out, sung[max(0, lead - int(start * RATE)):], max(0, int(start * RATE) - lead))
    return out if np.abs(out).max() > 0 else None


def harmony_notes(notes, harmony, step):
    """The melody moved by `step` scale degrees (a third above, say): a backing voice."""
    out = []
    for s, d, key in notes:
        pc = (key - harmony.root) % 12
        degree = min(range(7), key=lambda i: abs(harmony.scale[i] - pc))
        octave = (key - harmony.root) // 12 - 1
        out.append((s, d, harmony.scale_key(degree + step, octave)))
    return out


# --------------------------------------------------------------------------------------------- songs

def compose(split, index, seed, seconds):
    """The song's plan: style, tempo, harmony, the MIDI tracks to render and the choices of every source."""
    src = SOURCES[split]
    rng = np.random.default_rng([seed, index, 11])
    style = str(rng.choice(list(generate.STYLES) + list(ROCK)))
    tempo = generate.choose_tempo(src["tempo_split"], style, rng)
    beat = 60.0 / tempo
    bars = int(np.ceil(seconds / (4 * beat))) + 1
    harmony = generate.Harmony(rng)
    soundfont = src["soundfonts"][index % len(src["soundfonts"])]
    plan = dict(index=index, style=style, tempo=tempo, soundfont=os.path.basename(soundfont))

    drums = Track(9)
    generate.compose_drums(drums, rng, style if style in generate.STYLES else "rock", beat, bars, soundfont)
    choices = ["soundfont"] + ["kit"] * 3 * bool(src["kits"]) + ["avl"] * 2 * bool(src["avl"]) + ["machine"]
    plan["drums"] = str(rng.choice(choices))
    if plan["drums"] == "kit":
        plan["kit"] = str(rng.choice(src["kits"]))
    if plan["drums"] == "avl":
        plan["avl"] = str(rng.choice(src["avl"]))
    plan["sub_kick"] = bool(rng.random() < (0.6 if style in ("hiphop", "disco", "halftime") else 0.2))
    plan["percussion"] = str(rng.choice(src["percussion"])) if src["percussion"] and rng.random() < 0.2 else None

    bass = Track(0)
    generate.compose_bass(bass, rng, harmony, beat, bars)
    plan["bass"] = str(rng.choice(["soundfont", "soundfont", "synth"]))
    program = int(rng.choice([32, 33, 33, 34, 34, 35, 36, 37, 38, 39]))
    bass = moved(bass, 0, 0, program)
    plan["bass_program"] = program
    plan["bass_drive"] = float(rng.uniform(6, 24)) if rng.random() < (0.5 if style in ROCK else 0.15) else 0.0

    others = []
    rock = style in ROCK and rng.random() < 0.8
    plan["guitars"] = "distorted" if rock else ("clean" if rng.random() < 0.4 else "none")
    if plan["guitars"] != "none":
        guitar = Track(1)
        program = int(rng.choice([27, 28, 29, 30]) if rock else rng.choice([24, 25, 26, 27]))
        guitar.program(0, 0, program)
        if rock:
            power_chords(guitar, rng, harmony, beat, bars, style)
        else:
            generate.compose_chords(guitar, rng, harmony, beat, bars)
            guitar = moved(guitar, 1, 0, program)
        others.append(("guitar", guitar))
    if rng.random() < 0.75:
        chords = Track(2)
        generate.compose_chords(chords, rng, harmony, beat, bars)
        others.append(("keys", chords))
    if rng.random() < 0.5:
        lead = Track(3)
        generate.compose_lead(lead, rng, harmony, beat, bars)
        others.append(("lead", lead))
    if not others or rng.random() < 0.3:
        pad = Track(4)
        pad.program(0, 0, int(rng.choice([48, 49, 50, 61, 62, 89, 90, 91, 16, 19, 52 + 0 * 89])))
        for bar in range(bars):
            for k in harmony.chord(bar, int(rng.choice([3, 4]))):
                pad.note(bar * 4 * beat, 4 * beat * 0.98, k, rng.integers(50, 90))
        others.append(("pad", pad))

    plan["vocals"] = str(rng.choice(src["voices"])) if rng.random() < 0.85 else "none"
    notes = generate.compose_melody(rng, harmony, beat, bars, int(rng.choice([3, 4, 4])), 0.3)
    plan["backing"] = plan["vocals"] != "none" and rng.random() < 0.4
    plan["soundfont_choir"] = plan["vocals"] != "none" and rng.random() < 0.15
    return rng, plan, dict(drums=drums, bass=bass, others=others, notes=notes, harmony=harmony, beat=beat,
                           bars=bars, soundfont=soundfont, sources=src)


def render_song(split, index, seed, seconds, workdir, shared):
    """One song: the four stems [4, 2, samples], float32, and its plan."""
    rng, plan, p = compose(split, index, seed, seconds)
    length = int(seconds * RATE)
    beat = p["beat"]
    soundfont = p["soundfont"]
    drum_notes = notes_of(p["drums"])

    # The soundfont parts, rendered together.
    parts, names = [], []
    if plan["drums"] == "soundfont":
        parts.append([p["drums"]]); names.append("drums")
    if plan["bass"] == "soundfont":
        parts.append([p["bass"]]); names.append("bass")
    for name, track in p["others"]:
        parts.append([track]); names.append(name)
    choir_track = None
    if plan["soundfont_choir"]:
        choir_track = Track(5)
        choir_track.program(0, 0, int(rng.choice([52, 53, 54])))
        for s, d, k in harmony_notes(p["notes"], p["harmony"], 2):
            choir_track.note(s, d, k, rng.integers(60, 100))
        parts.append([choir_track]); names.append("choir")
    rendered = dict(zip(names, generate.render_parts(parts, soundfont, seconds, rng, workdir))) if parts else {}
    if plan["drums"] == "avl":
        [audio] = generate.render_parts([[moved(p["drums"], 0, 0, 0)]], plan["avl"], seconds, rng, workdir)
        rendered["drums"] = audio

    # Drums.
    if plan["drums"] == "kit":
        drums = sampled_drums(rng, kit(plan["kit"]), drum_notes, length)
    elif plan["drums"] == "machine":
        drums = synth_drums(rng, drum_notes, length)
    else:
        drums = rendered["drums"]
    drums = normalised(drums)
    if plan["sub_kick"]:
        drums = drums + normalised(sub_kick(rng, drum_notes, length)) * rng.uniform(0.5, 1.2)
    if plan["percussion"]:
        extra = [n for n in drum_notes if GM_ROLES.get(n[2]) in ("hat", "perc")]
        drums = drums + normalised(sampled_drums(rng, kit(plan["percussion"]), extra, length)) * 0.4
    drums = studio.channel_strip(rng, drums, None, beat, space=0.6, spread=0.1, comp=0.8)
    if rng.random() < 0.5:  # kick weight: a low shelf that reaches 20 Hz
        drums = studio.filt(drums, "lowshelf", rng.uniform(50, 90), 0.7, rng.uniform(2, 8))

    # Bass.
    if plan["bass"] == "synth":
        bass = synth_bass(rng, [(s, d, k, v) for s, d, k, v in notes_of(p["bass"])], length)
    else:
        bass = rendered["bass"]
    bass = normalised(bass)
    if plan["bass_drive"]:
        bass = studio.filt(studio.distort(rng, bass, plan["bass_drive"]), "low", rng.uniform(2500, 6000))
    bass = studio.channel_strip(rng, bass, None, beat, space=0.2, spread=0.05, comp=0.9)

    # Other.
    other = np.zeros((2, length), np.float32)
    for name, _ in p["others"]:
        x = normalised(rendered[name])
        if name == "guitar" and plan["guitars"] == "distorted":
            left = studio.amp(rng, x, heavy=plan["style"] == "metal" or rng.random() < 0.5)
            x = np.stack([left[0], studio.haas(rng, left)[1]]) if rng.random() < 0.7 else left
        elif name == "guitar" and rng.random() < 0.3:
            x = studio.amp(rng, x, heavy=False)
        x = studio.channel_strip(rng, normalised(x), rng.uniform(60, 150), beat, spread=0.8)
        other += normalised(x) * 10 ** (rng.uniform(-8, 0) / 20)

    # Vocals.
    vocals = np.zeros((2, length), np.float32)
    if plan["vocals"] != "none":
        lead = vocal_line(rng, plan["vocals"], p["sources"], p["notes"], beat, length, workdir)
        if lead is None and plan["vocals"] != "formant":
            lead = generate.formant_singer(rng, p["notes"], length)
            plan["vocals"] = "formant"
        lead = studio.filt(lead, "high", rng.uniform(70, 140))
        vocals += studio.channel_strip(rng, stereo(normalised(lead)), None, beat, space=1.4, spread=0.1, comp=0.9)
        if plan["backing"]:
            notes = harmony_notes(p["notes"], p["harmony"], int(rng.choice([2, -3, 4])))
            back = vocal_line(rng, plan["vocals"], p["sources"], notes, beat, length, workdir)
            if back is not None:
                back = studio.filt(back, "high", 150)
                vocals += studio.channel_strip(rng, stereo(normalised(back)), None, beat, spread=0.9) * rng.uniform(0.2, 0.5)
        if choir_track is not None:
            choir = studio.filt(normalised(rendered["choir"]), "high", 120)
            vocals += studio.channel_strip(rng, choir, None, beat, spread=0.6) * rng.uniform(0.2, 0.5)

    stems = [bass, drums, vocals, other]
    if split == "heldout":
        if index % 9 == 4:
            stems[2][:] = 0
            plan["vocals"] = "none"
        if index % 9 == 7:
            stems[0][:] = 0
            plan["bass"] = "none"
    if plan["vocals"] == "none":
        stems[2][:] = 0
    return master(rng, stems, beat, plan), plan


def master(rng, stems, beat, plan):
    """Levels, then the mix bus: EQ and compression computed on the mix and applied to every stem alike, so the
    stems still add up to it; rumble and DC ride on the drums or the bass."""
    levels = {"bass": (-14, -4), "drums": (-12, -3), "vocals": (-13, -2), "other": (-14, -3)}
    out = np.zeros((4, 2, stems[0].shape[1]), np.float32)
    for i, name in enumerate(STEMS):
        r = studio.rms(stems[i])
        if r > 1e-7:
            out[i] = stems[i] / r * 0.1 * 10 ** (rng.uniform(*levels[name]) / 20)
    carrier = int(rng.choice([0, 1])) if out[0].any() else 1
    if rng.random() < 0.5:
        n = out.shape[2]
        rumble = studio.filt(studio.filt(rng.standard_normal((2, n)).astype(np.float32), "low", rng.uniform(8, 30)),
                             "low", rng.uniform(10, 30))
        rumble *= studio.rms(out.sum(axis=0)) / (studio.rms(rumble) + 1e-9) * 10 ** (rng.uniform(-40, -18) / 20)
        out[carrier] += rumble
        plan["rumble"] = STEMS[carrier]
    if rng.random() < 0.3:
        out[carrier] += rng.uniform(-0.01, 0.01)
    mix = out.sum(axis=0)
    if rng.random() < 0.7:
        b, a = studio.biquad("peak", rng.uniform(100, 6000), rng.uniform(0.5, 2), rng.uniform(-3, 3))
        out = signal.lfilter(b, a, out, axis=-1).astype(np.float32)
        mix = out.sum(axis=0)
    if rng.random() < 0.7:
        out *= studio.compression_gain(mix, rng, threshold_db=rng.uniform(2, 10), ratio=rng.uniform(1.5, 4))
    peak = np.abs(out.sum(axis=0)).max()
    out *= 10 ** (rng.uniform(-6, -0.5) / 20) / (peak + 1e-9)
    return out


def song_task(args):
    split, index, seed, seconds, out_dir = args
    workdir = tempfile.mkdtemp(prefix="vzsong")
    try:
        stems, plan = render_song(split, index, seed, seconds, workdir, None)
    except Exception as e:  # one bad song must not stop the set
        return index, None, dict(index=index, error=repr(e))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    write_song(split, out_dir, index, stems)
    return index, True, plan


def write_song(split, out_dir, index, stems):
    if split == "train":
        path = os.path.join(out_dir, "%05d.npy" % index)
        np.save(path + ".part.npy", stems.astype(np.float16))
        os.replace(path + ".part.npy", path)
        return
    folder = os.path.join(out_dir, "song%02d" % index)
    os.makedirs(folder, exist_ok=True)
    for name, audio in [("mix", stems.sum(axis=0))] + list(zip(STEMS, stems)):
        wavfile.write(os.path.join(folder, name + ".wav"), RATE, np.ascontiguousarray(audio.T.astype(np.float32)))


DIPHONE_PACKAGES = {"ked_diphone": "festvox-kdlpc16k", "czech_dita": "festvox-czech-dita",
                    "suo_fi_lj_diphone": "festvox-suopuhe-lj", "lp_diphone": "festvox-italp16k",
                    "pc_diphone": "festvox-itapc16k"}
PROGRAMS = {"fluidsynth": "fluidsynth", "espeak-ng": "espeak-ng", "text2wave": "festival", "rubberband": "rubberband-cli"}


def missing_inputs(split):
    """The files and programs this split renders from that are not here, each with its Debian package."""
    src, missing = SOURCES[split], []
    for path in src["soundfonts"] + src["avl"]:
        if not os.path.exists(path):
            missing.append(path)
    for name in src["kits"] + src["percussion"]:
        if not os.path.isdir(os.path.join(HYDROGEN, name)):
            missing.append(os.path.join(HYDROGEN, name) + " (hydrogen-drumkits)")
    for program, package in PROGRAMS.items():
        if shutil.which(program) is None:
            missing.append("%s (%s)" % (program, package))
    for voice in src["diphones"]:
        if not glob.glob(os.path.join(FESTIVAL_VOICES, "*", voice)):
            missing.append("festival's voice %s (%s)" % (voice, DIPHONE_PACKAGES[voice]))
    for language in src["word_languages"]:
        if not any(f.endswith((".ogg", ".opus", ".wav")) for f in glob.glob(os.path.join(WORDS_FOLDER, language, "*"))):
            missing.append(os.path.join(WORDS_FOLDER, language) + " (ktuberling-data)")
    return missing


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--split", choices=["train", "heldout"], default="train")
    p.add_argument("--out")
    p.add_argument("--count", type=int, default=100)
    p.add_argument("--first", type=int, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--jobs", type=int, default=3)
    args = p.parse_args()
    out_dir = args.out or (os.path.join(CACHE, "stem-model", "data", "train") if args.split == "train"
                           else os.path.join(CACHE, "stem-eval", "heldout"))
    os.makedirs(out_dir, exist_ok=True)
    todo = [i for i in range(args.first, args.first + args.count)
            if not os.path.exists(os.path.join(out_dir, "%05d.npy" % i if args.split == "train" else "song%02d/mix.wav" % i))]
    tasks = [(args.split, i, args.seed, args.seconds, out_dir) for i in todo]
    missing = missing_inputs(args.split)
    if missing:
        sys.exit("The %s songs cannot be rendered without: %s. tools/deps.sh stem-model installs them."
                 % (args.split, "; ".join(missing)))
    failures = []
    with ProcessPoolExecutor(max_workers=args.jobs) as pool, open(os.path.join(out_dir, "plans.jsonl"), "a") as log:
        for index, ok, plan in pool.map(song_task, tasks):
            log.write(json.dumps(plan) + "\n")
            log.flush()
            print(args.split, index, json.dumps(plan), flush=True)
            if not ok:
                failures.append(plan["error"])
    if tasks and len(failures) == len(tasks):
        sys.exit("Every song failed; the first failure: %s" % failures[0])
    if failures:
        print("%d of %d songs failed" % (len(failures), len(tasks)), file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
