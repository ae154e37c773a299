"""Checks what SDL's disk driver recorded of a played output.

Arguments: the raw file (32-bit float samples, frames interleaved), the sample rate, the channel
count, the notes' frequencies in Hz joined by commas, and each note's length in seconds. The
notes follow one another from the first audible sample. Checked: the recording lasts at least
0.9 s, every sample is finite and within full scale, and each note's window (its edges left
out) has a level, no dropout, no click, and a fundamental within 3 % of its note.
"""

import sys

import numpy as np


def fundamental(window, rate, lowest=50.0, highest=2000.0, threshold=0.1):
    """The fundamental frequency by the cumulative mean normalised difference (YIN)."""
    x = window - window.mean()
    longest = int(rate / lowest)
    shortest = max(int(rate / highest), 2)
    span = len(x) - longest
    head = x[:span]
    difference = np.array(
        [np.sum((head - x[tau:tau + span]) ** 2) for tau in range(longest + 1)])
    normalised = np.ones_like(difference)
    running = np.cumsum(difference[1:])
    normalised[1:] = difference[1:] * np.arange(1, longest + 1) / np.maximum(running, 1e-30)
    candidates = np.nonzero(normalised[shortest:longest] < threshold)[0]
    if candidates.size:
        tau = shortest + candidates[0]
        while tau + 1 < longest and normalised[tau + 1] < normalised[tau]:
            tau += 1
    else:
        tau = shortest + int(np.argmin(normalised[shortest:longest]))
    # A parabola through the minimum and its neighbours.
    before, at, after = normalised[tau - 1], normalised[tau], normalised[tau + 1]
    bend = before - 2.0 * at + after
    shift = 0.5 * (before - after) / bend if bend > 0 else 0.0
    return rate / (tau + shift)


def longest_silent_run(window, floor=1e-6):
    silent = np.abs(window) < floor
    longest = run = 0
    for quiet in silent:
        run = run + 1 if quiet else 0
        longest = max(longest, run)
    return longest


def main():
    path, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    notes = [float(value) for value in sys.argv[4].split(",")]
    note_seconds = float(sys.argv[5])
    data = np.fromfile(path, dtype="<f4")
    frames = data.size // channels
    samples = data[: frames * channels].reshape(frames, channels)
    problems = []
    print(f"{frames} frames, {frames / rate:.3f} s")
    if frames < 0.9 * rate:
        problems.append(f"only {frames / rate:.3f} s recorded")
    if not np.all(np.isfinite(samples)):
        problems.append("samples that are not finite")
    elif np.max(np.abs(samples)) > 1.0:
        problems.append("samples beyond full scale")
    left = np.nan_to_num(samples[:, 0])
    audible = np.nonzero(np.abs(left) > 1e-4)[0]
    if audible.size == 0:
        problems.append("nothing audible")
    else:
        onset = audible[0]
        edge = 0.04
        for k, frequency in enumerate(notes):
            start = onset + int((k * note_seconds + edge) * rate)
            end = onset + int(((k + 1) * note_seconds - edge) * rate)
            window = left[start:end]
            if len(window) < (note_seconds - 2 * edge) * rate * 0.99:
                problems.append(f"note {k + 1}: its window is cut short")
                continue
            level = float(np.sqrt(np.mean(window**2)))
            gap = longest_silent_run(window) / rate
            steps = np.abs(np.diff(window))
            click = float(steps.max() / max(np.percentile(steps, 99.5), 1e-12))
            found = fundamental(window, rate)
            print(f"note {k + 1}: expected {frequency:.2f} Hz, found {found:.2f} Hz, "
                  f"level {level:.4f}, longest silence {gap * 1000:.2f} ms, "
                  f"largest step {click:.2f} x its 99.5th percentile")
            if abs(found / frequency - 1.0) > 0.03:
                problems.append(f"note {k + 1}: {found:.2f} Hz instead of {frequency:.2f} Hz")
            if level < 0.01:
                problems.append(f"note {k + 1}: level {level:.4f} is too low")
            if gap > 0.0005:
                problems.append(f"note {k + 1}: a silent gap of {gap * 1000:.2f} ms")
            if click > 3.0:
                problems.append(f"note {k + 1}: a click ({click:.2f} x the usual step)")
    for problem in problems:
        print("problem:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
