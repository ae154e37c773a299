/*
 * Checks how Measure::tuplet_spans() turns the notes of one bar into a list of tuplet spans,
 * either implied by note lengths and recorded ratios or opened and closed by explicit marks. Each
 * test fills a bar through empty_bar() and add_note(), where needed attaches Notations records to
 * events already stored in the bar, and compares the returned spans. A record is tied to the
 * length its note had when it was attached, so changing the length later changes the outcome. The
 * last tests fix the order of the returned list.
 */
#include "score_core/model/measure.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tuplet_spans_test {

namespace {

using score_core::model::Attributes;
using score_core::model::Event;
using score_core::model::Measure;
using score_core::model::Notations;
using score_core::model::Pitch;
using score_core::model::Placement;
using score_core::model::ShowNumber;
using score_core::model::TupletMark;
using score_core::model::TupletSpan;
using score_core::model::TupletType;

// A bar of `divisions` per quarter in 4/4 with no events yet.
Measure empty_bar(uint16_t divisions) {
    Attributes attributes = Attributes::defaults();
    attributes.divisions = divisions;
    return Measure::make("1", attributes);
}

// Appends a note with the next id; returns that id.
uint64_t add_note(Measure& bar, uint32_t start, uint32_t duration, uint16_t voice = 1,
                  uint8_t staff = 1) {
    // The id is the event's position plus one, so tests can reach a note again as bar.events[id -
    // 1]. Rests pushed by hand must take the next number too, and nothing may be removed, or ids
    // and positions drift apart.
    const uint64_t id = bar.events.size() + 1;
    bar.events.push_back(Event::make_note(id, start, duration, voice, staff, Pitch{}));
    return id;
}

// Sets only what pairs a start with its stop. The counts, bracket, placement and number display
// keep their defaults unless a test overrides them.
TupletMark tuplet_mark(TupletType type, uint8_t number) {
    TupletMark mark;
    mark.type = type;
    mark.number = number;
    return mark;
}

// A triplet eighth under 3 divisions per quarter, as a span of `start` .. `end`.
TupletSpan implied_triplet(uint32_t start, uint32_t end, uint16_t voice = 1, uint8_t staff = 1) {
    // Only the counts are set. The remaining fields rely on the defaults of TupletMark being the
    // values that the first test spells out for a made mark.
    TupletMark mark;
    mark.tuplet_actual = 3;
    mark.tuplet_normal = 2;
    return TupletSpan{3, 2, start, end, mark, voice, staff};
}

TEST(TupletSpans, ThreeTripletLengthsMakeOneImpliedSpanWithAMadeMark) {
    Measure bar = empty_bar(3);
    // With 3 divisions per quarter a length of 1 is a third of a quarter, so the length alone
    // marks the note as a triplet eighth.
    for (uint32_t start = 0; start < 3; ++start) {
        add_note(bar, start, 1);
    }
    const std::vector<TupletSpan> spans = bar.tuplet_spans();
    ASSERT_EQ(spans.size(), 1u);
    const TupletSpan& span = spans[0];
    EXPECT_EQ(span.actual, 3);
    EXPECT_EQ(span.normal, 2);
    EXPECT_EQ(span.start, 0u);
    // The end of a span is the start of its last note, not the moment that note stops: notes at 0,
    // 1 and 2 give 2, not 3.
    EXPECT_EQ(span.end, 2u);
    EXPECT_EQ(span.mark.type, TupletType::Start);
    EXPECT_EQ(span.mark.number, 1);
    EXPECT_TRUE(span.mark.bracket);
    EXPECT_EQ(span.mark.placement, Placement::Above);
    EXPECT_EQ(span.mark.show_number, ShowNumber::Actual);
    EXPECT_EQ(span.mark.tuplet_actual, 3);
    EXPECT_EQ(span.mark.tuplet_normal, 2);
}

TEST(TupletSpans, RunsCloseAtTheActualCountAndLeaveASingleNoteOut) {
    struct Case {
        uint32_t notes;
        std::vector<TupletSpan> expected;
    };
    // A run is full after 3 notes, and an unfinished run still makes a span if it holds at least
    // two. With 4 notes the run 0 to 2 closes and the note at 3 stands alone, so it is dropped;
    // with 7 the same happens to the note at 6.
    const std::vector<Case> cases{
        {2, {implied_triplet(0, 1)}},
        {4, {implied_triplet(0, 2)}},
        {6, {implied_triplet(0, 2), implied_triplet(3, 5)}},
        {7, {implied_triplet(0, 2), implied_triplet(3, 5)}},
    };
    for (const Case& c : cases) {
        Measure bar = empty_bar(3);
        for (uint32_t start = 0; start < c.notes; ++start) {
            add_note(bar, start, 1);
        }
        EXPECT_EQ(bar.tuplet_spans(), c.expected) << c.notes << " notes";
    }
}

TEST(TupletSpans, PlainRestGapOrOtherRatioEndsARun) {
    {
        // The rest covers 2 to 5, so each side keeps a run of two notes. Both are short of three
        // and still come out as spans.
        Measure bar = empty_bar(3);
        add_note(bar, 0, 1);
        add_note(bar, 1, 1);
        bar.events.push_back(Event::make_rest(3, 2, 3, 1, 1)); // a plain quarter rest
        add_note(bar, 5, 1);
        add_note(bar, 6, 1);
        EXPECT_EQ(bar.tuplet_spans(), (std::vector{implied_triplet(0, 1), implied_triplet(5, 6)}));
    }
    {
        // The first note ends at 1 and the next starts at 2, so the first is left alone and yields
        // nothing, while the notes at 2 and 3 touch and form a run.
        Measure bar = empty_bar(3);
        add_note(bar, 0, 1);
        add_note(bar, 2, 1); // starts later than the previous note ends
        add_note(bar, 3, 1);
        EXPECT_EQ(bar.tuplet_spans(), (std::vector{implied_triplet(2, 3)}));
    }
    {
        // Triplet rests take part in a run like notes do.
        Measure bar = empty_bar(3);
        add_note(bar, 0, 1);
        bar.events.push_back(Event::make_rest(2, 1, 1, 1, 1));
        add_note(bar, 2, 1);
        EXPECT_EQ(bar.tuplet_spans(), (std::vector{implied_triplet(0, 2)}));
    }
    {
        // The third note keeps a 5:4 time modification: another ratio opens a new run.
        Measure bar = empty_bar(3);
        add_note(bar, 0, 1);
        add_note(bar, 1, 1);
        add_note(bar, 2, 1);
        // By its length of 1 the third note would complete the triplet, but the recorded ratio
        // outranks the length. Its own 5:4 run has a single member and makes no span.
        Notations quintuplet;
        quintuplet.actual_notes = 5;
        quintuplet.normal_notes = 4;
        bar.set_notations(bar.events[2], quintuplet);
        EXPECT_EQ(bar.tuplet_spans(), (std::vector{implied_triplet(0, 1)}));
    }
}

TEST(TupletSpans, ChordMembersCountOnceAndVoicesRunApart) {
    // If the chord tone counted, the run would be full at start 1. Counted once, starts 0, 1 and 2
    // fill it. The voice 2 span is expected first because both start at 0 and its end, 1, comes
    // before 2.
    Measure bar = empty_bar(3);
    add_note(bar, 0, 1);
    add_note(bar, 0, 1); // chord tone
    add_note(bar, 1, 1);
    add_note(bar, 2, 1);
    add_note(bar, 0, 1, 2); // voice 2 runs by itself
    add_note(bar, 1, 1, 2);
    EXPECT_EQ(bar.tuplet_spans(),
              (std::vector{implied_triplet(0, 1, 2), implied_triplet(0, 2, 1)}));
}

TEST(TupletSpans, ExplicitMarksMakeOneSpanAndSuppressImpliedOnes) {
    Measure bar = empty_bar(3);
    const uint64_t first = add_note(bar, 0, 1);
    add_note(bar, 1, 1);
    const uint64_t last = add_note(bar, 2, 1);
    // The values differ from those of a made mark, so the final comparison shows that the span
    // carries this recorded mark and not a made one.
    TupletMark start = tuplet_mark(TupletType::Start, 2);
    start.bracket = false;
    start.placement = Placement::Below;
    start.show_number = ShowNumber::Both;
    Notations opening;
    opening.tuplet_marks = {start};
    opening.actual_notes = 3;
    opening.normal_notes = 2;
    bar.set_notations(bar.events[first - 1], opening);
    Notations closing;
    // The stop needs only the matching number. The 3:2 of the span comes from the opening note,
    // since neither mark sets counts.
    closing.tuplet_marks = {tuplet_mark(TupletType::Stop, 2)};
    bar.set_notations(bar.events[last - 1], closing);

    const std::vector<TupletSpan> spans = bar.tuplet_spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], (TupletSpan{3, 2, 0, 2, start, 1, 1}));
}

