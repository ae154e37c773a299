#!/usr/bin/python3
"""Renders probe scores through the program's WAV export (tavrin_voice_probe) and measures
them with numpy: the sampled piano's tone, the six voices' levels and loudness, the clipper's
headroom and the plucked voice's top band.

Usage: check_voice_levels.py PROBE WORK [--checks piano,pitch,levels,plucked,chroma]
       [--require-bank]

The probe scores are written here as MusicXML:
- notes.musicxml: single notes C2, C3, C4, C5, C6 and C7 (one part), each at pp, mf and ff,
  two seconds each with two seconds of rest after it;
- chorale.musicxml: a four-part chorale (soprano, alto, tenor, bass), fortissimo, sixteen
  close-voiced chords in half notes at 72 BPM.

Checks (each prints its figures; the script exits 1 listing every failure):
- piano: with the bank, C2 keeps at least 30 partials above -60 dB against its strongest (at
  mf and ff; pp is shown); from C2 to C6 a note brightens with its dynamic: more partials
  above -60 dB at ff than at pp, and a spectral centroid that rises from pp to mf to ff (the
  bank's velocity layers are the font's own recordings, so the partials 5 to 20 against the
  fundamental are shown, not bounded); no onset's first 2 ms carries more than 10 dB above
  the note's own level above 12 kHz (2 ms to 100 ms after its onset) up to C5; above it the
  font's own hammer strike outweighs the few partials the note keeps there, which is shown.
- pitch: every note of the notes score, in each of the six voices, is strongest in its own
  pitch class (the chroma below, over 50 to 600 ms after its onset).
- levels: on the chorale, per voice, at most 0.1 % of samples in the soft clip's bend (above
  0.5 of full scale, where the engine's soft clip bends and the chain's cubic stage has
  already compressed by a tenth), a true peak (4x oversampled) at most -1 dBFS and an
  integrated loudness (ITU-R BS.1770, gated) of at least LOUDNESS_FLOOR; the six voices
  within SPREAD_LU of each other; "Soft piano" at most 1.5 LU below "Piano", not louder, and
  darker (a lower spectral centroid); each voice's chroma against the chorale's MIDI notes is
  shown.
- chroma (with levels): every voice's chroma against the chorale's MIDI notes at least 0.95:
  per chord, the cosine between the sound's chroma over the chord's opening (Mueller's
  pitch-pooled spectrum, in amplitude) and the chord's notes' harmonic pitch-class template
  (Gomez's, harmonics 1 to 6 at 0.6^(h - 1)); see `chroma` and `written_chroma`.
- plucked: energy above 16 kHz at most -40 dB of the total on both probe scores.
"""

import argparse
import subprocess
import sys
import wave
from pathlib import Path

import numpy as np
from scipy.signal import resample_poly

RATE = 48000
VOICES = ["piano", "soft", "guitar", "plucked", "flute", "synth"]
NOTE_KEYS = [36, 48, 60, 72, 84, 96]  # C2 .. C7
DYNAMICS = ["pp", "mf", "ff"]
NOTE_SECONDS = 2.0  # a whole note at 120 BPM
SLOT_SECONDS = 4.0  # the note and a whole rest
CHORALE_BPM = 72
SATURATING = 0.5
SATURATING_SHARE = 0.001
# The quietest a voice may play the fortissimo chorale: the master gain after the mix chain
# lifts the voices to about -18 LUFS here while the engine's soft clip bends at most a
# thousandth of the samples (scripts/measure_sound.py compares the voices with MuseScore 3's
# peak-normalised export of five scores: within 3 LU).
LOUDNESS_FLOOR = -19.0
# The voices' levels are set for the least spread over this chorale and the five scores of
# scripts/measure_sound.py together; held voices (flute, synth) gain on decaying ones (piano,
# guitar, plucked) as notes grow longer and louder, so one level per voice leaves this
# fortissimo chorale of half notes some 2.2 LU apart (the five scores 1.2 to 1.5 LU).
SPREAD_LU = 2.5

STEPS = ["C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"]
ALTERS = [0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0]

