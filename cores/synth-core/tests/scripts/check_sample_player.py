#!/usr/bin/python3
"""Independent check of the windowed-sinc table and of band-limited sample playback.

Usage: check_sample_player.py FOLDER

FOLDER holds files written by the synth-core tests (raw little-endian):
  table.f32        the interpolation table: 32 rows x 513 phases x 64 taps
  rates.f64        the playback rates of the sweep, one second each
  sweep.f32        a looped 1011 Hz tone (equal harmonics to 21 kHz) played at those rates
                   through the level readers, 48 kHz
  plain_rates.f64  rates read without band limit
  plain.f32        the base tone read at step 1 at those rates
The table is designed again with numpy (np.i0 for the Kaiser window) and its rows' responses
measured by FFT; the playback spectra are measured with a Blackman-Harris window.
Prints one line per check and exits with status 1 when any fails.
"""
import os
import sys

import numpy as np
from scipy.signal import get_window

ROWS, PHASES, TAPS = 32, 513, 64
RATE = 48000
TONE = 1011.0
failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def design(row, phase):
    d = np.arange(TAPS) - 31.0 - phase / 512.0
    fc = 0.5 / (1.0 + row / 32.0)
    taps = 2.0 * fc * np.sinc(2.0 * fc * d)
    window = np.i0(8.6 * np.sqrt(np.maximum(1.0 - (d / 32.0) ** 2, 0.0))) / np.i0(8.6)
    taps = taps * window
    return taps / taps.sum()


def row_response(table, row):
    """The row as one filter sampled 512 times per frame: (frequency in cycles per frame,
    magnitude in dB relative to DC)."""
    # Entry p, tap j sits at offset j - 31 - p / 512 frames: index 512 j - p + 511.
    long = np.zeros(512 * TAPS)
    phases, taps = np.meshgrid(np.arange(512), np.arange(TAPS), indexing="ij")
    long[taps * 512 - phases + 511] = table[row, :512, :]
    size = 1 << 18
    spectrum = np.abs(np.fft.rfft(long, size))
    freqs = np.arange(spectrum.size) * 512.0 / size
    return freqs, 20.0 * np.log10(np.maximum(spectrum / spectrum[0], 1e-300))


def check_table(folder):
    table = np.fromfile(os.path.join(folder, "table.f32"), dtype="<f4").astype(np.float64)
    check(table.size == ROWS * PHASES * TAPS, "table holds 32 x 513 x 64 taps")
    table = table.reshape(ROWS, PHASES, TAPS)
    rng = np.random.default_rng(2024)
    worst = 0.0
    picks = [(0, 0), (31, 512)] + [(int(rng.integers(ROWS)), int(rng.integers(PHASES))) for _ in range(18)]
    for row, phase in picks:
        worst = max(worst, np.max(np.abs(table[row, phase] - design(row, phase))))
    check(worst <= 1e-7, "20 entries agree with the numpy design within 1e-7 (worst %.2e)" % worst)
    sums = table.sum(axis=2)
    check(np.max(np.abs(sums - 1.0)) <= 1e-6, "every entry sums to 1 within 1e-6")
    flat_worst, stop_worst = 0.0, -1000.0
    for row in range(ROWS):
        fc = 0.5 / (1.0 + row / 32.0)
        freqs, db = row_response(table, row)
        flat = np.max(np.abs(db[freqs <= fc - 0.05]))
        stop = np.max(db[freqs >= fc + 0.05])
        flat_worst, stop_worst = max(flat_worst, flat), max(stop_worst, stop)
        if flat > 0.01 or stop > -80.0:
            check(False, "row %d: passband %.4f dB, stopband %.1f dB" % (row, flat, stop))
    check(flat_worst <= 0.01, "every row flat within 0.01 dB below fc - 0.05 (worst %.5f dB)" % flat_worst)
    check(stop_worst <= -80.0, "every row at least 80 dB down above fc + 0.05 (worst %.1f dB)" % stop_worst)


def off_line_ratio(segment, rate):
    """Energy off the tone's lines below 20 kHz, relative to the energy on them, in dB."""
    window = get_window(("blackmanharris"), segment.size, fftbins=True)
    power = np.abs(np.fft.rfft(segment * window)) ** 2
    freqs = np.arange(power.size) * RATE / segment.size
    on_line = np.zeros(power.size, dtype=bool)
    k = 1
    while k * TONE * rate < 20000.0 + 10.0:
        on_line |= np.abs(freqs - k * TONE * rate) <= 8.0
        k += 1
    band = (freqs >= 20.0) & (freqs < 20000.0)
    lines = np.sum(power[on_line & band])
    off = np.sum(power[band & ~on_line])
    return 10.0 * np.log10(off / lines)


def check_sweep(folder):
    rates = np.fromfile(os.path.join(folder, "rates.f64"), dtype="<f8")
    sweep = np.fromfile(os.path.join(folder, "sweep.f32"), dtype="<f4").astype(np.float64)
    check(sweep.size == rates.size * RATE, "sweep holds one second per rate")
    for i, rate in enumerate(rates):
        ratio = off_line_ratio(sweep[i * RATE:(i + 1) * RATE], rate)
        check(ratio <= -80.0, "rate %.2f: energy off the lines %.1f dB" % (rate, ratio))
    plain_rates = np.fromfile(os.path.join(folder, "plain_rates.f64"), dtype="<f8")
    plain = np.fromfile(os.path.join(folder, "plain.f32"), dtype="<f4").astype(np.float64)
    for i, rate in enumerate(plain_rates):
        ratio = off_line_ratio(plain[i * RATE:(i + 1) * RATE], rate)
        check(ratio > -30.0, "rate %.2f read at step 1 aliases: %.1f dB off the lines" % (rate, ratio))


def main():
    folder = sys.argv[1]
    check_table(folder)
    check_sweep(folder)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
