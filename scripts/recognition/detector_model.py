"""The symbol detector's two stages, as the engine runs them.

Trunk: "image" float32 [1, 1, H, W] (1.0 white, H and W multiples of 32) -> "obj" [1, 1, H/4,
W/4] objectness logits, "f" [1, F, H/4, W/4] features, "reg" [1, 4, H/4, W/4] box estimates
per grid cell: log width and log height in cells, and the box centre's offset from the
cell's top-left corner in cells (x, y).

Verifier: "f", "reg", int64 "cy" [K], "cx" [K] (the chosen peaks' grid rows and columns) ->
"cls" [1, K, C + 1] class logits (the last is no symbol), "refine" [1, K, 4] corrections of
(x offset, y offset, log width, log height), "r" [1, K, 4] the trunk's estimate at the peak
reordered as (log width, log height, x offset, y offset), "attr" [1, K, A] attribute logits.
The engine's box is: width = exp(r[0] + refine[2]) cells, x centre = refine[0] + r[2] +
column, and the same for y.
"""
import torch
from torch import nn
import torch.nn.functional as F

STRIDE = 4
FEATURES = 24


def conv_bn(cin, cout, stride=1):
    return nn.Sequential(
        nn.Conv2d(cin, cout, 3, stride, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)
    )


class Trunk(nn.Module):
    """Plain 3 x 3 convolutions down to 1/32 of the page, and a top-down path back to the
    grid (1/4): fine detail near the grid, a wide view (measures, beams, braces) from the
    coarse levels."""

    def __init__(self):
        super().__init__()
        self.s2 = conv_bn(1, 12, 2)
        self.s4 = conv_bn(12, 16, 2)
        self.s8 = nn.Sequential(conv_bn(16, 32, 2), conv_bn(32, 32))
        self.s16 = nn.Sequential(conv_bn(32, 64, 2), conv_bn(64, 64))
        self.s32 = nn.Sequential(conv_bn(64, 96, 2), conv_bn(96, 96), conv_bn(96, 96))
        self.l32 = nn.Conv2d(96, FEATURES, 1)
        self.l16 = nn.Conv2d(64, FEATURES, 1)
        self.l8 = nn.Conv2d(32, FEATURES, 1)
        self.l4 = nn.Conv2d(16, FEATURES, 1)
        self.head = conv_bn(FEATURES, FEATURES)
        self.obj = nn.Conv2d(FEATURES, 1, 1)
        self.reg = nn.Conv2d(FEATURES, 4, 1)
        nn.init.constant_(self.obj.bias, -4.0)

    def forward(self, image):
        x = (1.0 - image) * 2.0  # ink is large
        c2 = self.s2(x)
        c4 = self.s4(c2)
        c8 = self.s8(c4)
        c16 = self.s16(c8)
        c32 = self.s32(c16)
        p = self.l32(c32)
        p = F.interpolate(p, scale_factor=2.0, mode="nearest") + self.l16(c16)
        p = F.interpolate(p, scale_factor=2.0, mode="nearest") + self.l8(c8)
        p = F.interpolate(p, scale_factor=2.0, mode="nearest") + self.l4(c4)
        f = self.head(F.relu(p))
        return self.obj(f), f, self.reg(f)


# Where the verifier looks around a peak, in grid cells (dy, dx): the 3 x 3 block, a
# vertical strip (stems, flags and beams reach about 3.5 staff spaces from a head), a sparse
# horizontal one (neighbours) and the cells of the peak's row between (a key signature's
# accidentals lie about a staff space, three cells, apart).
BLOCK = [(dy, dx) for dy in (-1, 0, 1) for dx in (-1, 0, 1)]
STRIPS = [(dy, 0) for dy in (-12, -10, -8, -6, -4, -2, 2, 4, 6, 8, 10, 12)] + [
    (0, dx) for dx in (-12, -9, -6, -3, 3, 6, 9, 12)
]
ROW = [(0, dx) for dx in (-11, -10, -8, -7, -5, -4, -2, 2, 4, 5, 7, 8, 10, 11)]
OFFSETS = BLOCK + STRIPS + ROW
REACH = 12