# Sixteen chords (bass, tenor, alto, soprano as MIDI keys): a plain progression in C major and
# A minor, close-voiced in the middle of each range.
CHORALE = [
    (48, 55, 64, 72), (53, 57, 65, 72), (55, 59, 62, 67), (48, 55, 64, 72),
    (45, 57, 64, 72), (50, 57, 65, 69), (43, 55, 62, 71), (48, 52, 60, 67),
    (41, 57, 65, 72), (43, 55, 62, 71), (45, 57, 64, 69), (40, 55, 64, 71),
    (41, 53, 60, 69), (43, 53, 59, 67), (43, 50, 59, 65), (36, 52, 60, 67),
]


def pitch_xml(key):
    step, alter, octave = STEPS[key % 12], ALTERS[key % 12], key // 12 - 1
    alter_xml = f"<alter>{alter}</alter>" if alter else ""
    return f"<pitch><step>{step}</step>{alter_xml}<octave>{octave}</octave></pitch>"


def dynamics_xml(mark):
    return (f'<direction placement="below"><direction-type><dynamics><{mark}/></dynamics>'
            f"</direction-type></direction>")


def score_xml(parts, bpm):
    """parts: [(name, [measure xml bodies])]."""
    heads = "".join(f'<score-part id="P{i + 1}"><part-name>{name}</part-name></score-part>'
                    for i, (name, _) in enumerate(parts))
    body = []
    for i, (_, measures) in enumerate(parts):
        out = [f'<part id="P{i + 1}">']
        for m, content in enumerate(measures):
            attributes = ""
            if m == 0:
                attributes = ("<attributes><divisions>1</divisions><key><fifths>0</fifths></key>"
                              "<time><beats>4</beats><beat-type>4</beat-type></time>"
                              "<clef><sign>G</sign><line>2</line></clef></attributes>"
                              f'<direction><direction-type><metronome><beat-unit>quarter'
                              f'</beat-unit><per-minute>{bpm}</per-minute></metronome>'
                              f'</direction-type><sound tempo="{bpm}"/></direction>')
            out.append(f'<measure number="{m + 1}">{attributes}{content}</measure>')
        out.append("</part>")
        body.append("".join(out))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="3.1">'
            f"<part-list>{heads}</part-list>{''.join(body)}</score-partwise>\n")


def notes_score():
    measures = []
    for mark in DYNAMICS:
        for key in NOTE_KEYS:
            measures.append(dynamics_xml(mark) +
                            f"<note>{pitch_xml(key)}<duration>4</duration><type>whole</type></note>")
            measures.append("<note><rest/><duration>4</duration><type>whole</type></note>")
    return score_xml([("Piano", measures)], 120)


def chorale_score():
    parts = []
    for voice, name in enumerate(["Soprano", "Alto", "Tenor", "Bass"]):
        measures = []
        for bar in range(len(CHORALE) // 2):
            content = dynamics_xml("ff") if bar == 0 else ""
            for chord in CHORALE[2 * bar:2 * bar + 2]:
                key = chord[3 - voice]
                content += f"<note>{pitch_xml(key)}<duration>2</duration><type>half</type></note>"
            measures.append(content)
        parts.append((name, measures))
    return score_xml(parts, CHORALE_BPM)


def notes_onsets():
    """(key, dynamic, onset seconds) of the notes score."""
    out = []
    slot = 0
    for mark in DYNAMICS:
        for key in NOTE_KEYS:
            out.append((key, mark, slot * SLOT_SECONDS))
            slot += 1
    return out


def render(probe, score, voice, wav, require_bank):
    run = subprocess.run([probe, str(score), str(VOICES.index(voice)), str(wav)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"the probe failed for {voice} on {score.name}: {run.stderr}")
    bank = run.stdout.split()[1]
    if require_bank and voice in ("piano", "soft") and bank != "streamed":
        raise SystemExit(f"{voice} on {score.name}: no sampled piano bank was found ({bank})")
    with wave.open(str(wav), "rb") as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE, 2, 2)
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)
    return x.astype(np.float64) / 32767.0, bank


# ---- Measures.

def band_power(x, low, high=None):
    """Mean power of a mono signal between low and high Hz (FFT, Hann window)."""
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n))) ** 2
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    band = (freqs >= low) & (freqs < (high if high is not None else RATE))
    return spectrum[band].sum() / n


