#!/usr/bin/python3
"""A page read in the running program, as a person would: the real `tavrin` starts with a
page file on its command line (on the virtual X server this runs under), reads it into the
score view, and Ctrl+S saves the score through the save dialog (the fake zenity answers);
the saved file is checked against the MusicXML 3.1 schema with xmllint. Screenshots go to
ARTIFACTS.

    scripts/with_xvfb.sh 1600x1000x24 /usr/bin/python3 scripts/recognition/show_page_in_program.py \
        TAVRIN CLOSE_HELPER PAGE SCHEMA ARTIFACTS
"""
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "products" / "tavrin" / "tests" / "end_to_end"))

from harness import Program, wait_until  # noqa: E402


def settled(program, name, seconds=120, quiet=2.0):
    """Screenshots until the window holds still for `quiet` seconds; the last one."""
    last = None
    since = time.monotonic()
    end = since + seconds
    shot = None
    while time.monotonic() < end:
        shot = program.screenshot(name)
        now = program.pixels(shot)
        if last is None or (now != last).any():
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return shot
        time.sleep(0.5)
    return shot


def main():
    tavrin, helper, page, schema, artifacts = sys.argv[1:6]
    fake_zenity = ROOT / "cores" / "platform-core" / "testing" / "fake_zenity"
    with tempfile.TemporaryDirectory() as work:
        saved = Path(work) / "read-page.musicxml"
        program = Program(tavrin, helper, work, artifacts, str(fake_zenity))
        program.answer_dialogs(str(saved))
        try:
            program.start(str(Path(page).resolve()))
            shot = settled(program, "page-read")
            print(f"screenshot of the read page: {shot}")
            program.key("ctrl+s")

            def written():
                return saved.exists() and saved.stat().st_size > 0

            wait_until("the saved score", written, 30)
            time.sleep(1.0)
            program.screenshot("saved")
            check = subprocess.run(
                ["xmllint", "--noout", "--schema", schema, str(saved)], capture_output=True, text=True
            )
            print(check.stderr.strip())
            kept = Path(artifacts) / "read-page.musicxml"
            kept.write_bytes(saved.read_bytes())
            notes = saved.read_text().count("<note")
            print(f"saved {kept}: {notes} notes and rests, schema check status {check.returncode}")
            status = program.close()
            print(f"program ended with status {status}")
            return check.returncode
        finally:
            program.kill()


if __name__ == "__main__":
    sys.exit(main())
