"""The context model: a small transformer over the tokens of up to three systems.

It takes the 18 inputs the engine feeds, by name and in order, and gives the 11 heads. Every
input is read: the class ids are mixed by their weights ("cls_ids" by "cls_p"), the masks
are embedded, and "pad" hides tokens from attention. Attention gets a learned bias per head
for two tokens of the same measure of the same staff and for two tokens of the same
measure column, so that a few layers can count a measure's time. Each head's logits are
divided by its calibration temperature (fitted after training on held-back training
pages), so that the confidences the engine compares with its thresholds are honest.
"""
import torch
import torch.nn as nn

import context_data as cd

INPUT_NAMES = [
    "fam", "cls_ids", "cls_p", "p", "geo", "staffpos", "nstaves", "sys", "col", "pos_v", "pos_p",
    "dots_p", "voice_p", "grace_p", "stem_p", "cls_mask", "attr_mask", "pad",
]
FAMILIES = 64
CLASSES = 128
COLUMNS = 64
POSITIONS = 44  # staff positions -21..21 and "none"
CONTINUOUS = 1 + 13 + 1 + 4 + 4 + 3 + 3


def clamp_index(x, top):
    """An index tensor kept to 0..top (through float, which every runtime clips)."""
    return torch.clamp(x.float(), 0.0, float(top)).long()


class Layer(nn.Module):
    def __init__(self, d, heads, ff):
        super().__init__()
        self.heads = heads
        self.norm1 = nn.LayerNorm(d)
        self.qkv = nn.Linear(d, 3 * d)
        self.out = nn.Linear(d, d)
        self.norm2 = nn.LayerNorm(d)
        self.ff = nn.Sequential(nn.Linear(d, ff), nn.GELU(), nn.Linear(ff, d))
        self.slot_bias = nn.Parameter(torch.zeros(heads))
        self.column_bias = nn.Parameter(torch.zeros(heads))

    def forward(self, x, same_slot, same_column, key_block):
        b, n, d = x.shape
        h = self.heads
        q, k, v = self.qkv(self.norm1(x)).chunk(3, dim=-1)
        q = q.reshape(b, n, h, d // h).transpose(1, 2)
        k = k.reshape(b, n, h, d // h).transpose(1, 2)
        v = v.reshape(b, n, h, d // h).transpose(1, 2)
        scores = torch.matmul(q, k.transpose(-1, -2)) * (1.0 / (d // h) ** 0.5)
        scores = scores + same_slot[:, None] * self.slot_bias[None, :, None, None]
        scores = scores + same_column[:, None] * self.column_bias[None, :, None, None]
        scores = scores + key_block[:, None, None, :]
        attention = torch.softmax(scores, dim=-1)
        y = torch.matmul(attention, v).transpose(1, 2).reshape(b, n, d)
        x = x + self.out(y)
        return x + self.ff(self.norm2(x))


class ContextModel(nn.Module):
    def __init__(self, d=128, layers=4, heads=4, ff=256):
        super().__init__()
        self.fam = nn.Embedding(FAMILIES, d)
        self.cls = nn.Embedding(CLASSES, d)
        self.staff = nn.Embedding(8, d)
        self.nstaves = nn.Embedding(8, d)
        self.sys = nn.Embedding(4, d)
        self.col = nn.Embedding(COLUMNS, d)
        self.pos = nn.Embedding(POSITIONS, d)
        self.masks = nn.Embedding(4, d)
        self.cont = nn.Linear(CONTINUOUS, d)
        self.layers = nn.ModuleList([Layer(d, heads, ff) for _ in range(layers)])
        self.norm = nn.LayerNorm(d)
        self.heads = nn.ModuleList([nn.Linear(d, w) for _, w in cd.HEADS])
        self.register_buffer("temperature", torch.ones(len(cd.HEADS)))

    def forward(self, fam, cls_ids, cls_p, p, geo, staffpos, nstaves, sys, col, pos_v, pos_p,
                dots_p, voice_p, grace_p, stem_p, cls_mask, attr_mask, pad):
        ids = clamp_index(cls_ids, CLASSES - 1)
        x = (self.cls(ids) * cls_p.unsqueeze(-1)).sum(dim=2)
        x = x + self.fam(clamp_index(fam, FAMILIES - 1))
        x = x + self.staff(clamp_index(staffpos, 7)) + self.nstaves(clamp_index(nstaves, 7))
        sys_i = clamp_index(sys, 3)
        col_i = clamp_index(col, COLUMNS - 1)
        staff_i = clamp_index(staffpos, 7)
        x = x + self.sys(sys_i) + self.col(col_i)
        pos = pos_v.float()
        pos_index = torch.where(pos < -21.5, torch.full_like(pos, POSITIONS - 1), torch.clamp(pos + 21.0, 0.0, 42.0))
        x = x + self.pos(pos_index.long())
        x = x + self.masks(clamp_index(cls_mask, 1)) + self.masks(clamp_index(attr_mask, 1) + 2)
        cont = torch.cat([p.unsqueeze(-1), geo, pos_p.unsqueeze(-1), dots_p, voice_p, grace_p, stem_p], dim=-1)
        x = x + self.cont(cont)
        place = sys_i * 4096 + col_i * 8
        same_column = (place.unsqueeze(2) == place.unsqueeze(1)).float()
        slot = place + staff_i
        same_slot = (slot.unsqueeze(2) == slot.unsqueeze(1)).float()
        key_block = pad.float() * -1e4
        for layer in self.layers:
            x = layer(x, same_slot, same_column, key_block)
        x = self.norm(x)
        return tuple(head(x) / self.temperature[i] for i, head in enumerate(self.heads))
