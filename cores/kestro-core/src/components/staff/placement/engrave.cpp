/*
 * Turns laid-out systems of bars into positioned marks for a painter: staff braces, clefs, keys,
 * time signatures, volta brackets, repeat signs, bar contents, ties and slurs. Systems are
 * engraved one after another into a shared result; within a system, the marks at the front of a
 * bar first settle how far its notes must move right, and only then are the notes placed. Ties and
 * slurs come last, because they refer to notes by index and may join two systems. Missing measures
 * or a missing part leave plain bars instead of failing.
 */
#include "kestro_core/components/staff/placement/engrave.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "../measure_access.hpp"
#include "base_core/check.hpp"
#include "kestro_core/components/staff/notation.hpp"
#include "kestro_core/components/staff/placement/bar_contents.hpp"
#include "kestro_core/components/staff/placement/key_glyphs.hpp"
#include "score_core/timeline/ties.hpp"
#include "score_core/timeline/timeline.hpp"

namespace kestro_core::staff::placement {

namespace {

using score_core::model::Clef;
using score_core::model::ClefSign;
using score_core::model::Measure;
using score_core::model::Part;
using score_core::timeline::BarSpan;

using detail::LEFT_MARGIN;
using detail::REFERENCE_SPACE;
constexpr float CLEF_OFFSET = 6.0f; // px, not scaled

using detail::decimal_digits;
using detail::measure_at;
using detail::staff_clef;

// Signs without a glyph. In step 4 a mark with such a sign still counts as carrying a clef, but
// gets no glyph and no room.
bool drawn_sign(ClefSign sign) {
    return sign != ClefSign::None && sign != ClefSign::Other;
}

// The room a time signature takes: one space per digit of its larger number.
float time_width(uint8_t beats, uint8_t beat_type, float space) {
    // The 1 in the maximum keeps a 0 over 0 signature at one digit's room. 12/8 takes two spaces,
    // 3/4 takes one.
    return space * static_cast<float>(decimal_digits(
                       std::max({uint32_t{beats}, uint32_t{beat_type}, uint32_t{1}})));
}

ClefGlyph clef_glyph(const Clef& clef, const StaffFrame& frame, float x) {
    return {frame.top, frame.space,       x, static_cast<uint8_t>(clef.sign),
            clef.line, clef.octave_change};
}

// Engraves one system into `out`.
void engrave_system(std::span<const BarSpan> bars, uint32_t ticks_per_quarter, const Part* part,
                    const EngravedSystem& system, uint64_t s, float space, uint8_t staves,
                    Engraving& out) {
    // Insets given in px at the reference staff space grow with the staff: at twice that space
    // they are 20 and 28 px. The other widths here are multiples of the space itself.
    const float scale = space / REFERENCE_SPACE;
    const float default_inset = 10.0f * scale;
    const float repeat_inset = 14.0f * scale;
    const float key_pitch = 1.1f * space;

    // 1. Staves.
    std::vector<StaffFrame> frames;
    // Staves lie one gap plus one staff height (four spaces) apart: with a space of 10 and a gap
    // of 60, the second top line is 100 px below the first. The painter's staff_top uses the same
    // formula, so a change to one must be made in the other or the glyphs leave their lines.
    for (uint8_t k = 0; k < staves; ++k) {
        frames.push_back(
            {system.top + system.head + static_cast<float>(k) * (system.staff_gap + 4.0f * space),
             space});
    }
    // Both frames are indexed directly, so this must stay behind the test for two staves.
    if (staves == 2) {
        out.system_brackets.push_back({s, system.x + LEFT_MARGIN - 9.0f * scale, frames[0].top,
                                       frames[1].top + 4.0f * space});
    }
    // With no staves, the system's own top and bottom stand in, so that repeat signs and volta
    // brackets still get a position.
    const float staves_top = frames.empty() ? system.top : frames.front().top;
    const float staves_bottom = frames.empty() ? system.bottom : frames.back().top + 4.0f * space;

    // 2. The system's bars, their attribute marks and repeat signs.
    const std::size_t count = system.bars.size();
    // One measure index per bar of the system, in the same order. The marks, signs and ending
    // spans worked out from this list therefore give bars as positions within the system, not as
    // indexes into `bars`; system.bars[i].bar converts one to the other.
    std::vector<uint64_t> measures;
    measures.reserve(count);
    for (const EngravedBar& b : system.bars) {
        base_core::check(b.bar < bars.size(), "systems are built from the same bar list");
        measures.push_back(b.measure);
    }
    const auto marks = notation::bar_attribute_marks(part, measures, staves);
    const auto signs = notation::repeat_signs(part, measures);
    // Gathered before any x is worked out, because a repeat sign at a bar's front pushes the clef,
    // key, time signature and notes behind it to the right.
    std::vector<bool> leading_repeat(count, false);
    for (const auto& sign : signs) {
        if ((sign.kind == 0 || sign.kind == 2) && sign.bar < count) {
            leading_repeat[sign.bar] = true;
        }
    }
    const auto repeat_room = [&](std::size_t i) { return leading_repeat[i] ? repeat_inset : 0.0f; };

    // 3. The header at the system's start.
    const float l0 = count > 0 ? system.bars.front().left : system.x + LEFT_MARGIN;
    // The first mark found for bar 0 decides the key's room and the time signature's width for the
    // whole system, while a drawn clef on any staff is enough to reserve the clef's room. This
    // keeps the header columns aligned across staves.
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
            // Room for one accidental per fifth in either direction, at most seven: -3 reserves
            // three.
            header_keys = static_cast<std::size_t>(std::min(std::abs(int{first_mark->fifths}), 7));
        }
        if (first_mark->time != 0) {
            header_time_width = time_width(first_mark->beats, first_mark->beat_type, space);
        }
    }
    // The header's columns from left to right. With a space of 10, no repeat, a clef, two sharps
    // and 4/4, the clef stands at l0 + 6, the key at l0 + 38.5 and the time signature at l0 + 78.5
    // (38.5 + 22 + 8 + 10).
    const float header_clef_x = l0 + CLEF_OFFSET + (count > 0 ? repeat_room(0) : 0.0f);
    const float header_key_x = header_clef_x + (header_clef ? 3.25f * space : 0.0f);
    const float header_time_x = header_key_x + static_cast<float>(header_keys) * key_pitch +
                                0.8f * space + header_time_width;
    // How far from a bar's left edge its contents begin. The steps below only ever widen an entry,
    // through std::max, and step 9 reads it, so marks that need room must be handled before that
    // step.
    std::vector<float> inset(count, default_inset);
    if (count > 0) {
        // The time signature's width is added once before its x and once after, leaving equal room
        // on both sides. In the example above the inset is 78.5 + 10 + 12.4 = 100.9.
        inset[0] = (header_time_x - l0) + header_time_width + 1.24f * space;
    }

