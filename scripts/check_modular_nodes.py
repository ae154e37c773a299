#!/usr/bin/python3
"""Checks what modular_node_probe writes: the oscillator's saw and exact lane times.

Usage: check_modular_nodes.py PROBE_PROGRAM

The probe writes one second (48000 samples) of the saw at 1760 Hz under the binary32 law
and under the double-double law. With a whole number of cycles in the second, every
harmonic falls on its own bin of a plain DFT; anything else is aliasing. For each law the
fundamental's amplitude must be within 0.1 dB of 2/pi (the saw's Fourier coefficient), and
the energy off the harmonics must be at least 12 dB below that of a plain saw
2 frac(n f / R) - 1 computed here.

The probe also writes trigger-delay lane times; each must equal, by exact rational
arithmetic, ceil(min((setting + offset) x rate, 120000 x rate) / 1000) with the offset
non-finite -> 0 and clamped to +-60000 ms, and 0 for a negative sum.

Last, one second of a 2997 Hz sine (amplitude 0.9) through the wavefolder at drive 4: its
energy off the harmonics of 2997 Hz must be at least 6 dB below that of the plain fold of
the same sine computed here.

And the filter nodes on noise: each state-variable step is the bilinear (trapezoidal) image
of the analog lowpass 1/(s^2 + k s + 1), bandpass s/(...) and highpass s^2/(...) at
g = tan(pi fc / R). With the coefficients g and k the probe reports (checked against fc, the
resonance and Q here), scipy.signal.lfilter of the input through those transfer functions
must give the single-response filter's three modes and the state-variable node's seven
outputs (input and output gains and mix gains applied here) within 1e-5 of the signal's
peak for the binary32 nodes and 1e-12 for the precise node.
Then the source nodes (written into a folder): the additive node's partials 1/k at 3400 Hz
and 56000 Hz must show lines of 1/k within 0.01 dB, partial 7 (0.425 cycles per frame)
halved and nothing of partial 8 (above 0.45); two point FM operators must equal the float64
law computed here within 1e-6; a point wavetable swept across its levels must equal the
Catmull-Rom read computed here within 1e-6.
"""

import fractions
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


def off_harmonic_energy(magnitudes, frequency=FREQUENCY):
    bins = np.arange(len(magnitudes))
    harmonic = bins % frequency == 0
    return float(np.sum(magnitudes[~harmonic] ** 2))


def lane_samples(rate, setting, offset):
    if not math.isfinite(offset):
        offset = 0.0
    offset = min(max(offset, -60000.0), 60000.0)
    if not math.isfinite(setting):
        setting = 0.0
    rate = fractions.Fraction(rate)
    value = (fractions.Fraction(setting) + fractions.Fraction(offset)) * rate
    if value <= 0:
        return 0
    value = min(value, 120000 * rate)
    return math.ceil(value / 1000)


def check_fractions(path):
    failures = []
    count = 0
    with open(path) as lines:
        for line in lines:
            rate, setting, offset, samples = line.split()
            rate, setting, offset = (float.fromhex(x) if x not in ("nan", "inf", "-inf")
                                     else float(x) for x in (rate, setting, offset))
            expected = lane_samples(rate, setting, offset)
            count += 1
            if int(samples) != expected and len(failures) < 5:
                failures.append(f"lane time of {line.strip()}: expected {expected}")
    print(f"{count} lane times checked")
    if count != 100000:
        failures.append(f"expected 100000 lane times, read {count}")
    return failures


def plain_fold(u):
    m = np.fmod(u, 4.0)
    return np.select([(m >= -1) & (m < 1), (m >= 1) & (m < 3), m >= 3, m >= -3],
                     [m, 2.0 - m, m - 4.0, -2.0 - m], m + 4.0)


def check_fold(folded):
    if len(folded) != RATE or not np.all(np.isfinite(folded)):
        return ["fold: expected 48000 finite samples"]
    n = np.arange(RATE, dtype=np.float64)
    x = (0.9 * np.sin(2.0 * np.pi * 2997.0 * n / RATE)).astype(np.float32).astype(np.float64)
    plain = off_harmonic_energy(spectrum(plain_fold(4.0 * x)), 2997)
    smoothed = off_harmonic_energy(spectrum(folded), 2997)
    reduction = 10.0 * math.log10(plain / smoothed)
    print(f"fold: aliasing {reduction:.1f} dB below a plain fold")
    if reduction < 6.0:
        return [f"fold: aliasing only {reduction:.1f} dB below a plain fold"]
    return []


