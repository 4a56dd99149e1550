"""Production tools for the songs made by dataset.py: EQ, compression, amp-style distortion and cabinet, reverb,
delay, stereo placement. All of them work on float32 stereo arrays [2, samples] at 44100 Hz."""
import numpy as np
from scipy import signal

RATE = 44100


def biquad(kind, f, q=0.707, gain_db=0.0):
    """RBJ cookbook coefficients (b, a)."""
    f = float(np.clip(f, 10, RATE / 2 * 0.95))
    a_ = 10 ** (gain_db / 40)
    w = 2 * np.pi * f / RATE
    cw, alpha = np.cos(w), np.sin(w) / (2 * q)
    if kind == "peak":
        b = [1 + alpha * a_, -2 * cw, 1 - alpha * a_]
        a = [1 + alpha / a_, -2 * cw, 1 - alpha / a_]
    elif kind == "low":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "high":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "lowshelf":
        s = 2 * np.sqrt(a_) * alpha
        b = [a_ * ((a_ + 1) - (a_ - 1) * cw + s), 2 * a_ * ((a_ - 1) - (a_ + 1) * cw), a_ * ((a_ + 1) - (a_ - 1) * cw - s)]
        a = [(a_ + 1) + (a_ - 1) * cw + s, -2 * ((a_ - 1) + (a_ + 1) * cw), (a_ + 1) + (a_ - 1) * cw - s]
    elif kind == "highshelf":
        s = 2 * np.sqrt(a_) * alpha
        b = [a_ * ((a_ + 1) + (a_ - 1) * cw + s), -2 * a_ * ((a_ - 1) + (a_ + 1) * cw), a_ * ((a_ + 1) + (a_ - 1) * cw - s)]
        a = [(a_ + 1) - (a_ - 1) * cw + s, 2 * ((a_ - 1) - (a_ + 1) * cw), (a_ + 1) - (a_ - 1) * cw - s]
    else:
        raise ValueError(kind)
    return np.array(b) / a[0], np.array(a) / a[0]


def filt(x, kind, f, q=0.707, gain_db=0.0):
    b, a = biquad(kind, f, q, gain_db)
    return signal.lfilter(b, a, x, axis=-1).astype(np.float32)


def random_eq(rng, x, low_cut=None):
    """A channel-strip EQ: an optional high-pass, shelves and a couple of peaks of a few dB."""
    if low_cut:
        x = filt(x, "high", low_cut)
    if rng.random() < 0.6:
        x = filt(x, "lowshelf", rng.uniform(80, 300), 0.7, rng.uniform(-5, 5))
    if rng.random() < 0.6:
        x = filt(x, "highshelf", rng.uniform(3000, 10000), 0.7, rng.uniform(-5, 6))
    for _ in range(int(rng.integers(0, 3))):
        x = filt(x, "peak", float(np.exp(rng.uniform(np.log(100), np.log(8000)))), rng.uniform(0.5, 3),
                 rng.uniform(-7, 6))
    return x


def envelope(level, attack, release):
    """A one-pole follower of a level signal with separate attack and release (seconds)."""
    a_att, a_rel = np.exp(-1 / (attack * RATE)), np.exp(-1 / (release * RATE))
    # Cheap: follow with the release time after a peak-hold made by the attack-time smoothing.
    fast = signal.lfilter([1 - a_att], [1, -a_att], level)
    slow = signal.lfilter([1 - a_rel], [1, -a_rel], level)
    return np.maximum(fast, slow)


def compression_gain(x, rng, threshold_db=None, ratio=None, attack=None, release=None):
    """The gain [samples] a feed-forward compressor would apply to x (stereo-linked)."""
    level = np.abs(x).max(axis=0)
    env = envelope(level, attack or rng.uniform(0.002, 0.03), release or rng.uniform(0.05, 0.4))
    env_db = 20 * np.log10(env + 1e-9)
    peak_db = 20 * np.log10(level.max() + 1e-9)
    threshold = peak_db - (threshold_db if threshold_db is not None else rng.uniform(3, 18))
    ratio = ratio or rng.uniform(2, 8)
    over = np.maximum(env_db - threshold, 0)
    return (10 ** (-over * (1 - 1 / ratio) / 20)).astype(np.float32)


def compress(rng, x):
    return x * compression_gain(x, rng)


