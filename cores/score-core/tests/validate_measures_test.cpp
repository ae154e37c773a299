/*
 * Checks measures::validate(), which reads a whole score and returns notices about bar length,
 * overlaps, objects without duration and pitch range, along with the overlap count and the
 * duration rescaling. Bars come from bar() and filled(), and score_of() wraps them in parts. Where
 * a bar stands in its part affects the result, so the tests place full bars around the one under
 * test when its position must not matter. Expected notices are compared in order, since findings
 * within a bar have a fixed sequence.
 */
#include "score_core/validate/measures.hpp"

#include "score_core/model/score.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace validate_measures_test {

using namespace score_core::model;
namespace measures = score_core::validate::measures;

namespace {

// The fields are letter, alteration and octave. Letter 2 is C and 6 is G, as the table in the key
// range test shows.
const Pitch C4{2, 0, 4};

// With the default arguments a full bar is 4 beats x 4 / 4 x 4 divisions = 16 divisions, the
// length that the tests below treat as complete.
Measure bar(std::string number, uint8_t beats = 4, uint8_t beat_type = 4, uint16_t divisions = 4) {
    Attributes attributes = Attributes::defaults();
    attributes.beats = beats;
    attributes.beat_type = beat_type;
    attributes.divisions = divisions;
    return Measure::make(std::move(number), attributes);
}

// A bar whose one note runs from 0 to `length`.
Measure filled(std::string number, uint32_t length, uint64_t id) {
    // The meter is always the default 4/4, so a length of 16 fills the bar, 8 is short and 20 is
    // too long.
    Measure measure = bar(std::move(number));
    measure.events.push_back(Event::make_note(id, 0, length, 1, 1, C4));
    return measure;
}

Score score_of(std::vector<std::vector<Measure>> parts) {
    Score score;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Part ids count from P1. An empty inner list still creates a part, which the test on part
        // indexes relies on.
        Part part = Part::make(std::string("P").append(std::to_string(i + 1)), "Part");
        part.bars = std::move(parts[i]);
        score.parts.push_back(std::move(part));
    }
    return score;
}

// Lets a test compare the number, order and wording of all notices in one step when their other
// fields don't matter.
std::vector<std::string> messages(const std::vector<ScoreNotice>& notices) {
    std::vector<std::string> texts;
    for (const ScoreNotice& notice : notices) {
        texts.push_back(notice.message);
    }
    return texts;
}

} // namespace

TEST(MeasureValidation, EmptyBarGivesOnlyTheNoContentFinding) {
    Measure zero_length = bar("2");
    // Both objects start and end at 0, so the bar has no length and counts as empty. Neither a
    // zero duration finding nor a shorter finding is added to the one about missing content.
    zero_length.events.push_back(Event::make_note(7, 0, 0, 1, 1, C4));
    zero_length.events.push_back(Event::make_rest(8, 0, 0, 1, 1));
    const auto found = measures::validate(score_of({{bar("1"), zero_length, filled("3", 16, 9)}}));

    ASSERT_EQ(found.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(
            found[i].message,
            std::string("measure ").append(std::to_string(i + 1)).append(" prints no content"));
        EXPECT_EQ(found[i].severity, 1);
        EXPECT_EQ(found[i].category, NoticeCategory::MeasureDuration);
        EXPECT_EQ(found[i].part, 0u);
        // The measure field is a zero-based index, while the message prints the bar's own number,
        // so bar "1" is reported at index 0.
        EXPECT_EQ(found[i].measure, i);
        EXPECT_EQ(found[i].note, std::nullopt);
    }
}

