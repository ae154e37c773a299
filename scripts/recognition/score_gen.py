"""Seeded random scores inside what the sheet reader reads, written as plain MusicXML.

One part, one staff or a grand staff (two staves), one voice per staff with chords, and on
request (`two_voices`) a second, lower voice in some measures of a staff;
clefs, a key and a time signature at the start; notes and chords from whole to 32nd with
dots, rests and whole-measure rests, accidentals, ties (also across barlines), triplets,
double and final barlines, repeats and first/second endings. Printed scores (`printed`)
add what printed music carries within one staff or a piano system: C and octave clefs, clef
changes, key and time changes in mid-piece with system breaks before half of them, pickups
followed by a start-repeat, endings over several bars, seconds in chords and ties with
accidentals across bars.

The text written here is a draft: `recognition_pages normalise` reads it with the
program's own MusicXML reader and writes it again with the program's own writer, and that
file is the page's source score.
"""
import random
from dataclasses import dataclass, field

DIVISIONS = 480

TIMES = [(2, 4), (3, 4), (4, 4), (2, 2), (3, 8), (6, 8), (9, 8), (12, 8)]
TIME_WEIGHTS = [3, 5, 6, 2, 2, 3, 1, 1]

# Note values: MusicXML type and ticks.
VALUES = {
    "whole": 1920,
    "half": 960,
    "quarter": 480,
    "eighth": 240,
    "16th": 120,
    "32nd": 60,
}

STEPS = "CDEFGAB"
# Sharps and flats of key signatures, in the order they are written.
SHARP_ORDER = "FCGDAEB"
FLAT_ORDER = "BEADGCF"


def key_alter(fifths, step):
    if fifths > 0 and step in SHARP_ORDER[:fifths]:
        return 1
    if fifths < 0 and step in FLAT_ORDER[:-fifths]:
        return -1
    return 0


def diatonic(step, octave):
    return octave * 7 + STEPS.index(step)


def from_diatonic(index):
    return STEPS[index % 7], index // 7


# Diatonic index of the middle staff line per clef (B4 for treble, D3 for bass), as sounding
# pitch: an octave clef moves it by an octave.
CLEF_MIDDLE = {
    "G": diatonic("B", 4),
    "F": diatonic("D", 3),
    "C3": diatonic("C", 4),
    "C4": diatonic("A", 3),
    "G8b": diatonic("B", 3),
    "G8a": diatonic("B", 5),
    "F8b": diatonic("D", 2),
}
# MusicXML sign, line and octave change of each clef name.
CLEF_XML = {
    "G": ("G", 2, 0),
    "F": ("F", 4, 0),
    "C3": ("C", 3, 0),
    "C4": ("C", 4, 0),
    "G8b": ("G", 2, -1),
    "G8a": ("G", 2, 1),
    "F8b": ("F", 4, -1),
}


@dataclass
class Note:
    """One note or rest of a staff, as written."""

    start: int  # ticks from the bar's start
    ticks: int  # sounding length
    value: str  # MusicXML type
    dots: int = 0
    rest: bool = False
    measure_rest: bool = False
    pitches: list = field(default_factory=list)  # [(step, alter, octave)] lowest first
    tuplet: str = ""  # "", "start", "mid", "stop"
    tie_start: list = field(default_factory=list)  # one flag per pitch
    tie_stop: list = field(default_factory=list)
    voice: int = 0  # 0 the staff's first voice, 1 its second (lower) voice
    stem: str = ""  # "", "up", "down": written only in measures of two voices


@dataclass
class Bar:
    staves: list  # one list of Note per staff: the first voice, then the second (if any)
    left_repeat: bool = False
    right_repeat: bool = False
    ending: tuple = ()  # (number, "start"/"stop"/"discontinue" on the right, start on left)
    ending_start: int = 0
    ending_stop: str = ""
    right_style: str = ""  # "", "light-light", "light-heavy"
    # Printed scores only: changes at the bar's start (key fifths, time) and clef changes
    # {staff index: (ticks from the bar's start, clef name)}; the bar's own length (a pickup
    # is shorter than its time signature); a system break before the bar.
    key: object = None
    time: object = None
    clef_changes: dict = field(default_factory=dict)
    length: int = 0
    pickup: bool = False
    new_system: bool = False
    volta: tuple = ()  # (number, first bar of the ending, last bar of the ending)


