#!/usr/bin/python3
"""Measures the program's sound with numpy: loudness, peaks, the soft clip's share, the
piano's partials, brightness and decay; and the same figures for a reference renderer.

Usage:
  measure_sound.py fonts [FONT ...]
      Renders C2, C4 and C6 of each sound font's acoustic grand (program 0) at several
      velocities with fluidsynth (reverb and chorus off) and prints, per velocity, the
      partials above -60 dB, the spectral centroid, the level, and the decay (time to
      -60 dB of the note's peak, and T60 extrapolated from the first 30 dB). Without fonts:
      the Debian fonts found under /usr/share/sounds.
  measure_sound.py wav FILE [FILE ...]
      The loudness figures of WAV files.
  measure_sound.py scores PROBE WORK [--reference] [--voices 0,1,...]
      Writes five scores shaped like real pieces into WORK (a four-part chorale, a piano
      piece with pedal and two voices, a string quartet, a brass quintet, a lead sheet),
      renders each with the six voices through PROBE (tavrin_voice_probe, the WAV export's
      path) and prints per score and voice: integrated loudness, true peak, the share of
      samples in the soft clip's bend, and, with --reference, the same for MuseScore 3's own
      export of the score with every part on its acoustic grand (`mscore3 -o`, Debian's
      musescore3, offscreen) and the difference; then each score's spread over the six
      voices.
  measure_sound.py piano PROBE WORK
      C2, C4 and C6 at pp, mf and ff through the piano voice: partials above -60 dB and the
      spectral centroid; C4 held ten seconds (how long it sounds, and how fast it releases);
      the T60 of C2 held long.

Definitions:
- loudness: ITU-R BS.1770-4 integrated loudness (K-weighting at the file's rate, 400 ms
  blocks with 75 % overlap, absolute gate -70 LUFS, relative gate -10 LU);
- true peak: the largest magnitude after 4x oversampling (a polyphase low-pass), in dBTP;
- soft clip share: the share of samples (all channels) whose magnitude is above 0.5 of full
  scale, where the engine's output soft clip starts to bend (it is linear below);
- partials: the strongest bin near each expected partial (the search follows the piano's
  stretched partials up from the fundamental) over 50 to 550 ms after the onset, counted
  when within 60 dB of the strongest partial and 6 dB above the spectrum's median nearby;
- centroid: the power-weighted mean frequency over the same stretch;
- decay: the 10 ms RMS envelope in dB; "rings" is the last time it is within 60 dB of its
  peak; T60 is the slope of a line fitted from -5 dB to -35 dB, extended to 60 dB.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

import numpy as np
import scipy.io.wavfile
import scipy.signal

SOFT_CLIP_KNEE = 0.5
VOICE_NAMES = ["Piano", "Soft piano", "Guitar", "Plucked", "Flute", "Synth"]
FONT_CANDIDATES = [
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf3/MuseScore_General_Full.sf3",
    "/usr/share/sounds/sf2/MuseScore_General_Full.sf2",
]


# ---- Reading.

def read_wav(path):
    """(frames x channels float64 in -1..1, rate)."""
    with warnings.catch_warnings():
        # fluidsynth and MuseScore write chunks besides "fmt " and "data".
        warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
        rate, data = scipy.io.wavfile.read(str(path))
    if data.ndim == 1:
        data = data[:, None]
    if data.dtype == np.int16:
        x = data.astype(np.float64) / 32768.0
    elif data.dtype == np.int32:
        x = data.astype(np.float64) / 2147483648.0
    else:
        x = data.astype(np.float64)
    return x, rate


# ---- Loudness and peaks.

def k_weighting(rate):
    """The BS.1770 K-weighting's two biquads at any rate (the pre-filter shelf and the RLB
    high-pass, from their analogue prototypes by the bilinear transform)."""
    f0, gain_db, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = np.tan(np.pi * f0 / rate)
    vh = 10 ** (gain_db / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    shelf_b = [(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0]
    shelf_a = [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0]
    f0, q = 38.13547087602444, 0.5003270373238773
    k = np.tan(np.pi * f0 / rate)
    a0 = 1 + k / q + k * k
    high_b = [1.0, -2.0, 1.0]
    high_a = [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0]
    return (shelf_b, shelf_a), (high_b, high_a)


def integrated_loudness(x, rate):
    """ITU-R BS.1770-4 integrated loudness in LUFS (channels weighted 1: mono or stereo)."""
    (sb, sa), (hb, ha) = k_weighting(rate)
    y = scipy.signal.lfilter(hb, ha, scipy.signal.lfilter(sb, sa, x, axis=0), axis=0)
    block, hop = int(round(0.4 * rate)), int(round(0.1 * rate))
    if len(y) < block:
        return -np.inf
    squares = np.cumsum(np.concatenate([np.zeros((1, y.shape[1])), y ** 2]), axis=0)
    starts = np.arange(0, len(y) - block + 1, hop)
    powers = ((squares[starts + block] - squares[starts]) / block).sum(axis=1)
    loud = -0.691 + 10 * np.log10(powers + 1e-30)
    gated = powers[loud > -70.0]
    if gated.size == 0:
        return -np.inf
    relative = -0.691 + 10 * np.log10(gated.mean()) - 10.0
    gated = powers[(loud > -70.0) & (loud > relative)]
    return float(-0.691 + 10 * np.log10(gated.mean()))


def true_peak_db(x):
    """The largest magnitude after 4x oversampling, in dBTP."""
    up = scipy.signal.resample_poly(x, 4, 1, axis=0)
    return float(20 * np.log10(max(np.abs(up).max(), np.abs(x).max()) + 1e-30))


def soft_clip_share(x):
    return float(np.mean(np.abs(x) > SOFT_CLIP_KNEE))


def level_figures(x, rate):
    return {"lufs": integrated_loudness(x, rate), "true_peak": true_peak_db(x),
            "clip": soft_clip_share(x)}


# ---- Notes: partials, brightness, decay.

def partial_levels(mono, rate, f0, begin, seconds=0.5):
    seg = mono[begin:begin + int(seconds * rate)]
    n = 1 << 18
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n=n))
    resolution = rate / n
    top = min(20000.0, 0.45 * rate)
    levels, floors = [], []
    expected, previous = f0, 0.0
    while expected < top:
        low = int(max(expected - 0.25 * f0, 1) / resolution)
        high = int((expected + 0.25 * f0) / resolution) + 1
        peak = low + int(np.argmax(spectrum[low:high]))
        levels.append(spectrum[peak])
        floors.append(np.median(spectrum[max(int((expected - 0.5 * f0) / resolution), 1):
                                         int((expected + 0.5 * f0) / resolution) + 1]))
        found = peak * resolution
        # The next partial: the last spacing again (a piano's partials stretch upwards).
        step = found - previous if previous > 0 else found
        step = min(max(step, 0.97 * f0), 1.15 * f0)
        previous, expected = found, found + step
    return np.array(levels), np.array(floors)


def partial_count(mono, rate, f0, begin):
    levels, floors = partial_levels(mono, rate, f0, begin + int(0.05 * rate))
    relative = 20 * np.log10(levels / levels.max() + 1e-30)
    prominent = 20 * np.log10(levels / (floors + 1e-30)) > 6.0
    return int(((relative > -60.0) & prominent).sum())


def centroid(mono, rate, begin, seconds=0.5):
    seg = mono[begin + int(0.05 * rate):begin + int((0.05 + seconds) * rate)]
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)))) ** 2
    freqs = np.fft.rfftfreq(len(seg), 1 / rate)
    return float((spectrum * freqs).sum() / (spectrum.sum() + 1e-30))


def envelope_db(mono, rate, hop_seconds=0.01):
    hop = int(hop_seconds * rate)
    frames = len(mono) // hop
    rms = np.sqrt(np.mean(mono[:frames * hop].reshape(frames, hop) ** 2, axis=1))
    return 20 * np.log10(rms + 1e-12)


def decay_figures(mono, rate, begin):
    """(seconds within 60 dB of the peak, T60 from the first 30 dB of decay) from begin."""
    env = envelope_db(mono[begin:], rate)
    peak_at = int(np.argmax(env))
    peak = env[peak_at]
    within = np.nonzero(env > peak - 60.0)[0]
    rings = (within[-1] + 1) * 0.01 if within.size else 0.0
    after = env[peak_at:]
    fit = np.nonzero((after <= peak - 5.0) & (after >= peak - 35.0))[0]
    t60 = float("nan")
    if fit.size >= 2:
        last = fit[0] + np.argmax(after[fit[0]:] < peak - 35.0) if np.any(after[fit[0]:] < peak - 35.0) \
            else len(after)
        span = np.arange(fit[0], last)
        if span.size >= 2:
            slope = np.polyfit(span * 0.01, after[span], 1)[0]
            t60 = -60.0 / slope if slope < 0 else float("inf")
    return rings, t60


def onset_of(mono, start, length):
    window = mono[start:start + length]
    return start + int(np.argmax(np.abs(window) > 1e-3 * np.abs(window).max()))


# ---- Sound fonts through fluidsynth.

def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, events, end_seconds):
    """events: (seconds, bytes); one tick is a millisecond."""
    track = bytearray(vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big"))
    last = 0
    for seconds, message in sorted(events, key=lambda e: e[0]):
        tick = int(round(seconds * 1000))
        track += vlq(tick - last) + message
        last = tick
    track += vlq(max(int(end_seconds * 1000) - last, 0)) + b"\xff\x2f\x00"
    Path(path).write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500) + b"MTrk" +
                          struct.pack(">I", len(track)) + bytes(track))


def fluidsynth_render(font, events, end_seconds, work, rate=48000):
    midi, wav = Path(work) / "n.mid", Path(work) / "n.wav"
    write_midi(midi, events, end_seconds)
    subprocess.run(["fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "1.0", "-r",
                    str(rate), "-O", "float", "-T", "wav", "-F", str(wav), str(font), str(midi)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x, _ = read_wav(wav)
    return x


FONT_KEYS = [(36, "C2", 30.0), (60, "C4", 20.0), (84, "C6", 10.0)]
FONT_VELOCITIES = [20, 40, 60, 80, 100, 127]


def measure_fonts(fonts):
    fonts = fonts or [f for f in FONT_CANDIDATES if Path(f).exists()]
    with tempfile.TemporaryDirectory() as work:
        for font in fonts:
            print(f"{font} ({Path(font).stat().st_size / 1e6:.0f} MB), program 0:")
            for key, name, hold in FONT_KEYS:
                f0 = 440.0 * 2 ** ((key - 69) / 12)
                for velocity in FONT_VELOCITIES:
                    x = fluidsynth_render(font, [(0.0, bytes([0xC0, 0])),
                                                 (0.1, bytes([0x90, key, velocity])),
                                                 (0.1 + hold, bytes([0x80, key, 0]))],
                                          hold + 3.0, work)
                    mono = x.mean(axis=1)
                    begin = onset_of(mono, 0, len(mono))
                    held = mono[:int((0.1 + hold) * 48000)]
                    rings, t60 = decay_figures(held, 48000, begin)
                    level = 20 * np.log10(np.abs(mono).max() + 1e-12)
                    tail = envelope_db(mono[int((0.1 + hold) * 48000):], 48000)
                    release = (np.argmax(tail < tail[0] - 40.0) * 0.01) if np.any(
                        tail < tail[0] - 40.0) else float("nan")
                    print(f"  {name} v{velocity:3d}: {partial_count(mono, 48000, f0, begin):3d} "
                          f"partials, centroid {centroid(mono, 48000, begin):6.0f} Hz, peak "
                          f"{level:6.1f} dBFS, rings {rings:5.1f} s of {hold:.0f}, T60 "
                          f"{t60:5.1f} s, release to -40 dB {release:.2f} s")


# ---- Scores.

STEPS = ["C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"]
ALTERS = [0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0]
TYPES = {8: "whole", 6: "half", 4: "half", 3: "quarter", 2: "quarter", 1: "eighth"}
DOTTED = {6, 3}


def pitch_xml(key):
    step, alter, octave = STEPS[key % 12], ALTERS[key % 12], key // 12 - 1
    alter_xml = f"<alter>{alter}</alter>" if alter else ""
    return f"<pitch><step>{step}</step>{alter_xml}<octave>{octave}</octave></pitch>"


def note_xml(keys, length, voice=1, staff=None, tie=None, chord_name=None):
    """A note or chord of `length` eighths (1, 2, 3, 4, 6, 8); keys empty for a rest."""
    dot = "<dot/>" if length in DOTTED else ""
    staff_xml = f"<staff>{staff}</staff>" if staff else ""
    if not keys:
        return (f"<note><rest/><duration>{length}</duration><voice>{voice}</voice>"
                f"<type>{TYPES[length]}</type>{dot}{staff_xml}</note>")
    out = []
    for i, key in enumerate(keys):
        chord = "<chord/>" if i else ""
        ties = ""
        notations = ""
        if tie:
            ties = "".join(f'<tie type="{t}"/>' for t in tie)
            notations = "<notations>" + "".join(f'<tied type="{t}"/>' for t in tie) + "</notations>"
        out.append(f"<note>{chord}{pitch_xml(key)}<duration>{length}</duration>{ties}"
                   f"<voice>{voice}</voice><type>{TYPES[length]}</type>{dot}{staff_xml}"
                   f"{notations}</note>")
    return "".join(out)


def dynamics_xml(mark, staff=None):
    staff_xml = f"<staff>{staff}</staff>" if staff else ""
    return (f'<direction placement="below"><direction-type><dynamics><{mark}/></dynamics>'
            f"</direction-type>{staff_xml}</direction>")


def pedal_xml(kind, staff=2):
    return (f'<direction placement="below"><direction-type><pedal type="{kind}" line="yes"/>'
            f"</direction-type><staff>{staff}</staff></direction>")


def score_xml(parts, bpm, fifths=0, beats=4):
    """parts: [(name, program, clefs, [measure bodies])]; clefs: [(sign, line)] per staff."""
    heads = []
    for i, (name, program, _, _) in enumerate(parts):
        heads.append(f'<score-part id="P{i + 1}"><part-name>{name}</part-name>'
                     f'<score-instrument id="P{i + 1}-I1"><instrument-name>{name}'
                     f'</instrument-name></score-instrument><midi-instrument id="P{i + 1}-I1">'
                     f"<midi-channel>{i + 1}</midi-channel><midi-program>{program + 1}"
                     "</midi-program></midi-instrument></score-part>")
    body = []
    for i, (_, _, clefs, measures) in enumerate(parts):
        out = [f'<part id="P{i + 1}">']
        for m, content in enumerate(measures):
            attributes = ""
            if m == 0:
                staves = f"<staves>{len(clefs)}</staves>" if len(clefs) > 1 else ""
                clef_xml = "".join(
                    f'<clef number="{n + 1}"><sign>{s}</sign><line>{l}</line></clef>'
                    if len(clefs) > 1 else f"<clef><sign>{s}</sign><line>{l}</line></clef>"
                    for n, (s, l) in enumerate(clefs))
                attributes = (f"<attributes><divisions>2</divisions><key><fifths>{fifths}</fifths>"
                              f"</key><time><beats>{beats}</beats><beat-type>4</beat-type></time>"
                              f"{staves}{clef_xml}</attributes>"
                              "<direction><direction-type><metronome><beat-unit>quarter"
                              f"</beat-unit><per-minute>{bpm}</per-minute></metronome>"
                              f'</direction-type><sound tempo="{bpm}"/></direction>')
            out.append(f'<measure number="{m + 1}">{attributes}{content}</measure>')
        out.append("</part>")
        body.append("".join(out))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="3.1">'
            f"<part-list>{''.join(heads)}</part-list>{''.join(body)}</score-partwise>\n")


# A progression in D major / B minor, four voices (bass, tenor, alto, soprano), one chord a
# half bar; reused, varied, by the scores below.
PROGRESSION = [
    (50, 57, 66, 74), (55, 59, 67, 74), (57, 61, 64, 73), (50, 57, 66, 74),
    (47, 59, 66, 74), (43, 59, 67, 71), (45, 57, 64, 73), (45, 57, 61, 76),
    (50, 57, 66, 74), (54, 57, 62, 69), (55, 59, 62, 71), (52, 59, 67, 71),
    (45, 55, 64, 73), (45, 57, 61, 76), (50, 54, 62, 74), (50, 54, 62, 74),
]
DYNAMIC_PLAN = ["mf", "mf", "f", "f", "p", "mf", "f", "ff"]


def chorale():
    """Four parts, one staff each, half-note chords with passing quarters, 66 BPM, 24 bars."""
    names = [("Soprano", 52, ("G", 2)), ("Alto", 52, ("G", 2)), ("Tenor", 52, ("G", 2)),
             ("Bass", 52, ("F", 4))]
    parts = []
    for v, (name, program, clef) in enumerate(names):
        measures = []
        for bar in range(24):
            content = dynamics_xml(DYNAMIC_PLAN[bar // 3]) if bar % 3 == 0 else ""
            for half in range(2):
                chord = PROGRESSION[(2 * bar + half) % len(PROGRESSION)]
                key = chord[3 - v] + (0 if v != 2 else 0)
                if v == 1 and half == 1:
                    nxt = PROGRESSION[(2 * bar + 2) % len(PROGRESSION)][2]
                    content += note_xml([key], 2) + note_xml([(key + nxt) // 2], 2)
                else:
                    content += note_xml([key], 4)
            measures.append(content)
        measures[-1] = dynamics_xml("pp") + note_xml([PROGRESSION[0][3 - v]], 8)
        parts.append((name, program, [clef], measures))
    return score_xml(parts, 66, fifths=2)


def piano_piece():
    """One piano part on two staves: a melody over inner quavers (two voices on the upper
    staff), a bass line on the lower with the sustain pedal changed each bar, 84 BPM."""
    measures = []
    for bar in range(24):
        upper_chord = PROGRESSION[(2 * bar) % len(PROGRESSION)]
        next_chord = PROGRESSION[(2 * bar + 1) % len(PROGRESSION)]
        mark = DYNAMIC_PLAN[bar // 3]
        content = dynamics_xml(mark, 1) if bar % 3 == 0 else ""
        content += pedal_xml("start" if bar == 0 else "change")
        # Voice 1: the melody, a dotted half and a quarter.
        content += note_xml([upper_chord[3] + 12 if bar % 4 == 3 else upper_chord[3]], 6, 1, 1)
        content += note_xml([next_chord[3]], 2, 1, 1)
        content += "<backup><duration>8</duration></backup>"
        # Voice 2: inner quavers.
        inner = [upper_chord[2], upper_chord[1] + 12, upper_chord[2], upper_chord[1] + 12,
                 next_chord[2], next_chord[1] + 12, next_chord[2], next_chord[1] + 12]
        content += "".join(note_xml([k], 1, 2, 1) for k in inner)
        content += "<backup><duration>8</duration></backup>"
        # Voice 5 on the lower staff: the bass in octaves then a fifth.
        content += note_xml([upper_chord[0] - 12, upper_chord[0]], 4, 5, 2)
        content += note_xml([next_chord[0] - 12 + 7], 2, 5, 2)
        content += note_xml([next_chord[0] - 12], 2, 5, 2)
        measures.append(content)
    last = (dynamics_xml("p", 1) + pedal_xml("change") +
            note_xml([62, 66, 74], 8, 1, 1) + "<backup><duration>8</duration></backup>" +
            note_xml([38, 50], 8, 5, 2) + pedal_xml("stop"))
    measures.append(last)
    return score_xml([("Piano", 0, [("G", 2), ("F", 4)], measures)], 84, fifths=2)


def string_quartet():
    """Two violins, viola and cello: a running first violin over sustained inner parts and a
    walking cello, 96 BPM, 24 bars."""
    parts = []
    specs = [("Violin I", 40, ("G", 2)), ("Violin II", 40, ("G", 2)), ("Viola", 41, ("C", 3)),
             ("Violoncello", 42, ("F", 4))]
    for v, (name, program, clef) in enumerate(specs):
        measures = []
        for bar in range(24):
            chord = PROGRESSION[(2 * bar) % len(PROGRESSION)]
            nxt = PROGRESSION[(2 * bar + 1) % len(PROGRESSION)]
            content = dynamics_xml(DYNAMIC_PLAN[bar // 3]) if bar % 3 == 0 else ""
            if v == 0:
                top = chord[3] + 12
                run = [top, top - 2, top - 3, top - 5, nxt[3] + 12, nxt[3] + 10, nxt[3] + 9,
                       nxt[3] + 7]
                content += "".join(note_xml([k], 1) for k in run)
            elif v == 1:
                content += note_xml([chord[2] + 12], 4) + note_xml([nxt[2] + 12], 4)
            elif v == 2:
                content += note_xml([chord[1] + 5], 4) + note_xml([nxt[1] + 5], 4)
            else:
                content += "".join(note_xml([k], 2) for k in
                                   (chord[0] - 12, chord[0], nxt[0] - 12, nxt[0]))
            measures.append(content)
        measures[-1] = dynamics_xml("p") + note_xml([PROGRESSION[0][3 - v] + (12 if v < 2 else 0) -
                                                     (12 if v == 3 else 0)], 8)
        parts.append((name, program, [clef], measures))
    return score_xml(parts, 96, fifths=2)


def brass_quintet():
    """Two trumpets, horn, trombone and tuba: fanfare rhythms over held chords, 100 BPM."""
    parts = []
    specs = [("Trumpet 1", 56, ("G", 2)), ("Trumpet 2", 56, ("G", 2)), ("Horn", 60, ("G", 2)),
             ("Trombone", 57, ("F", 4)), ("Tuba", 58, ("F", 4))]
    for v, (name, program, clef) in enumerate(specs):
        measures = []
        for bar in range(24):
            chord = PROGRESSION[(2 * bar) % len(PROGRESSION)]
            nxt = PROGRESSION[(2 * bar + 1) % len(PROGRESSION)]
            content = dynamics_xml(DYNAMIC_PLAN[bar // 3]) if bar % 3 == 0 else ""
            if v == 0:
                content += note_xml([chord[3]], 3) + note_xml([chord[3]], 1) + \
                    note_xml([nxt[3]], 4)
            elif v == 1:
                content += note_xml([chord[2]], 3) + note_xml([chord[2]], 1) + \
                    note_xml([nxt[2]], 4)
            elif v == 2:
                content += note_xml([chord[1] + 12 if chord[1] < 60 else chord[1]], 8)
            elif v == 3:
                content += note_xml([chord[1] - 12 + 12 * (chord[1] < 55)], 4) + \
                    note_xml([nxt[1] - 12 + 12 * (nxt[1] < 55)], 4)
            else:
                content += note_xml([chord[0] - 12], 4) + note_xml([nxt[0] - 12], 4)
            measures.append(content)
        measures[-1] = dynamics_xml("f") + note_xml([[74, 66, 62, 54, 38][v]], 8)
        parts.append((name, program, [clef], measures))
    return score_xml(parts, 100, fifths=2)


def lead_sheet():
    """A melody with chord symbols, as a lead sheet is written, its chords voiced in a second
    part (a comping piano: a bass note and a close triad) so that it sounds as played,
    120 BPM, 32 bars with a tie across each second bar line."""
    melody, comp = [], []
    for bar in range(32):
        chord = PROGRESSION[(2 * bar) % len(PROGRESSION)]
        nxt = PROGRESSION[(2 * bar + 1) % len(PROGRESSION)]
        mark = dynamics_xml(DYNAMIC_PLAN[bar // 4]) if bar % 4 == 0 else ""
        harmony = (f"<harmony><root><root-step>{STEPS[chord[0] % 12]}</root-step></root>"
                   "<kind>major</kind></harmony>")
        tune = [chord[3] + 2, chord[3], nxt[3] - 1, nxt[3]]
        if bar % 2 == 0:
            body = (note_xml([tune[0]], 2) + note_xml([tune[1]], 1) + note_xml([tune[2]], 1) +
                    note_xml([tune[3]], 4, tie=["start"]))
        else:
            body = note_xml([tune[1] - 2], 4, tie=["stop"]) + note_xml([tune[2]], 4)
        melody.append(mark + harmony + body)
        comp.append(mark + note_xml([chord[0] - 12], 2) + note_xml(list(chord[1:3]), 2) +
                    note_xml([nxt[0] - 12], 2) + note_xml(list(nxt[1:3]), 2))
    melody[-1] = note_xml([74], 8)
    comp[-1] = note_xml([38, 57, 62, 66], 8)
    return score_xml([("Melody", 65, [("G", 2)], melody), ("Piano", 0, [("F", 4)], comp)], 120,
                     fifths=2)


SCORES = {"chorale": chorale, "piano-piece": piano_piece, "string-quartet": string_quartet,
          "brass-quintet": brass_quintet, "lead-sheet": lead_sheet}


def render_probe(probe, score, voice, wav):
    run = subprocess.run([probe, str(score), str(voice), str(wav)], capture_output=True,
                         text=True)
    if run.returncode != 0:
        raise SystemExit(f"the probe failed for voice {voice} on {score.name}: {run.stderr}")
    return run.stdout.split()[1]


def render_reference(score, wav):
    """MuseScore 3's own export of the score (offscreen, no window)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tempfile.gettempdir())
    run = subprocess.run(["mscore3", "-o", str(wav), str(score)], capture_output=True,
                         text=True, env=env, timeout=600)
    if run.returncode != 0 or not Path(wav).exists():
        raise SystemExit(f"mscore3 failed on {score.name}: {run.stderr[-400:]}")


