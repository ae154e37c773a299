#!/usr/bin/python3
"""Independent check of the grain cloud: the seeded scheduler, the seven draws of a launch, the
windows, the boundaries, pan and gain, re-implemented from their rules.

Usage: check_grain_cloud.py FOLDER

FOLDER holds files written by the synth-core tests (raw little-endian):
  setup.f64        output rate, sample rate, identity, grain capacity, memo capacity, value
                   cache size and mask, sample frames
  segments.f64     rows of 23: first frame, the 16 binary32 parameters, seed, window shape,
                   boundary mode, restart on note, freeze, rate; each in force from its frame
  controls.u64     per frame: gate, trigger, note-start request
  sample.f32       the sample's left then right channel; a read returns the frame at the
                   integer part of the position held inside the sample
  out.f32          the cloud's frames, left and right interleaved
  active.u64, dropped.u64, scan.f64
                   per frame: active grains after the frame, the dropped flag, scan position
  sine_grains.f32  one second of grains at rate 1.5 over a 1 kHz sine, read by the real
                   windowed-sinc reader
Prints one line per check and exits with status 1 when any fails.
"""
import math
import os
import sys

import numpy as np

failures = []


def check(ok, text):
    print(("ok    " if ok else "FAIL  ") + text)
    if not ok:
        failures.append(text)


def load(folder, name, dtype):
    return np.fromfile(os.path.join(folder, name), dtype=dtype)


FIELDS = ["from", "region_start", "region_end", "scan_position", "scan_rate", "density",
          "interval_spread", "duration", "duration_spread", "position_spread", "pitch_spread",
          "reverse_probability", "pan", "pan_spread", "gain_spread", "width", "skew", "seed",
          "shape", "boundary", "restart", "freeze", "rate"]


def unit_wrap(value):
    m = math.fmod(value, 1.0)
    if m < 0.0:
        m += 1.0
    return m if m < 1.0 else 0.0


def wrapped(value, period):
    if 0.0 <= value < period:
        return value
    m = math.fmod(value, period)
    return m + abs(period) if m < 0.0 else m


def clamp(value, low, high):
    return low if value < low else high if value > high else value


def window_values(length, shape, width, skew, edge, ages):
    t = ages / float(length - 1)
    u = np.where(t <= skew, t * 0.5 / skew, 0.5 + (t - skew) * 0.5 / (1.0 - skew))
    v = 2.0 * u - 1.0
    if shape == 0:
        s = np.sin(math.pi * u)
        w = s * s
    elif shape == 1:
        w = 1.0 - np.abs(v)
    elif shape == 2:
        x = v / width
        w = (np.exp(-0.5 * (x * x)) - edge) / (1.0 - edge)
    else:
        a = np.minimum(u, 1.0 - u)
        w = np.where(a >= width / 2.0, 1.0, 0.5 - 0.5 * np.cos(2.0 * math.pi * a / width))
    return np.where((ages == 0) | (ages >= length - 1), 0.0, w)


