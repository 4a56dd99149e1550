#!/usr/bin/python3
"""Renders short multitrack songs whose stems (bass, drums, vocals, other) are known exactly.

Every part is composed here from a seed: drum grooves in several styles, bass lines, chords and pads,
lead lines, a vocal part (a formant-synthesised singer or espeak-ng phrases) and a General MIDI choir or
voice patch on the melody, which is an instrument like the pads and so part of other. Each stem is rendered
on its own through fluidsynth, then given its own level, EQ and stereo placement; the mix is the exact sum
of the four stems.

    generate.py --out DIR --split train --count 200 --seed 1 --jobs 3
    generate.py --fixture mix.wav --seed 7 --seconds 4      (one held-out song: mix.wav and mix.<stem>.wav)

Each song of a split is DIR/<index>.npy: int16 [4 stems, 2 channels, samples] at 44100 Hz.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy import signal
from scipy.io import wavfile

RATE = 44100
STEMS = ("bass", "drums", "vocals", "other")

# The held-out split uses a soundfont, seeds and tempos the training never sees.
SOUNDFONTS = {
    "train": ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/MuseScore_General_Full.sf3"],
    "test": ["/usr/share/sounds/sf2/TimGM6mb.sf2"],
}

# ---------------------------------------------------------------------------------------------- MIDI


def _vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


TICKS = 480


class Track:
    """Events in seconds on one channel; written at a fixed tempo of 120 bpm so seconds map to ticks."""

    def __init__(self, channel):
        self.channel = channel
        self.events = []  # (seconds, order, bytes)

    def control(self, t, number, value):
        self.events.append((t, 0, bytes([0xB0 | self.channel, number, int(np.clip(value, 0, 127))])))

    def program(self, t, bank, program):
        self.control(t, 0, bank >> 7 if bank >= 128 else 0)
        self.control(t, 32, 0)
        self.events.append((t, 0, bytes([0xC0 | self.channel, program & 0x7F])))

    def bend(self, t, value):  # value -1..1 of the bend range
        v = int(np.clip(8192 + value * 8191, 0, 16383))
        self.events.append((t, 1, bytes([0xE0 | self.channel, v & 0x7F, v >> 7])))

    def note(self, t, duration, key, velocity):
        if not 0 <= key <= 127 or duration <= 0:
            return
        velocity = int(np.clip(velocity, 1, 127))
        self.events.append((t, 2, bytes([0x90 | self.channel, key, velocity])))
        self.events.append((t + duration, 1, bytes([0x80 | self.channel, key, 0])))

    def chunk(self):
        data = bytearray()
        last = 0
        for t, _, payload in sorted(self.events, key=lambda e: (e[0], e[1])):
            tick = max(0, int(round(t * 2 * TICKS)))  # 120 bpm: one beat is half a second
            data += _vlq(tick - last) + payload
            last = tick
        data += _vlq(0) + b"\xFF\x2F\x00"
        return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def write_midi(path, tracks):
    tempo = b"\x00\xFF\x51\x03\x07\xA1\x20\x00\xFF\x2F\x00"  # 500000 us per beat
    out = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks) + 1, TICKS)
    out += b"MTrk" + struct.pack(">I", len(tempo)) + tempo
    for t in tracks:
        out += t.chunk()
    with open(path, "wb") as f:
        f.write(out)


# ---------------------------------------------------------------------------------------- soundfonts

_presets = {}


def presets(soundfont):
    """The (bank, program) pairs a soundfont holds, read from fluidsynth's own listing."""
    if soundfont not in _presets:
        out = subprocess.run(["fluidsynth", "-n", "-q", "-a", "file", "-o", "audio.file.name=" + os.devnull, soundfont],
                             input="inst 1\nquit\n", capture_output=True, text=True, timeout=120).stdout
        found = set()
        for line in out.splitlines():
            head = line.strip().split(" ", 1)[0]
            if "-" in head:
                bank, _, program = head.partition("-")
                if bank.isdigit() and program.isdigit():
                    found.add((int(bank), int(program)))
        _presets[soundfont] = found
    return _presets[soundfont]


