#!/usr/bin/python3
"""Trains the four-stem band-split network on the songs dataset.py renders, and writes the stem model file.

    tools/stem-model/train.py --until-step 8000          (trains; goes on from its checkpoint when there is one)
    tools/stem-model/train.py --export resources/VizidazoziStems.onnx
    tools/stem-model/train.py --untrained FILE.onnx      (random weights, same format)
    tools/stem-model/train.py --evaluate                 (held-out figures, the record and the loss curve)
    tools/stem-model/train.py --revive-vocals            (once, on a checkpoint whose vocals mask is stuck at zero)
    tools/stem-model/train.py --checkpoint-from resources/VizidazoziStems.onnx   (a lost checkpoint, from the model)
    tools/stem-model/train.py --deepen 7                 (more layers on top, the same masks; then train with --layers 7)

Songs are read from --data (~/.cache/vizidazozi/stem-model/data/train; new ones are picked up while training),
the checkpoint is kept in --ckpt (~/.cache/vizidazozi/stem-model/ckpt). Training goes on from the checkpoint over
as many runs as it takes; each run to a new --until-step is a phase of the record with its own learning-rate
schedule (by step). Every example is a new mixture: stems of different
songs at random levels, slightly sped up or slowed down, some stems left out. One seed fixes the initial
weights and the order of the examples.
"""
import argparse
import glob
import json
import math
import os
import platform
import shutil
import sys
import time

JEMALLOC = "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"
if __name__ == "__main__" and os.path.exists(JEMALLOC) and JEMALLOC not in os.environ.get("LD_PRELOAD", ""):
    # glibc hands tensors over 32 MB straight back to the system, so every step faults its spectra in afresh;
    # on a virtual machine that made a step ten times slower. jemalloc (libjemalloc2) keeps the pages.
    os.environ["LD_PRELOAD"] = JEMALLOC
    os.environ.setdefault("MALLOC_CONF", "dirty_decay_ms:-1,muzzy_decay_ms:-1")
    os.execv(sys.executable, [sys.executable] + sys.argv)

import numpy as np
import torch
import torch.nn as nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import model  # noqa: E402
from model import BINS, CHANNELS, HOP, N_FFT, RATE, STEMS  # noqa: E402

REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "vizidazozi")
DATA = os.path.join(CACHE, "stem-model", "data", "train")
CKPT = os.path.join(CACHE, "stem-model", "ckpt")
HELDOUT = os.path.join(CACHE, "stem-eval", "heldout")
NAME = "Vizidazozi four stems"
# 4 s chunks in the plug-in: the same stems as 6 s chunks to within 45 dB, at less memory and less time (the
# tensors of a chunk stay nearer the caches)
CHUNK_FRAMES = 401


class Mixtures(torch.utils.data.IterableDataset):
    """Endless batches of stems [batch, stems, channels, samples]; each stem of an example drawn from any song.
    With several folders, each folder is drawn as often as the others, whatever the number of songs in it."""

    # How often a stem is left out of an example: songs without vocals or bass are common.
    ABSENT = {"bass": 0.1, "drums": 0.06, "vocals": 0.2, "other": 0.06}

    def __init__(self, folders, batch, samples, seed, drum_eq=False, drop_voices=()):
        self.folders, self.batch, self.samples, self.seed = folders, batch, samples, seed
        self.drum_eq, self.drop_voices = drum_eq, set(drop_voices)

    def dropped(self):
        """The songs whose vocals stem is left out of every example: their plan (dataset.py's plans.jsonl) names
        a lead voice of a kind in drop_voices, or a soundfont choir when "soundfont-choir" is one of them."""
        out = set()
        for folder in self.folders if self.drop_voices else ():
            plans = os.path.join(folder, "plans.jsonl")
            for line in open(plans) if os.path.exists(plans) else ():
                plan = json.loads(line)
                if plan.get("vocals") in self.drop_voices or (plan.get("soundfont_choir")
                                                              and "soundfont-choir" in self.drop_voices):
                    out.add(os.path.join(folder, "%05d.npy" % plan["index"]))
        return out

    def songs(self):
        return [f for f in (sorted(glob.glob(os.path.join(d, "[0-9]*[0-9].npy"))) for d in self.folders) if f]

    def __iter__(self):
        rng = np.random.default_rng(self.seed)
        folders, cache, voiced, dropped = [], {}, {}, set()
        count = 0
        while True:
            if count % 100 == 0:
                folders = self.songs()
                dropped = self.dropped()
                # The songs whose vocals stem holds a voice: a vocals stem is drawn from these (the songs of other
                # composers have none; their silence comes in with the songs drawn whole).
                for files in folders:
                    for name in files:
                        if name not in voiced:
                            voiced[name] = bool(np.abs(self.song(cache, name)[STEMS.index("vocals"), :, ::4410]).max()
                                                > 1e-4)
                singers = [n for files in folders for n in files if voiced[n] and n not in dropped]
            count += 1
            yield examples(torch.from_numpy(self.make(rng, folders, singers, cache, dropped)))

    @staticmethod
    def song(cache, name):
        if name not in cache:
            cache[name] = np.load(name, mmap_mode="r")
        return cache[name]

    def pick(self, rng, folders):
        files = folders[int(rng.integers(len(folders)))]
        return files[int(rng.integers(len(files)))]

    def read(self, rng, name, cache, stem, length):
        song = self.song(cache, name)
        start = int(rng.integers(0, max(1, song.shape[2] - length)))
        return np.asarray(song[stem, :, start:start + length], np.float32)

    def make(self, rng, folders, singers, cache, dropped=frozenset()):
        out = np.zeros((self.batch, len(STEMS), CHANNELS, self.samples), np.float32)
        for b in range(self.batch):
            together = rng.random() < 0.25
            if together:
                name = self.pick(rng, folders)
                start = int(rng.integers(0, max(1, self.song(cache, name).shape[2] - self.samples)))
            for s, stem in enumerate(STEMS):
                if rng.random() < self.ABSENT[stem] or (together and stem == "vocals" and name in dropped):
                    continue
                if together:
                    x = np.asarray(self.song(cache, name)[s, :, start:start + self.samples], np.float32)
                else:
                    speed = rng.uniform(0.94, 1.06) if rng.random() < 0.5 else 1.0
                    if stem == "drums" and self.drum_eq and rng.random() < 0.5:
                        speed = 2 ** (rng.uniform(-3, 3) / 12)  # another kit's tuning, a few semitones away
                    source = (singers[int(rng.integers(len(singers)))] if stem == "vocals" and singers
                              else self.pick(rng, folders))
                    x = self.read(rng, source, cache, s, int(self.samples * speed) + 2)
                    if speed != 1.0:
                        pos = np.arange(self.samples) * speed
                        pos = pos[pos < x.shape[1] - 1]
                        x = np.stack([np.interp(pos, np.arange(x.shape[1]), c) for c in x])
                x = x[:, :self.samples]
                if x.shape[1] < self.samples:
                    x = np.pad(x, ((0, 0), (0, self.samples - x.shape[1])))
                if rng.random() < 0.5:
                    x = x[::-1]
                if stem == "drums" and self.drum_eq:
                    x = drum_colour(rng, x)
                out[b, s] = x * 10 ** (rng.uniform(-9, 5) / 20)
            if rng.random() < 0.15:  # rumble or DC riding on the drums or the bass
                carrier = int(rng.choice([0, 1]))
                level = np.sqrt(np.mean(out[b].sum(axis=0) ** 2)) + 1e-6
                t = np.arange(self.samples) / RATE
                out[b, carrier] += level * 10 ** (rng.uniform(-35, -15) / 20) * np.sin(
                    2 * np.pi * rng.uniform(3, 28) * t + rng.uniform(0, 6.3))[None]
                if rng.random() < 0.5:
                    out[b, carrier] += level * rng.uniform(-0.1, 0.1)
            if rng.random() < 0.07:
                out[b] = out[b].mean(axis=1, keepdims=True)
        return out


