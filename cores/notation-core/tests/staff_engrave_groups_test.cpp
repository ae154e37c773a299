// Beam groups of mixed values and pickups, rests beside another voice, the room of a lower
// voice, the first bar of a line and the content that holds the last system.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notation_core/layout.hpp"
#include "notation_core/placement/bar_contents.hpp"
#include "notation_core/placement/engrave.hpp"
#include "notation_core/staff_engraving.hpp"
#include "notation_core/testing/staff_fixtures.hpp"

namespace staff_engrave_groups_test {

using namespace notation_core;
using namespace notation_core::placement;
using namespace staff_fixtures;
using score_core::timeline::BarSpan;

namespace staff_groups_test {

// At this staff space the sizes given for 8.5 px apply unscaled: a beam's half thickness is 4.4 /
// 2 = 2.2 px.
constexpr float S = 8.5f;
constexpr float EPS = 1e-3f;
// The distance between two beams, as the painter draws them.
constexpr float BEAM_PITCH = 6.0f * S / 8.5f;

// Written bars of the measures at 480 ticks a quarter: each bar its meter long, an
// implicit bar as long as its content.
std::vector<BarSpan> spans_for(const Part& part) {
    // Unlike spans_of, this follows each bar's own meter, so bars of different lengths can follow
    // one another.
    std::vector<BarSpan> out;
    uint64_t tick = 0;
    for (std::size_t i = 0; i < part.bars.size(); ++i) {
        const Measure& m = part.bars[i];
        // Divisions of 0 count as 1, since the tick count below divides by them.
        const uint64_t divisions = std::max<uint16_t>(m.attributes.divisions, 1);
        const uint64_t length =
            m.implicit ? m.content_end() : Measure::meter_length(m.attributes).quotient;
        // A 4/4 bar of 2 divisions is 8 long and gives 8 * 480 / 2 = 1920 ticks; an implicit bar
        // with three eighths gives 3 * 480 / 2 = 720.
        const uint64_t ticks = length * 480 / divisions;
        BarSpan s;
        s.bar_position = i;
        s.measure_index = i;
        s.start_tick = tick;
        s.end_tick = tick + ticks;
        s.length = {ticks, 480};
        s.number_text = std::to_string(i + 1);
        tick += ticks;
        out.push_back(s);
    }
    return out;
}

// Keeps the inputs of an engraving beside its result, so a test can hold drawn positions against
// the systems they were laid out in.
struct Engraved {
    Part part;
    std::vector<BarSpan> spans;
    std::vector<EngravedSystem> systems;
    Engraving e;

