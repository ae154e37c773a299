#!/usr/bin/python3
"""Checks the offline render of a checked modular source, and a modular instrument that takes
a re-mapped program while its note sounds.

Usage: check_modular_staged.py PROBE_PROGRAM

(a) modular_staged_probe renders offline at 48 kHz a moment20 wavetable whose template holds
one harmonic, at the voice frequency (key 69, 1 s, sustain 1). The render must not be silent,
its engine must count no fault, both channels must be equal, and a least-squares fit of a
440 Hz sine plus a constant over 0.1-0.9 s must leave an RMS residual of at most 1e-4 of the
fitted amplitude.

(b) modular_staged_probe plays key 69 through 1 s at 48 kHz on a 440 Hz sine oscillator -> vca
-> output whose vca gain is authored 0 plus macro 1 (value 1) at route depth 0.25, and at
frame 24000 installs the same patch with the route at depth 0.5 through the instrument's
mapping preflight and install. The note must go on as one phase-continuous sine: a sine fit
before the install and one well after it share frequency and phase, and the amplitude after
is twice the one before within 1e-3. The gain moves through the vca gain's own smoothing (a
binary32 one-pole whose coefficient the probe writes), so from 20 ms after the install the
signal must equal the first fit's sine times a0 -> 2 a0 along that smoother within 1e-4 of
the amplitude.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000


def fail(message):
    print("check_modular_staged: " + message)
    sys.exit(1)


def linear_fit(x, n, omega):
    basis = np.stack([np.sin(omega * n), np.cos(omega * n)], axis=1)
    coefficients, _, _, _ = np.linalg.lstsq(basis, x, rcond=None)
    residual = x - basis @ coefficients
    return coefficients, residual


def sine_fit(x, start, end, frequency):
    """(amplitude, phase, omega, residual RMS) of the best sine over frames start..end."""
    n = np.arange(start, end, dtype=np.float64)
    segment = x[start:end].astype(np.float64)
    omega = 2.0 * np.pi * frequency / RATE
    span = omega * 1e-4
    for _ in range(40):
        # A parabola through three residuals narrows the frequency step by step.
        trials = [omega - span, omega, omega + span]
        errors = [np.sum(linear_fit(segment, n, w)[1] ** 2) for w in trials]
        denominator = errors[0] - 2.0 * errors[1] + errors[2]
        if denominator > 0:
            step = 0.5 * span * (errors[0] - errors[2]) / denominator
            omega += float(np.clip(step, -span, span))
        span *= 0.5
    (a, b), residual = linear_fit(segment, n, omega)
    return np.hypot(a, b), np.arctan2(b, a), omega, np.sqrt(np.mean(residual**2))


def check_offline(out, frames, faults):
    x = np.fromfile(os.path.join(out, "offline.f32"), dtype="<f4")
    if len(x) != 2 * frames or frames < RATE:
        fail(f"offline: {len(x)} samples for {frames} frames")
    if faults != 0:
        fail(f"offline: the engine counted {faults} faults")
    left = x[0::2].astype(np.float64)
    if not np.array_equal(x[0::2], x[1::2]):
        fail("offline: the channels differ")
    start, end = RATE // 10, RATE * 9 // 10
    n = np.arange(start, end, dtype=np.float64)
    omega = 2.0 * np.pi * 440.0 / RATE
    basis = np.stack([np.sin(omega * n), np.cos(omega * n), np.ones_like(n)], axis=1)
    coefficients, _, _, _ = np.linalg.lstsq(basis, left[start:end], rcond=None)
    residual = left[start:end] - basis @ coefficients
    amplitude = np.hypot(coefficients[0], coefficients[1])
    rms = np.sqrt(np.mean(residual**2))
    print(f"offline: {frames} frames, amplitude {amplitude:.6f}, dc {coefficients[2]:.2e}, "
          f"rms {rms / max(amplitude, 1e-30):.2e} of the amplitude")
    if amplitude < 1e-2:
        fail(f"offline: silent (amplitude {amplitude})")
    if rms > 1e-4 * amplitude:
        fail(f"offline: not a clean 440 Hz sine (rms {rms})")


def check_remap(out, install, coefficient):
    x = np.fromfile(os.path.join(out, "remap.f32"), dtype="<f4")
    if len(x) != RATE:
        fail(f"remap: {len(x)} frames")
    a0, phase0, omega0, rms0 = sine_fit(x, RATE // 10, install, 440.0)
    settled = install + RATE // 10  # ten smoothing time constants
    a1, phase1, omega1, rms1 = sine_fit(x, settled, RATE, 440.0)
    hz = omega0 * RATE / (2.0 * np.pi)
    print(f"remap: before {a0:.6f} at {hz:.4f} Hz (rms {rms0 / a0:.2e}), "
          f"after {a1:.6f} (rms {rms1 / a1:.2e}), ratio {a1 / a0:.6f}")
    if abs(hz - 440.0) > 0.44:
        fail(f"remap: {hz} Hz")
    if rms0 > 1e-4 * a0 or rms1 > 1e-4 * a1:
        fail("remap: not a clean sine on one side of the install")
    if abs(a1 / a0 - 2.0) > 1e-3:
        fail(f"remap: amplitude ratio {a1 / a0}")
    phase_step = np.angle(np.exp(1j * (phase1 - phase0)))
    if abs(omega1 - omega0) > 1e-7 or abs(phase_step) > 1e-3:
        fail(f"remap: the sine jumps (frequency {omega1 - omega0}, phase {phase_step})")
    # From 20 ms after the install: the first sine times the smoothed gain.
    n = np.arange(install, RATE, dtype=np.float64)
    # a sin + b cos = A sin(w n + atan2(b, a)).
    unit = np.sin(omega0 * n + phase0)
    decay = (1.0 - coefficient) ** (n - install + 1.0)
    model = unit * (a1 - (a1 - a0) * decay)
    start = RATE // 50
    error = np.max(np.abs(x[install:].astype(np.float64) - model)[start:])
    print(f"remap: smoothed transition within {error / a1:.2e} of the amplitude")
    if error > 1e-4 * a1:
        fail(f"remap: the transition departs from the smoothed gain by {error}")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.argv[1], out], check=True)
        with open(os.path.join(out, "meta.txt")) as meta:
            named = {line.split()[0]: line.split()[1:] for line in meta if line.strip()}
        if "offline" not in named:
            fail("no offline run")
        frames, faults = named["offline"]
        check_offline(out, int(frames), int(faults))
        if "remap" not in named:
            fail("no remap run")
        install, bits = named["remap"]
        coefficient = float(np.array(int(bits, 16), dtype=np.uint32).view(np.float32))
        check_remap(out, int(install), coefficient)
    print("check_modular_staged: ok")


if __name__ == "__main__":
    main()
