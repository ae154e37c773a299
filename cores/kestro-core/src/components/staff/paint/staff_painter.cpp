#include "kestro_core/components/staff/paint/staff_painter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "ink.hpp"
#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/layout.hpp"
#include "kestro_core/components/staff/paint/glyph_painters.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/painter.hpp"
#include "notation_core/measure_access.hpp"
#include "notation_core/notation.hpp"

namespace kestro_core::staff::paint {

namespace {

using notation_core::placement::EngravedBar;
using notation_core::placement::EngravedNote;
using notation_core::placement::EngravedSystem;
using score_core::model::BarStyle;
using score_core::model::Measure;
using score_core::model::Part;
using score_core::timeline::BarSpan;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Painter;
using toolkit::Rect;
using toolkit::Stroke;
using toolkit::Vec2;

using notation_core::detail::REFERENCE_SPACE;
constexpr float LEFT_MARGIN = 44.0f;
constexpr float HEADER_CLEF_SCALE = 1.0f;
constexpr float CHANGE_CLEF_SCALE = 0.78f;
constexpr float THIN_BARLINE = 1.0f;
constexpr float THICK_BARLINE = 2.2f;
constexpr float BAR_NUMBER_SIZE = 9.0f;
constexpr float BAR_NUMBER_INSET = 3.0f;

// Everything one frame reads, gathered once.
struct Frame {
    Painter& painter;
    const NotationModel& model;
    const Part* part;
    const notation_core::StaffEngraving& staff;
    const std::optional<PlayheadBar>& playhead;
    StaffColors colors;
    Rect clip;
    float s;

    bool in_playhead_bar(uint64_t bar) const { return playhead && playhead->bar == bar; }
    std::span<const BarSpan> written() const { return model.bars.written_bars; }
};

// The top line of staff k of a system.
float staff_top(const EngravedSystem& system, uint8_t k, float s) {
    return system.top + system.head + static_cast<float>(k) * (system.staff_gap + 4.0f * s);
}

// The vertical extent of a system's staves: its first staff's top line and its last
// staff's bottom line; a bar's own top and bottom when no staff is drawn.
struct StaffSpan {
    float top = 0.0f;
    float bottom = 0.0f;
};

StaffSpan staff_span(const EngravedSystem& system, const EngravedBar& bar, uint8_t staves,
                     float s) {
    if (staves == 0) {
        return {bar.top, bar.bottom};
    }
    return {staff_top(system, 0, s), staff_top(system, staves - 1, s) + 4.0f * s};
}

// The staff space of the first staff (8.5 px without staves).
float first_space(const Frame& f) {
    return f.staff.staves == 0 ? REFERENCE_SPACE : f.s;
}

const Measure* measure_at(const Part* part, uint64_t index) {
    if (part == nullptr || index >= part->bars.size()) {
        return nullptr;
    }
    return &part->bars[static_cast<std::size_t>(index)];
}

const EngravedBar* bar_with_index(const EngravedSystem& system, uint64_t bar) {
    if (system.bars.empty()) {
        return nullptr;
    }
    const uint64_t first = system.bars.front().bar;
    if (bar < first || bar - first >= system.bars.size()) {
        return nullptr;
    }
    const EngravedBar& candidate = system.bars[static_cast<std::size_t>(bar - first)];
    return candidate.bar == bar ? &candidate : nullptr;
}

void paint_key_glyphs(Frame& f,
                      std::span<const notation_core::placement::KeyAccidentalGlyph> glyphs) {
    for (const auto& g : glyphs) {
        layout::draw_music_glyph(f.painter, music_glyph(accidental_code_point(g.alter)), g.x, g.y,
                                 first_space(f), 0, f.colors.ink_marks);
    }
}

// ---- Bar numbers ----

std::string_view number_text(const Frame& f, uint64_t bar) {
    return bar < f.written().size() ? std::string_view(f.written()[bar].number_text)
                                    : std::string_view();
}

// The bar numbers of a system, laid out: the label of the first bar in view and, when the
// view is scrolled into the system, the playhead's bar's number.
struct BarNumbers {
    struct Label {
        Vec2 at;
        std::shared_ptr<const toolkit::Galley> galley;
    };
    std::array<Label, 2> labels; // at most two: no allocation per frame
    std::size_t count = 0;
    Rect first = Rect::nothing(); // where the first label stands (nothing without one)

