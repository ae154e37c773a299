"""Labels of an engraved page from what the engraver placed, shared by both engravers.

A page description (`Page`) holds the staves and systems, the notehead and rest boxes keyed
by the source event, and the other glyphs grouped by kind; `build_labels` turns it and the
source score into detector labels: class name, box in page pixels, attributes, and for
notes and rests the index of the source event.
"""
from dataclasses import dataclass, field

import labels as vocab
from svg_geometry import union


@dataclass
class Staff:
    top: float  # y of the top line
    spacing: float
    left: float
    right: float

    @property
    def bottom(self):
        return self.top + 4 * self.spacing

    @property
    def middle(self):
        return self.top + 2 * self.spacing


@dataclass
class BarlineCluster:
    box: tuple
    style: str  # single, double, final, repeat_start, repeat_end


@dataclass
class Page:
    width: int
    height: int
    staves: list  # Staff, top to bottom
    systems: list  # lists of staff indices
    heads: dict = field(default_factory=dict)  # event index -> box
    rests: dict = field(default_factory=dict)  # event index -> box
    stems: dict = field(default_factory=dict)  # event index -> "up" / "down" / "none"
    accidentals: list = field(default_factory=list)  # (box, event index it belongs to)
    clefs: list = field(default_factory=list)  # (box, staff index)
    keys: list = field(default_factory=list)  # (box, staff index)
    times: list = field(default_factory=list)  # (box, staff index)
    barlines: dict = field(default_factory=dict)  # staff index -> [BarlineCluster] by x
    beams: list = field(default_factory=list)  # boxes, one per beam group
    curves: list = field(default_factory=list)  # boxes
    tuplet_numbers: list = field(default_factory=list)  # (box, group) group = event indices
    tuplet_spans: list = field(default_factory=list)  # (box, group)
    endings: list = field(default_factory=list)  # boxes
    braces: list = field(default_factory=list)  # boxes
    graces: list = field(default_factory=list)  # (box, "acciaccatura" / "appoggiatura", written value)


class LabelError(Exception):
    pass


def staff_of(page, y):
    best = None
    for k, staff in enumerate(page.staves):
        d = abs(staff.middle - y)
        if best is None or d < best[0]:
            best = (d, k)
    return best[1]


def system_of_staff(page, k):
    for s, staves in enumerate(page.systems):
        if k in staves:
            return s
    raise LabelError(f"staff {k} in no system")


def measure_boundaries(page):
    """Per system, the x of every barline that closes a measure."""
    result = []
    for staves in page.systems:
        first = page.staves[staves[0]]
        clusters = page.barlines.get(staves[0], [])
        xs = []
        for c in clusters:
            x = (c.box[0] + c.box[2]) / 2
            if x <= first.left + 0.85 * first.spacing:
                continue  # the system's opening line
            xs.append(x)
        result.append(xs)
    return result