class Cloud:
    def __init__(self, setup, frames):
        self.rate = setup[0]
        self.rate_scale = setup[1] / setup[0]
        self.identity = int(setup[2])
        self.capacity = int(setup[3])
        self.n = int(setup[7])
        self.generator = self.identity if self.identity != 0 else 1
        self.last_seed = 0
        self.sum = 0.0
        self.compensation = 0.0
        self.threshold = 1.0
        self.offset = 0.0
        self.scan = 0.5
        self.started = False
        self.last_gate = False
        self.last_trigger = False
        self.voice_end = [0] * self.capacity  # the frame from which each voice is idle
        self.voice_grain = [None] * self.capacity
        self.grains = []

    def seeded(self):
        state = self.identity ^ self.last_seed
        return state if state != 0 else 1

    def draw_unit(self):
        x = self.generator
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.generator = x
        return x * (1.0 / 4294967296.0)

    def draw_signed(self):
        return 2.0 * self.draw_unit() - 1.0

    def kahan(self, value):
        y = value - self.compensation
        t = self.sum + y
        self.compensation = (t - self.sum) - y
        self.sum = t

    def spawn(self, p, frame):
        g = 1.0 + 0.75 * p["interval_spread"] * self.draw_signed()
        duration = clamp(p["duration"] * (1.0 + 0.75 * p["duration_spread"] * self.draw_signed()), 1.0, 2000.0)
        position = clamp(self.scan + p["position_spread"] * self.draw_signed(), 0.0, 1.0)
        ratio = 2.0 ** (p["pitch_spread"] * self.draw_signed() / 1200.0)
        if self.draw_unit() < p["reverse_probability"]:
            ratio = -ratio
        pan = clamp(p["pan"] + p["pan_spread"] * self.draw_signed(), -1.0, 1.0)
        gain_draw = self.draw_signed()
        voice = next((k for k in range(self.capacity) if self.voice_end[k] <= frame), None)
        if voice is None:
            return True, g
        gain = 10.0 ** (p["gain_spread"] * gain_draw / 20.0)
        s, e = clamp(p["region_start"], 0.0, 1.0), clamp(p["region_end"], 0.0, 1.0)
        start = min(math.floor(s * self.n), self.n - 1)
        end_raw = math.floor(e * self.n)
        end = min(end_raw, self.n) if end_raw > start else start + 1
        start, end = float(start), float(end)
        boundary = int(p["boundary"])
        period = 0.0
        if boundary == 0:
            bound = end - 1.0
        elif boundary == 1:
            bound = end - start
        else:
            bound = end - start - 1.0
            period = 2.0 * (end - start - 1.0)
        origin = start + position * (end - start - 1.0)
        length = int(max(2.0, math.ceil(duration * self.rate / 1000.0)))
        width = p["width"]
        grain = dict(first=frame, length=length, end=frame + length, boundary=boundary,
                     start=start, bound=bound, period=period, position=origin,
                     travel=origin - start, ratio=ratio, gain=gain,
                     pan_left=math.sqrt(1.0 - pan), pan_right=math.sqrt(1.0 + pan),
                     shape=int(p["shape"]), width=width, skew=p["skew"],
                     edge=math.exp(-0.5 / (width * width)))
        self.grains.append(grain)
        self.voice_end[voice] = frame + length
        self.voice_grain[voice] = grain
        return False, g

    def restart(self, frame):
        for k in range(self.capacity):
            if self.voice_end[k] > frame:
                self.voice_grain[k]["end"] = frame
                self.voice_end[k] = frame


def advance(grain, position, travel, d):
    boundary = grain["boundary"]
    if boundary == 0:
        return min(grain["bound"], max(grain["start"], position + d)), travel
    if boundary == 1:
        return grain["start"] + wrapped(position + d - grain["start"], grain["bound"]), travel
    if grain["bound"] != 0.0:
        travel = wrapped(travel + d, grain["period"])
        span = grain["bound"]
        return grain["start"] + (travel if travel <= span else grain["period"] - travel), travel
    return grain["start"], travel


