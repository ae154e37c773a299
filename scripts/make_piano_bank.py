#!/usr/bin/python3
"""Makes the development checkout's piano sample bank from Debian's MuseScore General font.

Renders the acoustic grand piano (program 0) of `musescore-general-soundfont-lossless`
(MuseScore_General_Full.sf2, MIT; its piano is the public-domain Splendid Grand, recorded at
several velocities) note by note with Debian's `fluidsynth` (reverb and chorus off) and writes
the program's bank format into target/model-assets/quillon/salamander-grand-v3 (the folder
name the bank search looks for): the manifest "quillon.bank.v1.json" and 16-bit FLAC samples
under "bank/", with the font's licence beside them. The font was chosen by measuring the
candidates (scripts/measure_sound.py fonts): Debian's General MIDI font (`fluid-soundfont-gm`)
plays every velocity with one spectrum, while this font's piano brightens with the velocity
(C4: 8 partials above -60 dB at velocity 20, 16 at 80, 27 at 127) and rings longer (C2: T60
about 20 s). The lossless font loads in a fraction of the time the Vorbis-compressed one
(`musescore-general-soundfont`, the same samples) takes to decode.

- Sustain samples: every third key from A0 (21) to C8 (108), at five velocities, each
  covering its key and the keys either side, held for as long as the note rings (cut where it
  stays 72 dB under its peak) and then released, so that a held note sounds until the key
  goes up. Every layer is stored at the level it has at velocity 127 (the font's velocity
  attenuation undone, (127 / v)^2), so the piano's own velocity tracking (amp_veltrack 100,
  gain v^2) gives back the font's loudness curve while each layer keeps the timbre of the
  velocity it was played at.
- The font has no key-release or pedal recordings. The bank format asks for release,
  resonance and pedal samples, so the release samples are the font's own release of each
  sampled key (the sound after the key goes up), played quietly under the note's release;
  the resonance layers play the same files an octave apart, quieter still; the pedal
  samples are the font's softest bass drum, a dull thump.

Quick when the bank is already there (a stamp names the font and this script's version);
does nothing, successfully, when fluidsynth or the font is missing: the program then plays
its modelled piano. Nothing is downloaded. Usage: make_piano_bank.py [--force] [--out DIR]
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

# numpy is imported by make_bank only, so that the quick check stays quick.
np = None

FONT = Path("/usr/share/sounds/sf2/MuseScore_General_Full.sf2")
FONT_COPYRIGHT = Path("/usr/share/doc/musescore-general-soundfont-lossless/copyright")
FLUIDSYNTH = "fluidsynth"
SOX = "sox"
GENERATOR = "make_piano_bank 3"  # changes whenever the bank this script makes changes
RATE = 48000
ROOTS = list(range(21, 109, 3))  # every third key of the 88, A0 .. C8
# Played velocity and the range of playback velocities the layer covers. The ranges follow
# the velocities that score playback hands the piano: the written dynamics (pp 40, p 52,
# mf 80, f 96, ff 112) after its shaping, which softens low notes to 0.78 and inner ones to
# 0.88 and lifts a lone melody note to 1.1 (within 0.18..=0.96): pp plays the first two
# layers, mf the second to the fourth, ff the fourth and fifth, so that every layer is heard
# between pp and ff and a note brightens with its dynamic.
LAYERS = [(30, 1, 42), (54, 43, 64), (76, 65, 86), (98, 87, 106), (120, 107, 127)]
RELEASE_VELOCITY = 80
GAP_SECONDS = 0.5
BANK_FOLDER = "salamander-grand-v3"
PROGRAM = "grand"
DOCUMENT = "musescore-general-grand"
TOP_PEAK = 0.89  # the loudest stored sample's peak
RING_FLOOR_DB = -72.0  # a sustain sample ends where it stays this far under its peak


def hold_seconds(key):
    """How long a sustain sample holds its key: as long as the font's note rings above
    RING_FLOOR_DB, at most 36 s."""
    return min(max(40.0 - 0.4 * (key - 21), 6.0), 36.0)


def release_tail_seconds(key):
    return 1.6


# ---- A small Standard MIDI File writer (format 0, 1000 ticks per second).

def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, events):
    """events: (seconds, bytes) in time order."""
    track = bytearray()
    # 500000 us per quarter and 500 ticks per quarter: one tick is one millisecond.
    track += vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big")
    last = 0
    for seconds, message in events:
        tick = int(round(seconds * 1000.0))
        track += vlq(tick - last) + message
        last = tick
    track += vlq(1000) + b"\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 500)
    Path(path).write_bytes(header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


# ---- Rendering.

class Job:
    """Notes rendered in one fluidsynth run, each in a slot of its own."""

    def __init__(self):
        self.notes = []  # (name, channel, key, velocity, start, hold, keep_from, length)
        self.end = 0.5

    def add(self, name, channel, key, velocity, hold, keep_from, length):
        start = self.end
        self.notes.append((name, channel, key, velocity, start, hold, keep_from, length))
        self.end = start + max(hold, keep_from) + length + GAP_SECONDS


def render_job(job, work):
    events = [(0.0, bytes([0xC0, 0])), (0.0, bytes([0xC9, 0]))]
    for _, channel, key, velocity, start, hold, _, _ in job.notes:
        events.append((start, bytes([0x90 | channel, key, velocity])))
        events.append((start + hold, bytes([0x80 | channel, key, 0])))
    events.sort(key=lambda e: e[0])
    midi = work / f"job-{id(job)}.mid"
    wav = work / f"job-{id(job)}.wav"
    write_midi(midi, events)
    # Only the samples the notes use are loaded, and none is locked into memory.
    subprocess.run([FLUIDSYNTH, "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "1.0",
                    "-r", str(RATE), "-O", "float", "-T", "wav", "-z", "4096",
                    "-o", "synth.dynamic-sample-loading=1", "-o", "synth.lock-memory=0",
                    "-F", str(wav), str(FONT), str(midi)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    audio = read_float_wav(wav)
    wav.unlink()
    midi.unlink()
    slices = {}
    for name, _, _, _, start, hold, keep_from, length in job.notes:
        begin = int(round((start + keep_from) * RATE))
        slices[name] = audio[begin:begin + int(round(length * RATE))].astype(np.float64)
    return slices


def read_float_wav(path):
    """A 32-bit float WAV from fluidsynth as an array of frames x channels."""
    data = Path(path).read_bytes()
    position = 12
    channels = 2
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif chunk == b"data":
            return np.frombuffer(body, dtype="<f4").reshape(-1, channels)
        position += 8 + size + (size & 1)
    raise RuntimeError(f"no audio in {path}")


# ---- Shaping the slices into samples.

def onset_trimmed(x, threshold=1e-4):
    """Starts the sample just before its first sound (fluidsynth starts notes on its own
    64-frame grid)."""
    loud = np.nonzero(np.max(np.abs(x[:RATE]), axis=1) > threshold)[0]
    if loud.size == 0:
        return x[:0]
    return x[max(int(loud[0]) - 8, 0):]


def end_trimmed(x, floor_db=-66.0, fade_seconds=0.08):
    """Cuts the sample where its 10 ms level stays below floor_db of its peak for good, with
    a short fade to zero."""
    peak = float(np.max(np.abs(x))) if x.size else 0.0
    if peak <= 0.0:
        return x[:0]
    hop = RATE // 100
    frames = x.shape[0] // hop
    levels = np.sqrt(np.mean(x[:frames * hop].reshape(frames, hop, -1) ** 2, axis=(1, 2)))
    above = np.nonzero(levels > peak * 10 ** (floor_db / 20))[0]
    end = min(x.shape[0], (int(above[-1]) + 2) * hop) if above.size else hop
    x = x[:end].copy()
    fade = min(int(fade_seconds * RATE), x.shape[0])
    x[x.shape[0] - fade:] *= np.linspace(1.0, 0.0, fade)[:, None]
    return x


def faded_in(x, seconds=0.004):
    n = min(int(seconds * RATE), x.shape[0])
    x = x.copy()
    x[:n] *= (np.arange(n) / max(n, 1))[:, None]
    return x


def to_int16(x):
    return np.clip(np.round(x * 32767.0), -32767, 32767).astype("<i2")


def write_flac16(path, x, work):
    """The sample as 16-bit FLAC (sox encodes it from a 16-bit WAV); its frame count."""
    wav = Path(work) / (Path(path).stem + f"-{id(x)}.wav")
    frames = write_wav16(wav, x)
    try:
        subprocess.run([SOX, "-q", str(wav), str(path)], check=True, stdout=subprocess.DEVNULL)
    finally:
        wav.unlink()
    return frames


def write_wav16(path, x):
    frames = to_int16(x)
    channels = frames.shape[1]
    body = frames.tobytes()
    header = (b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE" + b"fmt " +
              struct.pack("<IHHIIHH", 16, 1, channels, RATE, RATE * channels * 2, channels * 2, 16) +
              b"data" + struct.pack("<I", len(body)))
    Path(path).write_bytes(header + body)
    return frames.shape[0]


# ---- The bank.

def sample_plan():
    """One job per sampled key (its sustain layers and its release), and one for the pedal."""
    jobs = []
    for key in ROOTS:
        job = Job()
        hold = hold_seconds(key)
        for velocity, *_ in LAYERS:
            job.add(f"sustain/k{key:03d}-v{velocity:03d}", 0, key, velocity, hold, 0.0,
                    hold + 1.5)
        # The key's release: held briefly, kept from the moment it goes up.
        job.add(f"release/k{key:03d}", 0, key, RELEASE_VELOCITY, 0.4, 0.4,
                release_tail_seconds(key))
        jobs.append(job)
    jobs[-1].add("pedal/thump", 9, 35, 24, 0.3, 0.0, 1.0)
    # The longest first, so that the last to finish is short.
    return sorted(jobs, key=lambda j: -j.end)


def sustain_scale(work, threads):
    """The gain that brings the loudest stored sustain sample's peak to TOP_PEAK: the loudest
    layer of every key, its first second (where its peak is), as the full samples store it."""
    velocity = max(v for v, *_ in LAYERS)
    jobs = []
    for i in range(0, len(ROOTS), 8):
        job = Job()
        for key in ROOTS[i:i + 8]:
            job.add(f"k{key:03d}", 0, key, velocity, 1.0, 0.0, 1.0)
        jobs.append(job)
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        peak = max(float(np.max(np.abs(x))) for slices in pool.map(lambda j: render_job(j, work),
                                                                   jobs)
                   for x in slices.values())
    return TOP_PEAK / (peak * (127.0 / velocity) ** 2)


def shaped(name, x, scale):
    """A rendered slice as the bank stores it."""
    if name.startswith("sustain/"):
        velocity = int(name[-3:])
        return end_trimmed(onset_trimmed(x), floor_db=RING_FLOOR_DB) * \
            ((127.0 / velocity) ** 2 * scale)
    if name.startswith("release/"):
        return end_trimmed(faded_in(x), floor_db=-60.0) * scale
    x = end_trimmed(onset_trimmed(x), floor_db=-60.0)
    return x * (TOP_PEAK / float(np.max(np.abs(x))))


def make_bank(out_folder):
    global np
    import numpy
    np = numpy
    work = Path(tempfile.mkdtemp(prefix=".piano-bank-", dir=out_folder.parent))
    threads = max(1, len(os.sched_getaffinity(0)))
    try:
        bank = work / BANK_FOLDER
        scale = sustain_scale(work, threads)

        def make_job(job):
            """Renders a job and writes its samples; each one's file record."""
            records = {}
            for name, x in render_job(job, work).items():
                x = shaped(name, x, scale)
                path = bank / "bank" / (name + ".flac")
                path.parent.mkdir(parents=True, exist_ok=True)
                frames = write_flac16(path, x, work)
                records[name] = {"path": name + ".flac", "bytes": path.stat().st_size,
                                 "sampleRate": RATE, "channels": int(x.shape[1]),
                                 "frames": frames}
            return records

        # Each job's audio is let go once its samples are written, so the memory held is a
        # few keys' worth, not the bank's.
        records = {}
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            for done in pool.map(make_job, sample_plan()):
                records.update(done)
        files = [records[name] for name in sorted(records)]
        regions = []

        def region(category, sample, key_range, velocity, opcodes):
            regions.append({"index": len(regions), "program": PROGRAM, "document": DOCUMENT,
                            "category": category, "sample": sample + ".flac",
                            "keyRange": key_range, "velocity": velocity, "opcodes": opcodes})

        for i, key in enumerate(ROOTS):
            low = 0 if i == 0 else key - 1
            high = 127 if i == len(ROOTS) - 1 else key + 1
            key_range = {"low": low, "high": high, "root": key}
            for velocity, v_low, v_high in LAYERS:
                region("sustain", f"sustain/k{key:03d}-v{velocity:03d}", key_range,
                       {"low": v_low, "high": v_high}, {"amp_veltrack": "100"})
            region("release", f"release/k{key:03d}", key_range, {"low": 1, "high": 127},
                   {"volume": "-20", "amp_veltrack": "100", "rt_decay": "6"})
        for i, key in enumerate(ROOTS):
            # The strings an octave away answer the key's release, faintly.
            source = min(ROOTS, key=lambda r: abs(r - (key + 12)))
            low = 0 if i == 0 else key - 1
            high = 127 if i == len(ROOTS) - 1 else key + 1
            region("resonance", f"release/k{source:03d}",
                   {"low": low, "high": high, "root": source - 12}, {"low": 1, "high": 127},
                   {"volume": "-34", "amp_veltrack": "100", "rt_decay": "10"})
        region("pedal", "pedal/thump", None, {"low": 0, "high": 127},
               {"on_locc64": "126", "volume": "-30"})
        region("pedal", "pedal/thump", None, {"low": 0, "high": 127},
               {"on_locc64": "0", "volume": "-36"})

        manifest = {
            "schema": "quillon.bank.v1",
            "bank": {"id": "salamander-grand-v3", "version": "3", "defaultProgram": PROGRAM},
            "programs": [{"id": PROGRAM, "document": DOCUMENT, "default": True}],
            "files": files,
            "regions": regions,
        }
        (bank / "quillon.bank.v1.json").write_text(json.dumps(manifest, indent=1) + "\n")
        if FONT_COPYRIGHT.exists():
            shutil.copyfile(FONT_COPYRIGHT, bank / "FONT-COPYRIGHT")
        (bank / "STAMP").write_text(stamp_text())
        if out_folder.exists():
            shutil.rmtree(out_folder)
        bank.rename(out_folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def stamp_text():
    info = FONT.stat()
    return f"{GENERATOR}\n{FONT} {info.st_size} {int(info.st_mtime)}\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--force", action="store_true", help="make the bank even when it is there")
    parser.add_argument("--out", help="the bank folder (default: the checkout's)")
    args = parser.parse_args()
    root = Path(__file__).resolve().parent.parent
    out = Path(args.out) if args.out else root / "target/model-assets/quillon" / BANK_FOLDER
    if shutil.which(FLUIDSYNTH) is None or shutil.which(SOX) is None or not FONT.exists():
        print("make_piano_bank: fluidsynth, sox or the MuseScore General font is missing; "
              "the piano plays its modelled voices", file=sys.stderr)
        return 0
    stamp = out / "STAMP"
    if not args.force and (out / "quillon.bank.v1.json").is_file() and stamp.is_file() and \
            stamp.read_text() == stamp_text():
        return 0
    out.parent.mkdir(parents=True, exist_ok=True)
    print(f"make_piano_bank: rendering the piano bank into {out}", file=sys.stderr)
    make_bank(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