class Verifier(nn.Module):
    def __init__(self, classes, attrs):
        super().__init__()
        self.classes = classes
        self.attrs = attrs
        width = FEATURES * len(OFFSETS) + 4
        self.mlp = nn.Sequential(
            nn.Linear(width, 256), nn.ReLU(inplace=True), nn.Linear(256, 256), nn.ReLU(inplace=True)
        )
        self.cls = nn.Linear(256, classes + 1)
        self.refine = nn.Linear(256, 4)
        self.attr = nn.Linear(256, attrs)
        nn.init.zeros_(self.refine.weight)
        nn.init.zeros_(self.refine.bias)

    def head(self, rows, r):
        h = self.mlp(torch.cat([rows, r], 1))
        return self.cls(h), self.refine(h), self.attr(h)

    def forward(self, f, reg, cy, cx):
        channels = f.shape[1]
        w = f.shape[3]
        padded = F.pad(f, (REACH, REACH, REACH, REACH)).reshape(channels, -1)
        centre = (cy + REACH) * (w + 2 * REACH) + (cx + REACH)
        parts = [torch.index_select(padded, 1, centre + dy * (w + 2 * REACH) + dx) for dy, dx in OFFSETS]
        rows = torch.cat(parts, 0).transpose(0, 1)
        plain = cx + cy * w
        r = torch.index_select(reg.reshape(4, -1), 1, plain).transpose(0, 1)
        cls, refine, attr = self.head(rows, r)
        return cls.unsqueeze(0), refine.unsqueeze(0), r.unsqueeze(0), attr.unsqueeze(0)


def class_biases(items, classes):
    """Parses CLASS=B items (--class-bias) into {class row: B}. A bias added to a class's
    logit raises its share against every other class and "no symbol" alike: a rare sign the
    trained verifier names right but with too little confidence to pass the engine's score
    threshold (special barlines) is lifted without touching any other class."""
    out = {}
    for item in items:
        name, _, value = item.partition("=")
        if name not in classes:
            raise SystemExit(f"--class-bias: no class {name!r}")
        try:
            out[classes.index(name)] = float(value)
        except ValueError:
            raise SystemExit(f"--class-bias: {item!r} is not CLASS=NUMBER") from None
    return out


def gather_batch(f, reg, b, cy, cx):
    """Training form of the verifier's gather: peaks of several images at once."""
    n, channels, h, w = f.shape
    hp, wp = h + 2 * REACH, w + 2 * REACH
    padded = F.pad(f, (REACH, REACH, REACH, REACH)).permute(1, 0, 2, 3).reshape(channels, -1)
    centre = b * hp * wp + (cy + REACH) * wp + (cx + REACH)
    parts = [torch.index_select(padded, 1, centre + dy * wp + dx) for dy, dx in OFFSETS]
    rows = torch.cat(parts, 0).transpose(0, 1)
    flat_reg = reg.permute(1, 0, 2, 3).reshape(4, -1)
    r = torch.index_select(flat_reg, 1, b * h * w + cy * w + cx).transpose(0, 1)
    return rows, r


def widen_verifier(old_state, verifier):
    """A verifier state from one that saw fewer of OFFSETS (each earlier verifier saw a
    leading part of them): the weights of the places it saw and of the box estimate kept,
    the others' starting at zero."""
    state = dict(old_state)
    weight = old_state["mlp.0.weight"]
    seen = weight.shape[1] - 4
    new = torch.zeros(weight.shape[0], FEATURES * len(OFFSETS) + 4)
    new[:, :seen] = weight[:, :seen]
    new[:, -4:] = weight[:, -4:]
    state["mlp.0.weight"] = new
    return state


def widen_classes(weight, bias, classes):
    """The verifier's class layer (weight, bias; one row a class and a last "no symbol" row)
    from one trained on fewer classes, for a class list that appends classes to its own (the
    old class indices stay): the old rows kept, "no symbol" moved to the new last row, and
    each appended class starting with no weights and the lowest bias any old class has, so
    that the widened verifier answers as the old one until it is trained."""
    old = weight.shape[0] - 1
    if old > classes:
        raise ValueError(f"a class layer of {old} classes cannot take {classes}")
    if old == classes:
        return weight, bias
    new_weight = torch.zeros(classes + 1, weight.shape[1], dtype=weight.dtype)
    new_bias = torch.full((classes + 1,), float(bias[:old].min()), dtype=bias.dtype)
    new_weight[:old] = weight[:old]
    new_bias[:old] = bias[:old]
    new_weight[classes] = weight[old]
    new_bias[classes] = bias[old]
    return new_weight, new_bias


