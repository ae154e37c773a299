"""A scan-like copy of a clean page: 300 dpi, grey or black and white, a slight skew, speckle,
faded or bold ink, the other side's print showing through, JPEG or lossless. Label boxes
follow the page's geometry (scaled to 300 dpi and turned with it)."""
import io
import math

import numpy as np
from PIL import Image, ImageFilter

# The clean pages are drawn at about 200 dpi (an A4 page 1654 pixels wide).
SCAN_DPI = 300


def turn_box(box, f, angle, centre, size):
    """A box scaled by f and turned by angle (radians) about the page's centre."""
    x1, y1, x2, y2 = (v * f for v in box)
    cx, cy = centre
    nx, ny = size[0] / 2, size[1] / 2
    pts = []
    for x, y in ((x1, y1), (x2, y1), (x1, y2), (x2, y2)):
        dx, dy = x - cx, y - cy
        pts.append((nx + dx * math.cos(angle) - dy * math.sin(angle), ny + dx * math.sin(angle) + dy * math.cos(angle)))
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return [min(xs), min(ys), max(xs), max(ys)]


def scan(image, labels, rng):
    """(scan image, labels) from a grey page and its labels."""
    w, h = image.size
    f = SCAN_DPI / (200.0 * w / 1654.0) if w < 2000 else 1.0
    f = min(max(f, 1.0), 1.6)
    big = image.resize((int(w * f), int(h * f)), Image.BICUBIC)
    a = np.asarray(big, dtype=np.float32) / 255.0
    # Ink: faded (thin, grey) or bold (spread); the paper a little off white.
    ink_kind = rng.choice(["plain", "faded", "bold"])
    if ink_kind == "faded":
        a = 1.0 - (1.0 - a) * rng.uniform(0.65, 0.85)
        a = np.asarray(Image.fromarray(np.clip(a * 255, 0, 255).astype(np.uint8)).filter(ImageFilter.MaxFilter(3)), dtype=np.float32) / 255.0 if rng.random() < 0.4 else a
    elif ink_kind == "bold":
        a = np.asarray(Image.fromarray(np.clip(a * 255, 0, 255).astype(np.uint8)).filter(ImageFilter.MinFilter(3)), dtype=np.float32) / 255.0
    paper = rng.uniform(0.88, 1.0)
    a = a * paper
    bh, bw = a.shape
    # The other side showing through: the page itself, mirrored, shifted and pale.
    if rng.random() < 0.5:
        back = np.fliplr(np.asarray(big, dtype=np.float32) / 255.0)
        shift = (rng.randint(-60, 60), rng.randint(-80, 80))
        back = np.roll(back, shift, axis=(0, 1))
        back = np.asarray(Image.fromarray(np.clip(back * 255, 0, 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(rng.uniform(1.0, 2.5))), dtype=np.float32) / 255.0
        a = a * (1.0 - rng.uniform(0.05, 0.15) * (1.0 - back))
    noise_rng = np.random.default_rng(rng.randrange(1 << 30))
    # Speckle: dark dots and a few light pits in the ink.
    specks = noise_rng.random(a.shape) < rng.uniform(0.00005, 0.0004)
    a[specks] *= rng.uniform(0.0, 0.4)
    pits = noise_rng.random(a.shape) < rng.uniform(0.0, 0.002)
    a[pits & (a < 0.5)] = paper
    a = a + noise_rng.normal(0.0, rng.uniform(0.5, 3.0) / 255.0, a.shape)
    out = Image.fromarray(np.clip(a * 255.0, 0, 255).astype(np.uint8))
    out = out.filter(ImageFilter.GaussianBlur(rng.uniform(0.2, 0.7)))
    # A slight skew, the border the scanner saw beyond the turned page in white.
    angle = math.radians(rng.uniform(-1.0, 1.0))
    out = out.rotate(math.degrees(-angle), resample=Image.BICUBIC, expand=False, fillcolor=255)
    if rng.random() < 0.35 and ink_kind != "faded":
        # Black and white: the scanner's threshold keeps a thin grey line as ink.
        threshold = paper * rng.uniform(0.72, 0.85) * 255
        out = out.point(lambda v: 255 if v > threshold else 0)
    if rng.random() < 0.6:
        buffer = io.BytesIO()
        out.save(buffer, "JPEG", quality=rng.randint(55, 90))
        buffer.seek(0)
        out = Image.open(buffer).convert("L")
        out.load()
    moved = []
    for label in labels:
        label = dict(label)
        label["box"] = turn_box(label["box"], f, angle, (bw / 2, bh / 2), (bw, bh))
        moved.append(label)
    return out.convert("L"), moved
