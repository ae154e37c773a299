#!/usr/bin/python3
"""Checks the modular vocabulary written by modular_vocabulary_dump against its rules.

Usage: check_modular_vocabulary.py DUMP_PROGRAM

Recomputes, from the Debug names alone, every JSON name (and that they are unique), the
index bounds of the indexed families, the slot count of every catalog from its count
formula, every indexed slot from the closed form of its kind, the count-dependent ranges,
and the unit, scale, default and smoothing rules. Any difference fails.
"""

import re
import struct
import subprocess
import sys

# Indexed families: first tag, last tag, bound.
FAMILIES = [
    (171, 184, 64),  # partial keys
    (185, 190, 16),  # unison oscillator keys
    (191, 193, 64),  # segment keys
    (194, 194, 16),  # channel gain
    (195, 200, 32),  # stage keys
    (201, 206, 32),  # trigger keys
    (207, 212, 32),  # capture keys
]
TAG_COUNT = 213

# Kinds whose catalog is selected by a count: (valid counts, head slots, lane slots,
# first lane tag, one table cut to length).
COUNTED = {
    "Unison": (range(1, 17), 11, 6, 185, True),
    "Additive": (range(1, 65), 7, 14, 171, True),
    "SampleHoldBank": (range(1, 33), 1, 6, 207, True),
    "TriggerDelay": (range(1, 33), 2, 6, 201, True),
    "SequentialSwitch": (range(1, 17), 8, 1, 194, False),
    "ControlSequencer": (range(1, 33), 14, 6, 195, False),
    "FunctionGenerator": (range(1, 65), 10, 3, 191, False),
    "SpectralMorph": (range(1, 65), 11, 14, 171, True),
}
# Slot counts of the kinds with one catalog (the comb and the slew per mode).
FIXED = {
    "Performance": 0, "Oscillator": 7, "SyncOscillator": 15, "MultiWaveOscillator": 15,
    "Wavefolder": 7, "CombResonator": 9, "FmOperator": 7, "Wavetable": 8, "Lfo": 4,
    "Envelope": 5, "Filter": 3, "StateVariableFilter": 8, "LadderFilter": 8, "FilterBank": 34,
    "Mixer": 4, "Vca": 3, "Math": 2, "Noise": 1, "ColoredNoise": 8, "PhysicalNoise": 8,
    "SampleHold": 0, "Slew": 6, "StepSequencer": 35, "MusicalClock": 3, "UnitDelay": 0,
    "Constant": 1, "Output": 2, "ContourEnvelope": 11, "SamplePlayer": 15, "Granular": 27,
}
# The count-dependent slots: (key, minimum, maximum, default) as functions of the count n;
# None leaves the default to the table.
FOLLOW_COUNT = {
    "SequentialSwitch": [("Length", 1, lambda n: n, lambda n: n),
                         ("InitialStep", 0, lambda n: n - 1, lambda n: 0)],
    "ControlSequencer": [("Length", 1, lambda n: n, lambda n: n),
                         ("InitialStep", 0, lambda n: n - 1, lambda n: 0)],
    "FunctionGenerator": [("LoopStart", 0, lambda n: n - 1, lambda n: 0),
                          ("LoopEnd", 0, lambda n: n - 1, lambda n: n - 1),
                          ("SustainPoint", 0, lambda n: n, lambda n: 0),
                          ("ReleaseStart", 0, lambda n: n, lambda n: n - 1)],
}
CHOICE_UNIT = 7
STEPPED_SCALE = 2
POSITIVE_SCALE = 1

failures = []


def fail(text):
    failures.append(text)


def snake(name):
    return re.sub(r"(?<!^)([A-Z])", r"_\1", name).lower()


def family_bound(tag):
    for first, last, bound in FAMILIES:
        if first <= tag <= last:
            return bound
    return 0


def family_prefix(name):
    stem = name[:-2] if name in ("TriggerDelayMs", "TriggerWidthMs") else name
    return snake(stem) + "_"


def binary32(text):
    """The binary32 value the text names (the dump writes the shortest such text)."""
    value = float(text)
    if value != value or abs(value) == float("inf"):
        fail(f"{text} is not a finite value")
        return 0.0
    return struct.unpack("<f", struct.pack("<f", value))[0]