def conv_bn_layers(trunk):
    """The trunk's (convolution, batch norm) pairs in the order the graph runs them."""
    pairs = []
    for module in trunk.modules():
        if isinstance(module, nn.Sequential) and len(module) == 3 and isinstance(module[1], nn.BatchNorm2d):
            pairs.append((module[0], module[1]))
    return pairs


def load_exported(trunk, verifier, trunk_path, verifier_path):
    """Weights of exported detector graphs put back into the modules.

    Initializers that keep a module's name are matched by name. The export folds each batch
    norm into the convolution before it (weight scaled, a bias added), and those folded
    convolutions lose their names: they are matched in graph order and by shape. Each batch
    norm is left as the identity (mean 0, variance 1 - eps, scale 1) with the folded bias as
    its shift, so that the modules in eval mode compute what the graphs compute;
    restore_batch_norm then gives the norms back statistics for training. A verifier exported
    with fewer classes than `verifier` has is widened (widen_classes)."""
    import onnx
    from onnx import numpy_helper

    def tensors(path):
        model = onnx.load(path)
        found = [(t.name, torch.from_numpy(numpy_helper.to_array(t).copy())) for t in model.graph.initializer]
        named = dict(found)
        if "cls.weight" in named and "cls.bias" in named and path == verifier_path:
            # A verifier exported before classes were appended to the list.
            weight, bias = widen_classes(named["cls.weight"], named["cls.bias"], verifier.classes)
            found = [(n, weight if n == "cls.weight" else bias if n == "cls.bias" else v) for n, v in found]
        return found

    with torch.no_grad():
        for module, path in ((trunk, trunk_path), (verifier, verifier_path)):
            params = dict(module.named_parameters())
            loose = []
            for name, value in tensors(path):
                if name in params:
                    if params[name].shape != value.shape:
                        raise ValueError(f"{path}: {name} is {tuple(value.shape)}, expected {tuple(params[name].shape)}")
                    params[name].copy_(value)
                    params.pop(name)
                else:
                    loose.append((name, value))
            if module is trunk:
                pairs = conv_bn_layers(trunk)
                if len(loose) != 2 * len(pairs):
                    raise ValueError(f"{path}: {len(loose)} unnamed tensors for {len(pairs)} folded convolutions")
                for (conv, bn), (_, weight), (_, bias) in zip(pairs, loose[0::2], loose[1::2]):
                    if weight.shape != conv.weight.shape or bias.shape != bn.bias.shape:
                        raise ValueError(f"{path}: folded tensors {tuple(weight.shape)} {tuple(bias.shape)} do not fit")
                    conv.weight.copy_(weight)
                    bn.weight.fill_(1.0)
                    bn.bias.copy_(bias)
                    bn.running_mean.zero_()
                    bn.running_var.fill_(1.0 - bn.eps)
                    params.pop(f"{name_of(trunk, conv)}.weight")
                    params.pop(f"{name_of(trunk, bn)}.weight")
                    params.pop(f"{name_of(trunk, bn)}.bias")
            elif loose:
                raise ValueError(f"{path}: tensors {[n for n, _ in loose]} match nothing")
            if params:
                raise ValueError(f"{path}: nothing for {sorted(params)}")


def name_of(root, module):
    return next(name for name, m in root.named_modules() if m is module)


def restore_batch_norm(trunk, images):
    """Statistics for batch norms that load_exported left as the identity, measured on
    images: each norm gets the mean and variance of its convolution's output and a scale
    and shift that undo them, so the trunk in eval mode computes exactly what it did, and
    in training mode (batch statistics) about the same."""
    pairs = conv_bn_layers(trunk)
    seen = {}

    def keep(conv):
        def hook(_module, _inputs, output):
            seen.setdefault(conv, []).append(output.detach())

        return hook

    handles = [conv.register_forward_hook(keep(conv)) for conv, _ in pairs]
    was_training = trunk.training
    trunk.eval()
    try:
        with torch.no_grad():
            trunk(images)
    finally:
        for handle in handles:
            handle.remove()
        trunk.train(was_training)
    with torch.no_grad():
        for conv, bn in pairs:
            out = torch.cat(seen[conv])
            mean = out.mean(dim=(0, 2, 3))
            var = out.var(dim=(0, 2, 3), unbiased=False)
            scale = torch.sqrt(var + bn.eps)
            bn.running_mean.copy_(mean)
            bn.running_var.copy_(var)
            bn.weight.mul_(scale)
            bn.bias.add_(mean)
