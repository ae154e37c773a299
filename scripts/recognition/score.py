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
read, pages whose measures found = measures written, note precision and recall, and "notes
fully correct %".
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


def note_keys(events, measure):
    notes = [e for e in events if e.measure == measure and not e.rest]
    return [(e.staff, e.onset, e.step, e.alter, e.octave, e.duration) for e in notes]


def match_measure(written, read):
    """(found, fully correct) counts of written notes among read notes; each read note
    matches once."""
    pool = list(read)
    found = full = 0
    # Fully correct first, so that a note with the right duration is not taken by another.
    rest = []
    for w in written:
        if w in pool:
            pool.remove(w)
            found += 1
            full += 1
        else:
            rest.append(w)
    for w in rest:
        for r in pool:
            if r[:5] == w[:5]:
                pool.remove(r)
                found += 1
                break
    return found, full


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
    }
    if read_path is None:
        return result
    read = read_events(read_path)
    result["measures_found"] = len(read.measures)
    result["read"] = sum(1 for e in read.events if not e.rest)
    w_keys = [note_keys(source.events, i) for i in range(len(source.measures))]
    r_keys = [note_keys(read.events, j) for j in range(len(read.measures))]
    pairs = align(w_keys, r_keys, lambda i, j: match_measure(w_keys[i], r_keys[j])[1])
    for i, j in pairs:
        found, full = match_measure(w_keys[i], r_keys[j])
        result["found"] += found
        result["full"] += full
    return result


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
    return {
        "pages": pages,
        "pages_read": read_ok,
        "measures_found_equal_written_pct": 100.0 * measures_ok / max(pages, 1),
        "note_precision_pct": 100.0 * found / max(read, 1),
        "note_recall_pct": 100.0 * found / max(written, 1),
        "notes_fully_correct_pct": 100.0 * full / max(written, 1),
        "notes_written": written,
        "mean_seconds": sum(r["seconds"] for r in results) / max(pages, 1),
    }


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
        print(f"  mean reading time {g['mean_seconds']:.2f} s per page")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"summary": s, "pages": results}, f, indent=1)


if __name__ == "__main__":
    main()