def measure_scores(probe, work, reference, voices):
    work = Path(work)
    work.mkdir(parents=True, exist_ok=True)
    worst_spread, worst_reference = 0.0, 0.0
    for name, make in SCORES.items():
        score = work / f"{name}.musicxml"
        score.write_text(make())
        ref = None
        if reference:
            # The same score with every part on MuseScore's acoustic grand, the sound the
            # voices are levelled against (its own instruments would set a choir or a brass
            # section against a piano).
            piano = work / f"{name}-piano.musicxml"
            piano.write_text(re.sub(r"<midi-program>\d+</midi-program>",
                                    "<midi-program>1</midi-program>", score.read_text()))
            wav = work / f"{name}-mscore3.wav"
            # A render of the same score text is kept: MuseScore takes a while.
            kept = work / f"{name}-mscore3.musicxml"
            if not wav.exists() or not kept.exists() or kept.read_text() != piano.read_text():
                render_reference(piano, wav)
                shutil.copyfile(piano, kept)
            x, rate = read_wav(wav)
            ref = level_figures(x, rate)
            print(f"{name}: MuseScore 3 {ref['lufs']:.1f} LUFS, true peak "
                  f"{ref['true_peak']:.1f} dBTP, {len(x) / rate:.1f} s")
        loudness = {}
        for voice in voices:
            wav = work / f"{name}-{voice}.wav"
            bank = render_probe(probe, score, voice, wav)
            x, rate = read_wav(wav)
            fig = level_figures(x, rate)
            loudness[voice] = fig["lufs"]
            against = f", {fig['lufs'] - ref['lufs']:+.1f} LU against MuseScore 3" if ref else ""
            if ref:
                worst_reference = max(worst_reference, abs(fig["lufs"] - ref["lufs"]))
            print(f"  {VOICE_NAMES[voice]:10s}: {fig['lufs']:6.1f} LUFS, true peak "
                  f"{fig['true_peak']:5.1f} dBTP, soft clip {100 * fig['clip']:.4f} % of samples"
                  f"{against}" + (f" (bank {bank})" if voice < 2 else ""))
        spread = max(loudness.values()) - min(loudness.values())
        worst_spread = max(worst_spread, spread)
        print(f"  spread of the voices: {spread:.1f} LU")
    print(f"largest spread {worst_spread:.1f} LU" +
          (f"; largest distance from MuseScore 3 {worst_reference:.1f} LU" if reference else ""))


