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


class Verifier(nn.Module):
    def __init__(self, classes, attrs):
        super().__init__()
        self.classes = classes
        self.attrs = attrs
        width = FEATURES * 9 + 4
        self.mlp = nn.Sequential(
            nn.Linear(width, 256), nn.ReLU(inplace=True), nn.Linear(256, 256), nn.ReLU(inplace=True)
        )
        self.cls = nn.Linear(256, classes + 1)
        self.refine = nn.Linear(256, 4)
        self.attr = nn.Linear(256, attrs)
        nn.init.zeros_(self.refine.weight)
        nn.init.zeros_(self.refine.bias)

    def gather(self, f, reg, index, w):
        """Rows of features around each peak: `index` holds flat cell indices of the padded
        map (width w + 2)."""
        channels = f.shape[1]
        padded = F.pad(f, (1, 1, 1, 1))
        flat = padded.reshape(channels, -1)
        parts = []
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                parts.append(torch.index_select(flat, 1, index + dy * (w + 2) + dx))
        rows = torch.cat(parts, 0).transpose(0, 1)
        return rows

    def head(self, rows, r):
        h = self.mlp(torch.cat([rows, r], 1))
        return self.cls(h), self.refine(h), self.attr(h)

    def forward(self, f, reg, cy, cx):
        w = f.shape[3]
        index = (cy + 1) * (w + 2) + (cx + 1)
        rows = self.gather(f, reg, index, w)
        plain = cx + cy * w
        r = torch.index_select(reg.reshape(4, -1), 1, plain).transpose(0, 1)
        cls, refine, attr = self.head(rows, r)
        return cls.unsqueeze(0), refine.unsqueeze(0), r.unsqueeze(0), attr.unsqueeze(0)


def gather_batch(f, reg, b, cy, cx):
    """Training form of the verifier's gather: peaks of several images at once."""
    n, channels, h, w = f.shape
    padded = F.pad(f, (1, 1, 1, 1)).permute(1, 0, 2, 3).reshape(channels, -1)
    base = b * (h + 2) * (w + 2)
    parts = []
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            index = base + (cy + 1 + dy) * (w + 2) + (cx + 1 + dx)
            parts.append(torch.index_select(padded, 1, index))
    rows = torch.cat(parts, 0).transpose(0, 1)
    flat_reg = reg.permute(1, 0, 2, 3).reshape(4, -1)
    r = torch.index_select(flat_reg, 1, b * h * w + cy * w + cx).transpose(0, 1)
    return rows, r
