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


# The bands are computed in groups of similar width, each band padded to its group's widest: the narrow bands
# (up to 32 bins) and the wide ones. Every group is one batched matrix product per layer, so the graph has a few
# large operators instead of one small operator per band, and padding costs under twice the bins.
NARROW_BAND_BINS = 32


def band_groups():
    """[(first band, end band, padded width in bins)] over the bands in order."""
    widths = [EDGES[k + 1] - EDGES[k] for k in range(BANDS)]
    narrow = [k for k in range(BANDS) if widths[k] <= NARROW_BAND_BINS and k < BANDS - 1]
    split = len(narrow) if narrow == list(range(len(narrow))) else 0
    groups = []
    for first, end in ((0, split), (split, BANDS)):
        if end > first:
            groups.append((first, end, max(widths[first:end])))
    return groups


GROUPS = band_groups()


class Trunk(nn.Module):
    """The layers between the band features and the heads, shared by both layouts."""

    def __init__(self, dim, hidden, layers):
        super().__init__()
        self.dim = dim
        self.widths = [EDGES[k + 1] - EDGES[k] for k in range(BANDS)]
        self.time_layers = nn.ModuleList(TimeBlock(dim, hidden, 2 ** i) for i in range(layers))
        self.band_layers = nn.ModuleList(BandBlock(dim, BANDS) for _ in range(layers))
        floor = torch.zeros(len(STEMS), BINS)
        floor[VOCALS, :VOCAL_FLOOR_BINS] = -1e4
        self.register_buffer("floor", floor.view(1, len(STEMS), BINS, 1, 1))

    @staticmethod
    def features(spectrum):
        """spectrum [B, bins, channels, frames, 2] -> [B, frames, bins * channels * 2], magnitudes compressed
        (power 0.5), phases kept: loud and quiet bins get comparable features."""
        b, f, c, t, _ = spectrum.shape
        scale = torch.sqrt((spectrum * spectrum).mean(dim=(1, 2, 3, 4), keepdim=True) + 1e-8)
        x = spectrum / scale
        magnitude = torch.sqrt((x * x).sum(dim=-1, keepdim=True) + 1e-8)
        x = x * magnitude.pow(-0.5)
        return x.permute(0, 3, 1, 2, 4).reshape(b, t, f * c * 2)

    def layers(self, h):
        for time_layer, band_layer in zip(self.time_layers, self.band_layers):
            h = band_layer(time_layer(h))
        return h

    def masks(self, logits):
        """logits [B, stems, bins, C, frames] -> real masks that share out every bin of each channel among the
        stems, so the stems add up to the mix; the imaginary parts are 0 (a padding, not a stored constant)."""
        return nn.functional.pad(torch.softmax(logits + self.floor, dim=1).unsqueeze(-1), (0, 1))


