"""A photo-like copy of a clean page: slight rotation and perspective, uneven light, paper
tone, blur, noise and JPEG compression. Label boxes follow the page's geometry."""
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


def photo(image, labels, rng):
    """(photo image, labels with warped boxes) from a grey page and its labels."""
    w, h = image.size
    angle = math.radians(rng.uniform(-1.2, 1.2))
    jitter = 0.012
    cx, cy = w / 2, h / 2
    corners = [(0, 0), (w, 0), (w, h), (0, h)]
    moved = []
    for x, y in corners:
        dx, dy = x - cx, y - cy
        rx = cx + dx * math.cos(angle) - dy * math.sin(angle)
        ry = cy + dx * math.sin(angle) + dy * math.cos(angle)
        moved.append((rx + rng.uniform(-jitter, jitter) * w, ry + rng.uniform(-jitter, jitter) * h))
    forward = homography(corners, moved)
    inverse = np.linalg.inv(forward)
    coeffs = (inverse / inverse[2, 2]).flatten()[:8]
    warped = image.transform((w, h), Image.PERSPECTIVE, tuple(coeffs), Image.BICUBIC, fillcolor=255)

    a = np.asarray(warped, dtype=np.float32) / 255.0
    # Ink and paper tones, then light that falls off across the page.
    paper = rng.uniform(0.78, 0.97)
    ink = rng.uniform(0.04, 0.25)
    a = ink + (paper - ink) * a
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    gx, gy = rng.uniform(-1, 1), rng.uniform(-1, 1)
    light = 1.0 + rng.uniform(0.05, 0.25) * ((xx / w - 0.5) * gx + (yy / h - 0.5) * gy)
    bx, by = rng.uniform(0, w), rng.uniform(0, h)
    spot = np.exp(-(((xx - bx) / (0.6 * w)) ** 2 + ((yy - by) / (0.6 * h)) ** 2))
    light -= rng.uniform(0.0, 0.15) * spot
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
        moved_label["box"] = warp_box(forward, label["box"])
        warped_labels.append(moved_label)
    return out, warped_labels
