/*
 * Checks the proofreading pass that turns a score into a list of findings, each pairing a notice
 * with a quick fix or with none. find_issues() brings together the notices the score already
 * carries, the results of bar validation, and its own checks for ties, voices and leaps. The first
 * tests cover merging and the choice of fix, the middle ones take each check in turn, and the last
 * applies the suggested fixes and runs the pass again. Small helpers build the scores, and nearly
 * all bars are 16 units long, so starts and durations can be read against that number.
 */
#include "score_core/validate/proofread.hpp"

#include "score_core/edit/correction.hpp"
#include "score_core/edit/measure_edits.hpp"
#include "score_core/model/score.hpp"
#include "score_core/validate/measures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace proofread_test {

using namespace score_core::model;
using namespace score_core::validate;
using proofread::Finding;
using proofread::QuickFix;

namespace {

// Steps count from A = 0. F, A and B appear as bare 5, 0 and 1 in the table of key() below.
constexpr uint8_t C = 2, D = 3, E = 4, G = 6;

// 4/4 with divisions 4: every bar is 16 long.
Attributes four_four() {
    // The meter comes from defaults(). Only the number of units in a quarter is set here.
    Attributes attributes = Attributes::defaults();
    attributes.divisions = 4;
    return attributes;
}

// The events are stored as given, without sorting or checking, which is what lets the tests build
// empty, overfull and overlapping bars.
Measure bar_with(std::string number, std::vector<Event> events,
                 Attributes attributes = four_four()) {
    Measure bar = Measure::make(std::move(number), attributes);
    bar.events = std::move(events);
    return bar;
}

Score score_of(std::vector<Measure> bars) {
    Score score;
    score.parts = {Part::make("P1", "Clarinet")};
    score.parts[0].bars = std::move(bars);
    // Higher than the ids written by hand in these tests, so an id drawn from this counter during
    // an edit cannot clash with one of them.
    score.next_stable_note_id = 100;
    return score;
}

Event note(uint64_t id, uint32_t start, uint32_t duration, Pitch pitch, uint16_t voice = 1,
           uint8_t staff = 1) {
    return Event::make_note(id, start, duration, voice, staff, pitch);
}

// The event must hold a note, since event.note is used without a test. It is taken by value, so
// the caller's event keeps its own tie flags.
Event tied(Event event, bool start, bool stop) {
    event.note->tie_start = start;
    event.note->tie_stop = stop;
    return event;
}

// Works for keys from 0 up, as a negative remainder would index outside the tables. For 60 the
// remainder is 0 and the octave 60 / 12 - 1 = 4, giving C4. For 70 the remainder is 10, giving
// A#4, never Bb4.
Pitch key(int32_t midi) {
    // Naturals and sharps, enough for the keys used here.
    constexpr uint8_t STEPS[12] = {C, C, D, D, E, 5, 5, G, G, 0, 0, 1};
    constexpr int8_t ALTERS[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    return Pitch{STEPS[midi % 12], ALTERS[midi % 12], static_cast<int8_t>(midi / 12 - 1)};
}

// Keeps the findings whose notice holds the given kind, in their original order and as copies.
// Tests of a single check use it to ignore what the other checks report about the same bars.
template <typename Kind> std::vector<Finding> of_kind(const std::vector<Finding>& findings) {
    std::vector<Finding> selected;
    for (const Finding& finding : findings) {
        // Free-text notices have no kind, so this has to be tested before the variant is read.
        if (finding.notice.kind && std::holds_alternative<Kind>(finding.notice.kind->value)) {
            selected.push_back(finding);
        }
    }
    return selected;
}

} // namespace

TEST(Proofread, CleanScoreHasNoFindings) {
    // In the second bar, voice 2 is complete only through its rest: 12 units of note and 4 of rest
    // reach 16, level with voice 1.
    const Score score =
        score_of({bar_with("1", {note(1, 0, 8, key(60)), note(2, 8, 8, key(64))}),
                  bar_with("2", {note(3, 0, 16, key(67)), note(4, 0, 12, key(55), 2),
                                 Event::make_rest(5, 12, 4, 2, 1)})});
    EXPECT_TRUE(proofread::find_issues(score).empty());
}

TEST(Proofread, MergesNoticesOnceAndAttachesTheirFixes) {
    Score score = score_of({
        bar_with("1", {note(1, 0, 16, key(60))}),
        // Two pairs that overlap: validation reports the bar twice.
        bar_with("2", {note(2, 0, 8, key(60)), note(3, 4, 12, key(62)), note(4, 0, 8, key(48), 2),
                       note(5, 4, 12, key(50), 2)}),
        bar_with("3", {note(6, 0, 8, key(60))}),  // shorter
        bar_with("4", {note(7, 0, 20, key(60))}), // longer
        bar_with("5", {}),                        // no content
        bar_with("6", {note(8, 0, 16, key(60))}),
    });
    const std::vector<ScoreNotice> validation = measures::validate(score);
    // Bar 2 gives entries 0 and 1, one for each overlapping pair. Bars 3, 4 and 5 give entries 2,
    // 3 and 4.
    ASSERT_EQ(validation.size(), 5u);
    // A notice without a bar, and the first validation finding carried by the score itself.
    score.notices = {ScoreNotice::free_text(1, NoticeCategory::MalformedInput, "odd"),
                     validation[2]};

    const std::vector<Finding> findings = proofread::find_issues(score);
    // Two carried notices and five from validation make seven. The second report on bar 2 merges
    // with the first, and entry 2 is already carried by the score, which leaves five. Carried
    // notices come first in the list, followed by the remaining validation notices in bar order.
    ASSERT_EQ(findings.size(), 5u);
    EXPECT_EQ(findings[0].notice, score.notices[0]);
    // A default QuickFix means that there is nothing to offer, here because the notice names no
    // bar.
    EXPECT_EQ(findings[0].fix, QuickFix{});
    EXPECT_EQ(findings[1].notice, validation[2]); // at the place of the first
    EXPECT_EQ(findings[1].fix, (QuickFix{QuickFix::FixBar{0, 2}}));
    EXPECT_EQ(findings[2].notice, validation[0]);
    // Overlapping notes are offered a split into voices, while the short, long and empty bars get
    // FixBar. Indices count from zero, so bar "2" is 1.
    EXPECT_EQ(findings[2].fix, (QuickFix{QuickFix::SeparateVoices{0, 1}}));
    EXPECT_EQ(findings[3].fix, (QuickFix{QuickFix::FixBar{0, 3}}));
    EXPECT_EQ(findings[4].fix, (QuickFix{QuickFix::FixBar{0, 4}}));
}

// Feeds single notices through find_issues() to pin how the fix is chosen.
TEST(Proofread, FixRuleFollowsTheKindAndLocation) {
    struct Case {
        std::string name;
        ScoreNotice notice;
        QuickFix expected;
    };
    // Fills in the whole location. Passing {} leaves that part of it unknown.
    const auto at = [](ScoreNotice notice, std::optional<uint64_t> part,
                       std::optional<uint64_t> measure, std::optional<uint64_t> id) {
        notice.part = part;
        notice.measure = measure;
        notice.note = id;
        return notice;
    };
    // Severity and category are the same for each kind built here, so differences in the fix must
    // come from the kind and the location.
    const auto make = [](ScoreNoticeKind::Value value) {
        return ScoreNotice::make(1, NoticeCategory::MeasureDuration, ScoreNoticeKind{value});
    };
    const auto meter = [&](ScoreNoticeKind::Mismatch how) {
        return make(ScoreNoticeKind::MeterMismatch{"1", 4, 4, how});
    };
    using Jump = ScoreNoticeKind::OctaveJump;
    // A missing part counts as part 0, but a missing bar means no fix, and ties and jumps need a
    // note id. A pickup is left alone, since it is meant to be short. An octave shift runs against
    // the jump's direction. For -128 the opposite, 128, does not fit in int8_t, so 127 is
    // expected.
    const std::vector<Case> cases{
        {"pickup", at(meter(ScoreNoticeKind::Mismatch::Pickup), 0, 0, {}), {}},
        {"shorter without part",
         at(meter(ScoreNoticeKind::Mismatch::Shorter), {}, 3, {}),
         {QuickFix::FixBar{0, 3}}},
        {"longer",
         at(meter(ScoreNoticeKind::Mismatch::Longer), 2, 5, {}),
         {QuickFix::FixBar{2, 5}}},
        {"no bar", at(meter(ScoreNoticeKind::Mismatch::Longer), 2, {}, {}), {}},
        {"voice ends early",
         at(make(ScoreNoticeKind::VoiceEndsEarly{"1", 2}), 1, 1, {}),
         {QuickFix::FixBar{1, 1}}},
        {"tie with note",
         at(make(ScoreNoticeKind::UnmatchedTie{"1", Pitch{}}), 0, 0, 9),
         {QuickFix::ToggleTie{9}}},
        {"tie without note", at(make(ScoreNoticeKind::UnmatchedTie{"1", Pitch{}}), 0, 0, {}), {}},
        {"jump above", at(make(Jump{"1", Pitch{}, 1}), 0, 0, 4), {QuickFix::ShiftOctave{4, -1}}},
        {"jump below", at(make(Jump{"1", Pitch{}, -1}), 0, 0, 4), {QuickFix::ShiftOctave{4, 1}}},
        {"jump far below",
         at(make(Jump{"1", Pitch{}, -128}), 0, 0, 4),
         {QuickFix::ShiftOctave{4, 127}}},
        {"jump without note", at(make(Jump{"1", Pitch{}, 1}), 0, 0, {}), {}},
        {"kind without fix", at(make(ScoreNoticeKind::FaintRest{}), 0, 0, {}), {}},
        {"free text", at(ScoreNotice::free_text(1, 3, "x"), 0, 0, {}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No parts are set, so the given notice is the only source of a finding. It also shows
        // that the indices in a fix are copied from the notice without being looked up in the
        // score.
        Score score;
        score.notices = {c.notice};
        const std::vector<Finding> findings = proofread::find_issues(score);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].fix, c.expected);
    }
}

TEST(ProofreadTies, MatchesOnlyAStoppedNoteOfTheSamePitchWhereTheTieEnds) {
    struct Case {
        std::string name;
        std::vector<Measure> bars;
        bool reported;
    };
    const Pitch c4 = key(60);
    // A partner needs the same pitch and voice, a tie stop, and a start where the tied note ends.
    // A note ending at 16 is matched against the start of the next bar. A bar that is short as a
    // whole ends where its content does: notes at 0 and 4, each 4 long, end at 8, so a tie ending
    // at 8 also looks into the next bar. If another voice reaches 16, or a later note follows, the
    // tie ends inside the bar and a partner in the next bar does not count.
    const std::vector<Case> cases{
        {"partner in the bar",
         {bar_with("1",
                   {tied(note(1, 0, 8, c4), true, false), tied(note(2, 8, 8, c4), false, true)})},
         false},
        {"partner without tie stop",
         {bar_with("1", {tied(note(1, 0, 8, c4), true, false), note(2, 8, 8, c4)})},
         true},
        {"partner in another octave",
         {bar_with("1", {tied(note(1, 0, 8, c4), true, false),
                         tied(note(2, 8, 8, key(72)), false, true)})},
         true},
        {"partner in another voice",
         {bar_with(
             "1", {tied(note(1, 0, 8, c4), true, false), tied(note(2, 8, 8, c4, 2), false, true)})},
         true},
        {"across the barline",
         {bar_with("1", {note(1, 0, 12, key(62)), tied(note(2, 12, 4, c4), true, false)}),
          bar_with("2", {tied(note(3, 0, 16, c4), false, true)})},
         false},
        {"out of the part's last bar",
         {bar_with("1", {note(1, 0, 12, key(62)), tied(note(2, 12, 4, c4), true, false)})},
         true},
        // Another voice fills the bar: the tied note ends inside it.
        {"ends inside its bar, partner in the next",
         {bar_with("1", {note(1, 0, 8, key(62)), tied(note(2, 8, 4, c4), true, false),
                         note(4, 0, 16, key(50), 2)}),
          bar_with("2", {tied(note(3, 0, 16, c4), false, true)})},
         true},
        {"out of a pickup into the first full bar",
         {bar_with("1", {tied(note(1, 0, 4, c4), true, false)}),
          bar_with("2", {tied(note(2, 0, 8, c4), false, true), note(3, 8, 8, key(62))})},
         false},
        {"out of a pickup of two notes",
         {bar_with("1", {note(1, 0, 4, key(62)), tied(note(2, 4, 4, c4), true, false)}),
          bar_with("2", {tied(note(3, 0, 16, c4), false, true)})},
         false},
        {"out of a pickup, ending before the pickup does",
         {bar_with("1", {tied(note(1, 0, 4, c4), true, false), note(2, 4, 4, key(62))}),
          bar_with("2", {tied(note(3, 0, 16, c4), false, true)})},
         true},
        {"into a pickup after a full bar",
         {bar_with("1", {note(1, 0, 12, key(62)), tied(note(2, 12, 4, c4), true, false)}),
          bar_with("2", {tied(note(3, 0, 4, c4), false, true)})},
         false},
        {"into a pickup from the short bar before it",
         {bar_with("1", {note(1, 0, 4, key(62)), tied(note(2, 4, 4, c4), true, false)}),
          bar_with("2", {tied(note(3, 0, 4, c4), false, true)})},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some of these bars are short on purpose and can raise other notices, so only the tie
        // findings are counted.
        const auto ties =
            of_kind<ScoreNoticeKind::UnmatchedTie>(proofread::find_issues(score_of(c.bars)));
        ASSERT_EQ(ties.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            const ScoreNotice& notice = ties[0].notice;
            EXPECT_EQ(notice.message, "tie on C4 in bar 1 has no matching following note");
            EXPECT_EQ(notice.severity, 1);
            EXPECT_EQ(notice.category, NoticeCategory::MeasureDuration);
            // The location is the bar's index, 0, while the message prints its number, "1".
            EXPECT_EQ(notice.measure, std::optional<uint64_t>(0));
            // The tied note is id 1 in some cases and 2 in others, so the expected fix is built
            // from the id in the notice.
            const uint64_t id = *notice.note;
            EXPECT_EQ(ties[0].fix, (QuickFix{QuickFix::ToggleTie{id}}));
        }
    }
}

TEST(ProofreadVoices, ReportsAVoiceEndingBeforeAFilledVoiceOfItsStaff) {
    struct Case {
        std::string name;
        std::vector<Event> events;
        bool implicit;
        size_t expected;
        // Only read when a finding is expected. Most cases are about voice 2, and the last row
        // overrides it with 1.
        uint16_t voice = 2; // the voice the finding names
    };
    const Event rest_v2_12 = Event::make_rest(3, 12, 4, 2, 1);
    // A voice ends early when it starts at 0 and stops before 16 while another voice on its staff
    // ends at exactly 16. A voice running to 20 does not count as filled, so nothing is reported
    // beside it. The end of a voice is taken across both staves: 0 to 8 on staff 1 and 8 to 16 on
    // staff 2 is complete, but stopping at 12 on staff 2 is early.
    const std::vector<Case> cases{
        {"voice 2 ends at 12", {note(1, 0, 16, key(60)), note(2, 0, 12, key(55), 2)}, false, 1},
        {"voice 2 filled by its rest",
         {note(1, 0, 16, key(60)), note(2, 0, 12, key(55), 2), rest_v2_12},
         false,
         0},
        {"on different staves", {note(1, 0, 16, key(60)), note(2, 0, 12, key(55), 2, 2)}, false, 0},
        {"implicit bar", {note(1, 0, 16, key(60)), note(2, 0, 12, key(55), 2)}, true, 0},
        {"overfull voice", {note(1, 0, 20, key(60)), note(2, 0, 12, key(55), 2)}, false, 0},
        {"one voice", {note(1, 0, 12, key(60))}, false, 0},
        // A voice entering partway is a passing voice: its silent beats are left unwritten.
        {"voice 2 enters on beat 2 and leaves",
         {note(1, 0, 16, key(60)), note(2, 4, 4, key(55), 2), note(3, 8, 4, key(53), 2)},
         false,
         0},
        // A voice crossing to the other staff fills the bar there.
        {"voice 2 ends on the other staff",
         {note(1, 0, 16, key(60)), note(2, 0, 8, key(55), 2, 1), note(3, 8, 8, key(48), 2, 2)},
         false,
         0},
        {"voice 2 crosses staves and ends early",
         {note(1, 0, 16, key(60)), note(2, 0, 8, key(55), 2, 1), note(3, 8, 4, key(48), 2, 2)},
         false,
         1},
        // Several voices ending early in one bar make one finding, for the first of them.
        {"voices 2 and 3 end early",
         {note(1, 0, 16, key(60)), note(2, 0, 12, key(55), 2), note(3, 0, 8, key(52), 3),
          note(4, 8, 2, key(50), 3)},
         false,
         1},
        {"voice 1 ends early beside a filled voice 2",
         {note(1, 0, 8, key(60)), note(2, 0, 16, key(55), 2)},
         false,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The grand staff gives staff 2 a place in the bar. These attributes replace the helper's
        // default, so the divisions must be set again for a bar to be 16 units long.
        Measure bar = bar_with("7", c.events, Attributes::grand_staff());
        bar.attributes.divisions = 4;
        bar.implicit = c.implicit;
        const auto voices =
            of_kind<ScoreNoticeKind::VoiceEndsEarly>(proofread::find_issues(score_of({bar})));
        ASSERT_EQ(voices.size(), c.expected);
        if (c.expected == 1) {
            EXPECT_EQ(voices[0].notice.message,
                      "voice " + std::to_string(c.voice) + " in bar 7 ends early");
            // The finding concerns silence that is not written, so it points at the bar and at no
            // single note. The fix therefore needs only the part and bar indices.
            EXPECT_EQ(voices[0].notice.note, std::nullopt);
            EXPECT_EQ(voices[0].fix, (QuickFix{QuickFix::FixBar{0, 0}}));
        }
    }
}

TEST(ProofreadLeaps, ReportsAMiddleNoteFarFromTwoCloseNeighbours) {
    struct Case {
        std::string name;
        int32_t previous, middle, next;
        int8_t direction; // 0: not reported
    };
    // The middle note must lie at least 15 semitones from both neighbours, on the same side of
    // them, while the neighbours are close together. For 60, 75, 60 the distance is 15 and is
    // reported, but 74 gives 14 and is not. Neighbours 2 semitones apart count as close, and 9
    // apart do not. In the last row the middle note is 20 from each, but one neighbour is below it
    // and the other above.
    const std::vector<Case> cases{
        {"far above", 60, 84, 62, 1},         {"far below", 72, 50, 70, -1},
        {"neighbours apart", 60, 84, 69, 0},  {"fourteen semitones", 60, 74, 60, 0},
        {"fifteen semitones", 60, 75, 60, 1}, {"between its neighbours", 40, 60, 80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rest between the notes leaves them neighbours.
        const Score score = score_of(
            {bar_with("1", {note(1, 0, 4, key(c.previous)), Event::make_rest(9, 4, 4, 1, 1),
                            note(3, 12, 4, key(c.next)), note(2, 8, 4, key(c.middle))})});
        const auto leaps = of_kind<ScoreNoticeKind::OctaveJump>(proofread::find_issues(score));
        ASSERT_EQ(leaps.size(), c.direction == 0 ? 0u : 1u);
        if (c.direction != 0) {
            const ScoreNotice& notice = leaps[0].notice;
            EXPECT_EQ(notice.message,
                      key(c.middle).spelled_name() + " in bar 1 jumps sharply from its neighbors");
            EXPECT_EQ(notice.severity, 0);
            EXPECT_EQ(notice.category, NoticeCategory::PitchOutOfRange);
            // The finding names the middle note, id 2, and not the neighbours it is measured
            // against.
            EXPECT_EQ(notice.note, std::optional<uint64_t>(2));
            EXPECT_EQ(std::get<ScoreNoticeKind::OctaveJump>(notice.kind->value).direction,
                      c.direction);
            // The shift goes against the leap: a note far above its neighbours is moved down an
            // octave, one far below is moved up.
            EXPECT_EQ(leaps[0].fix,
                      (QuickFix{QuickFix::ShiftOctave{2, static_cast<int8_t>(-c.direction)}}));
        }
    }
}

TEST(ProofreadLeaps, SkipsChordsShortVoicesAndUnplayableKeys) {
    // Builds a one-bar score from the events and returns only the number of leap findings.
    const auto leaps_in = [](std::vector<Event> events) {
        return of_kind<ScoreNoticeKind::OctaveJump>(
                   proofread::find_issues(score_of({bar_with("1", std::move(events))})))
            .size();
    };
    // The middle note sounds with a neighbour.
    EXPECT_EQ(leaps_in({note(1, 0, 4, key(60)), note(2, 4, 4, key(84)), note(4, 4, 4, key(62)),
                        note(3, 8, 8, key(62))}),
              0u);
    // The second note has nothing after it, and a leap needs a neighbour on both sides.
    EXPECT_EQ(leaps_in({note(1, 0, 8, key(60)), note(2, 8, 8, key(84))}), 0u);
    // C in octave 12 would be key 12 * 13 = 156, past the MIDI limit of 127. It is skipped
    // although it lies far from both neighbours.
    EXPECT_EQ(
        leaps_in({note(1, 0, 4, key(60)), note(2, 4, 4, Pitch{C, 0, 12}), note(3, 8, 8, key(62))}),
        0u);
    // Voices are checked apart: the leap is in voice 2 only.
    EXPECT_EQ(leaps_in({note(1, 0, 4, key(60), 2), note(5, 0, 16, key(84)),
                        note(2, 4, 4, key(84), 2), note(3, 8, 8, key(62), 2)}),
              1u);
}

TEST(Proofread, ApplyingTheFixOfAShortBarClearsItsFinding) {
    // Voice 1 of bar 2 stops at 8 while voice 2 fills the bar to 16, so the problem is a voice
    // ending early and not a bar of the wrong length.
    Score score = score_of({bar_with("1", {note(1, 0, 16, key(60))}),
                            bar_with("2", {note(2, 0, 8, key(60)), note(3, 0, 16, key(64), 2)}),
                            bar_with("3", {note(4, 0, 16, key(60))})});
    std::vector<Finding> findings = proofread::find_issues(score);
    const auto early = of_kind<ScoreNoticeKind::VoiceEndsEarly>(findings);
    ASSERT_EQ(early.size(), 1u);
    const auto& fix = std::get<QuickFix::FixBar>(early[0].fix.value);
    // fix_bar() changes the score in place, so the findings collected earlier no longer describe
    // it and the pass has to be run again. The reference to the fix stays valid because it points
    // into the copies held by early.
    ASSERT_TRUE(score_core::edit::measure::fix_bar(score, fix.part_index, fix.measure_index));
    EXPECT_TRUE(proofread::find_issues(score).empty());

    // The same short voice without a filled one beside it: the bar itself is now 8 units instead
    // of 16. It stands between two full bars and gives a single finding, again with a FixBar.
    Score short_bar =
        score_of({bar_with("1", {note(1, 0, 16, key(60))}), bar_with("2", {note(2, 0, 8, key(60))}),
                  bar_with("3", {note(3, 0, 16, key(60))})});
    findings = proofread::find_issues(short_bar);
    ASSERT_EQ(findings.size(), 1u);
    // std::get throws if the fix is of another kind, so this line also checks that a FixBar was
    // offered.
    const auto& bar_fix = std::get<QuickFix::FixBar>(findings[0].fix.value);
    ASSERT_TRUE(
        score_core::edit::measure::fix_bar(short_bar, bar_fix.part_index, bar_fix.measure_index));
    EXPECT_TRUE(proofread::find_issues(short_bar).empty());
}

} // namespace proofread_test