TEST(TupletSpans, MarkCountsWinOverTheNotesTimeModification) {
    // Length 2 under 4 divisions is a plain eighth, so the lengths imply no triplet beside the
    // marked span.
    Measure bar = empty_bar(4);
    const uint64_t first = add_note(bar, 0, 2);
    const uint64_t last = add_note(bar, 2, 2);
    TupletMark start = tuplet_mark(TupletType::Start, 1);
    // Only the actual count is given by the mark. The normal count falls back to the 2 of the
    // note's own record, which makes the expected ratio 5:2.
    start.tuplet_actual = 5;
    Notations opening;
    opening.tuplet_marks = {start};
    opening.actual_notes = 3;
    opening.normal_notes = 2;
    opening.written_type = "eighth";
    bar.set_notations(bar.events[first - 1], opening);
    Notations closing;
    closing.tuplet_marks = {tuplet_mark(TupletType::Stop, 1)};
    closing.written_type = "eighth";
    bar.set_notations(bar.events[last - 1], closing);
    EXPECT_EQ(bar.tuplet_spans(), (std::vector{TupletSpan{5, 2, 0, 2, start, 1, 1}}));
}

TEST(TupletSpans, UnmatchedOrBackwardMarksYieldNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, TupletType>> marks; // note start and mark type
    };
    const std::vector<Case> cases{
        {"stop before the start", {{2, TupletType::Start}, {0, TupletType::Stop}}},
        {"stop without start", {{1, TupletType::Stop}}},
        {"start without stop", {{0, TupletType::Start}}},
    };
    for (const Case& c : cases) {
        Measure bar = empty_bar(2); // plain eighths: no implied tuplets either
        // The notes are stored out of time order, with start 2 first. In the backward case the
        // start mark therefore comes first in the list but later in time, and must still not pair
        // with the stop at 0.
        add_note(bar, 2, 1);
        add_note(bar, 0, 1);
        add_note(bar, 1, 1);
        for (const auto& [start, type] : c.marks) {
            // Looks the event up by its start because ids here do not follow time. The loop refers
            // into bar.events, so attaching a record must not resize that vector.
            for (const Event& event : bar.events) {
                if (event.start == start) {
                    Notations record;
                    record.tuplet_marks = {tuplet_mark(type, 1)};
                    bar.set_notations(event, record);
                }
            }
        }
        EXPECT_TRUE(bar.tuplet_spans().empty()) << c.name;
    }
}

