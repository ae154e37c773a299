"""What a printed score carries besides its notes, added to a page's source score for
engraving: title, subtitle, composer and lyricist; lyrics in one to three verses (Latin,
Cyrillic and Greek scripts); chord symbols; dynamics and hairpins; articulations,
fingerings, fermatas, ornaments and arpeggios; pedal marks; rehearsal marks; text
directions; a tempo mark with a note glyph ("quarter = 96") or in words; grace notes, single
and in runs; system breaks where the score asks for one (the courtesy signatures of a
change printed at the end of the system before).

The source score (score.musicxml) stays as it is: the reader is scored against its notes,
and none of these is a note to read. `dress` returns the engraver's copy and a description
of what it printed (the page's meta.json): the measures whose metronome mark shows a note
glyph, every grace note (measure, staff, pitch) and the measures after which a system ends
with courtesy signatures.
"""
import xml.etree.ElementTree as ET

STEPS = "CDEFGAB"

TITLE_WORDS = [
    "Sonatina", "Romance", "Study", "Song", "Waltz", "Prelude", "Air", "Dance", "Ballad", "Etude",
    "Nocturne", "Minuet", "Lullaby", "Chorale", "Scherzo", "Hymn", "March", "Serenade", "Invention",
]
TITLE_MORE = [
    "in the Morning", "for Anna", "No. 3", "of the Hills", "d'automne", "im Mai", "op. 12", "for a Friend",
    "on the Water", "No. 1", "Blue", "Antica", "della Sera", "in G", "Nova",
]
NAMES = [
    "J. Marlow", "Anne Verhoeven", "P. Kalinsky", "Maria Soler", "T. Okafor", "Hélène Dupré", "K. Lindqvist",
    "Arr. R. Baptiste", "Giulia Ferri", "Tomás Novák", "Ingrid Halvorsen", "Mehmet Aydın", "traditional",
]
SUBTITLES = ["for piano", "from the Little Book", "easy arrangement", "Lento e cantabile", "(2nd version)", "for voice and piano"]
# Syllables of lyrics in three scripts.
SYLLABLES = {
    "latin": ["la", "lu", "mi", "so", "ver", "da", "ne", "to", "ri", "sun", "shine", "o", "ah", "glo", "ri", "a", "be", "still", "my", "heart", "Ky", "ri", "e", "e", "lei", "son", "wan", "der", "nacht"],
    "cyrillic": ["мо", "я", "ду", "ша", "ве", "тер", "по", "ле", "ро", "са", "ночь", "свет", "ли", "ня"],
    "greek": ["κα", "λη", "μέ", "ρα", "θά", "λασ", "σα", "α", "γά", "πη", "νύ", "χτα", "φως"],
}
CHORD_ROOTS = ["C", "D", "E", "F", "G", "A", "B"]
CHORD_KINDS = [("major", ""), ("minor", "m"), ("dominant", "7"), ("major-seventh", "maj7"), ("minor-seventh", "m7"), ("suspended-fourth", "sus4"), ("diminished", "dim"), ("half-diminished", "m7b5")]
DYNAMICS = ["pp", "p", "mp", "mf", "f", "ff", "sf", "fp", "sfz"]
WORDS = ["dolce", "cresc.", "dim.", "rit.", "a tempo", "legato", "espress.", "poco a poco", "rall.", "cantabile", "sempre p", "leggiero", "Fine", "D.C. al Fine"]
TEMPO_WORDS = ["Allegro", "Andante", "Moderato", "Adagio", "Allegretto", "Lento", "Presto", "Andantino", "Vivace", "Tempo di valse", "Swing"]
ARTICULATIONS = ["staccato", "accent", "tenuto", "staccatissimo", "strong-accent"]
# (MuseScore 3.2 stops reading a score at a mordent: none is written.)
ORNAMENTS = ["trill-mark", "turn", "delayed-turn"]
BEAT_UNITS = [("quarter", 0), ("half", 0), ("eighth", 0), ("quarter", 1)]


def el(tag, text=None, **attrs):
    e = ET.Element(tag, {k.replace("_", "-"): str(v) for k, v in attrs.items()})
    if text is not None:
        e.text = str(text)
    return e


def sub(parent, tag, text=None, **attrs):
    e = el(tag, text, **attrs)
    parent.append(e)
    return e


def direction(placement, staff, *types, sound=None):
    d = el("direction", placement=placement)
    for t in types:
        dt = sub(d, "direction-type")
        dt.append(t)
    if staff:
        sub(d, "staff", staff)
    if sound is not None:
        d.append(sound)
    return d