@dataclass
class Score:
    staves: int
    clefs: list
    fifths: int
    time: tuple
    bars: list
    seed: int
    printed: bool = False


def bar_ticks(time):
    beats, beat_type = time
    return beats * 1920 // beat_type


def beat_ticks(time):
    beats, beat_type = time
    if beat_type == 8 and beats % 3 == 0:
        return 720  # compound: dotted quarter beats
    return 1920 // beat_type


def value_of(ticks):
    """(type, dots) of a plain or dotted value, or None."""
    for name, base in VALUES.items():
        if ticks == base:
            return name, 0
        if ticks == base * 3 // 2 and base >= 120:
            return name, 1
        if ticks == base * 7 // 4 and base >= 240:
            return name, 2
    return None


class Generator:
    def __init__(self, seed, density=1.0, forward_repeats=True, two_voices=0.0, printed=False):
        self.rng = random.Random(seed)
        self.seed = seed
        self.density = density
        self.forward_repeats = forward_repeats
        # The chance that a measure of a staff gets a second voice. At 0 no random number is
        # drawn for it, so every seed gives the score it gave before voices were added.
        self.two_voices = two_voices
        # Printed music: more clefs, changes of clef, key and time in mid-piece, pickups,
        # endings over several bars, seconds in chords, ties with accidentals across bars.
        # Off, every seed gives the score it always gave.
        self.printed = printed

    # ---- rhythm ----

    def beat_rhythm(self, beat, simple, staff):
        """Lengths (ticks, kind) filling one beat; kind is "n" plain, "t" triplet member."""
        r = self.rng
        if simple and beat == 480:
            choice = r.choices(
                ["q", "ee", "dots", "sixteen", "triplet", "e16", "thirtytwo"],
                weights=[5, 5, 2, 2, 1.2 if staff == 0 else 0.4, 1.5, 0.35 if staff == 0 else 0],
            )[0]
            return {
                "q": [(480, "n")],
                "ee": [(240, "n"), (240, "n")],
                "dots": [(360, "n"), (120, "n")],
                "sixteen": [(120, "n")] * 4,
                "triplet": [(160, "t")] * 3,
                "e16": [(240, "n"), (120, "n"), (120, "n")],
                "thirtytwo": [(60, "n")] * 4 + [(240, "n")],
            }[choice]
        if beat == 720:
            choice = r.choices(["dq", "qe", "eee", "s6", "e_s"], weights=[3, 4, 5, 1, 1.5])[0]
            return {
                "dq": [(720, "n")],
                "qe": [(480, "n"), (240, "n")],
                "eee": [(240, "n")] * 3,
                "s6": [(120, "n")] * 6,
                "e_s": [(240, "n"), (240, "n"), (120, "n"), (120, "n")],
            }[choice]
        if beat == 960:
            choice = r.choices(["h", "qq", "q_ee"], weights=[2, 4, 3])[0]
            return {
                "h": [(960, "n")],
                "qq": [(480, "n"), (480, "n")],
                "q_ee": [(480, "n"), (240, "n"), (240, "n")],
            }[choice]
        if beat == 240:
            choice = r.choices(["e", "ss"], weights=[4, 2])[0]
            return {"e": [(240, "n")], "ss": [(120, "n"), (120, "n")]}[choice]
        return [(beat, "n")]

    def bar_rhythm(self, time, staff):
        r = self.rng
        total = bar_ticks(time)
        beat = beat_ticks(time)
        simple = beat in (480, 960, 240) and not (time[1] == 8 and time[0] % 3 == 0)
        # Long values over several beats, sometimes.
        lengths = []
        position = 0
        while position < total:
            left = total - position
            longs = []
            if position % 960 == 0 and left >= 960 and beat in (480, 960):
                longs.append(960)
                if left >= 1440 and time[0] % 3 == 0 and beat == 480:
                    longs.append(1440)
            if position == 0 and total == 1920 and beat in (480, 960):
                longs.append(1920)
            if longs and r.random() < (0.3 if staff == 0 else 0.45):
                length = r.choice(longs)
                lengths.append((length, "n"))
                position += length
                continue
            step = min(beat, left)
            part = self.beat_rhythm(step, simple, staff)
            if sum(t for t, _ in part) != step:
                part = [(step, "n")]
            lengths.extend(part)
            position += step
        return lengths

    # ---- pitches ----

    def pick_pitch(self, clef, previous, fifths):
        r = self.rng
        middle = CLEF_MIDDLE[clef]
        low, high = middle - 8, middle + 8
        if previous is None:
            index = middle + r.randint(-4, 4)
        else:
            leap = r.choices([0, 1, 2, 3, 4, 5, 7], weights=[1, 6, 4, 2, 1, 1, 0.5])[0]
            index = previous + leap * r.choice([-1, 1])
        if index < low or index > high:
            index = middle + r.randint(-4, 4)
        step, octave = from_diatonic(index)
        alter = key_alter(fifths, step)
        roll = r.random()
        if roll < 0.09:
            alter += r.choice([-1, 1])
        elif roll < 0.105:
            alter = r.choice([-2, 2])
        alter = max(-2, min(2, alter))
        return index, (step, alter, octave)

    def chord_of(self, clef, index, base, fifths, size):
        """Chord pitches over `index` in thirds and wider (seconds too in printed music)."""
        r = self.rng
        pitches = [base]
        top = index
        middle = CLEF_MIDDLE[clef]
        for _ in range(size - 1):
            top += r.choice([1, 2, 2, 3, 4, 5] if self.printed else [2, 2, 3, 4, 5])
            if top > middle + 9:
                break
            step, octave = from_diatonic(top)
            alter = key_alter(fifths, step)
            if r.random() < 0.05:
                alter += r.choice([-1, 1])
            pitches.append((step, alter, octave))
        return pitches

    # ---- whole score ----

    def score(self):
        if self.printed:
            return self.printed_score()
        r = self.rng
        staves = 2 if r.random() < 0.45 else 1
        if staves == 2:
            clefs = ["G", "F"]
        else:
            clefs = [r.choices(["G", "F"], weights=[4, 1])[0]]
        fifths = r.choices(range(-6, 7), weights=[1, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 1])[0]
        time = r.choices(TIMES, weights=TIME_WEIGHTS)[0]
        per_bar = bar_ticks(time)
        # Fewer bars for long bars and for grand staves, so that the page holds them.
        budget = (40 if staves == 1 else 20) * (1920 / per_bar) ** 0.6
        count = max(4, int(budget * r.uniform(0.4, 1.0) * self.density))

        bars = []
        previous = [None] * staves
        for b in range(count):
            bar = Bar(staves=[])
            for s in range(staves):
                notes = []
                if r.random() < 0.05 and b > 0:
                    notes.append(
                        Note(0, per_bar, "whole", rest=True, measure_rest=True)
                    )
                    bar.staves.append(notes)
                    continue
                position = 0
                tuplet_count = 0
                for length, kind in self.bar_rhythm(time, s):
                    note = self.draw_note(s, position, length, kind, tuplet_count, clefs[s],
                                          previous, fifths)
                    tuplet_count += 1 if note.tuplet else 0
                    notes.append(note)
                    position += length
                if self.two_voices > 0 and r.random() < self.two_voices:
                    notes.extend(self.lower_voice(notes, clefs[s], fifths, time))
                bar.staves.append(notes)
            bars.append(bar)

        self.add_ties(bars, fifths, per_bar)
        self.add_barlines(bars)
        return Score(staves, clefs, fifths, time, bars, self.seed)

    def draw_note(self, s, position, length, kind, tuplet_count, clef, previous, fifths):
        """One note or rest of staff `s` at `position`: a triplet member where `kind` is "t"
        (the tuplet_count-th of the staff's triplet notes), a rest by chance, else a single
        note or a chord near the staff's previous pitch (`previous[s]` follows it)."""
        r = self.rng
        if kind == "t":
            value, dots = value_of(length * 3 // 2)
            note = Note(position, length, value, dots)
            note.tuplet = ["start", "mid", "stop"][tuplet_count % 3]
        else:
            vd = value_of(length)
            if vd is None:
                raise ValueError(f"no value for {length}")
            note = Note(position, length, vd[0], vd[1])
        if r.random() < (0.12 if s == 0 else 0.1) and not note.tuplet:
            note.rest = True
        elif r.random() < 0.12 and note.tuplet:
            note.rest = True
        if not note.rest:
            index, base = self.pick_pitch(clef, previous[s], fifths)
            previous[s] = index
            size = 1
            # Triplet notes stay single: the reader finds a triplet as three neighbouring
            # note heads under its number.
            roll = r.random() if not note.tuplet else 1.0
            if roll < (0.18 if s == 0 else 0.3):
                size = 2
            elif roll < (0.24 if s == 0 else 0.38):
                size = 3
            note.pitches = self.chord_of(clef, index, base, fifths, size)
        return note

    def partial_rhythm(self, time, staff, length):
        """Lengths filling `length` ticks (a pickup) beat by beat."""
        beat = beat_ticks(time)
        simple = beat in (480, 960, 240) and not (time[1] == 8 and time[0] % 3 == 0)
        lengths = []
        position = 0
        while position < length:
            step = min(beat, length - position)
            part = self.beat_rhythm(step, simple, staff)
            if sum(t for t, _ in part) != step or value_of(step) is None and len(part) == 1:
                part = [(step, "n")]
            lengths.extend(part)
            position += step
        return lengths

    def printed_score(self):
        """A score with what printed music carries inside one staff or a piano system:
        clefs of every kind the reader knows (C clefs, octave clefs), clef changes at a bar's
        start and inside it, key and time changes in mid-piece (half of them at a system's
        start, after courtesy signatures), a pickup followed by a repeat sign, endings over
        one or several bars, chords with seconds, ties with accidentals across bars."""
        r = self.rng
        staves = 2 if r.random() < 0.45 else 1
        if staves == 2:
            clefs = ["G", "F"]
        else:
            clefs = [r.choices(["G", "F", "C3", "C4", "G8b", "F8b", "G8a"], weights=[8, 3, 2.5, 1.5, 1, 0.4, 0.3])[0]]
        fifths = r.choices(range(-6, 7), weights=[1, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 1])[0]
        time = r.choices(TIMES, weights=TIME_WEIGHTS)[0]
        first_fifths, first_time, first_clefs = fifths, time, list(clefs)
        # 3 to 10 systems a page: the retries take bars away where the page overflows.
        budget = (44 if staves == 1 else 22) * (1920 / bar_ticks(time)) ** 0.6
        count = max(5, int(budget * r.uniform(0.45, 1.3) * self.density))
        pickup = r.random() < 0.25
        # Clefs a staff may change to (kept within the staff's register).
        neighbours = {"G": ["F", "C3"], "F": ["G", "C4"], "C3": ["G", "F"], "C4": ["F", "C3"], "G8b": ["F"], "F8b": ["F"], "G8a": ["G"]}

        bars = []
        previous = [None] * staves
        for b in range(count):
            bar = Bar(staves=[])
            if b >= 2 and r.random() < 0.045:
                new = r.choice([f for f in range(-6, 7) if f != fifths and abs(f - fifths) <= 5])
                bar.key = fifths = new
            if b >= 2 and r.random() < 0.03:
                new = r.choice([t for t in TIMES if t != time])
                bar.time = time = new
            if bar.key is not None or bar.time is not None:
                bar.new_system = r.random() < 0.5
            per_bar = bar_ticks(time)
            length = per_bar
            if b == 0 and pickup:
                beat = beat_ticks(time)
                beats = per_bar // beat
                length = beat * r.randint(1, max(1, beats - 1)) if beats > 1 else per_bar // 2
                if value_of(length) is None and beats <= 1:
                    length = per_bar
                bar.pickup = length < per_bar
            bar.length = length
            for s in range(staves):
                if b >= 1 and r.random() < 0.06:
                    new = r.choice(neighbours[clefs[s]])
                    at = 0
                    if r.random() < 0.5 and per_bar // beat_ticks(time) >= 2 and not bar.pickup:
                        at = beat_ticks(time) * r.randint(1, per_bar // beat_ticks(time) - 1)
                    bar.clef_changes[s] = (at, new)
            for s in range(staves):
                change = bar.clef_changes.get(s)
                start_clef = clefs[s]
                if change and change[0] == 0:
                    clefs[s] = start_clef = change[1]
                    previous[s] = None
                notes = []
                if r.random() < 0.05 and b > 0 and not bar.pickup and not (change and change[0] > 0):
                    notes.append(Note(0, per_bar, "whole", rest=True, measure_rest=True))
                    bar.staves.append(notes)
                    continue
                position = 0
                tuplet_count = 0
                rhythm = self.partial_rhythm(time, s, length) if bar.pickup else self.bar_rhythm(time, s)
                for note_length, kind in rhythm:
                    if change and change[0] > 0 and position >= change[0] and clefs[s] != change[1]:
                        clefs[s] = change[1]
                        previous[s] = None
                    note = self.draw_note(s, position, note_length, kind, tuplet_count,
                                          clefs[s], previous, fifths)
                    tuplet_count += 1 if note.tuplet else 0
                    notes.append(note)
                    position += note_length
                if change and change[0] > 0 and clefs[s] != change[1]:
                    clefs[s] = change[1]  # no note starts after it: it stands at the bar's end
                mid_change = change is not None and change[0] > 0
                if self.two_voices > 0 and r.random() < self.two_voices and not bar.pickup and not mid_change:
                    notes.extend(self.lower_voice(notes, start_clef, fifths, time))
                bar.staves.append(notes)
            bars.append(bar)

        self.add_ties(bars, fifths, [bar.length for bar in bars])
        self.add_barlines(bars)
        if pickup and bars[0].pickup and self.forward_repeats and not bars[1].left_repeat:
            # A pickup followed by a start-repeat sign, the repeat closing a few bars on.
            end = min(len(bars) - 2, r.randint(3, 6))
            if end >= 2 and not any(bar.left_repeat or bar.right_repeat or bar.volta for bar in bars[1 : end + 2]):
                bars[1].left_repeat = True
                bars[end].right_repeat = True
        score = Score(staves, first_clefs, first_fifths, first_time, bars, self.seed, printed=True)
        return score

    def lower_voice(self, upper, clef, fifths, time):
        """A second voice under the notes of `upper` (one measure of one staff): single notes
        and rests of plain values, each at least a step below every note of the first voice.
        Sets the stems of both voices (first up, second down). Empty when the first voice
        leaves no room under it."""
        r = self.rng
        lowest = min((diatonic(p[0], p[2]) for n in upper for p in n.pitches), default=None)
        middle = CLEF_MIDDLE[clef]
        low = middle - 8
        high = (middle + 2) if lowest is None else lowest - 2
        if high - low < 3:
            return []
        lower = []
        position = 0
        total = bar_ticks(time)
        beat = beat_ticks(time)
        previous = None
        while position < total:
            left = total - position
            choices = [min(beat, left)]
            if beat in (480, 720) and left >= 2 * beat and position % (2 * beat) == 0:
                choices.append(2 * beat)
            if beat == 480:
                choices.append(240)
            length = r.choice(choices)
            vd = value_of(length)
            if vd is None:
                length = min(beat, left)
                vd = value_of(length)
            note = Note(position, length, vd[0], vd[1], voice=1, stem="down")
            if r.random() < 0.15:
                note.rest = True
            else:
                if previous is None:
                    index = r.randint(low, high)
                else:
                    index = max(low, min(high, previous + r.choice([-2, -1, 0, 1, 2])))
                previous = index
                step, octave = from_diatonic(index)
                alter = key_alter(fifths, step)
                if r.random() < 0.06:
                    alter = max(-2, min(2, alter + r.choice([-1, 1])))
                note.pitches = [(step, alter, octave)]
            lower.append(note)
            position += length
        for n in upper:
            n.stem = "up"
        return lower

    def add_ties(self, bars, fifths, per_bar):
        """Ties between neighbouring single notes: the second takes the first's pitch."""
        r = self.rng
        flat = []
        for b, bar in enumerate(bars):
            for s, notes in enumerate(bar.staves):
                for n in notes:
                    flat.append((s, b, n))
        by_staff = {}
        for s, b, n in flat:
            by_staff.setdefault((s, n.voice), []).append((b, n))
        for s, seq in by_staff.items():
            for (b1, a), (b2, c) in zip(seq, seq[1:]):
                if a.rest or c.rest or a.measure_rest or c.measure_rest:
                    continue
                # A second voice skips the measures it has no notes in.
                length = per_bar[b1] if isinstance(per_bar, list) else per_bar
                follows = (b2 == b1 and c.start == a.start + a.ticks) or (
                    b2 == b1 + 1 and c.start == 0 and a.start + a.ticks == length
                )
                if not follows:
                    continue
                if a.tuplet or c.tuplet or r.random() > 0.09:
                    continue
                if len(a.pitches) != 1:
                    continue
                step, alter, octave = a.pitches[0]
                if b2 != b1 and not self.printed:
                    # Across the barline the tied note shows no accidental: keep the
                    # key's alteration.
                    if alter != key_alter(fifths, step):
                        continue
                if b2 != b1 and (bars[b2].key is not None or bars[b2].clef_changes):
                    continue
                c.pitches = [a.pitches[0]]
                a.tie_start = [True]
                c.tie_stop = [True]

    def add_barlines(self, bars):
        r = self.rng
        n = len(bars)
        i = 1
        while i < n - 2:
            roll = r.random()
            if roll < 0.08:
                # A repeated section of 2 to 4 bars, sometimes with two endings.
                length = r.randint(2, 4)
                end = i + length - 1
                if end + 2 >= n:
                    break
                bars[i].left_repeat = self.forward_repeats
                if self.printed and r.random() < 0.5 and end + 3 < n - 1 and end - i >= 1:
                    # Endings over one or two bars each.
                    first = r.choice([1, 1, 2])
                    second = r.choice([1, 1, 2])
                    for k in range(first):
                        bars[end - first + 1 + k].volta = (1, k == 0, k == first - 1)
                    bars[end].right_repeat = True
                    for k in range(second):
                        bars[end + 1 + k].volta = (2, k == 0, k == second - 1)
                    i = end + second + 2
                    continue
                if r.random() < 0.5 and end + 1 < n - 1:
                    bars[end].ending = (1, "start")
                    bars[end].right_repeat = True
                    bars[end + 1].ending = (2, "start")
                    i = end + 3
                else:
                    bars[end].right_repeat = True
                    i = end + 2
                continue
            if roll < 0.12:
                bars[i].right_style = "light-light"
            i += 1
        bars[-1].right_style = "light-heavy"


# ---- MusicXML ----


def pitch_xml(step, alter, octave):
    text = f"<pitch><step>{step}</step>"
    if alter:
        text += f"<alter>{alter}</alter>"
    return text + f"<octave>{octave}</octave></pitch>"


def note_xml(note, staff, voice, pitch=None, chord=False, tie_start=False, tie_stop=False):
    parts = ["<note>"]
    if chord:
        parts.append("<chord/>")
    if note.rest:
        parts.append('<rest measure="yes"/>' if note.measure_rest else "<rest/>")
    else:
        parts.append(pitch_xml(*pitch))
    parts.append(f"<duration>{note.ticks}</duration>")
    if tie_stop:
        parts.append('<tie type="stop"/>')
    if tie_start:
        parts.append('<tie type="start"/>')
    parts.append(f"<voice>{voice}</voice>")
    if not note.measure_rest:
        parts.append(f"<type>{note.value}</type>")
        parts.extend(["<dot/>"] * note.dots)
    if note.tuplet:
        parts.append(
            "<time-modification><actual-notes>3</actual-notes>"
            "<normal-notes>2</normal-notes></time-modification>"
        )
    if note.stem and not note.rest:
        parts.append(f"<stem>{note.stem}</stem>")
    parts.append(f"<staff>{staff}</staff>")
    notations = []
    if tie_stop:
        notations.append('<tied type="stop"/>')
    if tie_start:
        notations.append('<tied type="start"/>')
    if note.tuplet == "start":
        notations.append('<tuplet type="start" bracket="yes"/>')
    elif note.tuplet == "stop":
        notations.append('<tuplet type="stop"/>')
    if notations:
        parts.append("<notations>" + "".join(notations) + "</notations>")
    parts.append("</note>")
    return "".join(parts)


def clef_xml(number, clef):
    sign, line, octave = CLEF_XML[clef]
    text = f'<clef number="{number}"><sign>{sign}</sign><line>{line}</line>'
    if octave:
        text += f"<clef-octave-change>{octave}</clef-octave-change>"
    return text + "</clef>"


def to_musicxml(score):
    out = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<score-partwise version="3.1">',
        '<part-list><score-part id="P1"><part-name>Music</part-name></score-part></part-list>',
        '<part id="P1">',
    ]
    per_bar = bar_ticks(score.time)
    for b, bar in enumerate(score.bars):
        if bar.time is not None:
            per_bar = bar_ticks(bar.time)
        length = bar.length or per_bar
        if bar.pickup:
            out.append('<measure number="0" implicit="yes">')
        else:
            out.append(f'<measure number="{b + 1}">')
        volta_start = bar.volta and bar.volta[1]
        if bar.left_repeat or bar.ending or volta_start:
            out.append('<barline location="left">')
            if bar.ending:
                out.append(f'<ending number="{bar.ending[0]}" type="start"/>')
            elif volta_start:
                out.append(f'<ending number="{bar.volta[0]}" type="start"/>')
            if bar.left_repeat:
                out.append('<repeat direction="forward"/>')
            out.append("</barline>")
        if b == 0:
            out.append(f"<attributes><divisions>{DIVISIONS}</divisions>")
            out.append(f"<key><fifths>{score.fifths}</fifths></key>")
            out.append(f"<time><beats>{score.time[0]}</beats><beat-type>{score.time[1]}</beat-type></time>")
            if score.staves == 2:
                out.append("<staves>2</staves>")
            for s, clef in enumerate(score.clefs):
                out.append(clef_xml(s + 1, clef))
            out.append("</attributes>")
        elif bar.key is not None or bar.time is not None or any(at == 0 for at, _ in bar.clef_changes.values()):
            out.append("<attributes>")
            if bar.key is not None:
                out.append(f"<key><fifths>{bar.key}</fifths></key>")
            if bar.time is not None:
                out.append(f"<time><beats>{bar.time[0]}</beats><beat-type>{bar.time[1]}</beat-type></time>")
            for s, (at, clef) in sorted(bar.clef_changes.items()):
                if at == 0:
                    out.append(clef_xml(s + 1, clef))
            out.append("</attributes>")
        for s, notes in enumerate(bar.staves):
            change = bar.clef_changes.get(s)
            pending = change if change and change[0] > 0 else None
            for k, note in enumerate(notes):
                first_of_voice = k == 0 or note.voice != notes[k - 1].voice
                if first_of_voice and (s > 0 or note.voice > 0):
                    if pending and note.voice > 0:
                        out.append(f"<attributes>{clef_xml(s + 1, pending[1])}</attributes>")
                        pending = None
                    out.append(f"<backup><duration>{length}</duration></backup>")
                if pending and note.voice == 0 and note.start >= pending[0]:
                    out.append(f"<attributes>{clef_xml(s + 1, pending[1])}</attributes>")
                    pending = None
                voice = 1 + 4 * s + note.voice
                if note.rest:
                    out.append(note_xml(note, s + 1, voice))
                    continue
                for k, pitch in enumerate(note.pitches):
                    out.append(
                        note_xml(
                            note,
                            s + 1,
                            voice,
                            pitch,
                            chord=k > 0,
                            tie_start=bool(note.tie_start) and k == 0,
                            tie_stop=bool(note.tie_stop) and k == 0,
                        )
                    )
            if pending:
                out.append(f"<attributes>{clef_xml(s + 1, pending[1])}</attributes>")
        if bar.volta and bar.volta[2]:
            out.append('<barline location="right">')
            style = bar.right_style or ("light-heavy" if bar.right_repeat else "")
            if style:
                out.append(f"<bar-style>{style}</bar-style>")
            kind = "stop" if bar.volta[0] == 1 else "discontinue"
            out.append(f'<ending number="{bar.volta[0]}" type="{kind}"/>')
            if bar.right_repeat:
                out.append('<repeat direction="backward"/>')
            out.append("</barline>")
        elif bar.right_repeat or bar.right_style or (bar.ending and bar.ending[0] == 1):
            out.append('<barline location="right">')
            style = bar.right_style or ("light-heavy" if bar.right_repeat else "")
            if style:
                out.append(f"<bar-style>{style}</bar-style>")
            if bar.ending:
                kind = "stop" if bar.ending[0] == 1 else "discontinue"
                out.append(f'<ending number="{bar.ending[0]}" type="{kind}"/>')
            if bar.right_repeat:
                out.append('<repeat direction="backward"/>')
            out.append("</barline>")
        elif bar.ending and bar.ending[0] == 2:
            out.append('<barline location="right">')
            if bar.right_style:
                out.append(f"<bar-style>{bar.right_style}</bar-style>")
            out.append('<ending number="2" type="discontinue"/>')
            out.append("</barline>")
        out.append("</measure>")
    out.append("</part>")
    out.append("</score-partwise>")
    return "\n".join(out) + "\n"


def generate(seed, density=1.0, forward_repeats=True, two_voices=0.0, printed=False):
    return Generator(seed, density, forward_repeats, two_voices, printed).score()


if __name__ == "__main__":
    import sys

    print(to_musicxml(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 1)))
