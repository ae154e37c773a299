"""The notes and rests of a score-partwise MusicXML file, one record per <note> element.

Records keep the document order: record k is the k-th <note> element (grace and cue notes
left out), which is also the order in which the program's reader gives stable ids (k + 1)
and the order in which the page labellers tag noteheads.
"""
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field

STEPS = "CDEFGAB"
TYPE_TICKS = {
    "breve": 3840,
    "whole": 1920,
    "half": 960,
    "quarter": 480,
    "eighth": 240,
    "16th": 120,
    "32nd": 60,
    "64th": 30,
}


@dataclass
class Event:
    index: int  # document order among notes and rests
    measure: int  # 0-based measure index
    staff: int  # 1-based
    voice: str
    onset: int  # ticks at 480 per quarter from the measure start
    duration: int  # ticks at 480 per quarter
    rest: bool
    measure_rest: bool
    step: str = ""
    alter: int = 0
    octave: int = 0
    value: str = ""  # written type
    dots: int = 0
    chord: bool = False
    tuplet: tuple = ()  # (actual, normal) when time-modified
    tuplet_start: bool = False
    tuplet_stop: bool = False
    tie_start: bool = False
    tie_stop: bool = False
    clef: tuple = ()  # (sign, line) or (sign, line, octave change) in force at the note
    fifths: int = 0  # the key in force at the note

    def diatonic(self):
        return self.octave * 7 + STEPS.index(self.step)

    def midi(self):
        return 12 * (self.octave + 1) + [0, 2, 4, 5, 7, 9, 11][STEPS.index(self.step)] + self.alter


@dataclass
class Measure:
    index: int
    length: int  # ticks of its time signature
    fifths: int
    time: tuple
    clefs: dict  # staff -> (sign, line), or (sign, line, octave change) for an octave clef, at its end
    # staff -> clef at its start: the one carried from the measure before, or one written at
    # the measure's start (a clef written inside the measure shows in `clefs` only)
    start_clefs: dict = field(default_factory=dict)
    left_repeat: bool = False
    right_repeat: bool = False
    right_style: str = ""
    endings: list = field(default_factory=list)


@dataclass
class ScoreEvents:
    events: list
    measures: list
    staves: int


def _int(node, path, default=0):
    found = node.find(path)
    return int(found.text.strip()) if found is not None and found.text else default


def read_events(path_or_text):
    if path_or_text.lstrip().startswith("<"):
        root = ET.fromstring(path_or_text)
    else:
        root = ET.parse(path_or_text).getroot()
    part = root.find("part")
    divisions = 1
    fifths = 0
    time = (4, 4)
    clefs = {1: ("G", 2)}
    staves = 1
    events = []
    measures = []
    for m_index, measure in enumerate(part.findall("measure")):
        position = 0
        last_start = 0
        record = None
        start_clefs = dict(clefs)
        for child in measure:
            tag = child.tag
            if tag == "attributes":
                divisions = _int(child, "divisions", divisions)
                if child.find("key/fifths") is not None:
                    fifths = _int(child, "key/fifths")
                if child.find("time/beats") is not None:
                    time = (_int(child, "time/beats"), _int(child, "time/beat-type"))
                if child.find("staves") is not None:
                    staves = _int(child, "staves")
                for clef in child.findall("clef"):
                    number = int(clef.get("number", "1"))
                    clefs = dict(clefs)
                    octave = _int(clef, "clef-octave-change", 0)
                    sign_line = (clef.findtext("sign"), _int(clef, "line", 2))
                    clefs[number] = sign_line + ((octave,) if octave else ())
                    if position == 0:
                        start_clefs[number] = clefs[number]
            elif tag == "backup":
                position -= _int(child, "duration")
            elif tag == "forward":
                position += _int(child, "duration")
            elif tag == "barline":
                if record is None:
                    record = {"left_repeat": False, "right_repeat": False, "style": "", "endings": []}
                repeat = child.find("repeat")
                if repeat is not None:
                    if repeat.get("direction") == "forward":
                        record["left_repeat"] = True
                    else:
                        record["right_repeat"] = True
                if child.get("location", "right") == "right" and child.find("bar-style") is not None:
                    record["style"] = child.findtext("bar-style")
                for ending in child.findall("ending"):
                    record["endings"].append((ending.get("number"), ending.get("type")))
            elif tag == "note":
                if child.find("grace") is not None or child.find("cue") is not None:
                    continue
                chord = child.find("chord") is not None
                duration = _int(child, "duration") * 480 // max(divisions, 1)
                start = last_start if chord else position
                rest_node = child.find("rest")
                ev = Event(
                    index=len(events),
                    measure=m_index,
                    staff=_int(child, "staff", 1),
                    voice=(child.findtext("voice") or "1").strip(),
                    onset=start * 480 // max(divisions, 1),
                    duration=duration,
                    rest=rest_node is not None,
                    measure_rest=rest_node is not None and rest_node.get("measure") == "yes",
                    value=(child.findtext("type") or "").strip(),
                    dots=len(child.findall("dot")),
                    chord=chord,
                    fifths=fifths,
                )
                ev.clef = clefs.get(ev.staff, ("G", 2))
                if not ev.rest:
                    ev.step = child.findtext("pitch/step").strip()
                    ev.alter = int(float(child.findtext("pitch/alter") or 0))
                    ev.octave = int(child.findtext("pitch/octave"))
                tm = child.find("time-modification")
                if tm is not None:
                    ev.tuplet = (_int(tm, "actual-notes"), _int(tm, "normal-notes"))
                for tuplet in child.findall("notations/tuplet"):
                    if tuplet.get("type") == "start":
                        ev.tuplet_start = True
                    elif tuplet.get("type") == "stop":
                        ev.tuplet_stop = True
                for tie in child.findall("tie"):
                    if tie.get("type") == "start":
                        ev.tie_start = True
                    elif tie.get("type") == "stop":
                        ev.tie_stop = True
                events.append(ev)
                if not chord:
                    last_start = position
                    position += _int(child, "duration")
        length = time[0] * 1920 // max(time[1], 1)
        m = Measure(m_index, length, fifths, time, dict(clefs), start_clefs)
        if record:
            m.left_repeat = record["left_repeat"]
            m.right_repeat = record["right_repeat"]
            m.right_style = record["style"]
            m.endings = record["endings"]
        measures.append(m)
    return ScoreEvents(events, measures, staves)


def tuplet_groups(score):
    """Lists of event indices (chords by their first note), one per tuplet bracket."""
    groups = []
    current = None
    for ev in score.events:
        if ev.chord:
            continue
        if ev.tuplet_start:
            current = [ev.index]
        elif current is not None:
            current.append(ev.index)
        if ev.tuplet_stop and current is not None:
            groups.append(current)
            current = None
    return groups
