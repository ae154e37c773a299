#!/usr/bin/env python3
"""Checks a patch document played as a prepared scene.

Usage: check_scene.py PROBE FIXTURE

Runs `PROBE FIXTURE DIR` and checks what it wrote with hashlib, json and numpy:
- the identity is the SHA-256 of the scene bytes, and another cutoff gives another identity;
- the bytes parse end to end: magic, form 3 twice, contract 23, rate 48000, the tempo, the
  bus JSON (which parses, a master bus holding a gain node), one modular track of four voices
  whose patch JSON is the fixture byte for byte (schema 27), and its two notes;
- the audio: finite samples in [-1, 1], the strongest peak at 220 +- 1 Hz while the first
  note sounds alone and at 329.6 +- 1.5 Hz once it is released, silence (<= 1e-6) from
  1.1 s, and the same bits as the ordinary engine with the same bus.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        if self.at + count > len(self.data):
            raise AssertionError(f"scene ends at {len(self.data)}, wanted {self.at + count}")
        chunk = self.data[self.at:self.at + count]
        self.at += count
        return chunk

    def unpack(self, form):
        return struct.unpack("<" + form, self.take(struct.calcsize("<" + form)))[0]

    def optional_f64(self):
        return self.unpack("d") if self.unpack("B") == 1 else None


def parse_scene(data):
    r = Reader(data)
    scene = {}
    assert r.take(8) == b"DVSCNE\r\n", "magic"
    scene["form"] = (r.unpack("I"), r.unpack("I"))
    scene["contract"] = r.unpack("I")
    scene["rate"] = r.unpack("I")
    scene["position"] = r.optional_f64()
    scene["tempo"] = r.optional_f64()
    scene["tempo_flag"] = r.unpack("B")
    scene["assets"] = r.unpack("I")
    assert scene["assets"] == 0, "no sample data in this scene"
    scene["mpe_inputs"] = r.unpack("I")
    assert scene["mpe_inputs"] == 0
    scene["limits"] = r.unpack("B")
    assert scene["limits"] == 0
    scene["work_share"] = r.unpack("B")
    assert scene["work_share"] == 0
    scene["bus_json"] = r.take(r.unpack("I")).decode("utf-8")
    scene["master_gain"] = r.unpack("f")
    if r.unpack("B") == 1:
        r.take(16)
    scene["voice_limit"] = r.unpack("Q")
    tracks = []
    for _ in range(r.unpack("I")):
        track = {"tag": r.unpack("B")}
        assert track["tag"] == 0, "a modular track"
        track["voices"] = r.unpack("Q")
        track["patch_json"] = r.take(r.unpack("I"))
        track["gain"] = r.unpack("f")
        assert r.unpack("B") == 1, "the note list is always present"
        track["notes"] = [
            (r.unpack("Q"), r.unpack("Q"), r.unpack("B"), r.unpack("f"), r.unpack("f"))
            for _ in range(r.unpack("I"))
        ]
        tracks.append(track)
    scene["tracks"] = tracks
    assert r.at == len(data), f"{len(data) - r.at} bytes left after the last track"
    return scene


def peak_hz(samples):
    """The strongest frequency of a Hann-windowed stretch, zero-padded and interpolated."""
    window = np.hanning(len(samples))
    size = 1 << 19
    spectrum = np.abs(np.fft.rfft(samples * window, size))
    return spectrum, np.fft.rfftfreq(size, 1.0 / RATE)


def interpolated(spectrum, freqs, index):
    a, b, c = spectrum[index - 1], spectrum[index], spectrum[index + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return freqs[index] + shift * (freqs[1] - freqs[0])


def main():
    probe, fixture = sys.argv[1], sys.argv[2]
    with open(fixture, "rb") as f:
        fixture_bytes = f.read()
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([probe, fixture, out], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        with open(os.path.join(out, "scene.bin"), "rb") as f:
            data = f.read()
        with open(os.path.join(out, "identity.txt")) as f:
            identity, other_identity = f.read().split()
        scene_audio = np.fromfile(os.path.join(out, "scene.f32"), dtype="<f4")
        ordinary_audio = np.fromfile(os.path.join(out, "ordinary.f32"), dtype="<f4")

    assert hashlib.sha256(data).hexdigest() == identity, "identity is the bytes' SHA-256"
    assert other_identity != identity, "another cutoff names another scene"

    scene = parse_scene(data)
    assert scene["form"] == (3, 3), scene["form"]
    assert scene["contract"] == 23, scene["contract"]
    assert scene["rate"] == RATE, scene["rate"]
    assert scene["tempo"] == 120.0 and scene["position"] is None, scene
    buses = json.loads(scene["bus_json"])["buses"]
    assert [bus["bus"] for bus in buses] == ["master"], scene["bus_json"]
    kinds = [node["kind"] for node in buses[0]["graph"]["nodes"]]
    assert kinds == ["input", "gain"], scene["bus_json"]
    assert len(scene["tracks"]) == 1
    track = scene["tracks"][0]
    assert track["voices"] == 4
    assert track["patch_json"] == fixture_bytes, "the embedded patch is the fixture"
    assert json.loads(track["patch_json"])["schema_version"] == 27
    keys = [(frame, length, key) for frame, length, key, _, _ in track["notes"]]
    assert keys == [(0, 24000, 57), (12000, 24000, 64)], keys

    assert scene_audio.size == 2 * int(1.2 * RATE), scene_audio.size
    assert np.all(np.isfinite(scene_audio)), "finite samples"
    assert np.max(np.abs(scene_audio)) <= 1.0, "samples within [-1, 1]"
    assert scene_audio.tobytes() == ordinary_audio.tobytes(), "the ordinary engine's bits"
    left = scene_audio[0::2].astype(np.float64)
    assert np.max(np.abs(left)) > 0.01, "the scene sounds"

    # Key 57 alone.
    spectrum, freqs = peak_hz(left[int(0.02 * RATE):int(0.24 * RATE)])
    first = interpolated(spectrum, freqs, int(np.argmax(spectrum)))
    assert abs(first - 220.0) <= 1.0, f"first note at {first:.2f} Hz"
    # Key 64 after key 57 was released: the strongest component of its stretch.
    spectrum, freqs = peak_hz(left[int(0.55 * RATE):int(0.74 * RATE)])
    second = interpolated(spectrum, freqs, int(np.argmax(spectrum)))
    assert abs(second - 329.6) <= 1.5, f"second note at {second:.2f} Hz"

    tail = np.max(np.abs(scene_audio[2 * int(1.1 * RATE):]))
    assert tail <= 1e-6, f"still {tail:g} after 1.1 s"
    print(f"scene ok: {len(data)} bytes, identity {identity[:16]}..., "
          f"notes at {first:.2f} and {second:.2f} Hz")


if __name__ == "__main__":
    main()