    // 4. Clefs and keys.
    SystemHeader header;
    header.system = s;
    std::vector<float> attribute_width(count, 0.0f);
    std::map<std::size_t, std::size_t> change_entry; // bar position -> index in bar_changes
    for (const auto& mark : marks) {
        // Staves count from 1 in the marks and from 0 in `frames`. Skipping marks beyond the drawn
        // staves keeps the lookup below in range, also when no staff is drawn.
        if (mark.staff > staves || mark.bar >= count) {
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(mark.bar);
        const EngravedBar& b = system.bars[i];
        const StaffFrame& frame = frames[mark.staff - 1];
        const Measure* m = measure_at(part, b.measure);
        const bool carries_clef = mark.clef.sign != notation::NO_CLEF;
        // A key change without a clef change still needs the clef in force, since the clef decides
        // on which lines and spaces the accidentals fall.
        const Clef clef = carries_clef ? mark.clef : (m ? staff_clef(*m, mark.staff) : Clef{});
        const bool draw_clef = carries_clef && drawn_sign(mark.clef.sign);
        const float clef_x = i == 0 ? header_clef_x : b.left + CLEF_OFFSET + repeat_room(i);
        // A clef inside a system is drawn at 0.78 of the header size (CHANGE_CLEF_SCALE in the
        // painter), so it takes 0.78 of the header's 3.25 spaces. It is 0 for bar 0, where
        // header_key_x already includes the clef's room.
        const float clef_width = (i != 0 && draw_clef) ? 0.78f * 3.25f * space : 0.0f;
        const float key_x = i == 0 ? header_key_x : clef_x + clef_width;
        std::vector<ClefGlyph> clefs;
        if (draw_clef) {
            clefs.push_back(clef_glyph(clef, frame, clef_x));
        }
        std::vector<KeyAccidentalGlyph> naturals;
        // Without a new key the target is 0 fifths, so the whole previous signature is cancelled.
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
            // The new key follows the naturals, one pitch for each of them: after two naturals it
            // starts 2.2 spaces further right.
            key_accidental_glyphs(positions, mark.fifths > 0 ? int8_t{1} : int8_t{-1},
                                  key_x + static_cast<float>(naturals.size()) * key_pitch,
                                  key_pitch, frame.top, frame.space, clef, key);
        }
        // Bar 0 belongs to the system header, whose inset was fixed in step 3, so it gets no entry
        // in bar_changes.
        if (i == 0) {
            header.clefs.insert(header.clefs.end(), clefs.begin(), clefs.end());
            header.key.insert(header.key.end(), key.begin(), key.end());
            continue;
        }
        // With a space of 10, a clef change, two naturals and one sharp take 25.35 + 33 + 8 =
        // 66.35 px.
        const float width =
            clef_width + static_cast<float>(naturals.size() + key_count) * key_pitch + 0.8f * space;
        // The widest staff wins, so the notes of all staves in the bar start clear of the marks on
        // any of them.
        inset[i] = std::max(inset[i], width + default_inset + repeat_room(i));
        attribute_width[i] = std::max(attribute_width[i], width);
        if (clefs.empty() && naturals.empty() && key.empty()) {
            continue;
        }
        // The staves of a bar share one entry. The map stores an index rather than a pointer,
        // because growing bar_changes may move its elements; the index is the size before the
        // push, so the push must follow at once.
        auto [entry, created] = change_entry.try_emplace(i, out.bar_changes.size());
        if (created) {
            out.bar_changes.push_back({{}, {}, {}, b.bar});
        }
        BarChangeMarks& changes = out.bar_changes[entry->second];
        changes.clefs.insert(changes.clefs.end(), clefs.begin(), clefs.end());
        changes.naturals.insert(changes.naturals.end(), naturals.begin(), naturals.end());
        changes.key.insert(changes.key.end(), key.begin(), key.end());
    }

