"""Training crops of labelled pages at the scale the engine shows them to the detector.

The engine resizes a page so that its staff spacing becomes about 10.6 pixels (9.8 and
11.5 in its retries); a crop here draws the spacing from 9.2..12.4 pixels, resizes with a
Lanczos filter (as the engine does), and builds the targets on the detector's grid: one
anchor cell per symbol, a small Gaussian around it on the objectness map, and the box and
attribute targets at the anchor.

Anchors: a symbol's anchor is the grid cell of its centre, except "measure" (half a staff
space right of its left end, on the staff's top line) and "tuplet_3" (its left end). A peak of the objectness
map must be a strict local maximum of its 3 x 3 neighbourhood, so two anchors are never
closer than two cells: a later symbol whose anchor cell would be too close moves to the
nearest free cell (its box target says where its box really is); notes, rests and
accidentals come first, the large symbols last.
"""
import json
import math
import os
import random

import numpy as np
from PIL import Image

import labels as vocab
from detector_model import STRIDE

LAYOUT, ATTR_WIDTH = vocab.attribute_layout()
ATTR_NAMES = [name for name, _, _, _ in LAYOUT]
BIG = {"measure", "beam", "curve", "tuplet_3", "ending_volta", "grpSym_brace"}
PRIORITY = {name: 0 for name in vocab.CLASSES}
for name in vocab.CLASSES:
    if name.startswith("note_") or name.startswith("rest_") or name == "mRest_measure":
        PRIORITY[name] = 0
    elif name.startswith("accid_"):
        PRIORITY[name] = 1
    elif name in BIG:
        PRIORITY[name] = 3 if name != "measure" else 4
    else:
        PRIORITY[name] = 2


def page_folders(root, engravers, seeds=None):
    out = []
    for engraver in engravers:
        base = os.path.join(root, engraver)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base), key=lambda s: int(s) if s.isdigit() else -1):
            if not name.isdigit():
                continue
            if seeds is not None and int(name) not in seeds:
                continue
            if os.path.exists(os.path.join(base, name, "labels.json")):
                out.append(os.path.join(base, name))
    return out


# Each variant of a page: its image file and its labels' key in labels.json. Printed pages
# have a scan besides the photo; older pages have the clean page and the photo only.
VARIANT_FILES = {"page": "page.png", "photo": "photo.jpg", "scan": "scan.png"}


