#!/usr/bin/python3
"""Checks what modular_laws_probe writes, one section at a time.

Usage: check_modular_laws.py PROBE_PROGRAM

The probe writes every section's files into one temporary folder; each check_* function
below reads its own files and returns a list of failures.

Function section: three segments from the initial value 0, through the function generator
node of both engines. Segment i lasts N = ceil(time x rate / 1000) samples; its n-th sample
(n = 1..N) must equal start + (target - start) x expm1(k n / N) / expm1(k) (n / N for k = 0)
within 1e-12 (binary64 engine) and 1e-6 (binary32 engine), where start is the previous
segment's target; every segment's last sample must be its target exactly, and the value
stays on the last target afterwards.

Comb: a 220 Hz comb resonator (feedback mode, feedback 0.9, mix 1) hit by a unit impulse.
Around its loop the impulse response sums to 1 / (1 - g) with g the feedback coefficient
the node reports (output 6); the response's first spectral peak above 0 Hz must lie within
0.5 % of the resonator frequency it reports (output 9).

Sync section: the probe writes two seconds at 48 kHz of the multi-wave oscillator's naive saw
under hard sync (leader 100 Hz from 0.123 of its cycle, follower 330 Hz from 0, target 0)
and each sample's split time. Here a float64 recurrence of its own, in units of the sample
rate (where the leader's steps are exact), gives the follower's phase at every sample start:
the saw must equal 2 x phase - 1 within 1e-9 and the follower must be reset once every 480
samples, at the leader's wrap time.
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy as np


RATE = 48000.0


def read_samples(folder, name):
    return np.fromfile(os.path.join(folder, name), dtype="<f8")


def function_reference(rate, segments, frames):
    """The law's value at every frame, the indexes of the segments' last frames."""
    values = np.empty(frames)
    ends = []
    start = 0.0
    position = 0
    for time, target, k in segments:
        n_total = math.ceil(time * rate / 1000.0)
        n = np.arange(1, n_total + 1, dtype=np.float64)
        shape = n / n_total if k == 0.0 else np.expm1(k * n / n_total) / np.expm1(k)
        values[position:position + n_total] = start + (target - start) * shape
        position += n_total
        ends.append(position - 1)
        start = target
    values[position:] = start
    return values, ends, position


def check_function(folder):
    rate = None
    segments = []
    with open(os.path.join(folder, "function.txt")) as lines:
        for line in lines:
            words = line.split()
            if words[0] == "rate":
                rate = float(words[1])
            elif words[0] == "segment":
                segments.append(tuple(float(w) for w in words[1:4]))
    failures = []
    for name, tolerance in (("function_binary64.f64", 1e-12), ("function_binary32.f64", 1e-6)):
        samples = read_samples(folder, name)
        reference, ends, held_from = function_reference(rate, segments, len(samples))
        if len(samples) <= held_from or not np.all(np.isfinite(samples)):
            failures.append(f"{name}: expected more than {held_from} finite samples")
            continue
        error = float(np.max(np.abs(samples - reference)))
        print(f"{name}: largest deviation from the curve law {error:.3g}")
        if error > tolerance:
            failures.append(f"{name}: deviation {error:.3g} above {tolerance:g}")
        for index, (_, target, _) in zip(ends, segments):
            if samples[index] != target:
                failures.append(f"{name}: segment end at {index} is {samples[index]!r}, "
                                f"not {target!r}")
        if not np.all(samples[held_from:] == segments[-1][1]):
            failures.append(f"{name}: the value leaves the last target after the end")
    return failures


def check_comb(folder):
    failures = []
    response = np.fromfile(os.path.join(folder, "comb_impulse.f32"), dtype="<f4")
    response = response.astype(np.float64)
    with open(os.path.join(folder, "comb_outputs.txt"), encoding="utf-8") as text:
        feedback, frequency = (float(word) for word in text.read().split())
    if not np.all(np.isfinite(response)):
        return ["the response is not finite"]
    total = float(np.sum(response))
    expected = 1.0 / (1.0 - feedback)
    print(f"comb: sum {total:.9f}, 1/(1 - {feedback}) = {expected:.9f}")
    if abs(total - expected) > 1e-6 * expected:
        failures.append(f"the response sums to {total}, not {expected}")
    size = 1 << 22
    magnitudes = np.abs(np.fft.rfft(response, size))
    hertz = np.arange(len(magnitudes)) * RATE / size
    peaks = np.nonzero((magnitudes[1:-1] > magnitudes[:-2]) & (magnitudes[1:-1] >= magnitudes[2:]))[0] + 1
    peaks = peaks[hertz[peaks] > 0.0]
    if len(peaks) == 0:
        return failures + ["no spectral peak"]
    first = hertz[peaks[0]]
    print(f"comb: first peak {first:.3f} Hz, output 9 reports {frequency:.3f} Hz")
    if abs(first - frequency) > 0.005 * frequency:
        failures.append(f"first peak at {first} Hz, not {frequency} Hz")
    if abs(frequency - 220.0) > 1e-3:
        failures.append(f"output 9 reports {frequency} Hz for a 220 Hz comb")
    return failures


def check_sync(out):
    failures = []
    saw = np.fromfile(os.path.join(out, "sync_saw.f64"), dtype=np.float64)
    splits = np.fromfile(os.path.join(out, "sync_splits.f64"), dtype=np.float64)
    if len(saw) != 96000 or len(splits) != 96000:
        return ["expected 96000 samples"]
    leader = 0.123 * RATE
    follower = 0.0
    expected = np.empty(len(saw))
    resets = []
    for n in range(len(saw)):
        expected[n] = 2.0 * (follower / RATE) - 1.0
        advanced = leader + 100.0
        if advanced >= RATE:
            t = (RATE - leader) / 100.0
            resets.append((n, t))
            follower = 330.0 * (1.0 - t)
            leader = advanced - RATE
        else:
            follower = (follower + 330.0) % RATE
            leader = advanced
    error = np.max(np.abs(saw - expected))
    found = np.nonzero(splits >= 0.0)[0]
    print(f"sync: {len(found)} resets, saw within {error:.2e} of the float64 recurrence")
    if error > 1e-9:
        failures.append(f"saw differs by {error}")
    if [n for n, _ in resets] != list(found):
        failures.append("resets at other samples than the leader's wraps")
    if np.any(np.diff(found) != 480):
        failures.append("resets are not 480 samples apart")
    times = np.array([t for _, t in resets])
    if np.max(np.abs(splits[found] - times)) > 1e-9:
        failures.append("reset times differ from the leader's wrap times")
    return failures


# One check per probe section, each reading only its own files.
SECTIONS = (
    ("function", check_function),
    ("comb", check_comb),
    ("sync", check_sync),
)


def main():
    probe = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([probe, folder], check=True)
        for name, check in SECTIONS:
            found = check(folder)
            failures += [f"{name}: {failure}" for failure in found]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