def biquad(kind, hz, gain_db, q=0.7):
    """RBJ cookbook peaking or low-shelf filter as second-order sections."""
    a, w = 10 ** (gain_db / 40), 2 * math.pi * hz / RATE
    alpha, cos = math.sin(w) / (2 * q), math.cos(w)
    if kind == "peak":
        b = [1 + alpha * a, -2 * cos, 1 - alpha * a]
        d = [1 + alpha / a, -2 * cos, 1 - alpha / a]
    else:
        root = 2 * math.sqrt(a) * alpha
        b = [a * ((a + 1) - (a - 1) * cos + root), 2 * a * ((a - 1) - (a + 1) * cos), a * ((a + 1) - (a - 1) * cos - root)]
        d = [(a + 1) + (a - 1) * cos + root, -2 * ((a - 1) + (a + 1) * cos), (a + 1) + (a - 1) * cos - root]
    return np.array([b + d]) / d[0]


def drum_colour(rng, x):
    """A drum stem balanced and coloured as other kits and records are: the low end (kick) turned down or up by
    up to 9 dB under 150 Hz, where the generator's kits hold most of their energy, and a boost or cut in
    150 Hz-5 kHz, where snares and toms speak, so an unfamiliar kit's snare is still drums; now and then a second
    boost there and a room (a decaying noise tail), which lengthens every hit's decay."""
    from scipy import signal
    sections = [biquad("shelf", 150.0, rng.uniform(-9, 3)),
                biquad("peak", float(np.exp(rng.uniform(np.log(150), np.log(5000)))), rng.uniform(-3, 9),
                       rng.uniform(0.5, 1.5))]
    if rng.random() < 0.4:
        sections.append(biquad("peak", float(np.exp(rng.uniform(np.log(150), np.log(5000)))), rng.uniform(0, 6),
                               rng.uniform(0.7, 2.0)))
    y = signal.sosfilt(np.concatenate(sections), x, axis=-1)
    if rng.random() < 0.3:
        decay = rng.uniform(0.05, 0.5)
        t = np.arange(int(decay * 3 * RATE)) / RATE
        room = rng.standard_normal((2, t.size)) * np.exp(-t / decay * 3)[None]
        room *= rng.uniform(0.1, 0.5) / np.sqrt(np.sum(room ** 2, axis=1, keepdims=True))
        y = y + np.stack([signal.fftconvolve(c, r)[:y.shape[1]] for c, r in zip(y, room)])
    return y.astype(np.float32)


def spectra(stems):
    """stems [B, S, C, samples] -> [B, S, bins, C, frames, 2]"""
    return model.stft(stems).permute(0, 1, 3, 2, 4, 5)


def magnitude(x):
    return torch.sqrt((x * x).sum(-1) + 1e-12)


def examples(stems):
    """The network's input, the mix spectrum [B, bins, C, frames, 2], and the stems' spectra
    [B, S, bins, C, frames, 2] (made in the loader's process, beside the training)."""
    torch.set_num_threads(1)
    with torch.no_grad():
        target = spectra(stems)
        return target.sum(dim=1), target


