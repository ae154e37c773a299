"""The detector's vocabulary, in the engine's own class names and attribute vocabularies.

The class list and the attribute heads written into lumerra-meta.json come from here, and
so do the labels the page generators write.
"""

NOTE_VALUES = ["whole", "half", "quarter", "eighth", "16th", "32nd"]
REST_VALUES = ["half", "quarter", "eighth", "16th", "32nd"]
TIMES = [(2, 4), (3, 4), (4, 4), (2, 2), (3, 8), (6, 8), (9, 8), (12, 8)]

CLASSES = (
    ["measure"]
    + [f"note_{v}" for v in NOTE_VALUES]
    + [f"rest_{v}" for v in REST_VALUES]
    + ["mRest_measure", "clef_G2", "clef_F4"]
    + [f"keySig_{n}s" for n in range(1, 8)]
    + [f"keySig_{n}f" for n in range(1, 8)]
    + [f"meterSig_{b}_{t}" for b, t in TIMES]
    + [
        "barLine_single",
        "barLine_double",
        "barLine_final",
        "barLine_repeat_start",
        "barLine_repeat_end",
        "accid_sharp",
        "accid_flat",
        "accid_natural",
        "accid_dsharp",
        "accid_dflat",
        "beam",
        "curve",
        "tupletNum",
        "tuplet_3",
        "ending_volta",
        "grpSym_brace",
    ]
    # Classes of printed music added after the shipped detector (its class list ends above):
    # C clefs and octave clefs (names as the engine reads clefs).
    + ["clef_C3", "clef_C4", "clef_G2_8b", "clef_G2_8a", "clef_F4_8b"]
)
CLASS_INDEX = {name: i for i, name in enumerate(CLASSES)}

POSITIONS = list(range(-16, 17))
ATTRIBUTES = [
    ("dots", ["0", "1", "2", "3"]),
    ("grace", ["none", "acciaccatura", "appoggiatura"]),
    ("stem_dir", ["none", "down", "up", "both"]),
    ("voice_slot", ["none", "1", "2", "3", "4"]),
    ("staff_position", ["none"] + [str(p) for p in POSITIONS]),
]


def attribute_layout():
    """[(name, offset, size, vocab)] and the width of the "attr" row."""
    layout = []
    offset = 0
    for name, vocab in ATTRIBUTES:
        layout.append((name, offset, len(vocab), vocab))
        offset += len(vocab)
    return layout, offset


ACCIDENTAL_OF_ALTER = {-2: "accid_dflat", -1: "accid_flat", 0: "accid_natural", 1: "accid_sharp", 2: "accid_dsharp"}


def key_class(fifths):
    if fifths == 0:
        return None
    return f"keySig_{abs(fifths)}{'s' if fifths > 0 else 'f'}"


def meter_class(time):
    return f"meterSig_{time[0]}_{time[1]}"


def clef_class(clef):
    sign, line = clef[0], clef[1]
    octave = clef[2] if len(clef) > 2 else 0
    mark = {-1: "_8b", 1: "_8a", -2: "_15b", 2: "_15a"}.get(octave, "")
    return f"clef_{sign}{line}{mark}"


def value_class(event, bar_length):
    """The class of a note or rest event as written."""
    if event.rest:
        if event.measure_rest or (event.value == "whole" and event.duration == bar_length) or (
            event.duration == bar_length and event.value in ("", "whole")
        ):
            return "mRest_measure"
        return f"rest_{event.value}"
    return f"note_{event.value}"


def note_attributes(event, clef, stem, voice_slot=1):
    """Attribute choices of a note or rest label: vocabulary texts by attribute name."""
    attrs = {"dots": str(min(event.dots, 3)), "grace": "none", "voice_slot": str(voice_slot)}
    if event.rest:
        attrs["stem_dir"] = "none"
        attrs["staff_position"] = "none"
        return attrs
    if clef[0] == "G":
        middle = 32 + 6 - 2 * clef[1]
    elif clef[0] == "F":
        middle = 24 + 6 - 2 * clef[1]
    else:
        middle = 28 + 6 - 2 * clef[1]
    # An octave clef's notes sound an octave off where they are drawn.
    middle += 7 * (clef[2] if len(clef) > 2 else 0)
    position = event.diatonic() - middle
    attrs["staff_position"] = str(position) if -16 <= position <= 16 else "none"
    attrs["stem_dir"] = stem
    return attrs
