"""The whole program end to end, as a person uses it, on the virtual X server this process
runs under (scripts/check_gui_end_to_end.sh starts one).

The real `tavrin` starts with the fixture (4 bars, one part, first note B4, bar 2 beginning
on E5) on its command line; the score opens and its sound session runs on SDL's disk driver.
Ctrl+O opens it again through the file dialog (the fake zenity answers). Right moves the
playhead to bar 2 (the readout changes), Space plays and, once 3 s more sound is captured,
Space pauses; Ctrl+S saves through the save dialog; the window manager's close request ends
the program with status 0. Then the captured sound, the saved file, the dialogs' arguments
and the untouched fixture are checked with independent tools (check_outputs.py).

Usage: run_end_to_end.py TAVRIN CLOSE_HELPER FAKE_ZENITY_FOLDER SCHEMA ARTIFACT_FOLDER
"""

import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import HarnessError, Program, sha256, wait_until  # noqa: E402

RATE = 48000
CHANNELS = 2
BYTES_PER_SECOND = RATE * CHANNELS * 4
E5_HZ = 659.26  # the first note of bar 2
B4_MIDI = 71  # the fixture's first note, saved unchanged

# The transport's time and bar readout, in window coordinates.
READOUT = (slice(775, 808), slice(85, 270))


def readout(program, shot):
    return program.pixels(shot)[READOUT]


def has_text(region):
    return bool((region.max(axis=2) > 180).sum() > 40)


def check(kind, *args):
    result = subprocess.run(["/usr/bin/python3", str(HERE / "check_outputs.py"), kind,
                             *[str(a) for a in args]], capture_output=True, text=True)
    print(result.stdout, end="")
    return [] if result.returncode == 0 else [f"{kind} check failed"]


def run(program, folder, schema):
    problems = []
    fixture = folder / "in" / "fixture.musicxml"
    saved = folder / "out" / "fixed.musicxml"
    fixture_sha = sha256(fixture)
    program.answer_dialogs(fixture, saved)

    # Opened from the command line: the document's sound session starts writing sound.
    program.start(str(fixture))
    wait_until("the sound session (disk audio file)", lambda: program.audio_bytes() > 0, 30)
    shot = program.screenshot("opened")
    if not has_text(readout(program, shot)):
        problems.append("no transport readout once the score is open")

    # Ctrl+O: the open dialog over the window; the fake answers the fixture.
    program.key("ctrl+o")
    opened_args = program.zenity_arguments(1)
    time.sleep(1.5)
    before = readout(program, program.screenshot("reopened"))

    # Right: the playhead moves to bar 2. A press that lands while the second open still
    # runs is ignored by the window, so it is repeated until the readout changes.
    moved = False
    for _ in range(5):
        program.key("Right")
        try:
            wait_until("the readout to change after Right",
                       lambda: (readout(program, program.screenshot("bar-2")) != before).any(),
                       2, step=0.3)
            moved = True
            break
        except HarnessError:
            pass
    if not moved:
        problems.append("the readout did not change after Right")

    # Space plays; 3 s of sound later Space pauses.
    play_at = program.audio_bytes()
    program.key("space")
    wait_until("3 s of sound", lambda: program.audio_bytes() >= play_at + 3 * BYTES_PER_SECOND,
               15)
    pause_at = program.audio_bytes()
    program.key("space")
    wait_until("sound after the pause",
               lambda: program.audio_bytes() >= pause_at + 2 * BYTES_PER_SECOND, 15)
    program.screenshot("paused")

    # Ctrl+S: the save dialog; the fake answers out/fixed.musicxml.
    program.key("ctrl+s")
    save_args = program.zenity_arguments(2)
    wait_until("the saved file", saved.exists, 15)
    time.sleep(0.5)
    program.screenshot("saved")

    status = program.close()
    if status != 0:
        problems.append(f"exit status {status} after the close request")

    attach = f"--attach={int(program.window)}".encode()
    if b"--multiple" not in opened_args or attach not in opened_args:
        problems.append(f"open dialog arguments {opened_args}")
    wanted = [b"--save", b"--confirm-overwrite",
              f"--filename={folder / 'in' / 'fixture-tavrin.musicxml'}".encode(), attach]
    if any(w not in save_args for w in wanted):
        problems.append(f"save dialog arguments {save_args}")
    if sha256(fixture) != fixture_sha:
        problems.append("the fixture changed")
    problems += check("stream", program.audio, RATE, CHANNELS, play_at, pause_at, E5_HZ)
    problems += check("musicxml", saved, schema, B4_MIDI)
    return problems


def main():
    tavrin, close_helper, zenity, schema, artifacts = sys.argv[1:6]
    folder = Path(tempfile.mkdtemp(prefix="tavrin-e2e."))
    (folder / "in").mkdir()
    (folder / "out").mkdir()
    shutil.copy(HERE / "fixture.musicxml", folder / "in" / "fixture.musicxml")
    program = Program(tavrin, close_helper, folder, artifacts, zenity)
    try:
        problems = run(program, folder, schema)
    except HarnessError as error:
        problems = [str(error)]
    finally:
        program.kill()
    if problems:
        print(program.error_text(), file=sys.stderr)
        for problem in problems:
            print(f"end to end: {problem}", file=sys.stderr)
        sys.exit(1)
    shutil.rmtree(folder, ignore_errors=True)
    print("end to end: opened, moved, played, paused, saved and closed as expected")


if __name__ == "__main__":
    main()
