"""The whole program end to end, as a person uses it, on the virtual X server and session bus
this process runs under (scripts/check_gui_end_to_end.sh starts both).

The real `tavrin` starts with the fixture (4 bars, 13 notes, one part, first note B4, bar 2
beginning on E5) on its command line; the score opens, its sound session runs on SDL's disk
driver, and the status line and the band's summary read "4 bars · 13 notes". Controls are
found and read through the accessibility bridge (AT-SPI, with Debian's pyatspi), never by
their place on the screen; only the staff itself is clicked where its note is seen. Ctrl+O
opens the score again through the file dialog (the fake zenity answers). Right moves the
playhead to bar 2 (the bar button reads "Bar 2"), Space plays and, once 3 s more sound is
captured, Space pauses; Ctrl+S saves through the save dialog, and the status line names the
saved file. The File menu's "Export MIDI…" and "Export audio (WAV)…", pressed through the
bridge, write the score's MIDI file and its rendering. A click on the first note head selects
it, Alt+Up raises it a semitone (the staff changes) and Ctrl+S saves again. Alt+Up once more
leaves a correction unsaved: the title bar's close control brings up the unsaved-changes
prompt, whose "Save and continue…" saves through the dialog and ends the program with status
0. Then the captured sound, the saved and exported files, the dialogs' arguments and the
untouched fixture are checked with independent tools (check_outputs.py). Last, the program
starts with a file that is not a score: the status line says it could not be opened, and the
close control ends it. The accessibility tree is dumped along the way, as artifacts.

Usage: run_end_to_end.py TAVRIN CLOSE_HELPER FAKE_ZENITY_FOLDER SCHEMA ARTIFACT_FOLDER
"""

import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import HarnessError, Program, run_program, sha256, wait_until  # noqa: E402
import access  # noqa: E402
from access import AccessError  # noqa: E402
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

RATE = 48000
CHANNELS = 2
BYTES_PER_SECOND = RATE * CHANNELS * 4
E5_HZ = 659.26  # the first note of bar 2
B4_MIDI = 71  # the fixture's first note, saved unchanged
B4_HZ = 493.88
FIXTURE_NOTES = 13

OPENED = "4 bars \u00b7 13 notes"
# The status line after saving out/fixed.musicxml, and after failing to open broken.musicxml.
SAVED_STATUS = "Saved fixed."
FAILED_STATUS = "Could not open broken."
# The time readout's two times, and the bar button's name.
TIME = re.compile(r"\d\d:\d\d")
BAR = re.compile(r"Bar (\S+)")
# The first bar's opening beat on the staff, right of the time signature: the first note head
# is the near-white mark there (the playhead is blue, the selection ring blue).
FIRST_NOTE = (slice(250, 310), slice(122, 160))
STAFF_START = (slice(240, 320), slice(120, 300))


def readout(win):
    """The transport's times and bar, as the bridge reads them: (("00:00", "00:26"), "1")."""
    try:
        times = tuple(t for t in (access.text_of(n)
                                  for n in access.find_all(win, pyatspi.ROLE_LABEL))
                      if TIME.fullmatch(t))
        bars = [m.group(1) for m in (BAR.fullmatch(b.name)
                                     for b in access.find_all(win, pyatspi.ROLE_PUSH_BUTTON)) if m]
    except GLib.GError:
        # A control left the live tree while it was read: no readout this time.
        return (), None
    return times, bars[0] if len(bars) == 1 else None


def settled_readout(win, quiet=1.0, seconds=20):
    """The readout once it shows a bar and stays the same for `quiet` seconds: a reopen that
    is still loading must not pass for a moved playhead later."""
    last, since = None, time.monotonic()
    end = since + seconds
    while time.monotonic() < end:
        access.pump()
        now = readout(win)
        if now != last or now[1] in (None, "\u2014") or len(now[0]) != 2:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
        time.sleep(0.1)
    raise HarnessError(f"the readout did not settle within {seconds} s (last {last})")


def status_line(win):
    """The window's one status line, once the window shows it."""
    def only_one():
        lines = access.find_all(win, pyatspi.ROLE_STATUS_BAR)
        return lines[0] if len(lines) == 1 else None

    return access.wait_for("one status line", only_one, 10)


def wait_status(win, expected, seconds=20):
    """Waits for the status line to read `expected`; what it read last, on failure."""
    line = status_line(win)
    try:
        access.wait_for(f"the status line to read {expected!r}",
                        lambda: access.text_of(line) == expected, seconds)
        return []
    except AccessError:
        return [f"status line {access.text_of(line)!r}, not {expected!r}"]


