"""Checks what the end-to-end run of the program wrote, with tools of its own.

Subcommands (each exits 1 with its problems printed, 0 when all hold):
  stream RAW RATE CHANNELS FROM_BYTE PAUSE_BYTE FIRST_HZ
      SDL's disk-driver capture (interleaved 32-bit floats): every sample finite and within
      full scale; sound after FROM_BYTE (where play was pressed), its first note within 3 % of
      FIRST_HZ, and quiet again from 1 s after PAUSE_BYTE (where pause was pressed).
  musicxml FILE SCHEMA FIRST_MIDI
      xmllint validates FILE against SCHEMA; its first pitched note sounds MIDI FIRST_MIDI.
  midi FILE NOTES FIRST_MIDI
      mido reads NOTES note-ons and the first is FIRST_MIDI.
  wav FILE FIRST_HZ
      soxi reads 48000 Hz, 2 channels, 16 bits; the samples are within full scale, there is
      sound, and the first note lies within 3 % of FIRST_HZ.
"""

import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np

STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def level_db(samples):
    rms = float(np.sqrt(np.mean(np.square(samples.astype(np.float64))))) if samples.size else 0.0
    return 20.0 * np.log10(max(rms, 1e-12))


def first_note_hz(mono, rate):
    """The fundamental of the first sounding note: onset, then a window of the note."""
    audible = np.nonzero(np.abs(mono) > 1e-3)[0]
    if audible.size == 0:
        return None, None
    onset = int(audible[0])
    window = mono[onset + int(0.03 * rate): onset + int(0.33 * rate)].astype(np.float64)
    window = window * np.hanning(window.size)
    spectrum = np.abs(np.fft.rfft(window, n=1 << 17))
    freqs = np.fft.rfftfreq(1 << 17, 1.0 / rate)
    band = (freqs > 80.0) & (freqs < 2500.0)
    peak = int(np.argmax(np.where(band, spectrum, 0.0)))
    # A strong partial an octave below is the fundamental.
    half = int(np.argmin(np.abs(freqs - freqs[peak] / 2.0)))
    lo, hi = max(half - 8, 0), half + 9
    if freqs[half] > 80.0 and spectrum[lo:hi].max() > 0.3 * spectrum[peak]:
        peak = lo + int(np.argmax(spectrum[lo:hi]))
    return float(freqs[peak]), onset


def near(hz, want):
    return hz is not None and abs(hz - want) <= 0.03 * want


def check_samples(samples, problems):
    if not np.all(np.isfinite(samples)):
        problems.append("a sample is not finite")
    elif samples.size and np.max(np.abs(samples)) > 1.0:
        problems.append(f"peak {np.max(np.abs(samples)):.4f} beyond full scale")


def stream(path, rate, channels, from_byte, pause_byte, first_hz):
    problems = []
    data = np.fromfile(path, dtype="<f4")
    frames = data.size // channels
    samples = data[: frames * channels].reshape(frames, channels)
    check_samples(samples, problems)
    start = from_byte // (4 * channels)
    pause = pause_byte // (4 * channels)
    played = samples[start:pause]
    print(f"{frames / rate:.2f} s captured; play at {start / rate:.2f} s, pause at {pause / rate:.2f} s")
    if played.shape[0] < 2 * rate:
        problems.append(f"only {played.shape[0] / rate:.2f} s between play and pause")
    hz, onset = first_note_hz(played.mean(axis=1), rate)
    if hz is None:
        problems.append("nothing audible after play")
    else:
        print(f"first note at {(start + onset) / rate:.2f} s: {hz:.1f} Hz, "
              f"{level_db(played[onset:]):.1f} dBFS")
        if not near(hz, first_hz):
            problems.append(f"first note {hz:.1f} Hz, expected {first_hz:.2f} Hz")
        if level_db(played[onset:]) < -40.0:
            problems.append("the played part is not above -40 dBFS")
    after = samples[pause + int(1.0 * rate):]
    if after.shape[0] < int(0.2 * rate):
        problems.append("too little captured after the pause")
    elif level_db(after) > -60.0:
        problems.append(f"still {level_db(after):.1f} dBFS 1 s after the pause")
    return problems


def musicxml(path, schema, first_midi):
    problems = []
    if schema:
        lint = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", schema, path],
                              capture_output=True, text=True)
        if lint.returncode != 0:
            problems.append("xmllint: " + lint.stderr.strip()[-400:])
    root = ET.parse(path).getroot()
    pitch = root.find(".//note/pitch")
    if pitch is None:
        problems.append("no pitched note")
        return problems
    step = pitch.findtext("step")
    alter = int(float(pitch.findtext("alter") or 0))
    octave = int(pitch.findtext("octave"))
    midi = (octave + 1) * 12 + STEPS[step] + alter
    print(f"first note {step}{octave} alter {alter}: MIDI {midi}")
    if midi != first_midi:
        problems.append(f"first note MIDI {midi}, expected {first_midi}")
    return problems


def midi(path, notes, first_midi):
    import mido

    problems = []
    ons = [m for t in mido.MidiFile(path).tracks for m in t if m.type == "note_on" and m.velocity > 0]
    print(f"{len(ons)} note-ons, first {ons[0].note if ons else None}")
    if len(ons) != notes:
        problems.append(f"{len(ons)} note-ons, expected {notes}")
    if not ons or ons[0].note != first_midi:
        problems.append(f"first note-on not {first_midi}")
    return problems


def wav(path, first_hz):
    problems = []
    info = {k: subprocess.run(["soxi", f"-{k}", path], capture_output=True, text=True).stdout.strip()
            for k in ("r", "c", "b")}
    print(f"soxi: {info['r']} Hz, {info['c']} channels, {info['b']} bits")
    if (info["r"], info["c"], info["b"]) != ("48000", "2", "16"):
        problems.append(f"format {info}, expected 48000 Hz, 2 channels, 16 bits")
    raw = subprocess.run(["sox", path, "-t", "f32", "-e", "floating-point", "-"],
                         capture_output=True).stdout
    samples = np.frombuffer(raw, dtype="<f4").reshape(-1, 2)
    check_samples(samples, problems)
    hz, onset = first_note_hz(samples.mean(axis=1), 48000)
    if hz is None:
        problems.append("no sound")
    else:
        print(f"first note {hz:.1f} Hz")
        if not near(hz, first_hz):
            problems.append(f"first note {hz:.1f} Hz, expected {first_hz:.2f} Hz")
    return problems


def main():
    kind, args = sys.argv[1], sys.argv[2:]
    if kind == "stream":
        problems = stream(args[0], int(args[1]), int(args[2]), int(args[3]), int(args[4]),
                          float(args[5]))
    elif kind == "musicxml":
        problems = musicxml(args[0], args[1], int(args[2]))
    elif kind == "midi":
        problems = midi(args[0], int(args[1]), int(args[2]))
    elif kind == "wav":
        problems = wav(args[0], float(args[1]))
    else:
        print(f"unknown check {kind}")
        sys.exit(2)
    for problem in problems:
        print(f"{kind}: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