TEST(MeasureValidation, ShortBarsArePickupShorterOrNothingByPlace) {
    // All three bars fill 8 of 16 divisions and differ only in place: the first is taken as a
    // pickup, the middle one is a mismatch and the last is accepted silently.
    const auto found =
        measures::validate(score_of({{filled("0", 8, 1), filled("1", 8, 2), filled("2", 8, 3)}}));

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message, "bar 0 is shorter than its 4/4 meter, which is what a pickup "
                                "looks like; it is played as printed");
    EXPECT_EQ(found[0].severity, 0);
    EXPECT_EQ(found[0].category, NoticeCategory::Approximation);
    EXPECT_EQ(found[0].measure, 0u);
    EXPECT_EQ(found[1].message, "measure 1 is written shorter than its 4/4 meter");
    EXPECT_EQ(found[1].severity, 1);
    EXPECT_EQ(found[1].category, NoticeCategory::MeasureDuration);
    EXPECT_EQ(found[1].measure, 1u);
    // Both assertions must come before the last check: the first guards reading the optional, the
    // second the null that std::get_if returns when the variant holds another alternative.
    ASSERT_TRUE(found[1].kind.has_value());
    const auto* mismatch = std::get_if<ScoreNoticeKind::MeterMismatch>(&found[1].kind->value);
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->how, ScoreNoticeKind::Mismatch::Shorter);
}

TEST(MeasureValidation, OnlyBarOfAPartIsReportedAsPickupAndImplicitBarsAreNot) {
    // The only bar is first and last at once. The pickup rule for the first bar wins over the
    // silence granted to a last one.
    EXPECT_EQ(messages(measures::validate(score_of({{filled("1", 4, 1)}}))),
              std::vector<std::string>{"bar 1 is shorter than its 4/4 meter, which is what a "
                                       "pickup looks like; it is played as printed"});

    // In the middle of the part a bar of 4 divisions would be reported as shorter; the implicit
    // flag alone prevents that. Its neighbours are full and add nothing.
    Measure implicit = filled("X", 4, 2);
    implicit.implicit = true;
    EXPECT_TRUE(
        measures::validate(score_of({{filled("1", 16, 1), implicit, filled("2", 16, 3)}})).empty());
}

TEST(MeasureValidation, LongerBarSuppressesOverlapAndZeroLengthButNotRange) {
    // The note runs to 20 in a bar of 16. Once that is reported, the overlap and the missing
    // duration below stay silent.
    Measure longer = filled("5", 20, 1);
    longer.events.push_back(Event::make_note(2, 4, 4, 1, 1, C4));  // overlaps note 1
    longer.events.push_back(Event::make_note(3, 12, 0, 1, 1, C4)); // no duration
    // C10 is key 12 x (10 + 1) = 132, above the limit of 127. Voice 2 keeps this note out of the
    // overlap in voice 1.
    longer.events.push_back(Event::make_note(4, 0, 4, 2, 1, Pitch{2, 0, 10}));
    const auto found = measures::validate(score_of({{filled("4", 16, 9), longer}}));

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message, "measure 5 is written longer than its 4/4 meter");
    EXPECT_EQ(found[0].severity, 2);
    EXPECT_EQ(found[0].category, NoticeCategory::MeasureDuration);
    EXPECT_EQ(found[1].message, "C10 in measure 5 is outside the MIDI range");
    EXPECT_EQ(found[1].note, 4u);
}

TEST(MeasureValidation, MeterTextShowsStoredValuesWhileLengthReadsZeroAsOne) {
    // 4/0 with divisions 0 is measured as 4 x 4 / 1 = 16 divisions.
    Measure odd = bar("1", 4, 0, 0);
    // One division more than the 16 of the meter, so the finding appears only just past the
    // computed length.
    odd.events.push_back(Event::make_note(1, 0, 17, 1, 1, C4));
    EXPECT_EQ(messages(measures::validate(score_of({{odd}}))),
              std::vector<std::string>{"measure 1 is written longer than its 4/0 meter"});

    // Beats 0 make every bar with content longer than its meter.
    Measure no_beats = bar("1", 0, 4);
    no_beats.events.push_back(Event::make_rest(1, 0, 1, 1, 1));
    EXPECT_EQ(messages(measures::validate(score_of({{no_beats}}))),
              std::vector<std::string>{"measure 1 is written longer than its 0/4 meter"});
}

