#!/usr/bin/python3
"""Small MusicXML scores that show the notation view's harder cases, written from a compact
description: a four-part baroque chorale (dotted and mixed beam groups, runs under slurs,
a tenor clef an octave down, a bass far below the staff), a piano score with two voices on
each staff (rests beside the other voice, a low second voice with its stems down) and a
lead sheet with a pickup, first and second endings (the second ending starting a system)
and chord symbols; and engraving cases: a piano piece with two voices meeting on one staff,
slurs of every kind (placed above and below, two-note, across a line, over beams) and voltas
at a system's start, with a six-voice ensemble part on two staves.

    notation_fixtures.py OUT_DIR    writes baroque_chorale.musicxml, piano_two_voices.musicxml,
                                    lead_sheet_pickup.musicxml and engraving_cases.musicxml
                                    into OUT_DIR

A voice is a string of tokens: PITCH:VALUE or r:VALUE, where PITCH is a letter, an optional
# or b and an octave (C4 is middle C) and VALUE is w, h, q, 8, 16 or 32 with an optional
dot; a token may end with ( to start a slur, (^ or (_ to start one the file places above or
below, ) to end one, ~ to start a tie; a token starting with = is tied from the bar before.
"""
import os
import sys
from xml.sax.saxutils import escape

DIVISIONS = 8  # to a quarter: a 32nd is 1
VALUES = {"w": ("whole", 32), "h": ("half", 16), "q": ("quarter", 8), "8": ("eighth", 4),
          "16": ("16th", 2), "32": ("32nd", 1)}


def parse(token):
    tied_in = token.startswith("=")
    token = token.lstrip("=")
    placement = {"^": "above", "_": "below"}.get(token[-1]) if token[-2:-1] == "(" else None
    if placement:
        token = token[:-1]
    slur_start = token.endswith("(")
    slur_stop = token.endswith(")")
    tie = token.endswith("~")
    token = token.rstrip("()~")
    pitch, value = token.split(":")
    dotted = value.endswith(".")
    name, length = VALUES[value.rstrip(".")]
    if dotted:
        length += length // 2
    note = {"type": name, "dot": dotted, "duration": length, "slur_start": slur_start,
            "slur_stop": slur_stop, "tie": tie, "placement": placement,
            "tied_in": tied_in}
    if pitch == "r":
        note["rest"] = True
    else:
        note["step"] = pitch[0]
        note["alter"] = {"#": 1, "b": -1}.get(pitch[1], 0) if len(pitch) == 3 else 0
        note["octave"] = int(pitch[-1])
    return note


def note_xml(note, voice, staff, tied_from):
    out = ["<note>"]
    if note.get("rest"):
        out.append("<rest/>")
    else:
        alter = f"<alter>{note['alter']}</alter>" if note["alter"] else ""
        out.append(f"<pitch><step>{note['step']}</step>{alter}<octave>{note['octave']}</octave></pitch>")
    out.append(f"<duration>{note['duration']}</duration>")
    if tied_from:
        out.append('<tie type="stop"/>')
    if note.get("tie"):
        out.append('<tie type="start"/>')
    out.append(f"<voice>{voice}</voice><type>{note['type']}</type>")
    if note["dot"]:
        out.append("<dot/>")
    if staff:
        out.append(f"<staff>{staff}</staff>")
    marks = []
    if tied_from:
        marks.append('<tied type="stop"/>')
    if note.get("tie"):
        marks.append('<tied type="start"/>')
    if note["slur_stop"]:
        marks.append('<slur type="stop" number="1"/>')
    if note["slur_start"]:
        placement = f' placement="{note["placement"]}"' if note["placement"] else ""
        marks.append(f'<slur type="start" number="1"{placement}/>')
    if marks:
        out.append("<notations>" + "".join(marks) + "</notations>")
    out.append("</note>")
    return "".join(out)


def measure_xml(number, voices, attributes="", implicit=False, new_system=False,
                left="", right="", harmony=""):
    """voices: list of (voice number, staff number or 0, token string)."""
    head = f'<measure number="{number}"' + (' implicit="yes"' if implicit else "") + ">"
    out = [head]
    if new_system:
        out.append('<print new-system="yes"/>')
    out.append(left)
    out.append(attributes)
    out.append(harmony)
    for i, (voice, staff, tokens) in enumerate(voices):
        notes = [parse(t) for t in tokens.split()]
        if i > 0:
            previous = sum(parse(t)["duration"] for t in voices[i - 1][2].split())
            out.append(f"<backup><duration>{previous}</duration></backup>")
        tied = False
        for note in notes:
            out.append(note_xml(note, voice, staff, tied or note["tied_in"]))
            tied = note.get("tie", False)
    out.append(right)
    out.append("</measure>")
    return "".join(out)