SVF_INPUT_DB = 6.0
SVF_OUTPUT_DB = -3.0
SVF_MIX = (0.5, -0.75, 0.25)


def svf_responses(x, g, k):
    """Lowpass, bandpass and highpass of x through the trapezoidal state-variable filter."""
    from scipy.signal import lfilter
    a = [1.0 + g * k + g * g, 2.0 * g * g - 2.0, 1.0 - g * k + g * g]
    low = lfilter([g * g, 2.0 * g * g, g * g], a, x)
    band = lfilter([g, 0.0, -g], a, x)
    high = lfilter([1.0, -2.0, 1.0], a, x)
    return low, band, high


def svf_outputs(x, g, k):
    low, band, high = svf_responses(10.0 ** (SVF_INPUT_DB / 20.0) * x, g, k)
    gain = 10.0 ** (SVF_OUTPUT_DB / 20.0)
    mix = SVF_MIX[0] * low + SVF_MIX[1] * band + SVF_MIX[2] * high
    return [gain * y for y in (mix, low, band, high, low + high, low + high - k * band,
                               k * band)]


def compare(name, actual, expected, tolerance):
    scale = max(1.0, float(np.max(np.abs(expected))))
    error = float(np.max(np.abs(actual - expected))) / scale
    print(f"{name}: largest deviation {error:.3g} of the peak")
    return [f"{name}: deviates by {error:.3g}"] if not error <= tolerance else []


def check_filters(path):
    data = np.fromfile(path, dtype="<f8")
    g_f, k_f, g_s, k_s, g_p, k_p, cutoff, resonance, svf_cutoff, q, frames, columns = data[:12]
    frames, columns = int(frames), int(columns)
    if columns != 18 or len(data) != 12 + frames * columns:
        return ["filters: unexpected table shape"]
    table = data[12:].reshape(frames, columns)
    failures = []
    expected_g = math.tan(math.pi * cutoff / RATE)
    expected_svf_g = math.tan(math.pi * svf_cutoff / RATE)
    for name, g, k, want_g, want_k in (("filter", g_f, k_f, expected_g, 2.0 - 1.9 * resonance),
                                       ("state-variable", g_s, k_s, expected_svf_g, 1.0 / q),
                                       ("precise", g_p, k_p, expected_svf_g, 1.0 / q)):
        if abs(g / want_g - 1.0) > 1e-6 or abs(k / want_k - 1.0) > 1e-6:
            failures.append(f"{name}: coefficients {g}, {k} are not tan(pi fc / R), {want_k}")
    x = table[:, 0]
    for column, name, y in zip((1, 2, 3), ("lowpass", "bandpass", "highpass"),
                               svf_responses(x, g_f, k_f)):
        failures += compare(f"filter {name}", table[:, column], y, 1e-5)
    for i, y in enumerate(svf_outputs(x, g_s, k_s)):
        failures += compare(f"state-variable output {i}", table[:, 4 + i], y, 1e-5)
    for i, y in enumerate(svf_outputs(x, g_p, k_p)):
        failures += compare(f"precise state-variable output {i}", table[:, 11 + i], y, 1e-12)
    return failures


# --- source nodes ---

def wrap_step(phase, increment):
    step = phase + increment
    if 0.0 <= step < 1.0:
        return step
    if 1.0 <= step < 2.0:
        return step - 1.0
    if -1.0 < step < 0.0:
        return step + 1.0
    step = math.fmod(step, 1.0)
    return step + 1.0 if step < 0.0 else step


def check_partials(samples):
    rate = 56000
    if len(samples) != rate or not np.all(np.isfinite(samples)):
        return ["partials: expected 56000 finite samples"]
    lines = 2.0 * spectrum(samples)
    failures = []
    for k in range(1, 8):
        expected = (1.0 / k) * (0.5 if k == 7 else 1.0)
        measured = lines[3400 * k]
        error = 20.0 * math.log10(measured / expected)
        if abs(error) > 0.01:
            failures.append(f"partials: line {k} is {measured:.6f}, expected {expected:.6f}")
    if lines[3400 * 8] > 1e-6:
        failures.append(f"partials: partial 8 sounds at {lines[3400 * 8]:.3g}")
    print(f"partials: lines 1..7 {[round(float(lines[3400 * k]), 6) for k in range(1, 8)]}, "
          f"partial 8 {lines[3400 * 8]:.2g}")
    return failures