def amp(rng, x, heavy):
    """Amp-style distortion and a speaker-cabinet filter: pre-EQ, asymmetric soft clipping at high gain, then a
    band-limited cabinet response with its mid-range resonances."""
    x = filt(x, "high", rng.uniform(80, 200))
    x = filt(x, "peak", rng.uniform(600, 1200), 0.8, rng.uniform(0, 8))
    x = x / (np.abs(x).max() + 1e-9)
    drive = 10 ** (rng.uniform(25, 45) / 20) if heavy else 10 ** (rng.uniform(8, 25) / 20)
    bias = rng.uniform(0.0, 0.3)
    y = np.tanh(drive * x + bias) - np.tanh(bias)
    if heavy and rng.random() < 0.5:
        y = np.tanh(3 * filt(y, "high", 300))
    # Cabinet: a speaker's band, its low resonance, a mid bump and the steep fall above a few kHz.
    y = filt(y, "high", rng.uniform(70, 110), 1.0)
    y = filt(y, "peak", rng.uniform(100, 140), 1.5, rng.uniform(2, 6))
    y = filt(y, "peak", rng.uniform(1500, 3000), 1.2, rng.uniform(2, 7))
    cutoff = rng.uniform(3500, 6000)
    y = filt(filt(y, "low", cutoff, 0.8), "low", cutoff * 1.1, 0.6)
    if heavy and rng.random() < 0.6:
        y = filt(y, "peak", rng.uniform(400, 800), 1.0, -rng.uniform(3, 8))   # scooped mids
    return y.astype(np.float32)


def distort(rng, x, amount):
    """Plain overdrive (bass): tanh of a driven copy blended with the clean signal."""
    peak = np.abs(x).max() + 1e-9
    y = np.tanh(x / peak * 10 ** (amount / 20)) * peak
    blend = rng.uniform(0.4, 1.0)
    return (blend * y + (1 - blend) * x).astype(np.float32)


def impulse_response(rng, seconds=None):
    """A stereo room: a few early reflections, then exponentially decaying noise whose highs die first."""
    decay = seconds or rng.uniform(0.3, 2.5)
    n = int(decay * RATE)
    t = np.arange(n) / RATE
    ir = rng.standard_normal((2, n)) * np.exp(-6.9 * t / decay)
    dark = filt(ir, "low", rng.uniform(2000, 6000))
    mix = np.exp(-t / (decay * 0.3))
    ir = ir * mix + dark * (1 - mix)
    pre = int(rng.uniform(0.005, 0.04) * RATE)
    ir = np.concatenate([np.zeros((2, pre)), ir], axis=1)
    for _ in range(6):
        k = int(rng.uniform(0.003, 0.05) * RATE)
        if k < ir.shape[1]:
            ir[int(rng.integers(2)), k] += rng.uniform(0.2, 0.6) * rng.choice([-1, 1])
    ir = filt(ir, "high", 150)
    return (ir / np.sqrt(np.sum(ir ** 2) / 2)).astype(np.float32)


def reverb(rng, x, wet=None, ir=None):
    ir = impulse_response(rng) if ir is None else ir
    mono = x.mean(axis=0)
    y = np.stack([signal.fftconvolve(mono, ir[c])[:x.shape[1]] for c in range(2)])
    wet = rng.uniform(0.05, 0.35) if wet is None else wet
    dry_rms, wet_rms = np.sqrt(np.mean(x ** 2)) + 1e-9, np.sqrt(np.mean(y ** 2)) + 1e-9
    return (x + y * (dry_rms / wet_rms) * wet).astype(np.float32)


def delay(rng, x, beat):
    """A tempo-synced feedback echo, filtered, sometimes ping-pong."""
    d = int(beat * float(rng.choice([0.5, 0.75, 1.0, 0.375])) * RATE)
    feedback, level = rng.uniform(0.2, 0.5), rng.uniform(0.08, 0.3)
    out = x.copy()
    tap = filt(x, "low", rng.uniform(2500, 6000)) * level
    pingpong = rng.random() < 0.5
    for k in range(1, 6):
        shift = d * k
        if shift >= x.shape[1]:
            break
        src = tap[::-1] if pingpong and k % 2 else tap
        out[:, shift:] += src[:, :x.shape[1] - shift] * feedback ** (k - 1)
    return out


def place(rng, x, spread):
    """Pan a part (spread 0: centre, 1: anywhere) and set its width."""
    pan = rng.uniform(-spread, spread)
    left, right = np.cos((pan + 1) * np.pi / 4), np.sin((pan + 1) * np.pi / 4)
    mid = (x[0] + x[1]) / 2
    side = (x[0] - x[1]) / 2 * rng.uniform(0.2, 1.3)
    return np.stack([(mid + side) * left * np.sqrt(2), (mid - side) * right * np.sqrt(2)]).astype(np.float32)


def haas(rng, x):
    """A wide double: one side delayed a little and filtered differently."""
    d = int(rng.uniform(0.008, 0.025) * RATE)
    y = x.copy()
    y[1, d:] = filt(x[1], "peak", rng.uniform(800, 3000), 1, rng.uniform(-4, 4))[:-d]
    y[1, :d] = 0
    return y


def channel_strip(rng, x, low_cut=None, beat=0.5, space=1.0, spread=0.5, comp=0.7):
    """EQ, compression, placement and some room and echo, each with its own chance."""
    x = random_eq(rng, x, low_cut)
    if rng.random() < comp:
        x = compress(rng, x)
    x = place(rng, x, spread)
    if rng.random() < 0.6 * space:
        x = reverb(rng, x)
    if rng.random() < 0.25 * space:
        x = delay(rng, x, beat)
    return x


def rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64))) + 1e-12)
