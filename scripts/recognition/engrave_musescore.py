"""Pages engraved by Debian's MuseScore 3 (`mscore3`, headless) and labelled from its SVG.

Every note and rest of the source gets its own colour in a copy of the score (at most 15
per channel, so that it still prints black); MuseScore fills each notehead and rest with
its note's colour, which ties every drawn head to its source note. The SVG names each
element's class (Note, Rest, Accidental, Clef, KeySig, TimeSig, BarLine, Beam, Stem,
TieSegment, SlurSegment, Tuplet, VoltaSegment, Bracket ...); the PNG of the same job is
the page image.
"""
import json
import os
import re
import subprocess
import tempfile

from PIL import Image

import page_labels as pl
from musicxml_events import tuplet_groups
from svg_geometry import group_boxes, read_svg, union


def colour_of(index):
    n = index + 1
    return (n >> 8) & 15, (n >> 4) & 15, n & 15


def index_of_colour(fill):
    m = re.fullmatch(r"#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})", fill or "")
    if not m:
        return None
    r, g, b = (int(v, 16) for v in m.groups())
    if r > 15 or g > 15 or b > 15:
        return None
    n = (r << 8) | (g << 4) | b
    return n - 1 if n > 0 else None


# Grace notes take colours counted down from the last one (0xFFF), notes and rests up from
# the first: a page holds far fewer than 4,095 of both.
LAST_COLOUR = 0xFFF


def grace_of_colour(index):
    """The grace note's number (in document order) of a colour index_of_colour read."""
    return LAST_COLOUR - 1 - index


def tag_notes(text):
    """(the score with every note and rest coloured by its document index among notes and
    rests, every grace note by its own number; [(grace kind, written value)] of the grace
    notes in document order)."""
    counter = [0]
    graces = []

    def colour(match):
        element = match.group(0)
        grace = re.search(r"<grace(\s[^>]*)?/?>", element)
        if grace:
            n = LAST_COLOUR - len(graces)
            kind = "acciaccatura" if 'slash="yes"' in grace.group(0) else "appoggiatura"
            value = re.search(r"<type>([^<]+)</type>", element)
            graces.append((kind, value.group(1) if value else "eighth"))
        else:
            n = counter[0] + 1
            counter[0] += 1
        r, g, b = (n >> 8) & 15, (n >> 4) & 15, n & 15
        return f'<note color="#{r:02X}{g:02X}{b:02X}"' + element[len("<note"):]

    return re.sub(r"<note(?=[\s>]).*?</note>", colour, text, flags=re.S), graces


def with_layout(text, millimeters, page_mm):
    """Adds the staff size and page size (engraving settings, not music)."""
    width, height, margin = page_mm
    tenths_per_mm = 40.0 / millimeters
    defaults = (
        "<defaults><scaling>"
        f"<millimeters>{millimeters:.3f}</millimeters><tenths>40</tenths></scaling>"
        "<page-layout>"
        f"<page-height>{height * tenths_per_mm:.1f}</page-height>"
        f"<page-width>{width * tenths_per_mm:.1f}</page-width>"
        '<page-margins type="both">'
        f"<left-margin>{margin * tenths_per_mm:.1f}</left-margin>"
        f"<right-margin>{margin * tenths_per_mm:.1f}</right-margin>"
        f"<top-margin>{margin * tenths_per_mm:.1f}</top-margin>"
        f"<bottom-margin>{margin * tenths_per_mm:.1f}</bottom-margin>"
        "</page-margins></page-layout></defaults>"
    )
    return text.replace("<part-list>", defaults + "<part-list>", 1)


def run_jobs(jobs, dpi, style=None):
    """Runs MuseScore once for several (input, [outputs]) conversions. With a style file,
    each input is first converted to MuseScore's own format and the style's settings put into
    it (MuseScore's -S leaves an imported MusicXML score's fonts as they are)."""
    if style:
        styled = []
        for source, outputs in jobs:
            styled.append((source, [source + ".mscx"]))
        _run(styled, dpi)
        with open(style, encoding="utf-8") as f:
            text = f.read()
        settings = text[text.index("<Style>") + len("<Style>") : text.index("</Style>")]
        for source, _ in jobs:
            path = source + ".mscx"
            if not os.path.exists(path):
                raise pl.LabelError("MuseScore did not read the score")
            with open(path, encoding="utf-8") as f:
                score = f.read()
            # The score's own settings (page and staff size) come after the style's and win.
            score = score.replace("<Style>", "<Style>" + settings, 1)
            with open(path, "w", encoding="utf-8") as f:
                f.write(score)
        try:
            _run([(source + ".mscx", outputs) for source, outputs in jobs], dpi)
        finally:
            for source, _ in jobs:
                if os.path.exists(source + ".mscx"):
                    os.unlink(source + ".mscx")
        return
    _run(jobs, dpi)


