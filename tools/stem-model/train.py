#!/usr/bin/python3
"""Trains the four-stem mask model on songs made by generate.py and writes it as a stem model file.

    tools/stem-model/train.py                 (everything: data, training, export, record)

The data goes to --data (made when missing); the model to --model; the record (recipe, seeds, losses,
times) and the loss curve beside this script. One seed fixes the data, the initial weights and the
order of the training examples.
"""
import argparse
import json
import math
import os
import platform
import sys
import time

import numpy as np
import torch
import torch.nn as nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
N_FFT, HOP, RATE = 2048, 441, 44100
BINS = N_FFT // 2 + 1
CHANNELS = 2
STEMS = generate.STEMS


# Masks are computed per band: every bin below FINE, then groups of COARSE bins, then the last bin alone.
FINE, COARSE = 256, 4
BANDS = FINE + (BINS - 1 - FINE) // COARSE + 1


def to_bands(x):
    """[..., bins] -> [..., bands], the mean of each band"""
    low, high, last = x[..., :FINE], x[..., FINE:BINS - 1], x[..., BINS - 1:]
    high = high.reshape(*high.shape[:-1], (BINS - 1 - FINE) // COARSE, COARSE).mean(dim=-1)
    return torch.cat([low, high, last], dim=-1)


def from_bands(x):
    """[..., bands] -> [..., bins], each band's value repeated over its bins"""
    groups = (BINS - 1 - FINE) // COARSE
    low, high, last = x[..., :FINE], x[..., FINE:FINE + groups], x[..., FINE + groups:]
    high = high.unsqueeze(-1).expand(*high.shape, COARSE).reshape(*high.shape[:-1], groups * COARSE)
    return torch.cat([low, high, last], dim=-1)


class TimeBlock(nn.Module):
    """h + W2 relu(norm(W1 [h(t - d), h(t), h(t + d)])): a dilated temporal convolution made of matrix products."""

    def __init__(self, hidden, dilation):
        super().__init__()
        self.dilation = dilation
        self.mix = nn.Linear(3 * hidden, hidden)
        self.norm = nn.LayerNorm(hidden)
        self.back = nn.Linear(hidden, hidden)

    def forward(self, h):  # [B, frames, hidden]
        d = self.dilation
        padded = nn.functional.pad(h, (0, 0, d, d))
        frames = h.shape[1]
        context = torch.cat([padded[:, :frames], h, padded[:, 2 * d:2 * d + frames]], dim=2)
        return h + self.back(torch.relu(self.norm(self.mix(context))))


class MaskNet(nn.Module):
    """Banded log magnitudes of both channels -> dilated temporal blocks -> one real mask per stem and band,
    shared by both channels and normalised across the stems, so the stems add up to the mix."""

    def __init__(self, hidden=128, blocks=5):
        super().__init__()
        self.inp = nn.Sequential(nn.Linear(BANDS * CHANNELS, hidden), nn.LayerNorm(hidden), nn.ReLU())
        self.blocks = nn.ModuleList(TimeBlock(hidden, 2 ** i) for i in range(blocks))
        self.out = nn.Linear(hidden, len(STEMS) * BANDS)

    def masks(self, magnitude):
        """magnitude [B, rows, frames] (row = bin*channels + channel) -> masks [B, stems, bins, frames]"""
        b, r, t = magnitude.shape
        x = magnitude.view(b, BINS, CHANNELS, t).permute(0, 3, 2, 1)      # [B, frames, channels, bins]
        x = torch.log(to_bands(x) + 1e-2)
        x = x - x.mean(dim=(1, 2, 3), keepdim=True)
        h = self.inp(x.reshape(b, t, CHANNELS * BANDS))
        for block in self.blocks:
            h = block(h)
        logits = self.out(h).view(b, t, len(STEMS), BANDS)
        return from_bands(torch.softmax(logits, dim=2)).permute(0, 2, 3, 1)


class Exported(nn.Module):
    """The model file's graph: spectrum [1, rows, frames, 2] -> masks [1, stems, rows, frames, 2], the same mask
    for both channels of a bin."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, spectrum):
        re, im = spectrum[..., 0], spectrum[..., 1]
        m = self.net.masks(torch.sqrt(re * re + im * im))            # [1, stems, bins, frames]
        b, s, f, t = m.shape
        m = m.unsqueeze(3).expand(b, s, f, CHANNELS, t).reshape(b, s, f * CHANNELS, t)
        # The imaginary parts are 0: a padding, not a stored constant of the mask tensor's size.
        return nn.functional.pad(m.unsqueeze(-1), (0, 1))


def stft(x):
    """x [..., samples] -> complex [..., bins, frames]: periodic Hann, centred frames, reflection at the ends,
    unnormalised (the same transform the plug-in uses)."""
    shape = x.shape
    window = torch.hann_window(N_FFT, periodic=True, dtype=x.dtype)
    s = torch.stft(x.reshape(-1, shape[-1]), N_FFT, HOP, window=window, center=True, pad_mode="reflect",
                   return_complex=True)
    return s.reshape(*shape[:-1], *s.shape[-2:])


def istft(s, length):
    shape = s.shape
    window = torch.hann_window(N_FFT, periodic=True, dtype=torch.float32)
    x = torch.istft(s.reshape(-1, *shape[-2:]), N_FFT, HOP, window=window, center=True, length=length)
    return x.reshape(*shape[:-2], length)


def rows_of(spectra):
    """complex [B, channels, bins, frames] -> [B, bins*channels, frames] with row = bin*channels + channel"""
    b, c, f, t = spectra.shape
    return spectra.permute(0, 2, 1, 3).reshape(b, f * c, t)


def from_rows(x, channels=CHANNELS):
    """[B, stems, bins*channels, frames] -> [B, stems, channels, bins, frames]"""
    b, s, r, t = x.shape
    return x.view(b, s, r // channels, channels, t).permute(0, 1, 3, 2, 4)


def spectra_of(song_file, spectra_dir):
    """The stems' spectra of one song, made once: float16 [frames, stems, channels, bins, 2] (frame-major, so a
    training segment is one contiguous read). Spectra add like the audio, so mixes are made from them directly."""
    path = os.path.join(spectra_dir, os.path.basename(song_file))
    if not os.path.exists(path):
        audio = torch.from_numpy(np.load(song_file).astype(np.float32) / 32767)
        with torch.no_grad():
            spectra = torch.view_as_real(stft(audio))                     # [stems, channels, bins, frames, 2]
        np.save(path + ".part.npy", spectra.permute(3, 0, 1, 2, 4).numpy().astype(np.float16))
        os.replace(path + ".part.npy", path)
    return np.load(path, mmap_mode="r")


class Songs:
    """The training songs' spectra, held in memory, and one batch buffer that every batch reuses (fresh memory
    is slow to fault in on a busy machine)."""

    def __init__(self, folder, spectra_dir, count):
        os.makedirs(spectra_dir, exist_ok=True)
        names = sorted(n for n in os.listdir(folder) if n.endswith(".npy"))[:count]
        self.songs = [np.array(spectra_of(os.path.join(folder, n), spectra_dir)) for n in names]
        self.out = None

    def batch(self, rng, size, frames):
        """Stem spectra [size, stems, channels, bins, frames] (complex); half the examples mix stems of different
        songs; each stem gets its own gain and, now and then, swapped channels or silence."""
        if self.out is None or self.out.shape[0] != size or self.out.shape[4] != frames:
            self.out = np.zeros((size, len(STEMS), CHANNELS, BINS, frames, 2), np.float32)
        for b in range(size):
            same = rng.random() < 0.5
            song = int(rng.integers(len(self.songs)))
            start = int(rng.integers(0, self.songs[song].shape[0] - frames))
            for s in range(len(STEMS)):
                if not same:
                    song = int(rng.integers(len(self.songs)))
                    start = int(rng.integers(0, self.songs[song].shape[0] - frames))
                x = self.songs[song][start:start + frames, s]           # [frames, C, bins, 2]
                if rng.random() < 0.5:
                    x = x[:, ::-1]
                gain = 10 ** (rng.uniform(-6, 6) / 20) if rng.random() > 0.08 else 0.0
                np.multiply(x.transpose(1, 2, 0, 3), gain, out=self.out[b, s], casting="unsafe")
        return torch.view_as_complex(torch.from_numpy(self.out))


def loss_of(net, spec_stems):
    """Complex L1 of the masked mix against each stem's spectrum, relative to the mix's own size."""
    spec_mix = spec_stems.sum(dim=1)                          # [B, C, bins, frames]
    masks = net.masks(rows_of(spec_mix).abs()).unsqueeze(2)  # [B, S, 1, bins, frames]
    estimate = masks * spec_mix.unsqueeze(1)
    scale = spec_mix.abs().mean(dim=(1, 2, 3)).clamp_min(1e-3).view(-1, 1, 1, 1, 1)
    difference = torch.view_as_real(estimate - spec_stems).abs() / scale.unsqueeze(-1)
    return difference.mean()


def separate_song(net, mix, chunk_frames):
    """mix [channels, samples] -> stems [S, C, samples], the whole song at once."""
    with torch.no_grad():
        spectra = stft(torch.from_numpy(mix)).unsqueeze(0)
        masks = net.masks(rows_of(spectra).abs()).unsqueeze(2)
        return istft(masks * spectra.unsqueeze(1), mix.shape[-1])[0].numpy()


def sdr(reference, estimate):
    """Median over one-second windows of 10 log10(|s|^2 / |s - e|^2), windows with a silent reference skipped."""
    values = []
    for start in range(0, reference.shape[-1] - RATE + 1, RATE):
        s = reference[..., start:start + RATE].astype(np.float64)
        e = estimate[..., start:start + RATE].astype(np.float64)
        energy = np.sum(s * s)
        if energy < 1e-8:
            continue
        values.append(10 * np.log10((energy + 1e-12) / (np.sum((s - e) ** 2) + 1e-12)))
    return float(np.median(values)) if values else float("nan")


def evaluate(net, folder, count):
    songs = [np.load(os.path.join(folder, n), mmap_mode="r")
             for n in sorted(n for n in os.listdir(folder) if n.endswith(".npy"))[:count]]
    net.eval()
    table = np.zeros((len(songs), len(STEMS), 2))
    for i, song in enumerate(songs):
        stems = song.astype(np.float32) / 32767
        mix = stems.sum(axis=0)
        estimates = separate_song(net, mix, 0)
        for s in range(len(STEMS)):
            table[i, s] = sdr(stems[s], estimates[s]), sdr(stems[s], mix)
    net.train()
    return {name: dict(sdr=float(np.nanmedian(table[:, s, 0])), mix=float(np.nanmedian(table[:, s, 1])))
            for s, name in enumerate(STEMS)}


def _field(number, payload):
    def vlq(v):
        out = bytearray()
        while True:
            b = v & 0x7F
            v >>= 7
            out.append(b | (0x80 if v else 0))
            if not v:
                return bytes(out)
    return vlq(number << 3 | 2) + vlq(len(payload)) + payload


def export(net, path, chunk_samples, overlap, name):
    net.eval()
    frames = chunk_samples // HOP + 1
    dummy = torch.zeros(1, BINS * CHANNELS, frames, 2)
    torch.onnx.export(Exported(net), dummy, path, input_names=["spectrum"], output_names=["masks"],
                      opset_version=17, do_constant_folding=True)
    metadata = {
        "vizidazozi.format": "stem-mask-v1", "vizidazozi.name": name, "vizidazozi.stems": ",".join(STEMS),
        "vizidazozi.sample_rate": str(RATE), "vizidazozi.chunk_samples": str(chunk_samples),
        "vizidazozi.n_fft": str(N_FFT), "vizidazozi.hop": str(HOP), "vizidazozi.channels": str(CHANNELS),
        "vizidazozi.overlap": str(overlap), "vizidazozi.zero_dc": "0",
    }
    # Model field 14 (metadata_props) entries appended to the serialised model: fields may come in any order.
    with open(path, "ab") as f:
        for key, value in metadata.items():
            f.write(_field(14, _field(1, key.encode()) + _field(2, value.encode())))


# Large buffers are kept by the allocator and reused instead of being handed back and faulted in again for
# every batch: on a busy machine the page faults cost far more than the training arithmetic.
MALLOC_SETTINGS = {"MALLOC_ARENA_MAX": "1", "MALLOC_MMAP_THRESHOLD_": str(1 << 34),
                   "MALLOC_TRIM_THRESHOLD_": str(1 << 34), "MALLOC_TOP_PAD_": str(1 << 29)}


def main():
    if any(os.environ.get(k) != v for k, v in MALLOC_SETTINGS.items()):
        os.execve(sys.executable, [sys.executable] + sys.argv, {**os.environ, **MALLOC_SETTINGS})
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", default=os.path.join(HERE, "..", "..", "build-stem-model"))
    p.add_argument("--model", default=os.path.join(HERE, "..", "..", "resources", "VizidazoziStems.onnx"))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--train-songs", type=int, default=96)
    p.add_argument("--test-songs", type=int, default=12)
    p.add_argument("--song-seconds", type=float, default=20.0)
    p.add_argument("--steps", type=int, default=3000)
    p.add_argument("--minutes", type=float, default=0.0,
                   help="stop training after this many minutes even before --steps (0: no limit)")
    p.add_argument("--train-songs-in-memory", type=int, default=32)
    p.add_argument("--batch", type=int, default=8)
    p.add_argument("--segment-frames", type=int, default=201)
    p.add_argument("--hidden", type=int, default=128)
    p.add_argument("--blocks", type=int, default=5)
    p.add_argument("--lr", type=float, default=1e-3)
    p.add_argument("--chunk-samples", type=int, default=441 * 400)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--eval-every", type=int, default=0, help="score the held-out songs every this many steps")
    args = p.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    record = dict(command=" ".join(sys.argv), arguments=vars(args), torch=torch.__version__,
                  python=platform.python_version(), stems=STEMS, n_fft=N_FFT, hop=HOP)

    started = time.time()
    train_dir, test_dir = os.path.join(args.data, "train"), os.path.join(args.data, "test")
    generate.write_split(train_dir, "train", args.train_songs, args.seed, args.song_seconds, args.jobs)
    record["data"] = dict(train=dict(songs=args.train_songs, seed=args.seed, seconds=args.song_seconds,
                                     soundfonts=[os.path.basename(s) for s in generate.SOUNDFONTS["train"]],
                                     tempos="even bpm"),
                          test=dict(songs=args.test_songs, seed=args.seed + 1000, seconds=args.song_seconds,
                                    soundfonts=[os.path.basename(s) for s in generate.SOUNDFONTS["test"]],
                                    tempos="odd bpm"),
                          seconds=round(time.time() - started, 1))
    print("data ready in %.0f s" % (time.time() - started), flush=True)

    songs = Songs(train_dir, os.path.join(args.data, "spectra"), args.train_songs_in_memory)
    print("spectra ready in %.0f s" % (time.time() - started), flush=True)
    net = MaskNet(args.hidden, args.blocks)
    record["parameters"] = sum(p.numel() for p in net.parameters())
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-5)

    def learning_rate(step):
        """A short warm-up, then a cosine fall over the steps or the minutes, whichever runs out first."""
        done = step / args.steps
        if args.minutes:
            done = max(done, (time.time() - train_started) / (args.minutes * 60))
        return args.lr * min(1.0, step / 50) * max(0.02, 0.5 * (1 + math.cos(math.pi * min(done, 1.0))))

    losses, evaluations = [], []
    train_started = time.time()
    for step in range(1, args.steps + 1):
        if args.minutes and time.time() - train_started > args.minutes * 60:
            step -= 1
            break
        loss = loss_of(net, songs.batch(rng, args.batch, args.segment_frames))
        optimiser.zero_grad()
        loss.backward()
        nn.utils.clip_grad_norm_(net.parameters(), 5.0)
        for group in optimiser.param_groups:
            group["lr"] = learning_rate(step)
        optimiser.step()
        losses.append(float(loss))
        if step % 50 == 0:
            print("step %d loss %.4f %.2f s/step" % (step, np.mean(losses[-50:]),
                                                   (time.time() - train_started) / step), flush=True)
        if args.eval_every and step % args.eval_every == 0:
            result = evaluate(net, test_dir, 8)
            evaluations.append(dict(step=step, **result))
            print("held-out", json.dumps(result), flush=True)
    record["steps_done"] = step
    generate.write_split(test_dir, "test", args.test_songs, args.seed + 1000, args.song_seconds, args.jobs)
    record["training_seconds"] = round(time.time() - train_started, 1)
    result = evaluate(net, test_dir, args.test_songs)
    evaluations.append(dict(step=step, **result))
    print("held-out", json.dumps(result), flush=True)
    record["losses"] = [round(float(np.mean(losses[i:i + 50])), 5) for i in range(0, len(losses), 50)]
    record["held_out_during_training"] = evaluations

    export(net, args.model, args.chunk_samples, 2, "Vizidazozi four stems")
    torch.save(net.state_dict(), os.path.join(args.data, "weights.pt"))
    record["model_bytes"] = os.path.getsize(args.model)
    record["total_seconds"] = round(time.time() - started, 1)
    with open(os.path.join(HERE, "training-record.json"), "w") as f:
        json.dump(record, f, indent=1)

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(7, 4))
        ax.plot(np.arange(len(record["losses"])) * 50 + 25, record["losses"])
        ax.set_xlabel("step")
        ax.set_ylabel("training loss (complex L1 / mix)")
        ax.set_yscale("log")
        ax.grid(True, alpha=0.3)
        fig.tight_layout()
        fig.savefig(os.path.join(HERE, "loss-curve.png"), dpi=100)
    except ImportError:
        print("python3-matplotlib is missing: no loss curve drawn")


if __name__ == "__main__":
    main()
