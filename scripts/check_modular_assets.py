#!/usr/bin/env python3
"""Checks a patch document that reads every kind of asset under a scale tuning.

Usage: check_modular_assets.py PROBE

Runs `PROBE DIR` (cores/synth-core/tests/modular_assets_probe.cpp) and checks what it wrote
with json, hashlib and numpy, deriving every expectation from the patch JSON itself:
- the key's frequency from the document's scale and key mapping (the scale's steps above
  degree 0, repeating at the last step; the mapping repeating from its middle key);
- each source alone (the others at level 0), between 0.1 and 0.6 s of a held key 64:
  * finite, the same in both channels;
  * the point-read wavetable: its harmonics at the frame's own (FFT of the JSON frame) times
    the level, band-limited as its bank's level rule says (harmonic limits halving from
    N/2 - 1, the first level whose limit times f is at most 0.45 R, cross-faded into the next);
    no line above 0.45 R (the bound the read states) and at most -60 dB off its lines;
  * the moment20 wavetable: the same harmonics, at most -80 dB off its lines;
  * the spectral morph: its partials at the frame's ratios and levels times the level, no other
    line, at most -80 dB off its lines;
  * the sample player: the sample's tone at the key's frequency, its amplitude times the level,
    at most -80 dB off the line (the windowed-sinc table's stopband);
  * the granular node: each 100 ms grain alone, carrying the tone at the key's frequency at
    the sample's amplitude times the level, and at most -80 dB 500 Hz or more from it (the
    grains' Hann windows spread the tone by a few tens of hertz);
- the whole patch is the sum of its sources; the engine built from the prepared scene plays
  the same bits as the engine built without it and as the offline render;
- the scene's bytes: their SHA-256 is the identity; they parse end to end (one modular track
  whose patch JSON is the document's JSON byte for byte, contract 28, no shared sample data);
  the scene prepared again from its own patch JSON read back has the same bytes and identity.
Prints one line per check and exits with status 1 when any fails.
"""
import hashlib
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

from spectral_lines import fit_lines, off_line_db

RATE = 48000
KEY = 64
SOURCES = {1: "point wavetable", 2: "moment20 wavetable", 3: "spectral morph",
           4: "sample player", 5: "granular"}
failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


# -- the tuning, from the document


def step_cents(step):
    if step["type"] == "cents":
        return step["value"]
    return 1200.0 * math.log2(step["numerator"] / step["denominator"])


def key_frequency(tuning, key):
    steps = [0.0] + [step_cents(s) for s in tuning["scale"]["intervals"]]
    n = len(steps) - 1
    m = tuning["mapping"]
    degrees = m["degrees"]

    def degree(k):
        j = k - m["middle_key"]
        if not degrees:
            return j
        q, r = divmod(j, len(degrees))
        return None if degrees[r] is None else q * m["formal_octave"] + degrees[r]

    def cents(d):
        q, r = divmod(d, n)
        return q * steps[n] + steps[r]

    assert m["first_key"] <= key <= m["last_key"] and degree(key) is not None
    return m["reference_hz"] * 2.0 ** ((cents(degree(key)) - cents(degree(m["reference_key"]))) / 1200.0)


# -- measures


def peak_hz(x):
    size = 1 << 21
    spectrum = np.abs(np.fft.rfft(x * np.hanning(x.size), size))
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    i = int(np.argmax(spectrum))
    a, b, c = spectrum[i - 1], spectrum[i], spectrum[i + 1]
    return freqs[i] + 0.5 * (a - c) / (a - 2 * b + c) * (freqs[1] - freqs[0])


def level_of(node):
    return node["parameters"].get("level", 1.0)


def frame_harmonics(frame):
    spectrum = np.fft.rfft(np.array(frame, dtype=np.float64))
    return 2.0 * np.abs(spectrum) / len(frame)  # entry k: harmonic k