def press_button(win, name, seconds=30):
    access.press(access.find(win, pyatspi.ROLE_PUSH_BUTTON, name, seconds))


def region_of(program, region, name):
    return program.pixels(program.screenshot(name))[region]


def wait_changed(program, what, region, before, name):
    """Screenshots until the region differs from `before` (at most 5 s); the new region."""
    seen = []

    def condition():
        seen.append(region_of(program, region, name))
        return (seen[-1] != before).any()

    wait_until(what, condition, 5, step=0.2)
    return seen[-1]


def written(path):
    """A condition: the file exists and its size held over two looks."""
    sizes = []

    def condition():
        sizes.append(path.stat().st_size if path.exists() else -1)
        return len(sizes) > 1 and sizes[-1] > 0 and sizes[-1] == sizes[-2]

    return condition


def export_from_file_menu(win, entry):
    """File, then the entry once the menu shows it, both pressed through the bridge."""
    press_button(win, "File")
    press_button(win, entry)


def blue_pixels(region):
    region = region.astype(int)
    return int(((region[:, :, 2] > 150) & (region[:, :, 2] - region[:, :, 0] > 60)).sum())


def first_note_head(program, shot):
    """The centre of the first note head's near-white pixels, in window coordinates."""
    import numpy as np

    region = program.pixels(shot)[FIRST_NOTE].astype(int)
    ys, xs = np.nonzero(region.min(axis=2) > 190)
    if ys.size < 15:
        raise HarnessError(f"no first note head on the staff ({ys.size} pixels)")
    return FIRST_NOTE[1].start + xs.mean(), FIRST_NOTE[0].start + ys.mean()


def check(kind, *args):
    result = subprocess.run(["/usr/bin/python3", str(HERE / "check_outputs.py"), kind,
                             *[str(a) for a in args]], capture_output=True, text=True)
    print(result.stdout, end="")
    return [] if result.returncode == 0 else [f"{kind} check failed"]


