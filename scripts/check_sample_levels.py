#!/usr/bin/env python3
"""Checks that samples played above twice their rate read a level, not aliased full-rate data.

Usage: check_sample_levels.py PROBE

Runs `PROBE DIR` (cores/synth-core/tests/sample_levels_probe.cpp), which plays a 1011 Hz tone
with 20 equal harmonics (0.02 each) at 48 kHz through the sampler instrument and through a
compiled sample_player node at rates 0.25, 1, 2, 4 and 8, and the same player reading the tone
without levels. For every rendering, numpy:
- fits the tone's lines below 20 kHz (harmonic k of 1011 Hz x rate) by least squares and
  checks the lines below 16 kHz at 0.02 within 0.05 dB (the kernels' passbands are flat);
- measures the energy off those lines below 20 kHz against the energy on them, under a
  Blackman-Harris window: aliasing (what a read folds back below the output's band edge) must
  stay at or below -80 dB, the stopband the windowed-sinc table is built to (its own check
  holds every row 80 dB down beyond its band);
- the reads without levels must alias at rates 4 and 8 (above -40 dB), so the measure sees
  what the levels take away.
Prints one line per check and exits with status 1 when any fails.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

from spectral_lines import fit_lines, off_line_db

RATE = 48000
TONE = 1011.0
RATES = [("0.25", 0.25), ("1", 1.0), ("2", 2.0), ("4", 4.0), ("8", 8.0)]
BOUND_DB = -80.0
failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def lines(rate):
    freqs = []
    k = 1
    while k <= 20 and k * TONE * rate < 20000.0:
        freqs.append(k * TONE * rate)
        k += 1
    return np.array(freqs)


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([probe, out], capture_output=True, text=True)
        check(run.returncode == 0, "the probe ran " + (run.stderr.strip() or run.stdout.strip()))
        if run.returncode != 0:
            return 1
        data = {}
        for kind in ("sampler", "player", "plain"):
            for name, _ in RATES:
                path = os.path.join(out, f"{kind}_{name}.f32")
                data[kind, name] = np.fromfile(path, dtype="<f4").astype(np.float64)

    for kind, title in (("sampler", "sampler"), ("player", "sample player node")):
        for name, rate in RATES:
            x = data[kind, name]
            check(x.size == RATE and np.all(np.isfinite(x)), f"{title} at {name}: a finite second")
            freqs = lines(rate)
            amplitudes = fit_lines(x, freqs, RATE)
            kept = freqs < 16000.0
            error_db = np.max(np.abs(20.0 * np.log10(amplitudes[kept] / 0.02)))
            check(error_db <= 0.05, f"{title} at {name}: {kept.sum()} lines at 0.02 "
                                    f"within {error_db:.4f} dB")
            ratio = off_line_db(x, freqs, RATE, 8.0)
            check(ratio <= BOUND_DB, f"{title} at {name}: energy off the lines {ratio:.1f} dB "
                                     f"(bound {BOUND_DB:.0f} dB)")
    for name, rate in RATES:
        ratio = off_line_db(data["plain", name], lines(rate), RATE, 8.0)
        if rate >= 4.0:
            check(ratio > -40.0, f"without levels at {name}: aliasing {ratio:.1f} dB off the lines")
        else:
            print(f"info  without levels at {name}: {ratio:.1f} dB off the lines")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
