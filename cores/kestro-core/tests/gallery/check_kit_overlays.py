"""Uses the gallery's overlays page as a person would, under the X server it is started in:
a click on "Go to bar" opens the palette, typing "12" and Enter runs bar 12 ("chosen 12"),
and a click on the dimmed backdrop beside the dialog that follows closes it ("closed").
Keeps a screenshot of the palette with its query typed and checks the panel's fill.

    check_kit_overlays.py KIT_GALLERY WORK_DIR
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


def wait_for(path, proc, what):
    deadline = time.monotonic() + 60
    while not os.path.exists(path):
        if time.monotonic() > deadline or proc.poll() is not None:
            sys.exit(f"the overlays page never {what}")
        time.sleep(0.05)
    time.sleep(0.1)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main():
    gallery, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    ready = os.path.join(work, "overlays.json")
    shot = os.path.join(work, "overlays_palette.png")
    for path in (ready, ready + ".palette", ready + ".dialog", shot):
        if os.path.exists(path):
            os.remove(path)
    proc = subprocess.Popen([gallery, "--page", "overlays", "--ready", ready],
                            stdout=subprocess.PIPE, text=True)
    try:
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "Kit gallery").split()[0]
        xdotool("windowfocus", "--sync", window)
        layout = wait_for(ready, proc, "showed its button")
        x0, y0, x1, y1 = layout["go"]
        xdotool("mousemove", "--window", window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2)))
        time.sleep(0.2)
        xdotool("click", "1")
        palette = wait_for(ready + ".palette", proc, "gave the palette's query the focus")
        xdotool("type", "--delay", "80", "12")
        time.sleep(0.5)
        subprocess.run(["import", "-window", window, shot], check=True, timeout=60)
        xdotool("key", "Return")
        dialog = wait_for(ready + ".dialog", proc, "showed its dialog")
        cx0, cy0, cx1, cy1 = dialog["card"]
        # The backdrop below the card's lower left corner.
        bx, by = max(4, int(cx0) - 20), min(int(cy1) + 20, 500)
        xdotool("mousemove", "--window", window, str(bx), str(by))
        time.sleep(0.2)
        xdotool("click", "1")
        out, _ = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    failures = []
    if proc.returncode != 0:
        failures.append(f"the gallery ended with {proc.returncode}")
    lines = [line.strip() for line in out.splitlines() if line.strip()]
    if lines != ["chosen 12", "closed"]:
        failures.append(f"printed {lines}, expected ['chosen 12', 'closed']")
    width, height, pixel = read_screenshot(shot)
    px0, py0, px1, py1 = palette["panel"]
    # Inside the panel, left of the list's text: the panel's own fill.
    x, y = int(px0) + 3, int((py0 + py1) / 2)
    raised = tuple(palette["raised"])
    got = pixel(min(x, width - 1), min(y, height - 1))
    if max(abs(got[k] - raised[k]) for k in range(3)) > 3:
        failures.append(f"panel fill at ({x}, {y}) is {got}, expected {raised}")
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"overlays: palette chose bar 12, the dialog closed on its backdrop ({shot})")


if __name__ == "__main__":
    main()