class BandSplitNet(Trunk):
    """The network in its batched layout. Per group of bands: the features of every band gathered into one
    padded tensor, a LayerNorm over each band's own features and the bands' projections as one batched matrix
    product; the heads' first layers are one batched product over all the bands, their last layers one per group,
    and one gather puts the bins back in order."""

    def __init__(self, dim=32, hidden=64, layers=5, head=48):
        super().__init__(dim, hidden, layers)
        self.head_width = head
        stems = len(STEMS)
        self.split_norm_weight, self.split_norm_bias = nn.ParameterList(), nn.ParameterList()
        self.split_weight, self.split_bias = nn.ParameterList(), nn.ParameterList()
        self.head_out_weight, self.head_out_bias = nn.ParameterList(), nn.ParameterList()
        positions, out_positions, offset = [], [0] * BINS, 0
        for g, (first, end, width) in enumerate(GROUPS):
            count, features = end - first, 4 * width
            index = torch.full((count, features), BINS * CHANNELS * 2, dtype=torch.long)
            valid = torch.zeros(count, 1, features)
            split_weight = torch.zeros(count, features, dim)
            head_weight = torch.zeros(count, head, stems * width * CHANNELS)
            for kk, k in enumerate(range(first, end)):
                n = 4 * self.widths[k]
                index[kk, :n] = torch.arange(4 * EDGES[k], 4 * EDGES[k] + n)
                valid[kk, 0, :n] = 1
                linear = nn.Linear(n, dim)
                split_weight[kk, :n] = linear.weight.detach().T
                out = nn.Linear(head, stems * self.widths[k] * CHANNELS)
                padded = torch.zeros(stems, width, CHANNELS, head)
                padded[:, :self.widths[k]] = out.weight.detach().view(stems, self.widths[k], CHANNELS, head)
                head_weight[kk] = padded.view(-1, head).T
                for j in range(self.widths[k]):
                    out_positions[EDGES[k] + j] = offset + kk * width + j
            offset += count * width
            self.register_buffer("split_index_%d" % g, index, persistent=False)
            self.register_buffer("split_valid_%d" % g, valid, persistent=False)
            self.register_buffer("split_count_%d" % g, valid.sum(dim=-1, keepdim=True), persistent=False)
            self.split_norm_weight.append(nn.Parameter(valid.clone()))
            self.split_norm_bias.append(nn.Parameter(torch.zeros(count, 1, features)))
            self.split_weight.append(nn.Parameter(split_weight))
            self.split_bias.append(nn.Parameter(torch.zeros(count, 1, dim)))
            self.head_out_weight.append(nn.Parameter(head_weight))
            self.head_out_bias.append(nn.Parameter(torch.zeros(count, 1, stems * width * CHANNELS)))
        self.register_buffer("out_index", torch.tensor(out_positions), persistent=False)
        # The LayerNorm operator needs a scale and a shift; each band's own follow it.
        self.register_buffer("unit", torch.ones(dim), persistent=False)
        self.register_buffer("zero", torch.zeros(dim), persistent=False)
        self.head_norm_weight = nn.Parameter(torch.ones(BANDS, 1, dim))
        self.head_norm_bias = nn.Parameter(torch.zeros(BANDS, 1, dim))
        first_layer = [nn.Linear(dim, head) for _ in range(BANDS)]
        self.head_weight = nn.Parameter(torch.stack([l.weight.detach().T for l in first_layer]))
        self.head_bias = nn.Parameter(torch.stack([l.bias.detach().view(1, head) for l in first_layer]))

    def forward(self, spectrum):
        """spectrum [B, bins, channels, frames, 2] -> complex masks [B, stems, bins, channels, frames, 2]"""
        b, t = spectrum.shape[0], spectrum.shape[3]
        x = nn.functional.pad(self.features(spectrum), (0, 1))          # a zero feature the padding points at
        bands = []
        for g, (first, end, width) in enumerate(GROUPS):
            count, valid = end - first, getattr(self, "split_valid_%d" % g)
            part = x[:, :, getattr(self, "split_index_%d" % g)]            # [B, frames, count, features]
            part = part.permute(2, 0, 1, 3).reshape(count, b * t, 4 * width)
            n = getattr(self, "split_count_%d" % g)
            centred = (part - part.sum(dim=-1, keepdim=True) / n) * valid
            normal = centred / torch.sqrt((centred * centred).sum(dim=-1, keepdim=True) / n + 1e-5)
            normal = (normal * self.split_norm_weight[g] + self.split_norm_bias[g]) * valid
            bands.append(torch.matmul(normal, self.split_weight[g]) + self.split_bias[g])
        h = torch.cat(bands, dim=0).view(BANDS, b, t, self.dim).permute(1, 2, 0, 3)
        h = self.layers(h).permute(2, 0, 1, 3).reshape(BANDS, b * t, self.dim)
        h = nn.functional.layer_norm(h, (self.dim,), self.unit, self.zero) * self.head_norm_weight + self.head_norm_bias
        h = torch.tanh(torch.matmul(h, self.head_weight) + self.head_bias)  # [bands, B*frames, head]
        logits = []
        for g, (first, end, width) in enumerate(GROUPS):
            m = torch.matmul(h[first:end], self.head_out_weight[g]) + self.head_out_bias[g]
            m = m.view(end - first, b, t, len(STEMS), width, CHANNELS).permute(1, 3, 0, 4, 5, 2)
            logits.append(m.reshape(b, len(STEMS), (end - first) * width, CHANNELS, t))
        return self.masks(torch.cat(logits, dim=2)[:, :, self.out_index])

    def load_per_band(self, state):
        """Takes the weights of a PerBandNet's state dict (the layout the first models were trained and shipped
        in); the padding stays zero, so the network computes the same masks."""
        stems, own = len(STEMS), {}
        with torch.no_grad():
            for g, (first, end, width) in enumerate(GROUPS):
                for kk, k in enumerate(range(first, end)):
                    n, w = 4 * self.widths[k], self.widths[k]
                    self.split_norm_weight[g][kk, 0].zero_()[:n] = state["split.%d.0.weight" % k]
                    self.split_norm_bias[g][kk, 0].zero_()[:n] = state["split.%d.0.bias" % k]
                    self.split_weight[g][kk].zero_()[:n] = state["split.%d.1.weight" % k].T
                    self.split_bias[g][kk, 0] = state["split.%d.1.bias" % k]
                    weight = torch.zeros(stems, width, CHANNELS, self.head_width)
                    weight[:, :w] = state["heads.%d.3.weight" % k].view(stems, w, CHANNELS, -1)
                    self.head_out_weight[g][kk] = weight.view(-1, self.head_width).T
                    bias = torch.zeros(stems, width, CHANNELS)
                    bias[:, :w] = state["heads.%d.3.bias" % k].view(stems, w, CHANNELS)
                    self.head_out_bias[g][kk, 0] = bias.view(-1)
                    self.head_norm_weight[k, 0] = state["heads.%d.0.weight" % k]
                    self.head_norm_bias[k, 0] = state["heads.%d.0.bias" % k]
                    self.head_weight[k] = state["heads.%d.1.weight" % k].T
                    self.head_bias[k, 0] = state["heads.%d.1.bias" % k]
        for key, value in state.items():
            if not key.startswith(("split.", "heads.")):
                own[key] = value
        missing, unexpected = self.load_state_dict(own, strict=False)
        left = [k for k in missing if not k.startswith(("split_", "head_"))]
        if left or unexpected:
            raise KeyError("not a per-band state: missing %s, unexpected %s" % (left, unexpected))

    def folded_at_export(self):
        """{parameter: value}: the LayerNorm scales and shifts the model file's graph takes into the products
        after them (fused_constants), at the values that make them no change."""
        folded = {"head_norm_weight": torch.ones_like(self.head_norm_weight),
                  "head_norm_bias": torch.zeros_like(self.head_norm_bias)}
        for g in range(len(GROUPS)):
            folded["split_norm_weight.%d" % g] = getattr(self, "split_valid_%d" % g).clone()
            folded["split_norm_bias.%d" % g] = torch.zeros_like(self.split_norm_bias[g])
        return folded

    def head_outputs(self, band):
        """(weight [head, stems, width, C], bias [stems, width, C]) views of one band's last head layer."""
        for g, (first, end, width) in enumerate(GROUPS):
            if first <= band < end:
                w, kk = self.widths[band], band - first
                weight = self.head_out_weight[g][kk].view(self.head_width, len(STEMS), width, CHANNELS)
                bias = self.head_out_bias[g][kk, 0].view(len(STEMS), width, CHANNELS)
                return weight[:, :, :w], bias[:, :w]
        raise IndexError(band)


