"""Types into the finder gallery as a user would, under the X server it is started in, and
checks its screenshot: typing "gtb" lists "Go to bar" before "Get tempo from bar", the
matched letters are drawn in the accent colour and the others in the text colour, Down
moves the filled active row to the second row, and the footer shows its chips and count.

    check_finder_gallery.py FINDER_GALLERY WORK_DIR
"""
import json
import os
import subprocess
import sys
import time

from screenshot import read_screenshot


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=30).stdout


def main():
    gallery, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    shot = os.path.join(work, "finder_palette.png")
    layout_path = os.path.join(work, "finder_palette.json")
    ready = os.path.join(work, "finder_palette.ready")
    for path in (shot, layout_path, ready):
        if os.path.exists(path):
            os.remove(path)
    proc = subprocess.Popen([gallery, "--screenshot", shot, "--layout", layout_path,
                             "--ready", ready, "--expect", "gtb", "--steps", "1"])
    try:
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "Finder gallery")
        window = window.split()[0]
        xdotool("windowfocus", "--sync", window)
        # Type only once the query field has the keyboard focus.
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            if time.monotonic() > deadline or proc.poll() is not None:
                sys.exit("the finder gallery's query field never took the focus")
            time.sleep(0.05)
        xdotool("type", "--delay", "60", "gtb")
        time.sleep(0.3)
        xdotool("key", "Down")
        proc.wait(timeout=90)
    finally:
        if proc.poll() is None:
            proc.kill()
    if proc.returncode != 0:
        sys.exit(f"finder gallery ended with {proc.returncode}")
    with open(layout_path, encoding="utf-8") as f:
        layout = json.load(f)
    width, height, pixel = read_screenshot(shot)

    def distance(a, b):
        return max(abs(a[k] - b[k]) for k in range(3))

    colors = {k: tuple(v) for k, v in layout["colors"].items()}
    failures = []
    labels = [r["label"] for r in layout["rows"]]
    if labels != ["Go to bar", "Get tempo from bar"]:
        failures.append(f"rows listed for 'gtb': {labels}")
    if layout["count"] != "2 commands":
        failures.append(f"count: {layout['count']}")
    if [r["active"] for r in layout["rows"]] != [False, True]:
        failures.append("Down did not make the second row active")

    # Each glyph's most saturated ink must be nearest its own colour (accent or text).
    for r in layout["rows"]:
        background = colors["accent_soft"] if r["active"] else colors["raised"]
        for g in r["glyphs"]:
            x0, y0, x1, y1 = (int(round(v)) for v in g["box"])
            ink = [pixel(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)
                   if 0 <= x < width and 0 <= y < height]
            ink = [p for p in ink if distance(p, background) > 60]
            if not ink:
                failures.append(f"{r['label']}: a glyph without ink at {g['box']}")
                continue
            strongest = max(ink, key=lambda p: distance(p, background))
            want = "accent_strong" if g["highlighted"] else "text"
            other = "text" if g["highlighted"] else "accent_strong"
            if distance(strongest, colors[want]) >= distance(strongest, colors[other]):
                failures.append(f"{r['label']}: glyph at {g['box']} drawn {strongest}, "
                                f"expected near {want} {colors[want]}")
        highlighted = sum(1 for g in r["glyphs"] if g["highlighted"])
        if highlighted != 3:
            failures.append(f"{r['label']}: {highlighted} highlighted glyphs, expected 3")
        # The row's own fill, just inside its left edge and clear of the text.
        x = int(round(r["rect"][0])) + 4
        y = int(round((r["rect"][1] + r["rect"][3]) / 2))
        if distance(pixel(x, y), background) > 3:
            failures.append(f"{r['label']}: fill at ({x}, {y}) is {pixel(x, y)}, "
                            f"expected {background}")
    for chip in layout["chips"]:
        x = int(round(chip[0])) + 3
        y = int(round(chip[1])) + 9
        if distance(pixel(x, y), colors["chip"]) > 2 or \
                distance(pixel(x, y), colors["surface"]) <= 2:
            failures.append(f"chip at {chip}: {pixel(x, y)}, expected {colors['chip']}")
    if failures:
        print("\n".join(failures[:20]))
        sys.exit(1)
    print(f"finder gallery: typed 'gtb' and Down, rows, highlights and chips as expected ({shot})")


if __name__ == "__main__":
    main()