def loss_of(net, mix, target, snare_weight=0.0, voiced_weight=0.0, unvoiced_weight=0.0):
    """Per stem, the negative signal-to-distortion ratio of the masked mix over the whole batch (in bels, on the
    spectra, so on the waveform too) plus an L1 of magnitudes. Each example's errors and energies are measured
    against its mix's energy and summed over the batch before the ratio is taken: a stem that is absent from an
    example then costs what it lets through, in the same currency as a present stem's error. (A ratio per example
    made every leak into an absent stem hundreds of times dearer than a missed present one; the vocals, absent
    from half of all examples, learnt to stay silent.) The L1 term keeps the early steps stable."""
    mix_magnitude = magnitude(mix)
    estimate = model.apply_masks(net(mix), mix)                                 # [B, S, bins, C, frames, 2]
    dims = (2, 3, 4, 5)
    mix_energy = (mix * mix).sum(dim=(1, 2, 3, 4)).clamp_min(1e-8).unsqueeze(1)  # [B, 1]
    error = (((estimate - target) ** 2).sum(dim=dims) / mix_energy).sum(dim=0)   # [S]
    energy = ((target * target).sum(dim=dims) / mix_energy).sum(dim=0)
    floor = 1e-3 * mix.shape[0]
    ratio = torch.log10((error + floor) / (energy + floor))
    scale = mix_magnitude.mean(dim=(1, 2, 3)).clamp_min(1e-5).view(-1, 1, 1, 1, 1)
    l1 = ((magnitude(estimate) - magnitude(target)).abs() / scale).mean(dim=(0, 2, 3, 4))
    per_stem = ratio + 0.2 * l1
    if snare_weight:
        # The drums' ratio again over 150 Hz-5 kHz, where snares and toms live: the kick's energy below it
        # otherwise decides the drums' loss.
        low, high = int(150 * N_FFT / RATE), int(5000 * N_FFT / RATE) + 1
        drums = STEMS.index("drums")
        band = (slice(None), drums, slice(low, high))
        error = (((estimate[band] - target[band]) ** 2).sum(dim=(1, 2, 3, 4)) / mix_energy[:, 0]).sum()
        energy = ((target[band] ** 2).sum(dim=(1, 2, 3, 4)) / mix_energy[:, 0]).sum()
        extra = torch.zeros_like(per_stem)
        extra[drums] = snare_weight * torch.log10((error + floor) / (energy + floor))
        per_stem = per_stem + extra
    if voiced_weight:
        # The vocals' ratio again over the examples that hold a voice only. Most examples hold none (the composed
        # songs never do), and there the vocals stem can only leak, so the batch's ratio rewards a stem that
        # carries less and less of a real voice; over the voiced examples alone a missed voice is what costs.
        vocals = STEMS.index("vocals")
        voice = (target[:, vocals] ** 2).sum(dim=(1, 2, 3, 4)) / mix_energy[:, 0]               # [B]
        voiced = voice > 1e-2
        if bool(voiced.any()):
            error = (((estimate[:, vocals] - target[:, vocals]) ** 2).sum(dim=(1, 2, 3, 4)) / mix_energy[:, 0])
            extra = torch.zeros_like(per_stem)
            extra[vocals] = voiced_weight * torch.log10((error[voiced].sum() + floor) / (voice[voiced].sum() + floor))
            per_stem = per_stem + extra
    if unvoiced_weight:
        # What the vocals stem takes of the mix in the examples without a voice: pads, strings and leads in the
        # singing range that it mistakes for one. In the batch's ratio this leak is weighed against the voices
        # of the other examples, so a stem that leaks a little everywhere costs little there. Its floor of 2 % of
        # the mix lets the term fade once the leak is small: in bels an ever smaller leak is always worth more, and
        # without the floor the stem learns to stay silent on real voices too.
        vocals = STEMS.index("vocals")
        voice = (target[:, vocals] ** 2).sum(dim=(1, 2, 3, 4)) / mix_energy[:, 0]
        silent = voice <= 1e-4
        if bool(silent.any()):
            leak = (estimate[:, vocals] ** 2).sum(dim=(1, 2, 3, 4)) / mix_energy[:, 0]
            extra = torch.zeros_like(per_stem)
            count = float(silent.sum())
            extra[vocals] = unvoiced_weight * torch.log10((leak[silent].sum() + 0.02 * count) / count)
            per_stem = per_stem + extra
    return per_stem.sum(), per_stem.detach()


def checkpoint_path():
    return os.path.join(CKPT, "latest.pt")


def make_net(args):
    return model.BandSplitNet(args.dim, args.hidden, args.layers, args.head)


def save_checkpoint(state):
    os.makedirs(CKPT, exist_ok=True)
    torch.save(state, checkpoint_path() + ".part")
    os.replace(checkpoint_path() + ".part", checkpoint_path())


def unique_minutes():
    """Songs and minutes per stem that were there before the checkpoint was written (made while training)."""
    until = os.path.getmtime(checkpoint_path())
    files = [f for d in DATA for f in glob.glob(os.path.join(d, "[0-9]*[0-9].npy")) if os.path.getmtime(f) <= until]
    samples = sum(np.load(f, mmap_mode="r").shape[2] for f in files)
    return len(files), samples / RATE / 60