def _run(jobs, dpi):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump([{"in": i, "out": o} for i, o in jobs], f)
        job_file = f.name
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.setdefault("XDG_RUNTIME_DIR", tempfile.gettempdir())
    try:
        subprocess.run(
            ["mscore3", "-r", str(dpi), "-j", job_file],
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=600,
            check=False,
        )
    finally:
        os.unlink(job_file)


def flatten_png(path):
    image = Image.open(path).convert("RGBA")
    white = Image.new("RGBA", image.size, (255, 255, 255, 255))
    white.alpha_composite(image)
    return white.convert("L")


def page_from_svg(svg_path, png_size, score, graces=()):
    width, height, elements = read_svg(svg_path)
    f = png_size[0] / width

    def sbox(b):
        return tuple(v * f for v in b)

    # Staves: five lines each.
    lines = sorted(
        (e for e in elements if e.cls == "StaffLines"), key=lambda e: (e.points[0][1], e.points[0][0])
    )
    staves = []
    for i in range(0, len(lines) - 4, 5):
        five = lines[i : i + 5]
        ys = [e.points[0][1] for e in five]
        xs1 = [min(p[0] for p in e.points) for e in five]
        xs2 = [max(p[0] for p in e.points) for e in five]
        staves.append(
            pl.Staff(ys[0] * f, (ys[4] - ys[0]) / 4 * f, min(xs1) * f, max(xs2) * f)
        )
    if len(lines) % 5 or not staves:
        raise pl.LabelError("staff lines do not make five-line staves")
    per_system = score.staves
    if len(staves) % per_system:
        raise pl.LabelError("staves do not make whole systems")
    systems = [list(range(i, i + per_system)) for i in range(0, len(staves), per_system)]
    page = pl.Page(png_size[0], png_size[1], staves, systems)
    sp = staves[0].spacing

    heads = {}
    for e in elements:
        if e.cls in ("Note", "Rest"):
            index = index_of_colour(e.fill)
            if e.cls == "Note" and index is not None and 0 <= grace_of_colour(index) < len(graces):
                kind, value = graces[grace_of_colour(index)]
                page.graces.append((sbox(e.box), kind, value))
                continue
            if index is None or index >= len(score.events):
                raise pl.LabelError(f"{e.cls} without a note colour ({e.fill})")
            target = page.rests if e.cls == "Rest" else page.heads
            if index in target:
                raise pl.LabelError(f"event {index} drawn twice")
            target[index] = sbox(e.box)
            heads[index] = sbox(e.box)

    # Stems: the stem beside a head, up when it reaches further up than down.
    stems = [sbox(e.box) for e in elements if e.cls == "Stem"]
    for index, box in page.heads.items():
        cy = (box[1] + box[3]) / 2
        best = None
        for s in stems:
            sx = (s[0] + s[2]) / 2
            if not (box[0] - 0.25 * sp <= sx <= box[2] + 0.25 * sp):
                continue
            if not (s[1] - 0.6 * sp <= cy <= s[3] + 0.6 * sp):
                continue
            d = min(abs(sx - box[0]), abs(sx - box[2]))
            if best is None or d < best[0]:
                best = (d, s)
        if best is None:
            page.stems[index] = "none"
        else:
            s = best[1]
            page.stems[index] = "up" if cy - s[1] > s[3] - cy else "down"

    # Accidentals: each belongs to the nearest head at its right on its height.
    for e in elements:
        if e.cls != "Accidental":
            continue
        box = sbox(e.box)
        head = pl.head_of_accidental(page, box, sp, 0.2, 0.8)
        if head is None:
            raise pl.LabelError("accidental without its note")
        if head == "grace":
            continue  # a grace note's: passed over with it
        page.accidentals.append((box, head))

    # Clefs, keys and times: glyphs grouped per staff, each named by the notes after it (a
    # change in mid-piece, a courtesy signature at a system's end).
    for cls, target in (("Clef", page.clefs), ("KeySig", page.keys), ("TimeSig", page.times)):
        boxes = [sbox(e.box) for e in elements if e.cls == cls]
        target.extend(pl.named_signatures(page, score, cls, group_boxes(boxes, lambda b: b, 0.6 * sp)))

    # Barlines, per staff: lines and repeat dots clustered along x.
    for k, staff in enumerate(staves):
        parts = []
        for e in elements:
            if e.cls != "BarLine":
                continue
            box = sbox(e.box)
            if box[3] < staff.top - 0.5 * sp or box[1] > staff.bottom + 0.5 * sp:
                continue
            if e.kind == "path" and not (staff.top <= (box[1] + box[3]) / 2 <= staff.bottom):
                continue
            parts.append((e, box))
        parts.sort(key=lambda p: p[1][0])
        clusters = []
        for e, box in parts:
            if clusters and box[0] - clusters[-1][-1][1][2] <= 0.9 * sp:
                clusters[-1].append((e, box))
            else:
                clusters.append([(e, box)])
        result = []
        for cluster in clusters:
            lines_ = []
            for e, b in cluster:
                if e.kind != "polyline":
                    continue
                x = (b[0] + b[2]) / 2
                # A line through both staves of a system and the staff's own piece of it.
                same = [i for i, (o, ob) in enumerate(lines_) if abs((ob[0] + ob[2]) / 2 - x) < 0.15 * sp]
                if same:
                    if e.stroke_width > lines_[same[0]][0].stroke_width:
                        lines_[same[0]] = (e, b)
                    continue
                lines_.append((e, b))
            lines_.sort(key=lambda p: p[1][0])
            dots = [(e, b) for e, b in cluster if e.kind == "path"]
            if not lines_:
                raise pl.LabelError("barline dots without lines")
            thick = [e.stroke_width * f > 0.3 * sp for e, _ in lines_]
            lx = min(b[0] for _, b in lines_)
            rx = max(b[2] for _, b in lines_)
            if dots and all(b[2] <= lx + 0.1 * sp for _, b in dots):
                style = "repeat_end"
            elif dots and all(b[0] >= rx - 0.1 * sp for _, b in dots):
                style = "repeat_start"
            elif dots:
                raise pl.LabelError("repeat dots on both sides")
            elif len(lines_) == 1:
                style = "final" if thick[0] else "single"
            elif len(lines_) == 2 and not any(thick):
                style = "double"
            elif len(lines_) == 2 and thick == [False, True]:
                style = "final"
            else:
                raise pl.LabelError(f"barline of {len(lines_)} lines {thick}")
            result.append(pl.BarlineCluster(pl.barline_box([b for _, b in cluster], staff), style))
        page.barlines[k] = result

    # Beams: the lines of one beam group together.
    beams = [sbox(e.box) for e in elements if e.cls == "Beam"]
    for group in group_boxes(beams, lambda b: b, 0.35 * sp):
        box = union(group)
        # A grace notes' beam joins no note's head: passed over with them.
        if page.graces and not any(box[0] <= (h[0] + h[2]) / 2 <= box[2] and box[1] - 4 * sp <= (h[1] + h[3]) / 2 <= box[3] + 4 * sp for h in page.heads.values()):
            continue
        page.beams.append(box)

    for e in elements:
        if e.cls in ("TieSegment", "SlurSegment"):
            page.curves.append(sbox(e.box))

    # Tuplets: the number glyph, the bracket lines, the notes of each group.
    groups = tuplet_groups(score)
    numbers = [sbox(e.box) for e in elements if e.cls == "Tuplet" and e.kind == "path"]
    brackets = [sbox(e.box) for e in elements if e.cls == "Tuplet" and e.kind == "polyline"]

    def group_centre(group):
        first = heads[group[0]]
        last = heads[group[-1]]
        return ((first[0] + last[2]) / 2, (first[1] + last[3]) / 2)

    for number in numbers:
        cx = (number[0] + number[2]) / 2
        cy = (number[1] + number[3]) / 2
        best = None
        for group in groups:
            gx, gy = group_centre(group)
            first = heads[group[0]]
            last = heads[group[-1]]
            if not (first[0] - sp <= cx <= last[2] + sp):
                continue
            d = abs(gx - cx) + 0.5 * abs(gy - cy)
            if best is None or d < best[0]:
                best = (d, group)
        if best is None:
            raise pl.LabelError("tuplet number without its notes")
        group = best[1]
        page.tuplet_numbers.append((number, group))
        near = [b for b in brackets if abs((b[1] + b[3]) / 2 - cy) < 2 * sp and b[0] < cx + 6 * sp and b[2] > cx - 6 * sp]
        span = union([number] + near)
        page.tuplet_spans.append((pl.tuplet_span_box(page, group, span), group))
    if len(page.tuplet_numbers) != len(groups):
        raise pl.LabelError(f"{len(page.tuplet_numbers)} tuplet numbers for {len(groups)} tuplets")

    voltas = [sbox(e.box) for e in elements if e.cls == "VoltaSegment"]
    for group in group_boxes(voltas, lambda b: b, 0.5 * sp):
        page.endings.append(union(group))

    for e in elements:
        if e.cls == "Bracket":
            page.braces.append(sbox(e.box))
    return page