    void add(Vec2 at, std::shared_ptr<const toolkit::Galley> galley) {
        labels[count++] = {at, std::move(galley)};
    }
};

BarNumbers lay_out_bar_numbers(Frame& f, const EngravedSystem& system) {
    BarNumbers out;
    const auto& bars = system.bars;
    const auto label = std::partition_point(bars.begin(), bars.end(), [&](const EngravedBar& b) {
        return b.right < f.clip.min.x + BAR_NUMBER_INSET;
    });
    const toolkit::FontId font = toolkit::FontId::monospace(BAR_NUMBER_SIZE);
    const float y = system.top + 1.0f;

    // The playhead's bar number, when the view is scrolled into the system and that bar's
    // left edge shows.
    std::optional<float> playhead_left;
    if (f.playhead && !bars.empty() && f.clip.min.x > bars.front().left + BAR_NUMBER_INSET) {
        const EngravedBar* q = bar_with_index(system, f.playhead->bar);
        if (q != nullptr && (label == bars.end() || q != &*label) && q->left >= f.clip.min.x &&
            q->left <= f.clip.max.x) {
            const std::string_view text = number_text(f, q->bar);
            out.add({q->left + BAR_NUMBER_INSET, y},
                    f.painter.layout_no_wrap(std::string(text), font, f.colors.playhead_number));
            playhead_left = q->left + BAR_NUMBER_INSET;
        }
    }
    if (label == bars.end()) {
        return out;
    }
    const float x = std::max(f.clip.min.x, label->left) + BAR_NUMBER_INSET;
    auto galley = f.painter.layout_no_wrap(std::string(number_text(f, label->bar)), font,
                                           f.colors.bar_number);
    if (playhead_left && x + galley->size().x + 4.0f > *playhead_left) {
        return out;
    }
    out.first = Rect{{x, y}, {x + galley->size().x, y + galley->size().y}};
    out.add({x, y}, std::move(galley));
    return out;
}

void paint_bar_numbers(Frame& f, BarNumbers numbers) {
    for (std::size_t i = 0; i < numbers.count; ++i) {
        f.painter.galley(numbers.labels[i].at, std::move(numbers.labels[i].galley));
    }
}

// ---- Metronome marks ----

// The ticks of a position in divisions, rounded half up.
uint64_t position_ticks(uint64_t value, uint32_t ticks_per_quarter, uint16_t divisions) {
    const uint64_t d = std::max<uint64_t>(divisions, 1);
    const uint64_t product = value * ticks_per_quarter; // both below 2^32
    const uint64_t q = product / d;
    const uint64_t r = product % d;
    return q + (2 * r >= d ? 1 : 0);
}

// A laid-out piece of a metronome mark and the box it is placed and centred by.
struct MarkPiece {
    std::shared_ptr<const toolkit::Galley> galley;
    Rect box; // relative to the galley's top-left
};

MarkPiece text_piece(Frame& f, std::string text, float size) {
    auto galley = f.painter.layout_no_wrap(std::move(text), toolkit::FontId::proportional(size),
                                           f.colors.ink);
    const Rect box = galley->rect;
    return {std::move(galley), box};
}

void paint_metronome(Frame& f, const EngravedBar& bar, const score_core::model::TempoDirection& d,
                     const score_core::model::Metronome& mark, const Measure& measure,
                     uint32_t& above, uint32_t& below) {
    const auto& maps = f.staff.engraving.bar_time_maps;
    if (bar.bar >= maps.size()) {
        return;
    }
    const float s = f.s;
    // Where in the bar: its position and offset in ticks, as a fraction of the bar.
    const int64_t at = std::clamp<int64_t>(int64_t{d.position} + int64_t{d.offset}, 0,
                                           std::numeric_limits<uint32_t>::max());
    const uint64_t ticks = position_ticks(static_cast<uint64_t>(at), f.model.bars.ticks_per_quarter,
                                          measure.attributes.divisions);
    uint64_t length = 1;
    if (bar.bar < f.written().size()) {
        const BarSpan& span = f.written()[bar.bar];
        length = span.end_tick > span.start_tick ? span.end_tick - span.start_tick : 1;
    }
    const float fraction = std::min(static_cast<float>(ticks) / static_cast<float>(length), 1.0f);
    const float x = maps[static_cast<std::size_t>(bar.bar)].x_at(fraction);

    // Its row.
    const float row = std::max(3.1f * s, 14.0f) + 3.0f;
    const float y = d.placement_below
                        ? bar.bottom - (static_cast<float>(below++) + 0.5f) * row
                        : bar.top + 11.0f + (static_cast<float>(above++) + 0.5f) * row;

    // Its pieces, left to right: "(", the beat unit, its dots, "= N)".
    const float text_size = std::max(1.65f * s, 9.0f);
    std::optional<MarkPiece> open;
    if (mark.parentheses) {
        open = text_piece(f, "(", text_size);
    }
    MarkPiece unit;
    if (const auto cp = metronome_note_code_point(mark.beat_unit_text)) {
        auto galley =
            f.painter.layout_no_wrap(music_glyph(*cp), detail::music_font(2.8f * s), f.colors.ink);
        const Rect ink = detail::ink_rect(*galley);
        const Rect box = ink.min.x <= ink.max.x ? ink : galley->rect;
        unit = {std::move(galley), box};
    } else {
        unit = text_piece(f, mark.beat_unit_text, text_size);
    }
    MarkPiece tempo =
        text_piece(f, "= " + mark.per_minute_text + (mark.parentheses ? ")" : ""), text_size);

    const float dot_radius = std::max(0.13f * s, 0.7f);
    const float dot_pitch = std::max(0.54f * s, 2.5f);
    const uint32_t dots = mark.beat_unit_dots;
    const float open_width = open ? open->box.width() : 0.0f;
    const float dots_width =
        dots == 0 ? 0.0f : (static_cast<float>(dots - 1) + 0.7f) * dot_pitch + dot_radius;
    const float gap = 0.4f * s;
    const float total = open_width + unit.box.width() + dots_width + gap + tempo.box.width();
    const float left = std::max(bar.left + 2.0f, std::min(bar.right - total - 2.0f, x));

    float pen = left;
    const auto place = [&](MarkPiece& piece) {
        const Vec2 pos{pen - piece.box.min.x, y - (piece.box.min.y + piece.box.max.y) / 2.0f};
        const Rect placed = piece.box.translate(pos);
        f.painter.galley(pos, std::move(piece.galley));
        pen = placed.max.x;
        return placed;
    };
    if (open) {
        place(*open);
    }
    const Rect unit_rect = place(unit);
    for (uint32_t i = 0; i < dots; ++i) {
        const float cx = unit_rect.max.x + (static_cast<float>(i) + 0.7f) * dot_pitch;
        const float cy = unit_rect.max.y - 0.31f * s;
        f.painter.circle_filled({cx, cy}, dot_radius, f.colors.ink);
    }
    pen = unit_rect.max.x + dots_width + gap;
    place(tempo);
}

void paint_metronome_marks(Frame& f, const EngravedBar& bar) {
    const Measure* measure = measure_at(f.part, bar.measure);
    if (measure == nullptr) {
        return;
    }
    uint32_t above = 0;
    uint32_t below = 0;
    for (const auto& d : measure->tempo_directions) {
        if (!d.metronome || d.metronome->print_object_off) {
            continue;
        }
        paint_metronome(f, bar, d, *d.metronome, *measure, above, below);
    }
}

// ---- Barlines ----

void paint_barline(Frame& f, const EngravedSystem& system, const EngravedBar& bar) {
    const Measure* measure = measure_at(f.part, bar.measure);
    BarStyle style = measure != nullptr ? measure->right_bar_style : BarStyle::Regular;
    if (style == BarStyle::None || style == BarStyle::Other) {
        style = BarStyle::Regular; // read as a regular barline
    }
    const StaffSpan span = staff_span(system, bar, f.staff.staves, f.s);
    const Stroke thin{THIN_BARLINE, f.colors.ink_barline};
    const Stroke thick{THICK_BARLINE, f.colors.ink_heavy};
    const bool last = !f.written().empty() && bar.bar == f.written().size() - 1;
    if (style == BarStyle::Regular && !last) {
        f.painter.line_segment({bar.right, span.top - 2.0f}, {bar.right, span.bottom + 2.0f}, thin);
        return;
    }
    const float u = first_space(f) / REFERENCE_SPACE;
    const float top = span.top - 2.0f * u;
    const float bottom = span.bottom + 2.0f * u;
    const auto stroke_at = [&](float x, bool heavy) {
        f.painter.line_segment({x, top}, {x, bottom}, heavy ? thick : thin);
    };
    // The line at the bar's right edge (a thick one a pixel inside) and the one before it.
    const auto line = [&](float x, bool heavy) { stroke_at(heavy ? x - 1.0f : x, heavy); };
    const auto inner = [&](bool heavy) { stroke_at(bar.right - 5.0f * u, heavy); };
    switch (style) {
    case BarStyle::Regular: // the last bar of the piece
    case BarStyle::LightHeavy:
        inner(false);
        line(bar.right, true);
        break;
    case BarStyle::LightLight:
        inner(false);
        line(bar.right, false);
        break;
    case BarStyle::HeavyLight:
        inner(true);
        line(bar.right, false);
        break;
    case BarStyle::HeavyHeavy:
        inner(true);
        line(bar.right, true);
        break;
    default: // dashed, dotted, short
        line(bar.right, false);
        break;
    }
}

// ---- One bar ----

void paint_bar(Frame& f, const EngravedSystem& system, const EngravedBar& bar) {
    const uint64_t b = bar.bar;
    paint_metronome_marks(f, bar);
    paint_barline(f, system, bar);

    for (const auto& changes : f.staff.engraving.bar_changes) {
        if (changes.bar != b) {
            continue;
        }
        for (const auto& clef : changes.clefs) {
            paint_clef(f.painter, clef, CHANGE_CLEF_SCALE, f.colors.ink);
        }
        paint_key_glyphs(f, changes.naturals);
        paint_key_glyphs(f, changes.key);
    }

    const Color32 music = f.in_playhead_bar(b) ? f.colors.ink : f.colors.ink_soft;
    for (const EngravedNote& note : f.staff.engraving.notes) {
        if (note.bar != b) {
            continue;
        }
        if (f.model.selected_note && *f.model.selected_note == note.note) {
            const float r = 0.95f * f.s;
            f.painter.circle_filled({note.head_x, note.y}, r, f.colors.selection_wash);
            f.painter.circle_stroke({note.head_x, note.y}, r,
                                    Stroke{1.4f, f.colors.playhead_number});
            paint_note(f.painter, note, f.s, f.colors.playhead_number, f.colors.ink_faint);
        } else {
            paint_note(f.painter, note, f.s, music, f.colors.ink_faint);
        }
    }
    for (const auto& beam : f.staff.engraving.beams) {
        if (beam.bar == b) {
            paint_beam(f.painter, beam, f.s, music);
        }
    }
    for (const auto& rest : f.staff.engraving.rests) {
        if (rest.bar == b) {
            paint_rest(f.painter, rest, f.s, music);
        }
    }
}

// ---- One system ----

void paint_system(Frame& f, const EngravedSystem& system, uint64_t index) {
    const float s = f.s;
    const uint8_t staves = f.staff.staves;
    const auto& e = f.staff.engraving;
    const auto& bars = system.bars;

    // 1. The wash behind the playhead's bar.
    const EngravedBar* playhead_bar =
        f.playhead ? bar_with_index(system, f.playhead->bar) : nullptr;
    if (playhead_bar != nullptr) {
        const StaffSpan span = staff_span(system, *playhead_bar, staves, s);
        const float grow = staves == 0 ? 0.0f : 0.6f * s;
        f.painter.rect_filled(
            Rect{{playhead_bar->left, span.top - grow}, {playhead_bar->right, span.bottom + grow}},
            CornerRadius::same(3), f.colors.playhead_wash);
    }

    // 2. Staff lines.
    const float lines_right = bars.empty() ? system.right : bars.back().right;
    for (uint8_t k = 0; k < staves; ++k) {
        const float top = staff_top(system, k, s);
        for (int i = 0; i < 5; ++i) {
            const float y = top + static_cast<float>(i) * s;
            f.painter.line_segment({system.x + LEFT_MARGIN, y}, {lines_right, y},
                                   Stroke{1.0f, f.colors.ink_faint});
        }
    }

    // 3. Tuplet marks of the system's bars.
    if (!bars.empty()) {
        for (const auto& mark : e.tuplets) {
            if (bar_with_index(system, mark.bar) != nullptr) {
                paint_tuplet(f.painter, mark, s, f.colors.ink_marks);
            }
        }
    }

    // 4. The brace of a two-staff system.
    for (const auto& bracket : e.system_brackets) {
        if (bracket.system != index) {
            continue;
        }
        const float w = staves == 0 ? 7.0f : 7.0f * s / REFERENCE_SPACE;
        const float x = bracket.x;
        const float m = (bracket.top + bracket.bottom) / 2.0f;
        const Stroke stroke{1.4f, f.colors.ink_barline};
        f.painter.add(toolkit::CubicBezierShape{
            {Vec2{x + w, bracket.top}, {x + 0.45f * w, bracket.top}, {x + 0.55f * w, m}, {x, m}},
            false,
            Color32::transparent(),
            stroke});
        f.painter.add(toolkit::CubicBezierShape{{Vec2{x, m},
                                                 {x + 0.55f * w, m},
                                                 {x + 0.45f * w, bracket.bottom},
                                                 {x + w, bracket.bottom}},
                                                false,
                                                Color32::transparent(),
                                                stroke});
    }

    // 5. Clefs and key signature at the system's start.
    for (const auto& header : e.system_headers) {
        if (header.system != index) {
            continue;
        }
        for (const auto& clef : header.clefs) {
            paint_clef(f.painter, clef, HEADER_CLEF_SCALE, f.colors.ink);
        }
        paint_key_glyphs(f, header.key);
    }

    // 6. Volta brackets; a label that would run into the bar number starts after it.
    BarNumbers numbers = lay_out_bar_numbers(f, system);
    for (const auto& ending : e.endings) {
        if (ending.system == index) {
            paint_ending(f.painter, ending, s, f.colors.ink_marks, numbers.first);
        }
    }

    // 7. Time signatures on every staff.
    for (const auto& time : e.time_signatures) {
        if (time.system != index) {
            continue;
        }
        const std::string beats = notation_core::notation::time_signature_glyphs(time.beats);
        const std::string beat_type =
            notation_core::notation::time_signature_glyphs(time.beat_type);
        for (uint8_t k = 0; k < staves; ++k) {
            const float top = staff_top(system, k, s);
            layout::draw_music_glyph(f.painter, beats, time.x, top + s, s, 1, f.colors.ink);
            layout::draw_music_glyph(f.painter, beat_type, time.x, top + 3.0f * s, s, 1,
                                     f.colors.ink);
        }
    }

    // 8. The bars meeting the clip, and one more on each side.
    const auto first_seen = std::partition_point(
        bars.begin(), bars.end(), [&](const EngravedBar& b) { return b.right < f.clip.min.x; });
    const auto past_seen = std::partition_point(
        bars.begin(), bars.end(), [&](const EngravedBar& b) { return b.left <= f.clip.max.x; });
    const auto from = first_seen == bars.begin() ? first_seen : first_seen - 1;
    const auto to = past_seen == bars.end() ? past_seen : past_seen + 1;

    // 9. Bar numbers.
    paint_bar_numbers(f, std::move(numbers));

    // 10. The bars.
    for (auto it = from; it < to; ++it) {
        paint_bar(f, system, *it);
    }

    // 11. The playhead cursor.
    if (playhead_bar != nullptr && playhead_bar->bar < e.bar_time_maps.size()) {
        const auto& map = e.bar_time_maps[static_cast<std::size_t>(playhead_bar->bar)];
        const float progress = std::fmin(std::fmax(f.playhead->progress, 0.0f), 1.0f);
        const float x = map.x_at(progress);
        const StaffSpan span = staff_span(system, *playhead_bar, staves, s);
        const Vec2 a{x, span.top - 6.0f};
        const Vec2 b{x, span.bottom + 6.0f + 0.5f * s};
        f.painter.line_segment(a, b, Stroke{4.0f, f.colors.cursor_glow});
        f.painter.line_segment(a, b, Stroke{1.5f, f.colors.playhead_number});
        f.painter.convex_polygon(
            {{x - 3.5f, span.top - 8.5f}, {x + 3.5f, span.top - 8.5f}, {x, span.top - 3.5f}},
            f.colors.playhead_number, Stroke::none());
    }
}

// ---- Ties and slurs ----

struct LinkShape {
    float dx;       // from the heads, in staff spaces
    float dy;       // from the head centres, in staff spaces
    float height;   // in staff spaces
    bool own_sides; // the second note takes its own side when on another staff
};

// Heads closer than the arc's usual inset from both leave it this long (staff spaces), its
// ends moved towards the head centres: a tie between two close eighths still shows. Each half
// of a tie across a system break is at least half as long.
constexpr float SHORTEST_LINK = 1.2f;
// A short arc rises at most this share of its length above its chord, not a half circle.
constexpr float SHORT_LINK_RISE = 0.3f;

void paint_links(Frame& f, std::span<const notation_core::placement::NoteLink> links,
                 LinkShape shape) {
    const auto& notes = f.staff.engraving.notes;
    const float s = f.s;
    for (const auto& link : links) {
        if (link.from >= notes.size() || link.to >= notes.size()) {
            continue;
        }
        const EngravedNote& a = notes[static_cast<std::size_t>(link.from)];
        const EngravedNote& b = notes[static_cast<std::size_t>(link.to)];
        const Color32 color = f.in_playhead_bar(a.bar) ? f.colors.ink : f.colors.ink_arcs;
        if (link.side != 0) {
            // A tie or slur with its own shape.
            const float side = static_cast<float>(link.side);
            if (a.system == b.system) {
                paint_arc(f.painter, link.x0, link.y0, link.x1, link.y1, link.height, color, side);
            } else {
                paint_arc(f.painter, link.x0, link.y0, a.system_right - 6.0f, link.y0, link.height,
                          color, side);
                paint_arc(f.painter, b.system_left, link.y1, link.x1, link.y1, link.end_height,
                          color, side);
            }
            continue;
        }
        const float da = a.stem_up != 0 ? 1.0f : -1.0f;
        const float db =
            shape.own_sides && a.staff != b.staff ? (b.stem_up != 0 ? 1.0f : -1.0f) : da;
        // The inset from the heads and the height of an arc with `room` between its head or
        // heads (`ends` of them) and its other end: at least `shortest` long where the room
        // allows, its ends then moved towards the head centres.
        const auto fitted = [&](float room, float shortest, float ends) {
            const float dx = std::clamp((room - shortest * s) / ends, 0.0f, shape.dx * s);
            // The arc's middle rises half of ARC_BULGE x height above its chord.
            const float height =
                std::min(shape.height * s, SHORT_LINK_RISE * 2.0f / ARC_BULGE * (room - ends * dx));
            return std::pair{dx, height};
        };
        const float ya = a.y + shape.dy * s * da;
        const float yb = b.y + shape.dy * s * db;
        if (a.system == b.system) {
            const auto [dx, height] = fitted(b.head_x - a.head_x, SHORTEST_LINK, 2.0f);
            paint_arc(f.painter, a.head_x + dx, ya, b.head_x - dx, yb, height, color, da);
        } else {
            // Each half spans its head and the system's edge: a head close to the edge still
            // gets a half, not a spike.
            const float end_a = a.system_right - 6.0f;
            const float start_b = b.system_left;
            const auto [dx_a, height_a] = fitted(end_a - a.head_x, 0.5f * SHORTEST_LINK, 1.0f);
            const auto [dx_b, height_b] = fitted(b.head_x - start_b, 0.5f * SHORTEST_LINK, 1.0f);
            paint_arc(f.painter, a.head_x + dx_a, ya, end_a, ya, height_a, color, da);
            paint_arc(f.painter, start_b, yb, b.head_x - dx_b, yb, height_b, color, db);
        }
    }
}

} // namespace

Color32 fade(Color32 color, float f) {
    const float factor = std::clamp(f, 0.0f, 1.0f); // NaN stays NaN and is caught below
    if (!(factor > 0.0f)) {
        return Color32::transparent();
    }
    const auto straight = color.to_unmultiplied();
    const auto alpha = static_cast<uint8_t>(std::lround(static_cast<float>(color.a) * factor));
    return Color32::from_rgba_unmultiplied(straight[0], straight[1], straight[2], alpha);
}

StaffColors StaffColors::of(const theme::Theme& theme) {
    StaffColors c;
    c.ink = theme.text;
    c.ink_soft = fade(theme.text, 0.88f);
    c.ink_arcs = fade(theme.text, 0.72f);
    c.ink_marks = fade(theme.text, 0.8f);
    c.ink_barline = fade(theme.text, 0.6f);
    c.ink_heavy = fade(theme.text, 0.75f);
    c.ink_faint = fade(theme.text, 0.4f);
    c.bar_number = theme.muted_text;
    c.playhead_number = theme.accent_strong;
    c.playhead_wash = fade(theme.accent_soft, 0.24f);
    c.cursor_glow = fade(theme.accent, 0.18f);
    c.selection_wash = fade(theme.accent, 0.22f);
    return c;
}

void paint_staff(Painter& painter, const NotationModel& model, const Part* part,
                 const notation_core::StaffEngraving& engraving,
                 const std::optional<PlayheadBar>& playhead, const theme::Theme& theme) {
    Frame f{painter,
            model,
            part,
            engraving,
            playhead,
            StaffColors::of(theme),
            painter.clip_rect(),
            engraving.space};
    const auto& systems = engraving.systems;
    const auto first =
        std::partition_point(systems.begin(), systems.end(),
                             [&](const EngravedSystem& s) { return s.bottom < f.clip.min.y; });
    for (auto it = first; it != systems.end(); ++it) {
        if (it->top > f.clip.max.y) {
            break;
        }
        if (it->x <= f.clip.max.x && it->right >= f.clip.min.x && it->bottom >= f.clip.min.y) {
            paint_system(f, *it, static_cast<uint64_t>(it - systems.begin()));
        }
    }

    // 12. Repeat signs near the clip.
    for (const auto& mark : engraving.engraving.repeat_marks) {
        if (mark.bottom + 2.0f * f.s >= f.clip.min.y && mark.top - 2.0f * f.s <= f.clip.max.y) {
            paint_repeat_sign(painter, mark, f.s, f.colors.ink_marks);
        }
    }
    // 13, 14. Ties and slurs.
    paint_links(f, engraving.engraving.ties, {0.9f, 0.55f, 1.0f, true});
    paint_links(f, engraving.engraving.slurs, {0.7f, 0.7f, 0.55f, false});
}

} // namespace kestro_core::staff::paint
