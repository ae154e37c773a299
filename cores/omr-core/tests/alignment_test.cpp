/*
 * Tests how align_onsets moves the events of one measure to the onsets read for them and reassigns
 * their voices. Table rows describe each event together with its candidate, and run_case turns a
 * row into the two parallel lists, calls the alignment and compares the result. The expectation is
 * all or nothing: either every start and voice is as listed, or the events are left exactly as
 * they were.
 */
#include "omr_core/engine/lumerra/alignment/alignment.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace alignment_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
using alignment::OnsetCandidate;

namespace {

// Horizontal distance in the unit of x; the rows with x at 120 and 120.5 against 100 test both
// sides of it.
constexpr float TOLERANCE = 20.0f;

// One event with its candidate: the present start, length, voice and kind, and the reading's
// onset, onset confidence and voice at horizontal centre x.
struct Entry {
    uint32_t start = 0;
    uint32_t duration = 480;
    uint16_t voice = 1;
    bool rest = false;
    uint32_t onset = 0;
    float confidence = 1.0f;
    uint16_t read_voice = 1;
    float x = 0.0f;
};

// The (start, voice) pairs after alignment, or none when the events must stay as they were.
using Outcome = std::optional<std::vector<std::pair<uint32_t, uint16_t>>>;

// An empty outcome means the measure is refused, which differs from an outcome holding an empty
// list.
struct Case {
    const char* what;
    std::vector<Entry> entries;
    uint32_t measure_ticks;
    Outcome outcome;
};

// Leaves the other defaults: 480 long, voice 1 both present and read, confidence 1.
Entry at(uint32_t start, uint32_t onset, float x) {
    Entry entry;
    entry.start = start;
    entry.onset = onset;
    entry.x = x;
    return entry;
}

// Takes the entry by value, so a row can alter one field without touching a shared entry.
Entry with(Entry entry, auto change) {
    change(entry);
    return entry;
}

// A chord group's member: present start 0, 960 long, voice 1.
Entry member(float x, uint16_t read_voice, bool rest = false) {
    Entry entry = at(0, 0, x);
    entry.duration = 960;
    entry.read_voice = read_voice;
    entry.rest = rest;
    return entry;
}

// A note after a group, at onset 960 (present start 0), far right.
Entry trailing(float x = 300.0f) {
    Entry entry = at(0, 960, x);
    // Ends at 960 + 960 = 1920, which fills the measure. Its move from 0 to 960 also gives the
    // group rows an onset that differs from the present start.
    entry.duration = 960;
    return entry;
}

void run_case(const Case& c, std::span<const OnsetCandidate> candidates,
              std::vector<ReadEvent> events) {
    // Copied before the call, because the alignment changes the events in place.
    const std::vector<ReadEvent> before = events;
    alignment::align_onsets(events, candidates, c.measure_ticks, TOLERANCE);
    if (!c.outcome) {
        EXPECT_EQ(events, before);
        return;
    }
    // An ASSERT, since the loop below indexes the outcome by event.
    ASSERT_EQ(events.size(), c.outcome->size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].start, (*c.outcome)[i].first) << i;
        EXPECT_EQ(events[i].voice, (*c.outcome)[i].second) << i;
        // Nothing else changes.
        ReadEvent expected = before[i];
        expected.start = events[i].start;
        expected.voice = events[i].voice;
        EXPECT_EQ(events[i], expected) << i;
    }
}

void run_case(const Case& c) {
    std::vector<ReadEvent> events;
    std::vector<OnsetCandidate> candidates;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const Entry& e = c.entries[i];
        ReadEvent event =
            e.rest ? rest(e.start, e.duration) : note(e.start, e.duration, pitch('C', 4));
        event.voice = e.voice;
        // Gives every event its own confidence, 0.50, 0.51 and so on, so that the full comparison
        // also notices events that changed places.
        event.confidence = 0.5f + static_cast<float>(i) / 100.0f;
        events.push_back(event);
        OnsetCandidate candidate;
        // A rest is read as category 1 and a note as category 0.
        candidate.reading.category = e.rest ? 1 : 0;
        candidate.reading.onset_ticks = e.onset;
        candidate.reading.onset_confidence = e.confidence;
        candidate.reading.voice = e.read_voice;
        candidate.x = e.x;
        candidates.push_back(candidate);
    }
    run_case(c, candidates, std::move(events));
}

} // namespace