def check_keys(rows):
    if [int(r[1]) for r in rows] != list(range(TAG_COUNT)):
        fail("key tags are not 0..212 in order")
    names = {}
    all_json = []
    for _, tag, debug, first, last, bound, refused in rows:
        tag, bound = int(tag), int(bound)
        names[debug] = tag
        expected_bound = family_bound(tag)
        if bound != expected_bound:
            fail(f"{debug}: bound {bound}, expected {expected_bound}")
        if expected_bound == 0:
            expected = [snake(debug), snake(debug)]
            all_json.append(snake(debug))
            if refused != "0":
                fail(f"{debug}: a plain key is refused")
        else:
            prefix = family_prefix(debug)
            expected = [prefix + "1", prefix + str(expected_bound)]
            all_json.extend(prefix + str(n) for n in range(1, expected_bound + 1))
            if refused != "1":
                fail(f"{debug}: index {expected_bound} is not refused")
        if [first, last] != expected:
            fail(f"{debug}: JSON names {first}, {last}; expected {expected}")
    if len(set(all_json)) != len(all_json):
        fail("JSON names are not unique")
    if len(names) != TAG_COUNT:
        fail("Debug names are not unique")
    return names


def check_kinds(rows):
    if [int(r[1]) for r in rows] != list(range(38)):
        fail("kind tags are not 0..37 in order")
    for _, tag, debug, type_name in rows:
        if type_name != snake(debug):
            fail(f"kind {debug}: type name {type_name}")
    return [r[2] for r in rows]


def check_slot_rules(kind, selector, slot, s):
    key, index, minimum, maximum, default, smoothing, unit, scale = s[:8]
    where = f"{kind}({selector}) slot {slot} {key}"
    if not minimum <= default <= maximum:
        fail(f"{where}: default {default} outside {minimum}..{maximum}")
    if smoothing not in (0.0, 5.0, 10.0):
        fail(f"{where}: smoothing {smoothing}")
    if (unit == CHOICE_UNIT) != (scale == STEPPED_SCALE):
        fail(f"{where}: unit {unit} with scale {scale}")
    if scale == POSITIVE_SCALE and not minimum > 0:
        fail(f"{where}: positive scale with minimum {minimum}")
    if scale not in (0, 1, 2) or not 0 <= unit <= 11:
        fail(f"{where}: unit {unit}, scale {scale}")


def check_catalogs(sizes, slots, tags):
    for (kind, selector), size in sizes.items():
        got = slots.get((kind, selector), [])
        if len(got) != size:
            fail(f"{kind}({selector}): {len(got)} slot lines for size {size}")
        for slot, s in enumerate(got):
            check_slot_rules(kind, selector, slot, s)
        if kind in COUNTED:
            counts, head, lane, first_tag, _ = COUNTED[kind]
            expected = head + lane * selector if selector in counts else 0
        else:
            expected = FIXED[kind]
        if size != expected:
            fail(f"{kind}({selector}): {size} slots, expected {expected}")
        if kind in COUNTED and size:
            for slot, s in enumerate(got):
                tag = tags[s[0]]
                if slot < head:
                    if family_bound(tag) or s[1] != 0:
                        fail(f"{kind}({selector}) slot {slot}: indexed key in the head")
                    continue
                lane_index, offset = divmod(slot - head, lane)
                if (tag, s[1]) != (first_tag + offset, lane_index):
                    fail(f"{kind}({selector}) slot {slot}: {s[0]}({s[1]}) is not the closed form")
        keys = [(s[0], s[1] if family_bound(tags[s[0]]) else 0) for s in got]
        if len(set(keys)) != len(keys):
            fail(f"{kind}({selector}): repeated key")


def without_index(s):
    return s[:1] + s[2:]


