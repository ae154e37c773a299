// Slurs, ties, voltas and several voices on a staff, checked on the engraving records.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "notation_core/layout.hpp"
#include "notation_core/placement/bar_contents.hpp"
#include "notation_core/placement/engrave.hpp"
#include "staff_engraving_audit.hpp"

namespace staff_engrave_marks_test {

using namespace notation_core;
using namespace notation_core::placement;
using namespace staff_fixtures;
using staff_engraving_audit::header_right;

namespace {

// The spacing between staff lines, handed to both the layout and the engraver. A staff's four
// spaces are 4 × 8.5 = 34 units high, and the limits below are mostly written as multiples of S.
constexpr float S = 8.5f;
// Slack for float rounding at the limits. It is far smaller than the clearances being checked, so
// it cannot hide a real collision.
constexpr float EPS = 1e-3f;

// Keeps the bar spans and systems beside the engraving made from them, so a test can compare
// engraved positions with the layout's staff positions.
struct Engraved {
    std::vector<score_core::timeline::BarSpan> spans;
    std::vector<EngravedSystem> systems;
    Engraving e;

    const EngravedNote& note(uint64_t id) const { return engraved_note(e, id); }
    // Coordinates grow downward. The first staff lies below the system's top by its head, and each
    // further staff adds one gap and one staff height of 34 units. The system index is not
    // checked, so callers assert the number of systems first where they expect a second one.
    float staff_top(uint64_t system, int staff = 0) const {
        const auto& s = systems[static_cast<std::size_t>(system)];
        return s.top + s.head + static_cast<float>(staff) * (s.staff_gap + 4.0f * S);
    }
};

// Runs the layout and then the engraver on the same spans, tick resolution and staff spacing,
// since the engraver places notes within the systems the layout produced. The part must have at
// least one bar, because the meter is read from the first.
Engraved engrave_part(const Part& part, float width = 1600.0f) {
    Engraved out;
    const auto& a = part.bars.front().attributes;
    // Bar length in ticks at 480 to a quarter: 4/4 gives 1920 × 4 / 4 = 1920 and 3/4 gives 1440.
    // The lower bound of 1 avoids dividing by zero when the beat type is unset.
    out.spans = spans_of(part, 1920ull * a.beats / std::max<uint8_t>(a.beat_type, 1));
    out.systems = layout::layout_systems(out.spans, 480, &part, width, S);
    out.e = engrave(out.spans, 480, &part, out.systems, S, layout::view_staff_count(&part));
    return out;
}

// The second byte of the glyph kind is zero for a head without a stem. The low byte is read
// separately in head_half.
bool has_stem(const EngravedNote& n) {
    return ((n.glyph_kind >> 8) & 0xFFu) != 0;
}

float head_half(const EngravedNote& n) {
    return (has_stem(n) || (n.glyph_kind & 0xFFu) == 0 ? 0.59f : 0.844f) * S;
}

// Heads of different voices on one staff that overlap, and heads that share one place
// without being a unison.
int overlapping_heads(const Engraving& e) {
    int count = 0;
    for (std::size_t i = 0; i < e.notes.size(); ++i) {
        // Starting at i + 1 visits each pair once, so one collision adds one to the count.
        for (std::size_t j = i + 1; j < e.notes.size(); ++j) {
            const EngravedNote& a = e.notes[i];
            const EngravedNote& b = e.notes[j];
            // Heads two or more steps apart cannot touch vertically. Heads of one voice are left
            // out, as are pairs in different bars or on different staves. Onsets are not compared:
            // notes at different times are told apart by their horizontal distance.
            if (a.staff != b.staff || a.voice == b.voice || a.bar != b.bar ||
                std::abs(a.step - b.step) >= 2) {
                continue;
            }
            // A true unison may print as one head, but only if the step, the position and the
            // whole glyph kind agree. A half and a quarter on the same spot still count as an
            // overlap.
            const bool shared = a.step == b.step && std::fabs(a.head_x - b.head_x) < EPS &&
                                a.glyph_kind == b.glyph_kind;
            // Centres closer than the two half widths overlap. Heads that exactly touch are
            // allowed, and EPS keeps rounding from counting them.
            if (!shared && std::fabs(a.head_x - b.head_x) < head_half(a) + head_half(b) - EPS) {
                ++count;
            }
        }
    }
    return count;
}

TEST(StaffEngraveVoices, HeadsOfDifferentVoicesNeverOverlap) {
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // The note arguments run id, onset, duration, pitch and voice, with times in the bar's
    // divisions. The cases cover seconds in both directions, unisons of unlike values, three
    // voices at once and voices whose pitches cross.
    const Case cases[] = {
        {"a lone quarter a second under another voice's half note",
         {note(1, 0, 2, {A, 0, 4}, 1), note(2, 0, 1, {G, 0, 4}, 2)}},
        {"a lone quarter a second over another voice's half note",
         {note(1, 0, 2, {F, 0, 4}, 1), note(2, 0, 1, {G, 0, 4}, 2)}},
        {"a unison of a half and a quarter",
         {note(1, 0, 2, {G, 0, 4}, 1), note(2, 0, 1, {G, 0, 4}, 2)}},
        {"a unison of a whole and a half",
         {note(1, 0, 4, {G, 0, 4}, 1), note(2, 0, 2, {G, 0, 4}, 2)}},
        {"chords a second apart in three voices",
         {note(1, 0, 1, {C, 0, 5}, 1), note(2, 0, 1, {E, 0, 5}, 1), note(3, 0, 1, {B, 0, 4}, 2),
          note(4, 0, 1, {A, 0, 4}, 3)}},
        {"crossed voices", {note(1, 0, 1, {E, 0, 4}, 1), note(2, 0, 1, {F, 0, 4}, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measure m = bar();
        m.events = c.events;
        const Engraved g = engrave_part(part_of({m}));
        // Without this a dropped note would leave nothing to collide, and the zero count below
        // would pass for the wrong reason.
        ASSERT_EQ(g.e.notes.size(), c.events.size());
        EXPECT_EQ(overlapping_heads(g.e), 0);
    }
}

TEST(StaffEngraveVoices, UnisonsShareAHeadWhereTheValuesAllow) {
    struct Case {
        const char* name;
        uint32_t upper;
        uint32_t lower;
        bool shared;
    };
    const Case cases[] = {
        {"two quarters", 1, 1, true},
        {"two halves", 2, 2, true},
        {"a quarter and an eighth (both black)", 2, 1, true},
        {"a half and a quarter", 4, 2, false},
        {"a dotted quarter and a quarter", 3, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two divisions to a quarter, so 3 against 2 in the table is a dotted quarter against a
        // quarter, which must not share a head although both are black.
        Measure m = bar(2);
        m.events = {note(1, 0, c.upper, {G, 0, 4}, 1), note(2, 0, c.lower, {G, 0, 4}, 2)};
        const Engraved g = engrave_part(part_of({m}));
        const EngravedNote& up = g.note(1);
        const EngravedNote& down = g.note(2);
        // Opposed stems let a single head serve both voices, so the directions are checked before
        // the positions.
        EXPECT_EQ(up.stem_up, 1);
        EXPECT_EQ(down.stem_up, 0);
        if (c.shared) {
            EXPECT_NEAR(up.head_x, down.head_x, EPS);
        } else {
            // Heads that may not be shared must stand fully side by side, at least the sum of
            // their half widths apart. Which voice moves aside is left open.
            EXPECT_GE(std::fabs(up.head_x - down.head_x), head_half(up) + head_half(down) - EPS);
        }
    }
}

TEST(StaffEngraveVoices, AccidentalsRestsAndBeamsStandClearOfOtherVoices) {
    // An accidental of the upper voice a second over the lower voice's head.
    Measure sharp = bar();
    sharp.events = {note(1, 0, 1, {A, 1, 4}, 1), note(2, 0, 1, {G, 0, 4}, 2)};
    const Engraved a = engrave_part(part_of({sharp}));
    const EngravedNote& up = a.note(1);
    const EngravedNote& down = a.note(2);
    // The accidental's slot and shift mean something only if one was engraved, so the test stops
    // here otherwise.
    ASSERT_EQ(up.has_accidental, 1);
    // The accidental's right edge, measured leftward from the head's centre: half a head, a small
    // gap, 1.85 S for each slot further out, then any extra shift. In slot 0 with no shift that is
    // 0.82 S, about 7 units.
    const float accidental_right =
        up.head_x - 0.59f * S - (0.23f + 1.85f * up.accidental_slot) * S - up.accidental_shift;
    // The lower head is only a second away, so clearing the accidental's own head is not enough.
    // It must also end left of the other voice's head.
    EXPECT_LE(accidental_right, down.head_x - head_half(down) + EPS);

    // Voice 2's eighths beamed below its heads over voice 3's low notes, and voice 3's rest
    // under voice 2's beam.
    Measure three = bar(2);
    three.events = {note(1, 0, 4, {C, 0, 5}, 1)};
    const Pitch middle[] = {{B, 0, 4}, {A, 0, 4}, {B, 0, 4}, {A, 0, 4}};
    for (uint32_t i = 0; i < 4; ++i) {
        three.events.push_back(note(10 + i, i, 1, middle[i], 2));
    }
    three.events.push_back(note(20, 0, 1, {D, 0, 4}, 3));
    three.events.push_back(rest(21, 1, 1, 3));
    three.events.push_back(note(22, 2, 2, {C, 0, 4}, 3));
    const Engraved b = engrave_part(part_of({three}));
    // The loops below check nothing when there are no beams, so an empty list has to fail here.
    ASSERT_FALSE(b.e.beams.empty());
    for (const Beam& beam : b.e.beams) {
        for (const EngravedNote& n : b.e.notes) {
            // Voice 2 owns the beam and is left out. Notes beyond the beam's ends cannot meet it,
            // and following its line past them would give a meaningless height.
            if (n.voice == 2 || n.head_x < beam.x0 || n.head_x > beam.x1) {
                continue;
            }
            // The fraction of the way along the beam, used to find its height at this head on a
            // sloping beam. The minimum width of 1 keeps a very narrow beam from dividing by zero.
            const float t = (n.head_x - beam.x0) / std::max(beam.x1 - beam.x0, 1.0f);
            const float y = beam.y0 + (beam.y1 - beam.y0) * t;
            // Half a head's height plus 0.26 S, about 6.5 units in all, on either side of the
            // beam's line. The absolute value accepts a head above or below the beam.
            EXPECT_GE(std::fabs(n.y - y), 0.5f * S + 0.26f * S - EPS) << "note " << n.note;
        }
    }
    ASSERT_EQ(b.e.rests.size(), 1u);
    const EngravedRest& r = b.e.rests[0];
    const RestInk ink = rest_ink(r.value);
    for (const Beam& beam : b.e.beams) {
        if (r.x < beam.x0 || r.x > beam.x1) {
            continue;
        }
        const float t = (r.x - beam.x0) / std::max(beam.x1 - beam.x0, 1.0f);
        const float y = beam.y0 + (beam.y1 - beam.y0) * t;
        // The rest's ink extents are offsets from its y in staff spaces. It is clear if its top
        // edge is at or below the beam's line, or its bottom edge at or above it.
        EXPECT_TRUE(r.y + ink.top * S >= y || r.y + ink.bottom * S <= y);
    }
    EXPECT_EQ(overlapping_heads(b.e), 0);
}

// A bar of eighths of one voice over a slur from the first to the last.
Part slurred_eighths(const std::vector<Pitch>& pitches, std::optional<Placement> placement,
                     bool piano = false, uint8_t staff = 1) {
    // Both staves of a piano part share the one measure, so the attributes decide how many staves
    // there are, and each note names its own.
    Attributes attributes = piano ? Attributes::grand_staff() : Attributes::defaults();
    attributes.divisions = 2;
    Measure m = Measure::make("1", attributes);
    uint64_t id = 1;
    for (std::size_t i = 0; i < pitches.size(); ++i) {
        m.events.push_back(note(id++, static_cast<uint32_t>(i), 1, pitches[i], 1, staff));
    }
    // The start and the stop are matched by the slur number 1. Only the start carries a placement.
    // The pitch list needs at least two entries: with one, the stop would overwrite the start on
    // the same note.
    m.events.front().note->slurs = {{true, 1, placement}};
    m.events.back().note->slurs = {{false, 1}};
    if (piano) {
        // A whole note, eight eighths long, on the staff without the slur, so that the other staff
        // is not empty. Voice 5 keeps it out of the checks on the slurred voice 1.
        m.events.push_back(note(id++, 0, 8, {C, 0, 5}, 5, staff == 1 ? 2 : 1));
    }
    return part_of({m});
}

TEST(StaffEngraveSlurs, FlatArcsOnTheFilesSideClearOfTheNotes) {
    struct Case {
        const char* name;
        std::vector<Pitch> pitches;
        std::optional<Placement> placement;
        int side;
        bool piano = false;
        uint8_t staff = 1;
    };
    const Pitch c4{C, 0, 4}, e4{E, 0, 4}, g4{G, 0, 4}, b4{B, 0, 4}, d5{D, 0, 5}, f5{F, 0, 5},
        a5{A, 0, 5}, c6{C, 0, 6}, a3{A, 0, 3}, c3{C, 0, 3}, e3{E, 0, 3}, g3{G, 0, 3};
    // Side −1 is above the notes and 1 below. The cases without a placement expect a slur above.
    const Case cases[] = {
        {"beamed eighths, stems up, a slur above over the beams",
         {c4, e4, g4, e4, c4, e4, g4, c4},
         Placement::Above,
         -1},
        {"the file places a slur below notes with stems down",
         {c6, a5, f5, d5, c6, a5, f5, d5},
         Placement::Below,
         1},
        {"the file places a slur above a low run", {c4, e4, c4, e4}, Placement::Above, -1},
        {"a two-note slur of a wide leap", {c4, c6}, std::nullopt, -1},
        {"a two-note slur of a step", {g4, a5}, std::nullopt, -1},
        {"a long climbing run", {c4, e4, g4, b4, d5, f5, a5, c6}, std::nullopt, -1},
        {"a slur above a piano's lower staff stays out of the upper one",
         {a3, c3, e3, g3, a3, c3, e3, g3},
         Placement::Above,
         -1,
         true,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Engraved g = engrave_part(slurred_eighths(c.pitches, c.placement, c.piano, c.staff));
        ASSERT_EQ(g.e.slurs.size(), 1u);
        const NoteLink& l = g.e.slurs[0];
        EXPECT_EQ(l.side, c.side);
        // Multiplying by the side turns "beyond the notes" into a positive distance whether the
        // slur is above or below, so each check is written once.
        const float d = static_cast<float>(l.side);
        const float span = l.x1 - l.x0;
        ASSERT_GT(span, 0.0f);
        // The arc's greatest distance from its chord, reached halfway along: at t = 0.5 the
        // formula in arc_y gives 1.1 × 2 × 0.25 = 0.55 of the height.
        const float bow = 0.55f * l.height;
        EXPECT_GT(bow, 0.0f);
        // A short slur may bow up to 2.5 S, about 21 units. The quarter of the span takes over
        // only once the slur is longer than 85 units.
        EXPECT_LE(bow, std::max(2.5f * S, span / 4.0f) + EPS);
        // A drawn chord is no steeper than one in two.
        EXPECT_LE(std::fabs(l.y1 - l.y0), 0.5f * span + EPS);
        // Its ends lie beyond their heads, beside them or at their stems.
        for (const uint64_t end : {l.from, l.to}) {
            // A link's ends are indices into the engraving's note list, not note ids.
            const EngravedNote& n = g.e.notes[end];
            const float y = end == l.from ? l.y0 : l.y1;
            EXPECT_GE(d * (y - n.y), 0.5f * S) << "end " << n.note;
        }
        // Beyond every note between its ends: heads and, on its side, stems and beams.
        const auto arc_y = [&](float x) {
            const float t = (x - l.x0) / span;
            return l.y0 + (l.y1 - l.y0) * t +
                   d * 1.1f * l.height * 2.0f * t * (1.0f - t) * (l.x1 - l.x0) / span;
        };
        for (const EngravedNote& n : g.e.notes) {
            // The end notes have their own check above, and the other staff's note in voice 5 is
            // not under this slur.
            if (n.voice != 1 || n.note == g.e.notes[l.from].note ||
                n.note == g.e.notes[l.to].note) {
                continue;
            }
            EXPECT_GT(d * (arc_y(n.head_x) - n.y), 0.5f * S) << "note " << n.note;
            // A stem matters only when it points toward the slur: up under a slur above, down over
            // a slur below. Its tip then reaches further than the head and needs its own
            // clearance.
            if (has_stem(n) && (n.stem_up != 0) == (d < 0.0f)) {
                EXPECT_GT(d * (arc_y(n.stem_x) - n.stem_end), 0.2f * S) << "stem " << n.note;
            }
        }
        if (c.piano && c.staff == 2) {
            // The arc's highest point stays below the upper staff's bottom line.
            float outer = INFINITY;
            for (int i = 0; i <= 10; ++i) {
                // Eleven samples including both ends. The smallest y is the highest point, since y
                // grows downward.
                outer = std::min(outer, arc_y(l.x0 + span * static_cast<float>(i) / 10.0f));
            }
            EXPECT_GT(outer, g.staff_top(0, 0) + 4.0f * S);
        }
    }
}

TEST(StaffEngraveSlurs, TheFilesPlacementAndOrientationAreRead) {
    struct Case {
        const char* attributes;
        std::optional<Placement> placement;
    };
    // The last case gives both attributes in conflict, and placement wins over orientation.
    const Case cases[] = {
        {"", std::nullopt},
        {" placement=\"above\"", Placement::Above},
        {" placement=\"below\"", Placement::Below},
        {" orientation=\"over\"", Placement::Above},
        {" orientation=\"under\"", Placement::Below},
        {" placement=\"below\" orientation=\"over\"", Placement::Below},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The text is put on the slur's start element. Two half notes fill the bar, so the reader
        // and the engraver work on a complete small score.
        const std::string xml =
            std::string("<?xml version=\"1.0\"?><score-partwise version=\"4.0\"><part-list>"
                        "<score-part id=\"P1\"><part-name>P</part-name></score-part></part-list>"
                        "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1"
                        "</divisions></attributes><note><pitch><step>C</step><octave>5</octave>"
                        "</pitch><duration>2</duration><type>half</type><notations><slur "
                        "number=\"1\" type=\"start\"") +
            c.attributes +
            "/></notations></note><note><pitch><step>D</step><octave>5</octave></pitch>"
            "<duration>2</duration><type>half</type><notations><slur number=\"1\" "
            "type=\"stop\"/></notations></note></measure></part></score-partwise>";
        const auto opened = score_core::musicxml::read_score(
            std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
        ASSERT_TRUE(opened.has_value());
        const auto& events = opened->score.parts.at(0).bars.at(0).events;
        ASSERT_EQ(events.size(), 2u);
        ASSERT_EQ(events[0].note->slurs.size(), 1u);
        // Compares optionals, so the case without attributes also requires that no placement is
        // invented by the reader.
        EXPECT_EQ(events[0].note->slurs[0].placement, c.placement);
        const Engraved g = engrave_part(opened->score.parts[0]);
        ASSERT_EQ(g.e.slurs.size(), 1u);
        // Without a placement the engraver is free to choose, so only stated sides are checked.
        if (c.placement) {
            EXPECT_EQ(g.e.slurs[0].side, *c.placement == Placement::Above ? -1 : 1);
        }
    }
}

TEST(StaffEngraveTies, ATiePassesEveryHeadBetweenItsNotes) {
    // Voice 2 holds a tied whole note into the next bar under voice 1's quarter chords that
    // reach down to it; the tie goes below them on voice 2's stem side.
    struct Case {
        const char* name;
        Pitch tied;
        Pitch chord_low;
    };
    const Case cases[] = {
        {"a low tie under chords a third above", {E, 0, 4}, {G, 0, 4}},
        {"a tie under chords a second above", {F, 0, 4}, {G, 0, 4}},
        {"a tie in a middle voice", {B, 0, 4}, {D, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measure a = bar();
        Measure b = bar();
        uint64_t id = 1;
        // The tied pitch must be the same in both bars, with the start flag on the first note and
        // the stop flag on the second.
        a.events.push_back(note(id++, 0, 4, c.tied, 2));
        a.events.back().note->tie_start = true;
        b.events.push_back(note(id++, 0, 4, c.tied, 2));
        b.events.back().note->tie_stop = true;
        for (uint32_t t = 0; t < 4; ++t) {
            a.events.push_back(note(id++, t, 1, c.chord_low, 1));
            a.events.push_back(note(id++, t, 1, {C, 0, 6}, 1));
        }
        // Voice 1 sounds in the second bar too, so the tie has another voice above it at both
        // ends.
        b.events.push_back(note(id++, 0, 4, {C, 0, 6}, 1));
        const Engraved g = engrave_part(part_of({a, b}));
        ASSERT_EQ(g.e.ties.size(), 1u);
        const NoteLink& l = g.e.ties[0];
        EXPECT_EQ(l.side, 1);
        const float span = l.x1 - l.x0;
        for (const EngravedNote& n : g.e.notes) {
            // Only heads strictly between the tie's ends can be crossed. Voice 2 holds just the
            // tied notes themselves.
            if (n.voice != 1 || n.head_x <= l.x0 || n.head_x >= l.x1) {
                continue;
            }
            const float t = (n.head_x - l.x0) / span;
            // The same parabola as for slurs, with the side fixed at 1 as asserted above, so the
            // bow is added downward. At the middle it adds 0.55 of the height.
            const float y = l.y0 + (l.y1 - l.y0) * t + 1.1f * l.height * 2.0f * t * (1.0f - t);
            EXPECT_GT(y, n.y + 0.5f * S) << "note " << n.note;
        }
    }
}

// Two bars of quarters, slurred and tied across a line break into a system in the given key
// and meter.
Part across_a_break(int8_t fifths, uint8_t beats, bool two_staves) {
    // Every note is the same G, so the tie is valid in any key. The slur ends on the second note
    // of the second bar, so the meter needs at least two beats.
    Attributes attributes = two_staves ? Attributes::grand_staff() : Attributes::defaults();
    attributes.key.fifths = fifths;
    attributes.beats = beats;
    Measure a = Measure::make("1", attributes);
    Measure b = Measure::make("2", attributes);
    uint64_t id = 1;
    for (uint32_t t = 0; t < beats; ++t) {
        a.events.push_back(note(id++, t, 1, {G, 0, 4}));
        b.events.push_back(note(id++, t, 1, {G, 0, 4}));
    }
    a.events[0].note->slurs = {{true, 1}};
    b.events[1].note->slurs = {{false, 1}};
    a.events.back().note->tie_start = true;
    b.events[0].note->tie_stop = true;
    // Forces the break, so the test does not depend on whether both bars would fit on one line at
    // the default width.
    b.new_system = true;
    // The new line's time signature shows.
    b.attributes.beats = beats;
    return part_of({a, b});
}

TEST(StaffEngraveLinks, ContinuedSlursAndTiesStartAfterTheHeader) {
    struct Case {
        int8_t fifths;
        uint8_t beats;
        bool two_staves;
    };
    const Case cases[] = {
        {0, 4, false}, {7, 4, false}, {-7, 3, false}, {4, 3, true}, {-2, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fifths) + " " + std::to_string(c.beats));
        const Engraved g = engrave_part(across_a_break(c.fifths, c.beats, c.two_staves));
        ASSERT_EQ(g.systems.size(), 2u);
        ASSERT_EQ(g.e.slurs.size(), 1u);
        ASSERT_EQ(g.e.ties.size(), 1u);
        const float header = header_right(g.e, g.systems, 1, S);
        // The header must reach at least 2 S, 17 units, past the bar's left edge. A header
        // measured as empty would make the comparisons below pass without proving anything.
        EXPECT_GT(header, g.systems[1].bars.front().left + 2.0f * S);
        for (const NoteLink* l : {&g.e.slurs[0], &g.e.ties[0]}) {
            const EngravedNote& to = g.e.notes[l->to];
            EXPECT_EQ(to.system, 1u);
            // The continued part begins at the end note's system_left: not before the header's
            // right edge, yet left of the link's end, so some length remains to draw.
            EXPECT_GE(to.system_left, header);
            EXPECT_LT(to.system_left, l->x1);
        }
        const auto counts = staff_engraving_audit::count_faults(g.e, g.systems, S);
        // The slur and the tie both enter the second line. Counting them first shows that the
        // audit saw them, which gives the zero below its meaning.
        EXPECT_EQ(counts.links_entering, 2u);
        EXPECT_EQ(counts.links_over_header, 0u);
    }
}

TEST(StaffEngraveVoltas, AtALineStartAfterTheHeaderAndOverTheInk) {
    struct Case {
        const char* name;
        int8_t fifths;
        Pitch high;        // the highest note under the bracket
        uint32_t duration; // in eighths: 1 flags, 2 a quarter
    };
    const Case cases[] = {
        {"a plain bar in C", 0, {G, 0, 4}, 2},
        {"a key of five flats", -5, {D, 0, 5}, 2},
        {"eighth flags above the staff", 3, {A, 0, 5}, 1},
        {"notes high over the staff", 0, {E, 0, 6}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attributes attributes = Attributes::defaults();
        attributes.key.fifths = c.fifths;
        attributes.divisions = 2;
        Measure opening = Measure::make("1", attributes);
        // One whole note, eight eighths, keeps the first line occupied, so the volta's bar opens
        // the second system.
        opening.events = {note(1, 0, 8, {C, 0, 5})};
        Measure first = Measure::make("2", attributes);
        first.new_system = true;
        first.endings = {{{1}, EndingLocation::Left, EndingType::Start},
                         {{1}, EndingLocation::Right, EndingType::Stop}};
        uint64_t id = 2;
        // A single note with a flag stands alone: beats of an eighth and an eighth rest.
        for (uint32_t t = 0; t < 8; t += 2) {
            // Steps of two eighths put one note on each beat. The case's high note falls on the
            // second beat, away from the bracket's start, and the other beats take a B in the
            // middle of the staff.
            first.events.push_back(note(id++, t, c.duration, t == 2 ? c.high : Pitch{B, 0, 4}, 1));
            if (c.duration == 1) {
                first.events.push_back(rest(id++, t + 1, 1));
            }
        }
        Measure second = Measure::make("3", attributes);
        second.endings = {{{2}, EndingLocation::Left, EndingType::Start},
                          {{2}, EndingLocation::Right, EndingType::Stop}};
        second.events = {note(id++, 0, 8, {C, 0, 5})};
        const Engraved g = engrave_part(part_of({opening, first, second}));
        ASSERT_EQ(g.systems.size(), 2u);
        ASSERT_EQ(g.e.endings.size(), 2u);
        const EndingBracket& v = g.e.endings[0];
        EXPECT_EQ(v.system, 1u);
        EXPECT_GE(v.left, header_right(g.e, g.systems, 1, S));
        // Below the bar number's row, over the staff by the least rise.
        EXPECT_GE(v.y, g.systems[1].top + 14.0f);
        // At least 2.2 S, 18.7 units, above the staff's top line even when the notes are low.
        // Together with the check above, this bounds the bracket from both sides.
        EXPECT_LE(v.y, g.staff_top(1) - 2.2f * S + EPS);
        // Clear of the ink under it, with room for the label in the hook.
        for (const EngravedNote& n : g.e.notes) {
            if (n.system != 1 || n.head_x < v.left || n.head_x > v.right) {
                continue;
            }
            // Half a head plus 1.9 S of room: the bracket must lie at least 2.4 S, 20.4 units,
            // above the centre of each head under it.
            EXPECT_LE(v.y, n.y - 0.5f * S - 1.9f * S + EPS) << "note " << n.note;
            // Only upward stems reach toward the bracket. A downward stem ends below its head,
            // which is already cleared.
            if (has_stem(n) && n.stem_up != 0) {
                EXPECT_LE(v.y, n.stem_end - 1.9f * S + EPS) << "stem " << n.note;
            }
        }
        const auto lines = ending_bracket_lines(v, S);
        ASSERT_EQ(lines.size(), 3u);
        // The second stroke is the hook, measured from top to bottom, so this relies on the order
        // in which the strokes are returned.
        EXPECT_GE(lines[1].y1 - lines[1].y0, 1.4f * S);
        const auto counts = staff_engraving_audit::count_faults(g.e, g.systems, S);
        // The second ending begins in the middle of the line, so only the first counts as starting
        // one.
        EXPECT_EQ(counts.voltas_at_start, 1u);
        EXPECT_EQ(counts.voltas_over_header, 0u);
    }
}

} // namespace

} // namespace staff_engrave_marks_test
