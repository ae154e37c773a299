"""The program plays its sampled piano: the real `tavrin` on the virtual X server this process
runs under (scripts/check_piano_playback.sh starts one) opens a small piano score, finds the
piano bank that set-up made, and Space plays the score through SDL's disk driver.

Checked: the streamed piano's decoding thread runs (the "Piano" voice was built from the
bank), and the captured sound is the score's first note, C3, at a fair level with the
partials of a sampled string (well beyond the twelve of the modelled voices).

Usage: piano_bank_playback.py TAVRIN WORK_FOLDER
Exits 0 without playing when there is no piano font to make a bank from.
"""

import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import HarnessError, Program, wait_until  # noqa: E402

RATE = 48000
CHANNELS = 2
BYTES_PER_SECOND = RATE * CHANNELS * 4
C3_HZ = 130.81
FONT = Path("/usr/share/sounds/sf2/MuseScore_General_Full.sf2")
STREAM_THREAD = "audio-core-pian"  # "audio-core-piano-stream" as the system keeps it

SCORE = """<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1"><part-list><score-part id="P1"><part-name>Piano</part-name>
</score-part></part-list><part id="P1">
<measure number="1"><attributes><divisions>1</divisions><key><fifths>0</fifths></key>
<time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>F</sign><line>4</line></clef>
</attributes><direction><direction-type><dynamics><ff/></dynamics></direction-type>
<sound tempo="60"/></direction>
<note><pitch><step>C</step><octave>3</octave></pitch><duration>4</duration><type>whole</type></note>
</measure>
<measure number="2"><note><pitch><step>G</step><octave>3</octave></pitch><duration>4</duration>
<type>whole</type></note></measure>
</part></score-partwise>
"""


def partials_above(mono, f0, floor_db=-60.0):
    n = 1 << 18
    spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono)), n=n))
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    levels = []
    k = 1
    while k * f0 < 20000:
        band = (freqs > k * f0 * 0.985 - 2) & (freqs < k * f0 * 1.03 + 2)
        levels.append(spectrum[band].max())
        k += 1
    levels = np.array(levels)
    return int((20 * np.log10(levels / levels.max() + 1e-30) > floor_db).sum())


def captured(audio, start, stop):
    data = np.fromfile(audio, dtype="<f4")
    return data[: data.size // 2 * 2].reshape(-1, 2)[start // 8:stop // 8]


def audible_between(audio, start, stop):
    return bool((np.abs(captured(audio, start, stop).mean(axis=1)) > 1e-3).any())


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    executable, work = sys.argv[1], Path(sys.argv[2])
    if not FONT.exists():
        print("piano_bank_playback: no piano font, so no bank; nothing to check")
        return 0
    work.mkdir(parents=True, exist_ok=True)
    score = work / "piano.musicxml"
    score.write_text(SCORE)
    program = Program(executable, None, work, work / "shots", work)
    # The work folder may be an earlier run's: its capture must not pass for this run's sound.
    program.audio.unlink(missing_ok=True)
    problems = []
    try:
        program.start(str(score))
        wait_until("the sound session", lambda: program.audio_bytes() > 0, 30)
        wait_until("the streamed piano's decoding thread",
                   lambda: program.has_thread(STREAM_THREAD), 30)
        # A press that lands while the score is still being made ready is not taken: Space
        # is pressed again until the sound after it is audible.
        for _ in range(3):
            play_at = program.audio_bytes()
            program.key("space")
            wait_until("3 s of sound",
                       lambda: program.audio_bytes() >= play_at + 3 * BYTES_PER_SECOND, 20)
            stop_at = program.audio_bytes()
            if audible_between(program.audio, play_at, stop_at):
                break
        program.screenshot("playing")
    except HarnessError as error:
        problems.append(str(error))
        stop_at = play_at = 0
    finally:
        program.kill()
    if not problems:
        samples = captured(program.audio, play_at, stop_at)
        mono = samples.mean(axis=1).astype(np.float64)
        audible = np.nonzero(np.abs(mono) > 1e-3)[0]
        if not np.all(np.isfinite(samples)) or np.abs(samples).max() > 1.0:
            problems.append("a captured sample is not finite or beyond full scale")
        elif audible.size == 0:
            problems.append("nothing audible after Space")
        else:
            onset = int(audible[0])
            note = mono[onset + int(0.05 * RATE):onset + int(0.85 * RATE)]
            spectrum = np.abs(np.fft.rfft(note * np.hanning(len(note)), n=1 << 18))
            freqs = np.fft.rfftfreq(1 << 18, 1.0 / RATE)
            band = (freqs > C3_HZ * 0.94) & (freqs < C3_HZ * 1.06)
            hz = float(freqs[band][np.argmax(spectrum[band])])
            level = 20 * np.log10(np.sqrt(np.mean(note ** 2)) + 1e-12)
            count = partials_above(note, hz)
            print(f"first note {hz:.1f} Hz at {level:.1f} dBFS with {count} partials above "
                  "-60 dB")
            if abs(hz - C3_HZ) > 0.03 * C3_HZ:
                problems.append(f"the first note is at {hz:.1f} Hz, not C3")
            if level < -45.0:
                problems.append(f"the first note is at {level:.1f} dBFS")
            if count < 20:
                problems.append(f"only {count} partials above -60 dB: not the sampled piano")
    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