def attributes(fifths, beats, beat_type, clefs):
    staves = f"<staves>{len(clefs)}</staves>" if len(clefs) > 1 else ""
    clef_xml = ""
    for i, (sign, line, octave) in enumerate(clefs, start=1):
        number = f' number="{i}"' if len(clefs) > 1 else ""
        change = f"<clef-octave-change>{octave}</clef-octave-change>" if octave else ""
        clef_xml += f"<clef{number}><sign>{sign}</sign><line>{line}</line>{change}</clef>"
    return (f"<attributes><divisions>{DIVISIONS}</divisions><key><fifths>{fifths}</fifths></key>"
            f"<time><beats>{beats}</beats><beat-type>{beat_type}</beat-type></time>{staves}"
            f"{clef_xml}</attributes>")


def score_xml(title, parts):
    """parts: list of (id, name, [measure xml])."""
    part_list = "".join(f'<score-part id="{pid}"><part-name>{escape(name)}</part-name></score-part>'
                        for pid, name, _ in parts)
    body = "".join(f'<part id="{pid}">' + "".join(measures) + "</part>"
                   for pid, _, measures in parts)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<score-partwise version="3.1">'
            f"<work><work-title>{escape(title)}</work-title></work>"
            f"<part-list>{part_list}</part-list>{body}</score-partwise>\n")


def chorale():
    """Four voices in G major, 4/4: the soprano's dotted and mixed groups and runs, a tenor
    in the octave-down treble clef, a bass that walks far below its staff."""
    soprano = [
        "G5:q B5:8. A5:16 G5:8 F#5:16 E5:16 D5:q",
        "E5:8( F#5:8 G5:8 A5:8 B5:8 C6:8 D6:8 B5:8)",
        "C6:16( B5:16 A5:8 G5:8. F#5:16 E5:q D5:q)",
        "D5:8( E5:8 F#5:8 G5:8 A5:8 G5:8 F#5:8 E5:8)",
        "D5:8. E5:16 F#5:8 G5:16 A5:16 B5:8. A5:16 G5:q",
        "G5:8( F#5:8 E5:8 D5:8 C5:8 B4:8 A4:8 G4:8)",
        "A4:16 B4:16 C5:8 D5:8. E5:16 F#5:q A5:q",
        "G5:h. r:q",
    ]
    alto = [
        "D5:q D5:8 C5:8 B4:q A4:q",
        "B4:8 A4:8 G4:8 F#4:8 G4:q B4:q",
        "A4:q D5:8. C5:16 B4:q A4:q",
        "A4:h r:8 B4:8 C5:8 C#5:8",
        "D5:q D5:q D5:q D5:8 C5:8",
        "B4:q. C5:8 D5:q E5:q",
        "E5:8 D5:8 C5:q C5:q D5:8 C5:8",
        "B4:h. r:q",
    ]
    tenor = [
        "B4:q G4:8 A4:8 B4:q F#4:q",
        "G4:8( A4:8 B4:8 C5:8 D5:8 E5:8 F#5:8 G5:8)",
        "E5:q A4:q G4:8 F#4:8 E4:q",
        "F#4:h r:q A4:q",
        "A4:q. B4:8 A4:16 G4:16 F#4:8 E4:q",
        "D4:q G4:q G4:q G4:q",
        "A4:q A4:q A4:8 G4:8 F#4:q",
        "G4:h. r:q",
    ]
    bass = [
        "G3:q G3:8 F#3:8 E3:q D3:q",
        "C3:8 D3:8 E3:8 F#3:8 G3:8 A3:8 B3:8 G3:8",
        "A3:q F#3:q G3:q C3:q",
        "D3:8 C3:8 B2:8 A2:8 G2:8 F#2:8 E2:8 D2:8",
        "D2:16 E2:16 F#2:8 G2:16 A2:16 B2:8 C3:8. B2:16 A2:8 G2:8",
        "G2:q E2:q C2:q E2:q",
        "C2:8 E2:8 A2:8 C3:8 D3:q D2:q",
        "G2:h. r:q",
    ]
    clefs = {"P1": ("G", 2, 0), "P2": ("G", 2, 0), "P3": ("G", 2, -1), "P4": ("F", 4, 0)}
    parts = []
    for pid, name, lines in (("P1", "Soprano", soprano), ("P2", "Alto", alto),
                             ("P3", "Tenor", tenor), ("P4", "Bass", bass)):
        measures = []
        for i, tokens in enumerate(lines):
            attrs = attributes(1, 4, 4, [clefs[pid]]) if i == 0 else ""
            right = ('<barline location="right"><bar-style>light-heavy</bar-style></barline>'
                     if i == len(lines) - 1 else "")
            measures.append(measure_xml(str(i + 1), [(1, 0, tokens)], attrs, right=right))
        parts.append((pid, name, measures))
    return score_xml("Chorale in G", parts)


