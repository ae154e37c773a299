#!/usr/bin/python3
"""Checks runs of the modular node laws with numpy.

Usage: check_modular_laws.py PROBE_PROGRAM

(c) modular_laws_probe writes two seconds at 48 kHz of the multi-wave oscillator's naive saw
under hard sync (leader 100 Hz from 0.123 of its cycle, follower 330 Hz from 0, target 0)
and each sample's split time. Here a float64 recurrence of its own, in units of the sample
rate (where the leader's steps are exact), gives the follower's phase at every sample start:
the saw must equal 2 x phase - 1 within 1e-9 and the follower must be reset once every 480
samples, at the leader's wrap time.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000.0


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_sync(out):
    saw = np.fromfile(os.path.join(out, "sync_saw.f64"), dtype=np.float64)
    splits = np.fromfile(os.path.join(out, "sync_splits.f64"), dtype=np.float64)
    if len(saw) != 96000 or len(splits) != 96000:
        fail("sync: expected 96000 samples")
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
        fail(f"sync: saw differs by {error}")
    if [n for n, _ in resets] != list(found):
        fail("sync: resets at other samples than the leader's wraps")
    if np.any(np.diff(found) != 480):
        fail("sync: resets are not 480 samples apart")
    times = np.array([t for _, t in resets])
    if np.max(np.abs(splits[found] - times)) > 1e-9:
        fail("sync: reset times differ from the leader's wrap times")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as out:
        result = subprocess.run([sys.argv[1], out], check=False)
        if result.returncode != 0:
            fail(f"probe exited with {result.returncode}")
        check_sync(out)
    print("OK")


if __name__ == "__main__":
    main()
