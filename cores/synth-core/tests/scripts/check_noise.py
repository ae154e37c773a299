#!/usr/bin/python3
"""Independent check of the seeded white noise and its shaping cascades.

Usage: check_noise.py FOLDER

FOLDER holds files written by the synth-core tests (raw little-endian):
  seed.u64         the 64-bit seed
  white.f32        the white samples drawn after seeding
  configs.f64      one row per cascade: law (0 tilt, 1 physical), rate, count, and the
                   clamped slope, range start, range end and unity frequency
  shaped_N.f32     the white samples shaped by cascade N
The white samples are generated again with splitmix64 and xoshiro256++ on Python integers;
the cascades are designed again from their formulas and run with scipy.signal.sosfilt; the
spectra are measured with Welch's method.
Prints one line per check and exits with status 1 when any fails.
"""
import math
import os
import sys

import numpy as np
from scipy.signal import sosfilt, welch

MASK = (1 << 64) - 1
failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def splitmix64_lanes(seed):
    lanes = []
    for k in range(1, 5):
        z = (seed + k * 0x9E3779B97F4A7C15) & MASK
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        lanes.append(z ^ (z >> 31))
    return lanes


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


def white_noise(seed, count):
    s0, s1, s2, s3 = splitmix64_lanes(seed)
    out = np.empty(count, dtype=np.uint64)
    for i in range(count):
        out[i] = (rotl((s0 + s3) & MASK, 23) + s0) & MASK
        t = (s1 << 17) & MASK
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = rotl(s3, 45)
    return (out >> np.uint64(40)).astype(np.float32) * np.float32(2.0**-23) - np.float32(1.0)


def corners(law, rate, count, start, end):
    if law == 1:
        lo, hi = start / 32.0, end * 32.0
    else:
        lo = 2.0 * rate * math.tan(math.pi * start / rate) / 16.0
        hi = 2.0 * rate * math.tan(math.pi * end / rate) * 16.0
    step = math.log(hi / lo) / count
    grid = [lo * math.exp(step / 2.0)]
    for _ in range(count - 1):
        grid.append(grid[-1] * math.exp(step))
    return grid, step


def pole(f, rate):
    l = (rate / (math.pi * f)) ** 2
    s = math.sqrt(0.16827744039039283 * l + 0.07598850481752528)
    m1 = (1.0 - s) / 2.0
    h = (1.0 + s) / 2.0
    t = 0.26062022079755076 - 0.8317225596096072 * l
    m0 = (h + math.sqrt(h * h - t / 4.0)) / 2.0
    return m0, m1, t / (16.0 * m0), l


def quadratic(l, c):
    t = 0.26062022079755076 - 0.8317225596096072 * l
    return 1.0 + (l - 1.1846317159800255) * c + t * c * c


def design(law, rate, count, slope, start, end, unity):
    grid, step = corners(law, rate, count, start, end)
    g = math.exp(slope / -6.020599913279624 * step)
    sos = []
    if law == 0:
        k2 = (2.0 * rate * math.tan(math.pi * unity / rate)) ** 2
        b2 = 2.0 * rate
        for w in grid:
            z = g * w
            n = math.sqrt((w * w + k2) / (z * z + k2))
            sos.append([n * (z + b2) / (w + b2), n * (z - b2) / (w + b2), 0.0,
                        1.0, (w - b2) / (w + b2), 0.0])
    else:
        c = math.sin(math.pi * unity / rate) ** 2
        for f in grid:
            p0, p1, p2, pl = pole(f, rate)
            z0, z1, z2, zl = pole(g * f, rate)
            e = math.sqrt(quadratic(pl, c) / quadratic(zl, c))
            r = 1.0 / p0
            sos.append([e * z0 * r, e * z1 * r, e * z2 * r, 1.0, p1 * r, p2 * r])
    return np.array(sos)


def main():
    folder = sys.argv[1]
    seed = int(np.fromfile(os.path.join(folder, "seed.u64"), dtype="<u8")[0])
    white = np.fromfile(os.path.join(folder, "white.f32"), dtype="<f4")
    expected = white_noise(seed, white.size)
    mismatches = int(np.count_nonzero(expected.view(np.uint32) != white.view(np.uint32)))
    check(mismatches == 0, f"white samples match xoshiro256++ bit for bit ({mismatches} differ of {white.size})")

    configs = np.fromfile(os.path.join(folder, "configs.f64"), dtype="<f8").reshape(-1, 7)
    _, white_psd = welch(white.astype(np.float64), fs=configs[0][1], nperseg=16384)
    for index, (law, rate, count, slope, start, end, unity) in enumerate(configs):
        law, count = int(law), int(count)
        name = f"{'physical' if law else 'tilt'} slope {slope:.4f}"
        shaped = np.fromfile(os.path.join(folder, f"shaped_{index}.f32"), dtype="<f4")
        sos = design(law, rate, count, slope, start, end, unity)
        reference = sosfilt(sos, white.astype(np.float64))
        tolerance = 2.0 * np.spacing(np.abs(reference).astype(np.float32)).astype(np.float64)
        worst = np.max(np.abs(shaped.astype(np.float64) - reference) / tolerance)
        check(worst <= 1.0, f"{name}: cascade matches sosfilt within 2 f32 ulps (worst {2 * worst:.2f} ulps)")

        f, p = welch(shaped.astype(np.float64), fs=rate, nperseg=16384)
        band = (f >= 100.0) & (f <= 5000.0)
        fitted = np.polyfit(np.log2(f[band]), 10.0 * np.log10(p[band]), 1)[0]
        check(abs(fitted - slope) <= 0.15, f"{name}: fitted slope {fitted:.3f} dB/oct")
        near = (f >= 900.0) & (f <= 1100.0)
        level = 10.0 * np.log10(p[near].mean() / white_psd[near].mean())
        check(abs(level) <= 0.5, f"{name}: level at 1 kHz against white {level:+.3f} dB")

    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
