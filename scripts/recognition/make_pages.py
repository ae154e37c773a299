#!/usr/bin/python3
"""Labelled pages for the symbol detector, made here from seeded scores.

    make_pages.py --out DIR --engraver musescore|kestro --seeds FIRST:END [--jobs N]
                  [--two-voices P] [--tool build/test/products/tavrin/tavrin_recognition_pages]

For every seed in FIRST..END-1: a score from score_gen (the seed), written as MusicXML by the
program's own writer (the tool's `normalise`), engraved on one page by the chosen engraver,
labelled in the engine's class names and attribute vocabularies, checked (every note and
rest labelled exactly once, every written measure drawn), and copied once more as a photo.
Each page goes to DIR/<engraver>/<seed>/: score.musicxml (the source), page.png,
photo.jpg and labels.json ({"page": [...], "photo": [...]}; boxes in page pixels).
With --two-voices P a measure of a staff gets a second, lower voice with chance P (the pages
on which voices are read apart); without it every seed gives the page it always gave.

A seed whose page cannot be made (more than one page, a repeat sign at a system's start
that would read as a barline of its own) is tried again with fewer bars or without
start-repeat signs; the seed is reported and skipped if that fails too.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import traceback
from multiprocessing import Pool

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import engrave_kestro  # noqa: E402
import engrave_musescore  # noqa: E402
import page_labels  # noqa: E402
import photo as photo_variant  # noqa: E402
import score_gen  # noqa: E402
from musicxml_events import read_events  # noqa: E402

DEFAULT_TOOL = os.path.join(HERE, "..", "..", "build", "test", "products", "tavrin", "tavrin_recognition_pages")


def normalise(tool, draft_text, out_path):
    with tempfile.NamedTemporaryFile("w", suffix=".musicxml", delete=False, encoding="utf-8") as f:
        f.write(draft_text)
        draft = f.name
    try:
        subprocess.run([tool, "normalise", draft, out_path], check=True, capture_output=True, timeout=120)
    finally:
        os.unlink(draft)


def check_labels(labels, score):
    """Every note and rest of the source labelled exactly once."""
    seen = {}
    for label in labels:
        if "event" in label:
            seen[label["event"]] = seen.get(label["event"], 0) + 1
    for ev in score.events:
        if seen.get(ev.index) != 1:
            raise page_labels.LabelError(f"event {ev.index} labelled {seen.get(ev.index, 0)} times")
    if len(seen) != len(score.events):
        raise page_labels.LabelError("labels for events the source does not have")


def make_page(args):
    seed, engraver, out_root, tool, two_voices = args
    rng = random.Random(seed * 7919 + (1 if engraver == "kestro" else 0))
    folder = os.path.join(out_root, engraver, str(seed))
    if os.path.exists(os.path.join(folder, "labels.json")):
        return seed, "kept"
    os.makedirs(folder, exist_ok=True)
    density = 1.0
    forward_repeats = True
    last_error = ""
    for attempt in range(6):
        try:
            score = score_gen.generate(seed, density, forward_repeats, two_voices)
            score_path = os.path.join(folder, "score.musicxml")
            normalise(tool, score_gen.to_musicxml(score), score_path)
            events = read_events(score_path)
            if engraver == "musescore":
                image, labels = engrave_musescore.engrave(score_path, events, folder, rng)
            else:
                image, labels = engrave_kestro.engrave(tool, score_path, events, folder, rng)
            check_labels(labels, events)
            image.save(os.path.join(folder, "page.png"), optimize=True)
            photo, photo_labels = photo_variant.photo(image, labels, rng)
            photo.save(os.path.join(folder, "photo.jpg"), quality=93)
            with open(os.path.join(folder, "labels.json"), "w", encoding="utf-8") as f:
                json.dump(
                    {
                        "seed": seed,
                        "engraver": engraver,
                        "size": list(image.size),
                        "measures": len(events.measures),
                        "events": len(events.events),
                        "page": labels,
                        "photo": photo_labels,
                    },
                    f,
                )
            return seed, f"ok after {attempt + 1}"
        except (page_labels.LabelError, engrave_kestro.Overflow) as error:
            last_error = str(error)
            text = str(error)
            if "pages engraved" in text or isinstance(error, engrave_kestro.Overflow):
                density *= 0.75
            elif "measures drawn" in text and forward_repeats:
                forward_repeats = False
            else:
                density *= 0.9
        except Exception:  # a tool or a library failed: report and go on with the next seed
            last_error = traceback.format_exc(limit=3)
            break
    shutil.rmtree(folder, ignore_errors=True)
    return seed, "skipped: " + last_error.strip().splitlines()[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--engraver", choices=["musescore", "kestro"], required=True)
    parser.add_argument("--seeds", required=True, help="FIRST:END")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--tool", default=DEFAULT_TOOL)
    parser.add_argument("--two-voices", type=float, default=0.0, help="chance of a second voice in a measure of a staff")
    args = parser.parse_args()
    if not 0.0 <= args.two_voices <= 1.0:
        parser.error("--two-voices takes a chance from 0 to 1")
    first, end = (int(v) for v in args.seeds.split(":"))
    tool = os.path.abspath(args.tool)
    work = [(seed, args.engraver, os.path.abspath(args.out), tool, args.two_voices) for seed in range(first, end)]
    made = skipped = 0
    with Pool(args.jobs) as pool:
        for seed, status in pool.imap_unordered(make_page, work):
            if status.startswith("skipped"):
                skipped += 1
            else:
                made += 1
            print(f"{args.engraver} {seed}: {status}", flush=True)
    print(f"{made} pages made, {skipped} seeds skipped")


if __name__ == "__main__":
    main()
