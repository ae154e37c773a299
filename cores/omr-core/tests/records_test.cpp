/*
 * Checks the basic rules on which reading builds: when two source boxes count as the same place,
 * where a voice sounds next, how long a bar lasts and where an event ends. It also pins the error
 * values and the order in which a page's notes are kept. Each test builds its own small input and
 * shares no state with the others, so they can run in any order. Edge values carry much of the
 * weight: exact limits, NaN, null lists, a zero beat type and sums past 32 bits.
 */
#include "omr_core/engine/lumerra/engine/voice_onsets.hpp"
#include "omr_core/engine/lumerra/records.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace records_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using score_core::model::PageNote;
using score_core::model::SourceRegion;

TEST(ReadingRecords, RegionsMatchStrictlyInsideTheTolerance) {
    // A box centred on (0, 0); 0.55 x 20 is exactly 11 in binary32.
    const SourceRegion a{0, -10.0f, -10.0f, 20.0f, 20.0f};
    // A box without extent centred on (x, y): its centre is exact.
    const auto point = [](float x, float y) { return SourceRegion{0, x, y, 0.0f, 0.0f}; };
    // The largest float under 11, so a single step separates a match from a miss.
    const float below = std::nextafter(11.0f, 0.0f);
    EXPECT_FALSE(region_match(a, point(11.0f, 0.0f)));
    EXPECT_TRUE(region_match(a, point(below, 0.0f)));
    EXPECT_FALSE(region_match(a, point(-11.0f, 0.0f)));
    EXPECT_FALSE(region_match(a, point(0.0f, 11.0f)));
    // The axes are compared one at a time: the straight distance here is about 15.6, well past 11,
    // yet the boxes match.
    EXPECT_TRUE(region_match(a, point(-below, below)));
    // The larger width sets the tolerance, from either side.
    EXPECT_TRUE(region_match(point(below, 0.0f), a));
    // Width 40 raises the tolerance to 0.55 x 40 = 22, so 21 matches and 22 itself fails.
    SourceRegion wide{0, -20.0f, -10.0f, 40.0f, 20.0f};
    EXPECT_TRUE(region_match(wide, point(21.0f, 0.0f)));
    EXPECT_FALSE(region_match(wide, point(22.0f, 0.0f)));
    // A NaN distance never matches (a NaN size makes its centre NaN as well).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // x alone would match here; the NaN height spoils only the y centre, and that is enough to
    // refuse.
    EXPECT_FALSE(region_match(a, SourceRegion{0, below, 0.0f, 0.0f, nan}));
    EXPECT_FALSE(region_match(a, point(nan, 0.0f)));
    EXPECT_FALSE(region_match(a, point(0.0f, nan)));
    EXPECT_FALSE(region_match(point(nan, nan), point(nan, nan)));
}

TEST(ReadingRecords, NextVoiceOnsetLooksInsideAfterToLimit) {
    const std::vector<ReadEvent> a{note(0, 480, pitch('C', 5)), note(480, 480, pitch('C', 5)),
                                   note(960, 480, pitch('C', 5), 1, 2)};
    // The later onset stands first, so the answer 1200 below shows that the earliest start wins
    // whatever the list order.
    const std::vector<ReadEvent> b{note(1440, 480, pitch('C', 5)), note(1200, 240, pitch('C', 5))};
    // An event exactly at `after` does not count.
    EXPECT_EQ(engine::next_voice_onset(&a, &b, 1, 0, 1920), 480u);
    EXPECT_EQ(engine::next_voice_onset(&a, &b, 1, 480, 1920), 1200u);
    // Only the asked voice counts.
    EXPECT_EQ(engine::next_voice_onset(&a, &b, 2, 0, 1920), 960u);
    // An event exactly at `limit` counts; nothing up to the limit gives the limit.
    EXPECT_EQ(engine::next_voice_onset(&a, &b, 1, 1200, 1440), 1440u);
    EXPECT_EQ(engine::next_voice_onset(&a, &b, 1, 480, 1100), 1100u);
    EXPECT_EQ(engine::next_voice_onset(&a, &b, 3, 0, 1920), 1920u);
    // Absent lists count as empty.
    EXPECT_EQ(engine::next_voice_onset(nullptr, &b, 1, 0, 1920), 1200u);
    EXPECT_EQ(engine::next_voice_onset(&a, nullptr, 1, 480, 1920), 1920u);
    EXPECT_EQ(engine::next_voice_onset(nullptr, nullptr, 1, 0, 77), 77u);
}

