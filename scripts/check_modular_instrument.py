#!/usr/bin/python3
"""Checks a modular patch heard through the engine against numpy's own binary32 voice.

Usage: check_modular_instrument.py PROBE_PROGRAM

`synth_offline_probe --modular OUT` renders one track of the factory's modular instrument
offline at 48 kHz: a polyphonic patch built from records, a sine oscillator at the voice
frequency -> lowpass filter 400 Hz (resonance 0) -> vca <- envelope node (10, 150, 0.6,
200 ms on the voice gate) -> output; voice envelope 0.5, 1, 1, 400 ms, gain 0.5, full
velocity amount; key 57 over 0-0.5 s and key 69 over 0.6-1.0 s at velocity 0.8.

Here, in float32 as the instrument runs them, each voice from the frame its note starts: the
sine's phase recurrence at the key frequency, the filter's trapezoidal state-variable step on
its binary32 coefficients, the envelope node and the voice envelope (the legacy binary32
envelope law, coefficients computed here), the vca and the gain 0.5 x voice envelope x
velocity gain; the voices summed. The render must equal that within 1e-4 on both channels,
sound at 220 and 440 Hz within 0.1 % while each key is held alone, stay below 0.5 (where the
offline render's clip passes samples unchanged) and end exactly 2400 frames (50 ms) after its
last sample above 1e-6.
"""

import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_modular_voice import coefficients, envelope, frequency  # noqa: E402

RATE = 48000
f32 = np.float32
# (key, first frame, frames held)
NOTES = [(57, 0, 24000), (69, 28800, 19200)]
VELOCITY = f32(0.8)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def key_frequency(key):
    """The key variant's binary32 frequency: 440 x 2^((key - 69) / 12)."""
    return f32(f32(440) * f32(np.exp2(np.float64(f32(f32(key - 69) / f32(12))))))


def sine(frequency, frames):
    """The binary32 oscillator at a steady frequency from phase 0: sin(2 pi phase), phase f32
    += frequency / rate, wrapped at 1."""
    increment = f32(frequency / f32(RATE))
    phases = np.zeros(frames, dtype=np.float32)
    p = f32(0)
    for i in range(frames):
        phases[i] = p
        p = f32(p + increment)
        if p >= f32(1):
            p = f32(p - f32(1))
    two_pi = f32(f32(2) * f32(np.pi))
    return np.clip(np.sin(two_pi * phases, dtype=np.float32), f32(-1), f32(1))


def lowpass(x, cutoff):
    """The binary32 trapezoidal state-variable lowpass, damping 2 (resonance 0), in the
    filter's own operation order."""
    g = f32(np.tan(np.float64(f32(f32(cutoff) * f32(np.pi)) / f32(RATE))))
    k = f32(2)
    a1 = f32(f32(1) / f32(f32(f32(g + k) * g) + f32(1)))
    a2 = f32(g * a1)
    a3 = f32(g * a2)
    ic1, ic2 = f32(0), f32(0)
    two = f32(2)
    out = np.zeros(len(x), dtype=np.float32)
    for i, v in enumerate(x):
        d = f32(v - ic2)
        band = f32(f32(a1 * ic1) + f32(a2 * d))
        low = f32(f32(ic2 + f32(a2 * ic1)) + f32(a3 * d))
        ic1 = f32(f32(two * band) - ic1)
        ic2 = f32(f32(two * low) - ic2)
        out[i] = low
    return out


def voice(key, held, frames):
    """One voice's output from its note's first frame: the graph's sample times the voice
    gain, per frame."""
    node_env, _ = envelope(*coefficients(10, 150, 0.6, 200), sustain=0.6, frames=frames,
                           held=held)
    voice_env, end = envelope(*coefficients(0.5, 1, 1.0, 400), sustain=1.0, frames=frames,
                              held=held)
    if end is None:
        fail("the voice envelope did not end within the model's frames")
    filtered = lowpass(sine(key_frequency(key), frames), 400)
    vca = np.clip(node_env, f32(0), f32(1))
    graph = (filtered * vca).astype(np.float32)
    velocity_gain = f32(f32(1) + f32(f32(f32(VELOCITY * VELOCITY) - f32(1)) * f32(1)))
    gain = ((f32(0.5) * voice_env).astype(np.float32) * velocity_gain).astype(np.float32)
    out = (graph * gain).astype(np.float32)
    out[end + 1:] = 0  # the voice falls idle after its envelope's last frame
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "modular.f32")
        result = subprocess.run([sys.argv[1], "--modular", path], capture_output=True,
                                text=True, check=True)
        match = re.fullmatch(r"frames=(\d+) rate=48000 layout=1 peak=([0-9.]+)\n", result.stdout)
        if not match:
            fail(f"unexpected report: {result.stdout!r}")
        frames = int(match.group(1))
        if os.path.getsize(path) != 8 * frames:
            fail("the file size does not match the frames")
        samples = np.fromfile(path, dtype="<f4").reshape(frames, 2)
    left, right = samples[:, 0], samples[:, 1]
    if not np.array_equal(left, right):
        fail("the two channels differ")

    span = frames + RATE
    expected = np.zeros(span, dtype=np.float32)
    for key, start, held in NOTES:
        expected[start:] = (expected[start:] + voice(key, held, span - start)).astype(np.float32)
    worst = float(np.max(np.abs(left.astype(np.float64) - expected[:frames])))
    beyond = float(np.max(np.abs(expected[frames:])))
    print(f"{frames} frames; largest difference from numpy's voices {worst:.3g}, "
          f"model beyond the render {beyond:.3g}")
    if worst > 1e-4:
        at = int(np.argmax(np.abs(left - expected[:frames])))
        fail(f"the render differs from numpy's voices by {worst} at frame {at}")
    if beyond > 1e-6:
        fail("the render ended while numpy's voices still sound")

    first = frequency(left, 4800, 24000)
    second = frequency(left, 38400, 48000)
    print(f"held: {first:.3f} Hz then {second:.3f} Hz")
    if abs(first / 220.0 - 1.0) > 0.001 or abs(second / 440.0 - 1.0) > 0.001:
        fail("a held note is off its key's frequency")

    peak = float(np.max(np.abs(samples)))
    print(f"peak {peak:.6f}")
    if not peak < 0.5:
        fail(f"the peak {peak} reaches the clip")
    if abs(float(match.group(2)) - peak) > 1e-6:
        fail("the reported peak differs")
    loud = np.nonzero(np.abs(left) > 1e-6)[0]
    if len(loud) == 0:
        fail("no sound")
    trailing = frames - 1 - int(loud[-1])
    print(f"{trailing} frames follow the last sample above 1e-6")
    if trailing != 2400:
        fail(f"{trailing} frames follow the last sound, not 2400")
    print("OK")


if __name__ == "__main__":
    main()
