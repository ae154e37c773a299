#!/usr/bin/python3
"""Independent check of the band-limited phase-modulated sine of the phase sources.

Usage: check_phase_source.py FOLDER

FOLDER holds raw little-endian f64 output written by the synth-core tests, at 48 kHz:
  tone.f64  1 s of a 440 Hz source at level 1 starting from phase 0
  pm.f64    2 s of a 5000 Hz carrier phase-modulated by 5 sin(2 pi 3100 t) radians
The tone is fitted with a least-squares 440 Hz sine (level, residual, latency); the
modulated carrier's spectrum is compared with the Bessel line amplitudes and searched for
energy off the lines, and a naive sin(2 pi f t + pm) is analysed the same way.
Prints one line per check and exits with status 1 when any fails.
"""
import os
import sys

import numpy as np
from scipy.signal.windows import blackmanharris
from scipy.special import jv

RATE = 48000.0
failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def analyse(frames, carrier, modulator, index):
    """Line amplitudes and off-line energy of one second (frames at 1 Hz bins)."""
    window = blackmanharris(frames.size, sym=False)
    spectrum = np.abs(np.fft.rfft(frames * window)) * 2.0 / window.sum()
    power = spectrum**2
    line_bins = set()
    lines = {}
    for k in range(-40, 41):
        f = abs(carrier + k * modulator)
        if f < RATE / 2:
            lines[k] = int(round(f))
            line_bins.update(range(int(round(f)) - 3, int(round(f)) + 4))
    mask = np.ones(power.size, dtype=bool)
    mask[[b for b in line_bins if 0 <= b < power.size]] = False
    strongest = max(power[b] for b in lines.values())
    off_total_db = 10.0 * np.log10(power[mask].sum() / strongest)
    off_peak_db = 10.0 * np.log10(power[mask].max() / strongest)
    return spectrum, lines, off_total_db, off_peak_db


def main():
    folder = sys.argv[1]

    # (a) A 440 Hz tone at level 1.
    tone = np.fromfile(os.path.join(folder, "tone.f64"), dtype="<f8")
    n = np.arange(tone.size)[2000:]
    omega = 2.0 * np.pi * 440.0 / RATE
    basis = np.stack([np.sin(omega * n), np.cos(omega * n)], axis=1)
    (a, b), *_ = np.linalg.lstsq(basis, tone[2000:], rcond=None)
    level = np.hypot(a, b)
    residual = np.sqrt(np.mean((tone[2000:] - basis @ np.array([a, b])) ** 2))
    latency = (-np.arctan2(b, a) / omega) % (RATE / 440.0)
    check(abs(level - 1.0) <= 1e-4, f"440 Hz level {level:.9f}")
    check(residual <= 1e-7, f"440 Hz residual RMS {residual:.3g}")
    print(f"info  latency {latency:.3f} frames")

    # (b) Phase modulation, the second second of the render.
    carrier, modulator, index = 5000.0, 3100.0, 5.0
    pm = np.fromfile(os.path.join(folder, "pm.f64"), dtype="<f8")[48000:96000]
    spectrum, lines, off_total, off_peak = analyse(pm, carrier, modulator, index)
    worst = 0.0
    for k, b in lines.items():
        if b < 18000:
            worst = max(worst, abs(spectrum[b] - abs(jv(k, index))))
    check(worst <= 1e-4, f"PM lines below 18 kHz match |J_k(5)| (worst {worst:.3g})")
    check(off_total <= -100.0, f"PM energy off the lines {off_total:.1f} dB (peak bin {off_peak:.1f} dB)")

    t = np.arange(48000, 96000) / RATE
    naive = np.sin(2.0 * np.pi * carrier * t + index * np.sin(2.0 * np.pi * modulator * t))
    _, _, naive_total, naive_peak = analyse(naive, carrier, modulator, index)
    check(naive_peak > -30.0, f"naive PM aliases {naive_peak:.1f} dB (total off the lines {naive_total:.1f} dB)")

    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
