#!/usr/bin/python3
"""Training data for the context model: the engine's own tokens of labelled pages.

    context_data.py --data DATA --engraver musescore|kestro --seeds FIRST:END [--jobs N]
                    [--models DIR] [--runtime DIR] [--tool ...]

For every page of DATA/<engraver>/<seed>/ (page.png and photo.jpg) the tool's `tokens`
command reads the page as the engine's first pass does (page intake, staff finding, the
shipped detector, system grouping, token building) and writes tokens-page.json and
tokens-photo.json next to it: per system, per token, the values of the context model's 18
inputs, the token's kind, and for a note or rest its box on the source page. The model is
thus trained on what the detector really reads, misses and confusions included.

The module also holds what training and scoring share: the labels of a page's tokens (from
labels.json and the source score) and the windows the engine runs the model on.
"""
import argparse
import json
import os
import subprocess
import sys
from multiprocessing import Pool

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import labels as vocab  # noqa: E402
from musicxml_events import read_events  # noqa: E402
from score import DEFAULT_MODELS, DEFAULT_RUNTIME, DEFAULT_TOOL  # noqa: E402

MEASURE, NOTE_OR_REST, OTHER = 0, 1, 2
VARIANTS = {"page": ("page.png", "tokens-page.json"), "photo": ("photo.jpg", "tokens-photo.json")}

CLEF_CLASSES = [
    "clef_G2", "clef_F4", "clef_C3", "clef_C4", "clef_C1", "clef_C2", "clef_C5", "clef_G1", "clef_F3",
    "clef_F5", "clef_G2_8b", "clef_G2_8a", "clef_G2_15b", "clef_G2_15a", "clef_F4_8b", "clef_F4_8a",
    "clef_F4_15b", "clef_F4_15a", "perc", "other", "",
]
TIME_CLASSES = [
    (2, 2), (3, 2), (4, 2), (2, 4), (3, 4), (4, 4), (5, 4), (6, 4), (7, 4), (3, 8), (5, 8), (6, 8),
    (7, 8), (9, 8), (12, 8), (1, 4), (1, 8), (2, 8), (4, 8), (8, 8), (9, 4), (12, 16),
]
NO_TIME = 22
NO_KEY = 15
# Heads and their widths, in the order the engine reads them.
HEADS = [
    ("clef", 21), ("time", 24), ("key", 16), ("cls", len(vocab.CLASSES)), ("voice", 4),
    ("onset_beat", 16), ("onset_frac", 48), ("chord", 1), ("tie", 1), ("tup", 8), ("dots", 4),
]
IGNORE = -1


# ---- Dumping the tokens ----

def dump_batch(job):
    tool, models, runtime, pairs = job
    command = [tool, "tokens", models, runtime]
    for page, out in pairs:
        command += [page, out]
    run = subprocess.run(command, capture_output=True, text=True, timeout=3600, check=False)
    return len(pairs), run.returncode, run.stderr.strip()[-300:]


# ---- Labels ----

def label_of_box(labels, box):
    """The note or rest label whose box holds the centre of `box` within half its size,
    the nearest of them; None when there is none."""
    cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
    best, best_d = None, None
    for label in labels:
        if "event" not in label:
            continue
        lb = label["box"]
        lx, ly = (lb[0] + lb[2]) / 2, (lb[1] + lb[3]) / 2
        w, h = lb[2] - lb[0], lb[3] - lb[1]
        if abs(lx - cx) <= 0.5 * w and abs(ly - cy) <= 0.5 * h:
            d = (lx - cx) ** 2 + (ly - cy) ** 2
            if best is None or d < best_d:
                best, best_d = label, d
    return best


def chord_members(score):
    """Indices of the notes that belong to a chord (its first note included)."""
    members = set()
    events = score.events
    for i, ev in enumerate(events):
        if ev.chord:
            members.add(i)
            j = i - 1
            while j >= 0 and events[j].chord:
                j -= 1
            if j >= 0:
                members.add(j)
    return members