GAP = 4.0  # seconds of silence between two parts in one render, so reverb tails do not reach the next


def render_parts(parts, soundfont, seconds, rng, workdir):
    """Renders every part (a list of tracks) in one fluidsynth run, one after another with resets and a gap
    between them, since loading a soundfont takes far longer than rendering a part. Returns one stereo array
    per part, each `seconds` long."""
    span = seconds + GAP
    merged = {}
    for i, tracks in enumerate(parts):
        offset = i * span + GAP
        for track in tracks:
            into = merged.setdefault(track.channel, Track(track.channel))
            # Notes that would start after the part's end are dropped; notes still sounding are ended there.
            into.events += [(min(t, seconds) + offset, order, payload) for t, order, payload in track.events
                            if t < seconds or payload[0] & 0xF0 == 0x80]
    resets = Track(15)
    for i in range(len(parts)):
        for channel in range(16):
            t = i * span + GAP - 0.5
            resets.events += [(t, 0, bytes([0xB0 | channel, 123, 0])), (t, 0, bytes([0xB0 | channel, 121, 0]))]
    mid = os.path.join(workdir, "parts.mid")
    wav = os.path.join(workdir, "parts.wav")
    write_midi(mid, [resets] + list(merged.values()))
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "1", "-C", "1", "-r", str(RATE), "-g", "0.6", "-O", "float",
                    "-T", "wav", "-F", wav,
                    "-o", "synth.reverb.room-size=%.3f" % rng.uniform(0.1, 0.8),
                    "-o", "synth.reverb.damp=%.3f" % rng.uniform(0.1, 0.6),
                    "-o", "synth.reverb.level=%.3f" % rng.uniform(0.3, 0.9),
                    "-o", "synth.polyphony=256", soundfont, mid],
                   check=True, capture_output=True, timeout=3600)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)  # fluidsynth's float files carry a "fact" chunk
        _, audio = wavfile.read(wav)
    os.remove(wav)
    audio = audio.astype(np.float32).T
    if audio.ndim == 1:
        audio = np.stack([audio, audio])
    length = int(seconds * RATE)
    out = []
    for i in range(len(parts)):
        start = int(round((i * span + GAP) * RATE))
        out.append(fit_length(audio[:, start:start + length], length))
    return out


def fit_length(audio, length):
    if audio.shape[1] >= length:
        return audio[:, :length]
    return np.pad(audio, ((0, 0), (0, length - audio.shape[1])))


# ------------------------------------------------------------------------------------------- harmony

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
DORIAN = [0, 2, 3, 5, 7, 9, 10]
PROGRESSIONS = [[0, 4, 5, 3], [0, 5, 3, 4], [0, 3, 4, 4], [5, 3, 0, 4], [0, 0, 3, 4], [1, 4, 0, 0],
                [0, 6, 5, 4], [0, 3, 0, 4], [5, 4, 3, 4], [0, 2, 3, 4]]