TEST(ReadingRecords, BarLengths) {
    EXPECT_EQ(bar_length(4, 4), 1920u);
    EXPECT_EQ(bar_length(6, 8), 1440u);
    // A beat type of 0 counts as 1: 3 x 1920 = 5760, with no division by zero.
    EXPECT_EQ(bar_length(3, 0), 5760u);
    EXPECT_EQ(bar_length(255, 1), 489600u);
    EXPECT_EQ(bar_length(7, 16), 840u);
    score_core::model::Attributes attributes = score_core::model::Attributes::defaults();
    attributes.beats = 3;
    EXPECT_EQ(bar_length(attributes), 1440u);
}

TEST(ReadingRecords, EventEndsSaturate) {
    ReadEvent event = note(std::numeric_limits<uint32_t>::max() - 10, 480, pitch('C', 5));
    // A plain 32-bit sum would wrap round to 469, placing the end before the start.
    EXPECT_EQ(event.end(), std::numeric_limits<uint32_t>::max());
    EXPECT_FALSE(event.is_rest());
    EXPECT_TRUE(rest(0, 480).is_rest());
}

TEST(ReadingRecords, ErrorsCarryTheirKindAndText) {
    EXPECT_EQ(LumerraError::unreadable("invalid grayscale page"),
              (LumerraError{LumerraError::Unreadable{"invalid grayscale page"}}));
    EXPECT_EQ(LumerraError::unreadable("invalid grayscale page").message(),
              "invalid grayscale page");
    EXPECT_EQ(LumerraError::unreadable("x").tag(), 1);
    EXPECT_EQ(LumerraError::failed("poisoned lock: another task failed inside").tag(), 3);
    EXPECT_EQ(LumerraError::failed("poisoned lock: another task failed inside").message(),
              "poisoned lock: another task failed inside");
    EXPECT_EQ(LumerraError{LumerraError::NoStaff{}}.tag(), 0);
    EXPECT_EQ(LumerraError{LumerraError::Stopped{}}.tag(), 2);
    // These kinds are built without a text, yet still give a message to show.
    EXPECT_FALSE(LumerraError{LumerraError::NoStaff{}}.message().empty());
    EXPECT_FALSE(LumerraError{LumerraError::Stopped{}}.message().empty());
}

TEST(ReadingRecords, PageNotesAreAnOrderedSet) {
    PageReading reading;
    reading.notes.insert(PageNote::free_text("A stave is cropped."));
    reading.notes.insert(PageNote::fixed(PageNote::Kind::TiesAndSlurs));
    reading.notes.insert(PageNote::durations_to_check(2));
    reading.notes.insert(PageNote::fixed(PageNote::Kind::GraceNotes));
    reading.notes.insert(PageNote::fixed(PageNote::Kind::TiesAndSlurs));
    reading.notes.insert(PageNote::free_text("A stave is cropped."));
    // Six inserts leave four entries: the repeats vanish, and the order comes from comparing the
    // notes, not from the inserts: fixed kinds, durations, then free text.
    const std::vector<PageNote> listed(reading.notes.begin(), reading.notes.end());
    EXPECT_EQ(listed, (std::vector<PageNote>{PageNote::fixed(PageNote::Kind::GraceNotes),
                                             PageNote::fixed(PageNote::Kind::TiesAndSlurs),
                                             PageNote::durations_to_check(2),
                                             PageNote::free_text("A stave is cropped.")}));
}

} // namespace records_test
