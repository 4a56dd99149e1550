"""A small subtractive synthesizer that plays the notes of a MIDI part with a patch drawn at random per channel:
band-limited saw, pulse and triangle oscillators, detuned unison voices, a resonant low-pass with its own
envelope, an amplitude envelope, delayed vibrato, glides between legato notes, chorus and a room. The training
songs' pads, strings and leads otherwise all come from a few sample-based soundfonts; these are instruments in
the singing range that sustain, bend and waver as a voice does, yet are not one (composed.py --synth-leads).
There is no formant filter: a vowel-shaped spectrum is what a voice has and these must not. Bass patches
(composed.py --synth-bass) are plucked or held, dry and steady: the synthesizer basses the soundfonts lack."""
import numpy as np

RATE = 44100
BLOCK = 256


def notes_of(midi):
    """[(channel, start s, end s, key, velocity 0-1, channel volume 0-1)] of a type-0 MIDI file's notes."""
    import mido
    clock, tempo, volume, sounding, out = 0.0, 500000, [100 / 127] * 16, {}, []
    for message in midi.tracks[0]:
        clock += mido.tick2second(message.time, midi.ticks_per_beat, tempo)
        if message.type == "set_tempo":
            tempo = message.tempo
        elif message.type == "control_change" and message.control == 7:
            volume[message.channel] = message.value / 127
        elif message.type == "note_on" and message.velocity > 0:
            sounding.setdefault((message.channel, message.note), []).append((clock, message.velocity / 127))
        elif message.type in ("note_on", "note_off") and sounding.get((message.channel, message.note)):
            start, velocity = sounding[(message.channel, message.note)].pop(0)
            out.append((message.channel, start, clock, message.note, velocity, volume[message.channel]))
    for (channel, key), held in sounding.items():  # never let go: held to the end of the part
        out += [(channel, start, clock, key, velocity, volume[channel]) for start, velocity in held]
    return sorted(out, key=lambda n: n[1])


def patch(rng, bass=False):
    """One channel's sound."""
    waves = rng.dirichlet(np.ones(4) * 0.5)  # saw, pulse, triangle, sine
    if bass:
        return {
            "waves": waves,
            "width": rng.uniform(0.1, 0.5), "pwm_rate": rng.uniform(0.1, 2.0), "pwm_depth": rng.uniform(0, 0.2),
            "unison": int(rng.choice([1, 1, 1, 2])), "detune": rng.uniform(3, 12),
            "octave": (-1, 10 ** (rng.uniform(-12, -3) / 20)) if rng.random() < 0.3 else None,
            "cutoff": rng.uniform(1.2, 8), "resonance": rng.uniform(0.5, 4.0),
            "filter_env": rng.uniform(1.0, 6.0), "filter_decay": rng.uniform(0.03, 0.5),
            "attack": rng.uniform(0.002, 0.02), "decay": rng.uniform(0.05, 1.0), "sustain": rng.uniform(0.2, 1.0),
            "release": rng.uniform(0.03, 0.3),
            "vibrato": 0.0, "vibrato_rate": 5.0, "vibrato_delay": 0.0,
            "glide": rng.uniform(0.02, 0.08) if rng.random() < 0.25 else 0.0,
            "tremolo": 0.0, "tremolo_rate": 5.0, "pan": rng.uniform(-0.15, 0.15), "spread": rng.uniform(0, 0.3),
        }
    long_attack = rng.random() < 0.4  # pads and bowed strings
    return {
        "waves": waves,
        "width": rng.uniform(0.1, 0.5), "pwm_rate": rng.uniform(0.1, 3.0), "pwm_depth": rng.uniform(0, 0.35),
        "unison": int(rng.choice([1, 1, 2, 3, 3, 5])), "detune": rng.uniform(3, 25),
        "octave": (int(rng.choice([-1, 1])), 10 ** (rng.uniform(-15, -4) / 20)) if rng.random() < 0.3 else None,
        "cutoff": rng.uniform(1.5, 14), "resonance": rng.uniform(0.5, 5.0),
        "filter_env": rng.uniform(1.0, 5.0), "filter_decay": rng.uniform(0.03, 1.2),
        "attack": rng.uniform(0.15, 0.9) if long_attack else rng.uniform(0.002, 0.08),
        "decay": rng.uniform(0.05, 1.0), "sustain": rng.uniform(0.4, 1.0),
        "release": rng.uniform(0.3, 1.5) if long_attack else rng.uniform(0.04, 0.5),
        "vibrato": rng.uniform(8, 50) if rng.random() < 0.6 else 0.0, "vibrato_rate": rng.uniform(4.0, 7.0),
        "vibrato_delay": rng.uniform(0, 0.6), "glide": rng.uniform(0.02, 0.15) if rng.random() < 0.5 else 0.0,
        "tremolo": rng.uniform(0.05, 0.3) if rng.random() < 0.15 else 0.0, "tremolo_rate": rng.uniform(3, 7),
        "pan": rng.uniform(-0.6, 0.6), "spread": rng.uniform(0, 1),
    }