TEST(AlignOnsets, TakesTheReadOnsetsOnlyWhenTheWholeMeasureAgrees) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The end rows use notes of 480, so onsets 480 and 960 give a new end of 1440 in a measure of
    // 1920. That is accepted against old ends of 2400 and 1440, but refused against 1920 and 960.
    // A new end of exactly 1920 is accepted. In the group rows all members share onset 0: close
    // notes stay together in one voice, while a rest or a distant note needs a voice of its own.
    // Voices 0 and 17, present or read, refuse the measure.
    const Case cases[] = {
        {"one event", {at(0, 480, 100)}, 1920, std::nullopt},
        {"equal onsets", {at(0, 240, 100), at(480, 240, 200)}, 1920, std::nullopt},
        {"onsets equal to the present starts, voices not reassigned",
         {with(at(0, 0, 100), [](Entry& e) { e.read_voice = 2; }),
          with(at(480, 480, 200), [](Entry& e) { e.voice = 3; })},
         960,
         std::nullopt},
        {"one confidence of 0.89",
         {at(0, 960, 100), with(at(480, 1440, 200), [](Entry& e) { e.confidence = 0.89f; }),
          at(960, 0, 50)},
         1920,
         std::nullopt},
        {"a NaN confidence",
         {at(0, 960, 100), with(at(480, 1440, 200), [&](Entry& e) { e.confidence = nan; })},
         1920,
         std::nullopt},
        {"no reading", {at(0, 960, 100), at(480, 1440, 200)}, 1920, std::nullopt},
        {"an end of 1920 is taken",
         {at(0, 960, 100), at(480, 1440, 200)},
         1920,
         Outcome{{{960, 1}, {1440, 1}}}},
        {"an end of 1440 against an old end of 2400",
         {at(0, 480, 100), at(1920, 960, 200)},
         1920,
         Outcome{{{480, 1}, {960, 1}}}},
        {"an end of 1440 against an old end of 1440",
         {at(0, 480, 100), at(960, 960, 200)},
         1920,
         Outcome{{{480, 1}, {960, 1}}}},
        {"an end of 1440 against an old end of 1920",
         {at(0, 480, 100), at(1440, 960, 200)},
         1920,
         std::nullopt},
        {"an end of 1440 against an old end of 960",
         {at(0, 480, 100), at(480, 960, 200)},
         1920,
         std::nullopt},
        {"an event ending after the measure",
         {at(0, 480, 100), at(480, 1500, 200)},
         1920,
         std::nullopt},
        {"exactly the tolerance right is not clearly right",
         {at(0, 480, 100), at(480, 0, 120)},
         960,
         Outcome{{{480, 1}, {0, 1}}}},
        {"more than the tolerance right is",
         {at(0, 480, 100), at(480, 0, 120.5f)},
         960,
         std::nullopt},
        {"a three-note chord stays in voice 1",
         {member(100, 2), member(105, 2), member(110, 3), trailing()},
         1920,
         Outcome{{{0, 1}, {0, 1}, {0, 1}, {960, 1}}}},
        {"a rest right of two chord notes takes its reading's free voice",
         {member(100, 1), member(105, 1), member(112, 3, true), trailing()},
         1920,
         Outcome{{{0, 1}, {0, 1}, {0, 3}, {960, 1}}}},
        {"... or the lowest free voice when its reading's is taken",
         {member(100, 1), member(105, 1), member(112, 1, true), trailing()},
         1920,
         Outcome{{{0, 1}, {0, 1}, {0, 2}, {960, 1}}}},
        {"a rest left of the notes keeps voice 1; the notes join in their read voice",
         {member(95, 1, true), member(100, 2), member(105, 2), trailing()},
         1920,
         Outcome{{{0, 1}, {0, 2}, {0, 2}, {960, 1}}}},
        {"... and are split when the second reads another voice",
         {member(95, 1, true), member(100, 2), member(105, 3), trailing()},
         1920,
         Outcome{{{0, 1}, {0, 2}, {0, 3}, {960, 1}}}},
        {"... or go to the lowest free voice when theirs is taken",
         {member(95, 1, true), member(100, 1), member(105, 1), trailing()},
         1920,
         Outcome{{{0, 1}, {0, 2}, {0, 3}, {960, 1}}}},
        {"two far-apart equal notes get two voices",
         {member(100, 1), member(200, 1), trailing(400)},
         1920,
         Outcome{{{0, 1}, {0, 2}, {960, 1}}}},
        {"a saturating end is refused",
         {at(0, 960, 100), with(at(480, 480, 200), [](Entry& e) { e.duration = UINT32_MAX - 10; })},
         1920,
         std::nullopt},
        {"a present voice of 0",
         {at(0, 960, 100), with(at(480, 1440, 200), [](Entry& e) { e.voice = 0; })},
         1920,
         std::nullopt},
        {"a present voice of 17",
         {at(0, 960, 100), with(at(480, 1440, 200), [](Entry& e) { e.voice = 17; })},
         1920,
         std::nullopt},
        {"a read voice of 0",
         {at(0, 960, 100), with(at(480, 1440, 200), [](Entry& e) { e.read_voice = 0; })},
         1920,
         std::nullopt},
        {"a read voice of 17",
         {at(0, 960, 100), with(at(480, 1440, 200), [](Entry& e) { e.read_voice = 17; })},
         1920,
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows run in one test.
        SCOPED_TRACE(c.what);
        // Chosen by its text: under another name the row would take the general path, where the
        // same entries are re-timed to 960 and 1440 and the row would fail.
        if (std::string_view(c.what) == "no reading") {
            // Category 4 means the decoder had no reading for the token.
            std::vector<ReadEvent> events{note(0, 480, pitch('C', 4)),
                                          note(480, 480, pitch('D', 4))};
            // The second candidate is never given a category, so it keeps the default one although
            // its onset and confidence would do.
            std::vector<OnsetCandidate> candidates(2);
            candidates[0].reading.category = 0;
            candidates[0].reading.onset_ticks = 960;
            candidates[0].reading.onset_confidence = 1.0f;
            candidates[1].reading.onset_ticks = 1440;
            candidates[1].reading.onset_confidence = 1.0f;
            candidates[1].x = 200.0f;
            run_case(c, candidates, events);
            continue;
        }
        run_case(c);
    }
}

