#include "score_core/timeline/ties.hpp"

#include "score_core/model/score.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace timeline_ties_test {

using namespace score_core::model;
using namespace score_core::timeline;
using namespace score_core::timeline::ties;

namespace {

const Pitch C4{2, 0, 4};
const Pitch D4{3, 0, 4};

// A 4/4 bar at 1 division per quarter.
Measure bar4() {
    return Measure::make("1", Attributes::defaults());
}

Event tied(uint64_t id, uint32_t start, uint32_t duration, bool start_tie, bool stop_tie,
           uint16_t voice = 1, uint8_t staff = 1, Pitch pitch = C4) {
    Event event = Event::make_note(id, start, duration, voice, staff, pitch);
    event.note->tie_start = start_tie;
    event.note->tie_stop = stop_tie;
    return event;
}

// Spans of the given measure indexes, each four quarters long, laid end to end at 480.
std::vector<BarSpan> played(const std::vector<uint64_t>& measures) {
    std::vector<BarSpan> spans;
    for (size_t i = 0; i < measures.size(); ++i) {
        BarSpan span;
        span.bar_position = i;
        span.measure_index = measures[i];
        span.start_tick = i * 1920;
        span.end_tick = span.start_tick + 1920;
        span.length = BarLength{4, 1};
        spans.push_back(span);
    }
    return spans;
}

Part part_of(std::vector<std::vector<Event>> bars) {
    Part part = Part::make("P1", "Piano");
    for (std::vector<Event>& events : bars) {
        Measure measure = bar4();
        measure.events = std::move(events);
        part.bars.push_back(std::move(measure));
    }
    return part;
}

TiePair pair(uint64_t start_bar, uint64_t start_id, uint64_t stop_bar, uint64_t stop_id) {
    return TiePair{{start_bar, start_id}, {stop_bar, stop_id}};
}

TimedNote timed(uint64_t id, uint64_t bar, uint64_t start, uint64_t end, bool start_tie,
                bool stop_tie) {
    TimedNote note;
    note.note_id = id;
    note.bar_position = bar;
    note.start_tick = start;
    note.end_tick = end;
    note.tie_start = start_tie;
    note.tie_stop = stop_tie;
    return note;
}

} // namespace

TEST(TieResolution, PairsAcrossTheBarLineAndWithinABar) {
    // Bar 1: a half on beat 3 tied over; bar 2: a quarter tied to a quarter in the same bar.
    const Part part = part_of({{tied(1, 0, 2, false, false), tied(2, 2, 2, true, false)},
                               {tied(3, 0, 1, true, true), tied(4, 1, 3, false, true)}});
    EXPECT_EQ(resolve_ties(part, played({0, 1})),
              (std::vector<TiePair>{pair(0, 2, 1, 3), pair(1, 3, 1, 4)}));
}

TEST(TieResolution, NoPairWhenVoiceKeyOrTimingDiffer) {
    struct Case {
        const char* name;
        Event start;
        Event stop;
    };
    const Case cases[] = {
        {"other voice", tied(1, 2, 2, true, false), tied(2, 0, 4, false, true, 2)},
        {"other key", tied(1, 2, 2, true, false), tied(2, 0, 4, false, true, 1, 1, D4)},
        {"gap before bar end", tied(1, 1, 2, true, false), tied(2, 0, 4, false, true)},
        {"stop not at bar start", tied(1, 2, 2, true, false), tied(2, 1, 3, false, true)},
        {"stop without length", tied(1, 2, 2, true, false), tied(2, 0, 0, false, true)},
        {"stop on staff 0", tied(1, 2, 2, true, false), tied(2, 0, 4, false, true, 1, 0)},
    };
    for (const Case& c : cases) {
        const Part part = part_of({{c.start}, {c.stop}});
        EXPECT_TRUE(resolve_ties(part, played({0, 1})).empty()) << c.name;
    }
}

TEST(TieResolution, SoundingKeyIncludesTheTransposition) {
    // A written D a tone below the C of an untransposed bar sounds as C.
    Part part = part_of({{tied(1, 2, 2, true, false, 1, 1, D4)}, {tied(2, 0, 4, false, true)}});
    EXPECT_TRUE(resolve_ties(part, played({0, 1})).empty());
    part.bars[0].attributes.transpose_chromatic = -2;
    EXPECT_EQ(resolve_ties(part, played({0, 1})), (std::vector<TiePair>{pair(0, 1, 1, 2)}));
}

TEST(TieResolution, FollowsThePlayedOrderNotTheWrittenOne) {
    // |: A :| B with A's last note tied into B's first: only the second pass pairs.
    const Part part = part_of({{tied(1, 0, 4, true, false)}, {tied(2, 0, 4, false, true)}});
    EXPECT_EQ(resolve_ties(part, played({0, 0, 1})), (std::vector<TiePair>{pair(1, 1, 2, 2)}));

    // A tie from a section's last bar back into its first bar pairs on the repeat pass only.
    const Part back = part_of({{tied(1, 0, 4, false, true)}, {tied(2, 0, 4, true, false)}});
    EXPECT_EQ(resolve_ties(back, played({0, 1, 0, 1})), (std::vector<TiePair>{pair(1, 2, 2, 1)}));
}