TEST(MeasureValidation, OverlapsAndZeroLengthObjectsInBarOrder) {
    Measure measure = bar("7");
    // Voice 1 has an overlap at 4 and voice 2 has one at 8, inside its rest. That makes two
    // overlap notices, one for each staff and voice pair, and they name no single note.
    measure.events.push_back(Event::make_note(1, 0, 8, 1, 1, C4));
    measure.events.push_back(Event::make_note(2, 4, 4, 1, 1, C4)); // overlaps in staff 1 voice 1
    measure.events.push_back(Event::make_note(3, 8, 8, 1, 1, C4));
    measure.events.push_back(Event::make_rest(4, 0, 16, 2, 1));
    measure.events.push_back(Event::make_note(5, 8, 0, 2, 1, C4)); // inside the rest, no length
    // Alone in its staff and voice, this note causes no overlap and is reported only for its
    // missing duration.
    measure.events.push_back(Event::make_note(6, 12, 0, 3, 2, C4));
    const auto found = measures::validate(score_of({{measure, filled("8", 16, 9)}}));

    ASSERT_EQ(found.size(), 4u);
    const std::string overlap =
        "measure 7 has two notes sounding at once in one voice, which cannot be written back out";
    EXPECT_EQ(found[0].message, overlap);
    EXPECT_EQ(found[1].message, overlap);
    EXPECT_EQ(found[1].severity, 1);
    EXPECT_EQ(found[1].category, NoticeCategory::MeasureDuration);
    EXPECT_EQ(found[1].note, std::nullopt);
    // Zero duration findings follow the overlap findings, go in the order of the events and carry
    // the id of the object.
    EXPECT_EQ(found[2].message, "measure 7 holds an object with no duration");
    EXPECT_EQ(found[2].note, 5u);
    EXPECT_EQ(found[2].category, NoticeCategory::ZeroDuration);
    EXPECT_EQ(found[3].note, 6u);
}

TEST(MeasureValidation, KeysOutsideZeroTo127AreReportedWithTheNoteId) {
    struct Case {
        Pitch pitch;
        bool reported;
    };
    const Case cases[] = {
        {Pitch{6, 1, 9}, true},   // G#9 = 128
        {Pitch{2, -1, -1}, true}, // Cb-1 = -1
        {Pitch{2, 0, -1}, false}, // C-1 = 0
        {Pitch{6, 0, 9}, false},  // G9 = 127
        {Pitch{9, 0, 4}, true},   // no such letter
    };
    for (const Case& c : cases) {
        Measure measure = bar("3");
        // The rest and the note fill the 16 divisions exactly, so a key out of range is the only
        // possible finding. The rest has an id of its own, 10, which shows that the notice picks
        // the note with id 11.
        measure.events.push_back(Event::make_rest(10, 0, 8, 1, 1));
        measure.events.push_back(Event::make_note(11, 8, 8, 1, 1, c.pitch));
        const auto found = measures::validate(score_of({{measure, filled("4", 16, 1)}}));
        if (!c.reported) {
            EXPECT_TRUE(found.empty()) << c.pitch.spelled_name();
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.pitch.spelled_name();
        EXPECT_EQ(found[0].message,
                  c.pitch.spelled_name() + " in measure 3 is outside the MIDI range");
        EXPECT_EQ(found[0].note, 11u);
        EXPECT_EQ(found[0].severity, 2);
        EXPECT_EQ(found[0].category, NoticeCategory::PitchOutOfRange);
    }
}

TEST(MeasureValidation, PartWithoutBarsKeepsTheIndexesOfLaterParts) {
    Score score =
        score_of({{filled("1", 16, 1)}, {}, {filled("1", 16, 2), bar("2"), filled("3", 16, 3)}});
    const auto found = measures::validate(score);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].part, 2u);
    EXPECT_EQ(found[0].measure, 1u);
    EXPECT_EQ(found[0].message, "measure 2 prints no content");
}