// Rests sounding together need a voice each, and voices run from 1 to 16, so seventeen at onset 0
// can't be placed.
TEST(AlignOnsets, LeavesTheMeasureAloneWhenSeventeenEventsSoundAtOnce) {
    std::vector<Entry> entries;
    for (int i = 0; i < 17; ++i) {
        // Each rest lies one unit right of the last, which gives them a definite order from left
        // to right.
        entries.push_back(member(100.0f + static_cast<float>(i), 1, true));
    }
    entries.push_back(trailing());
    run_case({"17 rests", entries, 1920, std::nullopt});
    // Sixteen of them fit: the seventeenth rest was what refused the measure.
    entries.erase(entries.begin());
    // Starts as a present but empty list, because a bare Outcome would mean that nothing may
    // change.
    Outcome outcome{std::vector<std::pair<uint32_t, uint16_t>>{}};
    // Every rest reads voice 1, so the leftmost gets it and each later one takes the lowest voice
    // still free.
    for (uint16_t voice = 1; voice <= 16; ++voice) {
        outcome->emplace_back(0, voice);
    }
    // The trailing note starts when the rests end at 960, so voice 1 is free again.
    outcome->emplace_back(960, 1);
    run_case({"16 rests", entries, 1920, outcome});
}

TEST(AlignOnsets, LeavesTheMeasureAloneWithFewerCandidatesThanEvents) {
    std::vector<ReadEvent> events{note(0, 480, pitch('C', 4)), note(480, 480, pitch('D', 4))};
    std::vector<OnsetCandidate> candidates(2);
    for (size_t i = 0; i < 2; ++i) {
        candidates[i].reading.category = 0;
        // Onsets 960 and 1440; the second note ends at 1920, exactly the measure's length.
        candidates[i].reading.onset_ticks = 960 + 480 * static_cast<uint32_t>(i);
        candidates[i].reading.onset_confidence = 1.0f;
        candidates[i].x = 100.0f * static_cast<float>(i + 1);
    }
    const std::vector<ReadEvent> before = events;
    // Only the first candidate is passed, leaving the second event without one.
    alignment::align_onsets(events, std::span(candidates).first(1), 1920, TOLERANCE);
    EXPECT_EQ(events, before);
    // With both candidates the same measure is re-timed.
    alignment::align_onsets(events, candidates, 1920, TOLERANCE);
    EXPECT_EQ(events[0].start, 960u);
    EXPECT_EQ(events[1].start, 1440u);
}

} // namespace alignment_test
