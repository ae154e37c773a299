#!/usr/bin/env bash
# Checks the notation view as a user meets it, under the X server it runs in (CTest starts
# it with scripts/with_xvfb.sh): the staff view probe shows Canon in D, then parts 1 and 4 of the score
# core's string quartet; each screenshot (ImageMagick `import`) must show every reported
# staff line along its length and ink at every reported notehead. On Canon in D xdotool
# then clicks a note (drawn in the accent colour next), moves it up with the Up key, drags
# another note three steps up, zooms with Ctrl + wheel and clicks beside the notes.
#
#
# Then it writes four small scores of the harder cases (products/tavrin/tests/probes/
# notation_fixtures.py: a four-part baroque chorale, a piano score with two voices on each
# staff, a lead sheet with a pickup and endings, and engraving cases: a piano piece with two
# voices meeting on a staff, slurs of every kind and voltas starting systems, and a six-voice
# ensemble part), shows each part, the piano scores also at 150 % scrolled to their end,
# checks them the same way, and keeps the screenshots in ARTIFACTS (by default
# build/artifacts/notation_view).
#
#   check_notation_view.sh STAFF_VIEW_PROBE WORK_DIR [ARTIFACTS]
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: check_notation_view.sh STAFF_VIEW_PROBE WORK_DIR [ARTIFACTS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
artifacts=${3:-$here/build/artifacts/notation_view}
exec /usr/bin/python3 - "$1" "$2" "$here/cores/score-core/tests/data/musicxml/corpus/string_quartet.musicxml" \
  "$here/products/tavrin/tests/probes/notation_fixtures.py" "$artifacts" <<'EOF'
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np

probe, work, quartet, fixtures_py, artifacts = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
os.makedirs(artifacts, exist_ok=True)
failures = []


def xdotool(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], check=True,
                          capture_output=True, text=True, timeout=30).stdout


def screenshot(window, name):
    path = os.path.join(work, name + ".png")
    subprocess.run(["import", "-window", window, path], check=True, timeout=60)
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    w, h = int(size[0]), int(size[1])
    return np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3).astype(np.float32)


class Run:
    """One probe window and its report."""

    def __init__(self, name, args):
        self.name = name
        self.report_path = os.path.join(work, name + ".json")
        if os.path.exists(self.report_path):
            os.remove(self.report_path)
        self.proc = subprocess.Popen([probe, *args, "--report", self.report_path])
        self.seq = 0
        self.report = self.wait(lambda r: True)
        self.window = xdotool("search", "--sync", "--onlyvisible", "--pid", self.proc.pid).split()[0]
        name = xdotool("getwindowname", self.window).strip()
        if name != self.report["title"]:
            failures.append(f"{name}: the window's title is not {self.report['title']}")

    def wait(self, predicate, what="a report", timeout=60, required=True):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                sys.exit(f"{self.name}: the probe ended with {self.proc.returncode}")
            try:
                with open(self.report_path, encoding="utf-8") as f:
                    report = json.load(f)
            except (OSError, ValueError):
                report = None
            if report and report["seq"] > self.seq and predicate(report):
                self.seq = report["seq"]
                self.report = report
                time.sleep(0.3)  # the picture is on screen by now
                return report
            time.sleep(0.05)
        if not required:
            return None
        sys.exit(f"{self.name}: no {what} within {timeout} s")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def contrast(img, report):
    """Per pixel: the colour distance from the sampled background, as a share of the
    text's distance from it."""
    sx, sy = (int(v) for v in report["background_sample"])
    background = img[sy, sx]
    text = np.array(report["text"], dtype=np.float32)
    if np.abs(background - np.array(report["background"], dtype=np.float32)).sum() > 12:
        failures.append(f"background sampled {background}, expected {report['background']}")
    return np.abs(img - background).sum(axis=2) / np.abs(text - background).sum()