def piano():
    """Two staves in B-flat major, two voices on each: a melody over an inner voice that
    rests where the melody enters, and a tenor line over a bass that goes far down with its
    beamed eighths."""
    bars = [
        ("F5:q D5:8 Bb4:8 C5:q. D5:8", "r:q F4:q Eb4:h",
         "D4:h C4:q F4:q", "Bb1:8 D2:8 F2:8 Bb2:8 A1:8 C2:8 F2:8 A2:8"),
        ("Eb5:8( D5:8 C5:8 Bb4:8 A4:8 Bb4:8 C5:8 A4:8)", "G4:h r:q F4:q",
         "r:q Eb4:q C4:q Eb4:q", "G1:8 Bb1:8 D2:8 G2:8 F1:8 A1:8 C2:8 F2:8"),
        ("Bb4:8. C5:16 D5:8 Eb5:8 F5:q r:q", "F4:q G4:q A4:h",
         "D4:q Bb3:q r:q C4:q", "Bb1:q D2:q F1:h"),
        ("G5:q. F5:8 Eb5:16 D5:16 C5:8 Bb4:q", "r:h Eb4:8 D4:8 D4:q",
         "Eb4:h G3:q F3:q", "Eb1:8 G1:8 Bb1:8 Eb2:8 F1:8 A1:8 C2:8 Eb2:8"),
    ]
    # Twice through, then the close: long enough to scroll at 150 %.
    bars = bars * 2 + [("Bb4:w", "D4:h r:h", "F3:w", "Bb0:w")]
    measures = []
    for i, (melody, inner, tenor, low) in enumerate(bars):
        attrs = attributes(-2, 4, 4, [("G", 2, 0), ("F", 4, 0)]) if i == 0 else ""
        voices = [(1, 1, melody), (2, 1, inner), (5, 2, tenor), (6, 2, low)]
        right = ('<barline location="right"><bar-style>light-heavy</bar-style></barline>'
                 if i == len(bars) - 1 else "")
        measures.append(measure_xml(str(i + 1), voices, attrs, right=right))
    return score_xml("Two Voices on Each Hand", [("P1", "Piano", measures)])


def lead_sheet():
    """A melody in F major after a three-eighth pickup, with chord symbols, a repeat into a
    first ending and a second ending that starts a system of its own."""
    def chord(root, kind="major", alter=0):
        a = f"<root-alter>{alter}</root-alter>" if alter else ""
        return (f"<harmony><root><root-step>{root}</root-step>{a}</root>"
                f"<kind>{kind}</kind></harmony>")
    bars = [
        ("0", "C5:8( D5:8 E5:8)", True, chord("C", "dominant")),
        ("1", "F5:q. E5:8 D5:8 C5:8 A4:q", False, chord("F")),
        ("2", "Bb4:8 C5:8 D5:8 F5:8 E5:8. D5:16 C5:q", False, chord("B", "major", -1)),
        ("3", "A4:8( Bb4:8 C5:8 D5:8 E5:8 F5:8 G5:8 A5:8)", False, chord("D", "minor")),
        ("4", "G5:h~ G5:8 r:8 C5:8 D5:8", False, chord("G", "minor-seventh")),
        ("5", "E5:8. F5:16 G5:8 F5:8 E5:8 D5:8 C5:q", False, chord("C", "dominant")),
        ("6", "F5:h. r:8 C5:8", False, chord("F")),
        ("7", "D5:8 E5:8 F5:8 G5:8 A5:q G5:q", False, chord("B", "major", -1)),
        ("8", "F5:h r:8 C5:8( D5:8 E5:8)", False, chord("C", "dominant")),
        ("9", "F5:h. r:8 A4:8", False, chord("F")),
        ("10", "F5:h. r:q", False, chord("F")),
    ]
    measures = []
    for i, (number, tokens, implicit, harmony) in enumerate(bars):
        attrs = attributes(-1, 4, 4, [("G", 2, 0)]) if i == 0 else ""
        left = right = ""
        new_system = False
        if number == "1":
            left = '<barline location="left"><bar-style>heavy-light</bar-style><repeat direction="forward"/></barline>'
        if number == "9":
            left = '<barline location="left"><ending number="1" type="start"/></barline>'
            right = ('<barline location="right"><bar-style>light-heavy</bar-style>'
                     '<ending number="1" type="stop"/><repeat direction="backward"/></barline>')
        if number == "10":
            new_system = True
            left = '<barline location="left"><ending number="2" type="start"/></barline>'
            right = ('<barline location="right"><bar-style>light-heavy</bar-style>'
                     '<ending number="2" type="discontinue"/></barline>')
        measures.append(measure_xml(number, [(1, 0, tokens)], attrs, implicit=implicit,
                                    new_system=new_system, left=left, right=right,
                                    harmony=harmony))
    return score_xml("Autumn Sketch", [("P1", "B\u266d Trumpet", measures)])


