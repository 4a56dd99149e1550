"""The four-stem network and its model-file graph.

A band-split mask network: the spectrum of both channels is cut into frequency bands, each band is turned into
one feature vector per frame, a stack of layers models the sequence across time (per band) and across the
bands (per frame), and a head per band gives one mask per stem, bin and channel (in the model file's complex
layout, imaginary parts 0).
"""
import torch
import torch.nn as nn

N_FFT, HOP, RATE = 2048, 441, 44100
BINS = N_FFT // 2 + 1
CHANNELS = 2
STEMS = ("bass", "drums", "vocals", "other")
VOCALS = STEMS.index("vocals")
# Bins the vocals mask never passes (0, 21.5 and 43 Hz): rumble, DC and kick fundamentals are never vocals.
VOCAL_FLOOR_BINS = 3


def band_edges():
    """Band edges in bins: narrow bands in the bass, where kick, bass and rumble must be told apart, wider above."""
    edges, b = [0], 0
    for upto, width in ((16, 2), (48, 8), (96, 16), (192, 32), (384, 64), (768, 128), (BINS, 128)):
        while b + width <= upto:
            b += width
            edges.append(b)
        if b < upto and upto == BINS:
            edges.append(BINS)
            b = BINS
    if edges[-1] != BINS:
        edges.append(BINS)
    return edges


EDGES = band_edges()
BANDS = len(EDGES) - 1


class TimeBlock(nn.Module):
    """h + W2 gelu(W1 norm([h(t - d), h(t), h(t + d)])) per band: a dilated convolution across time made of
    matrix products, which a CPU runs far faster than a recurrent layer."""

    def __init__(self, dim, hidden, dilation):
        super().__init__()
        self.dilation = dilation
        self.norm = nn.LayerNorm(dim)
        self.mix = nn.Linear(3 * dim, hidden)
        self.back = nn.Linear(hidden, dim)

    def forward(self, h):  # [B, frames, bands, dim]
        d, t = self.dilation, h.shape[1]
        x = self.norm(h)
        padded = nn.functional.pad(x, (0, 0, 0, 0, d, d))
        context = torch.cat([padded[:, :t], x, padded[:, 2 * d:2 * d + t]], dim=3)
        return h + self.back(nn.functional.gelu(self.mix(context)))


class BandBlock(nn.Module):
    """h + mixing across the bands of one frame (per feature), then a feature MLP."""

    def __init__(self, dim, bands):
        super().__init__()
        self.norm = nn.LayerNorm(dim)
        self.across = nn.Sequential(nn.Linear(bands, 2 * bands), nn.GELU(), nn.Linear(2 * bands, bands))
        self.norm2 = nn.LayerNorm(dim)
        self.features = nn.Sequential(nn.Linear(dim, 2 * dim), nn.GELU(), nn.Linear(2 * dim, dim))

    def forward(self, h):  # [B, frames, bands, dim]
        h = h + self.across(self.norm(h).transpose(2, 3)).transpose(2, 3)
        return h + self.features(self.norm2(h))


class BandSplitNet(nn.Module):
    def __init__(self, dim=32, hidden=64, layers=5, head=48):
        super().__init__()
        self.dim = dim
        widths = [EDGES[k + 1] - EDGES[k] for k in range(BANDS)]
        self.widths = widths
        self.split = nn.ModuleList(nn.Sequential(nn.LayerNorm(4 * w), nn.Linear(4 * w, dim)) for w in widths)
        self.time_layers = nn.ModuleList(TimeBlock(dim, hidden, 2 ** i) for i in range(layers))
        self.band_layers = nn.ModuleList(BandBlock(dim, BANDS) for _ in range(layers))
        self.heads = nn.ModuleList(
            nn.Sequential(nn.LayerNorm(dim), nn.Linear(dim, head), nn.Tanh(),
                          nn.Linear(head, len(STEMS) * w * CHANNELS)) for w in widths)
        floor = torch.zeros(len(STEMS), BINS)
        floor[VOCALS, :VOCAL_FLOOR_BINS] = -1e4
        self.register_buffer("floor", floor.view(1, len(STEMS), BINS, 1, 1))

    def forward(self, spectrum):
        """spectrum [B, bins, channels, frames, 2] -> complex masks [B, stems, bins, channels, frames, 2]"""
        b, f, c, t, _ = spectrum.shape
        scale = torch.sqrt((spectrum * spectrum).mean(dim=(1, 2, 3, 4), keepdim=True) + 1e-8)
        x = spectrum / scale
        # Magnitudes compressed (power 0.5), phases kept: loud and quiet bins get comparable features.
        magnitude = torch.sqrt((x * x).sum(dim=-1, keepdim=True) + 1e-8)
        x = x * magnitude.pow(-0.5)
        x = x.permute(0, 3, 1, 2, 4)                                    # [B, frames, bins, channels, 2]
        bands = []
        for k in range(BANDS):
            part = x[:, :, EDGES[k]:EDGES[k + 1]].reshape(b, t, -1)
            bands.append(self.split[k](part))
        h = torch.stack(bands, dim=2)                                   # [B, frames, bands, dim]
        for time_layer, band_layer in zip(self.time_layers, self.band_layers):
            h = band_layer(time_layer(h))
        masks = []
        for k in range(BANDS):
            m = self.heads[k](h[:, :, k])                               # [B, frames, stems*w*C*2]
            masks.append(m.view(b, t, len(STEMS), self.widths[k], CHANNELS))
        logits = torch.cat(masks, dim=3).permute(0, 2, 3, 4, 1) + self.floor  # [B, stems, bins, C, frames]
        # Real masks that share out every bin of each channel among the stems, so the stems add up to the mix;
        # the imaginary parts are 0 (a padding, not a stored constant).
        return nn.functional.pad(torch.softmax(logits, dim=1).unsqueeze(-1), (0, 1))


