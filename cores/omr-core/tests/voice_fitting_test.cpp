/*
 * Pins down two voice-fitting functions on small hand-built measures. The cost tests compare how
 * far the voices fall short of the measure length. The sharing tests pass events with a parallel
 * list of stem probabilities; the function edits the events in place and appends copies behind the
 * originals, so the tests look for results from the old size onward.
 */
#include "omr_core/engine/lumerra/voices/voice_fitting.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

namespace voice_fitting_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;

namespace {
using Stems = std::vector<std::array<float, 3>>;
// The third entry is the both-directions probability; 0.8 clears the 0.75 threshold, while the
// 0.05 below does not.
constexpr std::array<float, 3> TWO_STEMMED{0.1f, 0.1f, 0.8f};
constexpr std::array<float, 3> ONE_STEM{0.9f, 0.05f, 0.05f};
} // namespace

TEST(MeasureFillCost, ScoresHowTheVoicesFillTheMeasure) {
    // 960 + 960 fills the 1920 measure, so nothing is missing.
    const std::vector<ReadEvent> one_voice{note(0, 960, pitch('C', 5)),
                                           note(960, 960, pitch('D', 5))};
    EXPECT_EQ(voices::measure_fill_cost(one_voice, 1920), 0u);
    // The first voice fills the measure and the second stops at 1440, so only its own 480
    // shortfall counts, without the factor of 4.
    const std::vector<ReadEvent> two_voices{note(0, 1920, pitch('C', 5)),
                                            note(0, 1440, pitch('E', 4), 1, 2)};
    EXPECT_EQ(voices::measure_fill_cost(two_voices, 1920), 480u);
    // With no voice at all, the whole length is missing and is charged four times.
    EXPECT_EQ(voices::measure_fill_cost({}, 1920), 4u * 1920u);
    // Short: 4 x 480 + 480.
    EXPECT_EQ(voices::measure_fill_cost(std::vector<ReadEvent>{note(0, 1440, pitch('C', 5))}, 1920),
              2400u);
    // The arithmetic wraps.
    EXPECT_EQ(voices::measure_fill_cost({}, 0x40000000u), 0u);
}

TEST(ShareTwoStemNotes, CopiesIntoSilentVoicesUpToTheirNextNote) {
    struct Case {
        const char* what;
        uint32_t duration;
        uint32_t other_start;
        uint32_t copied;
    };
    // The gap runs from the copied note's start at 0 to other_start. 960 is a note value longer
    // than 480, so the copy grows to it; 720 is shorter than the note, so the copy stays 960 and
    // overlaps the next note; 1200 matches no note value, so 480 stays.
    const Case cases[] = {
        {"a quarter fills the gap to a half note", 480, 960, 960},
        {"a half keeps its length over a shorter gap", 960, 720, 960},
        {"a gap that is no note value", 480, 1200, 480},
    };
    for (const Case& c : cases) {
        std::vector<ReadEvent> events{note(0, c.duration, pitch('G', 4), 1, 1),
                                      note(c.other_start, 480, pitch('C', 4), 1, 2)};
        voices::share_two_stem_notes(events, Stems{TWO_STEMMED, ONE_STEM}, 1920);
        // Stops the test before events[2] is read if no copy was added.
        ASSERT_EQ(events.size(), 3u) << c.what;
        EXPECT_EQ(events[2].voice, 2u) << c.what;
        EXPECT_EQ(events[2].start, 0u) << c.what;
        EXPECT_EQ(events[2].duration, c.copied) << c.what;
        EXPECT_EQ(events[2].pitch, pitch('G', 4)) << c.what;
    }
    // With no later note in the voice, the gap runs to the bar line.
    std::vector<ReadEvent> to_bar{note(960, 480, pitch('G', 4), 1, 1),
                                  note(0, 480, pitch('C', 4), 1, 2)};
    // The gap is 1920 - 960 = 960, so the 480 note is copied at double length.
    voices::share_two_stem_notes(to_bar, Stems{TWO_STEMMED, ONE_STEM}, 1920);
    ASSERT_EQ(to_bar.size(), 3u);
    EXPECT_EQ(to_bar[2].duration, 960u);
}

TEST(ShareTwoStemNotes, CopiesNothingWhereItWouldNotFit) {
    // Takes the events by value, so each call starts fresh, and returns how many were added.
    const auto shared = [](std::vector<ReadEvent> events, Stems stems, uint32_t length = 1920) {
        const size_t before = events.size();
        voices::share_two_stem_notes(events, stems, length);
        return events.size() - before;
    };
    // Past the bar line.
    EXPECT_EQ(shared({note(1440, 960, pitch('G', 4), 1, 1), note(0, 480, pitch('C', 4), 1, 2)},
                     {TWO_STEMMED, ONE_STEM}),
              0u);
    // A rest is never copied, but a rest sounding in the other voice blocks the copy.
    ReadEvent two_stemmed_rest = rest(0, 480, 1, 1);
    // Voice 2 is silent at 0 here, so only the rest itself prevents a copy.
    EXPECT_EQ(
        shared({two_stemmed_rest, note(960, 480, pitch('C', 4), 1, 2)}, {TWO_STEMMED, ONE_STEM}),
        0u);
    EXPECT_EQ(
        shared({note(0, 480, pitch('G', 4), 1, 1), rest(0, 960, 1, 2)}, {TWO_STEMMED, ONE_STEM}),
        0u);
    // A single voice, a both-directions probability below 0.75 or NaN, or no stem entry.
    EXPECT_EQ(shared({note(0, 480, pitch('G', 4)), note(480, 480, pitch('A', 4))},
                     {TWO_STEMMED, TWO_STEMMED}),
              0u);
    EXPECT_EQ(shared({note(0, 480, pitch('G', 4), 1, 1), note(960, 480, pitch('C', 4), 1, 2)},
                     {{0.1f, 0.1f, 0.749f}, ONE_STEM}),
              0u);
    EXPECT_EQ(shared({note(0, 480, pitch('G', 4), 1, 1), note(960, 480, pitch('C', 4), 1, 2)},
                     {{0.1f, 0.1f, std::numeric_limits<float>::quiet_NaN()}, ONE_STEM}),
              0u);
    // Stems match events by index: the G is the second event and the list has one entry, so it
    // counts as not two-stemmed.
    EXPECT_EQ(shared({note(960, 480, pitch('C', 4), 1, 2), note(0, 480, pitch('G', 4), 1, 1)},
                     {ONE_STEM}),
              0u);
    // Copies join every other silent voice, in ascending order, and block each other never.
    std::vector<ReadEvent> three{note(0, 480, pitch('G', 4), 1, 2),
                                 note(480, 480, pitch('C', 4), 1, 1),
                                 note(960, 480, pitch('E', 4), 1, 3)};
    // The G sits in voice 2. Voice 1 next sounds at 480 and voice 3 at 960, which gives the two
    // copy lengths.
    voices::share_two_stem_notes(three, Stems{TWO_STEMMED, ONE_STEM, ONE_STEM}, 1920);
    ASSERT_EQ(three.size(), 5u);
    EXPECT_EQ(three[3].voice, 1u);
    EXPECT_EQ(three[3].duration, 480u);
    EXPECT_EQ(three[4].voice, 3u);
    EXPECT_EQ(three[4].duration, 960u);
}

} // namespace voice_fitting_test
