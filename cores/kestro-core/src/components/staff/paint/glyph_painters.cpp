/*
 * Paints the parts of an engraved staff, from notes, rests and beams to clefs, repeat signs, arcs,
 * endings and tuplets, from positions already worked out in the placement records. Code points are
 * chosen by small lookups, encoded by music_glyph and drawn through layout::draw_music_glyph,
 * whose returned rectangle then anchors dots, accidentals and octave numbers. Sizes follow the
 * staff space s, either directly or as s / REFERENCE_SPACE for lengths given at the reference
 * size. No state is kept between calls.
 */
#include "kestro_core/components/staff/paint/glyph_painters.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include "ink.hpp"
#include "kestro_core/components/staff/layout.hpp"
#include "kestro_core/text/paint_display.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "notation_core/measure_access.hpp"
#include "notation_core/notation.hpp"

namespace kestro_core::staff::paint {

namespace {

using toolkit::Align;
using toolkit::Align2;
using toolkit::Color32;
using toolkit::Painter;
using toolkit::Rect;
using toolkit::Stroke;
using toolkit::Vec2;

using notation_core::detail::REFERENCE_SPACE;
// These values must agree with the alignment codes draw_music_glyph tests for: 1 is centre, 2 is
// end, and other values mean start.
constexpr uint8_t ALIGN_START = 0;
constexpr uint8_t ALIGN_CENTRE = 1;
constexpr uint8_t ALIGN_END = 2;

constexpr char32_t NOTEHEAD_WHOLE = 0xE0A2;
constexpr char32_t NOTEHEAD_HALF = 0xE0A3;
constexpr char32_t NOTEHEAD_BLACK = 0xE0A4;
constexpr char32_t AUGMENTATION_DOT = 0xE1E7;
constexpr char32_t FLAG_FIRST = 0xE240; // 1 flag up; each count adds 2, stem down adds 1
constexpr char32_t REST_WHOLE = 0xE4E3; // .. 64th at 0xE4E9
constexpr uint8_t LAST_REST_VALUE = 6;

constexpr float LEDGER_FIRST_STEP = 6;
// From here to ACCIDENTAL_PITCH the lengths are in staff spaces and get multiplied by s.
constexpr float STEM_WIDTH = 0.12f;
constexpr float STEM_ATTACH = 0.168f;
constexpr float FLAG_SHIFT = 0.06f;
constexpr float DOT_GAP = 0.28f;
constexpr float DOT_PITCH = 0.55f;
constexpr float ACCIDENTAL_GAP = 0.23f;
constexpr float ACCIDENTAL_PITCH = 1.85f;

// This stroke and BRACKET_STROKE are used as they stand, so arcs and brackets keep their line
// width at every staff size.
constexpr float ARC_STROKE = 1.2f;
constexpr int ARC_SEGMENTS = 12;
constexpr float BRACKET_STROKE = 1.2f;
constexpr float ENDING_LABEL_GAP = 0.4f;

// A rectangle whose left edge lies right of its right edge counts as not placed. One of zero width
// still counts as placed.
bool is_placed(const Rect& r) {
    return r.min.x <= r.max.x;
}

// The dots of a note or rest, left to right from `right`.
void paint_dots(Painter& painter, uint32_t dots, float right, float y, float s, Color32 color) {
    const std::string dot = music_glyph(AUGMENTATION_DOT);
    for (uint32_t i = 0; i < dots; ++i) {
        const float x = right + (DOT_GAP + DOT_PITCH * static_cast<float>(i)) * s;
        layout::draw_music_glyph(painter, dot, x, y, s, ALIGN_START, color);
    }
}

char32_t clef_code_point(uint8_t sign, int8_t octave) {
    // By octave change -2 .. +2.
    static constexpr std::array<char32_t, 5> G = {0xE051, 0xE052, 0xE050, 0xE053, 0xE054};
    static constexpr std::array<char32_t, 5> F = {0xE063, 0xE064, 0xE062, 0xE065, 0xE066};
    const bool in_table = octave >= -2 && octave <= 2;
    // For an octave outside the table this may be a huge number, which does no harm as it is read
    // only when in_table holds.
    const auto index = static_cast<std::size_t>(octave + 2);
    switch (sign) {
    case 0:
        return in_table ? G[index] : 0xE050;
    case 1:
        return in_table ? F[index] : 0xE062;
    case 2:
        return octave == -1 ? 0xE05D : 0xE05C;
    case 3:
        return 0xE069;
    default:
        return 0xE06D;
    }
}

// Staff spaces from a clef's staff top down to its baseline.
float clef_baseline_spaces(uint8_t sign, uint8_t line) {
    if (sign >= 3) {
        return 2.0f; // percussion and TAB
    }
    if (line == 0) {
        return 4.0f;
    }
    return line > 5 ? 0.0f : static_cast<float>(5 - line);
}

} // namespace

// U+E0A4 becomes the bytes EE 82 A4. A code point outside the three-byte range would lose its
// upper bits here.
std::string music_glyph(char32_t cp) {
    // The music font's code points lie in the private use area of the Basic Multilingual
    // Plane (U+E000..U+F8FF): three bytes of UTF-8 each.
    return {static_cast<char>(0xE0 | ((cp >> 12) & 0x0F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
}

// Alterations beyond a double one are drawn as the double. That leaves -1, 0 and 1 for the table,
// at indices 0 to 2.
char32_t accidental_code_point(int8_t alter) {
    if (alter <= -2) {
        return 0xE264;
    }
    if (alter >= 2) {
        return 0xE263;
    }
    static constexpr std::array<char32_t, 3> SINGLE = {0xE260, 0xE261, 0xE262};
    return SINGLE[static_cast<std::size_t>(alter + 1)];
}

// The unit has to match exactly, including case. An unknown one gives no code point, which leaves
// the fallback to the caller.
std::optional<char32_t> metronome_note_code_point(std::string_view unit) {
    struct Entry {
        std::string_view unit;
        char32_t code_point;
    };
    static constexpr std::array<Entry, 13> TABLE = {{
        {"breve", 0xECA0},
        {"double-whole", 0xECA0},
        {"whole", 0xECA2},
        {"half", 0xECA3},
        {"quarter", 0xECA5},
        {"eighth", 0xECA7},
        {"16th", 0xECA9},
        {"32nd", 0xECAB},
        {"64th", 0xECAD},
        {"128th", 0xECAF},
        {"256th", 0xECB1},
        {"512th", 0xECB3},
        {"1024th", 0xECB5},
    }};
    for (const auto& e : TABLE) {
        if (e.unit == unit) {
            return e.code_point;
        }
    }
    return std::nullopt;
}

// The numbers 1 and 2 give "1,2.". An empty list would give a lone ".", which paint_ending avoids
// by returning before it asks for the label.
std::string ending_label(std::span<const uint8_t> numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += std::to_string(numbers[i]);
    }
    out += '.';
    return out;
}

// glyph_kind packs four bytes, from the lowest: open head, stem, flags, dots. 0x01020100 is a
// black head with a stem, two flags and one dot. The head is drawn before the dots and accidental
// because both are placed from its rectangle.
void paint_note(Painter& painter, const notation_core::placement::EngravedNote& note, float s,
                Color32 note_color, Color32 ledger_color) {
    const uint32_t kind = note.glyph_kind;
    const bool open_head = (kind & 0xFFu) != 0;
    const bool stem = ((kind >> 8) & 0xFFu) != 0;
    const uint32_t flags = (kind >> 16) & 0xFFu;
    const uint32_t dots = kind >> 24;

    // 1. Ledger lines on the note's side of the staff, from step 6 outwards.
    const int64_t away = std::llabs(int64_t{note.step});
    const float towards_staff = note.step > 0 ? 1.0f : -1.0f;
    // Every second step is a line. For a note at step 9 the lines are at steps 6 and 8, which lie
    // 1.5 and 0.5 spaces from the head towards the staff. Notes within five steps of the middle
    // get none.
    for (int64_t k = static_cast<int64_t>(LEDGER_FIRST_STEP); k <= away; k += 2) {
        const float y = note.y + towards_staff * static_cast<float>(away - k) * s / 2.0f;
        painter.line_segment({note.head_x - s, y}, {note.head_x + s, y},
                             Stroke{1.0f, ledger_color});
    }

    // 2. The notehead.
    const char32_t head = open_head ? (stem ? NOTEHEAD_HALF : NOTEHEAD_WHOLE) : NOTEHEAD_BLACK;
    const Rect r = layout::draw_music_glyph(painter, music_glyph(head), note.head_x, note.y, s,
                                            ALIGN_CENTRE, note_color);

    // 3. The stem, from the notehead's side it leaves.
    if (stem) {
        // Positive is downwards. A stem going up normally starts a little above the head's centre
        // and one going down a little below it; a displaced head has the stem on its other side,
        // which swaps the two.
        const float d = (note.stem_up != 0) == (note.displaced != 0) ? STEM_ATTACH : -STEM_ATTACH;
        painter.line_segment({note.stem_x, note.y + d * s}, {note.stem_x, note.stem_end},
                             Stroke{STEM_WIDTH * s, note_color});
    }

    // 4. The flag of an unbeamed note.
    if (note.beamed == 0 && flags >= 1 && flags <= 4) {
        // Two flags on a stem going down give 0xE240 + 2 + 1 = 0xE243. Counts above four draw no
        // flag.
        const char32_t flag = FLAG_FIRST + 2 * (flags - 1) + (note.stem_up != 0 ? 0 : 1);
        layout::draw_music_glyph(painter, music_glyph(flag), note.stem_x - FLAG_SHIFT * s,
                                 note.stem_end, s, ALIGN_START, note_color);
    }
    // Without a head rectangle there is no edge to measure the dots and the accidental from.
    // Ledger lines, stem and flag do not depend on it and are already drawn.
    if (!is_placed(r)) {
        return;
    }

    // 5. Dots: a note on a line puts them in the space above.
    const float dot_y = note.step % 2 == 0 ? note.y - s / 2.0f : note.y;
    paint_dots(painter, dots, r.max.x, dot_y, s, note_color);

    // 6. The accidental, its slot's distance left of the head (and its shift further left).
    if (note.has_accidental != 0) {
        // Slot 0 ends 0.23 spaces left of the head and slot 1 ends 2.08 spaces left.
        // accidental_shift is taken off unscaled, so it must already be in the units of the
        // coordinates.
        const float x =
            r.min.x -
            (ACCIDENTAL_GAP + ACCIDENTAL_PITCH * static_cast<float>(note.accidental_slot)) * s -
            note.accidental_shift;
        layout::draw_music_glyph(painter, music_glyph(accidental_code_point(note.accidental)), x,
                                 note.y, s, ALIGN_END, note_color);
    }
}

void paint_rest(Painter& painter, const notation_core::placement::EngravedRest& rest, float s,
                Color32 color) {
    // The value is added to REST_WHOLE below, so a larger one would run past the 64th rest into
    // unrelated glyphs.
    if (rest.value > LAST_REST_VALUE) {
        return;
    }
    // The whole rest hangs from the line above the middle one.
    const float baseline = rest.value == 0 ? rest.y - s : rest.y;
    const Rect r = layout::draw_music_glyph(painter, music_glyph(REST_WHOLE + rest.value), rest.x,
                                            baseline, s, ALIGN_CENTRE, color);
    if (is_placed(r)) {
        // The dots go by rest.y and not by the shifted baseline, so a whole rest has them at the
        // same height as the others.
        paint_dots(painter, rest.dots, r.max.x, rest.y - s / 2.0f, s, color);
    }
}

void paint_beam(Painter& painter, const notation_core::placement::Beam& beam, float s,
                Color32 color) {
    // t is a beam's thickness and g the distance from one beam to the next. At the reference size
    // a second beam lies 6 away, leaving 1.6 clear between the two.
    const float t = 4.4f * s / REFERENCE_SPACE;
    const float g = 6.0f * s / REFERENCE_SPACE;
    // A count of 0 still draws one beam.
    const uint32_t n = std::max<uint32_t>(beam.count, 1);
    for (uint32_t i = 0; i < n; ++i) {
        // Further beams are stacked from the first one towards the noteheads, which is down when
        // the stems go up.
        const float o = (beam.stems_up != 0 ? 1.0f : -1.0f) * static_cast<float>(i) * g;
        painter.convex_polygon({{beam.x0, beam.y0 + o - t / 2.0f},
                                {beam.x1, beam.y1 + o - t / 2.0f},
                                {beam.x1, beam.y1 + o + t / 2.0f},
                                {beam.x0, beam.y0 + o + t / 2.0f}},
                               color, Stroke::none());
    }
}

void paint_clef(Painter& painter, const notation_core::placement::ClefGlyph& clef, float scale,
                Color32 color) {
    const float space = clef.staff_space;
    // The baseline uses the full staff space and leaves out scale, so a reduced clef still sits on
    // its own line.
    const float baseline = clef.staff_top + clef_baseline_spaces(clef.sign, clef.line) * space;
    const std::string text = music_glyph(clef_code_point(clef.sign, clef.octave_change));
    const Rect r = layout::draw_music_glyph(painter, text, clef.x, baseline, scale * space,
                                            ALIGN_START, color);
    // A C clef shows an octave change other than 8vb with a number over or under it.
    if (clef.sign != 2 || clef.octave_change == 0 || clef.octave_change == -1 || !is_placed(r)) {
        return;
    }
    // Lays the same text out again to learn where its ink is, as the number should clear the ink
    // and not the whole layout rectangle. The font size must equal the one draw_music_glyph uses,
    // or the offset taken from r would not fit.
    const auto galley =
        painter.layout_no_wrap(text, detail::music_font(4.0f * scale * space), color);
    Rect ink = detail::ink_rect(*galley);
    // Moves the ink by the offset the drawn glyph was given. If there is no ink, the glyph's
    // layout rectangle stands in.
    ink = is_placed(ink) ? ink.translate(r.min - galley->rect.min) : r;
    // A change of +1 shows 8. As 0 and -1 have already returned, everything else shows 15.
    const uint8_t number = clef.octave_change == 1 ? 8 : 15;
    const float gap = 0.6f * scale * space;
    const float y = clef.octave_change > 0 ? ink.min.y - gap : ink.max.y + gap;
    layout::draw_music_glyph(painter, notation_core::notation::time_signature_glyphs(number),
                             ink.center().x, y, 0.45f * scale * space, ALIGN_CENTRE, color);
}

void paint_repeat_sign(Painter& painter, const notation_core::placement::RepeatMark& mark, float s,
                       Color32 color) {
    const float thick = 3.0f * s / REFERENCE_SPACE;
    const float thin = s / REFERENCE_SPACE;
    const float radius = 0.18f * s;
    const float dot_gap = 0.55f * s;
    const auto line = [&](float x, float width) {
        painter.line_segment({x, mark.top}, {x, mark.bottom}, Stroke{width, color});
    };
    // A pair of dots in the middle spaces of the first staff and, when the sign spans
    // two staves, of the last one.
    const auto dots = [&](float x) {
        const float first = mark.top + 2.0f * s;
        const float last = mark.bottom - 2.0f * s;
        for (const float m : {first, last}) {
            painter.circle_filled({x, m - 0.5f * s}, radius, color);
            painter.circle_filled({x, m + 0.5f * s}, radius, color);
            // For a single staff of four spaces, first and last are the same height, so the second
            // pair would cover the first. With s = 10 and a sign from 0 to 140 they are 20 and
            // 120, and both pairs are drawn.
            if (!(last > first + s)) {
                break;
            }
        }
    };
    const float x = mark.x;
    using notation_core::RepeatKind;
    switch (mark.kind) {
    // The strokes lie right of x, starting with the thick one, whose edge touches x, and the dots
    // come last. Backward is the mirror image, with everything left of x.
    case RepeatKind::ForwardLeft:
        line(x + thick / 2.0f, thick);
        line(x + 2.0f * thick, thin);
        dots(x + 2.0f * thick + dot_gap);
        break;
    case RepeatKind::Backward:
        line(x - thick / 2.0f, thick);
        line(x - 2.0f * thick, thin);
        dots(x - 2.0f * thick - dot_gap);
        break;
    case RepeatKind::ForwardRight: {
        const float o = 7.0f * s / REFERENCE_SPACE;
        line(x - o, thin);
        line(x - o + thin + thick, thick);
        line(x + o, thick);
        dots(x - o - dot_gap);
        dots(x + o + dot_gap);
        break;
    }
    default:
        break;
    }
}

void paint_arc(Painter& painter, float x1, float y1, float x2, float y2, float height,
               Color32 color, float direction) {
    // Written as a negated comparison so that a width that is not a number returns too, along with
    // arcs narrower than 1.
    if (!(std::fabs(x2 - x1) >= 1.0f)) {
        return;
    }
    const Vec2 p1{x1, y1};
    const Vec2 p2{x2, y2};
    // This is the control point of a quadratic curve. The curve itself reaches half as far from
    // the middle of the chord, and a positive direction bends a positive height downwards.
    const Vec2 c{(x1 + x2) / 2.0f, (y1 + y2) / 2.0f + ARC_BULGE * height * direction};
    // The curve stays inside the triangle of its ends and control point, so skipping by these
    // bounds cannot drop a visible arc. The extra 1 leaves room for half the stroke, 0.6.
    const Rect bounds = Rect{p1, p1}.union_with(Rect{p2, p2}).union_with(Rect{c, c}).expand(1.0f);
    if (!bounds.intersects(painter.clip_rect()) || color.a == 0) {
        return;
    }
    std::vector<Vec2> points;
    points.reserve(ARC_SEGMENTS + 1);
    // Includes both ends: 12 segments need 13 points, and the last one, at t = 1, is exactly p2.
    for (int i = 0; i <= ARC_SEGMENTS; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(ARC_SEGMENTS);
        const float u = 1.0f - t;
        points.push_back(p1 * (u * u) + c * (2.0f * t * u) + p2 * (t * t));
    }
    painter.line(std::move(points), Stroke{ARC_STROKE, color});
}

void paint_ending(Painter& painter, const notation_core::placement::EndingBracket& ending, float s,
                  Color32 color, const Rect& keep_clear) {
    for (const auto& seg : notation_core::placement::ending_bracket_lines(ending, s)) {
        painter.line_segment({seg.x0, seg.y0}, {seg.x1, seg.y1}, Stroke{BRACKET_STROKE, color});
    }
    if (ending.label.empty()) {
        return;
    }
    const toolkit::FontId font = toolkit::FontId::monospace(10.5f * s / REFERENCE_SPACE);
    const std::string label = ending_label(ending.label);
    // The label hangs inside the hook, under the line.
    Vec2 at{ending.left + 0.6f * s, ending.y + 0.15f * s};
    // An unplaced keep_clear means there is nothing to avoid, so the label is not measured.
    if (is_placed(keep_clear)) {
        const Vec2 size = painter.layout_no_wrap(label, font, color)->size();
        const Rect placed{{at.x, at.y}, {at.x + size.x, at.y + size.y}};
        if (placed.intersects(keep_clear)) {
            // The label moves sideways only, to just right of the area; its height under the line
            // stays as it was.
            at.x = keep_clear.max.x + ENDING_LABEL_GAP * s;
        }
    }
    text::paint_str(painter, at, Align2::left_top(), font, color, label);
}

void paint_tuplet(Painter& painter, const notation_core::placement::TupletMark& mark, float s,
                  Color32 color) {
    // Turns the bracket towards the notes: above them the hooks point down, below them up. At the
    // reference size a line at y = 20 above the notes has its hooks end at 24 and its label stand
    // on 19.
    const float q = mark.below != 0 ? -1.0f : 1.0f;
    const float unit = s / REFERENCE_SPACE;
    if (mark.bracket != 0) {
        const Stroke stroke{1.0f, color};
        const float hook = mark.y + 4.0f * unit * q;
        painter.line_segment({mark.left, mark.y}, {mark.right, mark.y}, stroke);
        painter.line_segment({mark.left, mark.y}, {mark.left, hook}, stroke);
        painter.line_segment({mark.right, mark.y}, {mark.right, hook}, stroke);
    }
    // The bracket is already drawn here, so a tuplet without a label keeps its lines.
    if (mark.label.empty()) {
        return;
    }
    // Above: the label stands on a point a pixel (at 8.5) over the line; below: it hangs
    // from one under it.
    const Vec2 at{(mark.left + mark.right) / 2.0f, mark.y - unit * q};
    const Align2 anchor =
        mark.below != 0 ? Align2::center_top() : Align2{Align::Center, Align::Max};
    text::paint_str(painter, at, anchor, toolkit::FontId::monospace(10.5f * unit), color,
                    mark.label);
}

} // namespace kestro_core::staff::paint