TEST(TieResolution, LastPlayedBarAndGapsInTheSpansEndTies) {
    const Part part = part_of({{tied(1, 0, 4, true, false)}, {tied(2, 0, 4, false, true)}});
    EXPECT_TRUE(resolve_ties(part, played({1, 0})).empty());

    std::vector<BarSpan> spans = played({0, 1});
    spans[1].start_tick += 1; // the next span does not follow on
    EXPECT_TRUE(resolve_ties(part, spans).empty());

    // A bar played longer than this part's content does not let its last note reach the next.
    spans = played({0, 1});
    spans[0].length = BarLength{5, 1};
    EXPECT_TRUE(resolve_ties(part, spans).empty());

    // Spans beyond the part's bars are passed over.
    EXPECT_TRUE(resolve_ties(part, played({7, 8})).empty());
}

TEST(TieResolution, PairsByStaffThenTheSingleCrossStaffTie) {
    struct Case {
        const char* name;
        std::vector<Event> first;
        std::vector<Event> second;
        std::vector<TiePair> pairs;
    };
    const Case cases[] = {
        {"1-1 and 2-2",
         {tied(1, 2, 2, true, false, 1, 1), tied(2, 2, 2, true, false, 1, 2)},
         {tied(3, 0, 4, false, true, 1, 2), tied(4, 0, 4, false, true, 1, 1)},
         {pair(0, 1, 1, 4), pair(0, 2, 1, 3)}},
        {"one cross-staff tie",
         {tied(1, 2, 2, true, false, 1, 1)},
         {tied(2, 0, 4, false, true, 1, 2)},
         {pair(0, 1, 1, 2)}},
        {"two starts, one stop",
         {tied(1, 2, 2, true, false, 1, 1), tied(2, 2, 2, true, false, 1, 1)},
         {tied(3, 0, 4, false, true, 1, 1)},
         {pair(0, 1, 1, 3)}},
        {"two cross-staff ties stay apart",
         {tied(1, 2, 2, true, false, 1, 1), tied(2, 2, 2, true, false, 1, 1)},
         {tied(3, 0, 4, false, true, 1, 2), tied(4, 0, 4, false, true, 1, 2)},
         {}},
    };
    for (const Case& c : cases) {
        const Part part = part_of({c.first, c.second});
        EXPECT_EQ(resolve_ties(part, played({0, 1})), c.pairs) << c.name;
    }
}

TEST(TieResolution, BarEndTestDoesNotWrapIn64Bits) {
    // At 2 divisions a bar of one quarter is filled by a note ending at 2; a length of
    // (2^63 + 1) / 1 would match too if the products wrapped at 64 bits.
    Part part = part_of({{}, {}});
    part.bars[0].attributes.divisions = 2;
    part.bars[0].events.push_back(tied(1, 0, 2, true, false));
    part.bars[1].events.push_back(tied(2, 0, 1, false, true));
    std::vector<BarSpan> spans = played({0, 1});
    spans[0].length = BarLength{1, 1};
    EXPECT_EQ(resolve_ties(part, spans), (std::vector<TiePair>{pair(0, 1, 1, 2)}));
    spans[0].length = BarLength{(uint64_t{1} << 63) + 1, 1};
    EXPECT_TRUE(resolve_ties(part, spans).empty());
    spans[0].length = BarLength{1, 0}; // no length: the tie stays inside its bar
    EXPECT_TRUE(resolve_ties(part, spans).empty());
}

TEST(TieMerge, ChainsMergeIntoTheirFirstNote) {
    std::vector<TimedNote> notes{
        timed(1, 0, 960, 1920, true, false), timed(9, 0, 0, 960, false, false),
        timed(2, 1, 1920, 2400, true, true), timed(3, 1, 2400, 3840, true, true)};
    merge_tied_notes(notes, std::vector<TiePair>{pair(0, 1, 1, 2), pair(1, 2, 1, 3)});

    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note_id, 1u);
    EXPECT_EQ(notes[0].start_tick, 960u);
    EXPECT_EQ(notes[0].end_tick, 3840u);
    EXPECT_TRUE(notes[0].tie_start); // the chain ends in a tie that found no partner
    EXPECT_FALSE(notes[0].tie_stop);
    EXPECT_EQ(notes[1].note_id, 9u);
}

TEST(TieMerge, SkipsPairsThatDoNotTouchOrNameMissingNotes) {
    const std::vector<TimedNote> original{timed(1, 0, 0, 900, true, false),
                                          timed(2, 1, 960, 1920, false, true)};
    std::vector<TimedNote> notes = original;
    merge_tied_notes(notes, std::vector<TiePair>{pair(0, 1, 1, 2)});
    EXPECT_EQ(notes, original);

    merge_tied_notes(notes, std::vector<TiePair>{pair(0, 1, 1, 5), pair(0, 7, 1, 2)});
    EXPECT_EQ(notes, original);

    // A pair that names one note on both sides changes nothing.
    merge_tied_notes(notes, std::vector<TiePair>{pair(0, 1, 0, 1)});
    EXPECT_EQ(notes, original);
}

} // namespace timeline_ties_test