def simulate(folder):
    setup = load(folder, "setup.f64", "<f8")
    rows = load(folder, "segments.f64", "<f8").reshape(-1, len(FIELDS))
    controls = load(folder, "controls.u64", "<u8").reshape(-1, 3)
    sample = load(folder, "sample.f32", "<f4").astype(np.float64)
    frames = controls.shape[0]
    cloud = Cloud(setup, frames)
    left_channel, right_channel = sample[:cloud.n], sample[cloud.n:]
    segments = [dict(zip(FIELDS, row)) for row in rows]
    grain_rates = np.zeros(frames)
    dropped = np.zeros(frames, dtype=np.uint64)
    scan = np.zeros(frames)
    segment = 0
    for f in range(frames):
        while segment + 1 < len(segments) and segments[segment + 1]["from"] <= f:
            segment += 1
        p = segments[segment]
        gate, trigger, request = (bool(x) for x in controls[f])
        seed = int(p["seed"])
        if seed != cloud.last_seed:
            cloud.last_seed = seed
            cloud.generator = cloud.seeded()
        note = request or (gate and not cloud.last_gate)
        rising = trigger and not cloud.last_trigger
        cloud.last_gate, cloud.last_trigger = gate, trigger
        freeze = p["freeze"] != 0.0
        if note and p["restart"] != 0.0:
            cloud.restart(f)
            cloud.generator = cloud.seeded()
            cloud.sum = cloud.compensation = 0.0
            cloud.threshold = 1.0
            cloud.offset = 0.0
            cloud.scan = p["scan_position"]
            cloud.started = True
        elif not (freeze and cloud.started):
            cloud.scan = p["scan_position"]
            if cloud.offset != 0.0:
                cloud.scan = cloud.scan + unit_wrap(cloud.offset)
            cloud.started = True
        if rising or (note and p["density"] > 0.0):
            was_dropped, g = cloud.spawn(p, f)
            dropped[f] = was_dropped
            cloud.sum = cloud.compensation = 0.0
            cloud.threshold = g
        elif gate:
            cloud.kahan(p["density"] / cloud.rate)
            if cloud.sum >= cloud.threshold:
                cloud.kahan(-cloud.threshold)
                was_dropped, g = cloud.spawn(p, f)
                dropped[f] = was_dropped
                cloud.threshold = g
        if not freeze:
            cloud.offset = unit_wrap(cloud.offset + p["scan_rate"] / cloud.rate)
        grain_rates[f] = clamp(p["rate"], -1e6, 1e6) * cloud.rate_scale
        scan[f] = cloud.scan

    out = np.zeros((frames, 2))
    active = np.zeros(frames + 1, dtype=np.int64)
    for grain in cloud.grains:
        first = grain["first"]
        count = min(grain["end"], frames) - first
        positions = np.empty(count)
        position, travel = grain["position"], grain["travel"]
        ratio = grain["ratio"]
        for i in range(count):
            positions[i] = position
            position, travel = advance(grain, position, travel, grain_rates[first + i] * ratio)
        index = np.floor(np.clip(positions, 0.0, cloud.n - 1.0)).astype(np.int64)
        w = window_values(grain["length"], grain["shape"], grain["width"], grain["skew"],
                          grain["edge"], np.arange(count, dtype=np.float64))
        out[first:first + count, 0] += grain["pan_left"] * w * grain["gain"] * left_channel[index]
        out[first:first + count, 1] += grain["pan_right"] * w * grain["gain"] * right_channel[index]
        # Active after each frame it rendered but its last, when it ended by itself.
        ended = grain["end"] == first + grain["length"] and grain["end"] <= frames
        last = first + count - 1 if ended else first + count
        active[first] += 1
        active[last] -= 1
    return out, np.cumsum(active)[:frames], dropped, scan, len(cloud.grains)


def main():
    folder = sys.argv[1]
    out, active, dropped, scan, launched = simulate(folder)
    got = load(folder, "out.f32", "<f4").astype(np.float64).reshape(-1, 2)
    peak = np.max(np.abs(got))
    error = np.max(np.abs(got - out))
    check(peak > 0.1, "the cloud sounds (peak %.3f, %d grains launched)" % (peak, launched))
    check(error <= 1e-6 * peak, "output agrees within 1e-6 of the peak (worst %.2e)" % (error / peak))
    got_active = load(folder, "active.u64", "<u8").astype(np.int64)
    check(np.array_equal(got_active, active), "active grain counts agree on every frame (max %d)" % active.max())
    got_dropped = load(folder, "dropped.u64", "<u8")
    check(np.array_equal(got_dropped, dropped) and dropped.sum() > 0,
          "dropped flags agree on every frame (%d drops)" % int(dropped.sum()))
    got_scan = load(folder, "scan.f64", "<f8")
    check(np.array_equal(got_scan.view(np.uint64), scan.view(np.uint64)), "scan positions agree bit for bit")

    grains = load(folder, "sine_grains.f32", "<f4").astype(np.float64)
    spectrum = np.abs(np.fft.rfft(grains * np.hanning(grains.size)))
    peak_hz = np.argmax(spectrum) * 48000.0 / grains.size
    # Each grain is a windowed stretch of 1.5 kHz: its spectrum a few tens of hertz wide.
    near = (np.abs(np.arange(spectrum.size) * 48000.0 / grains.size - 1000.0) <= 50.0)
    above = 20.0 * np.log10(spectrum.max() / spectrum[near].max())
    check(abs(peak_hz - 1500.0) <= 20.0 and above >= 40.0,
          "grains at rate 1.5 over a 1 kHz sine peak at %.1f Hz, 1 kHz %.0f dB down" % (peak_hz, above))
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