class PerBandNet(Trunk):
    """The first layout: one projection and one head per band, each its own small operator. Kept to read the
    models and checkpoints made in it (BandSplitNet.load_per_band)."""

    def __init__(self, dim=32, hidden=64, layers=5, head=48):
        super().__init__(dim, hidden, layers)
        self.split = nn.ModuleList(nn.Sequential(nn.LayerNorm(4 * w), nn.Linear(4 * w, dim)) for w in self.widths)
        self.heads = nn.ModuleList(
            nn.Sequential(nn.LayerNorm(dim), nn.Linear(dim, head), nn.Tanh(),
                          nn.Linear(head, len(STEMS) * w * CHANNELS)) for w in self.widths)

    def forward(self, spectrum):
        # Written as the layout's models were exported, so its graph names the initialisers the same way.
        b, f, c, t, _ = spectrum.shape
        scale = torch.sqrt((spectrum * spectrum).mean(dim=(1, 2, 3, 4), keepdim=True) + 1e-8)
        x = spectrum / scale
        magnitude = torch.sqrt((x * x).sum(dim=-1, keepdim=True) + 1e-8)
        x = (x * magnitude.pow(-0.5)).permute(0, 3, 1, 2, 4)
        bands = []
        for k in range(BANDS):
            bands.append(self.split[k](x[:, :, EDGES[k]:EDGES[k + 1]].reshape(b, t, -1)))
        h = self.layers(torch.stack(bands, dim=2))
        masks = []
        for k in range(BANDS):
            masks.append(self.heads[k](h[:, :, k]).view(b, t, len(STEMS), self.widths[k], CHANNELS))
        logits = torch.cat(masks, dim=3).permute(0, 2, 3, 4, 1) + self.floor
        return nn.functional.pad(torch.softmax(logits, dim=1).unsqueeze(-1), (0, 1))