def build_labels(page, score):
    """Labels for the page; raises LabelError when the page does not show the score."""
    out = []
    events = score.events
    bar_length = {m.index: m.length for m in score.measures}

    # Every note and rest exactly once.
    for ev in events:
        boxes = page.rests if ev.rest else page.heads
        if ev.index not in boxes:
            raise LabelError(f"event {ev.index} ({'rest' if ev.rest else 'note'}) not drawn")
    drawn = set(page.heads) | set(page.rests)
    if len(drawn) != len(events) or len(page.heads) + len(page.rests) != len(events):
        raise LabelError("noteheads and rests do not match the source one to one")

    measures = score.measures
    boundaries = measure_boundaries(page)
    if sum(len(b) for b in boundaries) != len(measures):
        raise LabelError(
            f"{sum(len(b) for b in boundaries)} measures drawn, {len(measures)} written"
        )

    # Measure boxes: per staff, from the previous boundary (or the staff's start).
    for s, staves in enumerate(page.systems):
        for k in staves:
            staff = page.staves[k]
            left = staff.left
            for x in boundaries[s]:
                out.append({"cls": "measure", "box": [left, staff.top, x, staff.bottom]})
                left = x

    for k, clusters in page.barlines.items():
        for c in clusters:
            out.append({"cls": f"barLine_{c.style}", "box": list(c.box)})

    # Notes and rests with their attributes; a note's voice slot is its voice within its
    # staff (the staff's written voices in number order).
    staff_voices = {}
    for ev in events:
        staff_voices.setdefault(ev.staff, set()).add(int(ev.voice))
    slot_of = {staff: {v: min(k + 1, 4) for k, v in enumerate(sorted(vs))} for staff, vs in staff_voices.items()}
    for ev in events:
        staff_index = None
        clef = ev.clef or measures[ev.measure].clefs.get(ev.staff, ("G", 2))
        if ev.rest:
            box = page.rests[ev.index]
        else:
            box = page.heads[ev.index]
        cls = vocab.value_class(ev, bar_length[ev.measure])
        if cls not in vocab.CLASS_INDEX:
            raise LabelError(f"no class for {cls}")
        stem = page.stems.get(ev.index, "none")
        out.append(
            {
                "cls": cls,
                "box": list(box),
                "attrs": vocab.note_attributes(ev, clef, stem, slot_of[ev.staff][int(ev.voice)]),
                "event": ev.index,
            }
        )
        del staff_index

    for box, ev_index in page.accidentals:
        ev = events[ev_index]
        out.append({"cls": vocab.ACCIDENTAL_OF_ALTER[ev.alter], "box": list(box)})

    # Clefs, keys and times: the engraver may name each one's own (changes in mid-piece,
    # courtesy signatures); else the score's first.
    for item in page.clefs:
        box, k = item[0], item[1]
        staff_number = page.systems[system_of_staff(page, k)].index(k) + 1
        clef = item[2] if len(item) > 2 else measures[0].clefs.get(staff_number, ("G", 2))
        out.append({"cls": vocab.clef_class(clef), "box": list(box)})
    for item in page.keys:
        box = item[0]
        name = vocab.key_class(item[2] if len(item) > 2 else measures[0].fifths)
        if name:
            out.append({"cls": name, "box": list(box)})
    for item in page.times:
        box = item[0]
        out.append({"cls": vocab.meter_class(item[2] if len(item) > 2 else measures[0].time), "box": list(box)})
    # Grace notes: the reader passes over them (their grace attribute says so).
    for box, kind, value in page.graces:
        out.append({"cls": f"note_{value}", "box": list(box), "attrs": {"dots": "0", "grace": kind, "stem_dir": "up", "voice_slot": "none", "staff_position": "none"}})
    for box in page.beams:
        out.append({"cls": "beam", "box": list(box)})
    for box in page.curves:
        out.append({"cls": "curve", "box": list(box)})
    for box, group in page.tuplet_numbers:
        out.append({"cls": "tupletNum", "box": list(box)})
    for box, group in page.tuplet_spans:
        out.append({"cls": "tuplet_3", "box": list(box)})
    for box in page.endings:
        out.append({"cls": "ending_volta", "box": list(box)})
    for box in page.braces:
        out.append({"cls": "grpSym_brace", "box": list(box)})

    for label in out:
        if label["cls"] not in vocab.CLASS_INDEX:
            raise LabelError(f"unknown class {label['cls']}")
        x1, y1, x2, y2 = label["box"]
        if not (x2 > x1 and y2 > y1):
            raise LabelError(f"empty box for {label['cls']}")
    return out


def tuplet_span_box(page, group, number_box):
    """The span of a tuplet: from its first note's centre to its last note's centre, as
    high as its number and bracket."""
    def centre(i):
        box = page.heads.get(i) or page.rests.get(i)
        return (box[0] + box[2]) / 2

    x1 = centre(group[0])
    x2 = centre(group[-1])
    return (min(x1, number_box[0]), number_box[1], max(x2, number_box[2]), number_box[3])