def measure_of_tokens(tokens, note_events):
    """Per measure token (by its index in `tokens`), the written measure it stands for; a
    measure token whose measure is not known is left out.

    A measure token is followed by the tokens of the symbols in its measure on its staff, up
    to the next measure token; it stands for the written measure most of its notes and rests
    (those matched to the source, `note_events`: token index -> event) belong to. A measure
    token with none of them between two known ones of its system and staff takes the
    measure between theirs where their measures are as far apart as the tokens."""
    found = {}
    t = 0
    while t < len(tokens):
        if tokens[t]["kind"] != MEASURE:
            t += 1
            continue
        end = t + 1
        while end < len(tokens) and tokens[end]["kind"] != MEASURE:
            end += 1
        counts = {}
        for u in range(t + 1, end):
            ev = note_events.get(u)
            if ev is not None:
                counts[ev.measure] = counts.get(ev.measure, 0) + 1
        if counts:
            found[t] = max(sorted(counts), key=lambda m: counts[m])
        t = end
    # Gaps: measure tokens of one system and staff in their order.
    rows = {}
    for t, row in enumerate(tokens):
        if row["kind"] == MEASURE:
            rows.setdefault((row["sys"], row["staffpos"]), []).append(t)
    for line in rows.values():
        known = [k for k, t in enumerate(line) if t in found]
        for a, b in zip(known, known[1:]):
            if b - a > 1 and found[line[b]] - found[line[a]] == b - a:
                for k in range(a + 1, b):
                    found[line[k]] = found[line[a]] + (k - a)
    return found


def token_targets(tokens, page_labels, score):
    """Per token, the index of each head's right class (IGNORE where the head has nothing to
    learn from that token). tokens: the rows of one pass (all systems, flattened).

    A measure token learns the clef its staff opens with in the written measure it stands
    for (carried from the measure before or written at its start) and that measure's key and
    time, so that clef, key and time changes are followed measure by measure."""
    n = len(tokens)
    targets = {name: np.full(n, IGNORE, dtype=np.int64) for name, _ in HEADS}
    chords = chord_members(score)
    note_labels = {}
    for t, row in enumerate(tokens):
        if row["kind"] == NOTE_OR_REST and "box" in row:
            note_labels[t] = label_of_box(page_labels, row["box"])
    measure_of = measure_of_tokens(
        tokens, {t: score.events[label["event"]] for t, label in note_labels.items() if label is not None}
    )
    # A note's voice within its staff: the staff's written voices in number order (the
    # upper voice of a two-voice staff is the first).
    voices = {}
    for ev in score.events:
        voices.setdefault(ev.staff, set()).add(int(ev.voice))
    voice_index = {staff: {v: min(k, 3) for k, v in enumerate(sorted(vs))} for staff, vs in voices.items()}
    staves = score.staves
    for t, row in enumerate(tokens):
        if row["kind"] == MEASURE:
            if row["nstaves"] != staves or t not in measure_of:
                continue  # the staves found are not the staves written, or its measure is not known
            measure = score.measures[measure_of[t]]
            clef = measure.start_clefs.get(row["staffpos"] + 1, ("G", 2))
            name = vocab.clef_class(clef)
            targets["clef"][t] = CLEF_CLASSES.index(name) if name in CLEF_CLASSES else CLEF_CLASSES.index("other")
            targets["key"][t] = measure.fifths + 7 if -7 <= measure.fifths <= 7 else NO_KEY
            time = tuple(measure.time)
            targets["time"][t] = TIME_CLASSES.index(time) if time in TIME_CLASSES else NO_TIME
        elif row["kind"] == NOTE_OR_REST:
            label = note_labels.get(t)
            if label is None:
                # Not a note or rest of the source: no value class of its own, no chord, no tie.
                targets["cls"][t] = vocab.CLASS_INDEX["measure"]
                targets["chord"][t] = 0
                targets["tie"][t] = 0
                continue
            ev = score.events[label["event"]]
            targets["cls"][t] = vocab.CLASS_INDEX.get(label["cls"], IGNORE)
            targets["voice"][t] = voice_index[ev.staff][int(ev.voice)]
            if ev.onset % 10 == 0 and ev.onset // 480 < 16:
                targets["onset_beat"][t] = ev.onset // 480
                targets["onset_frac"][t] = (ev.onset % 480) // 10
            targets["chord"][t] = 1 if (not ev.rest and ev.index in chords) else 0
            targets["tie"][t] = 1 if (not ev.rest and ev.tie_start) else 0
            targets["tup"][t] = 1 if tuple(ev.tuplet) == (3, 2) else 0
            targets["dots"][t] = min(ev.dots, 3)
    return targets


# ---- Windows, as the engine runs the model ----

INPUT_FIELDS = ["fam", "cls", "p", "geo", "staffpos", "nstaves", "sys", "col", "pos_v", "pos_p",
                "dots_p", "voice_p", "grace_p", "stem_p"]