def fm_law(frequency, level, depth, modulation):
    increment = float(np.float32(frequency)) / 48000.0
    level = np.float32(level)
    phase = 0.0
    out = np.empty(len(modulation))
    for n, m in enumerate(modulation):
        out[n] = level * np.float32(math.sin(2.0 * math.pi * phase + m * depth))
        phase = wrap_step(phase, increment)
    return out


def check_fm(pairs):
    pairs = pairs.reshape(-1, 2)
    if len(pairs) != RATE:
        return ["fm: expected 48000 pairs"]
    modulator = fm_law(660.0, 0.8, 1.0, np.zeros(RATE))
    carrier = fm_law(440.0, 0.9, 2.5, pairs[:, 0])
    error = max(np.max(np.abs(pairs[:, 0] - modulator)), np.max(np.abs(pairs[:, 1] - carrier)))
    print(f"fm: largest difference from the float64 law {error:.3g}")
    return [f"fm: differs by {error:.3g}"] if error > 1e-6 else []


def read_bank(values):
    levels = []
    at = 0
    while at < len(values):
        limit, count, length = (int(v) for v in values[at:at + 3])
        at += 3
        frames = values[at:at + count * length].reshape(count, length)
        at += count * length
        levels.append((limit, frames))
    return levels


def catmull_rom(frame, phase):
    f32 = np.float32
    n = len(frame)
    x = phase * n
    j = math.floor(x)
    u = f32(x - j)
    ym, y0, y1, y2 = (frame[(j + d) % n] for d in (-1, 0, 1, 2))
    return y0 + u / f32(2) * (y1 - ym + u * (f32(2) * ym - f32(5) * y0 + f32(4) * y1 - y2
                                              + u * (f32(3) * (y0 - y1) + y2 - ym)))


def read_level(frames, phase, position):
    f32 = np.float32
    p = f32(min(max(position, f32(0)), f32(1))) * f32(len(frames) - 1)
    k = math.floor(p)
    second = min(k + 1, len(frames) - 1)
    phase = math.fmod(phase, 1.0)
    if phase < 0.0:
        phase += 1.0
    r0 = catmull_rom(frames[k], phase)
    r1 = catmull_rom(frames[second], phase)
    return r0 + (r1 - r0) * (p - f32(k))


def check_wavetable(bank_values, triples):
    f32 = np.float32
    levels = read_bank(bank_values)
    triples = triples.reshape(-1, 3)
    edge = f32(0.45) * f32(RATE)
    phase = 0.0
    worst = 0.0
    for frequency, position, output in triples:
        c = f32(abs(frequency))
        i = next((m for m, (limit, _) in enumerate(levels) if f32(limit) * c <= edge),
                 len(levels) - 1)
        value = read_level(levels[i][1], phase, f32(position))
        if i != len(levels) - 1:
            following = read_level(levels[i + 1][1], phase, f32(position))
            top = edge / f32(levels[i][0])
            low = edge / f32(levels[i - 1][0]) if i > 0 else top / f32(2)
            t = min(max((c - low) / (top - low), f32(0)), f32(1))
            value = value + (following - value) * t
        worst = max(worst, abs(float(value) - output))
        phase = wrap_step(phase, float(f32(frequency)) / RATE)
    print(f"wavetable: largest difference from the Catmull-Rom read {worst:.3g}")
    return [f"wavetable: differs by {worst:.3g}"] if worst > 1e-6 else []


def check_sources(folder):
    failures = check_partials(np.fromfile(os.path.join(folder, "partials.f64"), dtype="<f8"))
    failures += check_fm(np.fromfile(os.path.join(folder, "fm.f64"), dtype="<f8"))
    failures += check_wavetable(np.fromfile(os.path.join(folder, "bank.f32"), dtype="<f4"),
                                np.fromfile(os.path.join(folder, "wavetable.f64"), dtype="<f8"))
    return failures


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        names = ("code0.f64", "code3.f64", "lanes.txt", "fold.f64", "filters.f64")
        paths = [os.path.join(folder, name) for name in names]
        sources = os.path.join(folder, "sources")
        os.mkdir(sources)
        subprocess.run([probe, *paths, sources], check=True)
        renders = [np.fromfile(path, dtype="<f8") for path in paths[:2]]
        failures = check_fractions(paths[2])
        failures += check_fold(np.fromfile(paths[3], dtype="<f8"))
        failures += check_filters(paths[4])
        failures += check_sources(sources)

    n = np.arange(RATE, dtype=np.float64)
    plain = 2.0 * np.mod(n * FREQUENCY / RATE, 1.0) - 1.0
    plain_alias = off_harmonic_energy(spectrum(plain))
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