def apply_masks(masks, spectrum):
    """complex product: masks [B, S, bins, C, frames, 2] x spectrum [B, bins, C, frames, 2] -> [B, S, ...]"""
    sr, si = spectrum[:, None, ..., 0], spectrum[:, None, ..., 1]
    mr, mi = masks[..., 0], masks[..., 1]
    return torch.stack([sr * mr - si * mi, sr * mi + si * mr], dim=-1)


class Exported(nn.Module):
    """The model file's graph: spectrum [1, bins*channels, frames, 2] (row = bin*channels + channel) ->
    masks [1, stems, bins*channels, frames, 2] in the same layout."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, spectrum):
        _, rows, t, _ = spectrum.shape
        x = spectrum.view(1, BINS, CHANNELS, t, 2)
        m = self.net(x)
        return m.reshape(1, len(STEMS), BINS * CHANNELS, t, 2)


def stft(x):
    """x [..., samples] -> [..., bins, frames, 2]: periodic Hann, centred frames, reflection at the ends,
    unnormalised (the plug-in's transform)."""
    shape = x.shape
    window = torch.hann_window(N_FFT, periodic=True, dtype=x.dtype)
    s = torch.stft(x.reshape(-1, shape[-1]), N_FFT, HOP, window=window, center=True, pad_mode="reflect",
                   return_complex=True)
    return torch.view_as_real(s).reshape(*shape[:-1], *s.shape[-2:], 2)


def istft(s, length):
    """[..., bins, frames, 2] -> [..., samples]"""
    shape = s.shape
    window = torch.hann_window(N_FFT, periodic=True, dtype=torch.float32)
    x = torch.istft(torch.view_as_complex(s.reshape(-1, *shape[-3:]).contiguous()), N_FFT, HOP, window=window,
                    center=True, length=length)
    return x.reshape(*shape[:-3], length)


def separate(net, mix, chunk_frames=601):
    """mix float [channels, samples] -> stems [S, C, samples], cut into chunks the way the plug-in cuts them
    (half-overlapping chunks cross-faded), so figures measured here match the plug-in's."""
    chunk = (chunk_frames - 1) * HOP
    step = chunk // 2
    pad = chunk - step
    length = mix.shape[-1]
    x = torch.from_numpy(mix).float()
    if 2 * pad < length:
        x = torch.cat([x[:, 1:pad + 1].flip(-1), x, x[:, length - 1 - pad:length - 1].flip(-1)], dim=-1)
    else:
        pad = 0
    total = x.shape[-1]
    fade_len = chunk // 10
    fade = torch.ones(chunk)
    ramp = torch.linspace(0, 1, fade_len)
    fade[:fade_len], fade[chunk - fade_len:] = ramp, ramp.flip(0)
    out = torch.zeros(len(STEMS), CHANNELS, total, dtype=torch.float64)
    weight = torch.zeros(total, dtype=torch.float64)
    start = 0
    with torch.no_grad():
        while start < total:
            h = min(total - start, chunk)
            piece = x[:, start:start + h]
            if h < chunk:
                if h > chunk // 2:
                    piece = torch.cat([piece, piece[:, 2 * h - 1 - chunk:h - 1].flip(-1)], dim=-1)
                else:
                    piece = torch.nn.functional.pad(piece, (0, chunk - h))
            piece_spectrum = stft(piece).permute(1, 0, 2, 3).unsqueeze(0)          # [1, bins, C, frames, 2]
            masked = apply_masks(net(piece_spectrum), piece_spectrum)[0]                      # [S, bins, C, frames, 2]
            y = istft(masked.permute(0, 2, 1, 3, 4), chunk)[..., :h]      # [S, C, h]
            w = fade[:h].clone()
            if start == 0:
                w[:min(h, fade_len)] = 1
            if start + step >= total:
                w[max(chunk - fade_len, 0):h] = 1
            out[..., start:start + h] += (w * y).double()
            weight[start:start + h] += w.double()
            start += step
    out = out[..., pad:pad + length] / weight[pad:pad + length].clamp_min(1e-8)
    return out.float().numpy()
