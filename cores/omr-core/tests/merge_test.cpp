#include "omr_core/engine/lumerra/meter/merge.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

namespace merge_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
namespace model = score_core::model;
using model::PageNote;

namespace {

// Four quarters C5 D5 E5 F5 in 4/4, read from detections one apart.
std::vector<ReadEvent> full_bar(float confidence = 0.9f) {
    std::vector<ReadEvent> events;
    const char letters[] = {'C', 'D', 'E', 'F'};
    for (uint32_t i = 0; i < 4; ++i) {
        ReadEvent event =
            placed(note(i * 480, 480, pitch(letters[i], 5)), 0.1f + 0.1f * static_cast<float>(i),
                   0.5f - 0.01f * static_cast<float>(i));
        event.confidence = confidence;
        events.push_back(event);
    }
    return events;
}

PageReading reading_of(std::vector<std::vector<ReadEvent>> measures) {
    PageReading reading;
    for (std::vector<ReadEvent>& events : measures) {
        ReadMeasure measure;
        measure.events = std::move(events);
        reading.measures.push_back(std::move(measure));
    }
    return reading;
}

std::vector<ReadEvent> without_last(std::vector<ReadEvent> events) {
    events.pop_back();
    return events;
}

} // namespace

TEST(MergeReadings, DifferentMeasureCountsLeaveTheFirstUntouched) {
    PageReading first = reading_of({without_last(full_bar())});
    first.notes.insert(PageNote::fixed(PageNote::Kind::GraceNotes));
    PageReading second = reading_of({full_bar(), full_bar()});
    second.notes.insert(PageNote::fixed(PageNote::Kind::Accidental));
    const PageReading before = first;
    meter::merge_readings(first, std::move(second));
    EXPECT_EQ(first, before);
}

TEST(MergeReadings, ABetterFitThatLostAConfidentNoteIsNotTaken) {
    // First: three confident quarters, the E5 at 0.7; second: the bar filled but E5 lost.
    std::vector<ReadEvent> kept = without_last(full_bar());
    kept[2].confidence = 0.7f;
    std::vector<ReadEvent> again = full_bar();
    again.erase(again.begin() + 2);
    again.push_back(placed(note(960, 480, pitch('G', 5)), 0.3f, 0.45f));
    PageReading first = reading_of({kept});
    PageReading second = reading_of({again});
    second.notes.insert(PageNote::fixed(PageNote::Kind::Accidental));
    const PageReading before = first;
    meter::merge_readings(first, std::move(second));
    EXPECT_EQ(first, before);
}

TEST(MergeReadings, ABetterFitHoldingEveryConfidentEventReplacesTheMeasure) {
    PageReading first = reading_of({full_bar(), without_last(full_bar())});
    first.notes.insert(PageNote::fixed(PageNote::Kind::TiesAndSlurs));
    PageReading second = reading_of({without_last(full_bar()), full_bar()});
    second.notes.insert(PageNote::fixed(PageNote::Kind::GraceNotes));
    second.notes.insert(PageNote::fixed(PageNote::Kind::TiesAndSlurs));
    second.notes.insert(PageNote::free_text("A stave is cropped."));
    meter::merge_readings(first, std::move(second));
    // The first measure fitted already and stays; the second takes the full bar.
    EXPECT_EQ(first.measures[0].events, full_bar());
    EXPECT_EQ(first.measures[1].events, full_bar());
    EXPECT_EQ(first.notes, (PageNotes{PageNote::fixed(PageNote::Kind::GraceNotes),
                                      PageNote::fixed(PageNote::Kind::TiesAndSlurs),
                                      PageNote::free_text("A stave is cropped.")}));
}

TEST(MergeReadings, UnsureEventsOfTheSecondReadingMustBeInTheFirst) {
    // The second reading fills the bar with a doubtful F5 the first does not hold.
    PageReading first = reading_of({without_last(full_bar())});
    std::vector<ReadEvent> again = full_bar();
    again[3].confidence = 0.59f;
    PageReading second = reading_of({again});
    PageReading before = first;
    meter::merge_readings(first, std::move(second));
    EXPECT_EQ(first, before);
    // A confident one is taken.
    again[3].confidence = 0.6f;
    meter::merge_readings(first, reading_of({again}));
    EXPECT_EQ(first.measures[0].events, again);
}

TEST(MergeReadings, MeasuresUnderDifferentRunningAttributesAreNeverMerged) {
    // Under the first reading's 3/4 the second reading's three quarters fit, its two do not.
    const auto with_time = [](std::vector<ReadEvent> events, uint8_t beats) {
        PageReading reading = reading_of({std::move(events)});
        model::AttributesChange change;
        change.time = model::TimeSignature{beats, 4};
        reading.measures[0].change = change;
        return reading;
    };
    const std::vector<ReadEvent> two = without_last(without_last(full_bar()));
    const std::vector<ReadEvent> three = without_last(full_bar());
    PageReading first = with_time(two, 3);
    const PageReading before = first;
    meter::merge_readings(first, with_time(three, 4));
    EXPECT_EQ(first, before);
    // The same pair under one time signature is merged.
    meter::merge_readings(first, with_time(three, 3));
    EXPECT_EQ(first.measures[0].events, three);

    // A marked measure beside an unmarked one is left alone as well.
    PageReading marked = reading_of({without_last(full_bar())});
    marked.measures[0].repeat_start = true;
    const PageReading unmerged = marked;
    meter::merge_readings(marked, reading_of({full_bar()}));
    EXPECT_EQ(marked, unmerged);
}

TEST(MergeReadings, AKeptMeasureBorrowsMissingChordNotes) {
    // First: (C5, E5), E5, (C5, E5) and a rest filling 4/4; second: the same with the C5 at
    // 480 found, but a worse fit (its rest is missing).
    const auto chord_note = [](uint32_t start, char letter) {
        const model::Pitch p = pitch(letter, 5);
        const float y = 0.5f - 0.01f * static_cast<float>(p.diatonic_index() - 35);
        return placed(note(start, 480, p), 0.1f + 0.1f * static_cast<float>(start / 480), y);
    };
    std::vector<ReadEvent> kept{chord_note(0, 'C'),   chord_note(0, 'E'),
                                chord_note(480, 'E'), chord_note(960, 'C'),
                                chord_note(960, 'E'), placed(rest(1440, 480), 0.4f, 0.5f)};
    std::vector<ReadEvent> again{chord_note(0, 'C'),   chord_note(0, 'E'),   chord_note(480, 'C'),
                                 chord_note(480, 'E'), chord_note(960, 'C'), chord_note(960, 'E')};
    PageReading first = reading_of({kept});
    PageReading second = reading_of({again});
    second.notes.insert(PageNote::fixed(PageNote::Kind::Accidental));
    meter::merge_readings(first, std::move(second));
    ASSERT_EQ(first.measures[0].events.size(), 7u);
    EXPECT_EQ(first.measures[0].events[3], again[2]);
    EXPECT_EQ(first.notes, (PageNotes{PageNote::fixed(PageNote::Kind::Accidental)}));
}

} // namespace merge_test
