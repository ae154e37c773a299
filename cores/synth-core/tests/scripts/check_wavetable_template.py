#!/usr/bin/python3
"""Independent check of the harmonics a prepared wavetable takes from its sampled frames.

Usage: check_wavetable_template.py FOLDER

FOLDER holds raw little-endian files written by the synth-core tests:
  frame_L_F.f32      frame F of the level with harmonic limit L (samples of one cycle)
  harmonics_L_F.f64  that frame's harmonics as (re, im) pairs, harmonic k at entry k - 1
Each harmonic list must be numpy's rfft(x) / N for k = 1..min(L, N/2 - 1) within 1e-12.
Prints one line per frame and exits with status 1 when any fails.
"""
import glob
import os
import re
import sys

import numpy as np

failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def main():
    folder = sys.argv[1]
    frames = sorted(glob.glob(os.path.join(folder, "frame_*.f32")))
    check(len(frames) > 0, f"{len(frames)} frames written")
    for path in frames:
        limit, index = map(int, re.findall(r"frame_(\d+)_(\d+)", path)[0])
        x = np.fromfile(path, dtype="<f4").astype(np.float64)
        got = np.fromfile(os.path.join(folder, f"harmonics_{limit}_{index}.f64"), dtype="<f8")
        got = got[0::2] + 1j * got[1::2]
        n = len(x)
        count = min(limit, n // 2 - 1)
        expected = np.fft.rfft(x)[1:count + 1] / n
        error = float(np.max(np.abs(got - expected))) if count else 0.0
        check(len(got) == count and error <= 1e-12,
              f"limit {limit} frame {index}: {len(got)} harmonics, largest error {error:.3g}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