def partial_levels(mono, f0, start, seconds=0.5, top=20000.0):
    seg = mono[int(start * RATE):int((start + seconds) * RATE)]
    n = 1 << 18
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n=n))
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    levels = []
    k = 1
    while k * f0 < top:
        # A piano's partials run sharp of the harmonics: search a little above.
        band = (freqs > k * f0 * 0.985 - 2) & (freqs < k * f0 * 1.03 + 2)
        levels.append(spectrum[band].max())
        k += 1
    return np.array(levels)


def k_weighted(x):
    """The BS.1770 K-weighting at 48 kHz (its published coefficients), per channel."""
    from scipy.signal import lfilter

    shelf_b = [1.53512485958697, -2.69169618940638, 1.19839281085285]
    shelf_a = [1.0, -1.69065929318241, 0.73248077421585]
    high_b = [1.0, -2.0, 1.0]
    high_a = [1.0, -1.99004745483398, 0.99007225036621]
    return lfilter(high_b, high_a, lfilter(shelf_b, shelf_a, x, axis=0), axis=0)


def integrated_loudness(x):
    """ITU-R BS.1770-4 integrated loudness of a stereo signal, gated, in LUFS."""
    y = k_weighted(x)
    block, hop = int(0.4 * RATE), int(0.1 * RATE)
    powers = []
    for start in range(0, len(y) - block + 1, hop):
        seg = y[start:start + block]
        powers.append(np.sum(np.mean(seg ** 2, axis=0)))
    powers = np.array(powers)
    loud = -0.691 + 10 * np.log10(powers + 1e-30)
    gated = powers[loud > -70.0]
    if gated.size == 0:
        return -np.inf
    relative = -0.691 + 10 * np.log10(gated.mean()) - 10.0
    gated = powers[(loud > -70.0) & (loud > relative)]
    return -0.691 + 10 * np.log10(gated.mean())


def centroid(mono):
    spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono)))) ** 2
    freqs = np.fft.rfftfreq(len(mono), 1 / RATE)
    return float((spectrum * freqs).sum() / spectrum.sum())


def chroma(mono):
    """The chroma of a stretch of sound as Mueller defines it (Fundamentals of Music
    Processing, 2nd ed., 2021, section 3.1.2): the power spectrum (Hann window) pooled into
    MIDI pitches p, each pitch taking the bins from 440 x 2^((p - 69.5) / 12) Hz up to
    440 x 2^((p - 68.5) / 12) Hz, here p = 24..107 (C1 to B7), and the pitches folded onto
    their twelve classes (p mod 12)."""
    spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono)), n=1 << 16)) ** 2
    freqs = np.fft.rfftfreq(1 << 16, 1 / RATE)
    pitch = np.full(len(freqs), -1)
    pitch[1:] = np.round(69 + 12 * np.log2(freqs[1:] / 440.0)).astype(int)
    band = (pitch >= 24) & (pitch <= 107)
    return np.bincount(pitch[band] % 12, weights=spectrum[band], minlength=12)


def written_chroma(chord, harmonics=6, slope=0.6):
    """The chroma of the chord's MIDI notes as harmonic tones, in amplitude: the harmonic
    pitch-class template of Gomez (Tonal description of music audio signals, 2006), each
    note's harmonic h = 1..6 adding slope^(h - 1) to its nearest pitch class."""
    amplitude = np.zeros(12)
    for key in chord:
        for h in range(1, harmonics + 1):
            amplitude[int(round(key + 12 * np.log2(h))) % 12] += slope ** (h - 1)
    return amplitude


def chorale_chroma_match(x):
    """The mean, over the chords, of the cosine between the sound's chroma over each chord's
    opening (50 to 600 ms, where the chord's own onset outweighs the ringing of the last one)
    in amplitude (square roots of the pooled powers) and the written chroma of the chord's
    MIDI notes; and the lowest chord's."""
    mono = x.mean(axis=1)
    chord_seconds = 2 * 60.0 / CHORALE_BPM
    scores = []
    for i, chord in enumerate(CHORALE):
        start = i * chord_seconds
        seg = mono[int((start + 0.05) * RATE):int((start + 0.6) * RATE)]
        heard = np.sqrt(chroma(seg))
        written = written_chroma(chord)
        scores.append(float(heard @ written / (np.linalg.norm(heard) * np.linalg.norm(written))))
    return float(np.mean(scores)), float(np.min(scores))