# ---- The piano's notes through the program.

def notes_xml(notes, bpm=60):
    """notes: [(key or None, eighths, dynamic or None)] in one part, 4/4; eighths may span
    bars (tied)."""
    measures, content, filled = [], "", 0
    for key, length, mark in notes:
        if mark:
            content += dynamics_xml(mark)
        left = length
        first = True
        while left > 0:
            take = min(left, 8 - filled)
            take = max(t for t in (8, 6, 4, 3, 2, 1) if t <= take)
            ties = []
            if key is not None and not first:
                ties.append("stop")
            if key is not None and left - take > 0:
                ties.append("start")
            content += note_xml([key] if key is not None else [], take, tie=ties or None)
            first = False
            left -= take
            filled += take
            if filled == 8:
                measures.append(content)
                content, filled = "", 0
    if content:
        measures.append(content + note_xml([], 8 - filled) if filled else content)
    return score_xml([("Piano", 0, [("G", 2)], measures)], bpm)


def measure_piano(probe, work):
    work = Path(work)
    work.mkdir(parents=True, exist_ok=True)
    rate = 48000
    # At 60 BPM an eighth is half a second: each note 2 s, then 4 s of rest.
    plan = []
    for mark in ("pp", "mf", "ff"):
        for key in (36, 60, 84):
            plan.append((key, 4, mark))
            plan.append((None, 8, None))
    score = work / "piano-notes.musicxml"
    score.write_text(notes_xml(plan))
    wav = work / "piano-notes.wav"
    bank = render_probe(probe, score, 0, wav)
    x, rate = read_wav(wav)
    mono = x.mean(axis=1)
    print(f"piano notes (bank {bank}):")
    slot = 0
    rows = {}
    for mark in ("pp", "mf", "ff"):
        for key in (36, 60, 84):
            start = int(slot * 6.0 * rate)
            begin = onset_of(mono, start, int(2 * rate))
            f0 = 440.0 * 2 ** ((key - 69) / 12)
            rows[(key, mark)] = (partial_count(mono, rate, f0, begin), centroid(mono, rate, begin),
                                 20 * np.log10(np.abs(mono[begin:begin + rate]).max() + 1e-12))
            slot += 1
    for key, name in ((36, "C2"), (60, "C4"), (84, "C6")):
        print("  " + name + ": " + ", ".join(
            f"{mark} {rows[(key, mark)][0]} partials, centroid {rows[(key, mark)][1]:.0f} Hz, "
            f"peak {rows[(key, mark)][2]:.1f} dBFS" for mark in ("pp", "mf", "ff")))
    # C4 held ten seconds (twenty eighths at 60 BPM), then four seconds of rest.
    score = work / "piano-held.musicxml"
    score.write_text(notes_xml([(None, 2, "mf"), (60, 20, None), (None, 10, None)]))
    wav = work / "piano-held.wav"
    render_probe(probe, score, 0, wav)
    x, rate = read_wav(wav)
    env = envelope_db(x.mean(axis=1), rate)
    onset, key_up = 1.0, 11.0
    peak = env[int(onset / 0.01):int(key_up / 0.01)].max()
    at_key_up = env[int((key_up - 0.05) / 0.01)]
    after = env[int(key_up / 0.01):]
    fall_40 = np.argmax(after < at_key_up - 40.0) * 0.01 if np.any(after < at_key_up - 40.0) \
        else float("nan")
    silent = np.nonzero(env[int(onset / 0.01):int(key_up / 0.01)] < peak - 60.0)[0]
    sounding = (silent[0] * 0.01) if silent.size else key_up - onset
    print(f"  C4 held 10 s: sounds {sounding:.1f} s of the hold, {at_key_up - peak:.1f} dB at "
          f"the key-up, then falls 40 dB in {fall_40:.2f} s")
    # C2 held thirty seconds for its decay.
    score = work / "piano-c2.musicxml"
    score.write_text(notes_xml([(None, 2, "mf"), (36, 60, None), (None, 4, None)]))
    wav = work / "piano-c2.wav"
    render_probe(probe, score, 0, wav)
    x, rate = read_wav(wav)
    mono = x.mean(axis=1)
    rings, t60 = decay_figures(mono[:int(31 * rate)], rate, int(1.0 * rate))
    print(f"  C2 held 30 s: within 60 dB of its peak for {rings:.1f} s, T60 {t60:.1f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    fonts = sub.add_parser("fonts")
    fonts.add_argument("fonts", nargs="*")
    wavs = sub.add_parser("wav")
    wavs.add_argument("files", nargs="+")
    scores = sub.add_parser("scores")
    scores.add_argument("probe")
    scores.add_argument("work")
    scores.add_argument("--reference", action="store_true")
    scores.add_argument("--voices", default="0,1,2,3,4,5")
    piano = sub.add_parser("piano")
    piano.add_argument("probe")
    piano.add_argument("work")
    args = parser.parse_args()
    if args.command == "fonts":
        if shutil.which("fluidsynth") is None:
            raise SystemExit("fluidsynth is missing")
        measure_fonts(args.fonts)
    elif args.command == "wav":
        for path in args.files:
            x, rate = read_wav(path)
            fig = level_figures(x, rate)
            print(f"{path}: {fig['lufs']:.1f} LUFS, true peak {fig['true_peak']:.1f} dBTP, "
                  f"soft clip {100 * fig['clip']:.4f} % of samples, {len(x) / rate:.1f} s")
    elif args.command == "scores":
        measure_scores(args.probe, args.work, args.reference,
                       [int(v) for v in args.voices.split(",")])
    else:
        measure_piano(args.probe, args.work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
