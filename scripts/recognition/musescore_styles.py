"""House styles for MuseScore 3 pages: every music font it ships, its jazz style, and
seeded house styles (staff and system spacing, beam, stem, barline and staff line
thickness, note spacing, text fonts).

A style is written as a .mss file and given to mscore3 with -S. The music fonts of
MuseScore 3.2 are Emmentaler (its default), Bravura, Gonville and MuseJazz (the handwritten
jazz font, with the jazz style the package ships). Gonville is kept out of training: its
pages are made with `--font Gonville` only for the held-out figures.
"""
import os

JAZZ_STYLE = "/usr/share/mscore3-3.2/styles/MuseJazz.mss"
# Music font -> its text font (tempo marks, dynamics' letters, chord symbol signs).
FONTS = {
    "Emmentaler": "MScore Text",
    "Bravura": "Bravura Text",
    "Gonville": "Gootville Text",
    "MuseJazz": "MuseJazz Text",
}
TRAINING_FONTS = ["Emmentaler", "Bravura", "MuseJazz"]
HELD_OUT_FONTS = ["Gonville"]
TEXT_FONTS = ["FreeSerif", "FreeSans", "DejaVu Serif", "DejaVu Sans", "Nimbus Roman", "C059", "Nimbus Sans"]
TEXT_STYLES = [
    "default", "title", "subTitle", "composer", "lyricist", "lyricsOdd", "lyricsEven", "tempo", "staffText",
    "rehearsalMark", "expression", "chordSymbolA", "fingering",
]


def mixed_font(rng):
    """A seeded choice among the training fonts and the jazz style."""
    return rng.choices(["Emmentaler", "Bravura", "MuseJazz", "jazz"], weights=[3, 3, 1, 1.5])[0]


def house_style(rng):
    """(name, {style tag: value}) of a seeded house style."""
    name = rng.choice(["plain", "airy", "dense", "heavy", "light"])
    base = {
        "plain": dict(staffDistance=6.5, akkoladeDistance=6.5, minSystemDistance=8.5, maxSystemDistance=15, beamWidth=0.5,
                      stemWidth=0.13, barWidth=0.16, staffLineWidth=0.08, measureSpacing=1.2, minNoteDistance=0.25),
        "airy": dict(staffDistance=8.0, akkoladeDistance=8.0, minSystemDistance=12, maxSystemDistance=20, beamWidth=0.45,
                     stemWidth=0.11, barWidth=0.14, staffLineWidth=0.07, measureSpacing=1.5, minNoteDistance=0.4),
        "dense": dict(staffDistance=5.0, akkoladeDistance=5.0, minSystemDistance=6, maxSystemDistance=10, beamWidth=0.5,
                      stemWidth=0.12, barWidth=0.16, staffLineWidth=0.08, measureSpacing=1.0, minNoteDistance=0.2),
        "heavy": dict(staffDistance=6.5, akkoladeDistance=6.5, minSystemDistance=9, maxSystemDistance=15, beamWidth=0.6,
                      stemWidth=0.18, barWidth=0.22, staffLineWidth=0.12, measureSpacing=1.25, minNoteDistance=0.25),
        "light": dict(staffDistance=7.0, akkoladeDistance=7.0, minSystemDistance=9, maxSystemDistance=16, beamWidth=0.4,
                      stemWidth=0.09, barWidth=0.12, staffLineWidth=0.06, measureSpacing=1.3, minNoteDistance=0.3),
    }[name]
    values = {}
    for tag, value in base.items():
        values[tag] = round(value * rng.uniform(0.9, 1.1), 3)
    return name, values


def write_style(path, font, rng):
    """Writes the style of `font` (a music font, or "jazz" for MuseScore's jazz style) with a
    seeded house style to `path`; returns (font, house style name)."""
    if font == "jazz":
        with open(JAZZ_STYLE, encoding="utf-8") as f:
            text = f.read()
        # The page's size and staff size come from the score, as for the other styles.
        lines = [line for line in text.splitlines() if not line.strip().startswith("<page")]
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return "MuseJazz", "jazz"
    name, values = house_style(rng)
    text_font = rng.choice(TEXT_FONTS)
    tags = [f"<musicalSymbolFont>{font}</musicalSymbolFont>", f"<musicalTextFont>{FONTS[font]}</musicalTextFont>"]
    tags += [f"<{tag}>{value}</{tag}>" for tag, value in values.items()]
    tags += [f"<{style}FontFace>{text_font}</{style}FontFace>" for style in TEXT_STYLES]
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<museScore version="3.01">\n  <Style>\n')
        for tag in tags:
            f.write(f"    {tag}\n")
        f.write("  </Style>\n</museScore>\n")
    return font, name


def exists():
    return os.path.exists(JAZZ_STYLE)
