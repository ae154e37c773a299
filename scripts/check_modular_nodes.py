#!/usr/bin/python3
"""Checks the oscillator node's band-limited saw as rendered by modular_node_probe.

Usage: check_modular_nodes.py PROBE_PROGRAM

The probe writes one second (48000 samples) of the saw at 1760 Hz under the binary32 law
and under the double-double law. With a whole number of cycles in the second, every
harmonic falls on its own bin of a plain DFT; anything else is aliasing. For each law the
fundamental's amplitude must be within 0.1 dB of 2/pi (the saw's Fourier coefficient), and
the energy off the harmonics must be at least 12 dB below that of a plain saw
2 frac(n f / R) - 1 computed here.
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
FREQUENCY = 1760


def spectrum(samples):
    return np.abs(np.fft.rfft(samples)) / len(samples)


def off_harmonic_energy(magnitudes):
    bins = np.arange(len(magnitudes))
    harmonic = bins % FREQUENCY == 0
    return float(np.sum(magnitudes[~harmonic] ** 2))


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, name) for name in ("code0.f64", "code3.f64")]
        subprocess.run([probe, *paths], check=True)
        renders = [np.fromfile(path, dtype="<f8") for path in paths]

    n = np.arange(RATE, dtype=np.float64)
    plain = 2.0 * np.mod(n * FREQUENCY / RATE, 1.0) - 1.0
    plain_alias = off_harmonic_energy(spectrum(plain))
    failures = []
    for name, samples in zip(("code 0", "code 3"), renders):
        if len(samples) != RATE or not np.all(np.isfinite(samples)):
            failures.append(f"{name}: expected {RATE} finite samples")
            continue
        magnitudes = spectrum(samples)
        fundamental = 2.0 * magnitudes[FREQUENCY]
        deviation = 20.0 * math.log10(fundamental / (2.0 / math.pi))
        alias = off_harmonic_energy(magnitudes)
        reduction = 10.0 * math.log10(plain_alias / alias)
        print(f"{name}: fundamental {fundamental:.6f} ({deviation:+.4f} dB), "
              f"aliasing {reduction:.1f} dB below a plain saw")
        if abs(deviation) > 0.1:
            failures.append(f"{name}: fundamental off by {deviation:.4f} dB")
        if reduction < 12.0:
            failures.append(f"{name}: aliasing only {reduction:.1f} dB below a plain saw")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