def run_commit():
    """The commit the scripts ran from, marked when the tree held changes."""
    import subprocess
    try:
        commit = subprocess.run(["git", "-C", REPO, "rev-parse", "HEAD"], capture_output=True, text=True,
                                check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "tools/stem-model"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return commit + (" with changes to tools/stem-model" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def home_relative(path):
    """A folder as the record names it: under ~ when it is in the home folder, never a machine's own path."""
    path, home = os.path.abspath(path), os.path.expanduser("~")
    return "~" + path[len(home):] if path == home or path.startswith(home + os.sep) else path


def learning_rate(step, phase):
    """The phase's schedule, by step alone: a warm-up over its first steps, then half a cosine down to 3 %."""
    start, end, peak = phase["start_step"], phase["end_step"], phase["lr"]
    warm = min(1.0, (step - start) / max(1, phase["warmup_steps"]))
    done = min(1.0, (step - start) / max(1, end - start))
    return peak * warm * max(0.03, 0.5 * (1 + math.cos(math.pi * done)))


def train(args):
    """Trains until the checkpoint's step reaches --until-step. A run's steps make one phase of the record: its
    start and end step, the learning rate it peaks at, its command and commit. A run interrupted and started
    again with the same --until-step goes on with the same phase and schedule; a run whose end is already
    reached trains nothing and leaves the checkpoint as it is."""
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    net = make_net(args)
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    state = dict(step=0, seconds=0.0, losses=[], stem_losses=[], exports=[])
    if os.path.exists(checkpoint_path()):
        saved = torch.load(checkpoint_path())
        if load_weights(net, saved["net"]):
            optimiser.load_state_dict(saved["optimiser"])
        state = saved["state"]
        print("resumed at step %d (%.2f h)" % (state["step"], state["seconds"] / 3600), flush=True)
    if state["step"] >= args.until_step:
        print("the checkpoint is at step %d, at or past --until-step %d: nothing to train" % (state["step"],
                                                                                             args.until_step))
        return
    phases = state.setdefault("phases", [])
    if phases and phases[-1]["end_step"] == args.until_step and phases[-1]["reached_step"] == state["step"]:
        phase = phases[-1]
        phase.setdefault("resumed_at", []).append(state["step"])
    else:
        phase = dict(start_step=state["step"], end_step=args.until_step, reached_step=state["step"], lr=args.lr,
                     warmup_steps=args.warmup_steps, batch=args.batch, frames=args.frames,
                     snare_weight=args.snare_weight, voiced_weight=args.voiced_weight,
                     unvoiced_weight=args.unvoiced_weight, drum_eq=args.drum_eq, drop_voices=args.drop_voices,
                     data=", ".join(home_relative(d) for d in DATA), commit=run_commit(), command=" ".join(
                         ["tools/stem-model/train.py"] + [home_relative(a) if os.path.isabs(a) else a
                                                          for a in sys.argv[1:]]))
    samples = (args.frames - 1) * HOP
    # A new seed on every resume, derived from the step, so a resumed run does not replay its first examples.
    loader = torch.utils.data.DataLoader(Mixtures(DATA, args.batch, samples, args.seed * 100003 + state["step"],
                                                  args.drum_eq, args.drop_voices),
                                         batch_size=None, num_workers=1, prefetch_factor=4,
                                         persistent_workers=True)

    def save():
        phase["reached_step"] = state["step"]
        if not phases or phases[-1] is not phase:
            phases.append(phase)
        save_checkpoint(dict(net=net.state_dict(), optimiser=optimiser.state_dict(), state=state, args=vars(args)))

    def export_step():
        os.makedirs(CKPT, exist_ok=True)  # a new folder may see its first export before its first save
        export(net, os.path.join(CKPT, "latest.onnx"))
        # Kept by step too, to choose among them on held-out music afterwards.
        shutil.copyfile(os.path.join(CKPT, "latest.onnx"), os.path.join(CKPT, "step%06d.onnx" % state["step"]))
        state["exports"].append(state["step"])
        print("exported step %d" % state["step"], flush=True)

    last_save = last_export = time.time()
    window, stem_window = [], []
    started = time.time() - state["seconds"]
    for mix, target in loader:
        if state["step"] >= args.until_step:
            break
        step = state["step"] + 1
        for group in optimiser.param_groups:
            group["lr"] = learning_rate(step, phase)
        loss, per_stem = loss_of(net, mix, target, args.snare_weight, args.voiced_weight, args.unvoiced_weight)
        optimiser.zero_grad()
        loss.backward()
        nn.utils.clip_grad_norm_(net.parameters(), 5.0)
        optimiser.step()
        state["step"] = step
        state["seconds"] = time.time() - started
        window.append(float(loss))
        stem_window.append(per_stem.numpy())
        if step % 50 == 0:
            state["losses"].append([step, round(state["seconds"], 1), round(float(np.mean(window)), 5)])
            state["stem_losses"].append([round(float(v), 5) for v in np.mean(stem_window, axis=0)])
            window, stem_window = [], []
            print("step %d %.2f h loss %.4f %s lr %.2e" % (step, state["seconds"] / 3600, state["losses"][-1][2],
                                                          state["stem_losses"][-1], learning_rate(step, phase)),
                  flush=True)
        now = time.time()
        if now - last_save > args.save_minutes * 60:
            save()
            last_save = now
        if args.export_minutes and now - last_export > args.export_minutes * 60:
            export_step()
            last_export = now
    # The phase's last step is one to choose among too, and latest.onnx then is the checkpoint's model.
    if args.export_minutes and state["step"] not in state["exports"]:
        export_step()
    save()
    print("done at step %d" % state["step"], flush=True)


def load_weights(net, weights):
    """A checkpoint's weights into the batched network, from either layout; False when they came from the
    per-band layout, whose optimiser moments do not fit the batched parameters (they start afresh)."""
    if any(key.startswith("heads.") for key in weights):
        net.load_per_band(weights)
        return False
    net.load_state_dict(weights)
    return True


def revive_vocals():
    """Gives the vocals outputs of every band head the mean of the other stems' weights and clears their optimiser
    moments. Trained with an L1 of magnitudes, the vocals logits sank so far under the others that the softmax left
    them no gradient: the vocals mask stayed at zero whatever the loss. Used at step 1418 of the shipped run, and
    at step 1740, when the loss became a ratio over the batch (the state lists the steps)."""
    saved = torch.load(checkpoint_path())
    args = argparse.Namespace(**saved["args"])
    net = make_net(args)
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    if load_weights(net, saved["net"]):
        optimiser.load_state_dict(saved["optimiser"])
    vocals, others = model.VOCALS, [s for s in range(len(STEMS)) if s != model.VOCALS]
    noise = torch.Generator().manual_seed(7)
    with torch.no_grad():
        for p in list(net.head_out_weight) + list(net.head_out_bias):
            # [bands, 1 or head, stems * width * channels]: the stem is the outer index of the last axis.
            rows = p.view(p.shape[0], p.shape[1], len(STEMS), -1)
            rows[:, :, vocals] = rows[:, :, others].mean(dim=2)
            if p.shape[1] > 1:
                rows[:, :, vocals] += 0.01 * torch.randn(rows[:, :, vocals].shape, generator=noise)
            for moment in optimiser.state.get(p, {}).values():
                if torch.is_tensor(moment) and moment.shape == p.shape:
                    moment.view(rows.shape)[:, :, vocals] = 0
    saved["net"], saved["optimiser"] = net.state_dict(), optimiser.state_dict()
    saved["state"].setdefault("vocals_revived", []).append(saved["state"]["step"])
    save_checkpoint(saved)
    print("vocals outputs revived at step %d" % saved["state"]["step"])


def deepen(layers):
    """Gives the checkpoint's network more layers on top, each seeing twice as far in time as the one before,
    with their residual outputs zero: the deeper network computes the very same masks, and training goes on
    from it with a longer context. The optimiser's moments start afresh (the parameter list changed); the
    state lists the step and the layer counts."""
    saved = torch.load(checkpoint_path())
    args = argparse.Namespace(**saved["args"])
    shallow = make_net(args)
    load_weights(shallow, saved["net"])
    if layers <= args.layers:
        sys.exit("the checkpoint already has %d layers" % args.layers)
    before, args.layers = args.layers, layers
    net = make_net(args)
    missing, unexpected = net.load_state_dict(shallow.state_dict(), strict=False)
    if unexpected or any(not k.startswith(("time_layers.", "band_layers.")) for k in missing):
        sys.exit("the deeper network does not hold the checkpoint's parameters: %s %s" % (missing, unexpected))
    with torch.no_grad():
        for time_layer, band_layer in zip(net.time_layers[before:], net.band_layers[before:]):
            for linear in (time_layer.back, band_layer.across[2], band_layer.features[2]):
                linear.weight.zero_()
                linear.bias.zero_()
        probe = torch.randn(1, BINS, CHANNELS, 64, 2, generator=torch.Generator().manual_seed(3))
        difference = float((net(probe) - shallow(probe)).abs().max())
    if difference > 1e-6:
        sys.exit("the deeper network's masks differ from the checkpoint's by %g" % difference)
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    saved["state"].setdefault("deepened", []).append([saved["state"]["step"], before, layers])
    save_checkpoint(dict(net=net.state_dict(), optimiser=optimiser.state_dict(), state=saved["state"],
                         args=vars(args)))
    print("checkpoint at step %d deepened from %d to %d layers (the same masks within %.1e)"
          % (saved["state"]["step"], before, layers, difference))


def weights_of_model_file(path, net):
    """Loads into net the weights of a model file exported from a network of net's layout (in any of the graph's
    forms); False when the file does not hold net's parameters. Where each parameter's values lie in the file is
    learnt by exporting a network whose parameters hold distinct values, each value found in the file once or
    more, in whatever arrangement; the LayerNorms whose scales and shifts the export takes into the products after
    them hold 1 and 0 there, so those products hold the parameters' own values. Values the graph never reads (a
    padding) are left 0. The loaded network must then export to the very same weights."""
    import onnx
    from onnx import numpy_helper

    def initialisers(file):
        """{name: tensor} of the file's constant tensors, in the order the file lists them."""
        graph = onnx.load(file).graph
        found = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
        found.update((n.output[0], numpy_helper.to_array(n.attribute[0].t)) for n in graph.node
                     if n.op_type == "Constant" and n.attribute and n.attribute[0].name == "value")
        return found

    def paired(probe, file):
        """The file's tensors in the probe's order: by name where the names agree, else by place (the exporter
        numbers the names of the tensors it computes differently from one export to the next)."""
        if set(probe) == set(file):
            return [file[name] for name in probe]
        return list(file.values()) if len(file) == len(probe) else []

    # The probes are exported at the file's chunk length, so that constants sized by it compare.
    frames = onnx.load(path).graph.input[0].type.tensor_type.shape.dim[2].dim_value or CHUNK_FRAMES
    # Its own name, so that evaluations run side by side do not share it.
    os.makedirs(CKPT, exist_ok=True)
    probe = os.path.join(CKPT, "probe-%d.onnx" % os.getpid())
    template = {key: p.detach().clone() for key, p in net.state_dict().items()}
    if sum(p.numel() for p in net.parameters()) >= 1 << 23:
        sys.exit("a network of more than 2^23 parameters cannot be read back from a model file")
    names = [key for key, _ in net.named_parameters()]
    sizes = [p.numel() for _, p in net.named_parameters()]
    total, offsets = sum(sizes), np.cumsum([0] + sizes)
    # Distinct float32 values +-(k + 2.5), k = 0, 1, ... (exact below 2^23 values, past the 30 MB a model may hold):
    # no constant of the graph (0, 1, 0.5, an epsilon, a count) is among them, and a value found in a file tells k.
    order = torch.randperm(total, generator=torch.Generator().manual_seed(11)).numpy()
    signs = torch.randint(0, 2, (total,), generator=torch.Generator().manual_seed(12)).numpy() * 2 - 1
    values = (signs * (order + 2.5)).astype(np.float32)
    index_of_order = np.argsort(order)
    for form in model.Exported.FORMS:
        folded = net.folded_at_export() if isinstance(net, model.BandSplitNet) and form == "fused" else {}
        probed_values = values.copy()
        with torch.no_grad():
            for key, p, first in zip(names, net.parameters(), offsets):
                if key in folded:
                    p.copy_(folded[key])
                    probed_values[first:first + p.numel()] = 0    # found nowhere
                else:
                    p.copy_(torch.from_numpy(values[first:first + p.numel()]).view(p.shape))
        export(net, probe, frames, form=form)
        probed = initialisers(probe)
        os.remove(probe)
        # Where each parameter value lies: (the tensor's place, the element) of its first occurrence.
        source, element = np.full(total, -1), np.zeros(total, dtype=np.int64)
        for place, value in enumerate(probed.values()):
            if value.dtype != np.float32 or value.size == 0:
                continue
            flat = value.reshape(-1)
            k = np.abs(flat.astype(np.float64)) - 2.5
            found = (k >= 0) & (k < total) & (k == np.rint(k))
            at = np.where(found, index_of_order[np.clip(k, 0, total - 1).astype(np.int64)], 0)
            found &= probed_values[at] == flat
            # Only arrangements of parameters: a tensor computed from them (a sum) is left out.
            if not found.any() or not np.all(found | (flat == 0) | (flat == 1)):
                continue
            new = found & (source[at] < 0)
            source[at[new]], element[at[new]] = place, np.nonzero(new)[0]
        shipped = paired(probed, initialisers(path))
        if (source >= 0).any() and [v.shape for v in shipped] == [v.shape for v in probed.values()]:
            break
    else:
        net.load_state_dict(template)
        return False
    state = {}
    for key, p, first in zip(names, net.parameters(), offsets):
        data = (folded[key].clone() if key in folded else torch.zeros_like(p)).reshape(-1).numpy()
        own = source[first:first + p.numel()]
        for place in np.unique(own[own >= 0]):
            at = np.nonzero(own == place)[0]
            data[at] = shipped[place].reshape(-1)[element[first + at]]
        state[key] = torch.from_numpy(data).view(p.shape)
    net.load_state_dict(state, strict=False)
    export(net, probe, frames, form=form)
    again = paired(probed, initialisers(probe))
    os.remove(probe)
    # The tensors the parameters were read from, as the loaded network writes them.
    if len(again) != len(shipped) or any(not np.array_equal(again[place], shipped[place])
                                         for place in np.unique(source[source >= 0])):
        sys.exit("the rebuilt network does not export to the model file's weights")
    return True


def net_from_model_file(path, args):
    """The batched network holding a model file's weights, whichever layout the file was exported in."""
    net = make_net(args)
    if weights_of_model_file(path, net):
        return net
    per_band = model.PerBandNet(args.dim, args.hidden, args.layers, args.head)
    if not weights_of_model_file(path, per_band):
        sys.exit("%s holds neither layout's parameters as initialisers" % path)
    net.load_per_band(per_band.state_dict())
    # Both layouts must compute the same masks.
    probe = torch.randn(1, BINS, CHANNELS, 64, 2, generator=torch.Generator().manual_seed(3))
    with torch.no_grad():
        difference = float((net(probe) - per_band(probe)).abs().max())
    if difference > 1e-5:
        sys.exit("the batched network's masks differ from the file's by %g" % difference)
    print("read %s in the per-band layout; batched masks within %.1e of it" % (path, difference))
    return net


def checkpoint_from_model(path):
    """Rebuilds a lost checkpoint from a model file this script exported and the record beside it: the weights
    are read back from the file's initialisers (either layout), the step, hours and losses from the record; the
    optimiser's moments start afresh."""
    record = json.load(open(os.path.join(HERE, "training-record.json")))
    args = argparse.Namespace(**record["arguments"])
    net = net_from_model_file(path, args)
    stems = record["stem_losses"]
    state = dict(step=record["steps"], seconds=record["training_hours"] * 3600, losses=record["losses"],
                 stem_losses=[list(v) for v in zip(*(stems[s] for s in STEMS))], exports=[],
                 rebuilt_from_model=[record["steps"]])
    for key in ("loss_changes", "vocals_revived", "rebuilt_from_model", "deepened"):
        state[key] = record.get(key, []) + (state[key] if key == "rebuilt_from_model" else [])
    # The record is rewritten from the checkpoint's phases, so the phases trained so far go on with it.
    state["phases"] = record.get("phases", [])
    optimiser = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=1e-4)
    save_checkpoint(dict(net=net.state_dict(), optimiser=optimiser.state_dict(), state=state, args=vars(args)))
    print("checkpoint rebuilt at step %d (%.2f h) from %s" % (state["step"], state["seconds"] / 3600, path))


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


def export(net, path, chunk_frames=CHUNK_FRAMES, overlap=2, form="fused"):
    """The model file: the graph (in model.Exported's form), then the description as metadata entries."""
    net.eval()
    dummy = torch.zeros(1, BINS * CHANNELS, chunk_frames, 2)
    part = path + ".part"
    with torch.no_grad():
        torch.onnx.export(model.Exported(net, form), dummy, part, input_names=["spectrum"], output_names=["masks"],
                          opset_version=17, do_constant_folding=True)
    metadata = {
        "vizidazozi.format": "stem-mask-v1", "vizidazozi.name": NAME, "vizidazozi.stems": ",".join(STEMS),
        "vizidazozi.sample_rate": str(RATE), "vizidazozi.chunk_samples": str((chunk_frames - 1) * HOP),
        "vizidazozi.n_fft": str(N_FFT), "vizidazozi.hop": str(HOP), "vizidazozi.channels": str(CHANNELS),
        "vizidazozi.overlap": str(overlap), "vizidazozi.zero_dc": "0",
    }
    # Model field 14 (metadata_props) entries appended to the serialised model: fields may come in any order.
    with open(part, "ab") as f:
        for key, value in metadata.items():
            f.write(_field(14, _field(1, key.encode()) + _field(2, value.encode())))
    os.replace(part, path)
    net.train()


def sdr(reference, estimate, window=RATE):
    """The median over one-second windows of 10 log10(|s|^2 / |s - e|^2), windows where the stem is silent left
    out: the measure the held-out benchmark (vt_bench_stem_heldout) and the CI test use."""
    s, e = reference.astype(np.float64), estimate.astype(np.float64)
    scores = []
    for start in range(0, s.shape[-1] - window + 1, window):
        signal = np.sum(s[..., start:start + window] ** 2)
        if signal > 1e-8:
            error = np.sum((s[..., start:start + window] - e[..., start:start + window]) ** 2)
            scores.append(10 * np.log10((signal + 1e-12) / (error + 1e-12)))
    return float(np.median(scores)) if scores else float("nan")


def ideal_ratio_masks(stems):
    """The stems an ideal ratio mask (magnitude ratio per bin and channel, on the plug-in's transform) gives."""
    with torch.no_grad():
        stem_spectra = model.stft(torch.from_numpy(stems))                              # [S, C, bins, frames, 2]
        mag = torch.sqrt((stem_spectra * stem_spectra).sum(-1))
        mix = stem_spectra.sum(dim=0, keepdim=True)
        masks = mag / mag.sum(dim=0, keepdim=True).clamp_min(1e-10)
        return model.istft(mix * masks.unsqueeze(-1), stems.shape[-1]).numpy()


def heldout_songs():
    from scipy.io import wavfile
    for folder in sorted(glob.glob(os.path.join(HELDOUT, "song*"))):
        if not os.path.exists(os.path.join(folder, "other.wav")):
            continue
        stems = np.stack([wavfile.read(os.path.join(folder, n + ".wav"))[1].T for n in STEMS])
        yield os.path.basename(folder), stems.astype(np.float32)


def evaluate(net, count, threads):
    """Per song and stem: SDR of the model, of the mix and of the ideal ratio mask, and the shares of energy."""
    net.eval()
    rows = []
    torch.set_num_threads(threads)
    for name, stems in list(heldout_songs())[:count]:
        mix = stems.sum(axis=0)
        estimates = model.separate(net, mix, CHUNK_FRAMES)
        ideal = ideal_ratio_masks(stems)
        row = dict(song=name)
        for s, stem in enumerate(STEMS):
            energy = float(np.sum(stems[s] ** 2) / (np.sum(mix ** 2) + 1e-12))
            row[stem] = dict(sdr=round(sdr(stems[s], estimates[s]), 2), mix=round(sdr(stems[s], mix), 2),
                             ideal=round(sdr(stems[s], ideal[s]), 2),
                             true_share=round(energy, 4),
                             estimate_share=round(float(np.sum(estimates[s] ** 2) / (np.sum(mix ** 2) + 1e-12)), 4))
        rows.append(row)
        print(json.dumps(row), flush=True)
    net.train()
    summary = {}
    for stem in STEMS:
        present = [r[stem] for r in rows if r[stem]["true_share"] > 1e-4]
        # The goal: at least half of what the ideal ratio mask gains over the better of silence (0 dB) and the mix.
        reached = [p["sdr"] - max(0.0, p["mix"]) >= 0.5 * (p["ideal"] - max(0.0, p["mix"])) for p in present]
        summary[stem] = dict(median_sdr=round(float(np.median([p["sdr"] for p in present])), 2) if present else None,
                             median_ideal_sdr=round(float(np.median([p["ideal"] for p in present])), 2) if present else None,
                             songs_reaching_half_the_ideal_gain=int(sum(reached)),
                             median_mix_sdr=round(float(np.median([p["mix"] for p in present])), 2) if present else None,
                             songs=len(present))
    return dict(songs=rows, summary=summary)


def load_net():
    saved = torch.load(checkpoint_path())
    args = argparse.Namespace(**saved["args"])
    net = make_net(args)
    load_weights(net, saved["net"])
    return net, saved


def relative(path):
    return os.path.relpath(os.path.abspath(path), REPO)


def portable(value):
    """An argument as the record keeps it: folders under the home folder as ~/..., never one machine's path."""
    if isinstance(value, list):
        return [portable(v) for v in value]
    return home_relative(value) if isinstance(value, str) and os.path.isabs(value) else value


def write_record(net, saved, model_file, count, threads, families=None, outside=None):
    state, args = saved["state"], saved["args"]
    songs, minutes = unique_minutes()
    previous = {}
    path = os.path.join(HERE, "training-record.json")
    if os.path.exists(path):
        with open(path) as f:
            previous = json.load(f)
    phases = state.get("phases", [])
    record = dict(
        # Phases trained before the record kept them are in its history; later ones in its phases.
        command=previous.get("command") if not phases else "; ".join(p["command"] for p in phases),
        arguments={k: portable(v) for k, v in args.items() if k not in ("export", "untrained", "evaluate", "songs",
                                                                        "revive_vocals", "checkpoint_from", "deepen")},
        data=dict(generator="tools/stem-model/dataset.py --split train --seed 1" + (
                      "; tools/stem-model/composed.py train --seed 7 (data/composed: songs by other composers)"
                      if any(os.path.basename(d) == "composed" for d in DATA) else "") + (
                      "; tools/stem-model/composed.py train --synth-leads --seed 8 --freedoom-copies 1 --mma-songs 150 "
                      "(data/composed-synth: voice-like parts played by synth.py, no voice)"
                      if any(os.path.basename(d) == "composed-synth" for d in DATA) else "") + (
                      "; tools/stem-model/composed.py train --synth-bass --seed 9 --freedoom-copies 1 --mma-songs 150 "
                      "(data/composed-synthbass: half the bass parts played by synth.py)"
                      if any(os.path.basename(d) == "composed-synthbass" for d in DATA) else ""),
                  folder=phases[-1]["data"] if phases else "~/.cache/vizidazozi/stem-model/data/train", songs=songs,
                  unique_minutes_per_stem=round(minutes, 1),
                  note="Every training example mixes stems of different songs at random levels (speed 0.94-1.06, "
                       "channels swapped, stems left out), so examples are new mixtures of these minutes."),
        heldout=dict(generator="tools/stem-model/dataset.py --split heldout --seed 5001",
                     folder="~/.cache/vizidazozi/stem-eval/heldout"),
        torch=torch.__version__, python=platform.python_version(), stems=list(STEMS), n_fft=N_FFT, hop=HOP,
        chunk_samples=(CHUNK_FRAMES - 1) * HOP, architecture=describe(net),
        parameters=sum(p.numel() for p in net.parameters()), steps=state["step"],
        training_hours=round(state["seconds"] / 3600, 3), batch=args["batch"], segment_frames=args["frames"],
        losses=state["losses"], stem_losses=dict(zip(STEMS, np.array(state["stem_losses"]).T.round(5).tolist()))
        if state["stem_losses"] else {},
        model=relative(model_file), model_bytes=os.path.getsize(model_file))
    # Steps where the run changed course, marked on the loss curve (and read back by --checkpoint-from).
    for key in ("loss_changes", "vocals_revived", "rebuilt_from_model", "deepened"):
        if state.get(key):
            record[key] = state[key]
    if phases:
        record["phases"] = phases
    record["heldout_figures"] = evaluate(net, count, threads)
    # Figures outside.py measured on music the generator never made: the held-out families (composed.py
    # heldout), by which checkpoints were chosen, and the independent check set.
    for key, source in (("families_figures", families), ("outside_figures", outside)):
        if source:
            figures = json.load(open(source))
            record[key] = dict(folder=figures.get("songs_folder"), summary=figures["summary"])
    # The runs' history before phases were recorded (losses and options changed between resumptions) was
    # written by hand; keep it.
    if previous.get("history"):
        record["history"] = previous["history"]
    with open(path, "w") as f:
        json.dump(record, f, indent=1)
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        losses = np.array(state["losses"])
        fig, ax = plt.subplots(figsize=(7, 4))
        ax.plot(losses[:, 0], losses[:, 2])
        # The loss was changed between runs (see the record's history), so its scale changes at those steps.
        for step in state.get("loss_changes", []) + state.get("vocals_revived", []) + state.get("rebuilt_from_model", []) + \
                [d[0] for d in state.get("deepened", [])]:
            ax.axvline(step, color="grey", linestyle=":", linewidth=1)
        ax.set_xlabel("step (dotted: loss changed, vocals revived, checkpoint rebuilt or deepened)")
        ax.set_ylabel("training loss (sum over the stems)")
        ax.grid(True, alpha=0.3)
        fig.tight_layout()
        fig.savefig(os.path.join(HERE, "loss-curve.png"), dpi=100)
    except ImportError:
        print("python3-matplotlib is missing: no loss curve drawn")


def describe(net):
    return ("band-split: %d bands (2-128 bins), per band LayerNorm+Linear to %d features; %d x (dilated time "
            "convolution, kernel 3, dilation 1..%d, hidden %d; MLP across bands per frame and feature); per band head "
            "LayerNorm, Linear %d, tanh, Linear to one logit per stem, bin and channel; softmax across the stems (real "
            "masks that add up to 1, imaginary parts 0 in the file); vocals mask 0 below %d Hz; the bands' projections "
            "and heads computed as batched matrix products over %d groups of bands padded to %s bins"
            % (model.BANDS, net.dim, len(net.time_layers), net.time_layers[-1].dilation,
               net.time_layers[0].mix.out_features, net.head_width, int(model.VOCAL_FLOOR_BINS * RATE / N_FFT),
               len(model.GROUPS), " and ".join(str(g[2]) for g in model.GROUPS)))


def main():
    global DATA, CKPT
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--until-step", type=int, default=0,
                   help="train until the checkpoint reaches this step; the learning-rate schedule of this run (a "
                        "phase) spans its steps from the checkpoint's step to this one")
    p.add_argument("--snare-weight", type=float, default=0.0,
                   help="weight of the drums' ratio over 150 Hz-5 kHz added to the loss")
    p.add_argument("--voiced-weight", type=float, default=0.0,
                   help="weight of the vocals' ratio over the examples that hold a voice, added to the loss")
    p.add_argument("--unvoiced-weight", type=float, default=0.0,
                   help="weight of the vocals stem's share of the mix over the examples without a voice, added to "
                        "the loss")
    p.add_argument("--drum-eq", action="store_true", help="rebalance and colour the drum stems of the examples")
    p.add_argument("--drop-voices", type=lambda v: [k for k in v.split(",") if k], default=[],
                   help="leave out the vocals of songs whose lead voice is of these kinds (dataset.py's plan: "
                        "formant, choir, espeak, slt, diphone, prompts, words, and soundfont-choir for a soundfont "
                        "choir behind it)")
    p.add_argument("--warmup-steps", type=int, default=200, help="steps of the phase's learning-rate warm-up")
    p.add_argument("--data", action="append",
                   help="a folder of training songs (dataset.py --out, composed.py --out); may be given more than "
                        "once, each folder then drawn as often as the others (default %s)" % DATA)
    p.add_argument("--ckpt", default=CKPT, help="the folder of the checkpoint and the model files exported meanwhile")
    p.add_argument("--batch", type=int, default=4)
    p.add_argument("--frames", type=int, default=128, help="frames per training example")
    p.add_argument("--dim", type=int, default=32)
    p.add_argument("--hidden", type=int, default=64)
    p.add_argument("--layers", type=int, default=5)
    p.add_argument("--head", type=int, default=48)
    p.add_argument("--lr", type=float, default=1e-3)
    p.add_argument("--threads", type=int, default=5)
    p.add_argument("--save-minutes", type=float, default=4.0)
    p.add_argument("--export-minutes", type=float, default=20.0)
    p.add_argument("--export", help="write the checkpoint's model file here")
    p.add_argument("--untrained", help="write a model file with random weights here")
    p.add_argument("--evaluate", action="store_true", help="held-out figures, the record and the loss curve")
    p.add_argument("--songs", type=int, default=100, help="held-out songs to evaluate")
    p.add_argument("--families-json", help="with --evaluate: outside.py's figures on the held-out families")
    p.add_argument("--outside-json", help="with --evaluate: outside.py's figures on the check set")
    p.add_argument("--revive-vocals", action="store_true", help="give the checkpoint's vocals outputs fresh weights")
    p.add_argument("--checkpoint-from", help="rebuild a lost checkpoint from this model file and the record")
    p.add_argument("--deepen", type=int, help="give the checkpoint's network this many layers, the new ones on top "
                                              "with zero outputs (the same masks), and train on with --layers N")
    args = p.parse_args()
    DATA = [os.path.abspath(os.path.expanduser(d)) for d in (args.data or [DATA])]
    CKPT = os.path.abspath(os.path.expanduser(args.ckpt))
    if args.untrained:
        torch.manual_seed(args.seed)
        export(make_net(args), args.untrained)
    elif args.export:
        net, _ = load_net()
        export(net, args.export)
    elif args.revive_vocals:
        revive_vocals()
    elif args.checkpoint_from:
        checkpoint_from_model(args.checkpoint_from)
    elif args.deepen:
        deepen(args.deepen)
    elif args.evaluate:
        net, saved = load_net()
        write_record(net, saved, os.path.join(REPO, "resources", "VizidazoziStems.onnx"), args.songs, args.threads,
                     args.families_json, args.outside_json)
    else:
        train(args)


if __name__ == "__main__":
    main()