    const EngravedNote& note(uint64_t id) const { return engraved_note(e, id); }
    // Staves count from 0, and each one down adds the gap and its own 4 spaces of height. A system
    // that does not exist throws through at().
    float middle_line(std::size_t system, int staff = 0) const {
        const auto& s = systems.at(system);
        return s.top + s.head + static_cast<float>(staff) * (s.staff_gap + 4.0f * S) + 2.0f * S;
    }
};

// Runs the same steps as build_engraving but with a fixed space and no fitting. The part has to be
// in place first, because spans, systems and engraving are all derived from it.
Engraved engrave_measures(std::vector<Measure> measures, float width = 1600.0f) {
    Engraved out;
    out.part = part_of(std::move(measures));
    out.spans = spans_for(out.part);
    out.systems = layout::layout_systems(out.spans, 480, &out.part, width, S);
    out.e = engrave(out.spans, 480, &out.part, out.systems, S, layout::view_staff_count(&out.part));
    return out;
}

// ---- Beam groups ----

struct Ev {
    // Start and duration are in divisions of the case's bar, so with 4 divisions a duration of 3
    // is a dotted eighth.
    uint64_t id;
    uint32_t start;
    uint32_t duration;
    bool is_rest = false;
};

// A further beam level: over the chords of `from` .. `to`, or a hook at one chord.
enum class Reach { Run, HookLeft, HookRight };
// The primary beam is level 1, so entries begin at 2. A hook names the same chord as from and to.
struct Level {
    uint8_t level;
    uint64_t from;
    uint64_t to;
    Reach reach = Reach::Run;
};

// The levels have to follow the order of the groups, and each from has to be a note of its group:
// the test reads both lists side by side and takes the beams in that order.
struct BeamCase {
    const char* name;
    uint8_t beats;
    uint8_t beat_type;
    uint16_t divisions;
    bool pickup;
    std::vector<Ev> events;
    std::vector<std::vector<uint64_t>> groups; // notes joined by one primary beam
    std::vector<Level> levels;                 // the further beams, in group order
};

// Engraves one bar per case, with every note on the same pitch so that only rhythm decides the
// grouping. It then checks which notes are beamed, where each primary beam starts and ends, and
// where the further levels lie.
TEST(StaffBeamGroups, MixedValuesShareABeamWithinTheirUnit) {
    const BeamCase cases[] = {
        {"dotted eighth and sixteenth",
         4,
         4,
         4,
         false,
         {{1, 0, 3}, {2, 3, 1}, {3, 4, 4}, {4, 8, 8}},
         {{1, 2}},
         {{2, 2, 2, Reach::HookLeft}}},
        {"eighth and two sixteenths",
         4,
         4,
         4,
         false,
         {{1, 0, 2}, {2, 2, 1}, {3, 3, 1}, {4, 4, 12}},
         {{1, 2, 3}},
         {{2, 2, 3}}},
        {"two sixteenths and an eighth",
         4,
         4,
         4,
         false,
         {{1, 0, 1}, {2, 1, 1}, {3, 2, 2}, {4, 4, 12}},
         {{1, 2, 3}},
         {{2, 1, 2}}},
        {"sixteenth and dotted eighth",
         4,
         4,
         4,
         false,
         {{1, 0, 1}, {2, 1, 3}, {3, 4, 12}},
         {{1, 2}},
         {{2, 1, 1, Reach::HookRight}}},
        {"sixteenth, eighth, sixteenth",
         4,
         4,
         4,
         false,
         {{1, 0, 1}, {2, 1, 2}, {3, 3, 1}, {4, 4, 12}},
         {{1, 2, 3}},
         {{2, 1, 1, Reach::HookRight}, {2, 3, 3, Reach::HookLeft}}},
        {"eighth and two thirty-seconds",
         4,
         4,
         8,
         false,
         {{1, 0, 4}, {2, 4, 2}, {3, 6, 1}, {4, 7, 1}, {5, 8, 24}},
         {{1, 2, 3, 4}},
         {{2, 2, 4}, {3, 3, 4}}},
        {"a three-eighth pickup in 4/4 beams its last two",
         4,
         4,
         2,
         true,
         {{1, 0, 1}, {2, 1, 1}, {3, 2, 1}},
         {{2, 3}},
         {}},
        {"the same eighths in a bar that is no pickup beam the first two",
         4,
         4,
         2,
         false,
         {{1, 0, 1}, {2, 1, 1}, {3, 2, 1}},
         {{1, 2}},
         {}},
        {"six eighths in 6/8 stay two groups of three",
         6,
         8,
         2,
         false,
         {{1, 0, 1}, {2, 1, 1}, {3, 2, 1}, {4, 3, 1}, {5, 4, 1}, {6, 5, 1}},
         {{1, 2, 3}, {4, 5, 6}},
         {}},
        {"a rest splits a group",
         4,
         4,
         4,
         false,
         {{1, 0, 1}, {2, 1, 1, true}, {3, 2, 1}, {4, 3, 1}, {5, 4, 12}},
         {{3, 4}},
         {}},
        {"four eighths in 4/4 stay two pairs",
         4,
         4,
         2,
         false,
         {{1, 0, 1}, {2, 1, 1}, {3, 2, 1}, {4, 3, 1}, {5, 4, 4}},
         {{1, 2}, {3, 4}},
         {}},
    };
    for (const BeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        Measure m = bar(c.divisions, 0, c.beats, c.beat_type);
        // An implicit bar is counted as the end of a full one. Three eighths in 4/4 start at 5, 6
        // and 7 of 8 divisions; with quarters of 2 the first falls in the third quarter and the
        // last two share the fourth. In a plain bar they start at 0, 1 and 2, so the first two
        // share one.
        m.implicit = c.pickup;
        for (const Ev& ev : c.events) {
            m.events.push_back(ev.is_rest ? rest(ev.id, ev.start, ev.duration)
                                          : note(ev.id, ev.start, ev.duration, {C, 0, 5}));
        }
        const Engraved g = engrave_measures({m});
        // Each group has one primary beam and each level one more: sixteenth, eighth, sixteenth
        // gives 1 + 2 = 3. The assertion ends the test on a mismatch, since the checks below read
        // the beams by position.
        ASSERT_EQ(g.e.beams.size(), c.groups.size() + c.levels.size());
        for (const Ev& ev : c.events) {
            if (ev.is_rest) {
                continue;
            }
            // A note in no listed group must be unbeamed, such as the single sixteenth before the
            // rest in the split group.
            const bool in_group = std::ranges::any_of(
                c.groups, [&](const auto& group) { return std::ranges::count(group, ev.id) > 0; });
            EXPECT_EQ(g.note(ev.id).beamed, in_group ? 1 : 0) << "note " << ev.id;
        }
        // The engraver pushes each group's primary beam, then its further levels.
        std::size_t next = 0;
        // Runs on across the groups, so each level is checked once, with the group that owns it.
        std::size_t level_index = 0;
        for (const auto& group : c.groups) {
            const Beam& primary = g.e.beams.at(next++);
            EXPECT_NEAR(primary.x0, g.note(group.front()).stem_x, EPS);
            EXPECT_NEAR(primary.x1, g.note(group.back()).stem_x, EPS);
            // The primary beam stands for as many beams as all notes of the group share. A dotted
            // eighth with 1 and a sixteenth with 2 give a count of 1; the sixteenth's second beam
            // is then a level of its own.
            uint8_t fewest = 4;
            for (const uint64_t id : group) {
                fewest = std::min<uint8_t>(fewest, (g.note(id).glyph_kind >> 16) & 0xFF);
                EXPECT_EQ(g.note(id).stem_up, primary.stems_up);
            }
            EXPECT_EQ(primary.count, fewest);
            // The height of the primary beam's line at x. The divisor is at least 1 px, so a beam
            // without width does not divide by zero.
            const auto line = [&](float x) {
                return primary.y0 + (primary.y1 - primary.y0) * (x - primary.x0) /
                                        std::max(primary.x1 - primary.x0, 1.0f);
            };
            // Y grows downwards, so the heads lie on the positive side of the beam when the stems
            // point up.
            const float towards_heads = primary.stems_up != 0 ? 1.0f : -1.0f;
            // Takes levels as long as they start in this group; the first one that belongs to a
            // later group ends the loop.
            while (level_index < c.levels.size() &&
                   std::ranges::count(group, c.levels[level_index].from) > 0) {
                const Level& l = c.levels[level_index++];
                const Beam& b = g.e.beams.at(next++);
                SCOPED_TRACE(testing::Message() << "level " << int{l.level} << " at " << l.from);
                // A further level is pushed as a beam of its own, so a run of thirty-seconds has
                // one at level 2 and another at level 3.
                EXPECT_EQ(b.count, 1);
                const float from = g.note(l.from).stem_x;
                const float to = g.note(l.to).stem_x;
                switch (l.reach) {
                case Reach::Run:
                    EXPECT_NEAR(b.x0, from, EPS);
                    EXPECT_NEAR(b.x1, to, EPS);
                    break;
                case Reach::HookLeft:
                    // A hook is 1.1 spaces long and ends at its note's stem, on the left side
                    // here.
                    EXPECT_NEAR(b.x0, from - 1.1f * S, EPS);
                    EXPECT_NEAR(b.x1, from, EPS);
                    break;
                case Reach::HookRight:
                    EXPECT_NEAR(b.x0, from, EPS);
                    EXPECT_NEAR(b.x1, from + 1.1f * S, EPS);
                    break;
                }
                // On the primary beam's slope, moved towards the heads by its level.
                const float offset = static_cast<float>(l.level - 1) * BEAM_PITCH * towards_heads;
                // Level 3 lies 2 * 6 = 12 px from the primary beam. The line is read at the
                // further beam's own ends, so a sloped group must have parallel beams.
                EXPECT_NEAR(b.y0, line(b.x0) + offset, 1e-2f);
                EXPECT_NEAR(b.y1, line(b.x1) + offset, 1e-2f);
            }
        }
        // A level left over here belongs to no group, or was listed out of order, and would
        // otherwise go unchecked.
        EXPECT_EQ(level_index, c.levels.size());
    }
}

// Tests the grouping by itself, without an engraving. A chord is given as start, duration and
// number of flags, and a run as the index of its first chord and the index after its last.
TEST(StaffBeamGroups, RunsJoinContiguousFlaggedChordsOfOneUnit) {
    // Quarter units of 4 divisions, counted from 0 or from 3 divisions in (a pickup).
    const std::vector<BeamChordSpan> chords = {{0, 3, 1},  {3, 1, 2},  {4, 4, 0}, {8, 2, 1},
                                               {10, 2, 1}, {12, 1, 2}, {14, 1, 2}};
    using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
    // Chords 0 and 1 fill the first quarter and chords 3 and 4 the third. Chord 2 has no flag.
    // Chords 5 and 6 share the fourth quarter, but the first ends at 13 and the next starts at 14,
    // so the gap keeps them apart.
    EXPECT_EQ(beam_runs(chords, 4, 0), (Runs{{0, 2}, {3, 5}}));
    // With 2 added to each start, chords 4 and 5 move to 12 and 14 and fall in one unit of 4.
    // Chords 0 and 1 move to 2 and 5 and are split, as are chords 3 and 4 at 10 and 12.
    EXPECT_EQ(beam_runs(chords, 4, 2), (Runs{{4, 6}}));
    EXPECT_TRUE(beam_runs({}, 4, 0).empty());
    EXPECT_TRUE(beam_runs(chords, 0, 0).empty()); // a unit of 0 counts as 1: every chord apart

    Measure pickup = bar(2);
    pickup.events = {note(1, 0, 1, {C, 0, 5}), note(2, 1, 1, {C, 0, 5}), note(3, 2, 1, {C, 0, 5})};
    EXPECT_EQ(beam_unit_offset(pickup, true), 0u); // not implicit
    pickup.implicit = true;
    EXPECT_EQ(beam_unit_offset(pickup, true), 5u); // 8 divisions of meter, 3 of content
    // With false as the second argument the same implicit bar is counted from 0.
    EXPECT_EQ(beam_unit_offset(pickup, false), 0u);
    Measure full = bar(2);
    // An implicit bar that is full has no missing time: 8 divisions of meter less 8 of content
    // leave an offset of 0.
    full.implicit = true;
    full.events = {note(1, 0, 8, {C, 0, 5})};
    EXPECT_EQ(beam_unit_offset(full, true), 0u);
}

// ---- Rests beside another voice ----

struct RestCase {
    const char* name;
    std::vector<Event> events;
    std::vector<int> sides; // per drawn rest in stored order: -1 up, +1 down, 0 middle line
};

// Checks three things for each rest: it moves by whole spaces to the expected side, it clears the
// heads of the other voices, and one space less would not have been enough.
TEST(StaffRests, ARestOfTwoVoicesClearsTheOtherVoicesHeads) {
    const RestCase cases[] = {
        {"upper rest over a lower whole note",
         {rest(1, 0, 1), note(2, 1, 3, {D, 0, 5}), note(3, 0, 4, {G, 0, 4}, 2)},
         {-1}},
        {"lower rest under an upper note",
         {note(1, 0, 2, {C, 0, 5}), note(2, 2, 2, {C, 0, 5}), rest(3, 0, 2, 2),
          note(4, 2, 2, {G, 0, 4}, 2)},
         {1}},
        {"lower rest under a low upper note goes further down",
         {note(1, 0, 1, {E, 0, 4}), note(2, 1, 3, {E, 0, 4}), rest(3, 0, 1, 2),
          note(4, 1, 3, {C, 0, 4}, 2)},
         {1}},
        {"upper rest over a high lower note goes further up",
         {rest(1, 0, 1), note(2, 1, 3, {C, 0, 6}), note(3, 0, 4, {A, 0, 5}, 2)},
         {-1}},
        {"a whole rest of the second voice under four quarters",
         {note(1, 0, 1, {B, 0, 4}), note(2, 1, 1, {A, 0, 4}), note(3, 2, 1, {B, 0, 4}),
          note(4, 3, 1, {C, 0, 5}), rest(5, 0, 4, 2)},
         {1}},
        {"one voice keeps its rests on the middle line",
         {rest(1, 0, 1), note(2, 1, 1, {B, 0, 4}), rest(3, 2, 2)},
         {0, 0}},
        {"rests in both voices",
         {rest(1, 0, 2), note(2, 2, 2, {D, 0, 5}), rest(3, 0, 2, 2), note(4, 2, 2, {F, 0, 4}, 2)},
         {-1, 1}},
    };
    for (const RestCase& c : cases) {
        SCOPED_TRACE(c.name);
        Measure m = bar();
        m.events = c.events;
        const Engraved g = engrave_measures({m});
        ASSERT_EQ(g.e.rests.size(), c.sides.size());
        const float middle = g.middle_line(0);
        // Drawn rests are matched to the events by order alone, so a case must list its sides in
        // the order of its rests.
        std::size_t k = 0;
        for (const Event& ev : c.events) {
            if (!ev.is_rest()) {
                continue;
            }
            const EngravedRest& r = g.e.rests[k];
            const int side = c.sides[k++];
            // The move in staff spaces, positive downwards, so that multiplying it by side gives a
            // distance that must be positive.
            const float moved = (r.y - middle) / S;
            EXPECT_NEAR(moved, std::round(moved), EPS) << "whole spaces";
            if (side == 0) {
                EXPECT_NEAR(r.y, middle, EPS);
                continue;
            }
            // A rest that gives way to another voice moves at least 2 spaces, even when a smaller
            // move would clear the heads.
            EXPECT_GE(moved * static_cast<float>(side), 2.0f - EPS);
            // A quarter space clear of the other voices' heads in its column (heads that
            // reach into its width), and no further than it must.
            const RestInk ink = rest_ink(r.value);
            // Tells whether a rest at height y is free of the other voices' heads. It takes y as a
            // parameter so that it can judge the drawn place as well as a place one space nearer
            // the middle.
            const auto clears = [&](float y) {
                for (const auto& n : g.e.notes) {
                    // Half a head's width in spaces: 0.59 for a head with a stem, 0.844 for one
                    // without, which is wider.
                    const float head = (n.glyph_kind & 0xFF00u) != 0 ? 0.59f : 0.844f;
                    // Heads of the rest's own voice do not count, nor do those too far to the side
                    // to touch it. The comparison uses drawn positions rather than start times, so
                    // a near head of the next column counts too.
                    if (n.voice == ev.voice ||
                        std::fabs(n.head_x - r.x) >= (ink.half_width + head) * S) {
                        continue;
                    }
                    // An upward rest must have its lowest ink a quarter space above the head's top
                    // edge, and a downward rest its highest ink a quarter space below the bottom
                    // edge. A head reaches half a space either way from its y.
                    const bool clear = side < 0 ? y + (ink.bottom + 0.25f) * S <= n.y - 0.5f * S
                                                : y + (ink.top - 0.25f) * S >= n.y + 0.5f * S;
                    if (!clear) {
                        return false;
                    }
                }
                return true;
            };
            EXPECT_TRUE(clears(r.y));
            const float closer = r.y - static_cast<float>(side) * S;
            // Only places that keep the least move of 2 spaces are tried. A rest 3 spaces up is
            // tested at 2; one that is 2 spaces up has no nearer place allowed.
            if (std::fabs(closer - middle) >= 2.0f * S - EPS) {
                EXPECT_FALSE(clears(closer)) << "one space less would still clear";
            }
        }
    }
}

// ---- The room of a lower voice and the content of the last system ----

// Two voices on a treble staff: quarters on top, low beamed eighths below whose stems
// point down; each bar one step lower.
std::vector<Measure> low_second_voice(std::size_t bars) {
    std::vector<Measure> out;
    uint64_t id = 1;
    for (std::size_t b = 0; b < bars; ++b) {
        // Two divisions to the quarter, so a quarter lasts 2, an eighth 1 and the bar 8.
        Measure m = bar(2);
        for (uint32_t q = 0; q < 4; ++q) {
            m.events.push_back(note(id++, q * 2, 2, {E, 0, 5}));
        }
        // Adding 7 before subtracting keeps the unsigned value from wrapping: the bar with b = 6
        // gives 2 + 7 - 6 = 3, the letter D. The last % 7 keeps the letter within 0 to 6.
        const uint8_t step = static_cast<uint8_t>((C + 7 - b % 7) % 7);
        for (uint32_t e = 0; e < 8; ++e) {
            m.events.push_back(note(id++, e, 1, {e % 2 == 0 ? step : A, 0, 3}, 2));
        }
        out.push_back(std::move(m));
    }
    return out;
}

// A single staff whose notes hang far below it on ledger lines, tied and slurred.
std::vector<Measure> far_below(std::size_t bars) {
    std::vector<Measure> out;
    uint64_t id = 1;
    for (std::size_t b = 0; b < bars; ++b) {
        Measure m = bar(2);
        for (uint32_t e = 0; e < 8; ++e) {
            // On a treble staff F3 lies 3 spaces and C3 4.5 spaces below the bottom line.
            m.events.push_back(note(id++, e, 1, {e % 2 == 0 ? F : C, 0, 3}));
        }
        // Both marks carry the number 1, which joins the first and the last eighth of the bar in
        // one slur.
        m.events[0].note->slurs = {{true, 1}};
        m.events[7].note->slurs = {{false, 1}};
        out.push_back(std::move(m));
    }
    return out;
}

// Two staves, a bass staff whose lower voice has stems down far below.
std::vector<Measure> low_bass_voices(std::size_t bars) {
    std::vector<Measure> out;
    uint64_t id = 1;
    for (std::size_t b = 0; b < bars; ++b) {
        Measure m = bar(2);
        // Two clefs in the attributes, one for each staff: treble for staff 1 and bass for staff
        // 2.
        m.attributes.clefs = {Clef{ClefSign::G, 2, 0}, Clef{ClefSign::F, 4, 0}};
        m.events.push_back(note(id++, 0, 8, {C, 0, 5}, 1, 1));
        for (uint32_t q = 0; q < 4; ++q) {
            m.events.push_back(note(id++, q * 2, 2, {C, 0, 3}, 1, 2));
        }
        for (uint32_t e = 0; e < 8; ++e) {
            m.events.push_back(note(id++, e, 1, {e % 2 == 0 ? E : C, 0, 2}, 2, 2));
        }
        // A rest as long as the bar in a third voice on the lower staff, so that the ink of rests
        // is measured there beside two voices of notes.
        m.events.push_back(rest(id++, 0, 8, 3, 2));
        out.push_back(std::move(m));
    }
    return out;
}

// Each case is built from several bars, enough to fill more than one system at the width the test
// uses.
struct ContentCase {
    const char* name;
    std::vector<Measure> measures;
};

// Finds the lowest ink of the last system from the drawn notes, beams and rests, apart from
// system_ink_bottom, and requires the content to reach at least that far. It also requires that
// stems and beams of every system stay above that system's bottom.
TEST(StaffContent, EveryInkOfTheLastSystemLiesInsideTheContent) {
    const ContentCase cases[] = {
        {"a second voice of low beamed eighths", low_second_voice(9)},
        {"notes on ledger lines far below the staff", far_below(9)},
        {"two staves with a low voice in the bass", low_bass_voices(9)},
    };
    for (const ContentCase& c : cases) {
        // The second zoom shows whether sizes given in pixels are scaled with the staff space; at
        // 1.0 a missing scale would go unnoticed.
        for (const float zoom : {1.0f, 1.5f}) {
            SCOPED_TRACE(testing::Message() << c.name << " at zoom " << zoom);
            const Part part = part_of(c.measures);
            const auto spans = spans_for(part);
            EngravingRequest request;
            request.bars = spans;
            // The request holds a pointer to the part, which therefore has to outlive the call to
            // build_engraving.
            request.part = &part;
            request.view_width = 900.0f;
            request.zoom = zoom;
            const StaffEngraving staff = build_engraving(request);
            // With a single system there would be no next one to run into, and the last would also
            // be the first.
            ASSERT_GE(staff.systems.size(), 2u);
            const float s = staff.space;
            const std::size_t last = staff.systems.size() - 1;
            const auto& systems = staff.systems;
            // Beams and rests know only their bar, so the system is looked up by bar range. The
            // result is systems.size() when no system holds the bar.
            const auto system_of_bar = [&](uint64_t bar) {
                for (std::size_t i = 0; i < systems.size(); ++i) {
                    if (bar >= systems[i].bars.front().bar && bar <= systems[i].bars.back().bar) {
                        return i;
                    }
                }
                return systems.size();
            };
            float lowest = 0.0f;
            for (const auto& n : staff.engraving.notes) {
                // With the stem up its end lies above the head, so the larger value is the head's
                // lower edge; with the stem down it is the stem's end.
                const float bottom = std::max(n.y + 0.5f * s, n.stem_end);
                // The room below a staff counts every stem: none reaches into the next
                // system.
                EXPECT_LE(bottom, systems[n.system].bottom) << "note " << n.note;
                if (n.system == last) {
                    lowest = std::max(lowest, bottom);
                }
            }
            for (const auto& b : staff.engraving.beams) {
                // The lower end of a sloped beam plus half its thickness, 2.2 px at a space of
                // 8.5, scaled to the space in use.
                const float bottom = std::max(b.y0, b.y1) + 2.2f * s / 8.5f;
                EXPECT_LE(bottom, systems[system_of_bar(b.bar)].bottom);
                if (system_of_bar(b.bar) == last) {
                    lowest = std::max(lowest, bottom);
                }
            }
            for (const auto& r : staff.engraving.rests) {
                if (system_of_bar(r.bar) == last) {
                    lowest = std::max(lowest, r.y + rest_ink(r.value).bottom * s);
                }
            }
            // The treble clef's tail hangs 1.632 spaces below the first staff.
            const auto& sys = systems[last];
            lowest = std::max(lowest, sys.top + sys.head + 4.0f * s + 1.632f * s);
            EXPECT_GE(staff.content_height, lowest);
            EXPECT_GE(staff.content_height, system_ink_bottom(staff, last));
            // The upper bound keeps the content from growing without need. The pad is 8 px for a
            // space of 8.5 px, so it stays just under one space at either zoom.
            EXPECT_LE(staff.content_height, system_ink_bottom(staff, last) + s);
        }
    }
}

// One empty bar leaves only the staff and its header as ink, so the content height comes from the
// lower limit and not from the music.
TEST(StaffContent, AShortScoreIsNeverLowerThanTheLeastContent) {
    const Part part = part_of({bar()});
    const auto spans = spans_for(part);
    EngravingRequest request;
    request.bars = spans;
    request.part = &part;
    request.view_width = 900.0f;
    const StaffEngraving staff = build_engraving(request);
    ASSERT_EQ(staff.systems.size(), 1u);
    // Shows that the ink with its pad is really below the limit; without this the equality that
    // follows could hold by chance.
    EXPECT_LT(system_ink_bottom(staff, 0) + 8.0f, MIN_CONTENT_HEIGHT);
    EXPECT_EQ(staff.content_height, MIN_CONTENT_HEIGHT);
    // There is one system, so index 3 is past the end and gives 0.
    EXPECT_EQ(system_ink_bottom(staff, 3), 0.0f);
}

TEST(StaffLayout, ALowerVoiceCountsItsStemsAndBeamsBelowTheStaff) {
    // The lower voice's G4 eighths: stems down, 3.2 spaces under their heads, 1 space above
    // the bottom line, plus the beam's half thickness; alone, its stem would point up.
    Measure m = bar(2);
    m.events = {note(1, 0, 8, {D, 0, 5}), note(2, 0, 1, {G, 0, 4}, 2), note(3, 1, 1, {G, 0, 4}, 2)};
    const Part p = part_of({m});
    // Returns the room needed above and below the staff in pixels, measured outwards from its
    // outer lines.
    const auto [above, below] = layout::staff_extents(&p, 0, 1, S);
    // G4 lies 3 spaces below the top line and the stem adds 3.2; less the staff's 4 spaces that
    // leaves 2.2 * 8.5 = 18.7 px, and half the beam makes it 20.9.
    EXPECT_NEAR(below, (3.0f + 3.2f - 4.0f) * S + 2.2f, EPS);
    EXPECT_GT(above, 0.0f); // the treble clef's top
    // A sloped beam: the room holds the stems as drawn, and at most a space more (the
    // clamped rise) than the lowest plain stem end needs.
    Measure rising = bar(2);
    rising.events = {note(1, 0, 8, {D, 0, 5}), note(2, 0, 1, {C, 0, 4}, 2),
                     note(3, 1, 1, {A, 0, 4}, 2)};
    const Part r = part_of({rising});
    const float room = layout::staff_extents(&r, 0, 1, S).second;
    // The same bar is engraved as well, so the room foreseen by the layout can be compared with
    // the stems really drawn.
    const Engraved drawn = engrave_measures({rising});
    // The staff's top line, 2 spaces above the middle one; the bottom line used below is 4 spaces
    // under it.
    const float top = drawn.middle_line(0) - 2.0f * S;
    for (const auto& n : drawn.e.notes) {
        if (n.voice == 2) {
            EXPECT_EQ(n.stem_up, 0);
            EXPECT_LE(n.stem_end + 2.2f - (top + 4.0f * S), room + EPS);
        }
    }
    const float c4_end = 5.0f * S + 3.2f * S; // from the top line
    // C4 lies 5 spaces below the top line, so its stem ends at 8.2 * 8.5 = 69.7 px. One space for
    // the slope and 2.2 px for the beam, less the staff's 34 px, allow 46.4 px at most.
    EXPECT_LE(room, c4_end + S + 2.2f - 4.0f * S + EPS);
}

// ---- The first bar of a line ----

struct HeaderCase {
    // The key and meter set the width of the header in front of the first bar, which is what
    // varies between the cases.
    const char* name;
    int8_t fifths;
    uint8_t beats;
    uint8_t beat_type;
    bool two_staves;
};

// The clef, key and time signature stand in the first bar of a line. The test checks that they do
// not take their room from its notes, by comparing that bar with the next one, which has the same
// rhythm.
TEST(StaffLayout, TheFirstBarOfALineSpacesItsNotesLikeTheNext) {
    const HeaderCase cases[] = {
        {"4/4 without a key", 0, 4, 4, false},      {"three sharps", 3, 4, 4, false},
        {"five flats in 3/4", -5, 3, 4, false},     {"12/8 with two sharps", 2, 12, 8, false},
        {"two staves, four flats", -4, 4, 4, true},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Measure> measures;
        uint64_t id = 1;
        const uint32_t beats = c.beats;
        // A quarter beat gives 8 / 4 = 2 divisions and an eighth beat 8 / 8 = 1, so a 12/8 bar
        // holds twelve notes of 1.
        const uint32_t beat = 8u / c.beat_type; // in divisions, two to a quarter
        for (int b = 0; b < 8; ++b) {
            Measure m = bar(2, c.fifths, c.beats, c.beat_type);
            if (c.two_staves) {
                // The second clef adds a staff, but the notes all stay on staff 1, so the lower
                // staff is empty.
                m.attributes.clefs = {Clef{ClefSign::G, 2, 0}, Clef{ClefSign::F, 4, 0}};
            }
            for (uint32_t q = 0; q < beats; ++q) {
                m.events.push_back(note(id++, q * beat, beat, {static_cast<uint8_t>(q % 7), 0, 5}));
            }
            measures.push_back(std::move(m));
        }
        const Engraved g = engrave_measures(std::move(measures), 1000.0f);
        ASSERT_GE(g.systems.size(), 1u);
        // The comparison needs two bars on the first line, and the checks below index both.
        ASSERT_GE(g.systems[0].bars.size(), 2u);
        // The room from the first column to the barline.
        const auto room = [&](const EngravedBar& b) {
            // Measuring from the first column leaves the header out. The time maps are indexed by
            // the written bar, not by the place in the system.
            return b.right - g.e.bar_time_maps[b.bar].points.front().x;
        };
        const float first = room(g.systems[0].bars[0]);
        const float second = room(g.systems[0].bars[1]);
        // The first bar may be somewhat wider but hardly narrower: beside a second bar with a room
        // of 200 px it must have between 180 and 300.
        EXPECT_GE(first, 0.9f * second);
        EXPECT_LE(first, 1.5f * second);
    }
}

} // namespace staff_groups_test

} // namespace staff_engrave_groups_test
