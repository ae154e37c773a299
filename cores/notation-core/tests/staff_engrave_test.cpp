/*
 * Checks the engraver's output records against geometry worked out by hand, from system headers
 * and time maps to stems, beams, tuplets, rests, ties and slurs. A test builds a small part,
 * derives one time span per bar, lets the layout break the spans into systems, and engraves from
 * the same spans, part and systems. That order matters because the engraver takes its bar edges
 * from the laid-out systems. Tests that need a squeezed bar, a missing measure or a hidden system
 * alter the spans or systems themselves and call the engraver directly. A corpus test then checks
 * general consistency on real files, and a last one turns ending brackets into line segments.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "notation_core/layout.hpp"
#include "notation_core/placement/bar_contents.hpp"
#include "notation_core/placement/engrave.hpp"
#include "notation_core/spacing.hpp"
#include "notation_core/testing/staff_fixtures.hpp"

namespace staff_engrave_test {

using namespace notation_core;
using namespace notation_core::placement;
using namespace staff_fixtures;
using score_core::timeline::BarSpan;

namespace {

// Staff space in pixels. Expected positions are mostly written as multiples of it, while insets
// such as 6, 10 and 44 are plain pixels that do not scale with it.
constexpr float S = 8.5f;
// Pixel tolerance for positions recomputed here by another sequence of float operations. Values
// the engraver should copy unchanged are compared with EXPECT_EQ instead.
constexpr float EPS = 1e-3f;

// A part laid out and engraved at 480 ticks a quarter, each bar its meter long.
struct Engraved {
    // Kept beside the result so that a test can engrave the same bars again with other systems, as
    // the tie test does.
    std::vector<BarSpan> spans;
    std::vector<EngravedSystem> systems;
    Engraving e;

    // Y of a staff's top line. The staff index counts from 0 here, while notes number their staves
    // from 1. Five lines enclose four spaces, so the next staff starts staff_gap + 4 * S lower.
    float staff_top(std::size_t system, int staff = 0) const {
        const auto& s = systems[system];
        return s.top + s.head + static_cast<float>(staff) * (s.staff_gap + 4.0f * S);
    }
    // Looks a note up by its stable id, not by its index in e.notes, which is what ties and slurs
    // store. The reference points into this object, so the Engraved must outlive it. An unknown id
    // throws, which ends the test as a failure.
    const EngravedNote& note(uint64_t id) const {
        for (const auto& n : e.notes) {
            if (n.note == id) {
                return n;
            }
        }
        throw std::out_of_range("no such note");
    }
};

// Builds the spans by hand from each bar's own meter, so bars of different lengths can follow one
// another; tick carries the running start from bar to bar.
Engraved engrave_part(const Part& part, float width = 1600.0f) {
    Engraved out;
    uint64_t tick = 0;
    for (std::size_t i = 0; i < part.bars.size(); ++i) {
        const auto& a = part.bars[i].attributes;
        // A whole note is 1920 ticks at 480 a quarter: 4/4 gives 1920, and both 3/4 and 6/8 give
        // 1440. The lower bound of 1 keeps a beat type of 0 from dividing by zero.
        const uint64_t ticks = 1920ull * a.beats / std::max<uint8_t>(a.beat_type, 1);
        BarSpan s;
        s.bar_position = i;
        s.measure_index = i;
        s.start_tick = tick;
        s.end_tick = tick + ticks;
        // Ticks over 480 is the length in quarters: 1920/480 = 4 for a 4/4 bar, the value the time
        // map later reports as its length.
        s.length = {ticks, 480};
        tick += ticks;
        out.spans.push_back(s);
    }
    // Layout has to run first, since the engraver reads systems and bar edges from its result.
    // Both calls get the same spans, because a system's bars refer to them by index.
    out.systems = layout::layout_systems(out.spans, 480, &part, width, S);
    out.e = engrave(out.spans, 480, &part, out.systems, S, layout::view_staff_count(&part));
    return out;
}

TEST(StaffEngrave, SystemHeadersPlaceClefKeyAndTime) {
    // Two bars on two systems: the second system repeats clef and key, not the time.
    Measure m = bar();
    m.events = {note(1, 0, 4, {B, 0, 4})};
    Measure m2 = m;
    // The copied bar carries the copied note's id too, and a lookup by id would stop at the first
    // match, so the second note gets its own.
    m2.events[0].stable_note_id = 2;
    m2.new_system = true;
    const Engraved g = engrave_part(part_of({m, m2}));
    ASSERT_EQ(g.systems.size(), 2u);
    ASSERT_EQ(g.e.system_headers.size(), 2u);
    const float l0 = g.systems[1].bars[0].left;
    EXPECT_EQ(g.e.system_headers[1].system, 1u);
    ASSERT_EQ(g.e.system_headers[1].clefs.size(), 1u);
    const auto& clef = g.e.system_headers[1].clefs[0];
    EXPECT_EQ(clef.x, l0 + 6.0f);
    EXPECT_EQ(clef.sign, 0);
    EXPECT_EQ(clef.line, 2);
    EXPECT_EQ(clef.staff_top, g.staff_top(1));
    EXPECT_TRUE(g.e.system_headers[1].key.empty());
    // With clef but neither key nor time signature, content starts 6 px plus 5.29 spaces into the
    // bar. The first system below needs 7.29 spaces, two more for its 4/4.
    EXPECT_NEAR(g.e.bar_time_maps[1].points[0].x, l0 + 6.0f + 5.29f * S, EPS);
    // The first system draws 4/4 1.8 spaces right of the key.
    ASSERT_EQ(g.e.time_signatures.size(), 1u);
    // C major leaves the key empty, so the signature stands 1.8 spaces past where a key would
    // begin: 44 + 6 + (3.25 + 1.8) * 8.5 = 92.925.
    EXPECT_NEAR(g.e.time_signatures[0].x, 44.0f + 6.0f + 3.25f * S + 1.8f * S, EPS);
    EXPECT_EQ(g.e.time_signatures[0].beats, 4);
    EXPECT_NEAR(g.e.bar_time_maps[0].points[0].x, 44.0f + 6.0f + 7.29f * S, EPS);
    EXPECT_TRUE(g.e.system_brackets.empty());

    // A key of two sharps on both staves; a leading forward repeat insets everything.
    Measure grand = bar(1, 2);
    // Two clefs make this a part of two staves, which is what brings in the second set of header
    // glyphs and the system bracket.
    grand.attributes.clefs = {Clef{}, Clef{ClefSign::F, 4, 0}};
    grand.forward_repeat = true;
    const Engraved two = engrave_part(part_of({grand}));
    const auto& header = two.e.system_headers.at(0);
    ASSERT_EQ(header.clefs.size(), 2u);
    // The repeat sign at the barline pushes the clef 14 px further right, and the key follows
    // because its position is measured from the clef.
    const float clef_x = 44.0f + 6.0f + 14.0f;
    EXPECT_EQ(header.clefs[0].x, clef_x);
    EXPECT_EQ(header.clefs[1].sign, 1);
    EXPECT_EQ(header.clefs[1].staff_top, two.staff_top(0, 1));
    // Two sharps on each of two staves, upper staff first, so index 2 is the first sharp of the
    // bass staff. F3 lies two steps above that staff's middle line, hence one space above it.
    ASSERT_EQ(header.key.size(), 4u);
    EXPECT_NEAR(header.key[0].x, clef_x + 3.25f * S, EPS);
    EXPECT_NEAR(header.key[1].x, clef_x + 4.35f * S, EPS);
    EXPECT_NEAR(header.key[2].y, two.staff_top(0, 1) + 2.0f * S - 0.5f * S * 2.0f, EPS); // F3
    ASSERT_EQ(two.e.repeat_marks.size(), 1u);
    // The sign runs from the top line of the upper staff to the bottom line of the lower one, as a
    // single mark across both.
    EXPECT_EQ(two.e.repeat_marks[0],
              (RepeatMark{44.0f, two.staff_top(0), two.staff_top(0, 1) + 4.0f * S,
                          notation_core::RepeatKind::ForwardLeft, 0, 0}));
    EXPECT_GE(two.e.bar_time_maps[0].points[0].x - 44.0f, 24.0f);
    ASSERT_EQ(two.e.system_brackets.size(), 1u);
    // The bracket stands 9 px left of the bar edge and has the same vertical extent as the repeat
    // sign.
    EXPECT_EQ(two.e.system_brackets[0],
              (SystemBracket{0, 44.0f - 9.0f, two.staff_top(0), two.staff_top(0, 1) + 4.0f * S}));
}

TEST(StaffEngrave, ChangesInsideASystem) {
    Measure a = bar(1, 2);
    Measure b = bar(1, -1);
    Measure c = bar(1, -1, 3, 4);
    c.attributes.clefs = {Clef{ClefSign::F, 4, 0}};
    const Engraved g = engrave_part(part_of({a, b, c}));
    ASSERT_EQ(g.systems.size(), 1u);
    // Three bars give two change records: the first bar's attributes belong to the system header,
    // so only bars 1 and 2 appear here.
    ASSERT_EQ(g.e.bar_changes.size(), 2u);
    const auto& key_change = g.e.bar_changes[0];
    EXPECT_EQ(key_change.bar, 1u);
    EXPECT_TRUE(key_change.clefs.empty());
    // Going from two sharps to one flat cancels both sharps first and then draws the flat. The
    // naturals sit where the old sharps were, F5 and C5, not where the new key has its flat.
    ASSERT_EQ(key_change.naturals.size(), 2u);
    ASSERT_EQ(key_change.key.size(), 1u);
    const float top = g.staff_top(0);
    const float left = g.systems[0].bars[1].left;
    EXPECT_EQ(key_change.naturals[0], (KeyAccidentalGlyph{left + 6.0f, top, 0})); // F5
    EXPECT_NEAR(key_change.naturals[1].y, top + 1.5f * S, EPS);                   // C5
    // Naturals and flat share one row at 1.1 spaces each, so the flat begins after two naturals: 2
    // * 1.1 * 8.5 = 18.7 px.
    EXPECT_NEAR(key_change.key[0].x - key_change.naturals[0].x, 2.0f * 1.1f * S, EPS);
    EXPECT_NEAR(key_change.key[0].y, top + 2.0f * S, EPS); // B4
    EXPECT_EQ(key_change.key[0].alter, -1);
    // Content after: naturals, flat and the gap, at least.
    const float attributes = 3.0f * 1.1f * S + 0.8f * S;
    // Three glyphs of 1.1 spaces and a gap of 0.8 come to 34.85 px, and the first column stands 10
    // px beyond that.
    EXPECT_NEAR(g.e.bar_time_maps[1].points[0].x, left + attributes + 10.0f, EPS);

    // A clef change with a time change: the clef takes 0.78 x 3.25 spaces, the time
    // signature follows the attribute width.
    const auto& clef_change = g.e.bar_changes[1];
    EXPECT_EQ(clef_change.bar, 2u);
    ASSERT_EQ(clef_change.clefs.size(), 1u);
    const float left_c = g.systems[0].bars[2].left;
    EXPECT_EQ(clef_change.clefs[0].x, left_c + 6.0f);
    EXPECT_EQ(clef_change.clefs[0].sign, 1);
    // Bar 2 keeps the one flat of bar 1. A new clef alone does not restate the key.
    EXPECT_TRUE(clef_change.naturals.empty());
    EXPECT_TRUE(clef_change.key.empty());
    // 0.78 * 3.25 * 8.5 + 0.8 * 8.5 is about 28.35 px. Both the time signature and the first
    // column below are measured from this width.
    const float clef_width = 0.78f * 3.25f * S + 0.8f * S;
    // One signature for the opening 4/4 and one for the change to 3/4; bar 1 keeps the meter and
    // adds none.
    ASSERT_EQ(g.e.time_signatures.size(), 2u);
    EXPECT_NEAR(g.e.time_signatures[1].x, left_c + 10.0f + clef_width + S, EPS);
    EXPECT_EQ(g.e.time_signatures[1].beats, 3);
    EXPECT_NEAR(g.e.bar_time_maps[2].points[0].x,
                left_c + clef_width + 10.0f + 2.0f * S + 1.24f * S, EPS);

    // At a system start there are no naturals: the header shows the new key alone.
    b.new_system = true;
    // The parts hold copies of the measures, so setting new_system on b leaves the result checked
    // above untouched.
    const Engraved split = engrave_part(part_of({a, b}));
    ASSERT_EQ(split.systems.size(), 2u);
    EXPECT_TRUE(split.e.bar_changes.empty());
    ASSERT_EQ(split.e.system_headers[1].key.size(), 1u);
    EXPECT_EQ(split.e.system_headers[1].key[0].alter, -1);
}

TEST(StaffEngrave, TimeMapsSpreadColumnsByTime) {
    // Four quarters with room: equally spaced.
    Measure m = bar();
    m.events = {note(1, 0, 1, {B, 0, 4}), note(2, 1, 1, {B, 0, 4}), note(3, 2, 1, {B, 0, 4}),
                note(4, 3, 1, {B, 0, 4})};
    const Engraved g = engrave_part(part_of({m}), 800.0f);
    const BarTimeMap& map = g.e.bar_time_maps.at(0);
    // Four note columns plus a closing point at fraction 1, which is pinned to the right barline.
    ASSERT_EQ(map.points.size(), 5u);
    EXPECT_EQ(map.length, 4.0f);
    EXPECT_EQ(map.points.back(), (TimePoint{1.0f, g.systems[0].bars[0].right}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(map.points[i].fraction, 0.25f * static_cast<float>(i));
        // A single voice gets no sideways offset, so a note's column must equal the map's value
        // exactly. Ids start at 1 while points start at 0.
        EXPECT_EQ(g.note(i + 1).column_x, map.x_at(0.25f * static_cast<float>(i)));
    }
    const float step = map.points[1].x - map.points[0].x;
    EXPECT_NEAR(map.points[2].x - map.points[1].x, step, EPS);
    EXPECT_NEAR(map.points[3].x - map.points[2].x, step, EPS);
    // x_at before, between and after the points.
    EXPECT_EQ(map.x_at(-1.0f), map.points[0].x);
    // Between two points x runs linearly: 0.125 is halfway between fractions 0 and 0.25. Outside
    // the range x_at clamps to the first or last point, as the checks around this one show.
    EXPECT_NEAR(map.x_at(0.125f), map.points[0].x + step / 2.0f, EPS);
    EXPECT_EQ(map.x_at(2.0f), map.points.back().x);

    // A bar narrower than its columns is squeezed.
    const Part p = part_of({m});
    // The system is made by hand to fix the bar's edges at 44 and 150 px, whatever width its
    // columns would ask for.
    const auto spans = spans_of(p, 1920);
    EngravedSystem system;
    system.right = 200.0f;
    system.bars = {{44.0f, 0.0f, 150.0f, 100.0f, 0, 0}};
    const std::vector<EngravedSystem> systems{system};
    const Engraving squeezed = engrave(spans, 480, &p, systems, S, 1);
    const auto columns = spacing::measure_columns(m, {}, S);
    const BarTimeMap& tight = squeezed.bar_time_maps[0];
    // Content starts at 44 + 6 + 61.965 = 111.965, which leaves 38.035 px for the columns before
    // the barline at 150.
    const float available = 150.0f - (44.0f + 6.0f + 7.29f * S);
    const float squeeze = available / columns.width;
    ASSERT_LT(squeeze, 1.0f);
    // Squeezed columns are measured back from the right barline: the distance a column has to the
    // end of the content is scaled by the squeeze factor. The header's room is not scaled.
    EXPECT_NEAR(tight.points[3].x, 150.0f - squeeze * (columns.width - columns.columns[3].offset),
                1e-2f);

    // End = start: a length of 1, every note at fraction min(start, 1).
    auto flat = spans;
    // Equal ticks would make the bar's length zero and its fractions a division by zero.
    flat[0].end_tick = flat[0].start_tick;
    const Engraving zero = engrave(flat, 480, &p, systems, S, 1);
    EXPECT_EQ(zero.bar_time_maps[0].length, 1.0f);
    EXPECT_EQ(zero.notes[0].column_x, zero.bar_time_maps[0].x_at(0.0f));
    // The third note starts at quarter 2, so with the length of 1 its fraction is clamped from 2
    // to 1 and it lands on the barline.
    EXPECT_EQ(zero.notes[2].column_x, zero.bar_time_maps[0].x_at(1.0f));
}

TEST(StaffEngrave, EveryBarRecordHasOneMap) {
    const Part p = part_of({bar(), bar()});
    auto spans = spans_of(p, 1920);
    // Adds two records beyond the real bars. The third will name a measure that does not exist,
    // and the fourth copies it and is then left out of the shown system.
    spans.push_back(spans.back());
    spans.back().measure_index = 9; // no such measure
    spans.push_back(spans.back());
    const auto systems = layout::layout_systems(spans, 480, &p, 1600.0f, S);
    // Show the first three bar records only.
    std::vector<EngravedSystem> shown = systems;
    shown[0].bars.resize(3);
    const Engraving e = engrave(spans, 480, &p, shown, S, 1);
    // One map per span, shown or not, so a span's index is also its map's index. Anything that
    // indexes bar_time_maps by bar relies on this.
    ASSERT_EQ(e.bar_time_maps.size(), 4u);
    const auto& missing = shown[0].bars[2];
    // A shown bar without a measure still gets a straight map from its left to its right edge, so
    // times in it can be placed.
    EXPECT_EQ(e.bar_time_maps[2].points,
              (std::vector<TimePoint>{{0.0f, missing.left}, {1.0f, missing.right}}));
    EXPECT_EQ(e.bar_time_maps[2].length, 1.0f);
    // A bar that no system shows has no edges to map to: its map stays in place but is empty, with
    // length 0.
    EXPECT_TRUE(e.bar_time_maps[3].points.empty());
    EXPECT_EQ(e.bar_time_maps[3].length, 0.0f);

    // Without a part: empty headers, two-point maps; two staves still get brackets.
    const Engraving none = engrave(spans, 480, nullptr, systems, S, 2);
    ASSERT_EQ(none.system_headers.size(), systems.size());
    EXPECT_TRUE(none.system_headers[0].clefs.empty());
    // The brackets follow from the staff count passed in, here 2, and not from the part, which is
    // null.
    EXPECT_EQ(none.system_brackets.size(), systems.size());
    EXPECT_TRUE(none.notes.empty() && none.ties.empty() && none.slurs.empty());
    for (const auto& map : none.bar_time_maps) {
        EXPECT_EQ(map.points.size(), 2u);
    }
}

TEST(StaffEngraveDeathTest, SystemBarsComeFromTheBarList) {
    const Part p = part_of({bar()});
    const auto spans = spans_of(p, 1920);
    auto systems = layout::layout_systems(spans, 480, &p, 800.0f, S);
    // Only one span exists, so index 5 points outside the list. The engraver must stop with its
    // message instead of reading past the end; EXPECT_DEATH runs the call in a child process.
    systems[0].bars[0].bar = 5;
    EXPECT_DEATH(engrave(spans, 480, &p, systems, S, 1),
                 "systems are built from the same bar list");
}

TEST(StaffEngrave, StemsSecondsAndVoices) {
    // C5 + D5 with stems down: C5 is displaced to the left.
    Measure m = bar();
    m.events = {note(1, 0, 1, {C, 0, 5}), note(2, 0, 1, {D, 0, 5}), note(3, 1, 1, {E, 0, 4}),
                note(4, 1, 1, {F, 0, 4}), note(5, 2, 1, {B, 0, 4}), note(6, 3, 1, {C, 0, 5}, 1, 3)};
    // The third clef gives the part a third staff, where note 6 lies. Of the six notes only five
    // are engraved.
    m.attributes.clefs = {Clef{}, Clef{ClefSign::F, 4, 0}, Clef{}};
    const Engraved g = engrave_part(part_of({m}));
    const float top = g.staff_top(0);
    const auto& c5 = g.note(1);
    const auto& d5 = g.note(2);
    EXPECT_EQ(d5.stem_up, 0);
    // With the stem down, heads are set from the top note: D5 keeps the column and C5, a second
    // below it, moves 1.18 spaces left.
    EXPECT_EQ(c5.displaced, 1);
    EXPECT_EQ(d5.displaced, 0);
    EXPECT_NEAR(c5.head_x, c5.column_x - 1.18f * S, EPS);
    // The stem stays 0.55 spaces left of the column even though this head was moved; it does not
    // follow head_x.
    EXPECT_NEAR(c5.stem_x, c5.column_x - 0.55f * S, EPS);
    // Steps count from the middle line B4, so C5 is 1. Each step is half a space and y grows
    // downward: top + 2 * S - 0.5 * S.
    EXPECT_EQ(c5.step, 1);
    EXPECT_NEAR(c5.y, top + 2.0f * S - 0.5f * S, EPS);
    // The default stem is 3.2 spaces, 27.2 px, added to y for a stem down and subtracted for a
    // stem up, as E4 shows below.
    EXPECT_NEAR(c5.stem_end, c5.y + 3.2f * S, EPS);
    // E4 + F4 with stems up: the lower head stays left of the upper one, so F4 stands right of
    // the stem.
    const auto& e4 = g.note(3);
    const auto& f4 = g.note(4);
    EXPECT_EQ(e4.stem_up, 1);
    EXPECT_EQ(e4.displaced, 0);
    EXPECT_EQ(f4.displaced, 1);
    EXPECT_NEAR(e4.head_x, e4.column_x, EPS);
    EXPECT_NEAR(f4.head_x, f4.column_x + 1.18f * S, EPS);
    EXPECT_NEAR(e4.stem_end, e4.y - 3.2f * S, EPS);
    // The middle line points down; a third staff is not drawn.
    EXPECT_EQ(g.note(5).stem_up, 0);
    EXPECT_EQ(g.e.notes.size(), 5u);
    EXPECT_EQ(g.note(5).glyph_kind, 0x00000100u);
    // Links entering the system start after its clef.
    ASSERT_FALSE(g.e.system_headers[0].clefs.empty());
    EXPECT_GT(g.note(5).system_left, g.e.system_headers[0].clefs[0].x + 2.6f * S);
    EXPECT_EQ(g.note(5).system_right, g.systems[0].right);

    // Two voices: the lower number up and right, the other down and left.
    Measure two = bar();
    two.events = {note(1, 0, 2, {G, 0, 4}, 2), note(2, 0, 2, {A, 0, 5}, 1),
                  note(3, 2, 2, {B, 0, 4}, 2)};
    const Engraved v = engrave_part(part_of({two}));
    const float x0 = v.e.bar_time_maps[0].x_at(0.0f);
    // The pitches are chosen against the rule for a single voice: A5 alone would point down and G4
    // up. With two voices the voice number decides, and the events' order, voice 2 first, does not
    // matter.
    EXPECT_EQ(v.note(2).stem_up, 1);
    // Each voice moves 0.45 spaces, 3.825 px, from the shared column, so the two end up 7.65 px
    // apart.
    EXPECT_NEAR(v.note(2).column_x, x0 + 0.45f * S, EPS);
    EXPECT_EQ(v.note(1).stem_up, 0);
    EXPECT_NEAR(v.note(1).column_x, x0 - 0.45f * S, EPS);
    // Voice 2 alone is a single voice: its stems follow the notes.
    Measure alone = bar();
    alone.events = {note(1, 0, 2, {G, 0, 4}, 2)};
    const Engraved a = engrave_part(part_of({alone}));
    EXPECT_EQ(a.note(1).stem_up, 1);
    EXPECT_EQ(a.note(1).column_x, a.e.bar_time_maps[0].x_at(0.0f));
}

// In a chord with seconds the lower head of each second stands left of the upper one, whichever
// way the stem goes: heads are set beside the stem walking from the one the stem starts at.
TEST(StaffEngrave, SecondsPutTheLowerHeadLeft) {
    struct Case {
        std::vector<Pitch> chord;
        std::vector<bool> displaced; // per chord note, in order
        bool stem_up;
    };
    // Chords are listed from the bottom up. Stem up on C D E F walks from C: D moves right, E is
    // free again because D has left the column, F moves. Stem down on G A B C walks from the top
    // C: B moves left, A stays, G moves. In E F A the A is a third from F and stays.
    const std::vector<Case> cases = {
        {{{E, 0, 4}, {F, 0, 4}}, {false, true}, true},
        {{{C, 0, 4}, {D, 0, 4}, {E, 0, 4}, {F, 0, 4}}, {false, true, false, true}, true},
        {{{C, 0, 5}, {D, 0, 5}}, {true, false}, false},
        {{{G, 0, 5}, {A, 0, 5}, {B, 0, 5}, {C, 0, 6}}, {true, false, true, false}, false},
        {{{E, 0, 4}, {F, 0, 4}, {A, 0, 4}}, {false, true, false}, true},
    };
    // Must be a reference into the vector, because the trace message gets the case number by
    // subtracting addresses.
    for (const Case& c : cases) {
        Measure m = bar();
        for (size_t i = 0; i < c.chord.size(); ++i) {
            m.events.push_back(note(i + 1, 0, 4, c.chord[i]));
        }
        const Engraved g = engrave_part(part_of({m}));
        for (size_t i = 0; i < c.chord.size(); ++i) {
            const auto& n = g.note(i + 1);
            SCOPED_TRACE(testing::Message() << "case " << (&c - cases.data()) << ", note " << i);
            EXPECT_EQ(n.stem_up, c.stem_up ? 1 : 0);
            EXPECT_EQ(n.displaced, c.displaced[i] ? 1 : 0);
            // A moved head goes to the far side of the stem, right for a stem up and left for a
            // stem down, by the same 1.18 spaces.
            const float side = c.stem_up ? 1.18f * S : -1.18f * S;
            EXPECT_NEAR(n.head_x, n.column_x + (c.displaced[i] ? side : 0.0f), EPS);
        }
    }
}

TEST(StaffEngrave, BeamGroupsFollowTheBeatUnit) {
    // At two divisions a quarter each note of duration 1 is an eighth, and its index serves as its
    // start time. Ids begin at 1.
    const auto eighths = [](uint8_t beats, uint8_t beat_type, int count, Pitch pitch) {
        Measure m = bar(2, 0, beats, beat_type);
        for (int i = 0; i < count; ++i) {
            m.events.push_back(
                note(static_cast<uint64_t>(i + 1), static_cast<uint32_t>(i), 1, pitch));
        }
        return engrave_part(part_of({m}));
    };
    const Engraved four = eighths(4, 4, 4, {B, 0, 4});
    // In 4/4 the group is a quarter, so four eighths give two pairs. In 6/8 it is a dotted
    // quarter, so six eighths give two groups of three, notes 4 to 6 forming the second.
    ASSERT_EQ(four.e.beams.size(), 2u);
    for (const auto& n : four.e.notes) {
        EXPECT_EQ(n.beamed, 1);
    }
    // A beam runs from the stem of its first note to the stem of its last, not from head to head.
    EXPECT_EQ(four.e.beams[0].x0, four.note(1).stem_x);
    EXPECT_EQ(four.e.beams[0].x1, four.note(2).stem_x);
    EXPECT_EQ(four.e.beams[0].count, 1);
    EXPECT_EQ(four.e.beams[0].stems_up, 0);
    const Engraved six = eighths(6, 8, 6, {B, 0, 4});
    ASSERT_EQ(six.e.beams.size(), 2u);
    EXPECT_EQ(six.e.beams[1].x0, six.note(4).stem_x);
    EXPECT_EQ(six.e.beams[1].x1, six.note(6).stem_x);

    // A dotted eighth and a sixteenth share a beam (the sixteenth's second one a hook); a
    // lone eighth chord keeps its flag.
    Measure dotted = bar(4);
    dotted.events = {note(1, 0, 3, {C, 0, 5}),
                     note(2, 3, 1, {C, 0, 5}),
                     note(3, 4, 2, {C, 0, 5}),
                     note(4, 4, 2, {E, 0, 5}),
                     rest(5, 6, 2),
                     note(7, 8, 1, {C, 0, 5}),
                     note(8, 9, 1, {C, 0, 5})};
    const Engraved d = engrave_part(part_of({dotted}));
    // The dotted pair yields two records of one line each, the full beam and the hook. The two
    // sixteenths on beat 3 have both lines over the whole group, so one record with count 2 is
    // enough.
    ASSERT_EQ(d.e.beams.size(), 3u);
    EXPECT_EQ(d.e.beams[0].count, 1);
    EXPECT_EQ(d.e.beams[1].count, 1);
    EXPECT_EQ(d.e.beams[2].count, 2);
    EXPECT_EQ(d.note(1).beamed, 1);
    // Notes 3 and 4 start together and form one column, and a rest fills the remaining half of the
    // beat, so there is no second stem to beam to.
    EXPECT_EQ(d.note(3).beamed, 0);
    // Bits 16 to 23 hold 1 for this flagged eighth; for the quarter note in the stem test they are
    // 0.
    EXPECT_EQ(d.note(3).glyph_kind >> 16 & 0xFF, 1u);

    // Far apart: the slope is clamped to a staff space, and no stem is shorter than 3.2.
    Measure leap = bar(2);
    leap.events = {note(1, 0, 1, {C, 0, 4}), note(2, 1, 1, {C, 0, 5})};
    const Engraved l = engrave_part(part_of({leap}));
    ASSERT_EQ(l.e.beams.size(), 1u);
    const Beam& beam = l.e.beams[0];
    EXPECT_EQ(beam.stems_up, 1);
    // C5 is seven steps, 3.5 spaces, above C4, but the beam rises by one space only. Y grows
    // downward, so rising is negative.
    EXPECT_NEAR(beam.y1 - beam.y0, -S, EPS);
    for (const auto& n : l.e.notes) {
        EXPECT_LE(n.stem_end, n.y - 3.2f * S + EPS);
    }
    // The clamped beam is set by the note nearest to it: C5 keeps exactly 3.2 spaces and C4 gets a
    // longer stem.
    EXPECT_NEAR(l.note(2).stem_end, l.note(2).y - 3.2f * S, EPS);

    // Mixed directions follow the note farthest from the middle line.
    Measure mixed = bar(2);
    mixed.events = {note(1, 0, 1, {E, 0, 4}), note(2, 1, 1, {A, 0, 5})};
    const Engraved x = engrave_part(part_of({mixed}));
    ASSERT_EQ(x.e.beams.size(), 1u);
    // E4 is 4 steps below the middle line and A5 is 6 above it, so A5 wins and the whole group
    // points down.
    EXPECT_EQ(x.e.beams[0].stems_up, 0);
    EXPECT_EQ(x.note(1).stem_up, 0);
    // E4 alone would have its stem up. Turned by the group, its stem must also change to the left
    // side of the head.
    EXPECT_NEAR(x.note(1).stem_x, x.note(1).column_x - 0.55f * S, EPS);
    for (const auto& n : x.e.notes) {
        EXPECT_GE(n.stem_end, n.y + 3.2f * S - EPS);
    }
}

// An eighth triplet on beat 1 (6 divisions a quarter) with the given marks on its notes.
Measure triplet_bar(std::vector<std::vector<score_core::model::TupletMark>> marks) {
    // The marks are read by index for three notes, so the list needs three entries, empty ones
    // included.
    Measure m = bar(6);
    for (uint32_t i = 0; i < 3; ++i) {
        // A plain eighth is 3 of the 6 divisions, a triplet eighth is 2, so the notes start at 0,
        // 2 and 4 and fill one quarter.
        m.events.push_back(note(i + 1, i * 2, 2, {B, 0, 4}));
        // Notations are attached to an event already stored in the measure, so this has to follow
        // the push.
        m.set_notations(m.events.back(), triplet_eighth(marks[i]));
    }
    // A quarter right after the triplet, there to show that the bracket ends before it.
    m.events.push_back(note(4, 6, 6, {B, 0, 4}));
    return m;
}

TEST(StaffEngrave, TupletLabelsBracketsAndStacking) {
    const Engraved g = engrave_part(part_of(
        {triplet_bar({{triplet_mark(TupletType::Start)}, {}, {triplet_mark(TupletType::Stop)}})}));
    ASSERT_EQ(g.e.tuplets.size(), 1u);
    const auto& t = g.e.tuplets[0];
    const auto& map = g.e.bar_time_maps[0];
    EXPECT_EQ(t.label, "3");
    EXPECT_NEAR(t.left, map.x_at(0.0f) - 0.3f * S, EPS);
    // It ends just past its third note (at 4 of the bar's 24 divisions), short of the
    // quarter that follows.
    EXPECT_NEAR(t.right, map.x_at(4.0f / 24.0f) + 0.9f * S, EPS);
    EXPECT_LT(t.right, g.note(4).column_x - 0.5f * S);
    EXPECT_EQ(t.bracket, 1);
    EXPECT_EQ(t.below, 0);
    // Above the highest stem end of its own notes.
    float highest = g.staff_top(0);
    // Only notes starting at division 4 or earlier belong to the triplet. Their B4 stems point
    // down, so the minimum stays at the staff's top line: the bracket does not sink below it.
    for (const auto& n : g.e.notes) {
        if (n.start <= 4) {
            highest = std::min(highest, n.stem_end);
        }
    }
    EXPECT_NEAR(t.y, highest - 0.95f * S, EPS);

    // A triplet that closes its bar ends before the barline.
    Measure closing = bar(6);
    for (uint32_t i = 0; i < 3; ++i) {
        closing.events.push_back(note(i + 1, 18 + i * 2, 2, {B, 0, 4}));
    }
    // Put in front to keep the events in time order. It moves the triplet to indices 1 to 3, so
    // the notations are set only afterwards.
    closing.events.insert(closing.events.begin(), note(4, 0, 18, {B, 0, 4}));
    closing.set_notations(closing.events[1], triplet_eighth({triplet_mark(TupletType::Start)}));
    closing.set_notations(closing.events[2], triplet_eighth({}));
    closing.set_notations(closing.events[3], triplet_eighth({triplet_mark(TupletType::Stop)}));
    const Engraved c = engrave_part(part_of({closing, bar(6)}));
    ASSERT_EQ(c.e.tuplets.size(), 1u);
    // The end is taken from the last note's column plus 0.9 spaces, although no later note in the
    // bar bounds it.
    EXPECT_NEAR(c.e.tuplets[0].right, c.note(3).column_x + 0.9f * S, EPS);
    EXPECT_LT(c.e.tuplets[0].right, c.systems[0].bars[0].right);

    // Both numbers; no number with and without a bracket.
    auto both = triplet_mark(TupletType::Start);
    both.show_number = ShowNumber::Both;
    EXPECT_EQ(engrave_part(part_of({triplet_bar({{both}, {}, {triplet_mark(TupletType::Stop)}})}))
                  .e.tuplets.at(0)
                  .label,
              "3:2");
    auto quiet = triplet_mark(TupletType::Start);
    // Without a number the record remains, with an empty label, because the bracket still has to
    // be drawn. With the bracket off as well nothing is left to draw and the record is dropped.
    quiet.show_number = ShowNumber::None;
    EXPECT_EQ(engrave_part(part_of({triplet_bar({{quiet}, {}, {triplet_mark(TupletType::Stop)}})}))
                  .e.tuplets.at(0)
                  .label,
              "");
    quiet.bracket = false;
    EXPECT_TRUE(
        engrave_part(part_of({triplet_bar({{quiet}, {}, {triplet_mark(TupletType::Stop)}})}))
            .e.tuplets.empty());

    // Two overlapping marks: the inner placed first, the outer 1.95 spaces beyond it.
    for (const Placement side : {Placement::Above, Placement::Below}) {
        // Number 2 stops on the second note and number 1 on the third. The shorter one comes first
        // in the result although number 1 is listed first, so nesting goes by extent and not by
        // number.
        const Engraved n = engrave_part(part_of({triplet_bar(
            {{triplet_mark(TupletType::Start, 1, side), triplet_mark(TupletType::Start, 2, side)},
             {triplet_mark(TupletType::Stop, 2, side)},
             {triplet_mark(TupletType::Stop, 1, side)}})}));
        ASSERT_EQ(n.e.tuplets.size(), 2u);
        const auto& inner = n.e.tuplets[0];
        const auto& outer = n.e.tuplets[1];
        EXPECT_LT(inner.right, outer.right);
        // Stacking leads away from the staff: y becomes smaller above it and larger below it.
        const float d = side == Placement::Above ? -1.95f : 1.95f;
        EXPECT_NEAR(outer.y, inner.y + d * S, EPS);
        EXPECT_EQ(outer.below, side == Placement::Below ? 1 : 0);
    }
}

TEST(StaffEngrave, RestsByValueAndWholeBar) {
    Measure whole = bar(2);
    whole.events = {rest(1, 0, 8)};
    const Engraved w = engrave_part(part_of({whole}));
    ASSERT_EQ(w.e.rests.size(), 1u);
    const auto& r = w.e.rests[0];
    EXPECT_EQ(r.value, 0);
    // A rest that fills the bar is centred between the first column and the right barline, so the
    // header's width does not pull it off centre.
    EXPECT_NEAR(r.x, (w.e.bar_time_maps[0].x_at(0.0f) + w.systems[0].bars[0].right) / 2.0f, EPS);
    EXPECT_NEAR(r.y, w.staff_top(0) + 2.0f * S, EPS);

    // A measure-rest mark beats the written type; "breve" and no written value are not
    // drawn; dots are kept.
    Measure m = bar(2);
    // At two divisions a quarter: a quarter rest marked as a measure rest, a dotted quarter, an
    // eighth to be written as a breve, a note, and in voice 2 a rest of five eighths, a length no
    // single value with dots can write.
    m.events = {rest(1, 0, 2), rest(2, 2, 3), rest(3, 5, 1), note(4, 6, 2, {B, 0, 4}),
                rest(5, 0, 5, 2)};
    Notations measure_rest;
    measure_rest.measure_rest = true;
    measure_rest.written_type = "quarter";
    m.set_notations(m.events[0], measure_rest);
    Notations breve;
    breve.written_type = "breve";
    m.set_notations(m.events[2], breve);
    const Engraved g = engrave_part(part_of({m}));
    ASSERT_EQ(g.e.rests.size(), 2u);
    // The mark gives value 0, the whole rest, despite the written quarter and a duration of only
    // one beat.
    EXPECT_EQ(g.e.rests[0].value, 0);
    EXPECT_EQ(g.e.rests[0].dots, 0);
    EXPECT_EQ(g.e.rests[1].value, 2);
    EXPECT_EQ(g.e.rests[1].dots, 1);
    // An unmarked rest stands at its own start, 2 of 8 divisions, and is not centred.
    EXPECT_EQ(g.e.rests[1].x, g.e.bar_time_maps[0].x_at(0.25f));
}

TEST(StaffEngrave, TiesAcrossSystemsAndSlursByNumber) {
    Measure a = bar();
    a.events = {note(1, 0, 2, {C, 0, 5}), note(2, 2, 2, {C, 0, 5})};
    a.events[1].note->tie_start = true;
    // Each entry is a start flag and a slur number. A stop closes the open slur of its number, and
    // stops and starts on one note are taken in the order listed.
    a.events[0].note->slurs = {{false, 1}, {true, 1}, {true, 2}};
    a.events[1].note->slurs = {{true, 1}};
    Measure b = bar();
    b.events = {note(3, 0, 2, {C, 0, 5}), note(4, 2, 2, {C, 0, 5})};
    b.events[0].note->tie_stop = true;
    b.events[0].note->slurs = {{false, 2}};
    b.events[1].note->slurs = {{false, 1}};
    b.new_system = true;
    const Engraved g = engrave_part(part_of({a, b}));
    ASSERT_EQ(g.systems.size(), 2u);
    ASSERT_EQ(g.e.ties.size(), 1u);
    // Links store positions in e.notes, not note ids, so they have to be resolved through that
    // list.
    const auto& from = g.e.notes[g.e.ties[0].from];
    const auto& to = g.e.notes[g.e.ties[0].to];
    EXPECT_EQ(from.note, 2u);
    EXPECT_EQ(to.note, 3u);
    EXPECT_EQ(from.system, 0u);
    EXPECT_EQ(to.system, 1u);
    // The tie crosses a system break. The first note's right edge and the second note's left edge
    // say where its two halves end and begin.
    EXPECT_EQ(from.system_right, g.systems[0].right);
    EXPECT_GT(to.system_left, g.e.system_headers[1].clefs[0].x + 2.6f * S);
    // The stop on note 1 has no start; number 2 runs 1 -> 3; the second start of number 1
    // (note 2) replaces the first.
    ASSERT_EQ(g.e.slurs.size(), 2u);
    // Slurs are listed in the order they close: number 2 on note 3, then number 1 on note 4.
    EXPECT_EQ(g.e.notes[g.e.slurs[0].from].note, 1u);
    EXPECT_EQ(g.e.notes[g.e.slurs[0].to].note, 3u);
    EXPECT_EQ(g.e.notes[g.e.slurs[1].from].note, 2u);
    EXPECT_EQ(g.e.notes[g.e.slurs[1].to].note, 4u);

    // A note that no system shows gives no link.
    std::vector<EngravedSystem> first_only{g.systems[0]};
    const Part p = part_of({a, b});
    // Notes 3 and 4 lie in the system left out, so the tie and both slurs lose their end and are
    // dropped whole, not kept as halves.
    const Engraving cut = engrave(g.spans, 480, &p, first_only, S, 1);
    EXPECT_TRUE(cut.ties.empty());
    EXPECT_TRUE(cut.slurs.empty());
}

TEST(StaffEngrave, CorpusFilesEngraveConsistently) {
    std::size_t checked = 0;
    for (const auto& file : corpus_files()) {
        const Score score = read_corpus(file);
        // Spans belong to the score and are shared by its parts, while systems and staff count are
        // worked out again for each part.
        const auto spans = score_core::timeline::bar_spans(score, 480);
        const std::string name = file.stem().string();
        for (const Part& part : score.parts) {
            SCOPED_TRACE(name + " " + part.id);
            const auto systems = layout::layout_systems(spans, 480, &part, 1200.0f, S);
            const uint8_t staves = layout::view_staff_count(&part);
            const Engraving e = engrave(spans, 480, &part, systems, S, staves);
            ASSERT_EQ(e.bar_time_maps.size(), spans.size());
            // The braces copy both lists into one sequence, which works because ties and slurs
            // have the same element type.
            for (const auto& links : {e.ties, e.slurs}) {
                for (const auto& l : links) {
                    ASSERT_LT(l.from, e.notes.size());
                    ASSERT_LT(l.to, e.notes.size());
                }
            }
            for (const auto& n : e.notes) {
                ASSERT_LT(n.system, systems.size());
                const auto& bars = systems[n.system].bars;
                // A note carries both its system and its bar; the bar has to be among those of
                // that system, or the note would be drawn on the wrong line.
                EXPECT_TRUE(std::any_of(bars.begin(), bars.end(),
                                        [&](const EngravedBar& b) { return b.bar == n.bar; }));
                EXPECT_FALSE(std::isnan(n.y) || std::isnan(n.head_x) || std::isnan(n.stem_end));
            }
            for (const auto& s : systems) {
                for (const auto& b : s.bars) {
                    // Whatever the bar contains, its map closes exactly on the barline, so
                    // neighbouring bars join without a gap.
                    EXPECT_EQ(e.bar_time_maps[b.bar].points.back(), (TimePoint{1.0f, b.right}));
                }
            }
            if (name == "tuplets_and_ties") {
                ASSERT_EQ(e.tuplets.size(), 1u);
                EXPECT_EQ(e.tuplets[0].label, "3");
                ASSERT_EQ(e.ties.size(), 1u);
                // This tie crosses a barline: its notes lie in consecutive bars.
                EXPECT_EQ(e.notes[e.ties[0].from].bar + 1, e.notes[e.ties[0].to].bar);
                EXPECT_EQ(e.slurs.size(), 1u);
            } else if (name == "repeats_and_voltas") {
                ASSERT_EQ(e.repeat_marks.size(), 2u);
                EXPECT_EQ(e.repeat_marks[0].kind, notation_core::RepeatKind::ForwardLeft);
                EXPECT_EQ(e.repeat_marks[1].kind, notation_core::RepeatKind::Backward);
                ASSERT_EQ(e.endings.size(), 2u);
                EXPECT_EQ(e.endings[0].label, std::vector<uint8_t>{1});
                EXPECT_EQ(e.endings[1].label, std::vector<uint8_t>{2});
                for (const auto& ending : e.endings) {
                    // Both endings lie whole within their system, so neither side is left open.
                    EXPECT_EQ(ending.open_start, 0);
                    EXPECT_EQ(ending.open_end, 0);
                }
                // The first ending closes at the right barline of the bar at index 2.
                EXPECT_EQ(e.endings[0].right, systems[0].bars[2].right);
            } else if (name == "piano_two_staff") {
                EXPECT_EQ(staves, 2);
                EXPECT_EQ(e.system_brackets.size(), systems.size());
                EXPECT_TRUE(std::any_of(e.notes.begin(), e.notes.end(),
                                        [](const EngravedNote& n) { return n.staff == 2; }));
                EXPECT_EQ(e.system_headers[0].clefs.size(), 2u);
            }
            ++checked;
        }
    }
    // Counts parts, not files. Without it an empty or unreadable corpus folder would run no checks
    // and still pass.
    EXPECT_GE(checked, 5u);
}

TEST(StaffEngrave, EndingBracketLinesHookClosedSides) {
    const EndingBracket closed{{1}, 0, 10.0f, 50.0f, 5.0f, 0, 0};
    // The horizontal line comes first, then the left and the right hook. With a space of 10 the
    // hooks reach from y 5 to 20, which is 1.5 spaces.
    EXPECT_EQ(ending_bracket_lines(closed, 10.0f),
              (std::vector<Segment>{{10.0f, 5.0f, 50.0f, 5.0f},
                                    {10.0f, 5.0f, 10.0f, 20.0f},
                                    {50.0f, 5.0f, 50.0f, 20.0f}}));
    // Open on both sides, as for an ending that goes on across a system break: the hooks are left
    // out and only the horizontal line remains.
    const EndingBracket open{{}, 0, 10.0f, 50.0f, 5.0f, 1, 1};
    EXPECT_EQ(ending_bracket_lines(open, 10.0f).size(), 1u);
}

} // namespace

} // namespace staff_engrave_test