TEST(TupletSpans, TremoloAndWrittenTypeRecordsAreNoCandidatesWhileTheyHold) {
    Measure bar = empty_bar(3);
    add_note(bar, 0, 1);
    add_note(bar, 1, 1);
    add_note(bar, 2, 1);
    // The 3:2 counts would fit the run, but the tremolo flag takes the note out of it.
    Notations tremolo;
    tremolo.tremolo = true;
    tremolo.actual_notes = 3;
    tremolo.normal_notes = 2;
    bar.set_notations(bar.events[1], tremolo);
    // A written type without counts says the note is a plain eighth, which overrides the triplet
    // reading of its length. Only the first note is left, and one note makes no span.
    Notations written;
    written.written_type = "eighth";
    bar.set_notations(bar.events[2], written);
    EXPECT_TRUE(bar.tuplet_spans().empty());

    // Once a note's length changed its record no longer holds and the length decides.
    bar.events[1].duration = 2; // a triplet quarter
    // The second note now lasts from 1 to 3, so the third moves to stay adjacent. Its length is
    // unchanged, so its record still holds and keeps it out; the span joins only the notes at 0
    // and 1.
    bar.events[2].start = 3;    // still written as a plain eighth
    EXPECT_EQ(bar.tuplet_spans(), (std::vector{implied_triplet(0, 1)}));
}

TEST(TupletSpans, ATimeModificationOfOneNoteNeverMakesASpan) {
    Measure bar = empty_bar(1);
    for (uint32_t start = 0; start < 3; ++start) {
        const uint64_t id = add_note(bar, start, 1);
        Notations record;
        // With an actual count of 1 a run would be full after one note, and a single note never
        // makes a span.
        record.actual_notes = 1;
        record.normal_notes = 1;
        bar.set_notations(bar.events[id - 1], record);
    }
    EXPECT_TRUE(bar.tuplet_spans().empty());
}

TEST(TupletSpans, SpansAreOrderedByStaffThenStartEndAndNumber) {
    Measure bar = empty_bar(3);
    // Staff 2 first in the list, then two voices of staff 1 that interleave.
    add_note(bar, 0, 1, 3, 2);
    add_note(bar, 1, 1, 3, 2);
    // Voice 1 is stored before voice 2 but starts at 3, so its span comes second: start outranks
    // voice. The staff 2 span starts at 0 and is still last, because staff outranks start.
    add_note(bar, 3, 1, 1, 1);
    add_note(bar, 4, 1, 1, 1);
    add_note(bar, 0, 1, 2, 1);
    add_note(bar, 1, 1, 2, 1);
    add_note(bar, 2, 1, 2, 1);
    EXPECT_EQ(bar.tuplet_spans(),
              (std::vector{implied_triplet(0, 2, 2, 1), implied_triplet(3, 4, 1, 1),
                           implied_triplet(0, 1, 3, 2)}));
}

TEST(TupletSpans, SpansOverTheSameNotesAreOrderedByNumber) {
    Measure bar = empty_bar(2);
    const uint64_t first = add_note(bar, 0, 1);
    add_note(bar, 1, 1);
    const uint64_t last = add_note(bar, 2, 1);
    Notations opening;
    // Number 2 is listed before number 1 in both records, so the expected order can't come from
    // the order of the marks.
    opening.tuplet_marks = {tuplet_mark(TupletType::Start, 2), tuplet_mark(TupletType::Start, 1)};
    bar.set_notations(bar.events[first - 1], opening);
    Notations closing;
    closing.tuplet_marks = {tuplet_mark(TupletType::Stop, 2), tuplet_mark(TupletType::Stop, 1)};
    bar.set_notations(bar.events[last - 1], closing);
    const std::vector<TupletSpan> spans = bar.tuplet_spans();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].mark.number, 1);
    EXPECT_EQ(spans[1].mark.number, 2);
    EXPECT_EQ(spans[0].start, spans[1].start);
    EXPECT_EQ(spans[0].end, spans[1].end);
}

} // namespace

} // namespace tuplet_spans_test
