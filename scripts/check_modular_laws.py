#!/usr/bin/python3
"""Checks what modular_laws_probe writes into a folder.

Usage: check_modular_laws.py PROBE_PROGRAM

Comb: a 220 Hz comb resonator (feedback mode, feedback 0.9, mix 1) hit by a unit impulse.
Around its loop the impulse response sums to 1 / (1 - g) with g the feedback coefficient
the node reports (output 6); the response's first spectral peak above 0 Hz must lie within
0.5 % of the resonator frequency it reports (output 9).
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000


def check_comb(folder):
    failures = []
    response = np.fromfile(os.path.join(folder, "comb_impulse.f32"), dtype="<f4")
    response = response.astype(np.float64)
    with open(os.path.join(folder, "comb_outputs.txt"), encoding="utf-8") as text:
        feedback, frequency = (float(word) for word in text.read().split())
    if not np.all(np.isfinite(response)):
        return ["comb: the response is not finite"]
    total = float(np.sum(response))
    expected = 1.0 / (1.0 - feedback)
    print(f"comb: sum {total:.9f}, 1/(1 - {feedback}) = {expected:.9f}")
    if abs(total - expected) > 1e-6 * expected:
        failures.append(f"comb: the response sums to {total}, not {expected}")
    size = 1 << 22
    magnitudes = np.abs(np.fft.rfft(response, size))
    hertz = np.arange(len(magnitudes)) * RATE / size
    peaks = np.nonzero((magnitudes[1:-1] > magnitudes[:-2]) & (magnitudes[1:-1] >= magnitudes[2:]))[0] + 1
    peaks = peaks[hertz[peaks] > 0.0]
    if len(peaks) == 0:
        return failures + ["comb: no spectral peak"]
    first = hertz[peaks[0]]
    print(f"comb: first peak {first:.3f} Hz, output 9 reports {frequency:.3f} Hz")
    if abs(first - frequency) > 0.005 * frequency:
        failures.append(f"comb: first peak at {first} Hz, not {frequency} Hz")
    if abs(frequency - 220.0) > 1e-3:
        failures.append(f"comb: output 9 reports {frequency} Hz for a 220 Hz comb")
    return failures


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([probe, folder], check=True)
        failures = check_comb(folder)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