def key_alter(fifths, step):
    if fifths > 0 and step in "FCGDAEB"[:fifths]:
        return 1
    if fifths < 0 and step in "BEADGCF"[:-fifths]:
        return -1
    return 0


FEATURES = ["header", "tempo", "lyrics", "chord symbols", "dynamics", "hairpins", "articulations", "fingerings", "pedal",
            "grace notes", "words", "ornaments", "fermatas", "arpeggios", "rehearsal marks"]


class Dresser:
    def __init__(self, rng, only=None):
        self.rng = rng
        # Each score takes a few of the things printed music carries, more often those of the
        # kind of piece it is (a song has lyrics, a piano piece pedal marks and fingerings).
        # `only` keeps to the features named (for trying them one by one).
        self.only = set(FEATURES if only is None else only)

    def header(self, root, staves):
        r = self.rng
        title = r.choice(TITLE_WORDS) + (" " + r.choice(TITLE_MORE) if r.random() < 0.6 else "")
        work = el("work")
        sub(work, "work-title", title)
        ident = el("identification")
        sub(ident, "creator", r.choice(NAMES), type="composer")
        if r.random() < 0.4:
            sub(ident, "creator", r.choice(NAMES), type="lyricist")
        root.insert(0, work)
        root.insert(1, ident)
        if r.random() < 0.5:
            root.insert(1, el("movement-title", r.choice(SUBTITLES)))
        if r.random() < 0.3:
            # An instrument name before the first system.
            part = root.find("part-list/score-part/part-name")
            if part is not None:
                part.text = r.choice(["Piano", "Voice", "Violin", "Flute", "Clarinet in B♭", "Cello", "Melody"])
                if staves == 2:
                    part.text = "Piano"

    def dress(self, text, breaks):
        """(dressed MusicXML text, meta) of a normalised score; `breaks` are the indices of
        the measures that start a new system."""
        r = self.rng
        root = ET.fromstring(text)
        part = root.find("part")
        measures = part.findall("measure")
        staves = int(root.findtext(".//attributes/staves") or 1)
        if "header" in self.only:
            self.header(root, staves)
        meta = {"tempo_note_measures": [], "grace_notes": [], "courtesy_measures": [], "printed": []}
        lyrics = r.random() < (0.5 if staves == 1 else 0.15)
        verses = r.choice([1, 1, 2, 3]) if lyrics else 0
        script = r.choices(["latin", "cyrillic", "greek"], weights=[6, 2, 1.5])[0]
        chords = r.random() < (0.4 if staves == 1 else 0.2)
        dynamics = r.random() < 0.6
        articulations = r.random() < 0.5
        fingerings = r.random() < (0.25 if staves == 1 else 0.4)
        pedal = staves == 2 and r.random() < 0.5
        graces = r.random() < 0.4
        words = r.random() < 0.5
        ornaments = r.random() < 0.35
        lyrics = lyrics and "lyrics" in self.only
        chords = chords and "chord symbols" in self.only
        dynamics = dynamics and "dynamics" in self.only
        hairpins = dynamics or "hairpins" in self.only and self.only != set(FEATURES)
        articulations = articulations and "articulations" in self.only
        fingerings = fingerings and "fingerings" in self.only
        pedal = pedal and "pedal" in self.only
        graces = graces and "grace notes" in self.only
        words = words and "words" in self.only
        ornaments = ornaments and "ornaments" in self.only
        tempo = "tempo" in self.only
        fermatas = "fermatas" in self.only
        arpeggios = "arpeggios" in self.only
        rehearsal = "rehearsal marks" in self.only
        for name, on in (("lyrics", lyrics), ("chord symbols", chords), ("dynamics", dynamics), ("articulations", articulations),
                         ("fingerings", fingerings), ("pedal", pedal), ("grace notes", graces), ("words", words), ("ornaments", ornaments)):
            if on:
                meta["printed"].append(name)
        if lyrics:
            meta["printed"].append(f"lyrics in {script}, {verses} verse(s)")

        fifths = 0
        hairpin_open = None  # (staff, measures left)
        pedal_open = False
        for m_index, measure in enumerate(measures):
            attributes = measure.find("attributes")
            if attributes is not None:
                if attributes.find("key/fifths") is not None:
                    fifths = int(attributes.findtext("key/fifths"))
            children = list(measure)
            notes = [c for c in children if c.tag == "note"]
            if m_index in breaks and m_index > 0:
                measure.insert(0, el("print", new_system="yes"))
                if attributes is not None and (attributes.find("key") is not None or attributes.find("time") is not None or attributes.find("clef") is not None):
                    meta["courtesy_measures"].append(m_index - 1)
            # Directions go before the note they belong to.
            inserts = []  # (note element, [elements before it])
            first_notes = {}
            for n in notes:
                if n.find("chord") is not None:
                    continue
                staff = int(n.findtext("staff") or 1)
                first_notes.setdefault(staff, n)
            top = first_notes.get(1)
            if m_index == 0 and top is not None:
                items = []
                roll = r.random() if tempo else 1.0
                if roll < 0.55:
                    unit, dots = r.choice(BEAT_UNITS)
                    metro = el("metronome")
                    sub(metro, "beat-unit", unit)
                    for _ in range(dots):
                        sub(metro, "beat-unit-dot")
                    sub(metro, "per-minute", r.choice([56, 60, 66, 72, 80, 88, 92, 96, 100, 108, 112, 120, 132, 144, 160]))
                    types = [metro]
                    if r.random() < 0.4:
                        types.insert(0, el("words", r.choice(TEMPO_WORDS)))
                    items.append(direction("above", 1, *types))
                    meta["tempo_note_measures"].append(0)
                elif roll < 0.85:
                    items.append(direction("above", 1, el("words", r.choice(TEMPO_WORDS), font_weight="bold")))
                if dynamics:
                    dyn = el("dynamics")
                    sub(dyn, r.choice(DYNAMICS[:6]))
                    items.append(direction("below", 1, dyn))
                inserts.append((top, items))
            elif top is not None:
                items = []
                if r.random() < 0.06 and rehearsal:
                    items.append(direction("above", 1, el("rehearsal", chr(ord("A") + m_index % 8), font_weight="bold", enclosure="square")))
                if r.random() < 0.03 and m_index > 2 and tempo:
                    # A tempo change in mid-piece, with a note glyph now and then.
                    if r.random() < 0.5:
                        metro = el("metronome")
                        sub(metro, "beat-unit", "quarter")
                        sub(metro, "per-minute", r.choice([72, 90, 108, 126]))
                        items.append(direction("above", 1, metro))
                        meta["tempo_note_measures"].append(m_index)
                    else:
                        items.append(direction("above", 1, el("words", r.choice(TEMPO_WORDS), font_weight="bold")))
                if words and r.random() < 0.12:
                    items.append(direction(r.choice(["above", "below"]), 1, el("words", r.choice(WORDS), font_style="italic")))
                if dynamics and r.random() < 0.25:
                    dyn = el("dynamics")
                    sub(dyn, r.choice(DYNAMICS))
                    items.append(direction("below", 1, dyn))
                if hairpins and hairpin_open is None and r.random() < 0.15:
                    items.append(direction("below", 1, el("wedge", type=r.choice(["crescendo", "diminuendo"]))))
                    hairpin_open = r.randint(0, 2)
                elif hairpin_open is not None:
                    if hairpin_open == 0:
                        items.append(direction("below", 1, el("wedge", type="stop")))
                        hairpin_open = None
                    else:
                        hairpin_open -= 1
                if items:
                    inserts.append((top, items))
            if pedal and 2 in first_notes:
                if not pedal_open and r.random() < 0.3:
                    inserts.append((first_notes[2], [direction("below", 2, el("pedal", type="start", line=r.choice(["yes", "no"])))]))
                    pedal_open = True
                elif pedal_open and r.random() < 0.5:
                    inserts.append((first_notes[2], [direction("below", 2, el("pedal", type="stop", line="yes"))]))
                    pedal_open = False
            # Chord symbols on the first voice's beats.
            if chords and top is not None:
                staff_one = [n for n in notes if (n.findtext("staff") or "1") == "1" and n.find("chord") is None and (n.findtext("voice") or "1") == "1"]
                for k, n in enumerate(staff_one):
                    if k == 0 or r.random() < 0.2:
                        harmony = el("harmony")
                        root_el = sub(harmony, "root")
                        sub(root_el, "root-step", r.choice(CHORD_ROOTS))
                        if r.random() < 0.25:
                            sub(root_el, "root-alter", r.choice([-1, 1]))
                        kind, shown = r.choice(CHORD_KINDS)
                        kind_el = sub(harmony, "kind", kind)
                        if shown:
                            kind_el.set("text", shown)
                        inserts.append((n, [harmony]))
            # Notes: lyrics, articulations, fingerings, ornaments, fermatas, arpeggios.
            for k, n in enumerate(notes):
                if n.find("rest") is not None or n.find("pitch") is None:
                    continue
                staff = int(n.findtext("staff") or 1)
                voice = n.findtext("voice") or "1"
                chord = n.find("chord") is not None
                if lyrics and staff == 1 and voice == "1" and not chord and n.find("tie[@type='stop']") is None:
                    for v in range(1, verses + 1):
                        lyric = el("lyric", number=v)
                        sub(lyric, "syllabic", r.choice(["single", "begin", "end", "middle"]))
                        sub(lyric, "text", r.choice(SYLLABLES[script]))
                        self.append_in_order(n, lyric)
                notations = []
                if articulations and not chord and r.random() < 0.15:
                    art = el("articulations")
                    sub(art, r.choice(ARTICULATIONS))
                    notations.append(art)
                if fingerings and r.random() < 0.2:
                    tech = el("technical")
                    sub(tech, "fingering", r.randint(1, 5))
                    notations.append(tech)
                if ornaments and not chord and r.random() < 0.06:
                    orn = el("ornaments")
                    sub(orn, r.choice(ORNAMENTS))
                    notations.append(orn)
                if fermatas and (not chord and r.random() < 0.01 or (m_index == len(measures) - 1 and not chord and k == len(notes) - 1 and r.random() < 0.5)):
                    notations.append(el("fermata", type="upright"))
                following_chord = k + 1 < len(notes) and notes[k + 1].find("chord") is not None
                if arpeggios and following_chord and not chord and r.random() < 0.08:
                    notations.append(el("arpeggiate"))
                if notations:
                    target = n.find("notations")
                    if target is None:
                        target = el("notations")
                        self.append_in_order(n, target)
                    for item in notations:
                        target.append(item)
            # Grace notes before some first-voice notes.
            if graces:
                for n in notes:
                    if n.find("rest") is not None or n.find("pitch") is None or n.find("chord") is not None:
                        continue
                    if n.find("time-modification") is not None or (n.findtext("voice") or "1") not in ("1", "5"):
                        continue
                    if r.random() > 0.08:
                        continue
                    staff = int(n.findtext("staff") or 1)
                    made = self.grace_run(n, fifths)
                    for g in made:
                        meta["grace_notes"].append({
                            "measure": m_index, "staff": staff, "step": g.findtext("pitch/step"),
                            "alter": int(g.findtext("pitch/alter") or 0), "octave": int(g.findtext("pitch/octave")),
                        })
                    inserts.append((n, made))
            for anchor, items in inserts:
                position = list(measure).index(anchor)
                for item in reversed(items):
                    measure.insert(position, item)
        return ET.tostring(root, encoding="unicode"), meta

    ORDER = ["grace", "cue", "chord", "pitch", "unpitched", "rest", "duration", "tie", "instrument", "voice", "type", "dot",
             "accidental", "time-modification", "stem", "notehead", "staff", "beam", "notations", "lyric", "play"]

    def append_in_order(self, note, child):
        """Puts `child` into `note` where MusicXML's order of a note's children has it."""
        rank = self.ORDER.index(child.tag)
        items = list(note)
        position = len(items)
        for i, item in enumerate(items):
            if item.tag in self.ORDER and self.ORDER.index(item.tag) > rank:
                position = i
                break
        note.insert(position, child)

    def grace_run(self, note, fifths):
        """One to four grace notes leading to `note`, stepwise, in the key."""
        r = self.rng
        step = note.findtext("pitch/step")
        octave = int(note.findtext("pitch/octave"))
        index = octave * 7 + STEPS.index(step)
        count = r.choices([1, 2, 3, 4], weights=[6, 2, 1.5, 1])[0]
        direction_ = r.choice([-1, 1])
        slash = count == 1 and r.random() < 0.6
        value = "eighth" if count == 1 else r.choice(["16th", "32nd"])
        made = []
        for k in range(count):
            at = index + direction_ * (count - k)
            g_step, g_octave = STEPS[at % 7], at // 7
            g = el("note")
            sub(g, "grace", slash="yes") if slash else sub(g, "grace")
            pitch = sub(g, "pitch")
            sub(pitch, "step", g_step)
            alter = key_alter(fifths, g_step)
            if alter:
                sub(pitch, "alter", alter)
            sub(pitch, "octave", g_octave)
            sub(g, "voice", note.findtext("voice") or "1")
            sub(g, "type", value)
            sub(g, "stem", "up")
            sub(g, "staff", note.findtext("staff") or "1")
            if count > 1:
                sub(g, "beam", "begin" if k == 0 else ("end" if k == count - 1 else "continue"), number=1)
            made.append(g)
        return made


def dress(text, rng, breaks=(), only=None):
    """(the engraver's copy, meta) of a normalised score."""
    return Dresser(rng, only).dress(text, set(breaks))
