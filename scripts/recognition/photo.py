"""A photo-like copy of a clean page: slight rotation and perspective, uneven light, paper
tone, blur, noise and JPEG compression. Label boxes follow the page's geometry.

The harder photos (`hard`, made for printed pages) add what photos people take show:
stronger perspective, curved paper, the page smaller in the frame on a dark or patterned
table, and a shadow across it."""
import io
import math

import numpy as np
from PIL import Image, ImageFilter


def homography(src, dst):
    """The 3 x 3 matrix that maps the four points `src` onto `dst`."""
    a = []
    b = []
    for (x, y), (u, v) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b.extend([u, v])
    h = np.linalg.solve(np.array(a, dtype=np.float64), np.array(b, dtype=np.float64))
    return np.append(h, 1.0).reshape(3, 3)


def apply(h, x, y):
    p = h @ np.array([x, y, 1.0])
    return p[0] / p[2], p[1] / p[2]


def warp_box(h, box):
    x1, y1, x2, y2 = box
    pts = [apply(h, x, y) for x, y in ((x1, y1), (x2, y1), (x1, y2), (x2, y2))]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return [min(xs), min(ys), max(xs), max(ys)]


def bend(image, amount, rng):
    """The page curved as paper lifts from a table: each column moved up or down by a bow
    across the page (amount pixels at most). Returns the image and the column's shift."""
    w, h = image.size
    sign = rng.choice([-1.0, 1.0])
    xs = np.arange(w, dtype=np.float32)

    def shift(x):
        return sign * amount * np.sin(np.pi * np.asarray(x, dtype=np.float32) / w)

    a = np.asarray(image, dtype=np.float32)
    ys = np.arange(h, dtype=np.float32)[:, None] - shift(xs)[None, :]
    y0 = np.clip(np.floor(ys).astype(np.int64), 0, h - 1)
    y1 = np.clip(y0 + 1, 0, h - 1)
    t = ys - np.floor(ys)
    cols = np.arange(w)[None, :]
    out = a[y0, cols] * (1 - t) + a[y1, cols] * t
    out[(ys < 0) | (ys > h - 1)] = 255.0
    return Image.fromarray(np.clip(out, 0, 255).astype(np.uint8)), shift


def background(rng, size, noise_rng):
    """A dark or patterned table under the page, grey 0..1."""
    w, h = size
    kind = rng.choice(["dark", "wood", "cloth"])
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    if kind == "dark":
        base = rng.uniform(0.05, 0.3) + 0.05 * np.sin(xx / rng.uniform(200, 600))
    elif kind == "wood":
        base = rng.uniform(0.25, 0.5) + 0.12 * np.sin(yy / rng.uniform(6, 20) + 3 * np.sin(xx / rng.uniform(80, 300)))
    else:
        period = rng.uniform(8, 30)
        base = rng.uniform(0.3, 0.6) + 0.15 * np.sign(np.sin(xx / period)) * np.sign(np.sin(yy / period))
    return np.clip(base + noise_rng.normal(0.0, 0.03, (h, w)), 0.0, 1.0)


def photo(image, labels, rng, hard=False):
    """(photo image, labels with warped boxes) from a grey page and its labels."""
    w, h = image.size
    shift = None
    if hard and rng.random() < 0.6:
        image, shift = bend(image, rng.uniform(0.004, 0.015) * h, rng)
    angle = math.radians(rng.uniform(-1.2, 1.2) * (2.0 if hard else 1.0))
    jitter = 0.012 if not hard else rng.uniform(0.015, 0.04)
    # A hard photo shows the page smaller in its frame, the table around it.
    scale = rng.uniform(0.86, 0.96) if hard else 1.0
    cx, cy = w / 2, h / 2
    corners = [(0, 0), (w, 0), (w, h), (0, h)]
    moved = []
    for x, y in corners:
        dx, dy = (x - cx) * scale, (y - cy) * scale
        rx = cx + dx * math.cos(angle) - dy * math.sin(angle)
        ry = cy + dx * math.sin(angle) + dy * math.cos(angle)
        moved.append((rx + rng.uniform(-jitter, jitter) * w, ry + rng.uniform(-jitter, jitter) * h))
    forward = homography(corners, moved)
    inverse = np.linalg.inv(forward)
    coeffs = (inverse / inverse[2, 2]).flatten()[:8]
    warped = image.transform((w, h), Image.PERSPECTIVE, tuple(coeffs), Image.BICUBIC, fillcolor=255)

    a = np.asarray(warped, dtype=np.float32) / 255.0
    if hard:
        mask = Image.new("L", (w, h), 255).transform((w, h), Image.PERSPECTIVE, tuple(coeffs), Image.BILINEAR, fillcolor=0)
        m = np.asarray(mask, dtype=np.float32) / 255.0
        table = background(rng, (w, h), np.random.default_rng(rng.randrange(1 << 30)))
    # Ink and paper tones, then light that falls off across the page.
    paper = rng.uniform(0.78, 0.97)
    ink = rng.uniform(0.04, 0.25)
    a = ink + (paper - ink) * a
    if hard:
        a = m * a + (1.0 - m) * table
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    gx, gy = rng.uniform(-1, 1), rng.uniform(-1, 1)
    light = 1.0 + rng.uniform(0.05, 0.25) * ((xx / w - 0.5) * gx + (yy / h - 0.5) * gy)
    bx, by = rng.uniform(0, w), rng.uniform(0, h)
    spot = np.exp(-(((xx - bx) / (0.6 * w)) ** 2 + ((yy - by) / (0.6 * h)) ** 2))
    light -= rng.uniform(0.0, 0.15) * spot
    if hard and rng.random() < 0.6:
        # A shadow across the page (a hand, the phone) with a soft edge.
        theta = rng.uniform(0, 2 * math.pi)
        along = (xx - w / 2) * math.cos(theta) + (yy - h / 2) * math.sin(theta)
        edge = rng.uniform(-0.3, 0.3) * max(w, h)
        soft = rng.uniform(0.01, 0.06) * max(w, h)
        light = light * (1.0 - rng.uniform(0.2, 0.5) / (1.0 + np.exp(-(along - edge) / soft)))
    a = a * light
    out = Image.fromarray(np.clip(a * 255.0, 0, 255).astype(np.uint8))
    radius = rng.uniform(0.3, 1.3)
    out = out.filter(ImageFilter.GaussianBlur(radius))
    if rng.random() < 0.4:
        # A softer camera: down and up again.
        f = rng.uniform(0.6, 0.85)
        small = out.resize((int(w * f), int(h * f)), Image.BILINEAR)
        out = small.resize((w, h), Image.BILINEAR)
    a = np.asarray(out, dtype=np.float32)
    noise_rng = np.random.default_rng(rng.randrange(1 << 30))
    a = a + noise_rng.normal(0.0, rng.uniform(2.0, 9.0), a.shape)
    out = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    buffer = io.BytesIO()
    out.save(buffer, "JPEG", quality=rng.randint(40, 85))
    buffer.seek(0)
    out = Image.open(buffer).convert("L")
    out.load()

    warped_labels = []
    for label in labels:
        moved_label = dict(label)
        box = label["box"]
        if shift is not None:
            # The bow moves each column: the box takes the shifts at its sides and middle.
            moves = [float(shift(x)) for x in (box[0], (box[0] + box[2]) / 2, box[2])]
            box = [box[0], box[1] + min(moves), box[2], box[3] + max(moves)]
        moved_label["box"] = warp_box(forward, box)
        warped_labels.append(moved_label)
    return out, warped_labels