def run(program, folder, schema, artifacts):
    problems = []
    fixture = folder / "in" / "fixture.musicxml"
    saved = folder / "out" / "fixed.musicxml"
    exported_midi = folder / "out" / "fixed.mid"
    exported_wav = folder / "out" / "fixed.wav"
    corrected = folder / "out" / "corrected.musicxml"
    closing = folder / "out" / "closing.musicxml"
    fixture_sha = sha256(fixture)
    program.answer_dialogs(fixture, saved, exported_midi, exported_wav, corrected, closing)

    # Opened from the command line: the document's sound session starts writing sound; the
    # status line and the band's summary give the counts, the readout the times and the bar.
    program.start(str(fixture))
    win = access.window(access.application(program.proc.pid))
    wait_until("the sound session (disk audio file)", lambda: program.audio_bytes() > 0, 30)
    program.screenshot("opened")
    problems += wait_status(win, OPENED)
    access.find_label(win, lambda t: t == OPENED, f"the band's summary {OPENED!r}")
    times, bar = settled_readout(win)
    if bar != "1" or times[0] != "00:00":
        problems.append(f"readout {times} at bar {bar} once the score is open")
    access.dump(win.parent, artifacts / "accessibility-tree-opened.txt")

    # Ctrl+O: the open dialog over the window; the fake answers the fixture.
    program.key("ctrl+o")
    opened_args = program.zenity_arguments(1)
    before = settled_readout(win)

    # Right: the playhead moves to bar 2. A press that lands while the second open still
    # runs (a sampled piano takes a while to load) may be ignored or arrive late, so the
    # playhead is steered until the bar button reads "Bar 2" and stays there.
    moved = False
    for _ in range(8):
        bar = readout(win)[1]
        if bar == "2":
            try:
                moved = settled_readout(win)[1] == "2"
            except HarnessError:
                moved = False
            if moved:
                break
            continue
        program.key("Left" if bar not in (None, "1", "\u2014") else "Right")
        try:
            access.wait_for("the bar button to change", lambda: readout(win)[1] != bar, 3)
        except AccessError:
            pass
    if not moved:
        problems.append(f"the readout did not move to bar 2 after Right: {before} then "
                        f"{readout(win)}")
    program.screenshot("bar-2")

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

    # Ctrl+S: the save dialog; the fake answers out/fixed.musicxml; the status line names it.
    program.key("ctrl+s")
    save_args = program.zenity_arguments(2)
    wait_until("the saved file", saved.exists, 15)
    problems += wait_status(win, SAVED_STATUS)
    program.screenshot("saved")

    # File > Export MIDI… and File > Export audio (WAV)…: the fake answers the two targets.
    export_from_file_menu(win, "Export MIDI\u2026")
    midi_args = program.zenity_arguments(3)
    wait_until("the MIDI file", written(exported_midi), 15, step=0.3)
    export_from_file_menu(win, "Export audio (WAV)\u2026")
    wav_args = program.zenity_arguments(4)
    wait_until("the WAV file", written(exported_wav), 60, step=0.3)
    program.screenshot("exported")

    # A click on the first note head selects it (a blue ring); Alt+Up raises it a semitone
    # (the staff changes again); Ctrl+S saves through the dialog.
    x, y = first_note_head(program, program.screenshot("before-select"))
    around = (slice(round(y) - 20, round(y) + 20), slice(round(x) - 20, round(x) + 20))
    program.click(x, y)
    wait_until("the note selected (a blue ring round it)",
               lambda: blue_pixels(region_of(program, around, "selected")) > 40, 5, step=0.2)
    selected = region_of(program, STAFF_START, "selected")
    program.key("alt+Up")
    raised = wait_changed(program, "the raised note", STAFF_START, selected, "raised")
    program.key("ctrl+s")
    program.zenity_arguments(5)
    wait_until("the corrected file", written(corrected), 15, step=0.3)

    # Alt+Up again, unsaved; the title bar's close control brings up the prompt, whose
    # "Save and continue…" saves through the dialog and ends the program.
    program.key("alt+Up")
    wait_changed(program, "the second raise", STAFF_START, raised, "raised-again")
    press_button(win, "Close")
    prompt_button = access.find(win, pyatspi.ROLE_PUSH_BUTTON, "Save and continue\u2026")
    program.screenshot("prompt")
    access.dump(win.parent, artifacts / "accessibility-tree-prompt.txt")
    access.press(prompt_button)
    closing_args = program.zenity_arguments(6)
    status = program.wait_for_end("the prompt's save")
    if status != 0:
        problems.append(f"exit status {status} after the prompt's save")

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
    for args, title in ((midi_args, b"--title=Export MIDI"),
                        (wav_args, b"--title=Export audio (WAV)"),
                        (closing_args, b"--save")):
        if title not in args or attach not in args:
            problems.append(f"dialog arguments {args}")
    problems += check("musicxml", saved, schema, B4_MIDI)
    problems += check("midi", exported_midi, FIXTURE_NOTES, B4_MIDI)
    problems += check("wav", exported_wav, B4_HZ)
    problems += check("musicxml", corrected, schema, B4_MIDI + 1)
    problems += check("musicxml", closing, schema, B4_MIDI + 2)
    return problems


def failed_open_run(program, folder):
    """A file that is not a score, on the command line: the status line says it could not be
    opened, and the close control ends the program."""
    broken = folder / "in" / "broken.musicxml"
    broken.write_text("this is not a score\n")
    program.start(str(broken))
    win = access.window(access.application(program.proc.pid))
    problems = wait_status(win, FAILED_STATUS)
    program.screenshot("failed-open")
    press_button(win, "Close")
    status = program.wait_for_end("its close control was pressed")
    if status != 0:
        problems.append(f"exit status {status} after a failed open")
    return problems


def main():
    tavrin, close_helper, zenity, schema, artifacts = sys.argv[1:6]
    folder = Path(tempfile.mkdtemp(prefix="tavrin-e2e."))
    (folder / "in").mkdir()
    (folder / "out").mkdir()
    shutil.copy(HERE / "fixture.musicxml", folder / "in" / "fixture.musicxml")
    problems = []
    for name, work, run_one in (
            ("main run", folder, lambda p: run(p, folder, schema, Path(artifacts))),
            ("failed open", folder / "failed", lambda p: failed_open_run(p, folder))):
        work.mkdir(exist_ok=True)
        program = Program(tavrin, close_helper, work, artifacts, zenity)
        problems += run_program(name, program, run_one, (HarnessError, AccessError))
    if problems:
        for problem in problems:
            print(f"end to end: {problem}", file=sys.stderr)
        sys.exit(1)
    shutil.rmtree(folder, ignore_errors=True)
    print("end to end: opened, moved, played, paused, saved, exported, corrected, prompted and "
          "closed as expected; a failed open reported")


if __name__ == "__main__":
    main()