def engraving_cases():
    """A piano piece in D major: slurs the file places above (over a beamed run with its
    stems up) and below (under a run with its stems down), two-note slurs, two voices meeting
    in unisons and seconds, a slur and a tie across a line, voltas that start systems and
    close sixteenths under two-note slurs; then a part of six voices on two staves: unisons,
    a sharp beside another voice's chord, a rest inside another voice's beam group."""
    piano_bars = [
        ("D4:8(^ F#4:8 A4:8 D5:8 A4:8 F#4:8 E4:8 D4:8)", None, "D3:h A2:h"),
        ("A4:q B4:q A4:h", "A4:q A4:q G4:h", "D3:q( A3:q) F#3:q( D3:q)"),
        ("B5:8(_ A5:8 G5:8 F#5:8 E5:8 D5:8 C#5:8 B4:8)", None, "G2:w"),
        ("A4:q( B4:q C#5:q D5:q~", None, "A2:w"),
        ("=D5:q E5:q) F#5:h", None, "D3:w"),
        ("F#5:8 A5:8 D6:8 A5:8 F#5:q r:q", None, "D3:q A2:q D2:h"),
        ("E5:16( F#5:16) G5:16( A5:16) B5:16( A5:16) G5:16( F#5:16) E5:h", None, "A2:w"),
        ("D5:w", None, "D2:w"),
    ]
    piano_measures = []
    for i, (upper, second, low) in enumerate(piano_bars):
        number = str(i + 1)
        attrs = attributes(2, 4, 4, [("G", 2, 0), ("F", 4, 0)]) if i == 0 else ""
        voices = [(1, 1, upper)] + ([(2, 1, second)] if second else []) + [(5, 2, low)]
        left = right = ""
        new_system = number in ("5", "6", "7")
        if number == "6":
            left = '<barline location="left"><ending number="1" type="start"/></barline>'
            right = ('<barline location="right"><bar-style>light-heavy</bar-style>'
                     '<ending number="1" type="stop"/><repeat direction="backward"/></barline>')
        if number == "7":
            left = '<barline location="left"><ending number="2" type="start"/></barline>'
            right = '<barline location="right"><ending number="2" type="stop"/></barline>'
        if number == "8":
            right = '<barline location="right"><bar-style>light-heavy</bar-style></barline>'
        piano_measures.append(measure_xml(number, voices, attrs, new_system=new_system,
                                          left=left, right=right))
    ensemble_bars = [
        [(1, 1, "F#5:q E5:8 D5:8 C#5:h"), (2, 1, "D5:8 C#5:8 B4:8 A4:8 A4:h"),
         (3, 1, "A4:q r:8 G#4:8 A4:h"), (5, 2, "A3:q B3:8 C#4:8 D4:h"),
         (6, 2, "F#3:8 G#3:8 A3:8 F#3:8 E3:h"), (7, 2, "D3:q D3:q A2:h")],
        [(1, 1, "D5:w"), (2, 1, "A4:w"), (3, 1, "F#4:w"), (5, 2, "A3:w"), (6, 2, "F#3:w"),
         (7, 2, "D2:w")],
    ]
    # As many bars as the piano: a score's parts run together.
    ensemble_bars = ensemble_bars * (len(piano_bars) // len(ensemble_bars))
    ensemble_measures = []
    for i, voices in enumerate(ensemble_bars):
        attrs = attributes(2, 4, 4, [("G", 2, 0), ("F", 4, 0)]) if i == 0 else ""
        right = ('<barline location="right"><bar-style>light-heavy</bar-style></barline>'
                 if i == len(ensemble_bars) - 1 else "")
        ensemble_measures.append(measure_xml(str(i + 1), voices, attrs, right=right))
    return score_xml("Engraving Cases", [("P1", "Piano", piano_measures),
                                         ("P2", "Ensemble", ensemble_measures)])


FIXTURES = {
    "baroque_chorale.musicxml": chorale,
    "piano_two_voices.musicxml": piano,
    "lead_sheet_pickup.musicxml": lead_sheet,
    "engraving_cases.musicxml": engraving_cases,
}


def write_all(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    paths = {}
    for name, make in FIXTURES.items():
        path = os.path.join(out_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(make())
        paths[name] = path
    return paths


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: notation_fixtures.py OUT_DIR")
    for path in write_all(sys.argv[1]).values():
        print(path)