def blep(t, dt):
    """The polynomial correction of a unit step at phase 0 for phases t in [0, 1) advancing by dt per sample."""
    out = np.zeros_like(t)
    low = t < dt
    x = t[low] / dt[low]
    out[low] = x + x - x * x - 1
    high = t > 1 - dt
    x = (t[high] - 1) / dt[high]
    out[high] = x * x + x + x + 1
    return out


def oscillator(p, phase, dt, width):
    """The patch's wave mix for phases in cycles (any real) advancing by dt cycles per sample."""
    t = phase % 1.0
    saw = 2 * t - 1 - blep(t, dt)
    shifted = (t + 1 - width) % 1.0
    pulse = saw - (2 * shifted - 1 - blep(shifted, dt))
    pulse -= pulse.mean()
    triangle = 4 * np.abs(t - 0.5) - 1
    sine = np.sin(2 * np.pi * t)
    w = p["waves"]
    return w[0] * saw + w[1] * pulse + w[2] * triangle + w[3] * sine


def lowpass(x, cutoffs, q):
    """x through a resonant two-pole low-pass whose cutoff (Hz) is set per block of samples."""
    from scipy import signal
    out, state = np.empty_like(x), np.zeros((1, 2))
    for i in range(0, x.size, BLOCK):
        w = 2 * np.pi * min(cutoffs[i // BLOCK], 0.45 * RATE) / RATE
        alpha, cos = np.sin(w) / (2 * q), np.cos(w)
        b = np.array([(1 - cos) / 2, 1 - cos, (1 - cos) / 2])
        a = np.array([1 + alpha, -2 * cos, 1 - alpha])
        sos = np.concatenate([b, a])[None] / a[0]
        out[i:i + BLOCK], state = signal.sosfilt(sos, x[i:i + BLOCK], zi=state)
    return out


def note(p, rng, key, seconds, velocity, glide_from=None):
    """One note [2, samples]: held for seconds, then released."""
    release = p["release"]
    n = int((seconds + release) * RATE) + 1
    t = np.arange(n) / RATE
    freq = 440.0 * 2 ** ((key - 69) / 12) * np.ones(n)
    if glide_from is not None and p["glide"]:
        start = 440.0 * 2 ** ((glide_from - 69) / 12)
        freq *= (start / freq[0]) ** np.exp(-t / p["glide"])
    if p["vibrato"]:
        depth = p["vibrato"] * np.clip((t - p["vibrato_delay"]) / 0.3, 0, 1)
        freq *= 2 ** (depth * np.sin(2 * np.pi * p["vibrato_rate"] * t + rng.uniform(0, 6.3)) / 1200)
    freq *= 2 ** (np.cumsum(rng.standard_normal(n)) * 0.002 / 1200 * np.sqrt(RATE / 100))  # a slow drift
    width = np.clip(p["width"] + p["pwm_depth"] * np.sin(2 * np.pi * p["pwm_rate"] * t), 0.05, 0.95)
    voices = np.zeros((2, n))
    layers = [(1.0, 1.0)] + ([(2.0 ** p["octave"][0], p["octave"][1])] if p["octave"] else [])
    for k in range(p["unison"]):
        spread = 0.0 if p["unison"] == 1 else (k / (p["unison"] - 1) - 0.5)
        cents = spread * p["detune"]
        for ratio, gain in layers:
            f = np.minimum(freq * ratio * 2 ** (cents / 1200), 0.45 * RATE)
            dt = f / RATE
            x = gain * oscillator(p, rng.uniform() + np.cumsum(dt), dt, width)
            pan = np.clip(p["pan"] + spread * p["spread"], -1, 1)
            voices += np.stack([x * np.sqrt((1 - pan) / 2), x * np.sqrt((1 + pan) / 2)])
    voices /= np.sqrt(p["unison"])
    blocks = np.arange(0, n, BLOCK) / RATE
    cutoffs = (freq[0] * p["cutoff"] * (0.6 + 0.4 * velocity)
               * (1 + (p["filter_env"] - 1) * np.exp(-blocks / p["filter_decay"])))
    voices = np.stack([lowpass(c, cutoffs, p["resonance"] / 2) for c in voices])
    a, d, s = p["attack"], p["decay"], p["sustain"]
    held = np.where(t < a, t / a, s + (1 - s) * np.exp(-(t - a) / d))
    level_at_release = held[min(n - 1, int(seconds * RATE))]
    envelope = np.where(t < seconds, held, level_at_release * np.exp(-np.maximum(t - seconds, 0) / (release / 5)))
    if p["tremolo"]:
        envelope *= 1 - p["tremolo"] * (0.5 + 0.5 * np.sin(2 * np.pi * p["tremolo_rate"] * t))
    return voices * envelope * velocity


def room(rng, x):
    from scipy import signal
    decay = rng.uniform(0.3, 2.0)
    t = np.arange(int(decay * 2 * RATE)) / RATE
    tail = rng.standard_normal((2, t.size)) * np.exp(-t / decay * 3)[None]
    tail *= rng.uniform(0.2, 0.6) / np.sqrt(np.sum(tail ** 2, axis=1, keepdims=True))
    return x + np.stack([signal.fftconvolve(c, r)[:x.shape[1]] for c, r in zip(x, tail)])


def chorus(rng, x):
    """Each side mixed with a copy of itself delayed by 8-25 ms, the delay swept slowly."""
    n = x.shape[1]
    out = x.copy()
    for c in range(2):
        delay = (rng.uniform(0.008, 0.025) + rng.uniform(0.001, 0.004)
                 * np.sin(2 * np.pi * rng.uniform(0.1, 1.0) * np.arange(n) / RATE + c * np.pi)) * RATE
        position = np.arange(n) - delay
        out[c] += 0.7 * np.interp(position, np.arange(n), x[c], left=0.0)
    return out / 1.7 ** 0.5


def render(midi, rng, samples, bass=False):
    """The part [2, samples] with one patch per channel, bass patches with bass."""
    out = np.zeros((2, samples))
    patches, last = {}, {}
    for channel, start, end, key, velocity, volume in notes_of(midi):
        if start * RATE >= samples:
            continue
        p = patches.setdefault(channel, patch(rng, bass))
        previous = last.get(channel)
        glide_from = previous[0] if previous is not None and start - previous[1] < 0.03 else None
        last[channel] = (key, end)
        x = note(p, rng, key, max(end - start, 0.02), velocity * volume ** 2, glide_from)
        begin = int(start * RATE)
        stop = min(samples, begin + x.shape[1])
        out[:, begin:stop] += x[:, :stop - begin]
    if rng.random() < (0.15 if bass else 0.4):
        out = chorus(rng, out)
    if rng.random() < (0.25 if bass else 0.6):
        out = room(rng, out)
    return out.astype(np.float32)
