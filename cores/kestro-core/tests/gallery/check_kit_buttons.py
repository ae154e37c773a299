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
import threading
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


def wait_for(lines, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if text in lines:
            return True
        time.sleep(0.05)
    return False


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

    # Clicking and typing; each step is repeated (at most three times) until the gallery
    # prints its answer, as a slow machine may drop input that comes before it is drawn.
    proc = subprocess.Popen([gallery, "--page", "buttons", "--ready", ready],
                            stdout=subprocess.PIPE, text=True)
    lines = []

    def read_output():
        for line in proc.stdout:
            lines.append(line.strip())

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()
    try:
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "Kit gallery").split()[0]
        xdotool("windowfocus", "--sync", window)
        layout = read_layout(ready, time.monotonic() + 60, proc)
        pane = layout["panes"][0]

        def click_at(rect):
            x0, y0, x1, y1 = rect
            xdotool("mousemove", "--window", window, str(int((x0 + x1) / 2)),
                    str(int((y0 + y1) / 2)))
            time.sleep(0.3)
            xdotool("click", "1")

        for _ in range(3):
            click_at(pane["primary"])
            if wait_for(lines, "clicked Save", 20):
                break
        for _ in range(3):
            click_at(pane["search"])
            time.sleep(1.0)
            xdotool("type", "--delay", "120", "abc")
            time.sleep(1.0)
            xdotool("key", "Escape")
            if wait_for(lines, "cleared", 20):
                break
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    reader.join(timeout=5)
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