def system_arrays(rows):
    """The input values of one system's token rows as arrays."""
    return {
        "fam": np.array([r["fam"] for r in rows], dtype=np.int64),
        "cls": np.array([r["cls"] for r in rows], dtype=np.int64),
        "p": np.array([r["p"] for r in rows], dtype=np.float32),
        "geo": np.array([r["geo"] for r in rows], dtype=np.float32).reshape(len(rows), 13),
        "staffpos": np.array([r["staffpos"] for r in rows], dtype=np.int64),
        "nstaves": np.array([r["nstaves"] for r in rows], dtype=np.int64),
        "sys": np.array([r["sys"] for r in rows], dtype=np.int64),
        "col": np.array([r["col"] for r in rows], dtype=np.int64),
        "pos_v": np.array([r["pos_v"] for r in rows], dtype=np.int64),
        "pos_p": np.array([r["pos_p"] for r in rows], dtype=np.float32),
        "dots_p": np.array([r["dots_p"] for r in rows], dtype=np.float32).reshape(len(rows), 4),
        "voice_p": np.array([r["voice_p"] for r in rows], dtype=np.float32).reshape(len(rows), 4),
        "grace_p": np.array([r["grace_p"] for r in rows], dtype=np.float32).reshape(len(rows), 3),
        "stem_p": np.array([r["stem_p"] for r in rows], dtype=np.float32).reshape(len(rows), 3),
        "kind": np.array([r["kind"] for r in rows], dtype=np.int64),
    }


def windows(system_sizes, max_tokens):
    """(first token, end token, centre first, centre end) per model run of a page whose
    systems hold `system_sizes` tokens, in the engine's order: each system as the centre of
    a window of itself and its neighbours (itself alone when the three exceed max_tokens),
    cut into chunks of max_tokens."""
    starts = np.concatenate([[0], np.cumsum(system_sizes)]).astype(int)
    n = len(system_sizes)
    runs = []
    for i in range(n):
        lo, hi = max(i - 1, 0), min(i + 1, n - 1)
        if starts[hi + 1] - starts[lo] > max_tokens:
            lo = hi = i
        a, b = starts[lo], starts[hi + 1]
        for c in range(a, b, max_tokens):
            runs.append((c, min(c + max_tokens, b), starts[i], starts[i + 1]))
    return runs


def chunk_inputs(arrays, a, b):
    """The model's inputs for tokens a..b-1 of a page (arrays of all its tokens), with the
    system and column made relative to the chunk as the engine makes them."""
    out = {k: v[a:b] for k, v in arrays.items()}
    out["sys"] = out["sys"] - out["sys"][0]
    out["col"] = out["col"] - out["col"].min()
    return out


def load_pass(folder, variant, pass_index=0):
    """(arrays of all tokens of the page, system sizes, targets) of one dumped pass, or None."""
    path = os.path.join(folder, VARIANTS[variant][1])
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        dump = json.load(f)
    passes = dump.get("passes", [])
    if len(passes) <= pass_index or "systems" not in passes[pass_index]:
        return None
    systems = passes[pass_index]["systems"]
    rows = [r for s in systems for r in s]
    if not rows:
        return None
    with open(os.path.join(folder, "labels.json"), encoding="utf-8") as f:
        page_labels = json.load(f)[variant]
    score = read_events(os.path.join(folder, "score.musicxml"))
    return system_arrays(rows), [len(s) for s in systems], token_targets(rows, page_labels, score)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    parser.add_argument("--engraver", choices=["musescore", "kestro"], required=True)
    parser.add_argument("--seeds", required=True, help="FIRST:END")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--batch", type=int, default=20, help="pages per tool run")
    parser.add_argument("--models", default=DEFAULT_MODELS)
    parser.add_argument("--runtime", default=DEFAULT_RUNTIME)
    parser.add_argument("--tool", default=DEFAULT_TOOL)
    args = parser.parse_args()
    first, end = (int(v) for v in args.seeds.split(":"))
    base = os.path.join(args.data, args.engraver)
    pairs = []
    for seed in range(first, end):
        folder = os.path.join(base, str(seed))
        if not os.path.exists(os.path.join(folder, "labels.json")):
            continue
        for image, out in VARIANTS.values():
            if not os.path.exists(os.path.join(folder, out)):
                pairs.append((os.path.abspath(os.path.join(folder, image)), os.path.abspath(os.path.join(folder, out))))
    jobs = [
        (os.path.abspath(args.tool), os.path.abspath(args.models), os.path.abspath(args.runtime), pairs[i : i + args.batch])
        for i in range(0, len(pairs), args.batch)
    ]
    done = 0
    with Pool(args.jobs) as pool:
        for count, code, error in pool.imap_unordered(dump_batch, jobs):
            done += count
            print(f"{args.engraver}: {done}/{len(pairs)} pages" + (f" (exit {code}: {error})" if code else ""), flush=True)


if __name__ == "__main__":
    main()