def apply_masks(masks, spectrum):
    """complex product: masks [B, S, bins, C, frames, 2] x spectrum [B, bins, C, frames, 2] -> [B, S, ...]"""
    sr, si = spectrum[:, None, ..., 0], spectrum[:, None, ..., 1]
    mr, mi = masks[..., 0], masks[..., 1]
    return torch.stack([sr * mr - si * mi, sr * mi + si * mr], dim=-1)


class Exported(nn.Module):
    """The model file's graph: spectrum [1, bins*channels, frames, 2] (row = bin*channels + channel) ->
    masks [1, stems, bins*channels, frames, 2] in the same layout. A BandSplitNet is written in the form below
    (exported_band_split), or with form="rows" in the form of the models shipped before it; other networks as
    their forward computes."""

    FORMS = ("fused", "rows")

    def __init__(self, net, form="fused"):
        super().__init__()
        self.net, self.form = net, form
        # Arranged before the export traces the graph, so that the file holds them as they are.
        self.constants = fused_constants(net) if isinstance(net, BandSplitNet) and form == "fused" else None

    def forward(self, spectrum):
        if isinstance(self.net, BandSplitNet):
            if self.form == "rows":
                return exported_band_split_rows(self.net, spectrum)
            return exported_band_split(self.net, self.constants, spectrum)
        _, rows, t, _ = spectrum.shape
        x = spectrum.view(1, BINS, CHANNELS, t, 2)
        m = self.net(x)
        return m.reshape(1, len(STEMS), BINS * CHANNELS, t, 2)


def runs_of_equal_width():
    """[(first band, end band, width in bins)]: the bands in runs of one width, each run one batched product in
    the model file's graph, with no padding."""
    runs = []
    for k in range(BANDS):
        width = EDGES[k + 1] - EDGES[k]
        if runs and runs[-1][2] == width:
            runs[-1][1] = k + 1
        else:
            runs.append([k, k + 1, width])
    return [tuple(r) for r in runs]


RUNS = runs_of_equal_width()
# Logits stay below this, so the softmax across the stems needs no shift by its maximum (exp stays finite).
SOFTMAX_LOGIT_BOUND = 60.0


def split_weights(net, band):
    """(LayerNorm scale [4w], shift [4w], projection [4w, dim], bias [dim]) of one band, without its padding."""
    for g, (first, end, width) in enumerate(GROUPS):
        if first <= band < end:
            kk, n = band - first, 4 * net.widths[band]
            return (net.split_norm_weight[g][kk, 0, :n], net.split_norm_bias[g][kk, 0, :n],
                    net.split_weight[g][kk, :n], net.split_bias[g][kk, 0])
    raise IndexError(band)


