"""Pages engraved by the program's own notation engraver and labelled from its placements.

`tavrin_recognition_pages engrave` lays the score out with the staff view's engraver,
paints it with the staff view's painter on a white page, and writes the page and every
placed item (notes by stable id, rests, glyphs by code point, lines, arcs, beams, tuplets,
endings, repeat marks) in page pixels.
"""
import json
import os
import subprocess

from PIL import Image

import page_labels as pl
from musicxml_events import tuplet_groups
from svg_geometry import group_boxes, union

NOTEHEADS = {0xE0A2, 0xE0A3, 0xE0A4}
RESTS = set(range(0xE4E3, 0xE4EA))
ACCIDENTALS = set(range(0xE260, 0xE265))
CLEFS = set(range(0xE050, 0xE070))
TIME_DIGITS = set(range(0xE080, 0xE08A))


class Overflow(Exception):
    pass


def run_engraver(tool, score_path, png_path, geometry_path, zoom, scale, page, margin):
    result = subprocess.run(
        [
            tool,
            "engrave",
            score_path,
            "--out",
            png_path,
            "--geometry",
            geometry_path,
            "--zoom",
            f"{zoom:.4f}",
            "--scale",
            f"{scale:.4f}",
            "--page",
            str(page[0]),
            str(page[1]),
            "--margin",
            str(margin[0]),
            str(margin[1]),
        ],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )
    if result.returncode == 3:
        raise Overflow(result.stdout.strip())
    if result.returncode != 0:
        raise pl.LabelError(f"engraver failed: {result.stderr.strip()}")


def centre(box):
    return ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)


