"""Pages the reader must refuse: systems of three to six staves (a small ensemble, a choir,
a voice over a piano), engraved by MuseScore 3 with the printed pages' fonts and styles.

Each seed gives DIR/refuse/<engraver>/<seed>/: score.musicxml (the score engraved), page.png,
photo.jpg, scan.png and meta.json ({"refuse": true, "staves": n, "ensemble": kind, ...}). No
detector labels are made: these pages are for the reader's refusal, not for training.
"""
import json
import os
import random
import shutil
import traceback

import engrave_musescore
import musescore_styles
import photo as photo_variant
import scan as scan_variant
import score_dress
import score_gen

ENSEMBLES = {
    "string trio": [("Violin", "G"), ("Viola", "C3"), ("Cello", "F")],
    "string quartet": [("Violin I", "G"), ("Violin II", "G"), ("Viola", "C3"), ("Cello", "F")],
    "wind quintet": [("Flute", "G"), ("Oboe", "G"), ("Clarinet", "G"), ("Horn", "G"), ("Bassoon", "F")],
    "choir": [("Soprano", "G"), ("Alto", "G"), ("Tenor", "G8b"), ("Bass", "F")],
    "choir and organ": [("Soprano", "G"), ("Alto", "G"), ("Tenor", "G8b"), ("Bass", "F"), ("Organ", "G"), ("Organ", "F")],
    "voice and piano": [("Voice", "G"), ("Piano", "G"), ("Piano", "F")],
    "trio with piano": [("Violin", "G"), ("Cello", "F"), ("Piano", "G"), ("Piano", "F")],
}


def ensemble_score(seed):
    """(MusicXML text, kind, staff count) of a seeded ensemble score: the staves of one
    system share the key, time and bar count; a piano or organ takes two staves of one part."""
    gen = score_gen.Generator(seed)
    r = gen.rng
    kind = r.choice(sorted(ENSEMBLES))
    staves = ENSEMBLES[kind]
    fifths = r.choice(range(-4, 5))
    time = r.choices(score_gen.TIMES[:6], weights=score_gen.TIME_WEIGHTS[:6])[0]
    per_bar = score_gen.bar_ticks(time)
    count = max(4, int(16 * (1920 / per_bar) ** 0.6 * r.uniform(0.5, 1.0) / max(1, len(staves) - 2)))
    # Parts: consecutive staves of the same name are one part of two staves.
    parts = []
    for name, clef in staves:
        if parts and parts[-1][0] == name:
            parts[-1][1].append(clef)
        else:
            parts.append((name, [clef]))
    bars_of = []
    for _, clefs in parts:
        bars = []
        previous = [None] * len(clefs)
        for _b in range(count):
            staff_notes = []
            for s, clef in enumerate(clefs):
                notes = []
                position = 0
                for length, kind_ in gen.bar_rhythm(time, min(s, 1)):
                    vd = score_gen.value_of(length) if kind_ != "t" else score_gen.value_of(length * 3 // 2)
                    note = score_gen.Note(position, length, vd[0], vd[1])
                    if kind_ == "t":
                        note.tuplet = ["start", "mid", "stop"][len([n for n in notes if n.tuplet]) % 3]
                    if r.random() < 0.12 and not note.tuplet:
                        note.rest = True
                    else:
                        index, base = gen.pick_pitch(clef, previous[s], fifths)
                        previous[s] = index
                        note.pitches = [base]
                    notes.append(note)
                    position += length
                staff_notes.append(notes)
            bars.append(score_gen.Bar(staves=staff_notes))
        bars[-1].right_style = "light-heavy"
        bars_of.append(bars)
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<score-partwise version="3.1">', "<part-list>"]
    for p, (name, _) in enumerate(parts):
        out.append(f'<score-part id="P{p + 1}"><part-name>{name}</part-name></score-part>')
    out.append("</part-list>")
    for p, ((name, clefs), bars) in enumerate(zip(parts, bars_of)):
        one = score_gen.Score(len(clefs), clefs, fifths, time, bars, seed)
        text = score_gen.to_musicxml(one)
        body = text[text.index('<part id="P1">') + len('<part id="P1">') : text.index("</part>")]
        out.append(f'<part id="P{p + 1}">' + body + "</part>")
    out.append("</score-partwise>")
    return "\n".join(out) + "\n", kind, len(staves)


def make_page(args):
    seed, engraver, out_root, tool, font = args
    folder = os.path.join(out_root, "refuse", engraver, str(seed))
    if os.path.exists(os.path.join(folder, "meta.json")):
        return seed, "kept"
    if engraver != "musescore":
        return seed, "skipped: ensemble pages are engraved by MuseScore only"
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed * 7919 + 5)
    try:
        text, kind, staves = ensemble_score(seed)
        score_path = os.path.join(folder, "score.musicxml")
        with open(score_path, "w", encoding="utf-8") as f:
            f.write(text)
        dressed, printed = score_dress.dress(text, random.Random(rng.random()), only=["header", "tempo", "dynamics", "lyrics", "words"])
        style_path = os.path.join(folder, "style.mss")
        chosen = font if font != "mix" else rng.choice(musescore_styles.TRAINING_FONTS)
        font_name, style = musescore_styles.write_style(style_path, chosen, rng)
        image = engrave_musescore.engrave_plain(dressed, folder, rng, style_path)
        image.save(os.path.join(folder, "page.png"), optimize=True)
        photo, _ = photo_variant.photo(image, [], rng, hard=True)
        photo.save(os.path.join(folder, "photo.jpg"), quality=93)
        scan, _ = scan_variant.scan(image, [], random.Random(rng.random()))
        scan.save(os.path.join(folder, "scan.png"), optimize=True)
        meta = {"refuse": True, "staves": staves, "ensemble": kind, "engraver": engraver, "font": font_name, "style": style, "seed": seed}
        with open(os.path.join(folder, "meta.json"), "w", encoding="utf-8") as f:
            json.dump(meta, f)
        return seed, f"ok ({kind}, {staves} staves)"
    except Exception:  # a tool or a library failed: report and go on with the next seed
        shutil.rmtree(folder, ignore_errors=True)
        return seed, "skipped: " + traceback.format_exc(limit=3).strip().splitlines()[-1]