def check_picture(run, img, label):
    r = run.report
    c = contrast(img, r)
    h, w = c.shape
    s = r["space"]

    def row(y):
        # A line between two pixel rows shows in either.
        top = int(np.floor(y - 0.5))
        return np.maximum(c[top], c[min(top + 1, h - 1)])

    lines = 0
    for y, x0, x1 in r["lines"]:
        xs = slice(int(np.ceil(x0)), int(np.floor(x1)))
        # A 1 px line that falls between two pixel rows shows at about 20 % in each.
        on = float((row(y)[xs] > 0.12).mean())
        off = float((row(y + s / 2)[xs] > 0.12).mean())
        if on < 0.8 or off > on - 0.3:
            failures.append(f"{label}: line at y {y:.2f}: {on:.0%} inked, half a space off {off:.0%}")
        lines += 1
    heads = 0
    rad = int(np.ceil(0.55 * s))
    for note, x, y, open_head, selected in r["heads"]:
        cx, cy = int(round(x)), int(round(y))
        if open_head:
            yy, xx = np.mgrid[-rad:rad + 1, -rad:rad + 1]
            ring = c[cy - rad:cy + rad + 1, cx - rad:cx + rad + 1][(xx * xx + yy * yy) <= rad * rad]
            ok = ring.max() > 0.6
        else:
            ok = c[int(np.floor(y)), int(round(x))] > 0.6
        if not ok:
            failures.append(f"{label}: no ink at note {note} ({x:.1f}, {y:.1f})")
        heads += 1
    if lines == 0 or heads == 0:
        failures.append(f"{label}: {lines} lines and {heads} heads reported")
    return lines, heads


def head(report, note):
    for h in report["heads"]:
        if h[0] == note:
            return h
    return None


def near(a, b, tolerance=0.02):
    return abs(a - b) <= tolerance


# ---- Canon in D: the picture, then the user's actions ----
canon = Run("canon", ["--sample"])
try:
    lines, heads = check_picture(canon, screenshot(canon.window, "canon_100"), "canon at 100 %")
    if heads != 74:
        failures.append(f"canon at 100 %: {heads} heads shown, expected 74")
    print(f"canon at 100 %: {lines} staff lines and {heads} heads checked")
    r = canon.report
    s = r["space"]
    filled = [h for h in r["heads"] if not h[3]]
    first, second = filled[10], filled[20]
    xdotool("windowfocus", "--sync", canon.window)

    # A click on a head: NoteClicked, and the head drawn in accent strong.
    xdotool("mousemove", "--window", canon.window, round(first[1]), round(first[2]))
    time.sleep(0.2)
    xdotool("click", 1)
    r = canon.wait(lambda r: f"NoteClicked {first[0]}" in r["events"] and head(r, first[0])[4],
                   "NoteClicked")
    img = screenshot(canon.window, "canon_selected")
    pixel = img[int(np.floor(first[2])), int(round(first[1]))]
    accent = np.array(r["accent_strong"], dtype=np.float32)
    text = np.array(r["text"], dtype=np.float32)
    if np.abs(pixel - accent).sum() >= np.abs(pixel - text).sum():
        failures.append(f"selected note {first[0]} drawn {pixel}, not in accent strong {accent}")

    # Up moves the selected note one step: half a space higher.
    xdotool("key", "Up")
    r = canon.wait(lambda r: "Key Up" in r["events"], "the Up key")
    moved = head(r, first[0])
    if moved is None or not near(first[2] - moved[2], 0.5 * s):
        failures.append(f"Up: note {first[0]} from {first[2]} to {moved and moved[2]}")
    check_picture(canon, screenshot(canon.window, "canon_up"), "canon after Up")

    # Dragging another head three half-spaces up.
    time.sleep(0.6)
    xdotool("mousemove", "--window", canon.window, round(second[1]), round(second[2]))
    time.sleep(0.2)
    xdotool("mousedown", 1)
    time.sleep(0.2)
    for k in range(1, 4):
        xdotool("mousemove", "--window", canon.window, round(second[1]), round(second[2] - k * s / 2))
        time.sleep(0.15)
    xdotool("mouseup", 1)
    r = canon.wait(lambda r: f"PitchDragged +3 {second[0]}" in r["events"], "PitchDragged +3")
    dragged = head(r, second[0])
    if dragged is None or not near(second[2] - dragged[2], 1.5 * s):
        failures.append(f"drag: note {second[0]} from {second[2]} to {dragged and dragged[2]}")

    # Ctrl + wheel up over the view: 1178 permille, staff lines 10.01 px apart.
    time.sleep(0.6)
    view = r["view"]
    xdotool("mousemove", "--window", canon.window, round((view[0] + view[2]) / 2), round(view[1] + 300))
    time.sleep(0.2)
    xdotool("keydown", "ctrl")
    xdotool("click", 4)
    xdotool("keyup", "ctrl")
    r = canon.wait(lambda r: r["permille"] == 1178, "the zoom to 1178")
    gaps = [b[0] - a[0] for a, b in zip(r["lines"], r["lines"][1:]) if 0 < b[0] - a[0] < 12]
    if not gaps or any(not near(g, 10.01, 0.01) for g in gaps):
        failures.append(f"lines at 1178 permille: gaps {gaps[:6]}")
    check_picture(canon, screenshot(canon.window, "canon_1178"), "canon at 117.8 %")

    # A click between the staves, beside every note: BarClicked.
    staves = r["lines"]
    y = (staves[4][0] + staves[5][0]) / 2
    s = r["space"]
    x = (staves[0][1] + staves[0][2]) / 2
    while any(abs(h[1] - x) < 2 * s and abs(h[2] - y) < 2 * s for h in r["heads"]):
        x += s
    time.sleep(0.6)
    xdotool("mousemove", "--window", canon.window, round(x), round(y))
    time.sleep(0.2)
    xdotool("click", 1)
    r = canon.wait(lambda r: any(e.startswith("BarClicked") for e in r["events"]), "BarClicked")
    print("canon events:", ", ".join(r["events"]))