# ---- Checks.

def check_piano(probe, work, require_bank, failures):
    x, bank = render(probe, work / "notes.musicxml", "piano", work / "notes-piano.wav",
                     require_bank)
    if bank != "streamed":
        print(f"piano notes: no sampled bank ({bank}), the modelled piano is not measured")
        return
    mono = x.mean(axis=1)
    print(f"piano notes ({bank} bank):")
    upper = {}
    counts = {}
    centroids = {}
    for key, mark, onset in notes_onsets():
        f0 = 440.0 * 2 ** ((key - 69) / 12)
        # The onset as heard: the first sample above a thousandth of the note's peak.
        window = mono[int(onset * RATE):int((onset + NOTE_SECONDS) * RATE)]
        begin = int(onset * RATE) + int(np.argmax(np.abs(window) > 1e-3 * np.abs(window).max()))
        levels = partial_levels(mono, f0, begin / RATE + 0.05)
        relative = 20 * np.log10(levels / levels.max() + 1e-30)
        count = int((relative > -60).sum())
        counts[(key, mark)] = count
        centroids[(key, mark)] = centroid(mono[begin + int(0.05 * RATE):begin + int(0.55 * RATE)])
        upper[(key, mark)] = 10 * np.log10(np.sum(levels[4:20] ** 2) / levels[0] ** 2 + 1e-30)
        first = band_power(mono[begin:begin + int(0.002 * RATE)], 12000)
        own = band_power(mono[begin + int(0.002 * RATE):begin + int(0.1 * RATE)], 12000)
        click = 10 * np.log10((first + 1e-30) / (own + 1e-30))
        print(f"  key {key} {mark}: {count} partials above -60 dB, partials 5-20 "
              f"{upper[(key, mark)]:.1f} dB against the fundamental, onset above 12 kHz "
              f"{click:+.1f} dB against the note")
        if key == 36 and mark != "pp" and count < 30:
            failures.append(f"piano C2 {mark}: {count} partials above -60 dB, want >= 30")
        if click > 10.0 and key <= 72:
            failures.append(f"piano key {key} {mark}: onset {click:.1f} dB above the note "
                            "above 12 kHz")
    for key in NOTE_KEYS[:5]:
        rise = upper[(key, "ff")] - upper[(key, "pp")]
        c = [centroids[(key, mark)] for mark in DYNAMICS]
        n = [counts[(key, mark)] for mark in DYNAMICS]
        print(f"  key {key}: partials {n[0]}, {n[1]}, {n[2]} and centroid {c[0]:.0f}, "
              f"{c[1]:.0f}, {c[2]:.0f} Hz at pp, mf, ff; upper partials rise {rise:.1f} dB")
        if not n[2] > n[0]:
            failures.append(f"piano key {key}: {n[2]} partials at ff, {n[0]} at pp")
        if not c[0] < c[1] < c[2]:
            failures.append(f"piano key {key}: centroid {c[0]:.0f}, {c[1]:.0f}, {c[2]:.0f} Hz "
                            "does not rise from pp to mf to ff")


def top_band_db(x, low=16000.0):
    mono = x.mean(axis=1)
    return 10 * np.log10(band_power(mono, low) / band_power(mono, 0.0) + 1e-30)


def check_plucked(probe, work, failures):
    for score in ("notes", "chorale"):
        x, _ = render(probe, work / f"{score}.musicxml", "plucked", work / f"{score}-plucked.wav",
                      False)
        top = top_band_db(x)
        step = float(np.abs(np.diff(x, axis=0)).max())
        print(f"plucked on {score}: energy above 16 kHz {top:.1f} dB of the total, "
              f"largest sample step {step:.3f}")
        if top > -40.0:
            failures.append(f"plucked on {score}: energy above 16 kHz {top:.1f} dB, want <= -40")


