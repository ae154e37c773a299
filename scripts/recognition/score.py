#!/usr/bin/python3
"""Reads generated pages through the program's own page reading and scores what it read.

    score.py --pages DATA --engraver musescore|kestro|lilypond|abcm2ps|all
             [--variant page|photo|scan|all] [--seeds FIRST:END] [--models DIR]
             [--models-as-found] [--jobs N] [--by font,kind] [--json FILE]
             [--tool build/test/products/tavrin/tavrin_recognition_pages]
             [--runtime third-party/onnxruntime] [--details]

Each page (DATA/<engraver>/<seed>/page.png, photo.jpg or scan.png) is read by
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

Then where the notes were lost, one class per written note not read fully correct (shares
of all written notes): "bar structure" (its measure aligned with no read measure: a barline
missed or added, a system lost), "rhythm" (found with a wrong value, or its pitch read at
another onset of its staff: voices merged, a value misread), "key and accidental" (read at
its onset on its step with another alteration), "clef" (read at its onset moved by the
steps most notes of its staff and measure are moved by), "pitch" (another pitch at its
onset) and "missed" (nothing there). And, from the page's meta.json (what the generator
printed besides the music): the notes of metronome marks ("quarter = 96") read as a note
above the bar's notes at its start (one more note there than are written), grace notes read as notes (a read note of its pitch in
its measure and staff that no written note takes), and courtesy signatures at a system's
end read as a bar (a read measure no written one is aligned with right after the system's
last measure), chord symbols read as notes (a read note at the symbol's onset a third or more
above its bar's written notes that no written note takes, the bar reading more notes there
than are written: a written note read under the wrong clef is no chord symbol), clef changes not followed (most notes under
the new clef, in its bar and the next, read where the old clef puts them) and pickups before
a start repeat merged into the first bar. "Check cards per read page": the notices the read
score comes with, over the pages not refused. "Notes in C clefs fully correct %": the written notes under an alto or tenor
clef read fully correct.

Groups: per engraver and variant, then by music font and page kind (one staff, piano, two
voices, C clef; `--by` picks more: style, engraver); with several engravers or variants,
each across all. Pages of three or more staves a system (meta "refuse") are counted apart:
how many of them the reading refused.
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


ERROR_CLASSES = ("rhythm", "bar structure", "clef", "key and accidental", "pitch", "missed")


def load_meta(folder):
    """What the generator put on the page besides the music (meta.json; {} for pages made
    before it was written)."""
    path = os.path.join(folder, "meta.json")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def classify_missing(w, read_staff_notes, clef_shift):
    """The error class of a written note not read fully correct. `w` is its key (staff,
    onset, step, alter, octave, duration), `read_staff_notes` the keys of the read notes on its
    staff in the measure aligned with its own, not matched to other written notes,
    `clef_shift` the diatonic shift most of the staff's misread notes in that measure share
    (0 when none)."""
    staff, onset, step, alter, octave, duration = w
    same_onset = [r for r in read_staff_notes if r[1] == onset]
    if any(r[2:5] == (step, alter, octave) for r in same_onset):
        return "rhythm"  # found with its pitch and onset: its value is misread
    if any((r[2], r[4]) == (step, octave) for r in same_onset):
        return "key and accidental"
    steps = "CDEFGAB"
    written = octave * 7 + steps.index(step)
    if clef_shift and any(r[4] * 7 + steps.index(r[2]) - written == clef_shift for r in same_onset):
        return "clef"
    if same_onset:
        return "pitch"
    if any(r[2:5] == (step, alter, octave) for r in read_staff_notes):
        return "rhythm"  # its pitch read at another onset (voices merged, a value misread)
    return "missed"


def staff_shift(w_notes, r_notes):
    """The diatonic shift (read minus written) that at least three quarters of the written
    notes on one staff of a measure show (a read note at their onset that far from them),
    when at least three notes show it: a clef misread moves every note by the same steps.
    0 when there is none."""
    steps = "CDEFGAB"

    def line(k):
        return k[4] * 7 + steps.index(k[2])

    placed = [(w, {line(r) - line(w) for r in r_notes if r[1] == w[1]}) for w in w_notes]
    placed = [(w, shifts) for w, shifts in placed if shifts]
    if len(placed) < 3:
        return 0
    best, count = 0, 0
    for shift in range(-9, 10):
        if shift == 0:
            continue
        n = sum(1 for _, shifts in placed if shift in shifts)
        if n > count:
            best, count = shift, n
    return best if count >= 3 and count >= 0.75 * len(placed) else 0


def compare(source_path, read_path, meta=None, chord_symbols=()):
    """`chord_symbols` are the (measure, onset) of the chord symbols printed over staff 1."""
    meta = meta or {}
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
        "errors": {name: 0 for name in ERROR_CLASSES},
        "tempo_note_marks": len(meta.get("tempo_note_measures", [])),
        "tempo_notes_read": 0,
        "grace_written": len(meta.get("grace_notes", [])),
        "grace_read": 0,
        "courtesy_written": len(meta.get("courtesy_measures", [])),
        "courtesy_read_as_bar": 0,
        "c_clef_written": sum(1 for e in source.events if not e.rest and e.clef and e.clef[0] == "C"),
        "c_clef_full": 0,
        "chord_symbols": len(chord_symbols),
        "chord_symbols_read": 0,
        "clef_changes": 0,
        "clef_changes_not_followed": 0,
        "pickup_repeats": 0,
        "pickup_repeats_merged": 0,
    }
    if read_path is None:
        result["errors"]["missed"] = written_total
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
    result["c_clef_full"] = sum(
        1 for e in source.events if not e.rest and e.clef and e.clef[0] == "C" and e.index in found_as and found_as[e.index][1]
    )
    add_error_classes(result, source, read, pairs, w_keys, r_keys, found_as)
    add_decoration_counts(result, meta, source, read, pairs, w_keys, r_keys)
    add_structure_counts(result, source, read, pairs, w_keys, r_keys, chord_symbols)
    return result


def chord_symbol_places(dressed_path):
    """(measure, onset) of each chord symbol (<harmony>) of the first part of the score MuseScore
    engraved (dressed.musicxml); none when the page has no such copy."""
    import xml.etree.ElementTree as ET

    if not os.path.exists(dressed_path):
        return []
    part = ET.parse(dressed_path).getroot().find("part")
    places = []
    divisions = 1
    for m_index, measure in enumerate(part.findall("measure")):
        position = 0
        for child in measure:
            if child.tag == "attributes" and child.find("divisions") is not None:
                divisions = int(child.findtext("divisions"))
            elif child.tag == "backup":
                position -= int(child.findtext("duration") or 0)
            elif child.tag == "forward":
                position += int(child.findtext("duration") or 0)
            elif child.tag == "harmony":
                places.append((m_index, position * 480 // max(divisions, 1)))
            elif child.tag == "note":
                if child.find("grace") is None and child.find("cue") is None and child.find("chord") is None:
                    position += int(child.findtext("duration") or 0)
    return places


CLEF_BASE = {"G": 32, "F": 24, "C": 28}


def middle_line(clef):
    """The diatonic index of the middle staff line under a clef (sign, line[, octave change])."""
    octave = clef[2] if len(clef) > 2 else 0
    return CLEF_BASE.get(clef[0], 32) + 6 + 7 * octave - 2 * clef[1]


def notes_added(pairs, w_keys, r_keys):
    """Whether the read bar aligned with written bar `i` holds more notes of `staff` at `onset`
    than are written there: a note read from something printed beside the music, not a written
    note misread."""
    paired = dict(pairs)

    def added_at(i, staff, onset):
        j = paired.get(i)
        if j is None:
            return False
        written = sum(1 for k in w_keys[i] if k[0] == staff and k[1] == onset)
        return sum(1 for k in r_keys[j] if k[0] == staff and k[1] == onset) > written

    return added_at


def add_structure_counts(result, source, read, pairs, w_keys, r_keys, chord_symbols):
    """Faults of what the page prints around the notes: a chord symbol read as a note (a read
    note at the symbol's onset a third or more above every written note of its bar, that no
    written note takes, where the bar reads more notes than are written), a clef change not followed (at least half of the notes under the new clef, in its
    bar and the next, read where the old clef would put them, among those read at their
    onset), a pickup followed by a start repeat merged into the first bar (no read bar aligned
    with the pickup, and the read bar aligned with the first bar holding the pickup's pitches
    besides its own notes)."""
    paired = dict(pairs)
    steps = "CDEFGAB"
    added_at = notes_added(pairs, w_keys, r_keys)

    def line(k):
        return k[4] * 7 + steps.index(k[2])

    def unmatched(i, staff):
        j = paired.get(i)
        if j is None:
            return []
        matched = {b for _, b, _ in match_pairs(w_keys[i], r_keys[j])}
        return [k for n, k in enumerate(r_keys[j]) if n not in matched and k[0] == staff]

    for i, onset in chord_symbols:
        if i >= len(source.measures):
            continue
        top = max((line(k) for k in w_keys[i] if k[0] == 1), default=-1)
        # A third or more above every written note: not the bar's top note read a step off;
        # and a note more than are written there: not a written note read under the wrong clef.
        if any(k[1] == onset and line(k) >= top + 2 for k in unmatched(i, 1)) and added_at(i, 1, onset):
            result["chord_symbols_read"] += 1

    previous = {}
    changes = []
    for e in source.events:
        if e.staff in previous and tuple(e.clef) != previous[e.staff][0]:
            changes.append((e.staff, e.measure, e.onset, previous[e.staff][0], tuple(e.clef)))
        previous[e.staff] = (tuple(e.clef), e)
    for staff, measure, onset, old, new in changes:
        shift = middle_line(old) - middle_line(new)
        under = [
            e
            for e in source.events
            if not e.rest and e.staff == staff and tuple(e.clef) == new and ((e.measure == measure and e.onset >= onset) or e.measure == measure + 1)
        ]
        shown = moved = 0
        for e in under:
            j = paired.get(e.measure)
            if j is None:
                continue
            at_onset = [k for k in r_keys[j] if k[0] == staff and k[1] == e.onset]
            if not at_onset:
                continue
            shown += 1
            written = e.octave * 7 + steps.index(e.step)
            if any(line(k) - written == shift for k in at_onset):
                moved += 1
        if shown == 0:
            continue
        result["clef_changes"] += 1
        if 2 * moved >= shown:
            result["clef_changes_not_followed"] += 1

    if len(source.measures) >= 2 and source.measures[1].left_repeat:
        pickup = [e for e in source.events if e.measure == 0 and not e.rest]
        filled = max((e.onset + e.duration for e in source.events if e.measure == 0), default=0)
        if pickup and filled < source.measures[0].length:
            result["pickup_repeats"] += 1
            j = paired.get(1)
            if paired.get(0) is None and j is not None:
                spare = [k[2:5] for k in unmatched(1, 1) + unmatched(1, 2)]
                held = 0
                for e in pickup:
                    if (e.step, e.alter, e.octave) in spare:
                        spare.remove((e.step, e.alter, e.octave))
                        held += 1
                if 2 * held >= len(pickup):
                    result["pickup_repeats_merged"] += 1


def add_error_classes(result, source, read, pairs, w_keys, r_keys, found_as):
    """One class per written note not read fully correct: bar structure where its measure
    is aligned with no read measure (a barline missed joins it to a neighbour, a system lost
    takes it away), else rhythm, key and accidental, clef, pitch or missed by what was read
    at its place."""
    paired = dict(pairs)
    for i in range(len(source.measures)):
        notes = measure_notes(source.events, i)
        if not notes:
            continue
        j = paired.get(i)
        if j is None:
            result["errors"]["bar structure"] += len(notes)
            continue
        used = set()
        r_notes = measure_notes(read.events, j)
        for e in notes:
            if e.index in found_as:
                read_note = found_as[e.index][0]
                used.add(read_note.index)
        for staff in sorted({e.staff for e in notes}):
            w_staff = [(e, k) for e, k in zip(notes, w_keys[i]) if e.staff == staff]
            free = [k for r, k in zip(r_notes, r_keys[j]) if r.staff == staff and r.index not in used]
            all_read = [k for r, k in zip(r_notes, r_keys[j]) if r.staff == staff]
            shift = staff_shift([k for _, k in w_staff], all_read)
            for e, k in w_staff:
                if e.index in found_as and found_as[e.index][1]:
                    continue
                if e.index in found_as:
                    result["errors"]["rhythm"] += 1
                    continue
                result["errors"][classify_missing(k, free, shift)] += 1


def add_decoration_counts(result, meta, source, read, pairs, w_keys, r_keys):
    """What the page prints besides the music, read as music: the note of a metronome mark
    read as a note, grace notes read as notes, courtesy signatures at a system's end read as
    a bar of their own."""
    paired = dict(pairs)
    steps = "CDEFGAB"
    added_at = notes_added(pairs, w_keys, r_keys)

    def unmatched(i, staff):
        j = paired.get(i)
        if j is None:
            return []
        matched = {b for _, b, _ in match_pairs(w_keys[i], r_keys[j])}
        return [k for n, k in enumerate(r_keys[j]) if n not in matched and k[0] == staff]

    for i in meta.get("tempo_note_measures", []):
        if i >= len(source.measures):
            continue
        written = [k for k in w_keys[i] if k[0] == 1]
        top = max((k[4] * 7 + steps.index(k[2]) for k in written), default=-1)
        # The mark stands above the staff: a note read from it is higher than the bar's notes.
        extra = [k for k in unmatched(i, 1) if k[1] == 0 and k[4] * 7 + steps.index(k[2]) > top]
        result["tempo_notes_read"] += 1 if extra and added_at(i, 1, 0) else 0
    taken = {}
    for g in meta.get("grace_notes", []):
        i, staff = g["measure"], g["staff"]
        pitch = (g["step"], g["alter"], g["octave"])
        pool = taken.setdefault((i, staff), unmatched(i, staff))
        hit = next((k for k in pool if k[2:5] == pitch), None)
        if hit is not None:
            pool.remove(hit)
            result["grace_read"] += 1
    # A courtesy signature read as a bar: a read measure aligned with no written one right
    # after the system's last measure (or right before the next system's first).
    read_paired = {j for _, j in pairs}
    for i in meta.get("courtesy_measures", []):
        before = paired.get(i)
        if before is not None and before + 1 < len(read.measures) and before + 1 not in read_paired:
            result["courtesy_read_as_bar"] += 1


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


VARIANT_FILES = {"page": "page.png", "photo": "photo.jpg", "scan": "scan.png"}


def page_kind(source, meta):
    """The page's kind as a user would name it: one staff or piano (two staves), two voices
    on a staff, C clefs, several staves a system (a page to refuse)."""
    if meta.get("refuse"):
        return "several staves (to refuse)"
    kind = "one staff" if source.staves == 1 else "piano"
    voices = {}
    for e in source.events:
        voices.setdefault((e.measure, e.staff), set()).add(e.voice)
    if any(len(v) > 1 for v in voices.values()):
        kind += ", two voices"
    if any(e.clef and e.clef[0] == "C" for e in source.events if e.measure == 0):
        kind += ", C clef"
    return kind


def read_one(job):
    folder, variant, tool, models, runtime, as_found = job
    page = os.path.join(folder, VARIANT_FILES[variant])
    meta = load_meta(folder)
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
        source_path = os.path.join(folder, "score.musicxml")
        chords = chord_symbol_places(os.path.join(folder, "dressed.musicxml"))
        result = compare(source_path, out if report.get("read") else None, meta, chords)
    result["folder"] = folder
    result["engraver"] = meta.get("engraver", os.path.basename(os.path.dirname(folder)))
    result["font"] = meta.get("font", "default")
    result["style"] = meta.get("style", "default")
    result["kind"] = page_kind(read_events(source_path), meta)
    result["variant"] = variant
    result["refused"] = not report.get("read", False)
    result["seconds"] = report.get("seconds", 0.0)
    # The check cards the read score comes with (its notices).
    result["cards"] = len(report.get("notices", [])) if report.get("read") else 0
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
        "pages_refused": sum(1 for r in results if r.get("refused")),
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
    # Error classes (share of all written notes) and what the page prints besides music.
    if all("errors" in r for r in results):
        out["errors_pct"] = {
            name: 100.0 * sum(r["errors"][name] for r in results) / max(written, 1) for name in ERROR_CLASSES
        }
        for name in ("tempo_note_marks", "tempo_notes_read", "grace_written", "grace_read", "courtesy_written", "courtesy_read_as_bar"):
            out[name] = sum(r[name] for r in results)
        for name in ("chord_symbols", "chord_symbols_read", "clef_changes", "clef_changes_not_followed", "pickup_repeats", "pickup_repeats_merged"):
            out[name] = sum(r.get(name, 0) for r in results)
        grace = out["grace_written"]
        out["grace_left_out_pct"] = 100.0 * (grace - out["grace_read"]) / grace if grace else None
    if all("c_clef_written" in r for r in results):
        c_notes = sum(r["c_clef_written"] for r in results)
        out["c_clef_written"] = c_notes
        out["c_clef_full_pct"] = 100.0 * sum(r["c_clef_full"] for r in results) / c_notes if c_notes else None
    if all("cards" in r for r in results):
        taken = [r for r in results if not r.get("refused")]
        out["cards_per_read_page"] = sum(r["cards"] for r in taken) / len(taken) if taken else None
    return out


def percent(value):
    return "n/a" if value is None else f"{value:.1f} %"


def print_group(title, g):
    print(f"{title}: {g['pages']} pages, {g['pages_read']} read, {g['pages_refused']} refused")
    print(f"  measures found = written on {g['measures_found_equal_written_pct']:.1f} % of pages")
    print(f"  note precision {g['note_precision_pct']:.1f} %, recall {g['note_recall_pct']:.1f} %")
    print(f"  notes fully correct {g['notes_fully_correct_pct']:.1f} % (of {g['notes_written']} notes)")
    print(f"  ties linked {percent(g['ties_linked_pct'])} (of {g['ties_written']} ties)")
    if "ties_read" in g:
        print(f"  linked ties right {percent(g['linked_ties_right_pct'])} (of {g['ties_read']} tie starts read)")
    print(f"  voices right on two-voice staves {percent(g['voices_right_pct'])} (of {g['two_voice_notes']} notes found)")
    print(f"  triplets read as triplets {percent(g['triplets_read_pct'])} (of {g['triplets_written']} notes)")
    if "errors_pct" in g:
        lost = ", ".join(f"{name} {value:.1f} %" for name, value in g["errors_pct"].items())
        print(f"  notes lost by class (of all notes): {lost}")
        print(
            f"  tempo-mark notes read as notes: {g['tempo_notes_read']} of {g['tempo_note_marks']} marks; "
            f"grace notes left out {percent(g['grace_left_out_pct'])} (of {g['grace_written']}); "
            f"courtesy signatures read as a bar: {g['courtesy_read_as_bar']} of {g['courtesy_written']}"
        )
        print(
            f"  chord symbols read as notes: {g['chord_symbols_read']} of {g['chord_symbols']}; "
            f"clef changes not followed: {g['clef_changes_not_followed']} of {g['clef_changes']}; "
            f"pickups before a repeat merged: {g['pickup_repeats_merged']} of {g['pickup_repeats']}"
        )
    if g.get("cards_per_read_page") is not None:
        print(f"  check cards per read page {g['cards_per_read_page']:.1f}")
    if "c_clef_written" in g:
        print(f"  notes in C clefs fully correct {percent(g['c_clef_full_pct'])} (of {g['c_clef_written']})")
    print(f"  mean reading time {g['mean_seconds']:.2f} s per page")


def group_by(results, key):
    values = sorted({r[key] for r in results})
    return [(v, [r for r in results if r[key] == v]) for v in values]


def seed_folders(base, seeds):
    folders = []
    if not os.path.isdir(base):
        return folders
    for name in sorted(os.listdir(base), key=lambda s: int(s) if s.isdigit() else -1):
        if not name.isdigit():
            continue
        if seeds:
            first, end = (int(v) for v in seeds.split(":"))
            if not first <= int(name) < end:
                continue
        folder = os.path.join(base, name)
        if os.path.exists(os.path.join(folder, "score.musicxml")):
            folders.append(folder)
    return folders


ENGRAVERS = ["musescore", "kestro", "lilypond", "abcm2ps"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--engraver", choices=ENGRAVERS + ["all"], required=True)
    parser.add_argument("--variant", choices=sorted(VARIANT_FILES) + ["all"], default="page")
    parser.add_argument("--seeds", default=None, help="FIRST:END")
    parser.add_argument("--models", default=DEFAULT_MODELS)
    parser.add_argument("--models-as-found", action="store_true")
    parser.add_argument("--tool", default=DEFAULT_TOOL)
    parser.add_argument("--runtime", default=DEFAULT_RUNTIME)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--details", action="store_true")
    parser.add_argument("--by", default="font,kind", help="further breakdowns: any of engraver, font, style, kind")
    parser.add_argument("--json", default=None, help="also write the per-page results here")
    args = parser.parse_args()

    engravers = ENGRAVERS if args.engraver == "all" else [args.engraver]
    variants = sorted(VARIANT_FILES) if args.variant == "all" else [args.variant]
    jobs = []
    for engraver in engravers:
        for folder in seed_folders(os.path.join(args.pages, engraver), args.seeds):
            for variant in variants:
                if not os.path.exists(os.path.join(folder, VARIANT_FILES[variant])):
                    continue
                jobs.append(
                    (folder, variant, os.path.abspath(args.tool), os.path.abspath(args.models), os.path.abspath(args.runtime), args.models_as_found)
                )
    with Pool(args.jobs) as pool:
        results = pool.map(read_one, jobs)
    if args.details:
        for r in results:
            print(
                f"{r['engraver']} {os.path.basename(r['folder'])} {r['variant']}: measures {r['measures_found']}/{r['measures_written']} "
                f"notes found {r['found']}/{r['written']} (read {r['read']}) fully correct {r['full']} "
                f"{r['seconds']:.2f} s {r['failure']}"
            )
    # Pages to refuse are counted apart: their notes are not meant to be read.
    to_read = [r for r in results if not r["kind"].endswith("(to refuse)")]
    to_refuse = [r for r in results if r["kind"].endswith("(to refuse)")]
    for engraver, variant in sorted({(r["engraver"], r["variant"]) for r in to_read}):
        part = [r for r in to_read if r["engraver"] == engraver and r["variant"] == variant]
        print_group(f"{engraver} {variant}", summary(part))
        for key in [k.strip() for k in args.by.split(",") if k.strip()]:
            values = group_by(part, key)
            if len(values) > 1 or key == "kind":
                for value, sub in values:
                    print_group(f"{engraver} {variant}, {key} {value}", summary(sub))
    if len(engravers) > 1 or len(variants) > 1:
        for key in ("engraver", "font", "kind", "variant"):
            for value, sub in group_by(to_read, key):
                print_group(f"all, {key} {value}", summary(sub))
    if to_refuse:
        refused = sum(1 for r in to_refuse if r["refused"])
        said = sum(1 for r in to_refuse if r["refused"] and "this page has systems of" in r["failure"])
        print(f"pages of several staves a system: {len(to_refuse)}, refused {refused} ({said} saying why)")
        for variant in sorted({r["variant"] for r in to_refuse}):
            part = [r for r in to_refuse if r["variant"] == variant]
            print(f"  {variant}: {sum(1 for r in part if r['refused'])} of {len(part)} refused")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"summary": summary(to_read) if to_read else {}, "pages": results}, f, indent=1)


if __name__ == "__main__":
    main()
