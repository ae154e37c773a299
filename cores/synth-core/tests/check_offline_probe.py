"""Runs synth_offline_probe and checks its recording with numpy: size, pitch of each note,
sample range and the trimmed tail."""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000


def strongest_hz(mono, start_s, end_s):
    part = mono[int(start_s * RATE):int(end_s * RATE)]
    window = np.hanning(len(part))
    spectrum = np.abs(np.fft.rfft(part * window, n=1 << 20))
    return np.argmax(spectrum) * RATE / (1 << 20)


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "probe.f32")
        result = subprocess.run([probe, out], capture_output=True, text=True, check=True)
        match = re.fullmatch(r"frames=(\d+) rate=48000 layout=1 peak=([0-9.]+)\n", result.stdout)
        assert match, "unexpected report: %r" % result.stdout
        frames = int(match.group(1))
        assert os.path.getsize(out) == 8 * frames, "file size does not match the frames"
        samples = np.fromfile(out, dtype="<f4").reshape(frames, 2)
    assert np.all(np.abs(samples) <= 1.0), "a sample lies outside [-1, 1]"
    assert abs(float(match.group(2)) - np.abs(samples).max()) < 1e-5, "peak differs"
    mono = samples.mean(axis=1).astype(np.float64)
    first = strongest_hz(mono, 0.1, 0.4)
    second = strongest_hz(mono, 0.6, 0.9)
    assert abs(first - 440.0) <= 4.4, "first note at %.2f Hz" % first
    assert abs(second - 659.3) <= 6.593, "second note at %.2f Hz" % second
    loud = np.nonzero(np.any(np.abs(samples) > 1e-6, axis=1))[0]
    assert len(loud) > 0, "no sound"
    trailing = frames - 1 - loud[-1]
    assert trailing == 2400, "%d frames follow the last sound" % trailing
    assert frames < 72000, "the closing rest was not trimmed"
    print("ok: %d frames, %.2f Hz then %.2f Hz, %d trailing frames" % (frames, first, second, trailing))


if __name__ == "__main__":
    main()
