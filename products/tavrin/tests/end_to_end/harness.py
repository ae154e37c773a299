"""The shared harness of the end-to-end runs: the real `tavrin` on the virtual X server this
process runs under, driven as a person would, with bounded waits only.

A `Program` starts the executable with HOME and the XDG folders in a temporary folder, the
fake zenity first on PATH (logging each call, answering from a script), SDL's disk audio
driver writing into the temporary folder, and the given arguments. It offers xdotool input,
ImageMagick screenshots (kept in the artifact folder), pixel probes and the window manager's
close request.
"""

import hashlib
import os
import subprocess
import sys
import time
from pathlib import Path


class HarnessError(Exception):
    pass


def xdotool(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], check=True,
                          capture_output=True, text=True).stdout


def wait_until(what, condition, seconds, step=0.1):
    """Polls `condition` until it gives a true value, at most `seconds`."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise HarnessError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(step)


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def run_program(name, program, run, failures=(HarnessError,)):
    """The problems `run(program)` found, or the one failure of `failures` that stopped it. The
    program is killed after, and its error output printed when anything was found."""
    found = []
    try:
        found = run(program)
    except failures as error:
        found = [str(error)]
    finally:
        program.kill()
    if found:
        print(f"== {name}: error output\n{program.error_text()}", file=sys.stderr)
    return found


class Program:
    def __init__(self, executable, close_helper, work, artifacts, fake_zenity_folder):
        self.executable = executable
        self.close_helper = close_helper
        self.work = Path(work)
        self.artifacts = Path(artifacts)
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.zenity_log = self.work / "zenity-log"
        self.zenity_answers = self.work / "zenity-answers"
        self.audio = self.work / "audio.raw"
        self.fake_zenity_folder = fake_zenity_folder
        self.proc = None
        self.window = None
        self.shots = 0

    def environment(self):
        env = dict(os.environ)
        home = self.work / "home"
        for name, folder in (("HOME", home), ("XDG_CONFIG_HOME", self.work / "config"),
                             ("XDG_DATA_HOME", self.work / "data"),
                             ("XDG_CACHE_HOME", self.work / "cache")):
            folder.mkdir(parents=True, exist_ok=True)
            env[name] = str(folder)
        env["PATH"] = f"{self.fake_zenity_folder}:{env.get('PATH', '')}"
        env["FAKE_ZENITY_LOG"] = str(self.zenity_log)
        env["FAKE_ZENITY_ANSWERS"] = str(self.zenity_answers)
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = str(self.audio)
        env["LANGUAGE"] = "en"
        env["LP_NUM_THREADS"] = "0"
        return env

    def answer_dialogs(self, *paths):
        """The fake zenity answers call N with the Nth path (None: cancel)."""
        lines = [f"0 {p}\\n" if p is not None else "1" for p in paths]
        self.zenity_answers.write_text("\n".join(lines) + "\n")

    def zenity_arguments(self, call):
        path = self.zenity_log / f"{call}.args"
        wait_until(f"zenity call {call}", path.exists, 30)
        return path.read_bytes().split(b"\0")[:-1]

    def start(self, *args):
        self.stdout = open(self.work / "stdout", "wb")
        self.stderr = open(self.work / "stderr", "wb")
        self.proc = subprocess.Popen([self.executable, *args], env=self.environment(),
                                     stdout=self.stdout, stderr=self.stderr)

        def found():
            if self.proc.poll() is not None:
                raise HarnessError(f"the program ended ({self.proc.returncode}) before its "
                                   f"window appeared: {self.error_text()}")
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(self.proc.pid)], capture_output=True, text=True).stdout
            return out.split()[0] if out.split() else None

        self.window = wait_until("the window", found, 20)
        xdotool("windowfocus", "--sync", self.window)

    def error_text(self):
        return (self.work / "stderr").read_text(errors="replace")[-2000:]

    def has_thread(self, name):
        for comm in Path(f"/proc/{self.proc.pid}/task").glob("*/comm"):
            try:
                if comm.read_text().strip() == name:
                    return True
            except OSError:
                pass
        return False

    def key(self, *keys):
        xdotool("windowfocus", "--sync", self.window)
        for k in keys:
            xdotool("key", "--delay", "60", k)
            time.sleep(0.15)

    def click(self, x, y):
        xdotool("mousemove", "--window", self.window, round(x), round(y))
        time.sleep(0.1)
        xdotool("click", 1)

    def screenshot(self, name):
        """The window's picture, kept as an artifact; its path."""
        self.shots += 1
        path = self.artifacts / f"{self.shots:02d}-{name}.png"
        subprocess.run(["import", "-window", self.window, str(path)], check=True,
                       capture_output=True)
        return path

    def pixels(self, shot):
        """The screenshot as rows of (r, g, b)."""
        import numpy as np

        raw = subprocess.run(["convert", str(shot), "-depth", "8", "rgb:-"], check=True,
                             capture_output=True).stdout
        size = subprocess.run(["identify", "-format", "%w %h", str(shot)], check=True,
                              capture_output=True, text=True).stdout.split()
        w, h = int(size[0]), int(size[1])
        return np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3)

    def audio_bytes(self):
        return self.audio.stat().st_size if self.audio.exists() else 0

    def close(self, limit=30):
        """WM_DELETE_WINDOW, then the exit status (bounded wait)."""
        subprocess.run([self.close_helper, self.window], check=True)
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise HarnessError(f"the program did not end within {limit} s of the close request")

    def wait_for_end(self, after, limit=30):
        """The exit status once the program ends by itself after `after` (bounded wait)."""
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the program did not end after {after}")

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
