#!/usr/bin/python3
"""Independent check of a 1 kHz sine sent through the moment prefilter and the return path.

Usage: check_moment_return.py FOLDER

FOLDER holds raw little-endian f64 files written by the synth-core tests:
  output.f64         one output sample per frame at 48 kHz
  halfband_taps.f64  the 16 halfband taps (tap k at odd distance 31 - 2k from the centre 0.5)
  final_taps.f64     the 65 final return taps (the last is the centre)
The output is fitted as a 1 kHz sine; its amplitude must equal the B-spline's response
(sin(pi f / R) / (pi f / R))^8 at R = 1.536 MHz times the responses of the four halfband
stages (at R, R/2, R/4, R/8) and of the final filter (at R/16), measured with freqz.
Prints one line per check and exits with status 1 when any fails.
"""
import os
import sys

import numpy as np
from scipy import signal

failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def load(folder, name):
    return np.fromfile(os.path.join(folder, name), dtype="<f8")


def main():
    folder = sys.argv[1]
    y = load(folder, "output.f64")
    halfband = load(folder, "halfband_taps.f64")
    final = load(folder, "final_taps.f64")

    f = 1000.0
    rate = 48000.0
    sub_rate = 32.0 * rate
    full_halfband = np.zeros(63)
    full_halfband[31] = 0.5
    for k in range(16):
        full_halfband[2 * k] = halfband[k]
        full_halfband[62 - 2 * k] = halfband[k]
    full_final = np.concatenate([final[:64], [final[64]], final[:64][::-1]])

    x = np.pi * f / sub_rate
    expected = (np.sin(x) / x) ** 8
    for stage_rate in (sub_rate, sub_rate / 2, sub_rate / 4, sub_rate / 8):
        _, h = signal.freqz(full_halfband, worN=[f], fs=stage_rate)
        expected *= abs(h[0])
    _, h = signal.freqz(full_final, worN=[f], fs=2.0 * rate)
    expected *= abs(h[0])

    settled = y[400:]
    n = np.arange(400, len(y))
    w = 2.0 * np.pi * f / rate
    basis = np.column_stack([np.sin(w * n), np.cos(w * n)])
    coefficients, *_ = np.linalg.lstsq(basis, settled, rcond=None)
    amplitude = float(np.hypot(*coefficients))
    residual = float(np.max(np.abs(settled - basis @ coefficients)))
    check(abs(amplitude - expected) <= 1e-6,
          f"fitted amplitude {amplitude:.12f} equals the expected {expected:.12f}"
          f" (difference {abs(amplitude - expected):.3g})")
    check(residual <= 1e-6, f"the output is a pure 1 kHz sine (largest residual {residual:.3g})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
