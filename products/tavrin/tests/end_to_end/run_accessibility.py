"""The program as a screen reader uses it, on the virtual X server and session bus this process
runs under (scripts/check_accessibility.sh starts both).

The real `tavrin` starts without a score. Through AT-SPI alone (Debian's pyatspi: no pixels,
no places on the screen) the check finds the start screen's "Try Canon in D" button, the
title bar's menus and the window controls by role and name, presses the sample button and
sees it armed and released (the click event), reads the band's summary ("Johann Pachelbel ·
8 bars · 74 notes": the composer, then the counts) and the status line ("8 bars · 74 notes",
once the audio output has started), moves the focus to the bar button (the focus event), types a bar number
into the go-to-bar field it opens (the value-changed event: text inserted), and closes the
window with its close control. The tree is dumped at the start and with the go-to-bar field
open, as artifacts.

Then the program starts twice where no accessibility bus can be had (a session bus address
that leads nowhere, and none at all): its window comes up, its error output stays empty, and
the bridge's thread is gone or never started.

Usage: run_accessibility.py TAVRIN CLOSE_HELPER ARTIFACT_FOLDER
"""

import shutil
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import HarnessError, Program, run_program, wait_until  # noqa: E402
import access  # noqa: E402
from access import AccessError  # noqa: E402
import pyatspi  # noqa: E402

ROOT = HERE.parents[3]
FAKE_ZENITY = ROOT / "cores" / "platform-core" / "testing" / "fake_zenity"
SAMPLE = "Try Canon in D"
SUMMARY = "8 bars \u00b7 74 notes"
COMPOSER = "Johann Pachelbel"
BRIDGE_THREAD = "access-bridge"


def screen_reader_run(program, artifacts):
    problems = []
    program.start()
    app = access.application(program.proc.pid)
    win = access.window(app)
    if win.name != "Tavrin":
        problems.append(f"window named {win.name!r}")

    # The start screen: its controls by role and name.
    sample = access.find(win, pyatspi.ROLE_PUSH_BUTTON, SAMPLE)
    for name in ("File", "Close"):
        access.find(win, pyatspi.ROLE_PUSH_BUTTON, name)
    access.dump(app, artifacts / "accessibility-tree-start.txt")

    events = access.Events("object:state-changed:armed", "object:state-changed:focused",
                           "object:text-changed", "object:children-changed")

    # The sample button, pressed: armed and released, then the score opens.
    access.press(sample)
    events.wait_for("the sample button's click (armed)",
                    lambda e: e["type"] == "object:state-changed:armed" and e["detail1"] == 1
                    and access.from_control(e, sample, SAMPLE))
    events.wait_for("the sample button's release",
                    lambda e: e["type"] == "object:state-changed:armed" and e["detail1"] == 0
                    and access.from_control(e, sample, SAMPLE))
    # The band's summary (the composer, then bars and notes) and the status line.
    summary = access.find_label(win, lambda t: t.endswith(" \u00b7 " + SUMMARY),
                                f"the band's summary ending in {SUMMARY!r}", seconds=30)
    if access.text_of(summary) != COMPOSER + " \u00b7 " + SUMMARY:
        problems.append(f"band summary {access.text_of(summary)!r}")
    status = access.find_all(win, pyatspi.ROLE_STATUS_BAR)
    if len(status) != 1:
        problems.append(f"{len(status)} status lines")
    else:
        # "Starting audio output… · 8 bars · 74 notes" first, then the counts alone.
        try:
            access.wait_for(f"the status line to read {SUMMARY!r}",
                            lambda: access.text_of(status[0]) == SUMMARY, 20)
        except AccessError:
            problems.append(f"status line {access.text_of(status[0])!r} after opening the sample")

    # The bar button takes the focus: the focus event names it.
    bar = access.find(win, pyatspi.ROLE_PUSH_BUTTON, "Bar 1")
    events.clear()
    access.focus(bar)
    events.wait_for("the bar button's focus",
                    lambda e: e["type"] == "object:state-changed:focused" and e["detail1"] == 1
                    and e["name"] == "Bar 1")
    if "focused" not in access.states_of(bar):
        problems.append(f"the focused bar button's states: {access.states_of(bar)}")

    # Pressed, it opens the go-to-bar field; typing into it changes its value.
    access.press(bar)
    field = access.wait_for("the go-to-bar field",
                            lambda: next(iter(access.find_all(win, pyatspi.ROLE_TEXT)
                                              + access.find_all(win, pyatspi.ROLE_ENTRY)), None),
                            10)
    # Typed keys go to the control that has the keyboard focus: the field takes it when it
    # opens, in a frame of its own.
    try:
        access.wait_for("the go-to-bar field's focus",
                        lambda: "focused" in access.states_of(field), 10)
    except AccessError as e:
        problems.append(str(e))
    # The virtual X server now and then loses a synthesized key (the field still reads ''):
    # a key that inserted nothing within 10 s is typed again, three times at most.
    events.clear()
    for attempt in range(3):
        program.key("2")
        try:
            inserted = events.wait_for("text inserted into the go-to-bar field",
                                       lambda e: e["type"] == "object:text-changed:insert", 10)
            break
        except AccessError as e:
            if attempt == 2 or access.text_of(field) != "":
                raise AccessError(f"{e}; the field reads {access.text_of(field)!r}") from None
            print(f"accessibility: key attempt {attempt + 1} inserted nothing", flush=True)
    if inserted["data"] != "2":
        problems.append(f"inserted text {inserted['data']!r}")
    if access.text_of(field) != "2":
        problems.append(f"go-to-bar field reads {access.text_of(field)!r}")
    access.dump(app, artifacts / "accessibility-tree-sample.txt")
    program.key("Escape")
    events.close()

    # The window's close control ends the program (nothing unsaved).
    access.press(access.find(win, pyatspi.ROLE_PUSH_BUTTON, "Close"))
    status_code = program.wait_for_end("its close control was pressed")
    if status_code != 0:
        problems.append(f"exit status {status_code} after the close control")
    return problems


