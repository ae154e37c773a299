#!/usr/bin/python3
"""Independent check of the phase-source plan's filters and sine kernel.

Usage: check_phase_plan.py FOLDER

FOLDER holds raw little-endian f64 files written by the synth-core tests:
  halfband_taps.f64  the 16 halfband taps
  final_taps.f64     the 65 final return taps (the last is the centre)
  phases.f64         the phases given to the sine kernel
  sine_tierN.f64     the kernel output for those phases, one file per tier run
The taps are designed again here from their formulas with numpy's Bessel function, the
filters' responses measured, and the sine output compared with numpy's sine.
Prints one line per check and exits with status 1 when any fails.
"""
import glob
import os
import sys

import numpy as np

failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def load(folder, name):
    return np.fromfile(os.path.join(folder, name), dtype="<f8")


def kaiser10(u):
    return np.i0(10.0 * np.sqrt(np.maximum(0.0, 1.0 - u * u))) / np.i0(10.0)


def magnitude_db(taps, freqs):
    n = np.arange(len(taps))
    response = np.exp(-2j * np.pi * np.outer(freqs, n)) @ taps
    return 20.0 * np.log10(np.abs(response))


def main():
    folder = sys.argv[1]

    # Halfband: tap k weighs the inputs at odd distance 31 - 2k from the centre tap 0.5.
    d = 2.0 * np.arange(16) - 31.0
    raw = np.sin(d * np.pi / 2.0) / (d * np.pi) * kaiser10(d / 32.0)
    halfband = raw * 0.25 / raw.sum()
    got = load(folder, "halfband_taps.f64")
    error = np.max(np.abs(got - halfband))
    check(got.size == 16 and error <= 1e-14, f"halfband taps match the design (max error {error:.3g})")
    full = np.zeros(63)
    full[31] = 0.5
    for k in range(16):
        full[2 * k] = got[k]
        full[62 - 2 * k] = got[k]
    ripple = np.max(np.abs(magnitude_db(full, np.linspace(0.0, 0.2, 4001))))
    check(ripple <= 1e-3, f"halfband flat to 0.2 of its input rate (deviation {ripple:.3g} dB)")
    stop = np.max(magnitude_db(full, np.linspace(0.3, 0.5, 4001)))
    check(stop <= -95.0, f"halfband stop band from 0.3 of its input rate ({stop:.2f} dB)")

    # Final return: 129 symmetric taps at twice the output rate.
    d = np.arange(65) - 64.0
    safe = np.where(d == 0.0, 1.0, d)
    ideal = np.where(d == 0.0, 0.435, np.sin(1.36659280431156 * d) / (np.pi * safe))
    raw = ideal * kaiser10(d / 64.0)
    final = raw / (2.0 * raw[:64].sum() + raw[64])
    got = load(folder, "final_taps.f64")
    error = np.max(np.abs(got - final))
    check(got.size == 65 and error <= 1e-14, f"final taps match the design (max error {error:.3g})")
    full = np.concatenate([got, got[:64][::-1]])
    # Frequencies in cycles per entry of the return history (twice the output rate).
    ripple = np.max(np.abs(magnitude_db(full, np.linspace(0.0, 0.375 / 2.0, 4001))))
    check(ripple <= 1e-3, f"final filter flat to 0.375 of the output rate (deviation {ripple:.3g} dB)")
    stop = np.max(magnitude_db(full, np.linspace(0.25, 0.5, 4001)))
    check(stop <= -95.0, f"final filter stop band from 0.5 of the output rate ({stop:.2f} dB)")

    # Sine kernel output against numpy's sine.
    phases = load(folder, "phases.f64")
    reference = np.sin(2.0 * np.pi * phases)
    outputs = sorted(glob.glob(os.path.join(folder, "sine_tier*.f64")))
    check(len(outputs) >= 1, f"{len(outputs)} tier outputs present")
    first = None
    for path in outputs:
        values = np.fromfile(path, dtype="<f8")
        name = os.path.basename(path)
        error = np.max(np.abs(values - reference)) if values.size == phases.size else np.inf
        check(error <= 5e-11, f"{name}: maximum error against sin(2 pi x) {error:.3g}")
        raw_bytes = open(path, "rb").read()
        if first is None:
            first = raw_bytes
        else:
            check(raw_bytes == first, f"{name} is byte-identical to {os.path.basename(outputs[0])}")

    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
