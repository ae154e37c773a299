"""Runs synth_mpe_probe on an MPE performance and checks its recording with numpy.

The expected notes come from the performance's own bytes, read with mido and followed through
a small MPE model: zones from configuration messages, bend ranges from registered parameter 0,
per-channel bend and pressure, and the manager's bend for the whole zone. Each segment between
two moments (less 10 ms at each edge) must hold exactly the expected notes, lower-zone notes on
the left only and upper-zone notes on the right only, each within 2 cents and within 3 % of
0.1 x (0.5 + pressure / 127). After the reset everything falls below 1e-6 within 10 ms.
"""
import math
import os
import re
import subprocess
import sys
import tempfile

import mido
import numpy as np

RATE = 48000
FRAMES = 72000
EDGE = 480  # 10 ms


def read_performance(path):
    moments = []
    with open(path) as f:
        for line in f:
            words = line.split("#")[0].split()
            if not words:
                continue
            frame = int(words[0])
            if words[1:] == ["reset"]:
                moments.append((frame, "reset"))
            else:
                data = bytes(int(w, 16) for w in words[1:])
                for message in mido.parse_all(data):
                    moments.append((frame, message))
    return sorted(moments, key=lambda m: m[0])


class Mpe:
    """The MPE state the performance builds, counts (15, 0) as configured."""

    def __init__(self):
        self.reset()
        self.next_id = 1

    def reset(self):
        self.lower, self.upper = 15, 0
        self.ranges = {0: [2, 48], 1: [2, 48]}  # zone -> [manager, member]
        self.bend = [0] * 16  # signed, -8192..8191
        self.pressure = [0] * 16
        self.rpn = [[127, 127] for _ in range(16)]
        self.notes = []  # [id, zone, channel, key]

    def zone_of(self, channel):
        if self.lower > 0 and channel <= self.lower:
            return 0, channel == 0
        if self.upper > 0 and channel >= 15 - self.upper:
            return 1, channel == 15
        return None, False

    def semitones(self, channel, rng):
        b = self.bend[channel]
        return b / (8191.0 if b >= 0 else 8192.0) * rng

    def configure(self, zone, count):
        if zone == 0:
            self.lower = count
            self.upper = min(self.upper, max(0, 14 - count))
        else:
            self.upper = count
            self.lower = min(self.lower, max(0, 14 - count))
        self.notes = [n for n in self.notes if n[1] != zone]
        self.ranges[zone] = [2, 48]

    def apply(self, message):
        if isinstance(message, str):
            self.reset()
            return
        ch = message.channel
        zone, manager = self.zone_of(ch)
        if message.type == "control_change" and message.control in (100, 101):
            self.rpn[ch][message.control - 100] = message.value
            return
        if message.type == "control_change" and message.control == 6:
            if self.rpn[ch] == [0, 0] and zone is not None:
                self.ranges[zone][0 if manager else 1] = message.value
            elif self.rpn[ch] == [6, 0] and ch in (0, 15):
                self.configure(0 if ch == 0 else 1, message.value)
            return
        if zone is None:
            return
        if message.type == "note_on" and message.velocity > 0:
            assert not manager, "this model plays member notes only"
            self.notes.append([self.next_id, zone, ch, message.note])
            self.next_id += 1
        elif message.type in ("note_on", "note_off"):
            for n in reversed(self.notes):
                if n[2] == ch and n[3] == message.note:
                    self.notes.remove(n)
                    break
        elif message.type == "pitchwheel":
            self.bend[ch] = message.pitch
        elif message.type == "aftertouch":
            self.pressure[ch] = message.value

    def sounding(self):
        """(zone, frequency, amplitude) of each note now."""
        result = []
        for _, zone, ch, key in self.notes:
            manager = 0 if zone == 0 else 15
            pitch = (key + self.semitones(ch, self.ranges[zone][1]) +
                     self.semitones(manager, self.ranges[zone][0]))
            freq = 440.0 * 2.0 ** ((pitch - 69) / 12.0)
            result.append((zone, freq, 0.1 * (0.5 + self.pressure[ch] / 127.0)))
        return result


def fit(signal, t, freqs):
    """Complex amplitudes (cos - i sin) of the given frequencies, and the residual RMS."""
    columns = []
    for f in freqs:
        columns += [np.cos(2 * np.pi * f * t), np.sin(2 * np.pi * f * t)]
    basis = np.stack(columns, axis=1)
    coef, _, _, _ = np.linalg.lstsq(basis, signal, rcond=None)
    residual = signal - basis @ coef
    amps = coef[0::2] - 1j * coef[1::2]
    return amps, float(np.sqrt(np.mean(residual ** 2)))


def check_segment(samples, start, end, notes, failures):
    frames = np.arange(start + EDGE, end - EDGE)
    t = frames / RATE
    freqs = [f for _, f, _ in notes]
    half = len(frames) // 2
    for side in (0, 1):
        signal = samples[frames, side].astype(np.float64)
        if not notes:
            if np.abs(signal).max() > 1e-6:
                failures.append("%d..%d side %d: sound where none is expected" % (start, end, side))
            continue
        amps, residual = fit(signal, t, freqs)
        first, _ = fit(signal[:half], t[:half], freqs)
        second, _ = fit(signal[half:], t[half:], freqs)
        span = (t[half:].mean() - t[:half].mean())
        if residual > 1e-4:
            failures.append("%d..%d side %d: residual %.2e" % (start, end, side, residual))
        for i, (zone, freq, amp) in enumerate(notes):
            got = abs(amps[i])
            where = "%d..%d side %d note %.2f Hz" % (start, end, side, freq)
            if zone != side:
                if got > 1e-4:
                    failures.append("%s: heard on the wrong side (%.2e)" % (where, got))
                continue
            if abs(got - amp) > 0.03 * amp:
                failures.append("%s: amplitude %.5f, expected %.5f" % (where, got, amp))
            drift = np.angle(second[i] / first[i])
            measured = freq - drift / (2 * np.pi * span)
            cents = 1200 * math.log2(measured / freq)
            if abs(cents) > 2.0:
                failures.append("%s: %.2f cents off" % (where, cents))


def main():
    probe, performance = sys.argv[1], sys.argv[2]
    moments = read_performance(performance)
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "mpe.f32")
        result = subprocess.run([probe, performance, out], capture_output=True, text=True,
                                check=True)
        assert re.fullmatch(r"frames=72000 dropped=0 unmatched=0 routed=0\n", result.stdout), \
            "unexpected report: %r" % result.stdout
        assert os.path.getsize(out) == 8 * FRAMES, "file size does not match the frames"
        samples = np.fromfile(out, dtype="<f4").reshape(FRAMES, 2)

    model = Mpe()
    bounds = sorted({frame for frame, _ in moments} | {FRAMES})
    failures = []
    index = 0
    last_reset = None
    for start, end in zip(bounds, bounds[1:]):
        while index < len(moments) and moments[index][0] <= start:
            if isinstance(moments[index][1], str):
                last_reset = moments[index][0]
            model.apply(moments[index][1])
            index += 1
        check_segment(samples, start, end, model.sounding(), failures)
    assert last_reset is not None, "the performance has no reset"
    quiet = np.abs(samples[last_reset + EDGE:]).max()
    if quiet >= 1e-6:
        failures.append("%.2e after the reset" % quiet)
    assert not failures, "\n".join(failures)
    print("mpe probe: %d segments checked" % (len(bounds) - 1))


if __name__ == "__main__":
    main()
