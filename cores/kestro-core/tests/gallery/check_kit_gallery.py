"""Runs the kit gallery under the X server it is started in, and checks its screenshot:
the dark and the light pane show their theme's exact background, and the glyph boxes of
"Score 楽譜" hold ink in both panes.

    check_kit_gallery.py KIT_GALLERY WORK_DIR
"""
import json
import os
import subprocess
import sys

from screenshot import read_screenshot

DARK = (14, 15, 20)
LIGHT = (248, 249, 252)


def main():
    gallery, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    shot = os.path.join(work, "kit_gallery.png")
    layout_path = os.path.join(work, "kit_gallery.json")
    for path in (shot, layout_path):
        if os.path.exists(path):
            os.remove(path)
    subprocess.run([gallery, "--screenshot", shot, "--layout", layout_path], check=True,
                   timeout=120)
    with open(layout_path, encoding="utf-8") as f:
        layout = json.load(f)
    width, height, pixel = read_screenshot(shot)

    failures = []
    for pane, background in zip(layout["panes"], (DARK, LIGHT)):
        x0, y0, x1, y1 = (int(round(v)) for v in pane["rect"])
        # Bare background: a strip along the pane's right edge, clear of every piece.
        for y in range(y0 + 2, y1 - 2, 7):
            for x in range(x1 - 14, x1 - 2):
                if pixel(x, y) != background:
                    failures.append(f"pane {background}: pixel ({x}, {y}) is {pixel(x, y)}")
                    break
        glyphs = pane["glyphs"]
        chars = [g["ch"] for g in glyphs]
        if 0x697D not in chars or 0x8B5C not in chars or ord("S") not in chars:
            failures.append(f"pane {background}: glyphs of the sample missing: {chars}")
        for g in glyphs:
            gx0, gy0, gx1, gy1 = g["box"]
            ink = 0
            for y in range(int(gy0), int(gy1) + 1):
                for x in range(int(gx0), int(gx1) + 1):
                    if 0 <= x < width and 0 <= y < height:
                        p = pixel(x, y)
                        if max(abs(p[k] - background[k]) for k in range(3)) > 96:
                            ink += 1
            if ink == 0:
                failures.append(f"pane {background}: no ink in the box of U+{g['ch']:04X}")
    if failures:
        print("\n".join(failures[:20]))
        sys.exit(1)
    print(f"kit gallery: {width}x{height}, panes and glyph ink as expected ({shot})")


if __name__ == "__main__":
    main()
