"""Checks that a voice change was heard on a running output.

Arguments: the raw recording of SDL's disk driver (32-bit float, stereo frames), the sample
rate, the first part's frame range (from, to), the second part's, and two device-free
renderings of the same notes (raw, stereo float): the first voice's and the second's.

Each part's spectral shape (level per third-octave band relative to the part's total, 100 Hz
to 10 kHz, over the same stretch of the notes) is compared with both renderings: the first
part must be nearer the first voice's rendering and the second part nearer the second's, each
by a clear margin, and the two parts must differ from each other.
"""

import sys

import numpy as np

MARGIN_DB = 1.0


def stereo(path):
    data = np.fromfile(path, dtype="<f4")
    frames = data.size // 2
    return data[: frames * 2].reshape(frames, 2).astype(np.float64)


def band_shape(samples, rate):
    mono = samples.mean(axis=1)
    size = 4096
    window = np.hanning(size)
    spectra = [
        np.abs(np.fft.rfft(mono[start : start + size] * window)) ** 2
        for start in range(0, mono.size - size + 1, size // 2)
    ]
    power = np.mean(spectra, axis=0)
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    edges = 100.0 * 2.0 ** (np.arange(0, 21) / 3.0)
    edges = edges[edges <= min(10000.0, rate / 2)]
    bands = np.array(
        [power[(freqs >= lo) & (freqs < hi)].sum() for lo, hi in zip(edges[:-1], edges[1:])]
    )
    total = bands.sum()
    return 10.0 * np.log10(np.maximum(bands / max(total, 1e-30), 1e-12))


def distance(a, b):
    return float(np.sqrt(np.mean(np.square(a - b))))


def main():
    path, rate = sys.argv[1], int(sys.argv[2])
    first = (int(sys.argv[3]), int(sys.argv[4]))
    second = (int(sys.argv[5]), int(sys.argv[6]))
    recording = stereo(path)
    references = [stereo(sys.argv[7]), stereo(sys.argv[8])]
    problems = []
    if not np.all(np.isfinite(recording)) or np.max(np.abs(recording)) > 1.0:
        problems.append("the recording holds samples that are not finite or beyond full scale")
    # The same stretch of the notes in the renderings: 0.3 s to 1.9 s.
    span = slice(int(0.3 * rate), int(1.9 * rate))
    reference_shapes = [band_shape(reference[span], rate) for reference in references]
    parts = []
    for index, (start, end) in enumerate((first, second)):
        if end - start < rate:
            problems.append(f"part {index + 1} holds only {(end - start) / rate:.3f} s")
            continue
        part = recording[start:end]
        level = 20.0 * np.log10(max(float(np.sqrt(np.mean(np.square(part)))), 1e-12))
        shape = band_shape(part, rate)
        near = [distance(shape, reference) for reference in reference_shapes]
        print(
            f"part {index + 1}: {(end - start) / rate:.3f} s at {level:.1f} dBFS, "
            f"{near[0]:.2f} dB from the first voice, {near[1]:.2f} dB from the second"
        )
        if level <= -40.0:
            problems.append(f"part {index + 1} is silent ({level:.1f} dBFS)")
        own, other = near[index], near[1 - index]
        if not own + MARGIN_DB < other:
            problems.append(f"part {index + 1} does not sound like its own voice")
        parts.append(shape)
    if len(parts) == 2:
        apart = distance(parts[0], parts[1])
        print(f"the parts differ by {apart:.2f} dB")
        if apart < 2.0 * MARGIN_DB:
            problems.append("the two parts sound alike")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
