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

It also plays a patch as the host builds it: saw -> lowpass 2000 Hz -> vca <- envelope node
(20, 100, 0.5, 150 ms on the voice gate) -> output, voice envelope 0.5, 1, 1, 30000 ms, gain
0.5, monophonic with a linear glide of 24 st/s up and 36 st/s down on overlapping notes: key
57 at 0 s, 69 at 0.6 s, 69 off at 1.4 s (back to the held 57), 57 off at 2.0 s. From the
oscillator's own output: 220 Hz within 0.1 % until 0.6 s, then 24 +- 0.5 st/s up to 440 Hz by
1.1 s +- 10 ms, then 36 +- 0.5 st/s down after 1.4 s. The envelope node must follow numpy's
binary32 recurrence (its coefficients computed here) within 1e-4, peak at frame 960 +- 1 and
never restart; the output must be 0.5 x voice envelope x numpy's binary64 state-variable
lowpass of the oscillator x the envelope node, within 1e-4. The resource pool must hold the
recipe total exactly while the voice lives, and nothing after.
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


def envelope(attack, decay, release, sustain=0.5, frames=RATE, held=HELD):
    """The legacy binary32 envelope per frame; and the index of the frame that ends it."""
    level, stage = f32(0), 1
    sustain = f32(sustain)
    values = np.zeros(frames, dtype=np.float32)
    end = None
    for i in range(frames):
        if i == held and stage != 0:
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


def coefficients(attack_ms, decay_ms, sustain, release_ms, rate=RATE):
    """The legacy envelope's three binary32 coefficients."""
    per_ms = f32(rate) / f32(1000)

    def samples(ms):
        return max(f32(f32(ms) * per_ms), f32(1))

    # exp and log rounded once from binary64, as the C library's binary32 forms are (numpy's
    # own binary32 forms may miss by one unit, which moves the attack's end by a frame).
    def one_minus_exp(x):
        return f32(f32(1) - f32(np.exp(-np.float64(f32(x)))))

    g = max(f32(np.log(np.float64(f32(f32(f32(1) - f32(sustain)) + f32(0.001)) / f32(0.001)))),
            f32(1.1920929e-7))
    return (one_minus_exp(f32(1.466337) / samples(attack_ms)),
            one_minus_exp(f32(g) / samples(decay_ms)),
            one_minus_exp(f32(9.210441) / samples(release_ms)))


def lowpass(x, cutoff, rate):
    """The trapezoidal state-variable lowpass in binary64, damping 2 (resonance 0)."""
    g = np.tan(np.pi * cutoff / rate)
    k = 2.0
    a1 = 1.0 / (g * (g + k) + 1.0)
    a2, a3 = g * a1, g * g * a1
    ic1, ic2 = 0.0, 0.0
    out = np.zeros(len(x))
    for i, v in enumerate(np.asarray(x, dtype=np.float64)):
        d = v - ic2
        band = a1 * ic1 + a2 * d
        low = ic2 + a2 * ic1 + a3 * d
        ic1, ic2 = 2.0 * band - ic1, 2.0 * low - ic2
        out[i] = low
    return out


def saw_semitones(osc):
    """Per frame, the saw's frequency in semitones from 440 Hz, from its rise per frame (the
    frames around each wrap left out); and which frames count."""
    d = np.diff(np.asarray(osc, dtype=np.float64))
    good = np.zeros(len(d), dtype=bool)
    good[1:-1] = (d[:-2] > 0) & (d[1:-1] > 0) & (d[2:] > 0)
    hz = np.where(good, d * RATE / 2.0, 440.0)
    return 12.0 * np.log2(hz / 440.0), good


def check_patch(out, meta):
    frames = RATE * 5 // 2
    signal = np.fromfile(os.path.join(out, "patch.f32"), dtype="<f4")
    osc = np.fromfile(os.path.join(out, "patch_osc.f32"), dtype="<f4")
    env = np.fromfile(os.path.join(out, "patch_env.f32"), dtype="<f4")
    if not len(signal) == len(osc) == len(env) == frames:
        fail("patch: frame counts")

    st, good = saw_semitones(osc)
    t = (np.arange(len(st)) + 1) / RATE
    first = good & (t > 0.01) & (t < 0.6)
    worst = np.max(np.abs(440.0 * 2 ** (st[first] / 12) / 220.0 - 1.0))
    if worst > 0.001:
        fail(f"patch: the first note is off 220 Hz by {worst * 100:.3f} %")
    up = good & (t > 0.62) & (t < 1.08)
    rise = np.polyfit(t[up], st[up], 1)[0]
    reached = t[good & (t > 0.6) & (st > -0.017)][0]  # 440 Hz within 0.1 %
    down = good & (t > 1.42) & (t < 1.72)
    fall = np.polyfit(t[down], st[down], 1)[0]
    low_again = good & (t > 1.76) & (t < 2.0)
    print(f"patch: glide up {rise:.3f} st/s reaching 440 Hz at {reached:.4f} s, down {fall:.3f} "
          "st/s")
    if abs(rise - 24.0) > 0.5 or abs(reached - 1.1) > 0.01:
        fail("patch: the upward glide")
    if abs(fall + 36.0) > 0.5 or np.max(np.abs(st[low_again] + 12.0)) > 0.017:
        fail("patch: the downward glide")

    node_env, _ = envelope(*coefficients(20, 100, 0.5, 150), sustain=0.5, frames=frames,
                           held=2 * RATE)
    env_worst = np.max(np.abs(env.astype(np.float64) - node_env))
    peak = int(np.argmax(env)) + 1
    rises = np.nonzero(np.diff(env[1000:2 * RATE]) > 0)[0]
    print(f"patch: envelope node differs by {env_worst:.3g}, peaks at sample {peak}")
    if env_worst > 1e-4:
        fail(f"patch: the envelope node differs from numpy's by {env_worst}")
    if abs(peak - 960) > 1 or len(rises) > 0:
        fail("patch: the envelope node peaked elsewhere or restarted")

    words = [np.array(int(w, 16), dtype=np.uint32).view(np.float32) for w in meta["patch"]]
    voice_env, _ = envelope(*words, sustain=1.0, frames=frames, held=2 * RATE)
    expected = 0.5 * voice_env.astype(np.float64) * lowpass(osc, 2000.0, RATE) * env
    out_worst = np.max(np.abs(signal - expected))
    print(f"patch: output differs from numpy's by {out_worst:.3g}")
    if out_worst > 1e-4:
        fail(f"patch: the output differs from numpy's by {out_worst}")

    recipe, used, after = meta["pool"][:2], meta["pool"][2:4], meta["pool_after"]
    print(f"patch: pool held {used} of recipe {recipe}, then {after}")
    if used != recipe or after != ["0", "0"]:
        fail("patch: the pool's use")


def frequency(signal, start=12000, stop=HELD):
    """The frequency over frames start..stop (by default the held sustain part) from the
    rising zero crossings."""
    x = np.asarray(signal[start:stop], dtype=np.float64)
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
        named = {line[0]: line[1:] for line in lines if line[0] in ("patch", "pool", "pool_after")}
        lines = [line for line in lines if line[0] not in named]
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
        check_patch(out, named)
    print("OK")


if __name__ == "__main__":
    main()