TEST(VoiceOverlaps, CountsPairsNotNotes) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        uint64_t overlaps;
    };
    // The count is of staff and voice pairs that contain an overlap: three notes overlapping in
    // one voice give 1, and two such pairs give 2. Events with the same start form a chord and
    // don't overlap, and an end at 8 only touches a start at 8. In the last case the note at 8
    // must be compared with the longest earlier end, 12, not with the end 2 of the other chord
    // member.
    const Case cases[] = {
        {"chord", {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 0, 4, 1, 1, C4)}, 0},
        {"inside", {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 4, 4, 1, 1, C4)}, 1},
        {"touching", {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 8, 8, 1, 1, C4)}, 0},
        {"other voice",
         {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 4, 4, 2, 1, C4)},
         0},
        {"other staff",
         {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 4, 4, 1, 2, C4)},
         0},
        {"rest under note",
         {Event::make_rest(1, 0, 16, 1, 1), Event::make_note(2, 4, 4, 1, 1, C4)},
         1},
        {"zero length at start",
         {Event::make_note(1, 0, 0, 1, 1, C4), Event::make_note(2, 0, 8, 1, 1, C4)},
         0},
        {"zero length inside",
         {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 4, 0, 1, 1, C4)},
         1},
        {"stored out of order",
         {Event::make_note(1, 4, 4, 1, 1, C4), Event::make_note(2, 0, 8, 1, 1, C4)},
         1},
        {"three in one pair",
         {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 2, 8, 1, 1, C4),
          Event::make_note(3, 4, 8, 1, 1, C4)},
         1},
        {"two pairs",
         {Event::make_note(1, 0, 8, 1, 1, C4), Event::make_note(2, 4, 4, 1, 1, C4),
          Event::make_note(3, 0, 8, 2, 2, C4), Event::make_note(4, 6, 4, 2, 2, C4)},
         2},
        {"earlier long group", // the long first group still counts after a short second one
         {Event::make_note(1, 0, 12, 1, 1, C4), Event::make_note(2, 0, 2, 1, 1, C4),
          Event::make_note(3, 12, 4, 1, 1, C4), Event::make_note(4, 8, 2, 1, 1, C4)},
         1},
    };
    for (const Case& c : cases) {
        Measure measure = bar("1");
        // Replaces the event list as it stands, so the stored order reaches the count unsorted.
        measure.events = c.events;
        EXPECT_EQ(measure.count_voice_overlaps(), c.overlaps) << c.name;
    }
}

TEST(RescaleDuration, RoundsHalfUp) {
    // The result is the quotient and remainder of (value x to + from / 2) / from, so the second
    // number includes the rounding offset: 480 + 1 = 481 gives 160 and 1, though 480 divides
    // evenly by 3. For 7 it is 480 + 3 = 483, which gives 69 and 0.
    EXPECT_EQ(measures::rescale_duration(1, 3, 480), (measures::Rescaled{160, 1}));
    EXPECT_EQ(measures::rescale_duration(1, 7, 480), (measures::Rescaled{69, 0}));
    // A source of 0 divisions is read as 1, so this gives the same result as the next case.
    EXPECT_EQ(measures::rescale_duration(5, 0, 10), (measures::Rescaled{50, 0}));
    EXPECT_EQ(measures::rescale_duration(5, 1, 10), (measures::Rescaled{50, 0}));
    EXPECT_EQ(measures::rescale_duration(1, 2, 1), (measures::Rescaled{1, 0})); // half rounds up
    // The largest inputs multiply to 18446744065119617025, which with the offset of 32767 still
    // fits in 64 unsigned bits. A 32-bit product would wrap.
    EXPECT_EQ(measures::rescale_duration(4294967295u, 65535, 4294967295u),
              (measures::Rescaled{(18446744065119617025ull + 32767) / 65535,
                                  (18446744065119617025ull + 32767) % 65535}));
}

} // namespace validate_measures_test
