#!/usr/bin/python3
"""Writes the four-part scores that export timing and memory are measured on.

Usage: make_export_scores.py FOLDER

- export-84s.musicxml: four parts (soprano, alto, tenor, bass) at 120 BPM, 42 bars of 4/4
  (84 seconds): quarters over halves over halves over wholes, stepping through the scale of
  D major in each part's range, mezzo-forte;
- export-840s.musicxml: the same music ten times (420 bars, 840 seconds).
"""

import sys
from pathlib import Path

STEPS = ["C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"]
ALTERS = [0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0]
SCALE = [62, 64, 66, 67, 69, 71, 73, 74]  # D major
# (name, clef sign, clef line, transposition in semitones, note length in quarters)
PARTS = [("Soprano", "G", 2, 12, 1), ("Alto", "G", 2, 0, 2), ("Tenor", "F", 4, -12, 2),
         ("Bass", "F", 4, -24, 4)]
TYPES = {1: "quarter", 2: "half", 4: "whole"}


def pitch_xml(key):
    step, alter, octave = STEPS[key % 12], ALTERS[key % 12], key // 12 - 1
    alter_xml = f"<alter>{alter}</alter>" if alter else ""
    return f"<pitch><step>{step}</step>{alter_xml}<octave>{octave}</octave></pitch>"


def score(bars):
    heads = "".join(f'<score-part id="P{i + 1}"><part-name>{name}</part-name></score-part>'
                    for i, (name, *_) in enumerate(PARTS))
    body = []
    for i, (_, sign, line, shift, length) in enumerate(PARTS):
        out = [f'<part id="P{i + 1}">']
        step = 0
        for bar in range(bars):
            content = ""
            if bar == 0:
                content += ("<attributes><divisions>1</divisions><key><fifths>2</fifths></key>"
                            "<time><beats>4</beats><beat-type>4</beat-type></time>"
                            f"<clef><sign>{sign}</sign><line>{line}</line></clef></attributes>"
                            "<direction><direction-type><metronome><beat-unit>quarter"
                            "</beat-unit><per-minute>120</per-minute></metronome>"
                            '</direction-type><sound tempo="120"/></direction>'
                            '<direction placement="below"><direction-type><dynamics><mf/>'
                            "</dynamics></direction-type></direction>")
            for _ in range(4 // length):
                key = SCALE[(step * (i + 3)) % len(SCALE)] + shift
                content += (f"<note>{pitch_xml(key)}<duration>{length}</duration>"
                            f"<type>{TYPES[length]}</type></note>")
                step += 1
            out.append(f'<measure number="{bar + 1}">{content}</measure>')
        out.append("</part>")
        body.append("".join(out))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="3.1">'
            f"<part-list>{heads}</part-list>{''.join(body)}</score-partwise>\n")


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "export-84s.musicxml").write_text(score(42))
    (folder / "export-840s.musicxml").write_text(score(420))
    return 0


if __name__ == "__main__":
    sys.exit(main())
