#!/usr/bin/python3
"""Independent check of the sync wave laws.

Usage: check_sync_waves.py FOLDER

FOLDER holds raw little-endian f64 files written by the synth-core tests:
  frames.f64   one row of 23 values per random frame: waveform, duty, offset, event, event
               time, reset phase, start phase, segment count, two segments (begin, end, start
               phase, rate), the weights c and d, then the four cubic B-spline integrals and
               the linear-weight integral computed by the wave laws
  sync_W_K.f64 one second at 48 kHz of a hard-synced waveform W (saw, pulse, triangle):
               K = naive, cubic or triangle output
The random frames are integrated again with scipy.integrate.quad between the waveform's
jumps and corners; the hard-synced outputs are measured for energy off the leader's
harmonics.
Prints one line per check and exits with status 1 when any fails.
"""
import math
import os
import sys
import warnings

import numpy as np
from scipy.integrate import IntegrationWarning, quad
from scipy.signal.windows import blackmanharris

RATE = 48000.0
LEADER = 1234.0
BSPLINE = [
    lambda t: (1 - t) ** 3 / 6,
    lambda t: (3 * t**3 - 6 * t**2 + 4) / 6,
    lambda t: (-3 * t**3 + 3 * t**2 + 3 * t + 1) / 6,
    lambda t: t**3 / 6,
]
failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def wave(kind, duty, x):
    x = x - math.floor(x)
    if kind == 0:
        return math.sin(2 * math.pi * x)
    if kind == 1:
        return 2 * x - 1
    if kind == 2:
        return 1.0 if x < duty else -1.0
    return 1 - 4 * abs(x - 0.5)


def pieces(kind, duty, begin, end, w0, rate):
    """The segment split where the unwrapped phase meets a jump or a corner of the wave."""
    times = [begin, end]
    if rate != 0.0 and kind != 0:
        marks = {1: [0.0], 2: [0.0, duty], 3: [0.0, 0.5]}[kind]
        lo, hi = sorted((w0, w0 + rate * (end - begin)))
        for n in range(math.floor(lo) - 1, math.floor(hi) + 2):
            for m in marks:
                t = begin + (n + m - w0) / rate
                if begin < t < end:
                    times.append(t)
    times.sort()
    return list(zip(times[:-1], times[1:]))


def integrate(kind, duty, offset, segments, weight):
    total = 0.0
    for begin, end, start, rate in segments:
        if not begin < end:
            continue
        w0 = (offset + start) % 1.0
        for a, b in pieces(kind, duty, begin, end, w0, rate):
            if b > a:
                value, _ = quad(lambda t: wave(kind, duty, w0 + rate * (t - begin)) * weight(t),
                                a, b, epsabs=1e-15, epsrel=1e-14, limit=200)
                total += value
    return total


def off_harmonic_db(signal):
    window = blackmanharris(signal.size, sym=False)
    power = np.abs(np.fft.rfft(signal * window)) ** 2
    freqs = np.arange(power.size) * RATE / signal.size
    harmonic = np.zeros(power.size, dtype=bool)
    for k in range(0, int(RATE / 2 / LEADER) + 2):
        centre = int(round(k * LEADER * signal.size / RATE))
        harmonic[max(0, centre - 3):centre + 4] = True
    band = freqs < 18000.0
    return 10 * math.log10(power[band & ~harmonic].sum() / power[band & harmonic].sum())


def main():
    # Near machine precision quad reports that roundoff limits its estimate; the comparison
    # below is what counts.
    warnings.filterwarnings("ignore", category=IntegrationWarning)
    folder = sys.argv[1]
    rows = np.fromfile(os.path.join(folder, "frames.f64"), dtype="<f8").reshape(-1, 23)
    worst_render = worst_linear = 0.0
    for row in rows:
        kind, duty, offset = int(row[0]), row[1], row[2]
        count = int(row[7])
        segments = [tuple(row[8 + 4 * i:12 + 4 * i]) for i in range(count)]
        c, d = row[16], row[17]
        for k in range(4):
            expected = integrate(kind, duty, offset, segments, BSPLINE[k])
            worst_render = max(worst_render, abs(expected - row[18 + k]))
        expected = integrate(kind, duty, offset, segments, lambda t: c + d * t)
        worst_linear = max(worst_linear, abs(expected - row[22]))
    check(worst_render <= 1e-12, f"{rows.shape[0]} frames: wave::render matches quad (worst {worst_render:.3g})")
    check(worst_linear <= 1e-12, f"{rows.shape[0]} frames: integrate_linear matches quad (worst {worst_linear:.3g})")

    needed = {"cubic": 30.0, "triangle": 15.0}
    for name in ("saw", "pulse", "triangle"):
        naive = off_harmonic_db(np.fromfile(os.path.join(folder, f"sync_{name}_naive.f64"), dtype="<f8"))
        for filt, margin in needed.items():
            filtered = off_harmonic_db(
                np.fromfile(os.path.join(folder, f"sync_{name}_{filt}.f64"), dtype="<f8"))
            gain = naive - filtered
            check(gain >= margin,
                  f"hard-synced {name}, {filt} filter: off-harmonic energy {filtered:.1f} dB "
                  f"against naive {naive:.1f} dB ({gain:.1f} dB lower)")

    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