def head_of_accidental(page, box, sp, overlap, height):
    """The index of the notehead an accidental at `box` belongs to: the nearest at its right on
    its height, from `overlap` spaces under it to 6 spaces away and at most `height` spaces
    above or below; None when no head fits, "grace" when it is a grace note's."""
    cy = (box[1] + box[3]) / 2
    best = None
    heads = list(page.heads.items()) + [("grace", g[0]) for g in page.graces]
    for index, hb in heads:
        hy = (hb[1] + hb[3]) / 2
        dx = hb[0] - box[2]
        if dx < -overlap * sp or dx > 6 * sp or abs(hy - cy) > height * sp:
            continue
        cost = dx + 4 * abs(hy - cy)
        if best is None or cost < best[0]:
            best = (cost, index)
    return None if best is None else best[1]


def barline_box(boxes, staff):
    """The box of a barline's pieces across the staff, at least one pixel wide."""
    box = union(boxes)
    box = (box[0], staff.top, box[2], staff.bottom)
    if box[2] - box[0] < 1.0:
        c = (box[0] + box[2]) / 2
        box = (c - 0.5, box[1], c + 0.5, box[3])
    return box


def staff_band(staff):
    return (staff.top, staff.bottom)


def scale_box(box, f):
    return tuple(v * f for v in box)


def union_boxes(boxes):
    return union(boxes)


def signature_of(page, score, box, k, pick, before_change=()):
    """What a clef, key or time signature drawn at `box` on page staff `k` stands for: `pick`
    of the first note or rest drawn after it on that staff within its system, or of the
    first one after the system (a courtesy signature at a system's end)."""
    system = system_of(page, k)
    right = None
    last_left = None
    for index, hb in list(page.heads.items()) + list(page.rests.items()):
        if staff_of(page, (hb[1] + hb[3]) / 2) != k:
            continue
        cx = (hb[0] + hb[2]) / 2
        if cx > box[2] - 0.1 * page.staves[k].spacing:
            if right is None or cx < right[0]:
                right = (cx, index)
        elif last_left is None or index > last_left:
            last_left = index
    if right is not None:
        ev = score.events[right[1]]
        if before_change and any(box[2] < (b[0] + b[2]) / 2 < right[0] for b in before_change):
            # Another clef stands between this one and the note: this one is the clef before
            # the change (a system's clef with the change drawn after it).
            earlier = [e for e in score.events if e.index < ev.index and e.staff == ev.staff]
            return pick(earlier[-1]) if earlier else score.measures[0].clefs.get(ev.staff, ("G", 2))
        return pick(ev)
    staff_number = system.index(k) + 1
    after = last_left if last_left is not None else -1
    following = next((e for e in score.events if e.index > after and e.staff == staff_number), None)
    if following is None:
        raise LabelError("a signature after the last note")
    return pick(following)


def system_of(page, k):
    return page.systems[system_of_staff(page, k)]


def named_signatures(page, score, kind, groups):
    """(box, staff index, what it stands for) of each group of glyph boxes of one kind
    ("Clef", "KeySig", "TimeSig") drawn on the page: a clef, a key (fifths) or a time,
    named by the notes after it (a change in mid-piece, a courtesy signature at a system's
    end). Naturals cancelling the key before stand first in a key's group: the key's own
    signs are its last |fifths| glyphs, and a key of no signs (naturals only) is left out."""
    out = []
    boxes = [union(g) for g in groups]
    for group, box in zip(groups, boxes):
        k = staff_of(page, (box[1] + box[3]) / 2)
        if kind == "Clef":
            others = [b for b in boxes if b != box and staff_of(page, (b[1] + b[3]) / 2) == k]
            out.append((box, k, signature_of(page, score, box, k, lambda ev: ev.clef, others)))
        elif kind == "TimeSig":
            out.append((box, k, signature_of(page, score, box, k, lambda ev: score.measures[ev.measure].time)))
        else:
            fifths = signature_of(page, score, box, k, lambda ev: ev.fifths)
            if fifths == 0:
                continue
            ordered = sorted(group, key=lambda b: b[0])
            if len(ordered) < abs(fifths):
                raise LabelError("a key signature with too few signs")
            out.append((union(ordered[len(ordered) - abs(fifths) :]), k, fifths))
    return out
