#!/usr/bin/python3
"""Checks the modular graph return's decimators against a float64 FIR cascade of its own.

Usage: check_return_decimation.py PROBE_PROGRAM

modular_return_probe writes one second at 48 kHz of 2x and 4x streams (0.5 x a 1 kHz sine
plus 0.5 x a tone at 0.7 x the output rate, 33.6 kHz) through the graph return decimator
(binary64) and the stereo output stage (binary32 decimators; the channels are equal for half
a second, then the right one carries 1.5 kHz instead of 1 kHz), and the coefficients it used.

Here the same coefficients filter the inputs as plain convolutions: the 4x stream through the
47-tap halfband (0.5 at delay 23, tap j at delay 2j), keeping every second sample, then the
79-tap decimator, keeping every second sample. The return decimator must equal that within
1e-12, the binary32 stage within 1e-5 (its sums are binary32); while the channels agree the
stage's outputs must be identical. Over the last half second (whole cycles of every tone),
1 kHz must come out within 0.1 dB of its input amplitude and the folded 33.6 kHz tone (at
14.4 kHz) at least 60 dB below its input amplitude.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
AMPLITUDE = 0.5


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def cascade(x, halfband, taps, factor):
    x = np.asarray(x, dtype=np.float64)
    if factor == 4:
        kernel = np.zeros(47)
        kernel[23] = 0.5
        kernel[0:47:2] += halfband
        x = np.convolve(x, kernel)[: len(x)][1::2]
    return np.convolve(x, taps)[: len(x)][1::2]


def amplitude(signal, hz):
    n = len(signal)
    t = np.arange(n)
    basis = np.exp(-2j * np.pi * hz * t / RATE)
    return 2.0 * abs(np.dot(signal, basis)) / n


def check_levels(name, out, wanted_hz):
    tail = np.asarray(out[RATE // 2 :], dtype=np.float64)
    level = amplitude(tail, wanted_hz)
    error_db = 20 * np.log10(level / AMPLITUDE)
    folded = amplitude(tail, RATE - 0.7 * RATE)
    folded_db = 20 * np.log10(max(folded, 1e-300) / AMPLITUDE)
    print(f"{name}: {wanted_hz:.0f} Hz {error_db:+.4f} dB, folded tone {folded_db:.1f} dB")
    if abs(error_db) > 0.1:
        fail(f"{name}: {wanted_hz} Hz off by {error_db:.3f} dB")
    if folded_db > -60.0:
        fail(f"{name}: the folding tone is only {-folded_db:.1f} dB down")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.argv[1], out], check=True)

        def read(name, dtype):
            return np.fromfile(os.path.join(out, name), dtype=dtype)

        coefficients = read("coefficients.f64", "<f8")
        if len(coefficients) != 24 + 79:
            fail("coefficient count")
        halfband, taps = coefficients[:24], coefficients[24:]
        for factor in (2, 4):
            x = f"_x{factor}"
            mono_in = read("return" + x + "_in.f64", "<f8")
            mono_out = read("return" + x + "_out.f64", "<f8")
            expected = cascade(mono_in, halfband, taps, factor)
            worst = np.max(np.abs(mono_out - expected))
            print(f"return x{factor}: largest difference from the cascade {worst:.3g}")
            if len(mono_out) != RATE or worst > 1e-12:
                fail(f"return x{factor} differs from the cascade by {worst}")
            check_levels(f"return x{factor}", mono_out, 1000.0)

            left_in = read("stereo" + x + "_left_in.f32", "<f4")
            right_in = read("stereo" + x + "_right_in.f32", "<f4")
            left_out = read("stereo" + x + "_left_out.f32", "<f4")
            right_out = read("stereo" + x + "_right_out.f32", "<f4")
            half = RATE // 2
            if not np.array_equal(left_out[:half], right_out[:half]):
                fail(f"stereo x{factor}: mirrored channels differ")
            if np.array_equal(left_out[half + 40 :], right_out[half + 40 :]):
                fail(f"stereo x{factor}: diverged channels stayed equal")
            for name, inp, outp, hz in (("left", left_in, left_out, 1000.0),
                                        ("right", right_in, right_out, 1500.0)):
                expected = cascade(inp, halfband, taps, factor)
                worst = np.max(np.abs(outp - expected))
                print(f"stereo x{factor} {name}: largest difference {worst:.3g}")
                if worst > 1e-5:
                    fail(f"stereo x{factor} {name} differs from the cascade by {worst}")
                check_levels(f"stereo x{factor} {name}", outp, hz)
    print("OK")


if __name__ == "__main__":
    main()