def check_pitch(probe, work, require_bank, failures):
    """Every note of the notes score, in every voice, is heard in its own pitch class: its
    chroma over 50 to 600 ms after its onset is strongest there, or, for a bright low note
    whose upper partials outweigh its fundamental's class (a sampled grand's C2 at ff, whose
    5th and 10th partials fall on E), the note's chroma matches the harmonic template of its
    own pitch class (`written_chroma`, in amplitude) better than that of any other class."""
    names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
    for voice in VOICES:
        x, _ = render(probe, work / "notes.musicxml", voice, work / f"notes-{voice}.wav",
                      require_bank)
        mono = x.mean(axis=1)
        margins = []
        for key, mark, onset in notes_onsets():
            seg = mono[int((onset + 0.05) * RATE):int((onset + 0.6) * RATE)]
            classes = chroma(seg)
            own = classes[key % 12]
            others = np.delete(classes, key % 12)
            margins.append(10 * np.log10(own / others.max()))
            heard = np.sqrt(classes)
            fits = [float(heard @ np.roll(written_chroma([key]), shift)) for shift in range(12)]
            if own <= others.max() and int(np.argmax(fits)) != 0:
                strongest = names[int(np.argmax(classes))]
                failures.append(f"{voice}: key {key} {mark} is heard as {strongest}, not "
                                f"{names[key % 12]}")
        print(f"{voice} notes: own pitch class above the next by {min(margins):.1f} dB at "
              f"least (median {np.median(margins):.1f} dB)")


def check_levels(probe, work, require_bank, chroma_check, failures):
    loudness = {}
    centroids = {}
    for voice in VOICES:
        x, bank = render(probe, work / "chorale.musicxml", voice, work / f"chorale-{voice}.wav",
                         require_bank)
        peak = float(np.abs(resample_poly(x, 4, 1, axis=0)).max())
        saturating = float(np.mean(np.abs(x) > SATURATING))
        loudness[voice] = integrated_loudness(x)
        centroids[voice] = centroid(x.mean(axis=1))
        match, worst = chorale_chroma_match(x)
        print(f"{voice} on the chorale: true peak {20 * np.log10(peak):.1f} dBFS, "
              f"{100 * saturating:.4f} % of samples above {SATURATING}, "
              f"{loudness[voice]:.1f} LUFS, centroid {centroids[voice]:.0f} Hz, "
              f"chroma {match:.3f} (lowest chord {worst:.3f})")
        if chroma_check and match < 0.95:
            failures.append(f"{voice}: chroma {match:.3f} against the chorale, want >= 0.95")
        if saturating > SATURATING_SHARE:
            failures.append(f"{voice}: {100 * saturating:.4f} % of samples in the soft clip's "
                            f"bend, want at most {100 * SATURATING_SHARE:.1f} %")
        if peak > 10 ** (-1 / 20):
            failures.append(f"{voice}: true peak {20 * np.log10(peak):.1f} dBFS, want <= -1")
        if loudness[voice] < LOUDNESS_FLOOR:
            failures.append(f"{voice}: {loudness[voice]:.1f} LUFS, want at least "
                            f"{LOUDNESS_FLOOR:.0f}")
    mean = np.mean(list(loudness.values()))
    spread = max(loudness.values()) - min(loudness.values())
    print(f"loudness: mean {mean:.1f} LUFS, spread {spread:.1f} LU; soft piano "
          f"{loudness['piano'] - loudness['soft']:.1f} LU below piano")
    if spread > SPREAD_LU:
        failures.append(f"the voices spread over {spread:.1f} LU, want at most {SPREAD_LU}")
    below = loudness["piano"] - loudness["soft"]
    if not 0.0 <= below <= 1.5:
        failures.append(f"soft piano {below:.1f} LU below piano, want 0 to 1.5")
    if centroids["soft"] >= centroids["piano"]:
        failures.append("soft piano is not darker than piano")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("work")
    parser.add_argument("--checks", default="piano,levels,plucked")
    parser.add_argument("--require-bank", action="store_true")
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    (work / "notes.musicxml").write_text(notes_score())
    (work / "chorale.musicxml").write_text(chorale_score())
    failures = []
    checks = args.checks.split(",")
    if "piano" in checks:
        check_piano(args.probe, work, args.require_bank, failures)
    if "pitch" in checks:
        check_pitch(args.probe, work, args.require_bank, failures)
    if "levels" in checks:
        check_levels(args.probe, work, args.require_bank, "chroma" in checks, failures)
    if "plucked" in checks:
        check_plucked(args.probe, work, failures)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
