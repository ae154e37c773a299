/*
 * Covers a repair for a chord read as a single note: when two equal two-note chords frame a lone
 * note, the missing partner may be taken from a second reading. `find` reports such places, and
 * `repair` adds a fitting note from the second reading to the events and says whether it did. The
 * tests start from one passage that has a gap and spoil one condition at a time, so a failing case
 * points at the rule it breaks.
 */
#include "omr_core/engine/lumerra/chord_gaps/chord_gaps.hpp"

#include "reading_fixtures.hpp"

#include <gtest/gtest.h>

namespace chord_gaps_test {

using namespace omr_core::lumerra;
using namespace omr_core::lumerra::testing;
namespace model = score_core::model;

namespace {

// Events read from detections, at x positions one apart per onset, C5 low and the upper note
// higher on the page.
ReadEvent at(uint32_t start, uint32_t duration, model::Pitch p) {
    // y grows down the page, so a higher pitch gets a smaller y: E5 is two diatonic steps above C5
    // and lies 0.02 higher.
    const float y = 0.5f - 0.01f * static_cast<float>(p.diatonic_index() - 35);
    // `start / 480` is an integer division: starts 0, 480 and 960 give x 0.1, 0.2 and 0.3, and the
    // notes of one chord share a column.
    return placed(note(start, duration, p), 0.1f + 0.1f * static_cast<float>(start / 480), y);
}

// chord (low, high), single, chord (low, last_high), all of `duration`.
std::vector<ReadEvent> passage(model::Pitch single, model::Pitch last_high,
                               uint32_t duration = 480) {
    // The tests rely on these positions: 0 and 1 are the first chord, 2 the single note, 3 and 4
    // the last chord. The single note keeps 480 ticks whatever `duration` is.
    return {at(0, duration, pitch('C', 5)), at(0, duration, pitch('E', 5)), at(480, 480, single),
            at(960, duration, pitch('C', 5)), at(960, duration, last_high)};
}

} // namespace

TEST(ChordGaps, FindsTheSingleNoteBetweenEqualChords) {
    const std::vector<ReadEvent> events = passage(pitch('E', 5), pitch('E', 5));
    const std::vector<chord_gaps::ChordGap> gaps = chord_gaps::find(events);
    ASSERT_EQ(gaps.size(), 1u);
    // The gap points into `events`, so that vector must outlive it and stay unchanged while the
    // pointer is used.
    EXPECT_EQ(gaps[0].note, &events[2]);
    // Counted in diatonic steps: C5 to E5 is 2.
    EXPECT_EQ(gaps[0].interval, 2u);
}

TEST(ChordGaps, FindsNoGapWhereTheChordsDoNotFrameASingleSourcedNote) {
    std::vector<std::pair<const char*, std::vector<ReadEvent>>> cases;
    cases.emplace_back("intervals 2 and 3", passage(pitch('E', 5), pitch('F', 5)));
    // C5 and C sharp 5 share a diatonic step, so these chords have interval 0 although their
    // pitches differ.
    cases.emplace_back("interval 0", std::vector<ReadEvent>{
                                         at(0, 480, pitch('C', 5)), at(0, 480, pitch('C', 5, 1)),
                                         at(480, 480, pitch('C', 5)), at(960, 480, pitch('C', 5)),
                                         at(960, 480, pitch('C', 5, 1))});
    cases.emplace_back("single note at 0", std::vector<ReadEvent>{at(0, 480, pitch('E', 5)),
                                                                  at(480, 480, pitch('C', 5)),
                                                                  at(480, 480, pitch('E', 5))});
    std::vector<ReadEvent> with_rest = passage(pitch('E', 5), pitch('E', 5));
    with_rest[2] = placed(rest(480, 480), 0.2f, 0.5f);
    cases.emplace_back("a rest between", with_rest);
    std::vector<ReadEvent> unsourced = passage(pitch('E', 5), pitch('E', 5));
    unsourced[2].region.reset();
    cases.emplace_back("a note without a source", unsourced);
    // Chords of 240 ticks end at 240, before the single note starts at 480, so the first chord no
    // longer leads straight into it.
    cases.emplace_back("eighth chords round a quarter", passage(pitch('E', 5), pitch('E', 5), 240));
    std::vector<ReadEvent> other_voice = passage(pitch('E', 5), pitch('E', 5));
    other_voice[2].voice = 2;
    cases.emplace_back("the single note in another voice", other_voice);
    std::vector<ReadEvent> same_pitch = passage(pitch('E', 5), pitch('E', 5));
    same_pitch[4].pitch = pitch('C', 5);
    cases.emplace_back("a doubled note is no chord", same_pitch);
    std::vector<ReadEvent> three = passage(pitch('E', 5), pitch('E', 5));
    three.push_back(at(960, 480, pitch('G', 5)));
    cases.emplace_back("three notes are no two-note chord", three);
    // The single note ends 100 ticks before the u32 limit: a chord after it would start past
    // the limit, and must not be found where a wrapped sum points (at 379).
    constexpr uint32_t late = 4294967295u - 100u;
    std::vector<ReadEvent> wrapped{at(0, 480, pitch('C', 5)), at(0, 480, pitch('E', 5)),
                                   at(0, 480, pitch('E', 5)), at(0, 480, pitch('C', 5)),
                                   at(0, 480, pitch('E', 5))};
    // The first chord ends exactly at `late`, where the single note starts, so just the far side
    // is at fault. The note's end, 4294967195 + 480, wraps in 32 bits to 379, which is where the
    // last chord is put.
    wrapped[0].start = wrapped[1].start = late - 480;
    wrapped[2].start = late;
    wrapped[3].start = wrapped[4].start = 379;
    cases.emplace_back("no room after the note", wrapped);
    cases.emplace_back("no events", std::vector<ReadEvent>{});
    for (const auto& [name, events] : cases) {
        EXPECT_TRUE(chord_gaps::find(events).empty()) << name;
    }
}

TEST(ChordGaps, RepairAddsTheConfidentMissingChordNote) {
    for (const float confidence : {0.74f, 0.75f}) {
        // Built anew for both confidences, since a successful repair changes the list in place.
        std::vector<ReadEvent> events = passage(pitch('E', 5), pitch('E', 5));
        // The second reading holds the pair (C5, E5) at 480, its E5 the same as the single.
        ReadEvent candidate = at(480, 480, pitch('C', 5));
        candidate.confidence = confidence;
        // The C5 at 0 is a bystander that must not be added: after the repair the list has grown
        // by one.
        const std::vector<ReadEvent> second{at(0, 480, pitch('C', 5)), candidate,
                                            at(480, 480, pitch('E', 5))};
        const std::vector<ReadEvent> before = events;
        const bool added = chord_gaps::repair(events, second);
        if (confidence < 0.75f) {
            EXPECT_FALSE(added);
            EXPECT_EQ(events, before);
            continue;
        }
        ASSERT_TRUE(added);
        // Stops the test before the indexing below if nothing was inserted.
        ASSERT_EQ(events.size(), 6u);
        // Re-sorted: the added C5 joins the events starting at 480, after the single note.
        EXPECT_EQ(events[2], before[2]);
        // The added note is the second reading's event unchanged, with its own confidence and
        // place on the page.
        EXPECT_EQ(events[3], candidate);
        EXPECT_EQ(events[4], before[3]);
    }
}

// Spoils the second reading in one way per case and expects `repair` to return false and leave the
// events as they were. Both halves matter: the candidate has to fit the gap, and its partner has
// to be the single note already read.
TEST(ChordGaps, RepairAddsNothingForUnfitCandidates) {
    const std::vector<ReadEvent> events = passage(pitch('E', 5), pitch('E', 5));
    const ReadEvent good = at(480, 480, pitch('C', 5));
    const ReadEvent single = at(480, 480, pitch('E', 5));
    std::vector<std::pair<const char*, std::vector<ReadEvent>>> cases;
    // The candidate lies where a note of the measure already is.
    ReadEvent overlapping = good;
    overlapping.region = events[2].region;
    cases.emplace_back("overlaps a note there", std::vector<ReadEvent>{overlapping, single});
    ReadEvent elsewhere = good;
    elsewhere.region->page = 3;
    cases.emplace_back("on another page", std::vector<ReadEvent>{elsewhere, single});
    ReadEvent unsourced = good;
    unsourced.region.reset();
    cases.emplace_back("without a source", std::vector<ReadEvent>{unsourced, single});
    ReadEvent off_column = good;
    // The notes of a pair share a column, and 0.011 is already too far apart.
    off_column.region->x += 0.011f;
    cases.emplace_back("horizontally apart", std::vector<ReadEvent>{off_column, single});
    // D5 to E5 is one step, while the framing chords have two.
    cases.emplace_back("another interval",
                       std::vector<ReadEvent>{at(480, 480, pitch('D', 5)), single});
    ReadEvent moved_single = single;
    // Same pitch and start as the single note but 0.2 lower on the page, so it does not count as
    // the same note.
    moved_single.region->y += 0.2f;
    cases.emplace_back("the single note not in the pair",
                       std::vector<ReadEvent>{good, moved_single});
    cases.emplace_back("no pair there", std::vector<ReadEvent>{good});
    for (const auto& [name, second] : cases) {
        std::vector<ReadEvent> copy = events;
        EXPECT_FALSE(chord_gaps::repair(copy, second)) << name;
        EXPECT_EQ(copy, events) << name;
    }
    // Without a gap nothing is looked at.
    std::vector<ReadEvent> no_gap = passage(pitch('E', 5), pitch('F', 5));
    EXPECT_FALSE(chord_gaps::repair(no_gap, {good, single}));
}

} // namespace chord_gaps_test
