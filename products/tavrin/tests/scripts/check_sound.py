"""Checks what SDL's disk driver recorded of the played sample.

Arguments: the raw file (32-bit float samples, frames interleaved), the sample rate and the
channel count. Checked: at least 1.5 s were recorded, every sample is finite and within full
scale, and from the first audible sample on the level (RMS) lies above -40 dBFS.
"""

import sys

import numpy as np


def main():
    path, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = np.fromfile(path, dtype="<f4")
    frames = data.size // channels
    samples = data[: frames * channels].reshape(frames, channels)
    problems = []
    print(f"{frames} frames, {frames / rate:.3f} s")
    if frames < 1.5 * rate:
        problems.append(f"only {frames / rate:.3f} s recorded")
    if not np.all(np.isfinite(samples)):
        problems.append("a sample is not finite")
    elif np.max(np.abs(samples)) > 1.0:
        problems.append(f"peak {np.max(np.abs(samples)):.4f} beyond full scale")
    audible = np.nonzero(np.max(np.abs(samples), axis=1) > 1e-4)[0]
    if audible.size == 0:
        problems.append("nothing audible")
    else:
        played = samples[audible[0]:]
        rms = float(np.sqrt(np.mean(np.square(played.astype(np.float64)))))
        level = 20.0 * np.log10(max(rms, 1e-12))
        print(f"sound from {audible[0] / rate:.3f} s at {level:.1f} dBFS")
        if level <= -40.0:
            problems.append(f"level {level:.1f} dBFS is not above -40 dBFS")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
