#!/usr/bin/python3
"""Checks a rendered modular voice against numpy's own envelope, oscillator and return.

Usage: check_modular_voice.py PROBE_PROGRAM

modular_voice_probe renders one voice playing a sine oscillator into its output node
(envelope 10, 100, 0.5, 200 ms; voice gain 0.5; velocity 0.8 with full sensitivity, so the
voice gain is 0.5 x 0.64 = 0.32 times the envelope), 0.5 s held then 0.5 s released at 48 kHz,
at qualities 0, 1 and 2 (1, 2 and 4 graph sub-steps per frame) and at quality 2 through the
return kernel with a 3-slot gain delay. It writes the envelope's three coefficients (binary32
bits), the return coefficients and, per case, the frame at which the voice fell silent.

Here, in float32 as the voice runs them: the envelope recurrence per output frame, the gain
0.5 x envelope x velocity gain, and the sine's phase recurrence at the graph rate. Quality 0
must equal gain x sin(2 pi phase) within 1e-5; qualities 1 and 2 gain x the FIR cascade of
the graph-rate sine (the 47-tap halfband for 4x, then the 79-tap decimator) within 1e-5; the
kernel form the cascade of the sub-samples each weighted by the gain 3 sub-samples earlier,
within 1e-6, and it must fall silent exactly its tail length T of frames after the envelope's
last frame (the plain forms one frame after it). The held part must sound at 440 Hz within
0.1 %.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_return_decimation import cascade  # noqa: E402

RATE = 48000
HELD = RATE // 2
f32 = np.float32


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def envelope(attack, decay, release):
    """The voice envelope per output frame; and the index of the frame that ends it."""
    level, stage = f32(0), 1
    sustain = f32(0.5)
    values = np.zeros(RATE, dtype=np.float32)
    end = None
    for i in range(RATE):
        if i == HELD and stage != 0:
            stage = 4
        value = None
        if stage == 1:
            level = f32(level + (f32(1.3) - level) * attack)
            if level >= f32(1):
                level, stage, value = f32(1), 2, f32(1)
        elif stage == 2:
            level = f32(level + (sustain - f32(0.001) - level) * decay)
            if sustain >= level:
                stage = 3
        elif stage == 3:
            level = f32(level + (sustain - level) * decay)
        elif stage == 4:
            level = f32(level + (f32(-0.0001) - level) * release)
            if level <= f32(0.0001):
                level, stage, value = f32(0), 0, f32(0)
                end = i
        if value is None:
            value = f32(min(max(level, f32(0)), f32(1)))
        values[i] = value
    return values, end


def sine(rate):
    """The binary32 sine oscillator at 440 Hz: phase f32 += 440 / rate, wrapped at 1."""
    increment = f32(440) / f32(rate)
    n = RATE * (rate // RATE)
    phases = np.zeros(n, dtype=np.float32)
    p = f32(0)
    for i in range(n):
        phases[i] = p
        p = f32(p + increment)
        if p >= f32(1):
            p = f32(p - f32(1))
    return np.sin(f32(2) * f32(np.pi) * phases, dtype=np.float32)


def frequency(signal):
    """The frequency of the held sustain part from its rising zero crossings."""
    x = np.asarray(signal[12000:HELD], dtype=np.float64)
    rising = np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0]
    exact = rising + (-x[rising]) / (x[rising + 1] - x[rising])
    return (len(exact) - 1) / ((exact[-1] - exact[0]) / RATE)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.argv[1], out], check=True)
        coefficients = np.fromfile(os.path.join(out, "coefficients.f64"), dtype="<f8")
        if len(coefficients) != 24 + 79:
            fail("coefficient count")
        halfband, taps = coefficients[:24], coefficients[24:]
        with open(os.path.join(out, "meta.txt")) as meta:
            lines = [line.split() for line in meta]
        words = [np.array(int(w, 16), dtype=np.uint32).view(np.float32) for w in lines[0][1:4]]
        env, end = envelope(*words)
        if end is None:
            fail("the envelope never ended")
        velocity = f32(0.8)
        velocity_gain = f32(1) + (f32(velocity * velocity) - f32(1)) * f32(1)
        gain = np.array([f32(f32(f32(0.5) * e) * velocity_gain) for e in env], dtype=np.float32)

        for _, name, steps, delay, tail, silent in lines[1:]:
            steps, delay, tail, silent = int(steps), int(delay), int(tail), int(silent)
            out_signal = np.fromfile(os.path.join(out, name + ".f32"), dtype="<f4")
            if len(out_signal) != RATE:
                fail(f"{name}: {len(out_signal)} frames")
            x = sine(RATE * steps)
            factor = steps
            if delay > 0:
                weights = np.repeat(gain.astype(np.float64), steps)
                weights = np.concatenate([np.zeros(delay), weights[:-delay]])
                weighted = x.astype(np.float64) * weights
                expected = cascade(weighted, halfband, taps, factor) if steps > 1 else weighted
                tolerance = 1e-6
                expected_silent = end + tail
            else:
                source = cascade(x, halfband, taps, factor) if steps > 1 else x
                expected = np.asarray(source, dtype=np.float64) * gain
                tolerance = 1e-5
                expected_silent = end + 1
            expected[silent:] = 0.0
            worst = np.max(np.abs(out_signal - expected))
            hz = frequency(out_signal)
            print(f"{name}: {steps} sub-steps, largest difference {worst:.3g}, {hz:.3f} Hz, "
                  f"silent at frame {silent} (envelope ended at {end}, tail {tail})")
            if worst > tolerance:
                fail(f"{name} differs from numpy's voice by {worst}")
            if silent != expected_silent:
                fail(f"{name} fell silent at frame {silent}, not {expected_silent}")
            if abs(hz / 440.0 - 1.0) > 0.001:
                fail(f"{name} sounds at {hz} Hz")
            if np.max(np.abs(out_signal[: HELD])) < 0.1:
                fail(f"{name} is silent while held")
    print("OK")


if __name__ == "__main__":
    main()