def check_counts(slots):
    for kind, (counts, head, lane, _, cut) in COUNTED.items():
        largest = slots[(kind, max(counts))]
        first_lane = largest[head:head + lane]
        for n in counts:
            table = slots[(kind, n)]
            if cut and table != largest[:len(table)]:
                fail(f"{kind}({n}) is not a prefix of the largest catalog")
            follow = {entry[0]: entry for entry in FOLLOW_COUNT.get(kind, [])}
            for slot in range(head):
                s = table[slot]
                if s[0] in follow:
                    _, lo, hi, default = follow[s[0]]
                    if (s[2], s[3], s[4]) != (lo, hi(n), default(n)):
                        fail(f"{kind}({n}) {s[0]}: {s[2]}..{s[3]} default {s[4]}")
                elif s != largest[slot]:
                    fail(f"{kind}({n}) slot {slot} differs between counts")
            for slot in range(head, len(table)):
                i, offset = divmod(slot - head, lane)
                s, model = table[slot], first_lane[offset]
                if kind == "Additive" and s[0] == "PartialRatio":
                    if s[4] != i + 1:
                        fail(f"Additive PartialRatio({i}) default {s[4]}")
                    s, model = s[:4] + s[5:], model[:4] + model[5:]
                elif kind == "Additive" and s[0] == "PartialLevel":
                    if s[4] != (1.0 if i == 0 else 0.0):
                        fail(f"Additive PartialLevel({i}) default {s[4]}")
                    s, model = s[:4] + s[5:], model[:4] + model[5:]
                if without_index(s) != without_index(model):
                    fail(f"{kind}({n}) slot {slot}: lane {i} differs from lane 0")


def check_modes(slots):
    feedback, decay_pos, decay_neg = (slots[("CombResonator", m)] for m in (0, 1, 2))
    if decay_pos != decay_neg:
        fail("the two comb decay modes differ")
    if feedback[3][0] != "Feedback" or decay_pos[3][0] != "ResonanceDecay":
        fail("comb slot 3 does not follow the mode")
    if feedback[:3] + feedback[4:] != decay_pos[:3] + decay_pos[4:]:
        fail("comb modes differ outside slot 3")
    linear, exponential = slots[("Slew", 0)], slots[("Slew", 1)]
    if [s[0] for s in linear[:2]] != ["RiseRate", "FallRate"] or \
       [s[0] for s in exponential[:2]] != ["RiseTime", "FallTime"] or linear[2:] != exponential[2:]:
        fail("slew slots 0 and 1 do not follow the mode")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    output = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    keys, kinds, sizes, slots = [], [], {}, {}
    for line in output.splitlines():
        fields = line.split("\t")
        if fields[0] == "key":
            keys.append(fields)
        elif fields[0] == "kind":
            kinds.append(fields)
        elif fields[0] == "catalog":
            sizes[(fields[1], int(fields[2]))] = int(fields[3])
        elif fields[0] == "slot":
            kind, selector, slot = fields[1], int(fields[2]), int(fields[3])
            values = (fields[4], int(fields[5])) + tuple(binary32(x) for x in fields[6:10]) + \
                (int(fields[10]), int(fields[11]), fields[12])
            table = slots.setdefault((kind, selector), [])
            if slot != len(table):
                fail(f"{kind}({selector}): slot {slot} out of order")
            table.append(values)
        else:
            fail(f"unknown line: {line}")
    tags = check_keys(keys)
    kind_names = check_kinds(kinds)
    if sorted(kind_names) != sorted(list(COUNTED) + list(FIXED)):
        fail("the kinds are not the expected 38")
    for (kind, _), _ in sizes.items():
        if kind not in kind_names:
            fail(f"catalog of unknown kind {kind}")
    for s in (s for table in slots.values() for s in table):
        if s[0] not in tags:
            fail(f"unknown key {s[0]}")
    if not failures:
        check_catalogs(sizes, slots, tags)
        check_counts(slots)
        check_modes(slots)
    for text in failures[:50]:
        print("check_modular_vocabulary:", text, file=sys.stderr)
    if failures:
        print(f"check_modular_vocabulary: {len(failures)} differences", file=sys.stderr)
        return 1
    print(f"check_modular_vocabulary: {len(keys)} keys, {len(sizes)} catalogs, "
          f"{sum(len(t) for t in slots.values())} slots agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