def page_from_geometry(g, score):
    staves = [pl.Staff(s["top"], s["spacing"], s["left"], s["right"]) for s in g["staves"]]
    page = pl.Page(int(g["width"]), int(g["height"]), staves, g["systems"])
    sp = g["space"]
    events = score.events

    # Noteheads: the glyph drawn at each placed note's head.
    notes_by_pos = [(n["x"], n["y"], n) for n in g["notes"]]
    glyphs = [(gl["cp"], tuple(gl["box"])) for gl in g["glyphs"]]
    used_notes = set()
    for cp, box in glyphs:
        if cp not in NOTEHEADS:
            continue
        cx, cy = centre(box)
        best = None
        for x, y, n in notes_by_pos:
            d = abs(x - cx) + abs(y - cy)
            if best is None or d < best[0]:
                best = (d, n)
        if best is None or best[0] > 0.5 * sp:
            raise pl.LabelError("notehead without its note")
        n = best[1]
        index = n["id"] - 1
        if index in used_notes or index >= len(events) or events[index].rest:
            raise pl.LabelError(f"notehead for note id {n['id']} twice or not a note")
        used_notes.add(index)
        page.heads[index] = box
        page.stems[index] = ("up" if n["stem_up"] else "down") if n["stem"] else "none"

    # Rests: the glyph at each placed rest, matched to the source rests of its bar and staff
    # in x order.
    rest_glyphs = []
    for cp, box in glyphs:
        if cp in RESTS:
            rest_glyphs.append(box)
    placed = []
    for r in g["rests"]:
        best = None
        for box in rest_glyphs:
            d = abs(centre(box)[0] - r["x"])
            if best is None or d < best[0]:
                best = (d, box)
        if best is None or best[0] > 0.6 * sp:
            raise pl.LabelError("placed rest without its glyph")
        staff = pl.staff_of(page, r["y"])
        placed.append((r["bar"], staff, r["x"], best[1]))
    bar_measure = {b["bar"]: b["measure"] for b in g["bars"]}
    by_slot = {}
    for bar, staff, x, box in placed:
        by_slot.setdefault((bar_measure.get(bar, bar), staff), []).append((x, box))
    source = {}
    for ev in events:
        if ev.rest:
            source.setdefault(ev.measure, []).append(ev)
    for measure, evs in source.items():
        # Staff k of a system: the page staff index within its system.
        for staff_number in sorted({e.staff for e in evs}):
            mine = sorted((e for e in evs if e.staff == staff_number), key=lambda e: e.onset)
            drawn = []
            for (m, k), items in by_slot.items():
                if m != measure:
                    continue
                system = pl.system_of_staff(page, k)
                if page.systems[system].index(k) + 1 == staff_number:
                    drawn.extend(items)
            drawn.sort(key=lambda p: p[0])
            if len(drawn) != len(mine):
                raise pl.LabelError(f"measure {measure} staff {staff_number}: {len(drawn)} rests drawn, {len(mine)} written")
            for ev, (_, box) in zip(mine, drawn):
                page.rests[ev.index] = box

    key_points = g["key_glyphs"]

    def is_key_glyph(box):
        cx, cy = centre(box)
        return any(abs(kx - box[0]) < 0.6 * sp or abs(kx - cx) < 0.6 * sp for kx, ky in key_points if abs(ky - cy) < 1.5 * sp)

    key_boxes = []
    for cp, box in glyphs:
        if cp in ACCIDENTALS:
            if is_key_glyph(box):
                key_boxes.append(box)
                continue
            head = pl.head_of_accidental(page, box, sp, 0.3, 0.9)
            if head is None:
                raise pl.LabelError("accidental without its note")
            page.accidentals.append((box, head))

    for boxes, target, kind in (
        ([b for cp, b in glyphs if cp in CLEFS], page.clefs, "Clef"),
        (key_boxes, page.keys, "KeySig"),
        ([b for cp, b in glyphs if cp in TIME_DIGITS], page.times, "TimeSig"),
    ):
        target.extend(pl.named_signatures(page, score, kind, group_boxes(boxes, lambda b: b, 0.6 * sp)))

    # Barlines: vertical lines at least two spaces long and repeat dots, per staff.
    verticals = []
    for line in g["lines"]:
        (ax, ay), (bx, by) = line["a"], line["b"]
        if abs(ax - bx) < 0.5 and abs(by - ay) >= 2.5 * sp:
            w = max(line["width"], 1.0)
            verticals.append(((ax + bx) / 2, min(ay, by), max(ay, by), w))
    dots = [(c["c"][0], c["c"][1], c["r"]) for c in g["circles"]]
    # Where barlines and repeat signs stand: every bar's right edge and each repeat sign.
    for k, staff in enumerate(staves):
        system = pl.system_of_staff(page, k)
        marks = [b["right"] for b in g["bars"] if b["system"] == system] + [
            r["x"] for r in g["repeats"] if r["top"] - sp <= staff.middle <= r["bottom"] + sp
        ]
        parts = []
        for x, y1, y2, w in verticals:
            # A barline crosses the whole staff; a stem seldom does, and stands apart.
            if y1 > staff.top + 0.2 * sp or y2 < staff.bottom - 0.2 * sp:
                continue
            if not any(abs(x - m) <= 1.1 * sp for m in marks):
                continue
            if x < staff.left - 2 * sp or x > staff.right + 2 * sp:
                continue
            parts.append(("line", (x - w / 2, max(y1, staff.top), x + w / 2, min(y2, staff.bottom)), w))
        for x, y, r in dots:
            if staff.top <= y <= staff.bottom:
                parts.append(("dot", (x - r, y - r, x + r, y + r), 0))
        parts.sort(key=lambda p: p[1][0])
        clusters = []
        for p in parts:
            if clusters and p[1][0] - max(q[1][2] for q in clusters[-1]) <= 0.9 * sp:
                clusters[-1].append(p)
            else:
                clusters.append([p])
        result = []
        for cluster in clusters:
            lines = []
            for kind, box, w in cluster:
                if kind != "line":
                    continue
                x = (box[0] + box[2]) / 2
                same = [i for i, (b2, w2) in enumerate(lines) if abs((b2[0] + b2[2]) / 2 - x) < 0.6]
                if same:
                    if w > lines[same[0]][1]:
                        lines[same[0]] = (box, w)
                    continue
                lines.append((box, w))
            lines.sort(key=lambda p: p[0][0])
            ds = [box for kind, box, w in cluster if kind == "dot"]
            if not lines:
                continue
            thick = [w > 0.2 * sp for _, w in lines]
            lx = min(b[0] for b, _ in lines)
            rx = max(b[2] for b, _ in lines)
            if ds and all(b[2] <= lx + 0.2 * sp for b in ds):
                style = "repeat_end"
            elif ds and all(b[0] >= rx - 0.2 * sp for b in ds):
                style = "repeat_start"
            elif ds:
                raise pl.LabelError("repeat dots on both sides")
            elif len(lines) == 1:
                style = "final" if thick[0] else "single"
            elif not any(thick):
                style = "double"
            elif thick[-1] and not thick[0]:
                style = "final"
            else:
                raise pl.LabelError(f"barline of {len(lines)} lines {thick}")
            result.append(pl.BarlineCluster(pl.barline_box([b for _, b, _ in cluster], staff), style))
        page.barlines[k] = result

    for group in group_boxes([tuple(p["box"]) for p in g["polygons"]], lambda b: b, 0.3 * sp):
        page.beams.append(union(group))
    for p in g["polylines"]:
        page.curves.append(tuple(p["box"]))

    # Tuplets: the label's glyphs and the bracket's span.
    groups = tuplet_groups(score)
    ascii_digits = [(cp, b) for cp, b in glyphs if 0x30 <= cp <= 0x39]
    for mark in g["tuplets"]:
        mid = (mark["left"] + mark["right"]) / 2
        label = [b for cp, b in ascii_digits if abs(centre(b)[0] - mid) < 1.5 * sp and abs(centre(b)[1] - mark["y"]) < 2.5 * sp]
        if not label:
            raise pl.LabelError("tuplet without its number")
        number = union(label)
        best = None
        for group in groups:
            first = page.heads.get(group[0]) or page.rests.get(group[0])
            last = page.heads.get(group[-1]) or page.rests.get(group[-1])
            if first is None or last is None:
                continue
            gx = (first[0] + last[2]) / 2
            d = abs(gx - mid)
            if best is None or d < best[0]:
                best = (d, group)
        if best is None or best[0] > 3 * sp:
            raise pl.LabelError("tuplet without its notes")
        page.tuplet_numbers.append((number, best[1]))
        bracket = (mark["left"], min(mark["y"], number[1]), mark["right"], max(mark["y"], number[3]))
        page.tuplet_spans.append((pl.tuplet_span_box(page, best[1], union([number, bracket])), best[1]))
    if len(page.tuplet_numbers) != len(groups):
        raise pl.LabelError(f"{len(page.tuplet_numbers)} tuplet numbers for {len(groups)} tuplets")

    for ending in g["endings"]:
        page.endings.append((ending["left"], ending["y"] - 0.2 * sp, ending["right"], ending["y"] + 1.8 * sp))
    for curve in g["cubics"]:
        pass
    if g["cubics"]:
        for group in group_boxes([tuple(c["box"]) for c in g["cubics"]], lambda b: b, 0.5 * sp):
            page.braces.append(union(group))
    return page


def engrave(tool, score_path, score, out_dir, rng):
    """Engraves one page; returns (image, labels) or raises LabelError / Overflow."""
    page = rng.choice([(1654, 2339), (1700, 2200), (1654, 2339)])
    scale = rng.uniform(1.6, 2.3)
    zoom = rng.uniform(0.85, 1.25)
    margin = (int(rng.uniform(0.05, 0.09) * page[0]), int(rng.uniform(0.04, 0.07) * page[1]))
    png = os.path.join(out_dir, "kestro.png")
    geometry = os.path.join(out_dir, "kestro.json")
    run_engraver(tool, score_path, png, geometry, zoom, scale, page, margin)
    with open(geometry, encoding="utf-8") as f:
        g = json.load(f)
    image = Image.open(png).convert("L")
    image.load()
    os.unlink(png)
    os.unlink(geometry)
    desc = page_from_geometry(g, score)
    return image, pl.build_labels(desc, score)