def staff_spacing(labels):
    heights = sorted(l["box"][3] - l["box"][1] for l in labels if l["cls"] == "measure")
    return heights[len(heights) // 2] / 4.0


def variant_scale(page_labels, variant_labels):
    """How much larger a variant draws the page: the median ratio of its measure boxes'
    widths to the clean page's (a variant's labels follow the page's one for one). A scan is
    made at 300 dpi from a page drawn at about 200, a photo shows the page smaller in its
    frame; the measures' heights are no measure of it, since a turned or warped staff's box
    grows taller."""
    ratios = sorted(
        (v["box"][2] - v["box"][0]) / (p["box"][2] - p["box"][0])
        for p, v in zip(page_labels, variant_labels)
        if p["cls"] == "measure" and p["box"][2] - p["box"][0] > 1.0
    )
    return ratios[len(ratios) // 2] if ratios else 1.0


def choose_variant(data, draw, photo_share, scan_share):
    """The variant a crop is taken from, for a uniform draw in [0, 1): the photo below
    photo_share, the scan in the next scan_share where the page has one, else the clean page."""
    if draw < photo_share:
        return "photo"
    if draw < photo_share + scan_share and "scan" in data:
        return "scan"
    return "page"


def anchor_point(label):
    x1, y1, x2, y2 = label["box"]
    if label["cls"] == "measure":
        # Half a staff space into the measure on its staff's top line: where its opening
        # barline (or the staff's start) meets the staff, a place the trunk sees.
        return x1 + (y2 - y1) / 8, y1
    if label["cls"] == "tuplet_3":
        return x1, (y1 + y2) / 2
    return (x1 + x2) / 2, (y1 + y2) / 2


def assign_anchors(items, grid_h, grid_w):
    """Anchor cells for (label, x, y) items in grid units; None for an item with no room."""
    order = sorted(range(len(items)), key=lambda i: PRIORITY[items[i][0]["cls"]])
    taken = {}
    result = [None] * len(items)
    offsets = sorted(
        ((dy, dx) for dy in range(-3, 4) for dx in range(-3, 4)), key=lambda o: (o[0] ** 2 + o[1] ** 2, abs(o[1]))
    )
    for i in order:
        label, x, y = items[i]
        r0, c0 = int(math.floor(y)), int(math.floor(x))
        for dy, dx in offsets:
            r, c = r0 + dy, c0 + dx
            if not (0 <= r < grid_h and 0 <= c < grid_w):
                continue
            if any((r + a, c + b) in taken for a in (-1, 0, 1) for b in (-1, 0, 1)):
                continue
            taken[(r, c)] = i
            result[i] = (r, c)
            break
    return result


class CropMaker:
    def __init__(self, folders, crop=384, photo_share=0.5, scale_range=(9.2, 12.4), seed=0, scan_share=0.25):
        if photo_share < 0 or scan_share < 0 or photo_share + scan_share > 1:
            raise ValueError("the photo and scan shares must be at least 0 and at most 1 together")
        self.folders = folders
        self.crop = crop
        self.photo_share = photo_share
        self.scan_share = scan_share
        self.scale_range = scale_range
        self.rng = random.Random(seed)
        self.cache = {}

    def labels_of(self, folder):
        if folder not in self.cache:
            with open(os.path.join(folder, "labels.json"), encoding="utf-8") as f:
                self.cache[folder] = json.load(f)
        return self.cache[folder]

    def sample(self):
        rng = self.rng
        folder = rng.choice(self.folders)
        data = self.labels_of(folder)
        variant = choose_variant(data, rng.random(), self.photo_share, self.scan_share)
        labels = data[variant]
        image = Image.open(os.path.join(folder, VARIANT_FILES[variant])).convert("L")
        # The staff spacing in the variant's pixels: the clean page's (its staves are level),
        # times the variant's scale.
        spacing = staff_spacing(data["page"])
        if variant != "page":
            spacing *= variant_scale(data["page"], labels)
        scale = rng.uniform(*self.scale_range) / spacing
        crop = self.crop
        # The crop's window on the page, around a random symbol.
        size_on_page = crop / scale
        # Half the crops look at a symbol of a class drawn evenly from the page's classes, so
        # that rare signs (clefs, keys, times, barline kinds, tuplets) are seen often enough.
        if rng.random() < 0.5:
            kinds = sorted({l["cls"] for l in labels})
            kind = rng.choice(kinds)
            focus = rng.choice([l for l in labels if l["cls"] == kind])
        else:
            focus = rng.choice(labels)
        fx, fy = anchor_point(focus)
        left = fx - size_on_page * rng.uniform(0.1, 0.9)
        top = fy - size_on_page * rng.uniform(0.1, 0.9)
        # Resize a slightly larger window so that the filter sees real neighbours.
        pad = 8 / scale
        window = (left - pad, top - pad, left + size_on_page + pad, top + size_on_page + pad)
        box = tuple(int(round(v)) for v in window)
        region = Image.new("L", (box[2] - box[0], box[3] - box[1]), 255)
        inside = (max(box[0], 0), max(box[1], 0), min(box[2], image.size[0]), min(box[3], image.size[1]))
        if inside[2] > inside[0] and inside[3] > inside[1]:
            region.paste(image.crop(inside), (inside[0] - box[0], inside[1] - box[1]))
        out_size = int(round((window[2] - window[0]) * scale))
        region = region.resize((out_size, out_size), Image.LANCZOS)
        off = int(round(pad * scale))
        region = region.crop((off, off, off + crop, off + crop))
        pixels = np.asarray(region, dtype=np.float32) / 255.0
        # Outside the page is white, as the engine pads.
        ox = int(round(window[0]))
        oy = int(round(window[1]))
        return pixels, self.targets(labels, scale, ox + pad, oy + pad)

    def targets(self, labels, scale, ox, oy):
        crop = self.crop
        gh = gw = crop // STRIDE
        items = []
        for label in labels:
            x, y = anchor_point(label)
            gx = (x - ox) * scale / STRIDE
            gy = (y - oy) * scale / STRIDE
            if not (0 <= gx < gw and 0 <= gy < gh):
                continue
            items.append((label, gx, gy))
        cells = assign_anchors(items, gh, gw)
        heat = np.zeros((gh, gw), dtype=np.float32)
        ignore = np.zeros((gh, gw), dtype=np.float32)
        anchors = []
        yy, xx = np.mgrid[0:gh, 0:gw]
        for (label, gx, gy), cell in zip(items, cells):
            x1, y1, x2, y2 = ((v - o) * scale / STRIDE for v, o in zip(label["box"], (ox, oy, ox, oy)))
            if cell is None:
                r, c = int(gy), int(gx)
                ignore[max(r - 1, 0) : r + 2, max(c - 1, 0) : c + 2] = 1.0
                continue
            r, c = cell
            sigma = 1.2 if label["cls"] in BIG and label["cls"] != "measure" else 0.7
            g = np.exp(-((yy - r) ** 2 + (xx - c) ** 2) / (2 * sigma * sigma))
            np.maximum(heat, g, out=heat)
            heat[r, c] = 1.0
            w = max(x2 - x1, 0.05)
            h = max(y2 - y1, 0.05)
            box = [math.log(w), math.log(h), (x1 + x2) / 2 - c, (y1 + y2) / 2 - r]
            attrs = [-1] * len(LAYOUT)
            if "attrs" in label:
                for k, (name, offset, size, vocab_list) in enumerate(LAYOUT):
                    text = label["attrs"].get(name)
                    if text in vocab_list:
                        attrs[k] = vocab_list.index(text)
            anchors.append((r, c, vocab.CLASS_INDEX[label["cls"]], box, attrs))
        return heat, ignore, anchors


def collate(samples):
    import torch

    images = torch.from_numpy(np.stack([s[0] for s in samples]))[:, None]
    heat = torch.from_numpy(np.stack([s[1][0] for s in samples]))[:, None]
    ignore = torch.from_numpy(np.stack([s[1][1] for s in samples]))[:, None]
    rows = []
    for b, s in enumerate(samples):
        for r, c, cls, box, attrs in s[1][2]:
            rows.append([b, r, c, cls] + box + attrs)
    anchors = torch.tensor(rows, dtype=torch.float32) if rows else torch.zeros((0, 8 + len(LAYOUT)))
    return images, heat, ignore, anchors