def bank_weights(n, f):
    """Each harmonic's weight in the point read at frequency f: the bank's levels halve their
    harmonic limit from n/2 - 1; the first level with limit x f <= 0.45 R is read, cross-faded
    towards the next as f climbs to that level's top."""
    limits = []
    limit = n // 2 - 1
    while limit >= 1:
        limits.append(limit)
        limit //= 2
    e = 0.45 * RATE
    i = next((j for j, l in enumerate(limits) if l * f <= e), len(limits) - 1)
    weights = np.zeros(n // 2 + 1)
    weights[1:limits[i] + 1] = 1.0
    if i == len(limits) - 1:
        return weights
    m = e / limits[i - 1] if i > 0 else (e / limits[i]) / 2.0
    t = min(max((f - m) / (e / limits[i] - m), 0.0), 1.0)
    above = np.zeros_like(weights)
    above[limits[i + 1] + 1:limits[i] + 1] = 1.0
    return weights - t * above


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([probe, out], capture_output=True, text=True)
        check(run.returncode == 0, "the probe ran " + (run.stderr.strip() or run.stdout.strip()))
        if run.returncode != 0:
            return 1
        files = {}
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                files[name] = f.read()

    document = json.loads(files["patch.json"])
    nodes = {node["id"]: node for node in document["nodes"]}
    f0 = key_frequency(document["tuning"], KEY)
    print(f"info  key {KEY} in the patch's tuning: {f0:.5f} Hz")
    check(abs(f0 - 440.0 * 2 ** ((KEY - 69) / 12)) > 1.0, "the tuning is not equal temperament")

    audio = {name[:-4]: np.frombuffer(data, dtype="<f4").astype(np.float64)
             for name, data in files.items() if name.endswith(".f32")}
    start, end = int(0.1 * RATE), int(0.6 * RATE)
    frame = document["wavetables"][0]["frames"][0]
    table = frame_harmonics(frame)
    sample = document["samples"][0]
    pcm = np.array(sample["pcm"], dtype=np.float64)
    tone = fit_lines(pcm, np.array([sample["root_frequency"]]), RATE)[0]
    top = RATE // 2

    total = np.zeros_like(audio["full"])
    for node_id, title in SOURCES.items():
        x = audio[f"solo_{node_id}"]
        total += x
        left, right = x[0::2], x[1::2]
        check(np.all(np.isfinite(x)) and np.array_equal(left, right),
              f"{title}: finite, the same in both channels")
        segment = left[start:end]
        level = level_of(nodes[node_id])
        if node_id in (1, 2):
            harmonics = np.arange(1, int(top / f0) + 1)
            freqs = harmonics * f0
            amplitudes = fit_lines(segment, freqs, RATE)
            weights = bank_weights(len(frame), f0) if node_id == 1 else np.ones(len(frame) // 2 + 1)
            want = level * table[harmonics[harmonics < len(weights)]] * weights[harmonics[harmonics < len(weights)]]
            first = slice(0, 20)
            error = np.max(np.abs(amplitudes[first] / want[first] - 1.0))
            check(abs(peak_hz(segment) - f0) <= 0.05 and error <= 0.01,
                  f"{title}: harmonics 1-20 of {f0:.3f} Hz at the frame's levels within {error:.4f}")
            ratio = off_line_db(segment, freqs, RATE, 10.0)
            if node_id == 1:
                loud = harmonics[amplitudes > amplitudes[0] * 1e-4]
                check(loud.max() * f0 <= 0.45 * RATE,
                      f"{title}: the highest line ({loud.max()} x f0 = {loud.max() * f0:.0f} Hz) "
                      f"within 0.45 R")
                check(ratio <= -60.0, f"{title}: {ratio:.1f} dB off the lines (cubic reads' images)")
            else:
                check(ratio <= -80.0, f"{title}: {ratio:.1f} dB off the lines")
        elif node_id == 3:
            partials = document["spectra"][0]["frames"][0]  # morph position at its default 0
            freqs = np.array([p["ratio"] * f0 for p in partials])
            want = np.array([level * p["level"] for p in partials])
            beyond = np.arange(len(partials) + 1, len(partials) + 9) * f0
            fitted = fit_lines(segment, np.concatenate([freqs, beyond]), RATE)
            amplitudes, extra = fitted[:freqs.size], fitted[freqs.size:]
            error = np.max(np.abs(amplitudes / want - 1.0))
            check(error <= 0.005 and np.max(extra) <= want[0] * 1e-4,
                  f"{title}: {len(partials)} partials at their levels within {error:.4f}, none beyond")
            ratio = off_line_db(segment, freqs, RATE, 10.0)
            check(ratio <= -80.0, f"{title}: {ratio:.1f} dB off the lines")
        elif node_id == 4:
            amplitude = fit_lines(segment, np.array([f0]), RATE)[0]
            check(abs(peak_hz(segment) - f0) <= 0.05 and abs(amplitude / (level * tone) - 1) <= 0.005,
                  f"{title}: the sample's tone at {f0:.3f} Hz, amplitude {amplitude:.5f}")
            ratio = off_line_db(segment, [f0], RATE, 10.0)
            check(ratio <= -80.0, f"{title}: {ratio:.1f} dB off the line")
        else:
            period = RATE // int(nodes[node_id]["parameters"]["rate"])
            for grain in range(3):
                piece = left[grain * period:grain * period + RATE // 10 + 2]
                hz = peak_hz(piece)
                peak = np.max(np.abs(piece))
                check(abs(hz - f0) <= 0.05 and abs(peak / (level * tone) - 1.0) <= 0.01,
                      f"{title}: grain {grain} carries {hz:.3f} Hz, peak {peak:.5f}")
                gap = left[grain * period + RATE // 10 + 2:(grain + 1) * period]
                check(np.max(np.abs(gap)) == 0.0, f"{title}: silence after grain {grain}")
            ratio = off_line_db(segment, [f0], RATE, 500.0)
            check(ratio <= -80.0, f"{title}: {ratio:.1f} dB 500 Hz or more from the tone")

    check(np.max(np.abs(audio["full"] - total)) <= 1e-6, "the whole patch is the sum of its sources")
    check(audio["scene"].tobytes() == audio["ordinary"].tobytes(),
          "the scene's engine plays the ordinary engine's bits")
    check(np.array_equal(audio["scene"], audio["full"]), "and the offline render's")

    # -- the scene
    identity, again_identity = files["identity.txt"].decode().split()
    data = files["scene.bin"]
    check(hashlib.sha256(data).hexdigest() == identity, "the identity is the bytes' SHA-256")
    check(files["scene_again.bin"] == data and again_identity == identity,
          "prepared again from its own patch JSON: the same bytes and identity")
    at = 0

    def take(count):
        nonlocal at
        chunk = data[at:at + count]
        at += count
        return chunk

    def unpack(form):
        return struct.unpack("<" + form, take(struct.calcsize("<" + form)))[0]

    magic = take(8)
    form = (unpack("I"), unpack("I"))
    contract, rate = unpack("I"), unpack("I")
    assets, mpe, limits, share = unpack("I"), unpack("I"), unpack("B"), unpack("B")
    check(magic == b"DVSCNE\r\n" and form == (1, 1) and contract == 28 and rate == RATE,
          f"magic, form {form}, contract {contract} (schema 33), rate {rate}")
    check(assets == 0 and mpe == 0 and limits == 0 and share == 0,
          "no shared sample data: the patch carries its own")
    unpack("f")
    if unpack("B") == 1:
        take(16)
    unpack("Q")
    tracks = unpack("I")
    tag, voices = unpack("B"), unpack("Q")
    patch_json = take(unpack("I"))
    unpack("f")
    notes_present, notes = unpack("B"), unpack("I")
    note = (unpack("Q"), unpack("Q"), unpack("B"), unpack("f"), unpack("f"))
    check(tracks == 1 and tag == 0 and voices == 4 and notes_present == 1 and notes == 1 and
          note[2] == KEY and at == len(data), f"one modular track of 4 voices, key {note[2]}, "
                                              f"{len(data) - at} bytes left")
    check(patch_json == files["patch.json"], "its patch JSON is the document's, byte for byte")
    embedded = json.loads(patch_json)
    check(len(embedded["wavetables"]) == 1 and len(embedded["spectra"]) == 1 and
          len(embedded["samples"][0]["pcm"]) == len(pcm) and
          embedded["tuning"]["type"] == "scale", "with its wavetable, spectrum, sample and scale")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