def fused_constants(net):
    """The weights of the model file's graph, arranged per run of bands and with the LayerNorms' scales and
    shifts taken into the products that follow them: LN(x) W + b = (x W' - mean(x) sum(W')) / std(x) + c with
    W' = diag(scale) W and c = shift W + b. With scale 1 and shift 0 the arranged weights hold the parameters'
    own values, which is how train.py reads a model file back."""
    stems, dim = len(STEMS), net.dim
    c = {"project": [], "project_sum": [], "project_shift": [], "project_count": [], "out": []}
    with torch.no_grad():
        for first, end, width in RUNS:
            weights = []
            for k in range(first, end):
                scale, shift, weight, bias = split_weights(net, k)
                scaled = weight * scale[:, None]                                    # [4w, dim]
                weights.append(torch.cat([scaled.T, torch.ones(1, 4 * width)]))     # the last row sums x
                c["project_sum"].append(scaled.sum(dim=0)[:, None])
                c["project_shift"].append((shift @ weight + bias)[:, None])
                c["project_count"].append(torch.full((1, 1), 4.0 * width))
            c["project"].append(torch.stack(weights))                             # [count, dim + 1, 4w]
            outs = []
            for k in range(first, end):
                weight, bias = net.head_outputs(k)                                  # [head, S, w, C], [S, w, C]
                w = weight.permute(1, 2, 3, 0).reshape(stems, 2 * width, net.head_width)
                outs.append(torch.cat([w, bias.reshape(stems, 2 * width, 1)], dim=2))
            c["out"].append(torch.stack(outs, dim=1))                              # [S, count, 2w, head + 1]
        for key in ("project_sum", "project_shift", "project_count"):
            c[key] = torch.stack(c[key])                                            # [bands, ., 1]
        scale, shift = net.head_norm_weight[:, 0], net.head_norm_bias[:, 0]       # [bands, dim]
        c["head"] = (net.head_weight * scale[:, :, None]).transpose(1, 2).contiguous()   # [bands, head, dim]
        c["head_bias"] = (torch.bmm(shift[:, None], net.head_weight) + net.head_bias).transpose(1, 2).contiguous()
        first, end, width = RUNS[0]
        rows = torch.arange(2 * EDGES[first], 2 * EDGES[end]) // CHANNELS
        c["floor"] = net.floor[0, :, rows, 0]                                       # [S, rows of the first run, 1]
        if bool((net.floor[0, :, EDGES[end]:] != 0).any()):
            raise ValueError("the stems' floor reaches past the first run of bands")
        c["bound"] = max(float(o.abs().sum(dim=-1).max()) for o in c["out"])
    return c


class _Gelu(torch.autograd.Function):
    """gelu(x + bias) (exact, by erf), written as the runtime's one fused operator: the standard form is five
    operators, each a pass over the tensor."""

    @staticmethod
    def forward(ctx, x, bias):
        return nn.functional.gelu(x + bias)

    @staticmethod
    def symbolic(g, x, bias):
        return g.op("com.microsoft::BiasGelu", x, bias)


class _PlainGelu(torch.autograd.Function):
    @staticmethod
    def forward(ctx, x):
        return nn.functional.gelu(x)

    @staticmethod
    def symbolic(g, x):
        return g.op("com.microsoft::Gelu", x)


class _SkipLayerNorm(torch.autograd.Function):
    """(LayerNorm(x + skip + bias), x + skip + bias) as the runtime's one fused operator: the residual sum and the
    next LayerNorm in one pass."""

    @staticmethod
    def forward(ctx, x, skip, weight, shift, bias):
        total = x + skip + bias
        return nn.functional.layer_norm(total, weight.shape, weight, shift), total

    @staticmethod
    def symbolic(g, x, skip, weight, shift, bias):
        out = g.op("com.microsoft::SkipLayerNormalization", x, skip, weight, shift, bias, epsilon_f=1e-5, outputs=4)
        return out[0], out[3]


def skip_layer_norm(x, skip, norm, bias=None):
    """(norm(x + skip + bias), x + skip + bias); norm a LayerNorm or (scale, shift)."""
    weight, shift = (norm.weight, norm.bias) if isinstance(norm, nn.LayerNorm) else norm
    return _SkipLayerNorm.apply(x, skip, weight, shift, torch.zeros_like(shift) if bias is None else bias)


def fused_gelu(x, bias=None):
    """gelu(x + bias), bias along the last axis."""
    return _PlainGelu.apply(x) if bias is None else _Gelu.apply(x, bias)