class ProgramWithoutBus(Program):
    """The program with the bus variables of `bus` (None: unset) and SDL's silent audio
    driver, so that its error output holds only what the program itself says."""

    def __init__(self, executable, close_helper, work, artifacts, bus):
        super().__init__(executable, close_helper, work, artifacts, FAKE_ZENITY)
        self.bus = bus

    def environment(self):
        env = super().environment()
        env["SDL_AUDIODRIVER"] = "dummy"
        env.pop("SDL_DISKAUDIOFILE", None)
        for name, value in self.bus.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env


def without_bus_run(program, name, bridge_started):
    """The window comes up and the error output stays empty where no accessibility bus can be
    had; the bridge's thread gives up at once, or never starts."""
    problems = []
    program.start()
    if bridge_started:
        try:
            wait_until(f"the bridge's thread to end ({name})",
                       lambda: not program.has_thread(BRIDGE_THREAD), 10, step=0.1)
        except HarnessError as error:
            problems.append(str(error))
    elif program.has_thread(BRIDGE_THREAD):
        problems.append(f"a bridge thread runs ({name})")
    status = program.close()
    if status != 0:
        problems.append(f"exit status {status} ({name})")
    errors = program.error_text().strip()
    if errors:
        problems.append(f"error output ({name}): {errors}")
    return problems


def main():
    tavrin, close_helper, artifacts = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    artifacts.mkdir(parents=True, exist_ok=True)
    problems = []
    work = Path(tempfile.mkdtemp(prefix="tavrin-a11y."))
    runs = [
        ("reader", Program(tavrin, close_helper, work / "reader", artifacts, FAKE_ZENITY),
         lambda p: screen_reader_run(p, artifacts)),
        ("unreachable bus",
         ProgramWithoutBus(tavrin, close_helper, work / "unreachable", artifacts,
                           {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={work}/no-bus",
                            "AT_SPI_BUS_ADDRESS": None}),
         lambda p: without_bus_run(p, "a session bus address that leads nowhere", True)),
        ("no bus",
         ProgramWithoutBus(tavrin, close_helper, work / "none", artifacts,
                           {"DBUS_SESSION_BUS_ADDRESS": None, "AT_SPI_BUS_ADDRESS": None,
                            "XDG_RUNTIME_DIR": str(work / "none")}),
         lambda p: without_bus_run(p, "no session bus", False)),
    ]
    try:
        for name, program, run in runs:
            program.work.mkdir(parents=True, exist_ok=True)
            problems += run_program(name, program, run, (HarnessError, AccessError))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if problems:
        for problem in problems:
            print(f"accessibility: {problem}", file=sys.stderr)
        sys.exit(1)
    print("accessibility: controls found by role and name, sample pressed, summary and status "
          "read, focus and typing announced, window closed; quiet without a bus")


if __name__ == "__main__":
    main()
