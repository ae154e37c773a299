// Several voices on a staff, as an ensemble part writes them: beam groups, accidentals and
// rests of one voice against the notes of the others, checked on the engraving records.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notation_core/layout.hpp"
#include "notation_core/placement/engrave.hpp"
#include "staff_engraving_audit.hpp"

namespace staff_engrave_several_voices_test {

using namespace notation_core;
using namespace notation_core::placement;
using namespace staff_fixtures;
namespace audit = staff_engraving_audit;

namespace {

constexpr float S = 8.5f;
constexpr float EPS = 1e-3f;

struct Engraved {
    std::vector<score_core::timeline::BarSpan> spans;
    std::vector<EngravedSystem> systems;
    Engraving e;
    audit::Counts counts;

    const EngravedNote& note(uint64_t id) const { return engraved_note(e, id); }
};

Engraved engrave_bar(std::vector<Event> events, bool grand_staff, uint16_t divisions = 2,
                     int8_t fifths = 0, float width = 1600.0f) {
    Attributes a = grand_staff ? Attributes::grand_staff() : Attributes::defaults();
    a.divisions = divisions;
    a.key.fifths = fifths;
    Measure m = Measure::make("1", a);
    m.events = std::move(events);
    const Part part = part_of({m});
    Engraved out;
    out.spans = spans_of(part, 1920);
    out.systems = layout::layout_systems(out.spans, 480, &part, width, S);
    out.e = engrave(out.spans, 480, &part, out.systems, S, layout::view_staff_count(&part));
    out.counts = audit::count_faults(out.e, out.systems, S);
    return out;
}

// Voice `voice` on `staff` from a list of (pitch or rest, eighths), ids from `id` on.
struct Token {
    bool is_rest = false;
    Pitch pitch{};
    uint32_t eighths = 1;
};
Token n(uint8_t step, int8_t alter, int8_t octave, uint32_t eighths) {
    return {false, {step, alter, octave}, eighths};
}
Token r(uint32_t eighths) {
    return {true, {}, eighths};
}
void voice(std::vector<Event>& events, uint64_t id, uint16_t v, uint8_t staff,
           std::vector<Token> tokens) {
    uint32_t t = 0;
    for (const Token& k : tokens) {
        events.push_back(k.is_rest ? rest(id++, t, k.eighths, v, staff)
                                   : note(id++, t, k.eighths, k.pitch, v, staff));
        t += k.eighths;
    }
}

// The first bar of an ensemble part in D major: three voices on each staff of two, with
// eighths beamed in one voice where another has a flagged eighth, a rest and a sharp.
std::vector<Event> six_voices() {
    std::vector<Event> e;
    voice(e, 100, 1, 1, {n(F, 1, 5, 2), n(E, 0, 5, 1), n(D, 0, 5, 1), n(C, 1, 5, 4)});
    voice(e, 200, 2, 1,
          {n(D, 0, 5, 1), n(C, 1, 5, 1), n(B, 0, 4, 1), n(A, 0, 4, 1), n(A, 0, 4, 4)});
    voice(e, 300, 3, 1, {n(A, 0, 4, 2), r(1), n(G, 1, 4, 1), n(A, 0, 4, 4)});
    voice(e, 500, 5, 2, {n(A, 0, 3, 2), n(B, 0, 3, 1), n(C, 1, 4, 1), n(D, 0, 4, 4)});
    voice(e, 600, 6, 2,
          {n(F, 1, 3, 1), n(G, 1, 3, 1), n(A, 0, 3, 1), n(F, 1, 3, 1), n(E, 0, 3, 4)});
    voice(e, 700, 7, 2, {n(D, 0, 3, 2), n(D, 0, 3, 2), n(A, 0, 2, 4)});
    return e;
}

struct Case {
    std::string name;
    std::vector<Event> events;
    bool grand_staff = false;
    int8_t fifths = 0;
};

std::vector<Case> beam_cases() {
    std::vector<Case> cases;
    cases.push_back({"the six-voice ensemble bar", six_voices(), true, 2});
    {
        // Voice 2's eighths beamed where voice 3 has a flagged eighth a step lower.
        std::vector<Event> e;
        voice(e, 1, 1, 1, {n(E, 0, 5, 2), n(D, 0, 5, 1), n(C, 0, 5, 1), n(B, 0, 4, 4)});
        voice(e, 10, 2, 1, {n(B, 0, 4, 1), n(A, 0, 4, 1), n(G, 0, 4, 1), n(F, 0, 4, 1), r(4)});
        voice(e, 20, 3, 1, {n(F, 0, 4, 2), r(1), n(E, 0, 4, 1), n(D, 0, 4, 4)});
        cases.push_back({"three voices, a flagged eighth inside a beam group", e});
    }
    {
        // Four voices on one staff: eighths in the outer voices, quarters inside.
        std::vector<Event> e;
        voice(e, 1, 1, 1, {n(A, 0, 5, 1), n(B, 0, 5, 1), n(C, 0, 6, 1), n(B, 0, 5, 1), r(4)});
        voice(e, 10, 2, 1, {n(E, 0, 5, 2), n(D, 0, 5, 2), r(4)});
        voice(e, 20, 3, 1, {n(A, 0, 4, 2), n(B, 0, 4, 2), r(4)});
        voice(e, 30, 4, 1, {n(E, 0, 4, 1), n(D, 0, 4, 1), n(C, 0, 4, 1), n(D, 0, 4, 1), r(4)});
        cases.push_back({"four voices, eighths outside and quarters inside", e});
    }
    {
        // Two voices: the upper one's beam over a lower voice that climbs into it.
        std::vector<Event> e;
        voice(e, 1, 1, 1, {n(G, 0, 4, 1), n(A, 0, 4, 1), n(G, 0, 4, 1), n(A, 0, 4, 1), r(4)});
        voice(e, 10, 2, 1, {n(E, 0, 4, 2), n(D, 0, 5, 2), r(4)});
        cases.push_back({"a lower voice reaching into the upper voice's beam", e});
    }
    return cases;
}

TEST(StaffEngraveSeveralVoices, BeamGroupsKeepOffOtherVoicesNotes) {
    for (const Case& c : beam_cases()) {
        SCOPED_TRACE(c.name);
        const Engraved g = engrave_bar(c.events, c.grand_staff, 2, c.fifths);
        ASSERT_GT(g.counts.beams, 0u);
        EXPECT_EQ(g.counts.beams_on_other_voices, 0u);
        // A beam never meets another voice's head, stem or flag (checked one by one, so a
        // failure names the note).
        for (const Beam& b : g.e.beams) {
            const uint16_t own = audit::beam_voice(g.e, b, S);
            for (const EngravedNote& other : g.e.notes) {
                if (other.staff != b.staff || other.voice == own) {
                    continue;
                }
                EXPECT_FALSE(audit::beam_meets(b, audit::head_box(other, S), S))
                    << "head of note " << other.note;
                for (const audit::Box& box : audit::stem_and_flag(other, S)) {
                    EXPECT_FALSE(audit::beam_meets(b, box, S)) << "stem or flag of " << other.note;
                }
            }
        }
    }
    // In the ensemble bar the third voice stands right of the first with its stem up: its
    // flagged G sharp stands clear of the first voice's head and of the second voice's beam.
    const Engraved g = engrave_bar(six_voices(), true, 2, 2);
    const EngravedNote& flagged = g.note(302);
    const EngravedNote& first = g.note(102);
    EXPECT_EQ(flagged.stem_up, 1);
    EXPECT_EQ(flagged.beamed, 0);
    EXPECT_GE(flagged.head_x - first.head_x, 2.0f * audit::HEAD_HALF_WIDTH * S - EPS);
    EXPECT_GT(flagged.head_x - audit::HEAD_HALF_WIDTH * S, first.stem_x);
}

std::vector<Case> accidental_cases() {
    std::vector<Case> cases;
    cases.push_back({"the six-voice ensemble bar", six_voices(), true, 2});
    cases.push_back({"a sharp of the upper voice a second over the lower voice",
                     {note(1, 0, 2, {A, 1, 4}, 1), note(2, 0, 2, {G, 0, 4}, 2)}});
    cases.push_back({"a flat of the lower voice a second under the upper voice",
                     {note(1, 0, 2, {B, 0, 4}, 1), note(2, 0, 2, {A, -1, 4}, 2)}});
    cases.push_back(
        {"sharps in three voices at one instant after eighths",
         {note(1, 0, 1, {E, 0, 5}, 1), note(2, 1, 1, {F, 1, 5}, 1), note(3, 0, 1, {C, 0, 5}, 2),
          note(4, 1, 1, {D, 1, 5}, 2), note(5, 0, 1, {A, 0, 4}, 3), note(6, 1, 1, {G, 1, 4}, 3)}});
    cases.push_back({"a natural between two voices' seconds",
                     {note(1, 0, 2, {C, 0, 5}, 1), note(2, 0, 2, {B, -1, 4}, 1),
                      note(3, 0, 2, {A, 0, 4}, 2), note(4, 2, 2, {B, 0, 4}, 2)}});
    return cases;
}

TEST(StaffEngraveSeveralVoices, AccidentalsOfOneInstantShareOneLayoutBeforeTheHeads) {
    for (const Case& c : accidental_cases()) {
        SCOPED_TRACE(c.name);
        // A narrow view: the bar at its least width, where only the spacing makes room.
        const Engraved g = engrave_bar(c.events, c.grand_staff, 2, c.fifths, 200.0f);
        ASSERT_GT(g.counts.accidentals, 0u);
        EXPECT_EQ(g.counts.accidentals_on_heads, 0u);
        const EngravedBar& bar = g.systems.front().bars.front();
        for (const EngravedNote& n : g.e.notes) {
            if (n.has_accidental == 0) {
                continue;
            }
            const float right = n.head_x - audit::head_half_width(n) * S -
                                (audit::ACCIDENTAL_GAP +
                                 audit::ACCIDENTAL_PITCH * static_cast<float>(n.accidental_slot)) *
                                    S -
                                n.accidental_shift;
            const float left = right - audit::accidental_width(n.accidental) * S;
            for (const EngravedNote& m : g.e.notes) {
                if (m.staff != n.staff) {
                    continue;
                }
                // Left of every head starting with it, whatever its voice ...
                if (m.start == n.start) {
                    EXPECT_LE(right, m.head_x - audit::head_half_width(m) * S + EPS)
                        << "note " << n.note << " beside " << m.note;
                }
                // ... and right of every head before it: the spacing made room.
                if (m.start < n.start) {
                    EXPECT_GE(left, m.head_x + audit::head_half_width(m) * S - EPS)
                        << "note " << n.note << " after " << m.note;
                }
            }
            EXPECT_GT(left, bar.left) << "note " << n.note;
        }
    }
}

std::vector<Case> rest_cases() {
    std::vector<Case> cases;
    cases.push_back({"the six-voice ensemble bar", six_voices(), true, 2});
    {
        // The upper staff's second voice rests under the first voice's low beamed eighths.
        std::vector<Event> e;
        voice(e, 1, 1, 1,
              {n(E, 0, 4, 1), n(D, 0, 4, 1), n(C, 0, 4, 1), n(D, 0, 4, 1), n(E, 0, 4, 4)});
        voice(e, 10, 2, 1, {r(2), n(C, 0, 4, 2), n(C, 0, 4, 4)});
        voice(e, 20, 5, 2, {n(C, 0, 3, 8)});
        cases.push_back({"a lower voice's rest under low beamed notes", e, true});
    }
    {
        // The lower staff's first voice rests over the second voice's high notes.
        std::vector<Event> e;
        voice(e, 1, 1, 1, {n(C, 0, 5, 8)});
        voice(e, 10, 5, 2, {r(2), n(C, 0, 4, 2), n(B, 0, 3, 4)});
        voice(e, 20, 6, 2,
              {n(A, 0, 3, 1), n(B, 0, 3, 1), n(C, 0, 4, 1), n(B, 0, 3, 1), n(G, 0, 3, 4)});
        cases.push_back({"an upper voice's rest over high notes of the lower staff", e, true});
    }
    {
        std::vector<Event> e;
        voice(e, 1, 1, 1, {n(D, 0, 5, 4), n(C, 0, 5, 4)});
        voice(e, 10, 2, 1, {n(G, 0, 4, 2), r(2), n(E, 0, 4, 4)});
        cases.push_back({"a rest with room inside the staff", e, true});
    }
    return cases;
}

TEST(StaffEngraveSeveralVoices, RestsStayWithinTheirStaffClearOfOtherVoices) {
    for (const Case& c : rest_cases()) {
        SCOPED_TRACE(c.name);
        const Engraved g = engrave_bar(c.events, c.grand_staff, 2, c.fifths);
        ASSERT_GT(g.counts.rests, 0u);
        EXPECT_EQ(g.counts.rests_between_staves, 0u);
        const EngravedSystem& system = g.systems.front();
        for (const EngravedRest& r : g.e.rests) {
            const RestInk ink = rest_ink(r.value);
            const audit::Box box{r.x - ink.half_width * S, r.y + ink.top * S,
                                 r.x + ink.half_width * S, r.y + ink.bottom * S};
            // Within its staff's reach: never nearer the other staff than two spaces past
            // its own line.
            const float top = system.top + system.head +
                              static_cast<float>(r.staff - 1) * (system.staff_gap + 4.0f * S);
            if (r.staff == 1) {
                EXPECT_LE(box.y1, top + 6.0f * S + EPS);
            } else {
                EXPECT_GE(box.y0, top - 2.0f * S - EPS);
            }
            // Clear of the other voices' heads and beams.
            for (const EngravedNote& m : g.e.notes) {
                if (m.staff == r.staff) {
                    EXPECT_FALSE(audit::boxes_meet(box, audit::head_box(m, S)))
                        << "rest at " << r.x << " meets note " << m.note;
                }
            }
            for (const Beam& b : g.e.beams) {
                if (b.staff == r.staff) {
                    EXPECT_FALSE(audit::beam_meets(b, box, S)) << "rest at " << r.x;
                }
            }
        }
    }
}

} // namespace

} // namespace staff_engrave_several_voices_test