def engrave(score_path, score, out_dir, rng, dpi=200, dressed=None, style=None):
    """Engraves one page; returns (png path, labels) or raises LabelError. `dressed` is the
    text to engrave instead of the score file's (the score with what printed music carries
    besides its notes); `style` a MuseScore style file (music font, house style)."""
    text = dressed if dressed is not None else open(score_path, encoding="utf-8").read()
    millimeters = rng.uniform(5.6, 8.0)
    page_mm = rng.choice([(210.0, 297.0, 15.0), (215.9, 279.4, 15.0), (210.0, 297.0, 10.0)])
    tagged_text, graces = tag_notes(text)
    tagged = with_layout(tagged_text, millimeters, page_mm)
    plain = with_layout(text, millimeters, page_mm)
    base = os.path.join(out_dir, "ms")
    with open(base + "-tagged.musicxml", "w", encoding="utf-8") as f:
        f.write(tagged)
    with open(base + "-plain.musicxml", "w", encoding="utf-8") as f:
        f.write(plain)
    run_jobs([(base + "-tagged.musicxml", [base + ".svg"]), (base + "-plain.musicxml", [base + ".png"])], dpi, style)
    svgs = sorted(p for p in os.listdir(out_dir) if p.startswith("ms-") and p.endswith(".svg"))
    pngs = sorted(p for p in os.listdir(out_dir) if p.startswith("ms-") and p.endswith(".png"))
    for p in (base + "-tagged.musicxml", base + "-plain.musicxml"):
        os.unlink(p)
    if len(svgs) != 1 or len(pngs) != 1:
        for p in svgs + pngs:
            os.unlink(os.path.join(out_dir, p))
        raise pl.LabelError(f"{len(svgs)} pages engraved")
    svg_path = os.path.join(out_dir, svgs[0])
    png_path = os.path.join(out_dir, pngs[0])
    image = flatten_png(png_path)
    os.unlink(png_path)
    page = page_from_svg(svg_path, image.size, score, graces)
    os.unlink(svg_path)
    return image, pl.build_labels(page, score)


def engrave_plain(text, out_dir, rng, style=None, dpi=200):
    """Engraves a score's text on one page without labels (pages to refuse); raises
    LabelError when it takes more than one page."""
    millimeters = rng.uniform(5.0, 7.0)
    page_mm = rng.choice([(210.0, 297.0, 15.0), (215.9, 279.4, 15.0), (210.0, 297.0, 10.0)])
    base = os.path.join(out_dir, "ms")
    with open(base + "-plain.musicxml", "w", encoding="utf-8") as f:
        f.write(with_layout(text, millimeters, page_mm))
    run_jobs([(base + "-plain.musicxml", [base + ".png"])], dpi, style)
    os.unlink(base + "-plain.musicxml")
    pngs = sorted(p for p in os.listdir(out_dir) if p.startswith("ms-") and p.endswith(".png"))
    if len(pngs) != 1:
        for p in pngs:
            os.unlink(os.path.join(out_dir, p))
        raise pl.LabelError(f"{len(pngs)} pages engraved")
    image = flatten_png(os.path.join(out_dir, pngs[0]))
    os.unlink(os.path.join(out_dir, pngs[0]))
    return image