def exported_band_split(net, c, spectrum):
    """BandSplitNet.forward's masks in a graph of few, large operators. The spectrum is turned once so that frames
    are innermost; each run of bands of one width is one product (with the LayerNorm of each band's features
    computed from sums the product gives alongside), the layers run on [frames, bands, dim], the heads' first
    layers are one product over all the bands and their last layers one product per run that writes the
    logits in the rows' own order, stems outermost, so that the softmax across the stems runs over whole slabs."""
    _, rows, t, _ = spectrum.shape
    stems, dim = len(STEMS), net.dim
    x = spectrum.reshape(rows, t, 2).transpose(1, 2)                     # [rows, 2, frames] (indexing copies)
    power = (x * x).sum(dim=1, keepdim=True)                             # [rows, 1, frames]
    # x / scale, compressed: x * (power * scale^2 + 1e-8 scale^4)^(-1/4), scale^2 = mean(x^2) + 1e-8.
    scale2 = power.mean() * 0.5 + 1e-8
    inverse = torch.reciprocal(torch.sqrt(power * scale2 + 1e-8 * scale2 * scale2))
    x = x * torch.sqrt(inverse)
    energy = power * inverse                                             # the compressed features' squares per row
    sizes = [2 * (EDGES[end] - EDGES[first]) for first, end, _ in RUNS]
    sums, squares = [], []
    for r, (part, part_energy) in enumerate(zip(torch.split(x, sizes), torch.split(energy, sizes))):
        first, end, width = RUNS[r]
        sums.append(torch.matmul(c["project"][r], part.reshape(end - first, 4 * width, t)))
        squares.append(part_energy.reshape(end - first, 2 * width, t).sum(dim=1, keepdim=True))
    sums, squares = torch.cat(sums), torch.cat(squares)                 # [bands, dim + 1, frames], [bands, 1, frames]
    mean = sums[:, dim:] / c["project_count"]
    deviation = torch.reciprocal(torch.sqrt(squares / c["project_count"] - mean * mean + 1e-5))
    h = (sums[:, :dim] - mean * c["project_sum"]) * deviation + c["project_shift"]
    h = h.permute(2, 0, 1)                                               # [frames, bands, dim]
    # Each residual sum is taken together with the LayerNorm after it (skip_layer_norm): n is the normalised h.
    layers = list(zip(net.time_layers, net.band_layers))
    n = layers[0][0].norm(h)
    for i, (time_layer, band_layer) in enumerate(layers):
        d = time_layer.dilation
        # Zeros joined on as a constant: the padding operator would bring a chain of shape operators with it.
        padded = torch.cat([torch.zeros(d, BANDS, dim), n, torch.zeros(d, BANDS, dim)])
        context = torch.cat([padded[:t], n, padded[2 * d:2 * d + t]], dim=2)
        u = torch.matmul(fused_gelu(torch.matmul(context, time_layer.mix.weight.T), time_layer.mix.bias),
                         time_layer.back.weight.T)
        n, h = skip_layer_norm(u, h, band_layer.norm, time_layer.back.bias)
        across = band_layer.across                                       # bands mixed by products from the left
        u = torch.matmul(across[2].weight, fused_gelu(torch.matmul(across[0].weight, n) + across[0].bias[:, None]))
        n, h = skip_layer_norm(u + across[2].bias[:, None], h, band_layer.norm2)
        features = band_layer.features
        u = torch.matmul(fused_gelu(torch.matmul(n, features[0].weight.T), features[0].bias), features[2].weight.T)
        following = layers[i + 1][0].norm if i + 1 < len(layers) else (net.unit, net.zero)
        n, h = skip_layer_norm(u, h, following, features[2].bias)
    h = n.permute(1, 2, 0)                                               # [bands, dim, frames]
    h = torch.tanh(torch.matmul(c["head"], h) + c["head_bias"])          # [bands, head, frames]
    h = torch.cat([h, torch.ones(BANDS, 1, t)], dim=1)                   # the last row takes the heads' biases
    logits = []
    for r, part in enumerate(torch.split(h, [end - first for first, end, _ in RUNS])):
        first, end, width = RUNS[r]
        m = torch.matmul(c["out"][r], part).reshape(stems, 2 * (EDGES[end] - EDGES[first]), t)
        logits.append(m + c["floor"] if r == 0 else m)
    logits = torch.cat(logits, dim=1)                                    # [stems, rows, frames]
    if c["bound"] > SOFTMAX_LOGIT_BOUND:
        logits = logits - logits.max(dim=0, keepdim=True)[0]
    e = torch.exp(logits)
    # The sum over the stems as a product with ones: the runtime's sum along the outermost axis is several times slower.
    total = torch.matmul(torch.ones(1, stems), e.reshape(stems, rows * t)).reshape(1, rows, t)
    masks = (e * torch.reciprocal(total)).reshape(1, stems, rows, t, 1)
    # Zeros made from the input, so the file holds no constant of the masks' size.
    zeros = (masks[:, :1, :1, :1] * 0).expand(1, stems, rows, t, 1)
    return torch.cat([masks, zeros], dim=4)


