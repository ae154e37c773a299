#!/usr/bin/python3
"""Reads generated pages through the program's own page reading and scores what it read.

    score.py --pages DATA --engraver musescore|kestro [--variant page|photo]
             [--seeds FIRST:END] [--models DIR] [--models-as-found] [--jobs N]
             [--tool build/test/products/tavrin/tavrin_recognition_pages]
             [--runtime third-party/onnxruntime] [--details]

Each page (DATA/<engraver>/<seed>/page.png or photo.jpg) is read by
`tavrin_recognition_pages read`: page intake, the recognition engine with the model files of
--models (default: the shipped ones, checked against the build's pins unless
--models-as-found), and score assembly, as the program reads pages. The score it builds is
compared with the page's source (score.musicxml) measure by measure: measures are aligned
in order (a measure too many or too few is skipped over), and within a measure a written
note is found when a read note on the same staff has its onset and pitch, and fully correct
when the duration matches too.

Prints, per engraver and variant (and apart for one-staff and grand-staff pages): pages
read, pages whose measures found = measures written, note precision and recall, "notes
fully correct %", and three figures of the context the notes are read in:
- "ties linked %": written ties whose two notes were both found and are tied to each other
  in the reading (the first starts a tie, the second ends one), and "linked ties right %":
  the share of the reading's tie starts that are such written ties (a tie read where none is
  written, for instance on a slur between two notes of the same pitch, counts against it);
- "voices right on two-voice staves %": on the staves of a measure that hold two or more
  voices, the found notes whose voice the reading tells apart as the source does (two found
  notes share a voice in the reading exactly when they share one in the source);
- "triplets read as triplets %": written triplet notes found with their onset, pitch and
  triplet duration.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

from musicxml_events import read_events  # noqa: E402

DEFAULT_TOOL = os.path.join(ROOT, "build", "test", "products", "tavrin", "tavrin_recognition_pages")
DEFAULT_MODELS = os.path.join(ROOT, "products", "tavrin", "assets", "models", "lumerra-2m")
DEFAULT_RUNTIME = os.path.join(ROOT, "third-party", "onnxruntime")


def measure_notes(events, measure):
    return [e for e in events if e.measure == measure and not e.rest]


def note_keys(events, measure):
    return [(e.staff, e.onset, e.step, e.alter, e.octave, e.duration) for e in measure_notes(events, measure)]


def match_pairs(written, read):
    """(written position, read position, fully correct) of the written notes found among the
    read notes (keys as note_keys gives them); each read note matches once."""
    free = list(range(len(read)))
    pairs = []
    # Fully correct first, so that a note with the right duration is not taken by another.
    rest = []
    for i, w in enumerate(written):
        j = next((j for j in free if read[j] == w), None)
        if j is None:
            rest.append(i)
        else:
            free.remove(j)
            pairs.append((i, j, True))
    for i in rest:
        j = next((j for j in free if read[j][:5] == written[i][:5]), None)
        if j is not None:
            free.remove(j)
            pairs.append((i, j, False))
    return pairs


def match_measure(written, read):
    """(found, fully correct) counts of written notes among read notes."""
    pairs = match_pairs(written, read)
    return len(pairs), sum(1 for _, _, full in pairs if full)


def align(written_measures, read_measures, score):
    """Measure pairs in order that maximise the notes found (gaps allowed)."""
    n, m = len(written_measures), len(read_measures)
    best = [[0] * (m + 1) for _ in range(n + 1)]
    step = [[None] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        for j in range(m + 1):
            if i == 0 and j == 0:
                continue
            options = []
            if i > 0:
                options.append((best[i - 1][j], (i - 1, j)))
            if j > 0:
                options.append((best[i][j - 1], (i, j - 1)))
            if i > 0 and j > 0:
                options.append((best[i - 1][j - 1] + score(i - 1, j - 1) + 0.001, (i - 1, j - 1)))
            best[i][j], step[i][j] = max(options, key=lambda o: o[0])
    pairs = []
    i, j = n, m
    while i > 0 or j > 0:
        pi, pj = step[i][j]
        if pi == i - 1 and pj == j - 1:
            pairs.append((i - 1, j - 1))
        i, j = pi, pj
    return list(reversed(pairs))


def compare(source_path, read_path):
    source = read_events(source_path)
    written_total = sum(1 for e in source.events if not e.rest)
    result = {
        "measures_written": len(source.measures),
        "measures_found": 0,
        "written": written_total,
        "read": 0,
        "found": 0,
        "full": 0,
        "staves": max((e.staff for e in source.events), default=1),
        "ties_written": sum(1 for e in source.events if e.tie_start and not e.rest),
        "ties_linked": 0,
        "ties_read": 0,
        "two_voice_notes": 0,
        "two_voice_right": 0,
        "triplets_written": sum(1 for e in source.events if not e.rest and tuple(e.tuplet) == (3, 2)),
        "triplets_read": 0,
    }
    if read_path is None:
        return result
    read = read_events(read_path)
    result["measures_found"] = len(read.measures)
    result["read"] = sum(1 for e in read.events if not e.rest)
    result["ties_read"] = sum(1 for e in read.events if not e.rest and e.tie_start)
    w_keys = [note_keys(source.events, i) for i in range(len(source.measures))]
    r_keys = [note_keys(read.events, j) for j in range(len(read.measures))]
    pairs = align(w_keys, r_keys, lambda i, j: match_measure(w_keys[i], r_keys[j])[1])
    # Written note -> (read note, fully correct), through the aligned measures.
    found_as = {}
    for i, j in pairs:
        w_notes, r_notes = measure_notes(source.events, i), measure_notes(read.events, j)
        for a, b, full in match_pairs(w_keys[i], r_keys[j]):
            found_as[w_notes[a].index] = (r_notes[b], full)
            result["found"] += 1
            result["full"] += 1 if full else 0
    add_context_figures(result, source, found_as)
    return result


def add_context_figures(result, source, found_as):
    events = source.events
    # Ties: the written tie's stop is the next note of the same staff, voice and pitch.
    for k, e in enumerate(events):
        if e.rest or not e.tie_start:
            continue
        stop = next(
            (f for f in events[k + 1 :] if not f.rest and f.tie_stop and f.staff == e.staff and f.voice == e.voice and (f.step, f.alter, f.octave) == (e.step, e.alter, e.octave)),
            None,
        )
        if stop is None or e.index not in found_as or stop.index not in found_as:
            continue
        if found_as[e.index][0].tie_start and found_as[stop.index][0].tie_stop:
            result["ties_linked"] += 1
    # Voices: staves of a measure with two or more written voices.
    groups = {}
    for e in events:
        if not e.rest:
            groups.setdefault((e.measure, e.staff), []).append(e)
    for notes in groups.values():
        if len({e.voice for e in notes}) < 2:
            continue
        found = [e for e in notes if e.index in found_as]
        for e in found:
            result["two_voice_notes"] += 1
            if all((e.voice == f.voice) == (found_as[e.index][0].voice == found_as[f.index][0].voice) for f in found):
                result["two_voice_right"] += 1
    for e in events:
        if not e.rest and tuple(e.tuplet) == (3, 2) and e.index in found_as and found_as[e.index][1]:
            result["triplets_read"] += 1


def read_one(job):
    folder, variant, tool, models, runtime, as_found = job
    page = os.path.join(folder, "page.png" if variant == "page" else "photo.jpg")
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "read.musicxml")
        command = [tool, "read", "--out", out, "--models", models, "--runtime", runtime]
        if as_found:
            command.append("--models-as-found")
        command.append(page)
        run = subprocess.run(command, capture_output=True, text=True, timeout=600, check=False)
        try:
            report = json.loads(run.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            report = {"read": False, "failure": run.stderr.strip()[-300:]}
        result = compare(os.path.join(folder, "score.musicxml"), out if report.get("read") else None)
    result["folder"] = folder
    result["seconds"] = report.get("seconds", 0.0)
    result["failure"] = (report.get("failure", "") + " " + report.get("detail", "")).strip()
    return result


def summary(results):
    pages = len(results)
    read_ok = sum(1 for r in results if r["read"] > 0)
    measures_ok = sum(1 for r in results if r["measures_found"] == r["measures_written"])
    written = sum(r["written"] for r in results)
    read = sum(r["read"] for r in results)
    found = sum(r["found"] for r in results)
    full = sum(r["full"] for r in results)
    out = {
        "pages": pages,
        "pages_read": read_ok,
        "measures_found_equal_written_pct": 100.0 * measures_ok / max(pages, 1),
        "note_precision_pct": 100.0 * found / max(read, 1),
        "note_recall_pct": 100.0 * found / max(written, 1),
        "notes_fully_correct_pct": 100.0 * full / max(written, 1),
        "notes_written": written,
        "mean_seconds": sum(r["seconds"] for r in results) / max(pages, 1),
    }
    for name, part, whole in (
        ("ties_linked_pct", "ties_linked", "ties_written"),
        ("voices_right_pct", "two_voice_right", "two_voice_notes"),
        ("triplets_read_pct", "triplets_read", "triplets_written"),
    ):
        total = sum(r[whole] for r in results)
        out[name] = 100.0 * sum(r[part] for r in results) / total if total else None
        out[whole] = total
    # Results written before tie starts were counted in the reading have no such figure.
    if all("ties_read" in r for r in results):
        ties_read = sum(r["ties_read"] for r in results)
        out["ties_read"] = ties_read
        out["linked_ties_right_pct"] = 100.0 * sum(r["ties_linked"] for r in results) / ties_read if ties_read else None
    return out


def percent(value):
    return "n/a" if value is None else f"{value:.1f} %"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--engraver", choices=["musescore", "kestro"], required=True)
    parser.add_argument("--variant", choices=["page", "photo"], default="page")
    parser.add_argument("--seeds", default=None, help="FIRST:END")
    parser.add_argument("--models", default=DEFAULT_MODELS)
    parser.add_argument("--models-as-found", action="store_true")
    parser.add_argument("--tool", default=DEFAULT_TOOL)
    parser.add_argument("--runtime", default=DEFAULT_RUNTIME)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--details", action="store_true")
    parser.add_argument("--json", default=None, help="also write the per-page results here")
    args = parser.parse_args()

    base = os.path.join(args.pages, args.engraver)
    folders = []
    for name in sorted(os.listdir(base), key=lambda s: int(s) if s.isdigit() else -1):
        if not name.isdigit():
            continue
        if args.seeds:
            first, end = (int(v) for v in args.seeds.split(":"))
            if not first <= int(name) < end:
                continue
        folder = os.path.join(base, name)
        if os.path.exists(os.path.join(folder, "score.musicxml")):
            folders.append(folder)
    jobs = [
        (f, args.variant, os.path.abspath(args.tool), os.path.abspath(args.models), os.path.abspath(args.runtime), args.models_as_found)
        for f in folders
    ]
    with Pool(args.jobs) as pool:
        results = pool.map(read_one, jobs)
    if args.details:
        for r in results:
            print(
                f"{os.path.basename(r['folder'])}: measures {r['measures_found']}/{r['measures_written']} "
                f"notes found {r['found']}/{r['written']} (read {r['read']}) fully correct {r['full']} "
                f"{r['seconds']:.2f} s {r['failure']}"
            )
    s = summary(results)
    groups = [("", results)]
    # One-staff pages and grand-staff pages apart as well, when the pages hold both.
    layouts = sorted({r["staves"] for r in results})
    if len(layouts) > 1:
        for staves in layouts:
            label = "one staff" if staves == 1 else f"{staves} staves"
            groups.append((f", {label}", [r for r in results if r["staves"] == staves]))
    for label, group in groups:
        g = summary(group)
        print(f"{args.engraver} {args.variant}{label}: {g['pages']} pages, {g['pages_read']} read")
        print(f"  measures found = written on {g['measures_found_equal_written_pct']:.1f} % of pages")
        print(f"  note precision {g['note_precision_pct']:.1f} %, recall {g['note_recall_pct']:.1f} %")
        print(f"  notes fully correct {g['notes_fully_correct_pct']:.1f} % (of {g['notes_written']} notes)")
        print(f"  ties linked {percent(g['ties_linked_pct'])} (of {g['ties_written']} ties)")
        if "ties_read" in g:
            print(f"  linked ties right {percent(g['linked_ties_right_pct'])} (of {g['ties_read']} tie starts read)")
        print(f"  voices right on two-voice staves {percent(g['voices_right_pct'])} (of {g['two_voice_notes']} notes found)")
        print(f"  triplets read as triplets {percent(g['triplets_read_pct'])} (of {g['triplets_written']} notes)")
        print(f"  mean reading time {g['mean_seconds']:.2f} s per page")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"summary": s, "pages": results}, f, indent=1)


if __name__ == "__main__":
    main()
