#include "notation_core/placement/engrave.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base_core/check.hpp"
#include "notation_core/measure_access.hpp"
#include "notation_core/notation.hpp"
#include "notation_core/placement/bar_contents.hpp"
#include "notation_core/placement/key_glyphs.hpp"
#include "score_core/timeline/ties.hpp"
#include "score_core/timeline/timeline.hpp"

namespace notation_core::placement {

namespace {

using score_core::model::Clef;
using score_core::model::ClefSign;
using score_core::model::Measure;
using score_core::model::Part;
using score_core::timeline::BarSpan;

using detail::LEFT_MARGIN;
using detail::REFERENCE_SPACE;
constexpr float CLEF_OFFSET = 6.0f; // px, not scaled
// The widest clef and key signature accidental of the music font, in staff spaces.
constexpr float HEADER_CLEF_WIDTH = 2.8f;
constexpr float KEY_ACCIDENTAL_WIDTH = 1.0f;
// How far after the system's header a tie or slur entering the system starts, in spaces.
constexpr float LINK_HEADER_GAP = 0.5f;
// The room between a system's header and a volta bracket starting there, in spaces.
constexpr float VOLTA_HEADER_GAP = 0.4f;
// A volta's hook, in spaces: long enough to hold its label.
constexpr float VOLTA_HOOK = 1.5f;
using detail::VOLTA_INK_ROOM;
using detail::VOLTA_LEAST_RISE;
// Ink above a note's centre, in staff spaces: its head, and a flat or sharp before it.
constexpr float VOLTA_INK_HEAD = 0.5f;
constexpr float VOLTA_INK_ACCIDENTAL = 1.8f;
constexpr float VOLTA_INK_BEAM = 0.3f;
constexpr float VOLTA_INK_TUPLET = 1.4f;

using detail::decimal_digits;
using detail::measure_at;
using detail::staff_clef;

bool drawn_sign(ClefSign sign) {
    return sign != ClefSign::None && sign != ClefSign::Other;
}

// The room a time signature takes: one space per digit of its larger number.
float time_width(uint8_t beats, uint8_t beat_type, float space) {
    return space * static_cast<float>(decimal_digits(
                       std::max({uint32_t{beats}, uint32_t{beat_type}, uint32_t{1}})));
}

ClefGlyph clef_glyph(const Clef& clef, const StaffFrame& frame, float x) {
    return {frame.top, frame.space,       x, static_cast<uint8_t>(clef.sign),
            clef.line, clef.octave_change};
}

// The highest ink (least y) over a stretch of the first staff among the records of one
// system from the given starts on: heads, accidentals, stems and flags, beams, tuplet marks
// above their notes and rests.
struct InkAbove {
    const Engraving& out;
    std::size_t notes_from;
    std::size_t beams_from;
    std::size_t tuplets_from;
    std::size_t rests_from;
    float space;

