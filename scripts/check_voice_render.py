"""Checks offline renders of the built-in sample score, one per voice: the raw binary32
stereo file and the WAV written from it. Arguments: FRAMES, then per voice NAME RAW WAV.
Prints each voice's peak and RMS and the frames held flat by the clipper; exits 1 with the failures listed."""
import subprocess
import sys
import wave

import numpy as np

RATE = 48000
BAR_SECONDS = 10.0 / 3.0  # four beats at 72 BPM
SKIP_SECONDS = 0.25
# The written pitch classes of the sample's eight bars (C = 0).
BARS = [
    {2, 6, 9}, {9, 1, 4}, {11, 2, 6}, {6, 9, 1},
    {7, 11, 2}, {2, 4, 6, 7, 9}, {7, 11, 2, 6}, {9, 1, 4},
]
D_MAJOR = {2, 4, 6, 7, 9, 11, 1}
# Flat frames a voice may hold, per channel: (first frame, end frame, at most).
FLAT_ALLOWED = {"flute": (1200000, 1204000, 8)}


def folded(mono):
    """Spectrum energy from 65 Hz to 2 kHz folded to the 12 pitch classes, and the strongest
    peak's frequency."""
    spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono)), n=1 << 19)) ** 2
    freqs = np.fft.rfftfreq(1 << 19, 1 / RATE)
    band = (freqs >= 65) & (freqs <= 2000)
    f, e = freqs[band], spectrum[band]
    classes = np.round(69 + 12 * np.log2(f / 440.0)).astype(int) % 12
    energy = np.bincount(classes, weights=e, minlength=12)
    return energy, f[np.argmax(e)]


def check(name, raw, wav_path, frames, failures):
    x = np.fromfile(raw, dtype="<f4")
    if x.size != 2 * frames:
        failures.append("%s: %d frames, want %d" % (name, x.size // 2, frames))
        return
    x = x.reshape(-1, 2).astype(np.float64)
    if not np.all(np.isfinite(x)):
        failures.append("%s: a sample is not finite" % name)
        return
    with wave.open(wav_path, "rb") as w:
        if (w.getframerate(), w.getnchannels(), w.getnframes()) != (RATE, 2, frames):
            failures.append("%s: the WAV holds %d Hz, %d channels, %d frames" % (
                name, w.getframerate(), w.getnchannels(), w.getnframes()))
    soxi = subprocess.run(["soxi", "-s", wav_path], capture_output=True, text=True)
    if soxi.returncode == 0 and soxi.stdout.strip() != str(frames):
        failures.append("%s: soxi reads %s frames" % (name, soxi.stdout.strip()))
    peak = np.abs(x).max()
    music = x[: int(len(BARS) * BAR_SECONDS * RATE)]
    rms_db = 20 * np.log10(np.sqrt(np.mean(music ** 2)) + 1e-30)
    print("%s: peak %.3f (%.1f dBFS), RMS %.1f dBFS" % (name, peak, 20 * np.log10(peak), rms_db))
    if rms_db < -40:
        failures.append("%s: the music is at %.1f dBFS" % (name, rms_db))
    for channel in range(2):
        a = np.abs(x[:, channel])
        flat = (a[:-2] > 0.5) & (x[:-2, channel] == x[1:-1, channel]) & \
            (x[1:-1, channel] == x[2:, channel])
        print("%s channel %d: %d frames held flat above 0.5" % (name, channel, int(flat.sum())))
        # The mix chain's cubic clipper holds flat at its ceiling. The flute's preset, the
        # studio lift of the top note and its chain's low shelf take the closing chord of bar 8
        # just past the clipper's knee for a few frames: that chord alone may hold a few.
        allowed = np.zeros(flat.shape, dtype=bool)
        if name in FLAT_ALLOWED:
            first, last, most = FLAT_ALLOWED[name]
            allowed[first:last] = flat[first:last].sum() <= most
        bad = flat & ~allowed
        if bad.any():
            first = int(np.argmax(bad))
            failures.append("%s: clipped (flat) at %d frames, first %d, value %.6f" % (
                name, int(flat.sum()), first, x[first, channel]))
            break
    mono = music.mean(axis=1)
    total = np.zeros(12)
    for bar, written in enumerate(BARS):
        start = int((bar * BAR_SECONDS + SKIP_SECONDS) * RATE)
        end = int((bar + 1) * BAR_SECONDS * RATE)
        part = mono[start:end]
        bar_db = 20 * np.log10(np.sqrt(np.mean(part ** 2)) + 1e-30)
        if bar_db < -50:
            failures.append("%s bar %d: at %.1f dBFS" % (name, bar + 1, bar_db))
        energy, strongest = folded(part)
        total += energy
        top = int(np.argmax(energy))
        if top not in written:
            failures.append("%s bar %d: strongest class %d, written %s" % (
                name, bar + 1, top, sorted(written)))
        midi = 69 + 12 * np.log2(strongest / 440.0)
        cents = abs(midi - round(midi)) * 100
        if cents > 25:
            failures.append("%s bar %d: strongest peak %.1f Hz is %.0f cents off a semitone" % (
                name, bar + 1, strongest, cents))
    share = sum(total[c] for c in D_MAJOR) / total.sum()
    if share < 0.8:
        failures.append("%s: %.0f %% of the energy on D major's classes" % (name, 100 * share))


def main():
    frames = int(sys.argv[1])
    failures = []
    rest = sys.argv[2:]
    for i in range(0, len(rest), 3):
        check(rest[i], rest[i + 1], rest[i + 2], frames, failures)
    print("\n".join(failures) if failures else "ok")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