finally:
    canon.close()

# ---- The string quartet's first and last parts ----
for part in ("0", "3"):
    run = Run(f"quartet_part{part}", ["--file", quartet, "--part", part])
    try:
        lines, heads = check_picture(run, screenshot(run.window, f"quartet_part{part}"),
                                     f"quartet part {int(part) + 1}")
        print(f"quartet part {int(part) + 1}: {lines} staff lines and {heads} heads checked")
    finally:
        run.close()

# ---- Small scores of the harder cases, kept as artifacts ----
spec = importlib.util.spec_from_file_location("notation_fixtures", fixtures_py)
fixtures = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fixtures)
paths = fixtures.write_all(os.path.join(work, "fixtures"))


def keep(name):
    shutil.copyfile(os.path.join(work, name + ".png"), os.path.join(artifacts, name + ".png"))


shows = [("baroque_chorale.musicxml", part, "1000") for part in ("0", "1", "2", "3")]
shows += [("piano_two_voices.musicxml", "0", "1000"), ("piano_two_voices.musicxml", "0", "1500"),
          ("lead_sheet_pickup.musicxml", "0", "1000"),
          ("engraving_cases.musicxml", "0", "1000"), ("engraving_cases.musicxml", "0", "1500"),
          ("engraving_cases.musicxml", "1", "1500")]
for file, part, permille in shows:
    name = f"{file.split('.')[0]}_part{int(part) + 1}_{permille}"
    run = Run(name, ["--file", paths[file], "--part", part, "--zoom", permille])
    try:
        lines, heads = check_picture(run, screenshot(run.window, name), name)
        keep(name)
        print(f"{name}: {lines} staff lines and {heads} heads checked")
        if permille != "1000":
            # Scrolled to the end: the last system's lowest notes come fully into view.
            view = run.report["view"]
            xdotool("mousemove", "--window", run.window, round((view[0] + view[2]) / 2),
                    round((view[1] + view[3]) / 2))
            for _ in range(40):
                xdotool("click", 5)
            # A score that fits the window does not move.
            r = run.wait(lambda r: True, "the scrolled picture", 5, False) or run.report
            shown = {h[0] for h in r["heads"]}
            name_end = name + "_end"
            check_picture(run, screenshot(run.window, name_end), name_end)
            keep(name_end)
            if r["last_note"] not in shown:
                failures.append(f"{name_end}: the last note {r['last_note']} is not fully in view")
            print(f"{name_end}: {len(shown)} heads in view, the last note {r['last_note']} among them")
    finally:
        run.close()

if failures:
    print("\n".join(failures[:30]))
    sys.exit(1)
print(f"notation view: pictures and actions as expected ({work}; screenshots in {artifacts})")
EOF