    float top(float left, float right, float staff_top) const {
        float y = staff_top;
        const float reach = space;
        const auto within = [&](float x) { return x >= left - reach && x <= right + reach; };
        for (std::size_t i = notes_from; i < out.notes.size(); ++i) {
            const EngravedNote& n = out.notes[i];
            if (n.staff > 1 || !within(n.head_x)) {
                continue;
            }
            y = std::min(y, n.y - (n.has_accidental != 0 ? VOLTA_INK_ACCIDENTAL : VOLTA_INK_HEAD) *
                                      space);
            if (((n.glyph_kind >> 8) & 0xFFu) != 0 && n.stem_up != 0) {
                y = std::min(y, n.stem_end);
            }
        }
        for (std::size_t i = beams_from; i < out.beams.size(); ++i) {
            const Beam& b = out.beams[i];
            if (b.staff == 1 && b.x1 >= left - reach && b.x0 <= right + reach) {
                y = std::min(y, std::min(b.y0, b.y1) - VOLTA_INK_BEAM * space);
            }
        }
        for (std::size_t i = tuplets_from; i < out.tuplets.size(); ++i) {
            const TupletMark& t = out.tuplets[i];
            if (t.below == 0 && t.y < staff_top + 2.0f * space && t.right >= left &&
                t.left <= right) {
                y = std::min(y, t.y - VOLTA_INK_TUPLET * space);
            }
        }
        for (std::size_t i = rests_from; i < out.rests.size(); ++i) {
            const EngravedRest& r = out.rests[i];
            if (within(r.x) && r.y < staff_top + 4.0f * space) {
                y = std::min(y, r.y + rest_ink(r.value).top * space);
            }
        }
        return y;
    }
};

// Engraves one system into `out`.
// A system being engraved: its staves, its bars' measures, their attribute marks and repeat
// signs, and the room each bar keeps at its start.
struct SystemPlan {
    const EngravedSystem& system;
    uint64_t index = 0;
    float space = 0.0f;
    float scale = 1.0f;
    float default_inset = 0.0f;
    float repeat_inset = 0.0f;
    float key_pitch = 0.0f;
    uint8_t staves = 1;
    std::vector<StaffFrame> frames{};
    float staves_top = 0.0f;
    float staves_bottom = 0.0f;
    std::size_t count = 0;
    std::vector<uint64_t> measures{};
    std::vector<notation::BarAttributeMark> marks{};
    std::vector<notation::RepeatSign> signs{};
    std::vector<bool> leading_repeat{};
    // The room before a bar's first mark that a repeat sign at its start takes.
    float repeat_room(std::size_t i) const { return leading_repeat[i] ? repeat_inset : 0.0f; }
};

// Where the clef, key and time signature at the system's start go, and where they end
// (ties, slurs and voltas continuing into the system start after them).
struct HeaderPlace {
    float clef_x = 0.0f;
    float key_x = 0.0f;
    float time_x = 0.0f;
    float end = 0.0f;
};

// The first of the system's notes, beams, tuplets and rests, as the volta brackets look at
// the ink beneath them.
struct ContentsFrom {
    std::size_t notes_from = 0;
    std::size_t beams_from = 0;
    std::size_t tuplets_from = 0;
    std::size_t rests_from = 0;
};

// Staves, the bars' measures, their attribute marks and repeat signs.
SystemPlan plan_system(std::span<const BarSpan> bars, const Part* part,
                       const EngravedSystem& system, uint64_t s, float space, uint8_t staves) {
    SystemPlan c{system};
    c.index = s;
    c.space = space;
    c.scale = space / REFERENCE_SPACE;
    c.default_inset = 10.0f * c.scale;
    c.repeat_inset = 14.0f * c.scale;
    c.key_pitch = 1.1f * space;
    c.staves = staves;
    std::vector<StaffFrame>& frames = c.frames;
    for (uint8_t k = 0; k < staves; ++k) {
        frames.push_back(
            {system.top + system.head + static_cast<float>(k) * (system.staff_gap + 4.0f * space),
             space});
    }
    c.staves_top = frames.empty() ? system.top : frames.front().top;
    c.staves_bottom = frames.empty() ? system.bottom : frames.back().top + 4.0f * space;

    c.count = system.bars.size();
    const std::size_t count = c.count;
    std::vector<uint64_t>& measures = c.measures;
    measures.reserve(count);
    for (const EngravedBar& b : system.bars) {
        base_core::check(b.bar < bars.size(), "systems are built from the same bar list");
        measures.push_back(b.measure);
    }
    c.marks = notation::bar_attribute_marks(part, measures, staves);
    c.signs = notation::repeat_signs(part, measures);
    c.leading_repeat.assign(count, false);
    for (const auto& sign : c.signs) {
        if ((sign.kind == RepeatKind::ForwardLeft || sign.kind == RepeatKind::ForwardRight) &&
            sign.bar < count) {
            c.leading_repeat[sign.bar] = true;
        }
    }
    return c;
}

// Places the header at the system's start and sets the first bar's room for it.
HeaderPlace place_header(const SystemPlan& c, std::vector<float>& inset) {
    const EngravedSystem& system = c.system;
    const float space = c.space;
    const std::size_t count = c.count;
    const float key_pitch = c.key_pitch;
    const uint8_t staves = c.staves;
    const auto& marks = c.marks;
    const auto repeat_room = [&](std::size_t i) { return c.repeat_room(i); };
    const float l0 = count > 0 ? system.bars.front().left : system.x + LEFT_MARGIN;
    const notation::BarAttributeMark* first_mark = nullptr;
    bool header_clef = false;
    for (const auto& mark : marks) {
        if (mark.bar != 0) {
            continue;
        }
        if (first_mark == nullptr) {
            first_mark = &mark;
        }
        header_clef |= mark.staff <= staves && drawn_sign(mark.clef.sign);
    }
    std::size_t header_keys = 0;
    float header_time_width = 0.0f;
    if (first_mark != nullptr) {
        if (first_mark->key != 0) {
            header_keys = static_cast<std::size_t>(std::min(std::abs(int{first_mark->fifths}), 7));
        }
        if (first_mark->time != 0) {
            header_time_width = time_width(first_mark->beats, first_mark->beat_type, space);
        }
    }
    const float header_clef_x = l0 + CLEF_OFFSET + (count > 0 ? repeat_room(0) : 0.0f);
    const float header_key_x = header_clef_x + (header_clef ? 3.25f * space : 0.0f);
    const float header_time_x = header_key_x + static_cast<float>(header_keys) * key_pitch +
                                0.8f * space + header_time_width;
    if (count > 0) {
        inset[0] = (header_time_x - l0) + header_time_width + 1.24f * space;
    }
    float header_end = header_clef ? header_clef_x + HEADER_CLEF_WIDTH * space : header_clef_x;
    if (header_keys > 0) {
        header_end = header_key_x + static_cast<float>(header_keys - 1) * key_pitch +
                     KEY_ACCIDENTAL_WIDTH * space;
    }
    if (header_time_width > 0.0f) {
        header_end = std::max(header_end, header_time_x + header_time_width);
    }

    return {header_clef_x, header_key_x, header_time_x, header_end};
}

// The clefs and keys of the system's bars: those of its first bar into its header, the
// others as bar changes; each bar's room for them.
void engrave_clefs_and_keys(const SystemPlan& c, const Part* part, const HeaderPlace& place,
                            std::vector<float>& inset, std::vector<float>& attribute_width,
                            SystemHeader& header, Engraving& out) {
    const EngravedSystem& system = c.system;
    const float space = c.space;
    const float default_inset = c.default_inset;
    const std::size_t count = c.count;
    const float key_pitch = c.key_pitch;
    const uint8_t staves = c.staves;
    const auto& frames = c.frames;
    const auto& marks = c.marks;
    const float header_clef_x = place.clef_x;
    const float header_key_x = place.key_x;
    const auto repeat_room = [&](std::size_t i) { return c.repeat_room(i); };
    std::map<std::size_t, std::size_t> change_entry; // bar position -> index in bar_changes
    for (const auto& mark : marks) {
        if (mark.staff > staves || mark.bar >= count) {
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(mark.bar);
        const EngravedBar& b = system.bars[i];
        const StaffFrame& frame = frames[mark.staff - 1];
        const Measure* m = measure_at(part, b.measure);
        const bool carries_clef = mark.clef.sign != notation::NO_CLEF;
        const Clef clef = carries_clef ? mark.clef : (m ? staff_clef(*m, mark.staff) : Clef{});
        const bool draw_clef = carries_clef && drawn_sign(mark.clef.sign);
        const float clef_x = i == 0 ? header_clef_x : b.left + CLEF_OFFSET + repeat_room(i);
        const float clef_width = (i != 0 && draw_clef) ? 0.78f * 3.25f * space : 0.0f;
        const float key_x = i == 0 ? header_key_x : clef_x + clef_width;
        std::vector<ClefGlyph> clefs;
        if (draw_clef) {
            clefs.push_back(clef_glyph(clef, frame, clef_x));
        }
        std::vector<KeyAccidentalGlyph> naturals;
        if (mark.cancel != 0) {
            const auto positions = notation::cancelling_naturals(
                mark.previous_fifths, mark.key != 0 ? mark.fifths : int8_t{0}, clef.sign);
            cancelling_natural_glyphs(positions, key_x, key_pitch, frame.top, frame.space, clef,
                                      naturals);
        }
        std::vector<KeyAccidentalGlyph> key;
        std::size_t key_count = 0;
        if (mark.key != 0) {
            const auto positions = notation::key_signature_positions(mark.fifths, clef.sign);
            key_count = positions.size();
            key_accidental_glyphs(positions, mark.fifths > 0 ? int8_t{1} : int8_t{-1},
                                  key_x + static_cast<float>(naturals.size()) * key_pitch,
                                  key_pitch, frame.top, frame.space, clef, key);
        }
        if (i == 0) {
            header.clefs.insert(header.clefs.end(), clefs.begin(), clefs.end());
            header.key.insert(header.key.end(), key.begin(), key.end());
            continue;
        }
        const float width =
            clef_width + static_cast<float>(naturals.size() + key_count) * key_pitch + 0.8f * space;
        inset[i] = std::max(inset[i], width + default_inset + repeat_room(i));
        attribute_width[i] = std::max(attribute_width[i], width);
        if (clefs.empty() && naturals.empty() && key.empty()) {
            continue;
        }
        auto [entry, created] = change_entry.try_emplace(i, out.bar_changes.size());
        if (created) {
            out.bar_changes.push_back({{}, {}, {}, b.bar});
        }
        BarChangeMarks& changes = out.bar_changes[entry->second];
        changes.clefs.insert(changes.clefs.end(), clefs.begin(), clefs.end());
        changes.naturals.insert(changes.naturals.end(), naturals.begin(), naturals.end());
        changes.key.insert(changes.key.end(), key.begin(), key.end());
    }
}

// The time signatures (decided on staff 1) and each bar's room for them.
void engrave_time_signatures(const SystemPlan& c, const HeaderPlace& place,
                             const std::vector<float>& attribute_width, std::vector<float>& inset,
                             Engraving& out) {
    const EngravedSystem& system = c.system;
    const uint64_t s = c.index;
    const float space = c.space;
    const float default_inset = c.default_inset;
    const std::size_t count = c.count;
    const auto& marks = c.marks;
    const float header_time_x = place.time_x;
    const auto repeat_room = [&](std::size_t i) { return c.repeat_room(i); };
    for (const auto& mark : marks) {
        if (mark.time == 0 || mark.bar >= count) {
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(mark.bar);
        const float w = time_width(mark.beats, mark.beat_type, space);
        float x = header_time_x;
        if (i != 0) {
            const EngravedBar& b = system.bars[i];
            x = b.left + default_inset + repeat_room(i) + attribute_width[i] + w;
            inset[i] = std::max(inset[i], attribute_width[i] + repeat_room(i) + default_inset +
                                              2.0f * w + 1.24f * space);
        }
        out.time_signatures.push_back({s, x, mark.beats, mark.beat_type});
    }
}

// The repeat signs, and the room a forward repeat takes at its bar's start.
void engrave_repeat_signs(const SystemPlan& c, std::vector<float>& inset, Engraving& out) {
    const EngravedSystem& system = c.system;
    const float default_inset = c.default_inset;
    const float repeat_inset = c.repeat_inset;
    const std::size_t count = c.count;
    const float staves_top = c.staves_top;
    const float staves_bottom = c.staves_bottom;
    for (const auto& sign : c.signs) {
        if (sign.bar >= count) {
            continue;
        }
        const EngravedBar& b = system.bars[sign.bar];
        out.repeat_marks.push_back({sign.kind == RepeatKind::ForwardLeft ? b.left : b.right,
                                    staves_top, staves_bottom, sign.kind, sign.backward,
                                    sign.times});
        if (sign.kind == RepeatKind::ForwardLeft) {
            inset[sign.bar] = std::max(inset[sign.bar], default_inset + repeat_inset);
        }
    }
}

// The contents of the system's bars, each bar's time map with them.
ContentsFrom engrave_bars(const SystemPlan& c, std::span<const BarSpan> bars,
                          uint32_t ticks_per_quarter, const Part* part,
                          const std::vector<float>& inset, float header_end, Engraving& out) {
    const ContentsFrom from{out.notes.size(), out.beams.size(), out.tuplets.size(),
                            out.rests.size()};
    const EngravedSystem& system = c.system;
    const uint64_t s = c.index;
    const float space = c.space;
    const std::size_t count = c.count;
    const auto& frames = c.frames;
    for (std::size_t i = 0; i < count; ++i) {
        const EngravedBar& b = system.bars[i];
        BarTimeMap& map = out.bar_time_maps[static_cast<std::size_t>(b.bar)];
        const Measure* m = measure_at(part, b.measure);
        if (m == nullptr) {
            map.points = {{0.0f, b.left}, {1.0f, b.right}};
            map.length = 1.0f;
            continue;
        }
        BarInput input;
        input.bar = &b;
        input.measure = m;
        input.span = &bars[static_cast<std::size_t>(b.bar)];
        input.ticks_per_quarter = ticks_per_quarter;
        input.inset = inset[i];
        input.staves = frames;
        input.space = space;
        input.system = s;
        input.system_left = header_end + LINK_HEADER_GAP * space;
        input.system_right = system.right;
        map = engrave_bar_contents(input, out);
    }

    return from;
}

// The volta brackets: after the header at the system's start, over the highest ink of the
// first staff beneath them with room for the label inside the hook.
void engrave_voltas(const SystemPlan& c, const Part* part, float header_end,
                    const ContentsFrom& contents, Engraving& out) {
    const EngravedSystem& system = c.system;
    const uint64_t s = c.index;
    const float space = c.space;
    const std::size_t count = c.count;
    const float staves_top = c.staves_top;
    const auto& measures = c.measures;
    const InkAbove ink{
        out,  contents.notes_from, contents.beams_from, contents.tuplets_from, contents.rests_from,
        space};
    for (auto& span : notation::ending_spans(part, measures)) {
        if (span.first_bar >= count || span.last_bar >= count) {
            continue;
        }
        float left = system.bars[span.first_bar].left;
        if (span.first_bar == 0) {
            left = std::max(left, header_end + VOLTA_HEADER_GAP * space);
        }
        const float right = system.bars[span.last_bar].right;
        const float y = std::min(staves_top - VOLTA_LEAST_RISE * space,
                                 ink.top(left, right, staves_top) - VOLTA_INK_ROOM * space);
        out.endings.push_back(
            {std::move(span.label), s, left, right, y, span.open_start, span.open_end});
    }
}

void engrave_system(std::span<const BarSpan> bars, uint32_t ticks_per_quarter, const Part* part,
                    const EngravedSystem& system, uint64_t s, float space, uint8_t staves,
                    Engraving& out) {
    const SystemPlan c = plan_system(bars, part, system, s, space, staves);
    const auto& frames = c.frames;
    const float scale = c.scale;
    if (staves == 2) {
        out.system_brackets.push_back({s, system.x + LEFT_MARGIN - 9.0f * scale, frames[0].top,
                                       frames[1].top + 4.0f * space});
    }
    std::vector<float> inset(c.count, c.default_inset);
    const HeaderPlace place = place_header(c, inset);
    SystemHeader header;
    header.system = s;
    std::vector<float> attribute_width(c.count, 0.0f);
    engrave_clefs_and_keys(c, part, place, inset, attribute_width, header, out);
    engrave_time_signatures(c, place, attribute_width, inset, out);
    out.system_headers.push_back(std::move(header));
    engrave_repeat_signs(c, inset, out);
    const ContentsFrom contents =
        engrave_bars(c, bars, ticks_per_quarter, part, inset, place.end, out);
    engrave_voltas(c, part, place.end, contents, out);
}

// Slurs and ties, in staff spaces: the standard end offsets from a notehead; how far beyond a
// stem's end a slur on that side ends; how far the curve stays from what it passes over; a
// head's half size; half a beam's thickness (px at the reference staff space).
constexpr float SLUR_HEAD_DX = 0.7f;
// Heads closer than SLUR_HEAD_DX from both leave a slur between them this long, its ends
// moved towards the head centres.
constexpr float SLUR_SHORTEST = 1.2f;
constexpr float SLUR_HEAD_DY = 0.7f;
constexpr float SLUR_STEM_GAP = 0.6f;
constexpr float SLUR_CLEARANCE = 0.4f;
constexpr float SLUR_HEAD_HALF_WIDTH = 0.59f;
constexpr float SLUR_HEAD_HALF_HEIGHT = 0.5f;
constexpr float SLUR_BEAM_HALF = 2.2f;
// An arc is drawn as a quadratic curve whose middle lies ARC_RISE x its height beyond its
// chord; its bow is that distance.
constexpr float ARC_RISE = 0.55f;
// A slur's bow: a share of its span between the least and the usual bow, at most a quarter
// of its span and SLUR_MOST_BOW. What it must clear beyond that lifts the whole arc. The
// least bow is that of an arc 0.55 spaces high.
constexpr float SLUR_LEAST_BOW = 0.55f * ARC_RISE;
constexpr float SLUR_SPAN_SHARE = 0.08f;
constexpr float SLUR_USUAL_BOW = 1.0f;
constexpr float SLUR_MOST_BOW = 2.0f;
constexpr float SLUR_SPAN_BOW = 0.25f;
// The steepest chord of a slur: an end beside a head moves off it until the slope is this.
constexpr float SLUR_STEEPEST = 0.5f;
// How near a neighbouring staff's outer line an arc comes at most.
constexpr float NEIGHBOUR_ROOM = 0.5f;
// Ties: the inset from the heads, the offset from the head centres and the height (record
// units); a short tie rises at most SHORT_TIE_RISE of its length.
constexpr float TIE_HEAD_DX = 0.9f;
constexpr float TIE_HEAD_DY = 0.55f;
constexpr float TIE_HEIGHT = 1.0f;
constexpr float SHORT_TIE_RISE = 0.3f;
constexpr float TIE_MOST_BOW = 1.2f;
// Where a piece of a link leaving a system ends, before the system's right.
constexpr float SYSTEM_END_ROOM = 6.0f;

bool link_note_has_stem(const EngravedNote& n) {
    return ((n.glyph_kind >> 8) & 0xFFu) != 0;
}

bool stem_on_side(const EngravedNote& n, int8_t side) {
    return link_note_has_stem(n) && (n.stem_up != 0) == (side < 0);
}

// A point an arc bowing to its side passes beyond, with room.
struct Obstacle {
    float x = 0.0f;
    float y = 0.0f;
};

// The outer line of the staff next to `n`'s on the side `d`, if there is one.
struct Neighbours {
    std::span<const EngravedSystem> systems;
    uint8_t staves = 1;
    float space = 8.5f;

    std::optional<float> limit(const EngravedNote& n, float d) const {
        if (n.system >= systems.size()) {
            return std::nullopt;
        }
        const EngravedSystem& s = systems[static_cast<std::size_t>(n.system)];
        const int staff = std::max<int>(n.staff, 1) - 1;
        const int other = staff + (d > 0.0f ? 1 : -1);
        if (other < 0 || other >= staves) {
            return std::nullopt;
        }
        const float top = s.top + s.head + static_cast<float>(other) * (s.staff_gap + 4.0f * space);
        return d > 0.0f ? top - NEIGHBOUR_ROOM * space : top + (4.0f + NEIGHBOUR_ROOM) * space;
    }
};

// An arc's bow and lift: the bow is `usual` or as much more up to `most` as passes the
// obstacles; the lift moves both ends outwards as far as the obstacles still need, but the
// arc stays short of `limit` (a neighbouring staff) before clearing them.
struct ArcFit {
    float bow = 0.0f;
    float lift = 0.0f;
};

ArcFit fit_arc(float x0, float y0, float x1, float y1, float d, float usual, float most,
               std::span<const Obstacle> obstacles, float clearance, std::optional<float> limit) {
    ArcFit fit{std::min(usual, most), 0.0f};
    const float dx = x1 - x0;
    if (!(std::fabs(dx) >= 1.0f)) {
        return fit;
    }
    const auto chord = [&](float t) { return y0 + (y1 - y0) * t; };
    float bow = fit.bow;
    for (const Obstacle& o : obstacles) {
        const float t = (o.x - x0) / dx;
        if (!(t > 0.0f && t < 1.0f)) {
            continue;
        }
        bow = std::max(bow, (d * (o.y - chord(t)) + clearance) / (4.0f * t * (1.0f - t)));
    }
    fit.bow = std::min(bow, most);
    for (const Obstacle& o : obstacles) {
        const float t = (o.x - x0) / dx;
        if (!(t > 0.0f && t < 1.0f)) {
            continue;
        }
        fit.lift =
            std::max(fit.lift, d * (o.y - chord(t)) + clearance - 4.0f * fit.bow * t * (1.0f - t));
    }
    if (limit) {
        // The arc's outermost point, sampled along it.
        float outer = -INFINITY;
        for (int i = 0; i <= 10; ++i) {
            const float t = static_cast<float>(i) / 10.0f;
            outer = std::max(outer, d * chord(t) + 4.0f * fit.bow * t * (1.0f - t));
        }
        const float excess = outer + fit.lift - d * *limit;
        if (excess > 0.0f) {
            const float from_lift = std::min(fit.lift, excess);
            fit.lift -= from_lift;
            fit.bow = std::max(std::min(fit.bow, usual), fit.bow - (excess - from_lift));
        }
    }
    return fit;
}

// A slur piece's usual and greatest bow for its span.
std::pair<float, float> slur_bows(float span, float space) {
    const float least = SLUR_LEAST_BOW * space;
    const float most = std::max(least, std::min(SLUR_SPAN_BOW * span, SLUR_MOST_BOW * space));
    const float usual = std::clamp(SLUR_SPAN_SHARE * span, least, SLUR_USUAL_BOW * space);
    return {std::min(usual, most), most};
}

// The points a slur on `side` passes beyond: the heads of `inner` and, on that side,
// their stems and beams.
std::vector<Obstacle> slur_obstacles(const std::vector<const EngravedNote*>& inner, int8_t side,
                                     float space) {
    const float d = static_cast<float>(side);
    std::vector<Obstacle> points;
    for (const EngravedNote* n : inner) {
        const float edge = n->y + d * SLUR_HEAD_HALF_HEIGHT * space;
        for (const float x : {n->head_x - SLUR_HEAD_HALF_WIDTH * space, n->head_x,
                              n->head_x + SLUR_HEAD_HALF_WIDTH * space}) {
            points.push_back({x, edge});
        }
        if (stem_on_side(*n, side)) {
            const float beam = n->beamed != 0 ? SLUR_BEAM_HALF * space / REFERENCE_SPACE : 0.0f;
            points.push_back({n->stem_x, n->stem_end + d * beam});
        }
    }
    return points;
}

// The notes of the bars from `from`'s to `to`'s (they lie together in the list): [first, last].
std::pair<std::size_t, std::size_t> bars_between(const std::vector<EngravedNote>& notes,
                                                 uint64_t from, uint64_t to) {
    std::size_t first = static_cast<std::size_t>(std::min(from, to));
    std::size_t last = static_cast<std::size_t>(std::max(from, to));
    while (first > 0 && notes[first - 1].bar == notes[first].bar) {
        --first;
    }
    while (last + 1 < notes.size() && notes[last + 1].bar == notes[last].bar) {
        ++last;
    }
    return {first, last};
}

// The y of the head of `n`'s chord (same bar, staff, voice and start) farthest to side `d`.
float chord_edge(const std::vector<EngravedNote>& notes, std::size_t index, float d) {
    const EngravedNote& n = notes[index];
    float y = n.y;
    const auto same = [&](const EngravedNote& m) {
        return m.bar == n.bar && m.start == n.start && m.staff == n.staff && m.voice == n.voice;
    };
    for (std::size_t i = index; i > 0 && notes[i - 1].bar == n.bar; --i) {
        if (same(notes[i - 1])) {
            y = d > 0.0f ? std::max(y, notes[i - 1].y) : std::min(y, notes[i - 1].y);
        }
    }
    for (std::size_t i = index + 1; i < notes.size() && notes[i].bar == n.bar; ++i) {
        if (same(notes[i])) {
            y = d > 0.0f ? std::max(y, notes[i].y) : std::min(y, notes[i].y);
        }
    }
    return y;
}

// Sets a link's heights from its bows and moves its ends out by the lifts.
void apply_fits(NoteLink& link, const ArcFit& first, const ArcFit& last, bool one_system) {
    const float d = static_cast<float>(link.side);
    link.height = first.bow / ARC_RISE;
    if (one_system) {
        link.end_height = link.height;
        link.y0 += d * first.lift;
        link.y1 += d * first.lift;
        return;
    }
    link.end_height = last.bow / ARC_RISE;
    link.y0 += d * first.lift;
    link.y1 += d * last.lift;
}

// Gives a slur its side, ends and heights. The file's placement decides its side; without
// one it goes below when every note it spans (same staff and voice) has its stem up, else
// above, and on a staff where another voice sounds meanwhile, to its own voice's stem side.
// An end whose stem points to that side ends beyond the stem's end, any other end beside its
// chord's outer head; a chord steeper than SLUR_STEEPEST moves its inner end out. Each piece
// bows a share of its span, more to clear the notes between its ends up to a quarter of the
// span and SLUR_MOST_BOW, and is lifted as far as they still need, short of a neighbouring staff.
void shape_slur(NoteLink& link, std::optional<score_core::model::Placement> placement,
                const std::vector<EngravedNote>& notes, const Neighbours& neighbours) {
    const float space = neighbours.space;
    const EngravedNote& a = notes[static_cast<std::size_t>(link.from)];
    const EngravedNote& b = notes[static_cast<std::size_t>(link.to)];
    const auto key = [](const EngravedNote& n) { return std::make_pair(n.bar, n.start); };
    const auto [first, last] = bars_between(notes, link.from, link.to);
    std::vector<const EngravedNote*> spanned;
    bool other_voice = false;
    for (std::size_t i = first; i <= last; ++i) {
        const EngravedNote& n = notes[i];
        if (n.staff != a.staff || key(n) < key(a) || key(n) > key(b)) {
            continue;
        }
        if (n.voice == a.voice) {
            spanned.push_back(&n);
        } else {
            other_voice = true;
        }
    }
    const bool all_up = std::all_of(spanned.begin(), spanned.end(),
                                    [](const EngravedNote* n) { return n->stem_up != 0; });
    if (placement) {
        link.side = *placement == score_core::model::Placement::Above ? -1 : 1;
    } else if (other_voice) {
        // Beside another voice a slur keeps to its own voice's side, where its stems point.
        link.side = a.stem_up != 0 ? -1 : 1;
    } else {
        link.side = all_up ? 1 : -1;
    }
    const float d = static_cast<float>(link.side);
    const auto end_of = [&](uint64_t index, float head_dx) {
        const EngravedNote& n = notes[static_cast<std::size_t>(index)];
        if (stem_on_side(n, link.side)) {
            return std::make_pair(n.stem_x, n.stem_end + d * SLUR_STEM_GAP * space);
        }
        return std::make_pair(n.head_x + head_dx * space,
                              chord_edge(notes, static_cast<std::size_t>(index), d) +
                                  d * SLUR_HEAD_DY * space);
    };
    std::tie(link.x0, link.y0) = end_of(link.from, SLUR_HEAD_DX);
    std::tie(link.x1, link.y1) = end_of(link.to, -SLUR_HEAD_DX);
    const bool one_system = a.system == b.system;
    if (one_system && !stem_on_side(a, link.side) && !stem_on_side(b, link.side)) {
        const float dx = std::clamp((b.head_x - a.head_x - SLUR_SHORTEST * space) * 0.5f, 0.0f,
                                    SLUR_HEAD_DX * space);
        link.x0 = a.head_x + dx;
        link.x1 = b.head_x - dx;
    }
    if (one_system) {
        const float steepest = SLUR_STEEPEST * std::fabs(link.x1 - link.x0);
        if (std::fabs(link.y1 - link.y0) > steepest) {
            if (d * link.y0 < d * link.y1) {
                link.y0 = link.y1 - d * steepest;
            } else {
                link.y1 = link.y0 - d * steepest;
            }
        }
    }

    // The notes strictly between the ends, by the system they stand in.
    std::vector<const EngravedNote*> in_first;
    std::vector<const EngravedNote*> in_last;
    for (const EngravedNote* n : spanned) {
        if (key(*n) == key(a) || key(*n) == key(b)) {
            continue;
        }
        if (n->system == a.system) {
            in_first.push_back(n);
        }
        if (n->system == b.system && !one_system) {
            in_last.push_back(n);
        }
    }
    const float clearance = SLUR_CLEARANCE * space;
    const auto limit = neighbours.limit(a, d);
    if (one_system) {
        const auto [usual, most] = slur_bows(std::fabs(link.x1 - link.x0), space);
        const auto points = slur_obstacles(in_first, link.side, space);
        const ArcFit fit =
            fit_arc(link.x0, link.y0, link.x1, link.y1, d, usual, most, points, clearance, limit);
        apply_fits(link, fit, fit, true);
        return;
    }
    const float end_a = a.system_right - SYSTEM_END_ROOM;
    const auto [usual_a, most_a] = slur_bows(std::fabs(end_a - link.x0), space);
    const ArcFit fit_a = fit_arc(link.x0, link.y0, end_a, link.y0, d, usual_a, most_a,
                                 slur_obstacles(in_first, link.side, space), clearance, limit);
    const auto [usual_b, most_b] = slur_bows(std::fabs(link.x1 - b.system_left), space);
    const ArcFit fit_b =
        fit_arc(b.system_left, link.y1, link.x1, link.y1, d, usual_b, most_b,
                slur_obstacles(in_last, link.side, space), clearance, neighbours.limit(b, d));
    apply_fits(link, fit_a, fit_b, false);
}

// Gives a tie between notes on one staff its side, ends and heights: below a note with its
// stem up and above one with its stem down, or, where another voice sounds on the staff, to
// its own stem's side; its ends inset from the heads (a short tie moves them towards the head
// centres and rises less); and past every head of any voice between its notes that it would
// meet, bowing more or lifted.
void shape_tie(NoteLink& link, const std::vector<EngravedNote>& notes,
               const Neighbours& neighbours) {
    const float s = neighbours.space;
    const EngravedNote& a = notes[static_cast<std::size_t>(link.from)];
    const EngravedNote& b = notes[static_cast<std::size_t>(link.to)];
    const auto [first, last] = bars_between(notes, link.from, link.to);
    bool other_voice = false;
    for (std::size_t i = first; i <= last && !other_voice; ++i) {
        const EngravedNote& n = notes[i];
        other_voice =
            n.staff == a.staff && n.voice != a.voice &&
            ((n.bar == a.bar && n.start < a.start + a.duration && a.start < n.start + n.duration) ||
             (n.bar == b.bar && n.start < b.start + b.duration && b.start < n.start + n.duration));
    }
    if (other_voice) {
        link.side = a.stem_up != 0 ? -1 : 1;
    } else {
        link.side = a.stem_up != 0 ? 1 : -1;
    }
    const float d = static_cast<float>(link.side);
    const auto fitted = [&](float room, float shortest, float ends) {
        const float dx = std::clamp((room - shortest * s) / ends, 0.0f, TIE_HEAD_DX * s);
        const float height = std::min(TIE_HEIGHT * s, SHORT_TIE_RISE * 2.0f / (2.0f * ARC_RISE) *
                                                          (room - ends * dx));
        return std::pair{dx, height};
    };
    link.y0 = a.y + TIE_HEAD_DY * s * d;
    link.y1 = b.y + TIE_HEAD_DY * s * d;
    const bool one_system = a.system == b.system;
    // The heads of any voice on the staff between the ends, in the system of `system`.
    const auto heads_between = [&](float x0, float x1, uint64_t system) {
        std::vector<Obstacle> points;
        const float margin = SLUR_HEAD_HALF_WIDTH * s;
        for (std::size_t i = first; i <= last; ++i) {
            const EngravedNote& n = notes[i];
            if (n.staff != a.staff || n.system != system || i == link.from || i == link.to ||
                !(n.head_x > x0 + margin * 0.5f && n.head_x < x1 - margin * 0.5f)) {
                continue;
            }
            const float edge = n.y + d * SLUR_HEAD_HALF_HEIGHT * s;
            for (const float x : {n.head_x - margin, n.head_x, n.head_x + margin}) {
                points.push_back({x, edge});
            }
        }
        return points;
    };
    // Only heads the arc would meet count: those reaching past the chord to its side.
    const auto met = [&](std::vector<Obstacle> points, float x0, float y0, float x1, float y1) {
        std::vector<Obstacle> kept;
        for (const Obstacle& o : points) {
            const float t = std::clamp((o.x - x0) / std::max(x1 - x0, 1.0f), 0.0f, 1.0f);
            const float chord = y0 + (y1 - y0) * t;
            if (d * (o.y - chord) > -SLUR_HEAD_HALF_HEIGHT * 2.0f * s) {
                kept.push_back(o);
            }
        }
        return kept;
    };
    const float clearance = SLUR_CLEARANCE * s * 0.5f;
    if (one_system) {
        const auto [dx, height] = fitted(b.head_x - a.head_x, SLUR_SHORTEST, 2.0f);
        link.x0 = a.head_x + dx;
        link.x1 = b.head_x - dx;
        const float usual = height * ARC_RISE;
        const auto points =
            met(heads_between(a.head_x, b.head_x, a.system), link.x0, link.y0, link.x1, link.y1);
        const ArcFit fit =
            fit_arc(link.x0, link.y0, link.x1, link.y1, d, usual, std::max(usual, TIE_MOST_BOW * s),
                    points, clearance, neighbours.limit(a, d));
        apply_fits(link, fit, fit, true);
        return;
    }
    // Each half spans its head and the system's edge: a head close to the edge still gets a
    // half, not a spike.
    const float end_a = a.system_right - SYSTEM_END_ROOM;
    const float start_b = b.system_left;
    const auto [dx_a, height_a] = fitted(end_a - a.head_x, 0.5f * SLUR_SHORTEST, 1.0f);
    const auto [dx_b, height_b] = fitted(b.head_x - start_b, 0.5f * SLUR_SHORTEST, 1.0f);
    link.x0 = a.head_x + dx_a;
    link.x1 = b.head_x - dx_b;
    const float usual_a = height_a * ARC_RISE;
    const float usual_b = height_b * ARC_RISE;
    const ArcFit fit_a =
        fit_arc(link.x0, link.y0, end_a, link.y0, d, usual_a, std::max(usual_a, TIE_MOST_BOW * s),
                met(heads_between(a.head_x, end_a, a.system), link.x0, link.y0, end_a, link.y0),
                clearance, neighbours.limit(a, d));
    const ArcFit fit_b =
        fit_arc(start_b, link.y1, link.x1, link.y1, d, usual_b, std::max(usual_b, TIE_MOST_BOW * s),
                met(heads_between(start_b, b.head_x, b.system), start_b, link.y1, link.x1, link.y1),
                clearance, neighbours.limit(b, d));
    apply_fits(link, fit_a, fit_b, false);
}

} // namespace

std::vector<Segment> ending_bracket_lines(const EndingBracket& ending, float space) {
    std::vector<Segment> lines{{ending.left, ending.y, ending.right, ending.y}};
    if (ending.open_start == 0) {
        lines.push_back({ending.left, ending.y, ending.left, ending.y + VOLTA_HOOK * space});
    }
    if (ending.open_end == 0) {
        lines.push_back({ending.right, ending.y, ending.right, ending.y + VOLTA_HOOK * space});
    }
    return lines;
}

Engraving engrave(std::span<const BarSpan> bars, uint32_t ticks_per_quarter, const Part* part,
                  std::span<const EngravedSystem> systems, float space, uint8_t staves) {
    Engraving out;
    out.bar_time_maps.resize(bars.size());
    for (std::size_t s = 0; s < systems.size(); ++s) {
        engrave_system(bars, ticks_per_quarter, part, systems[s], s, space, staves, out);
    }
    if (part == nullptr) {
        return out;
    }

    // Notes by (bar index, note id), for ties and slurs.
    std::unordered_map<uint64_t, std::unordered_map<uint64_t, uint64_t>> engraved;
    for (std::size_t i = 0; i < out.notes.size(); ++i) {
        engraved[out.notes[i].bar].emplace(out.notes[i].note, i);
    }
    const auto find = [&engraved](uint64_t bar, uint64_t id) -> std::optional<uint64_t> {
        const auto in_bar = engraved.find(bar);
        if (in_bar == engraved.end()) {
            return std::nullopt;
        }
        const auto found = in_bar->second.find(id);
        if (found == in_bar->second.end()) {
            return std::nullopt;
        }
        return found->second;
    };

    const Neighbours neighbours{systems, staves, space};

    // 10. Ties.
    for (const auto& pair : score_core::timeline::ties::resolve_ties(*part, bars)) {
        const auto from = find(pair.start.bar_position, pair.start.note_id);
        const auto to = find(pair.stop.bar_position, pair.stop.note_id);
        if (from && to) {
            NoteLink link{*from, *to};
            if (out.notes[*from].staff == out.notes[*to].staff) {
                shape_tie(link, out.notes, neighbours);
            }
            out.ties.push_back(link);
        }
    }

    // 11. Slurs, keyed by voice, staff and number.
    struct OpenSlur {
        uint64_t note = 0;
        std::optional<score_core::model::Placement> placement;
    };
    std::map<std::tuple<uint16_t, uint8_t, uint8_t>, OpenSlur> open;
    for (std::size_t j = 0; j < bars.size(); ++j) {
        const Measure* m = measure_at(part, bars[j].measure_index);
        if (m == nullptr) {
            continue;
        }
        for (const auto& e : m->events) {
            if (!e.is_note()) {
                continue;
            }
            const auto index = find(j, e.stable_note_id);
            if (!index) {
                continue;
            }
            for (const auto& slur : e.note->slurs) {
                const auto key = std::make_tuple(e.voice, detail::staff_of(e), slur.number);
                if (slur.start) {
                    open[key] = {*index, slur.placement};
                } else if (const auto opened = open.find(key); opened != open.end()) {
                    NoteLink link;
                    link.from = opened->second.note;
                    link.to = *index;
                    shape_slur(link,
                               opened->second.placement ? opened->second.placement : slur.placement,
                               out.notes, neighbours);
                    out.slurs.push_back(link);
                    open.erase(opened);
                }
            }
        }
    }
    return out;
}

} // namespace notation_core::placement