class Harmony:
    def __init__(self, rng):
        self.root = int(rng.integers(0, 12))
        self.scale = [MAJOR, MINOR, DORIAN][int(rng.choice(3, p=[0.5, 0.35, 0.15]))]
        self.progression = PROGRESSIONS[int(rng.integers(len(PROGRESSIONS)))]
        self.bars_per_chord = int(rng.choice([1, 1, 2]))

    def degree(self, bar):
        return self.progression[(bar // self.bars_per_chord) % len(self.progression)]

    def scale_key(self, degree, octave):
        """MIDI key of a scale degree (any integer) in an octave (C4 = octave 4 -> 60)."""
        o, d = divmod(degree, 7)
        return 12 * (octave + 1 + o) + self.root + self.scale[d]

    def chord(self, bar, octave, size=3):
        d = self.degree(bar)
        return [self.scale_key(d + 2 * i, octave) for i in range(size)]

    def in_chord(self, bar):
        d = self.degree(bar)
        return {(self.root + self.scale[(d + 2 * i) % 7]) % 12 for i in range(3)}


# --------------------------------------------------------------------------------------------- drums

# 16 steps per bar: kick, snare, closed hat, open hat, as strings of step weights ('x' hit, 'g' ghost, '.' rest)
STYLES = {
    "rock": dict(tempo=(96, 150), swing=0.0,
                 kick=["x.......x.x.....", "x.......x.......", "x..x....x.x....."],
                 snare=["....x.......x...", "....x.......x..g"],
                 hat=["x.x.x.x.x.x.x.x.", "xxxxxxxxxxxxxxxx"], open=["................", "..............x."]),
    "funk": dict(tempo=(90, 116), swing=0.0,
                 kick=["x..x......x..x..", "x.x.......x...x."],
                 snare=["....x..g.g..x..g", "....x.g.....x.g."],
                 hat=["xxxxxxxxxxxxxxxx"], open=["......x.......x."]),
    "disco": dict(tempo=(112, 128), swing=0.0,
                  kick=["x...x...x...x..."], snare=["....x.......x..."],
                  hat=["x.x.x.x.x.x.x.x.", "xxxxxxxxxxxxxxxx"], open=["..x...x...x...x."]),
    "hiphop": dict(tempo=(72, 98), swing=0.25,
                   kick=["x......x..x.....", "x.x.......x..x.."],
                   snare=["....x.......x...", "....x.......x.g."],
                   hat=["x.x.x.x.x.x.x.x."], open=["................"]),
    "shuffle": dict(tempo=(84, 124), swing=0.6,
                    kick=["x.....x.x.......", "x.......x...x..."],
                    snare=["....x.......x...", "....x..g....x..."],
                    hat=["x.x.x.x.x.x.x.x."], open=["................"]),
    "breakbeat": dict(tempo=(120, 170), swing=0.1,
                      kick=["x.........x.....", "x.x.......x....x"],
                      snare=["....x..x.x..x...", "....x.......x..x"],
                      hat=["x.x.x.x.x.x.x.x.", "xxxxxxxxxxxxxxxx"], open=["..............x."]),
    "reggae": dict(tempo=(68, 90), swing=0.2,
                   kick=["........x.......", "x.......x......."], snare=["........x......."],
                   hat=["x.x.x.x.x.x.x.x.", "..x...x...x...x."], open=["................"]),
    "latin": dict(tempo=(96, 132), swing=0.0,
                  kick=["x..x..x.x..x..x."], snare=["...x......x.....", "..x...x...x..x.."],
                  hat=["x.x.x.x.x.x.x.x."], open=["................"]),
}
DRUM_KITS = [0, 8, 16, 24, 25, 32, 40]


def choose_tempo(split, style, rng):
    low, high = STYLES[style]["tempo"]
    tempo = int(rng.integers(low, high + 1))
    # Training tempos are even, held-out tempos odd: no held-out song shares a training tempo.
    want_odd = split == "test"
    if (tempo % 2 == 1) != want_odd:
        tempo += 1 if tempo < high else -1
    return tempo


def compose_drums(track, rng, style, beat, bars, soundfont):
    s = STYLES[style]
    kits = [k for k in DRUM_KITS if (128, k) in presets(soundfont)] or [0]
    track.program(0, 128, int(rng.choice(kits)))
    kick, snare = rng.choice(s["kick"]), rng.choice(s["snare"])
    hat, open_hat = rng.choice(s["hat"]), rng.choice(s["open"])
    hat_key = int(rng.choice([42, 42, 44, 51]))  # closed, pedal or ride
    snare_key = int(rng.choice([38, 38, 40, 39]))  # snares or clap
    step = beat / 4
    extra = rng.choice([None, 54, 56, 70, 75, 63, 64])  # tambourine, cowbell, maracas, claves, congas
    extra_pattern = "".join(rng.choice(["x", "."], size=16, p=[0.35, 0.65]))
    humanise = rng.uniform(0.0, 0.012)
    for bar in range(bars):
        fill = bar % 4 == 3 and rng.random() < 0.5
        for i in range(16):
            t = (bar * 16 + i) * step + (s["swing"] * step / 2 if i % 2 else 0) + rng.normal(0, humanise)
            t = max(t, 0.0)
            if fill and i >= 8:
                if rng.random() < 0.7:
                    track.note(t, step, int(rng.choice([41, 43, 45, 47, 48, 50, snare_key])), rng.integers(80, 124))
                continue
            if kick[i] == "x" or (kick[i] == "." and rng.random() < 0.03):
                track.note(t, step, 36, rng.integers(95, 127))
            if snare[i] in "xg":
                track.note(t, step, snare_key, rng.integers(95, 127) if snare[i] == "x" else rng.integers(30, 60))
            if hat[i] == "x":
                track.note(t, step, hat_key, (rng.integers(75, 110) if i % 4 == 0 else rng.integers(45, 85)))
            if open_hat[i] == "x":
                track.note(t, step * 2, 46, rng.integers(70, 105))
            if extra is not None and extra_pattern[i] == "x":
                track.note(t, step, int(extra), rng.integers(50, 100))
        if bar % 4 == 0 and (bar > 0 or rng.random() < 0.5):
            track.note(bar * 16 * step, beat * 2, int(rng.choice([49, 57])), rng.integers(80, 120))


# ---------------------------------------------------------------------------------------------- bass

BASS_PROGRAMS = [32, 33, 34, 35, 36, 37, 38, 39, 43]


def compose_bass(track, rng, harmony, beat, bars):
    track.program(0, 0, int(rng.choice(BASS_PROGRAMS)))
    kind = rng.choice(["eighths", "root_fifth", "funk", "walking", "whole", "syncopated"])
    octave = int(rng.choice([1, 2]))
    step = beat / 4
    for bar in range(bars):
        root = harmony.scale_key(harmony.degree(bar), octave)
        t0 = bar * 4 * beat
        if kind == "eighths":
            for i in range(8):
                track.note(t0 + i * beat / 2, beat / 2 * 0.9, root + (12 if i == 7 and rng.random() < 0.3 else 0),
                           rng.integers(85, 115))
        elif kind == "root_fifth":
            for i, off in enumerate([0, 7, 12, 7]):
                track.note(t0 + i * beat, beat * 0.8, root + off, rng.integers(85, 115))
        elif kind == "funk":
            pattern = "x..x..x.x.x..x.."
            for i, c in enumerate(pattern):
                if c == "x":
                    track.note(t0 + i * step, step * 1.5, root + int(rng.choice([0, 0, 12, 7, 10])), rng.integers(80, 120))
        elif kind == "walking":
            d = harmony.degree(bar)
            for i in range(4):
                key = harmony.scale_key(d + int(rng.choice([0, 1, 2, 4, -1])) if i else d, octave)
                track.note(t0 + i * beat, beat * 0.95, key, rng.integers(80, 110))
        elif kind == "whole":
            track.note(t0, 4 * beat * 0.95, root, rng.integers(80, 110))
        else:
            for i, c in enumerate("x..x..x...x.x..."):
                if c == "x":
                    track.note(t0 + i * step, step * 2.5, root, rng.integers(80, 120))


# ------------------------------------------------------------------------------------- chords and lead

CHORD_PROGRAMS = [0, 1, 2, 4, 5, 6, 16, 17, 18, 19, 24, 25, 26, 27, 29, 30, 46, 48, 49, 50, 51, 61, 62,
                  88, 89, 90, 91, 92, 93, 94, 95, 11, 8]
LEAD_PROGRAMS = [56, 57, 60, 64, 65, 66, 68, 71, 73, 74, 75, 80, 81, 82, 84, 87, 40, 41, 22, 11, 13, 29, 30]


def compose_chords(track, rng, harmony, beat, bars):
    track.program(0, 0, int(rng.choice(CHORD_PROGRAMS)))
    kind = rng.choice(["pad", "stabs", "strum", "arpeggio", "offbeat"])
    octave = int(rng.choice([3, 4]))
    size = int(rng.choice([3, 3, 4]))
    step = beat / 4
    for bar in range(bars):
        keys = harmony.chord(bar, octave, size)
        t0 = bar * 4 * beat
        if kind == "pad":
            for k in keys:
                track.note(t0, 4 * beat * 0.98, k, rng.integers(55, 90))
        elif kind == "stabs":
            for i, c in enumerate(rng.choice(["x..x..x.....x...", "x.....x...x.....", "..x...x...x...x."])):
                if c == "x":
                    for k in keys:
                        track.note(t0 + i * step, step * 1.5, k, rng.integers(65, 105))
        elif kind == "strum":
            for b in range(4):
                for j, k in enumerate(keys):
                    track.note(t0 + b * beat + j * 0.012, beat * 0.9, k, rng.integers(60, 100))
        elif kind == "arpeggio":
            order = keys + [keys[0] + 12]
            for i in range(16 if beat < 0.6 else 8):
                dt = step if beat < 0.6 else beat / 2
                track.note(t0 + i * dt, dt * 0.9, order[i % len(order)], rng.integers(60, 100))
        else:
            for b in range(4):
                for k in keys:
                    track.note(t0 + b * beat + beat / 2, beat * 0.4, k, rng.integers(60, 100))


def compose_melody(rng, harmony, beat, bars, octave, density):
    """(start, duration, key) notes of a phrase-based melody: chord tones on strong beats, steps between."""
    notes = []
    degree = int(rng.integers(0, 5))
    bar = 0
    while bar < bars:
        phrase = int(rng.choice([1, 2, 2, 4]))
        rest = rng.random() < 0.35
        for b in range(bar, min(bars, bar + phrase)):
            if rest:
                continue
            t = 0.0
            while t < 4 - 1e-6:
                length = float(rng.choice([0.5, 0.5, 1, 1, 1.5, 2], p=None)) if rng.random() > density else 0.5
                length = min(length, 4 - t)
                if rng.random() < 0.15:
                    t += length
                    continue
                degree += int(rng.choice([-2, -1, -1, 0, 1, 1, 2, 3, -3]))
                degree = int(np.clip(degree, -3, 9))
                key = harmony.scale_key(degree, octave)
                if t in (0.0, 2.0) and key % 12 not in harmony.in_chord(b):
                    degree += 1
                    key = harmony.scale_key(degree, octave)
                notes.append(((b * 4 + t) * beat, length * beat * 0.92, key))
                t += length
        bar += phrase
    return notes


def compose_lead(track, rng, harmony, beat, bars):
    track.program(0, 0, int(rng.choice(LEAD_PROGRAMS)))
    for start, duration, key in compose_melody(rng, harmony, beat, bars, int(rng.choice([4, 5])), 0.5):
        track.note(start, duration, key, rng.integers(70, 110))


# -------------------------------------------------------------------------------------------- vocals

VOWELS = {  # formant frequencies (Hz) and bandwidths of sung vowels
    "a": ([800, 1150, 2900, 3900, 4950], [80, 90, 120, 130, 140]),
    "e": ([400, 1600, 2700, 3300, 4950], [60, 80, 120, 150, 200]),
    "i": ([270, 2140, 2950, 3900, 4950], [60, 90, 100, 120, 120]),
    "o": ([450, 800, 2830, 3500, 4950], [70, 80, 100, 130, 135]),
    "u": ([325, 700, 2530, 3500, 4950], [50, 60, 170, 180, 200]),
}
CHOIR_PROGRAMS = [52, 53, 54, 85]


def formant_singer(rng, notes, length):
    """A glottal source pitched onto the melody with vibrato, shaped by vowel formants, plus breath and
    consonant noise at each onset."""
    out = np.zeros(length, np.float32)
    shift = rng.uniform(0.9, 1.25)  # voice size: formants scaled together
    tilt = rng.uniform(0.6, 1.3)
    vibrato_rate = rng.uniform(4.5, 6.5)
    vibrato_depth = rng.uniform(0.005, 0.025)
    breath = rng.uniform(0.01, 0.06)
    previous = None
    for start, duration, key in notes:
        n = int((duration + 0.08) * RATE)
        s = int(start * RATE)
        if s >= length:
            continue
        n = min(n, length - s)
        t = np.arange(n) / RATE
        f0 = 440.0 * 2 ** ((key - 69) / 12)
        f_start = previous if previous and rng.random() < 0.5 else f0
        glide = np.minimum(t / 0.06, 1.0)
        freq = (f_start + (f0 - f_start) * glide) * (1 + vibrato_depth * np.minimum(t / 0.3, 1) *
                                                      np.sin(2 * np.pi * vibrato_rate * t))
        phase = 2 * np.pi * np.cumsum(freq) / RATE
        source = np.zeros(n)
        for h in range(1, int(min(16000 / f0, 60))):
            source += np.sin(h * phase) / h ** tilt
        source += breath * rng.standard_normal(n) * 3
        formants, widths = VOWELS[rng.choice(list(VOWELS))]
        voiced = np.zeros(n)
        for k, (f, bw) in enumerate(zip(formants, widths)):
            f *= shift
            if f >= RATE / 2 - 500:
                continue
            r = np.exp(-np.pi * bw / RATE)
            b, a = [1 - r], [1, -2 * r * np.cos(2 * np.pi * f / RATE), r * r]
            voiced += signal.lfilter(b, a, source) * (1.0 / (1 + k) ** 0.7)
        env = np.minimum(1, t / rng.uniform(0.02, 0.08)) * np.clip((duration + 0.08 - t) / 0.08, 0, 1)
        note = voiced * env
        if rng.random() < 0.5:  # a consonant: a short burst of shaped noise
            m = min(n, int(rng.uniform(0.02, 0.07) * RATE))
            b, a = signal.butter(2, rng.uniform(2500, 7000) / (RATE / 2), "high")
            burst = signal.lfilter(b, a, rng.standard_normal(m)) * np.hanning(m) * rng.uniform(0.2, 0.8)
            note[:m] = note[:m] * np.linspace(0, 1, m) + burst * np.abs(voiced).max()
        out[s:s + n] += note.astype(np.float32)
        previous = f0
    return out / (np.abs(out).max() + 1e-9)


SYLLABLES = ["la", "na", "oh", "yeah", "baby", "love", "night", "fire", "go", "home", "stay", "heart", "my",
             "you", "light", "away", "down", "sky", "rain", "hold", "me", "dream", "run", "time", "feel", "so"]


def espeak_voice(rng, beat, bars, length, workdir):
    """Spoken and chanted phrases in rhythm: one espeak-ng call per phrase, each with its own pitch."""
    out = np.zeros(length, np.float32)
    voice = rng.choice(["en+m1", "en+m3", "en+f2", "en+f3", "en+f4", "en-us+m2", "en-us+f1", "en+klatt"])
    for bar in range(0, bars, 2):
        if rng.random() < 0.3:
            continue
        words = " ".join(rng.choice(SYLLABLES, size=int(rng.integers(3, 8))))
        path = os.path.join(workdir, "speech.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-p", str(int(rng.integers(20, 90))),
                        "-s", str(int(rng.integers(120, 220))), "-w", path, words],
                       check=True, capture_output=True, timeout=60)
        rate, audio = wavfile.read(path)
        audio = audio.astype(np.float32) / 32768.0
        audio = signal.resample_poly(audio, RATE, rate).astype(np.float32)
        s = int(bar * 4 * beat * RATE)
        n = min(len(audio), length - s, int(8 * beat * RATE))
        if n > 0:
            out[s:s + n] += audio[:n]
    return out / (np.abs(out).max() + 1e-9)


def compose_vocals(rng, harmony, beat, bars, soundfont, length, workdir):
    """The melody sung and played: a choir or voice patch track to render into other (or None) and synthesised
    voice audio for vocals (or None)."""
    kind = rng.choice(["choir", "singer", "singer", "speech", "choir+singer"])
    notes = compose_melody(rng, harmony, beat, bars, int(rng.choice([3, 4, 4])), 0.3)
    choir, voice = None, None
    if "choir" in kind:
        choir = Track(3)
        programs = [p for p in CHOIR_PROGRAMS if (0, p) in presets(soundfont)] or [52]
        choir.program(0, 0, int(rng.choice(programs)))
        choir.control(0, 10, 64)
        for start, duration, key in notes:
            choir.note(start, duration, key, rng.integers(75, 115))
    if "singer" in kind:
        voice = formant_singer(rng, notes, length)
    if kind == "speech":
        voice = espeak_voice(rng, beat, bars, length, workdir)
    return choir, voice


# ------------------------------------------------------------------------------------ mixing a stem


def random_eq(rng, audio):
    """A low shelf-ish and a high shelf-ish tilt and one peak, each of a few dB."""
    out = audio.astype(np.float64)
    for _ in range(int(rng.integers(0, 3))):
        f = float(np.exp(rng.uniform(np.log(80), np.log(9000))))
        gain = rng.uniform(-6, 6)
        q = rng.uniform(0.5, 2.0)
        a = 10 ** (gain / 40)
        w = 2 * np.pi * f / RATE
        alpha = np.sin(w) / (2 * q)
        b = [1 + alpha * a, -2 * np.cos(w), 1 - alpha * a]
        den = [1 + alpha / a, -2 * np.cos(w), 1 - alpha / a]
        out = signal.lfilter(b, den, out, axis=1)
    return out.astype(np.float32)


def place(rng, stereo, centred):
    """Pan (mono-ish parts) and width (stereo parts)."""
    pan = rng.uniform(-0.15, 0.15) if centred else rng.uniform(-0.7, 0.7)
    left, right = np.cos((pan + 1) * np.pi / 4), np.sin((pan + 1) * np.pi / 4)
    mid = (stereo[0] + stereo[1]) / 2
    side = (stereo[0] - stereo[1]) / 2 * rng.uniform(0.3, 1.2)
    return np.stack([(mid + side) * left * np.sqrt(2), (mid - side) * right * np.sqrt(2)])


def soundfont_of(split, index):
    fonts = SOUNDFONTS[split]
    return fonts[index % len(fonts)]


def compose_song(split, index, seed, seconds, workdir):
    rng = np.random.default_rng([seed, index])
    soundfont = soundfont_of(split, index)
    style = rng.choice(list(STYLES))
    tempo = choose_tempo(split, style, rng)
    beat = 60.0 / tempo
    bars = int(np.ceil(seconds / (4 * beat))) + 1
    harmony = Harmony(rng)
    drums, bass, chords, lead = Track(9), Track(0), Track(1), Track(2)
    compose_drums(drums, rng, style, beat, bars, soundfont)
    compose_bass(bass, rng, harmony, beat, bars)
    compose_chords(chords, rng, harmony, beat, bars)
    compose_lead(lead, rng, harmony, beat, bars)
    for track in (drums, bass, chords, lead):
        track.control(0, 7, 110)
        track.control(0, 91, rng.integers(0, 90))
        track.control(0, 93, rng.integers(0, 50))
    chords.control(0, 10, rng.integers(20, 108))
    lead.control(0, 10, rng.integers(20, 108))
    choir, voice = compose_vocals(rng, harmony, beat, bars, soundfont, int(seconds * RATE), workdir)
    # A choir or voice patch is an instrument playing the melody: it belongs with the other instruments.
    parts = {"bass": [bass], "drums": [drums], "vocals": [],
             "other": ([chords, lead] if rng.random() < 0.8 else [chords]) + ([choir] if choir else [])}
    recipe = dict(index=index, soundfont=os.path.basename(soundfont), style=str(style), tempo=tempo,
                  root=harmony.root, progression=harmony.progression, choir=choir is not None,
                  voice=voice is not None)
    return rng, parts, voice, recipe


def mix_song(rng, stems, seconds):
    """Level, EQ and stereo placement per stem; the song is scaled as a whole so its mix does not clip."""
    length = int(seconds * RATE)
    levels = {"bass": (-14, -6), "drums": (-12, -4), "vocals": (-14, -5), "other": (-15, -6)}
    out = np.zeros((4, 2, length), np.float32)
    for i, name in enumerate(STEMS):
        audio = stems[name]
        peak = np.abs(audio).max()
        if peak < 1e-6:
            continue
        audio = random_eq(rng, audio / peak)
        audio = place(rng, audio, name in ("bass", "vocals", "drums"))
        # Now and then a stem sits out part of the song, so silence is seen too.
        if rng.random() < 0.15:
            cut = int(rng.uniform(0.3, 0.7) * length)
            if rng.random() < 0.5:
                tail = audio[:, cut:cut + 2048]
                tail *= np.linspace(1, 0, 2048)[: tail.shape[1]]
                audio[:, cut + 2048:] = 0
            else:
                audio[:, :cut] = 0
        rms = np.sqrt(np.mean(audio ** 2)) + 1e-9
        out[i] = audio / rms * 10 ** (rng.uniform(*levels[name]) / 20) * 0.3
    peak = np.abs(out.sum(axis=0)).max()
    if peak > 0.95:
        out *= 0.95 / peak
    return out


def song_group(args):
    """Songs that share a soundfont, rendered in one fluidsynth run: [(index, stems [4, 2, samples], recipe)]."""
    split, indices, seed, seconds = args
    workdir = tempfile.mkdtemp(prefix="stemsongs")
    try:
        composed = [compose_song(split, i, seed, seconds, workdir) for i in indices]
        parts = []
        for _, song_parts, _, _ in composed:
            parts += [song_parts[name] for name in STEMS]
        render_rng = np.random.default_rng([seed, indices[0], 7])
        rendered = render_parts(parts, soundfont_of(split, indices[0]), seconds, render_rng, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    out = []
    for n, (index, (rng, song_parts, voice, recipe)) in enumerate(zip(indices, composed)):
        # A stem with no part holds only what rang on from the part before it in the shared render.
        stems = {name: rendered[n * len(STEMS) + s] * (1.0 if song_parts[name] else 0.0)
                 for s, name in enumerate(STEMS)}
        vocals = stems["vocals"]
        vocals /= np.abs(vocals).max() + 1e-9
        if voice is not None:
            vocals += np.stack([voice, voice])
        out.append((index, mix_song(rng, stems, seconds), recipe))
    return out


def write_split(out_dir, split, count, seed, seconds, jobs, group=12):
    os.makedirs(out_dir, exist_ok=True)
    todo = [i for i in range(count) if not os.path.exists(os.path.join(out_dir, "%04d.npy" % i))]
    groups = []
    for font in range(len(SOUNDFONTS[split])):
        mine = [i for i in todo if i % len(SOUNDFONTS[split]) == font]
        groups += [(split, mine[k:k + group], seed, seconds) for k in range(0, len(mine), group)]
    with ProcessPoolExecutor(max_workers=jobs) as pool, open(os.path.join(out_dir, "recipes.jsonl"), "a") as log:
        for songs in pool.map(song_group, groups):
            for index, audio, recipe in songs:
                np.save(os.path.join(out_dir, "%04d.npy" % index),
                        np.clip(audio * 32767, -32767, 32767).astype(np.int16))
                log.write(json.dumps(recipe) + "\n")
                print("%s %d of %d: %s" % (split, index + 1, count, json.dumps(recipe)), flush=True)


def write_wav(path, audio):
    wavfile.write(path, RATE, np.ascontiguousarray(audio.T.astype(np.float32)))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out")
    p.add_argument("--split", choices=["train", "test"], default="train")
    p.add_argument("--count", type=int, default=10)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--fixture", help="write one held-out song as FIXTURE (the mix) and FIXTURE.<stem>.wav")
    args = p.parse_args()
    if args.fixture:
        [(_, audio, recipe)] = song_group(("test", [0], args.seed, args.seconds))
        base = args.fixture[:-4] if args.fixture.endswith(".wav") else args.fixture
        write_wav(base + ".wav", audio.sum(axis=0))
        for i, name in enumerate(STEMS):
            write_wav("%s.%s.wav" % (base, name), audio[i])
        print(json.dumps(recipe))
        return
    if not args.out:
        p.error("--out or --fixture is needed")
    write_split(args.out, args.split, args.count, args.seed, args.seconds, args.jobs)


if __name__ == "__main__":
    sys.exit(main())
