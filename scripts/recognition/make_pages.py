#!/usr/bin/python3
"""Labelled pages for the symbol detector, made here from seeded scores.

    make_pages.py --out DIR --engraver musescore|kestro --seeds FIRST:END [--jobs N]
                  [--two-voices P] [--printed] [--font F] [--ensemble]
                  [--tool build/test/products/tavrin/tavrin_recognition_pages]

For every seed in FIRST..END-1: a score from score_gen (the seed), written as MusicXML by the
program's own writer (the tool's `normalise`), engraved on one page by the chosen engraver,
labelled in the engine's class names and attribute vocabularies, checked (every note and
rest labelled exactly once, every written measure drawn), and copied once more as a photo.
Each page goes to DIR/<engraver>/<seed>/: score.musicxml (the source), page.png,
photo.jpg and labels.json ({"page": [...], "photo": [...]}; boxes in page pixels).
With --two-voices P a measure of a staff gets a second, lower voice with chance P (the pages
on which voices are read apart); without it every seed gives the page it always gave.

With --printed the score carries what printed music carries (score_gen's printed scores:
C and octave clefs, clef, key and time changes, pickups, endings over several bars; and for
MuseScore, score_dress: titles, lyrics, chord symbols, dynamics, tempo marks, grace notes
and the rest), MuseScore engraves it in a music font and house style (--font: one of
musescore_styles.FONTS, "jazz", or "mix" for a seeded choice among the training fonts and
the jazz style), and each page gets a scan variant too (scan.png, labels "scan"). What the
page prints besides the music goes to meta.json (score.py reads it).

With --ensemble the pages hold a small ensemble, a choir or a voice over a piano: systems
of three to six staves, which the reader must refuse. They go to DIR/refuse/<engraver>/<seed>/
(score.musicxml, page.png, photo.jpg, scan.png, meta.json with "refuse": true); no
detector labels are made for them.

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
import ensemble_pages  # noqa: E402
import musescore_styles  # noqa: E402
import page_labels  # noqa: E402
import photo as photo_variant  # noqa: E402
import scan as scan_variant  # noqa: E402
import score_dress  # noqa: E402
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
    seed, engraver, out_root, tool, two_voices, printed, font = args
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
            score = score_gen.generate(seed, density, forward_repeats, two_voices, printed)
            score_path = os.path.join(folder, "score.musicxml")
            normalise(tool, score_gen.to_musicxml(score), score_path)
            events = read_events(score_path)
            meta = {"engraver": engraver, "seed": seed, "font": "default", "style": "default"}
            if engraver == "musescore" and printed:
                page_rng = random.Random(rng.random())
                breaks = [b for b, bar in enumerate(score.bars) if bar.new_system]
                with open(score_path, encoding="utf-8") as f:
                    dressed, printed_meta = score_dress.dress(f.read(), page_rng, breaks)
                meta.update(printed_meta)
                chosen = font if font != "mix" else musescore_styles.mixed_font(page_rng)
                style_path = os.path.join(folder, "style.mss")
                meta["font"], meta["style"] = musescore_styles.write_style(style_path, chosen, page_rng)
                with open(os.path.join(folder, "dressed.musicxml"), "w", encoding="utf-8") as f:
                    f.write(dressed)
                image, labels = engrave_musescore.engrave(score_path, events, folder, rng, dressed=dressed, style=style_path)
            elif engraver == "musescore":
                image, labels = engrave_musescore.engrave(score_path, events, folder, rng)
            else:
                image, labels = engrave_kestro.engrave(tool, score_path, events, folder, rng)
                if printed:
                    meta["font"] = "Bravura"  # the score view's own music font
            check_labels(labels, events)
            image.save(os.path.join(folder, "page.png"), optimize=True)
            photo, photo_labels = photo_variant.photo(image, labels, rng, hard=printed)
            photo.save(os.path.join(folder, "photo.jpg"), quality=93)
            extra = {}
            if printed:
                scan, scan_labels = scan_variant.scan(image, labels, random.Random(rng.random()))
                scan.save(os.path.join(folder, "scan.png"), optimize=True)
                extra["scan"] = scan_labels
                with open(os.path.join(folder, "meta.json"), "w", encoding="utf-8") as f:
                    json.dump(meta, f, ensure_ascii=False)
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
                        **extra,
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
    parser.add_argument("--printed", action="store_true", help="scores that carry what printed music carries, with a scan variant")
    parser.add_argument("--font", default="mix", help="MuseScore's music font with --printed: " + ", ".join(musescore_styles.FONTS) + ", jazz or mix")
    parser.add_argument("--ensemble", action="store_true", help="pages of three to six staves a system, to refuse")
    args = parser.parse_args()
    if args.font not in list(musescore_styles.FONTS) + ["jazz", "mix"]:
        parser.error("unknown --font")
    if not 0.0 <= args.two_voices <= 1.0:
        parser.error("--two-voices takes a chance from 0 to 1")
    first, end = (int(v) for v in args.seeds.split(":"))
    tool = os.path.abspath(args.tool)
    if args.ensemble:
        work = [(seed, args.engraver, os.path.abspath(args.out), tool, args.font) for seed in range(first, end)]
        task = ensemble_pages.make_page
    else:
        work = [(seed, args.engraver, os.path.abspath(args.out), tool, args.two_voices, args.printed, args.font) for seed in range(first, end)]
        task = make_page
    made = skipped = 0
    with Pool(args.jobs) as pool:
        for seed, status in pool.imap_unordered(task, work):
            if status.startswith("skipped"):
                skipped += 1
            else:
                made += 1
            print(f"{args.engraver} {seed}: {status}", flush=True)
    print(f"{made} pages made, {skipped} seeds skipped")


if __name__ == "__main__":
    main()