def exported_band_split_rows(net, spectrum):
    """BandSplitNet.forward's masks, computed with frames as the innermost axis wherever the tensors are large
    (the spectrum, the bands' features, the logits), so that the runtime moves whole rows instead of
    interleaving small axes: the bands' projections and the heads' last layers are products W x [features, frames],
    the softmax across the stems runs along the outermost axis and the imaginary parts are joined once at the end.
    The weights are the network's own (some transposed), so a checkpoint's values give the same masks."""
    _, rows, t, _ = spectrum.shape
    stems = len(STEMS)
    # [rows, 2, frames]: rows * 2 = the band features (bin, channel, real or imaginary) of each frame.
    x = spectrum[0].transpose(1, 2)
    scale = torch.sqrt((x * x).mean() + 1e-8)
    x = x / scale
    magnitude = torch.sqrt((x * x).sum(dim=1, keepdim=True) + 1e-8)
    x = (x * magnitude.pow(-0.5)).reshape(rows * 2, t)
    x = torch.cat([x, torch.zeros(1, t)], dim=0)                     # a zero row the padding points at
    bands = []
    for g, (first, end, width) in enumerate(GROUPS):
        valid = getattr(net, "split_valid_%d" % g).transpose(1, 2)    # [count, features, 1]
        n = getattr(net, "split_count_%d" % g)
        part = x[getattr(net, "split_index_%d" % g)]                  # [count, features, frames]
        centred = (part - part.sum(dim=1, keepdim=True) / n) * valid
        normal = centred / torch.sqrt((centred * centred).sum(dim=1, keepdim=True) / n + 1e-5)
        normal = (normal * net.split_norm_weight[g].transpose(1, 2) + net.split_norm_bias[g].transpose(1, 2)) * valid
        bands.append(torch.matmul(net.split_weight[g].transpose(1, 2), normal) + net.split_bias[g].transpose(1, 2))
    h = torch.cat(bands, dim=0).permute(2, 0, 1).unsqueeze(0)        # [1, frames, bands, dim]
    h = net.layers(h)[0].transpose(0, 1)                             # [bands, frames, dim]
    h = nn.functional.layer_norm(h, (net.dim,), net.unit, net.zero) * net.head_norm_weight + net.head_norm_bias
    h = torch.tanh(torch.matmul(h, net.head_weight) + net.head_bias).transpose(1, 2)   # [bands, head, frames]
    logits = []
    for g, (first, end, width) in enumerate(GROUPS):
        m = torch.matmul(net.head_out_weight[g].transpose(1, 2), h[first:end])
        m = m + net.head_out_bias[g].transpose(1, 2)                  # [count, stems * width * C, frames]
        logits.append(m.view(end - first, stems, width, CHANNELS, t).transpose(0, 1).reshape(stems, -1, CHANNELS, t))
    logits = torch.cat(logits, dim=1)[:, net.out_index].unsqueeze(0) + net.floor   # [1, stems, bins, C, frames]
    e = torch.exp(logits - logits.max(dim=1, keepdim=True)[0])
    masks = (e / e.sum(dim=1, keepdim=True)).reshape(1, stems, rows, t, 1)
    # Zeros made from the input, so the file holds no constant of the masks' size.
    zeros = (masks[:, :1, :1, :1] * 0).expand(1, stems, rows, t, 1)
    return torch.cat([masks, zeros], dim=4)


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
