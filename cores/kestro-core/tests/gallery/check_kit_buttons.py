"""Uses the kit gallery's buttons page as a person would, under the X server it is started
in: the Teal dark pane's Primary button is filled with the Teal accent (checked on the
screenshot 4 px inside its left edge), a click on it prints its label, and typing "abc"
into the search field and pressing Escape prints "cleared".

    check_kit_buttons.py KIT_GALLERY WORK_DIR
"""
import json
import os
import subprocess
import sys
import time

from screenshot import read_screenshot

TEAL_DARK_PRIMARY = (15, 132, 124)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=30).stdout


def read_layout(path, deadline, proc):
    while True:
        if os.path.exists(path):
            try:
                with open(path, encoding="utf-8") as f:
                    return json.load(f)
            except json.JSONDecodeError:
                pass
        if time.monotonic() > deadline or proc.poll() is not None:
            sys.exit("the kit gallery never wrote its layout")
        time.sleep(0.05)


def main():
    gallery, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    shot = os.path.join(work, "kit_buttons.png")
    layout_path = os.path.join(work, "kit_buttons.json")
    ready = os.path.join(work, "kit_buttons_ready.json")
    for path in (shot, layout_path, ready):
        if os.path.exists(path):
            os.remove(path)
    failures = []

    # The screenshot: the Primary button's fill in the Teal dark pane.
    subprocess.run([gallery, "--page", "buttons", "--screenshot", shot, "--layout", layout_path],
                   check=True, timeout=120)
    with open(layout_path, encoding="utf-8") as f:
        layout = json.load(f)
    _, _, pixel = read_screenshot(shot)
    x0, y0, x1, y1 = layout["panes"][0]["primary"]
    probe = (int(x0) + 4, int(round((y0 + y1) / 2)))
    if pixel(*probe) != TEAL_DARK_PRIMARY:
        failures.append(f"Primary button pixel {probe} is {pixel(*probe)}, "
                        f"expected {TEAL_DARK_PRIMARY}")

    # Clicking and typing.
    proc = subprocess.Popen([gallery, "--page", "buttons", "--ready", ready],
                            stdout=subprocess.PIPE, text=True)
    try:
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "Kit gallery").split()[0]
        xdotool("windowfocus", "--sync", window)
        layout = read_layout(ready, time.monotonic() + 60, proc)
        pane = layout["panes"][0]
        px0, py0, px1, py1 = pane["primary"]
        xdotool("mousemove", "--window", window, str(int((px0 + px1) / 2)),
                str(int((py0 + py1) / 2)))
        time.sleep(0.2)
        xdotool("click", "1")
        time.sleep(0.3)
        sx0, sy0, sx1, sy1 = pane["search"]
        xdotool("mousemove", "--window", window, str(int((sx0 + sx1) / 2)),
                str(int((sy0 + sy1) / 2)))
        time.sleep(0.2)
        xdotool("click", "1")
        time.sleep(0.5)
        xdotool("type", "--delay", "80", "abc")
        time.sleep(0.3)
        xdotool("key", "Escape")
        out, _ = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    lines = out.splitlines()
    if "clicked Save" not in lines:
        failures.append(f"a click on the Primary button printed {lines}")
    if "cleared" not in lines:
        failures.append(f"'abc' and Escape in the search field printed {lines}")
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"kit buttons: {lines}; Primary fill {TEAL_DARK_PRIMARY} ({shot})")


if __name__ == "__main__":
    main()