    // 5. Time signatures (decided on staff 1).
    for (const auto& mark : marks) {
        // This needs its own pass: attribute_width is final only after the clefs and keys of every
        // staff have been seen. One entry per system and bar is enough, as the painter repeats it
        // on each staff.
        if (mark.time == 0 || mark.bar >= count) {
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(mark.bar);
        const float w = time_width(mark.beats, mark.beat_type, space);
        float x = header_time_x;
        if (i != 0) {
            const EngravedBar& b = system.bars[i];
            // As in the header, one width goes before x and one after, which is why the inset
            // below counts 2 * w.
            x = b.left + default_inset + repeat_room(i) + attribute_width[i] + w;
            inset[i] = std::max(inset[i], attribute_width[i] + repeat_room(i) + default_inset +
                                              2.0f * w + 1.24f * space);
        }
        out.time_signatures.push_back({s, x, mark.beats, mark.beat_type});
    }

    // 6. The header.
    out.system_headers.push_back(std::move(header));

    // 7. Volta brackets.
    for (auto& span : notation::ending_spans(part, measures)) {
        // A bracket is cut at the system's edges because the spans come from this system's
        // measures alone. Its line lies 1.1 spaces above the top staff line.
        if (span.first_bar >= count || span.last_bar >= count) {
            continue;
        }
        out.endings.push_back({std::move(span.label), s, system.bars[span.first_bar].left,
                               system.bars[span.last_bar].right, staves_top - 1.1f * space,
                               span.open_start, span.open_end});
    }

    // 8. Repeat signs.
    for (const auto& sign : signs) {
        if (sign.bar >= count) {
            continue;
        }
        const EngravedBar& b = system.bars[sign.bar];
        out.repeat_marks.push_back({sign.kind == 0 ? b.left : b.right, staves_top, staves_bottom,
                                    sign.kind, sign.backward, sign.times});
        // A sign at the bar's left edge needs room even when no clef or key follows it: 10 + 14 =
        // 24 px at the reference space. A larger inset from earlier steps stays.
        if (sign.kind == 0) {
            inset[sign.bar] = std::max(inset[sign.bar], default_inset + repeat_inset);
        }
    }

    // 9. The bars' contents.
    for (std::size_t i = 0; i < count; ++i) {
        const EngravedBar& b = system.bars[i];
        // Indexed by the bar's place in the whole list, not in the system; engrave sizes the
        // vector before any system is handled.
        BarTimeMap& map = out.bar_time_maps[static_cast<std::size_t>(b.bar)];
        const Measure* m = measure_at(part, b.measure);
        // A bar without a measure maps its start and end to its two edges, so the playhead still
        // has a position there, and adds no notes.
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
        input.system_left = system.x + LEFT_MARGIN;
        input.system_right = system.right;
        map = engrave_bar_contents(input, out);
    }
}

// Slurs, in staff spaces: the standard end offsets from a notehead and least bow height; how
// far beyond a stem's end a slur on that side ends; how far the curve stays from what it
// passes over; and the most it bows.
constexpr float SLUR_HEAD_DX = 0.7f;
// Heads closer than SLUR_HEAD_DX from both leave a slur between them this long, its ends
// moved towards the head centres.
constexpr float SLUR_SHORTEST = 1.2f;
constexpr float SLUR_HEAD_DY = 0.7f;
constexpr float SLUR_LEAST_HEIGHT = 0.55f;
// Also measured in staff spaces, this applies beyond a stem's end, where SLUR_HEAD_DY would apply
// beside a head.
constexpr float SLUR_STEM_GAP = 0.6f;
constexpr float SLUR_CLEARANCE = 0.4f;
constexpr float SLUR_MOST_HEIGHT = 8.0f;
// The arc's bow: its middle lies 1.1 x height / 2 beyond its chord.
constexpr float SLUR_BULGE = 1.1f;
constexpr float SLUR_HEAD_HALF_WIDTH = 0.59f;
constexpr float SLUR_HEAD_HALF_HEIGHT = 0.5f;
// Half a beam's thickness at the reference staff space.
constexpr float SLUR_BEAM_HALF = 2.2f;

// Side -1 is above and 1 is below, since y grows downwards. The second byte of glyph_kind is
// non-zero for a note with a stem; stem_up alone says nothing for a note without one.
bool stem_on_side(const EngravedNote& n, int8_t side) {
    const bool has_stem = ((n.glyph_kind >> 8) & 0xFFu) != 0;
    return has_stem && (n.stem_up != 0) == (side < 0);
}

// The least height of an arc from (x0, y0) to (x1, y1) bowing to `side` that passes the
// notes of `inner` with room to spare: beyond their heads and, on that side, their stems
// and beams.
float slur_piece_height(float x0, float y0, float x1, float y1, int8_t side,
                        const std::vector<const EngravedNote*>& inner, float space) {
    // At a fraction t of the way, the curve lies 2 * SLUR_BULGE * t * (1 - t) * height beyond its
    // chord. `pass` solves this for the height that clears one point, and the largest result wins.
    float height = SLUR_LEAST_HEIGHT * space;
    const float dx = x1 - x0;
    // Ends less than a pixel apart give no usable t. Written as a negation, the test also catches
    // NaN.
    if (!(std::fabs(dx) >= 1.0f)) {
        return height;
    }
    const float d = static_cast<float>(side);
    const auto pass = [&](float x, float y) {
        const float t = (x - x0) / dx;
        // Points at or beyond the ends are ignored; at t = 0 or 1 the division below would be by
        // zero.
        if (!(t > 0.0f && t < 1.0f)) {
            return;
        }
        const float chord = y0 + (y1 - y0) * t;
        // With a space of 10 and a point 10 px beyond the chord, the middle needs (10 + 4) / 0.55
        // = 25.5 px, but at t = 0.1 it is 14 / 0.198 = 70.7. A point on the far side gives a small
        // or negative need and changes nothing.
        const float need =
            (d * (y - chord) + SLUR_CLEARANCE * space) / (2.0f * SLUR_BULGE * t * (1.0f - t));
        height = std::max(height, need);
    };
    for (const EngravedNote* n : inner) {
        const float edge = n->y + d * SLUR_HEAD_HALF_HEIGHT * space;
        // Both edges of the head are tested as well as its centre, because the curve is lower
        // towards its ends and may clear the centre but not an edge.
        for (const float x : {n->head_x - SLUR_HEAD_HALF_WIDTH * space, n->head_x,
                              n->head_x + SLUR_HEAD_HALF_WIDTH * space}) {
            pass(x, edge);
        }
        if (stem_on_side(*n, side)) {
            // A beam reaches half its thickness past the stem's end, so the curve has to clear
            // that too.
            const float beam = n->beamed != 0 ? SLUR_BEAM_HALF * space / REFERENCE_SPACE : 0.0f;
            pass(n->stem_x, n->stem_end + d * beam);
        }
    }
    // The cap wins over the clearance, which keeps a note close to an end from throwing the curve
    // far off the staff.
    return std::min(height, SLUR_MOST_HEIGHT * space);
}

// Gives a slur its side, ends and heights. It goes below when every note it spans (same
// staff and voice) has its stem up, else above; on a staff where another voice sounds
// meanwhile, it goes to its own voice's stem side instead. An end whose stem points to that side
// ends beyond the stem's end, any other end beside its head; each piece bows at least the standard
// height and as much more as clears the notes between its ends.
void shape_slur(NoteLink& link, const std::vector<EngravedNote>& notes, float space) {
    // Both indexes must be valid, and the notes around them must already be engraved, since their
    // stems and systems are read below.
    const EngravedNote& a = notes[static_cast<std::size_t>(link.from)];
    const EngravedNote& b = notes[static_cast<std::size_t>(link.to)];
    // Pairs compare by bar first and then by start, so the order in time holds across barlines.
    const auto key = [](const EngravedNote& n) { return std::make_pair(n.bar, n.start); };
    // The notes of the bars from a's to b's lie together in the list.
    std::size_t first = static_cast<std::size_t>(std::min(link.from, link.to));
    std::size_t last = static_cast<std::size_t>(std::max(link.from, link.to));
    // Widened to whole bars, because a note of another voice or staff may stand outside the two
    // indexes and still sound between them. With bars 3, 3, 3, 4, 4 and a slur from index 1 to 3,
    // the range becomes 0 to 4.
    while (first > 0 && notes[first - 1].bar == notes[first].bar) {
        --first;
    }
    while (last + 1 < notes.size() && notes[last + 1].bar == notes[last].bar) {
        ++last;
    }
    std::vector<const EngravedNote*> spanned;
    bool other_voice = false;
    for (std::size_t i = first; i <= last; ++i) {
        const EngravedNote& n = notes[i];
        // Both ends are included, so chord notes that start together with either end also count
        // when the side is chosen.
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
    // Beside another voice a slur keeps to its own voice's side, where its stems point.
    if (other_voice) {
        // The reverse of the rule for a single voice: stems up put the slur above here, but below
        // when no other voice sounds. Only the starting note's stem is asked.
        link.side = a.stem_up != 0 ? -1 : 1;
    } else {
        link.side = all_up ? 1 : -1;
    }
    const float d = static_cast<float>(link.side);
    const auto end_of = [&](const EngravedNote& n, float head_dx) {
        // With a space of 10, a slur above a note whose stem ends at y = 60 starts at y = 54.
        if (stem_on_side(n, link.side)) {
            return std::make_pair(n.stem_x, n.stem_end + d * SLUR_STEM_GAP * space);
        }
        return std::make_pair(n.head_x + head_dx * space, n.y + d * SLUR_HEAD_DY * space);
    };
    std::tie(link.x0, link.y0) = end_of(a, SLUR_HEAD_DX);
    std::tie(link.x1, link.y1) = end_of(b, -SLUR_HEAD_DX);
    // Between two heads the inset shrinks when they are close. With a space of 10, heads 40 px
    // apart keep the full 7 px, heads 20 px apart get (20 - 12) / 2 = 4, and heads 12 px apart or
    // less get 0. An end at a stem keeps its x.
    if (a.system == b.system && !stem_on_side(a, link.side) && !stem_on_side(b, link.side)) {
        const float dx = std::clamp((b.head_x - a.head_x - SLUR_SHORTEST * space) * 0.5f, 0.0f,
                                    SLUR_HEAD_DX * space);
        link.x0 = a.head_x + dx;
        link.x1 = b.head_x - dx;
    }

    // The notes strictly between the ends, by the system they stand in.
    std::vector<const EngravedNote*> in_first;
    std::vector<const EngravedNote*> in_last;
    for (const EngravedNote* n : spanned) {
        // Notes starting together with an end are left out: they lie so near t = 0 or 1 that they
        // would force an extreme height.
        if (key(*n) == key(a) || key(*n) == key(b)) {
            continue;
        }
        if (n->system == a.system) {
            in_first.push_back(n);
        }
        if (n->system == b.system && b.system != a.system) {
            in_last.push_back(n);
        }
    }
    if (a.system == b.system) {
        link.height =
            slur_piece_height(link.x0, link.y0, link.x1, link.y1, link.side, in_first, space);
        link.end_height = link.height;
    } else {
        // A slur across a system break is drawn as two level pieces, each with its own height. The
        // first is measured up to 6 px before the system's right edge, where paint_links ends it.
        link.height = slur_piece_height(link.x0, link.y0, a.system_right - 6.0f, link.y0, link.side,
                                        in_first, space);
        link.end_height = slur_piece_height(b.system_left + 6.0f, link.y1, link.x1, link.y1,
                                            link.side, in_last, space);
    }
}

} // namespace

// The horizontal line comes first, then a hook down at each closed end. A hook is 0.9 spaces long
// and the line lies 1.1 above the staff, so it stops 0.2 short of the top line. An end marked open
// gets no hook.
std::vector<Segment> ending_bracket_lines(const EndingBracket& ending, float space) {
    std::vector<Segment> lines{{ending.left, ending.y, ending.right, ending.y}};
    if (ending.open_start == 0) {
        lines.push_back({ending.left, ending.y, ending.left, ending.y + 0.9f * space});
    }
    if (ending.open_end == 0) {
        lines.push_back({ending.right, ending.y, ending.right, ending.y + 0.9f * space});
    }
    return lines;
}

Engraving engrave(std::span<const BarSpan> bars, uint32_t ticks_per_quarter, const Part* part,
                  std::span<const EngravedSystem> systems, float space, uint8_t staves) {
    Engraving out;
    // One map per bar, made before the systems are engraved because engrave_system writes into it
    // by index.
    out.bar_time_maps.resize(bars.size());
    for (std::size_t s = 0; s < systems.size(); ++s) {
        engrave_system(bars, ticks_per_quarter, part, systems[s], s, space, staves, out);
    }
    // Staves and brackets are already in the result; the steps below dereference the part.
    if (part == nullptr) {
        return out;
    }

    // Notes by (bar index, note id), for ties and slurs.
    std::unordered_map<uint64_t, std::unordered_map<uint64_t, uint64_t>> engraved;
    // Searching within a bar keeps equal ids in different bars apart. If an id repeats inside one
    // bar, emplace keeps the first note.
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

    // 10. Ties.
    for (const auto& pair : score_core::timeline::ties::resolve_ties(*part, bars)) {
        const auto from = find(pair.start.bar_position, pair.start.note_id);
        const auto to = find(pair.stop.bar_position, pair.stop.note_id);
        // A tie with an end that was not engraved is dropped. Only the two indexes are given here;
        // shape_slur is not run on ties.
        if (from && to) {
            out.ties.push_back({*from, *to});
        }
    }

    // 11. Slurs, keyed by voice, staff and number.
    std::map<std::tuple<uint16_t, uint8_t, uint8_t>, uint64_t> open;
    // j is the bar's index in `bars`, the same number engraved notes carry, while the measure is
    // found through measure_index.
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
                // Slurs with the same number can be open at once in different voices or staves
                // without closing each other.
                const auto key = std::make_tuple(e.voice, detail::staff_of(e), slur.number);
                if (slur.start) {
                    // A second start under the same key replaces the first, which then gets no
                    // link. A stop with nothing open is ignored, and so is a start still open at
                    // the end.
                    open[key] = *index;
                } else if (const auto opened = open.find(key); opened != open.end()) {
                    NoteLink link;
                    link.from = opened->second;
                    link.to = *index;
                    shape_slur(link, out.notes, space);
                    out.slurs.push_back(link);
                    // Erased so that a later stop with the same key cannot link back to this
                    // start.
                    open.erase(opened);
                }
            }
        }
    }
    return out;
}

} // namespace kestro_core::staff::placement
