/*
 * Builds small scores in memory, turns them into tick-based timelines and checks the resulting bar
 * spans, tempo map, lanes and notices. The helpers nest: notes go into measures, measures into
 * parts and parts into a score, which then goes through compile, mostly at 480 ticks per quarter,
 * so a full 4/4 bar lasts 1920 ticks. A few tests call bar_length, bar_spans, build_track or
 * resolve_ties directly to pin down one stage apart from the rest. Expected values are exact
 * integers and exact message texts, so a change in rounding, ordering or wording shows up as a
 * failure. The tests share constants and helpers but no mutable state.
 */
#include "score_core/timeline/compile.hpp"

#include "score_core/model/score.hpp"
#include "score_core/timeline/ties.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace timeline_compile_test {

using namespace score_core::model;
using namespace score_core::timeline;

namespace {

// The first number is the letter counted from A = 0, so 2 is C and 4 is E; then come the
// alteration in semitones and the octave. C4 is key 60 and E4 is key 64.
const Pitch C4{2, 0, 4};
const Pitch E4{4, 0, 4};

// With the default of one division per quarter, event starts and durations read directly as
// quarters. Tests that need finer positions pass a larger divisions value. The bar starts without
// events.
Measure bar(std::string number, uint8_t beats = 4, uint8_t beat_type = 4, uint16_t divisions = 1) {
    Attributes attributes = Attributes::defaults();
    attributes.beats = beats;
    attributes.beat_type = beat_type;
    attributes.divisions = divisions;
    return Measure::make(std::move(number), attributes);
}

// A 4/4 bar holding one whole note (divisions 1).
Measure whole(std::string number, uint64_t id, Pitch pitch = C4) {
    Measure measure = bar(std::move(number));
    // The arguments are id, start, duration, voice, staff and pitch. Start and duration count
    // divisions from the beginning of the bar; voice and staff are numbered from 1.
    measure.events.push_back(Event::make_note(id, 0, 4, 1, 1, pitch));
    return measure;
}

Part part_of(std::vector<Measure> bars, std::string id = "P1") {
    Part part = Part::make(std::move(id), "Part");
    part.bars = std::move(bars);
    return part;
}

// Nothing but the parts is set, so a notice in the compiled timeline comes from compilation or
// validation unless the test adds its own to the score.
Score score_of(std::vector<Part> parts) {
    Score score;
    score.parts = std::move(parts);
    return score;
}

// A one-part score of `count` whole-note bars with ids 1, 2, ...
Score bars_score(size_t count) {
    std::vector<Measure> bars;
    for (size_t i = 0; i < count; ++i) {
        // The note id equals the printed bar number, while the bar's index is one less. Tests rely
        // on this to tell from a note_id which written bar was played.
        bars.push_back(whole(std::to_string(i + 1), i + 1));
    }
    return score_of({part_of(std::move(bars))});
}

// Keeps the notices' order, which the ordering tests compare, and drops severity, category and
// location, which have to be checked on the notice itself.
std::vector<std::string> messages(const Timeline& timeline) {
    std::vector<std::string> texts;
    for (const ScoreNotice& notice : timeline.notices) {
        texts.push_back(notice.message);
    }
    return texts;
}

// Compared as a whole string, so it must match the compiler's text to the letter. Scores here
// without a tempo get this notice as soon as they have a bar to play.
const std::string NO_TEMPO =
    "the score prints no metronome mark, so it plays at 120 beats a minute";

bool has_notice(const Timeline& timeline, const std::string& text) {
    const auto texts = messages(timeline);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Returns a reference into the timeline, so the timeline must be a named object that outlives it.
// The lane argument is a position among the lanes that exist, not a staff number: unused staves
// have no lane. A missing track or lane throws from at(), which fails the test instead of reading
// out of bounds.
const std::vector<TimedNote>& lane_notes(const Timeline& timeline, size_t track = 0,
                                         size_t lane = 0) {
    return timeline.tracks.at(track).lanes.at(lane).notes;
}

} // namespace

// With nothing to play, the score's own notices still pass through, but the missing-tempo notice
// is not added. The meter falls back to 4/4.
TEST(TimelineCompile, ScoreWithoutPartsOrBarsGivesAnEmptyTimeline) {
    Score score;
    score.notices.push_back(ScoreNotice::free_text(0, 0, "own"));
    const Timeline empty = compile(score, 480);
    EXPECT_TRUE(empty.tempo_changes.empty());
    EXPECT_TRUE(empty.tracks.empty());
    EXPECT_TRUE(empty.bar_spans.empty());
    EXPECT_EQ(empty.end_tick, 0u);
    EXPECT_EQ(empty.meter_changes, 0u);
    EXPECT_EQ(empty.opening_meter, (TimeSignature{4, 4}));
    EXPECT_EQ(messages(empty), std::vector<std::string>{"own"});

    // A part without bars leaves nothing shared; validation still reports the other part.
    const Timeline unshared =
        compile(score_of({part_of({bar("1", 3, 8)}), part_of({}, "P2")}), 480);
    EXPECT_TRUE(unshared.bar_spans.empty());
    EXPECT_TRUE(unshared.tracks.empty());
    EXPECT_EQ(unshared.opening_meter, (TimeSignature{4, 4}));
    EXPECT_EQ(messages(unshared), std::vector<std::string>{"measure 1 prints no content"});
}

// The resolution is held to 1 through 32767, the largest value that fits in the 15 bits of a MIDI
// header's ticks-per-quarter field. The end ticks show that the clamped value is also the one used
// for positions: a 4/4 bar at a requested 0 lasts 4 ticks, not 0.
TEST(TimelineCompile, ResolutionIsClamped) {
    EXPECT_EQ(compile(bars_score(1), 0).ticks_per_quarter, 1u);
    EXPECT_EQ(compile(bars_score(1), 0).end_tick, 4u);
    EXPECT_EQ(compile(bars_score(1), 32767).ticks_per_quarter, 32767u);
    EXPECT_EQ(compile(bars_score(1), 4000000000u).ticks_per_quarter, 32767u);
    EXPECT_EQ(compile(bars_score(1), 4000000000u).end_tick, 4u * 32767u);
}

// Parts of 12 and 10 bars play for 10, so the first part's last two notes are left out and its
// last id is 10.
TEST(TimelineCompile, OnlySharedBarsArePlayed) {
    Score score = bars_score(12);
    std::vector<Measure> shorter;
    for (size_t i = 0; i < 10; ++i) {
        shorter.push_back(whole(std::to_string(i + 1), 100 + i));
    }
    score.parts.push_back(part_of(std::move(shorter), "P2"));
    const Timeline timeline = compile(score, 480);
    // An ASSERT leaves the test at once, which keeps the indexed reads below from running on a
    // vector of the wrong size. The same pattern guards indexing throughout.
    ASSERT_EQ(timeline.bar_spans.size(), 10u);
    EXPECT_EQ(timeline.end_tick, 10u * 1920u);
    EXPECT_EQ(lane_notes(timeline, 0).size(), 10u);
    EXPECT_EQ(lane_notes(timeline, 0).back().note_id, 10u);
    for (size_t i = 0; i < timeline.bar_spans.size(); ++i) {
        const BarSpan& span = timeline.bar_spans[i];
        EXPECT_EQ(span.bar_position, i);
        EXPECT_EQ(span.start_tick, i * 1920);
        // Spans must join without gaps or overlaps: each ends where the next starts, and the last
        // ends with the timeline.
        EXPECT_EQ(span.end_tick, i + 1 < timeline.bar_spans.size()
                                     ? timeline.bar_spans[i + 1].start_tick
                                     : timeline.end_tick);
    }
}

// A length is a count of divisions over divisions per quarter, so ticks are 480 * first / second.
// A bar without sounding length takes its meter: 3/4 gives 3 * 4 over 4, or {12, 4}, and 480 * 12
// / 4 = 1440. Once there is content, its furthest end decides, whether shorter than the meter
// (960) or longer (1920).
TEST(TimelineCompile, BarLengthFollowsTheLongestContent) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        uint64_t ticks;
        BarLength length;
    };
    const Case cases[] = {
        {"empty 3/4", {}, 1440, {12, 4}},
        {"half note in 3/4", {Event::make_note(1, 0, 2, 1, 1, C4)}, 960, {2, 1}},
        {"four quarters in 3/4",
         {Event::make_note(1, 0, 2, 1, 1, C4), Event::make_rest(2, 2, 2, 1, 1)},
         1920,
         {4, 1}},
        {"only zero-length events", {Event::make_note(1, 0, 0, 1, 1, C4)}, 1440, {12, 4}},
    };
    for (const Case& c : cases) {
        Measure measure = bar("1", 3, 4);
        measure.events = c.events;
        const Timeline timeline = compile(score_of({part_of({measure})}), 480);
        ASSERT_EQ(timeline.bar_spans.size(), 1u) << c.name;
        EXPECT_EQ(timeline.bar_spans[0].end_tick, c.ticks) << c.name;
        EXPECT_EQ(timeline.bar_spans[0].length, c.length) << c.name;
        EXPECT_EQ(timeline.end_tick, c.ticks) << c.name;
    }
}

// 4 divisions at 2 per quarter and 6 at 3 per quarter are both two quarters long. On such a tie
// the later part's pair is expected, here {6, 3}, while the tick length stays 2 * 480 = 960.
TEST(TimelineCompile, EqualBarLengthsAcrossPartsKeepTheLaterPair) {
    Measure two = bar("1", 4, 4, 2);
    two.events.push_back(Event::make_note(1, 0, 4, 1, 1, C4));
    Measure three = bar("1", 4, 4, 3);
    three.events.push_back(Event::make_note(2, 0, 6, 1, 1, C4));
    const std::vector<Part> parts{part_of({two}), part_of({three}, "P2")};
    EXPECT_EQ(bar_length(parts, 0, 480), (BarLength{6, 3}));
    // An index past the last bar gives a zero length whose second number is 1, so dividing by it
    // remains possible.
    EXPECT_EQ(bar_length(parts, 1, 480), (BarLength{0, 1}));

    // A shorter later part does not replace a longer earlier one.
    Measure one = bar("1", 4, 4, 3);
    // 5 / 3 of a quarter is less than 4 / 2, although 5 is the larger count. The comparison has to
    // weigh the divisions and not just the first numbers.
    one.events.push_back(Event::make_note(3, 0, 5, 1, 1, C4));
    EXPECT_EQ(bar_length(std::vector<Part>{part_of({two}), part_of({one})}, 0, 480),
              (BarLength{4, 2}));

    const Timeline timeline = compile(score_of(parts), 480);
    EXPECT_EQ(timeline.bar_spans.at(0).length, (BarLength{6, 3}));
    EXPECT_EQ(timeline.end_tick, 960u);
}

// A tick is start * 480 / divisions, rounded to the nearest with halves going up. For 7 divisions,
// 480 / 7 = 68.57 gives 69; for 960 divisions, start 1 is 0.5 and gives 1, and start 3 is 1.5 and
// gives 2.
TEST(TimelineCompile, EventPositionsRoundHalfUpToTicks) {
    struct Case {
        uint16_t divisions;
        uint32_t start;
        uint64_t tick;
    };
    const Case cases[] = {{3, 1, 160}, {7, 1, 69}, {960, 1, 1}, {960, 2, 1}, {960, 3, 2}};
    for (const Case& c : cases) {
        Measure measure = bar("1", 4, 4, c.divisions);
        // The duration fills the bar from the start position onward, so the end is exactly 1920 in
        // each case and only the start is subject to rounding.
        measure.events.push_back(
            Event::make_note(1, c.start, c.divisions * 4u - c.start, 1, 1, C4));
        const Timeline timeline = compile(score_of({part_of({measure})}), 480);
        ASSERT_EQ(lane_notes(timeline).size(), 1u);
        EXPECT_EQ(lane_notes(timeline)[0].start_tick, c.tick) << c.divisions << " " << c.start;
        EXPECT_EQ(lane_notes(timeline)[0].end_tick, 1920u);
    }
}

// The value is 60,000,000 divided by the tempo and rounded, so 90 gives 666667. Out-of-range marks
// are clamped: 500 would be 120000 but gives 150000, which is 400 beats a minute, and 5 gives
// 6000000, which is 10. Values that are not finite become 120.
TEST(TimelineCompile, TempoMarksBecomeMicrosecondsPerQuarter) {
    struct Case {
        float tempo;
        uint32_t microseconds;
    };
    const Case cases[] = {
        {120.0f, 500000},
        {90.0f, 666667},
        {500.0f, 150000},
        {5.0f, 6000000},
        {std::numeric_limits<float>::quiet_NaN(), 500000},
        {std::numeric_limits<float>::infinity(), 500000},
        {-std::numeric_limits<float>::infinity(), 500000},
    };
    for (const Case& c : cases) {
        Score score = bars_score(1);
        score.parts[0].bars[0].tempo_mark = c.tempo;
        const Timeline timeline = compile(score, 480);
        EXPECT_EQ(timeline.tempo_changes, (std::vector<TempoChange>{{0, c.microseconds}}))
            << c.tempo;
        // Even a mark that had to be replaced by 120 counts as a tempo, so the notice about a
        // missing mark must stay away.
        EXPECT_FALSE(has_notice(timeline, NO_TEMPO)) << c.tempo;
    }
}

// An empty map is how the default tempo is represented; no entry for 120 is written at tick 0. The
// notice concerns the whole score and so names no measure.
TEST(TimelineCompile, WithoutTempoTheMapIsEmptyAndANoticeSaysSo) {
    const Timeline timeline = compile(bars_score(2), 480);
    EXPECT_TRUE(timeline.tempo_changes.empty());
    ASSERT_EQ(timeline.notices.size(), 1u);
    EXPECT_EQ(timeline.notices[0].message, NO_TEMPO);
    EXPECT_EQ(timeline.notices[0].severity, 0);
    EXPECT_EQ(timeline.notices[0].category, NoticeCategory::Approximation);
    EXPECT_EQ(timeline.notices[0].measure, std::nullopt);
}

TEST(TimelineCompile, TempoMapKeepsOnlyChanges) {
    Score score = bars_score(4);
    std::vector<Measure>& bars = score.parts[0].bars;
    bars[0].tempo_mark = 100.0f;
    bars[1].tempo_mark = 100.0f; // no change: dropped
    TempoDirection late;         // past the bar's end: lands on the end tick
    late.sound_tempo = 60.0f;
    // The bar holds 4 quarters, so position 7 is pulled back to its end at tick 3840 instead of
    // reaching into the next bar.
    late.position = 7;
    bars[1].tempo_directions.push_back(late);
    bars[2].tempo_mark = 80.0f; // same tick as the late direction: replaces it
    TempoDirection halfway;
    halfway.sound_tempo = 80.0f;
    halfway.position = 2; // keeps the tempo in force: dropped
    bars[2].tempo_directions.push_back(halfway);
    TempoDirection moved;
    moved.sound_tempo = 240.0f;
    moved.position = 1;
    moved.offset = 2;
    // Without this flag the offset would only move the printed mark. With it, the change lands at
    // 1 + 2 = 3 quarters into the bar, 1440 ticks after its start at 5760.
    moved.offset_sound = true;
    bars[3].tempo_directions.push_back(moved);

    const Timeline timeline = compile(score, 480);
    // The tempo of 60 placed at 3840 leaves no trace, because the next bar's mark of 80 falls on
    // the same tick and wins. A tick therefore appears at most once here, and neighbouring entries
    // differ in tempo.
    EXPECT_EQ(timeline.tempo_changes,
              (std::vector<TempoChange>{{0, 600000}, {3840, 750000}, {5760 + 1440, 250000}}));
}

// The cases cover which source supplies the tempo and which offset moves it. An explicit sound
// tempo goes before the metronome, and a sound offset before the printed offset.
TEST(TimelineCompile, TempoDirectionsReadSoundTempoThenMetronome) {
    struct Case {
        const char* name;
        TempoDirection direction;
        std::vector<TempoChange> changes;
    };
    TempoDirection dotted;
    // A dotted quarter is 1.5 quarters, so 60 of them a minute are 90 quarters, or 666667
    // microseconds each.
    dotted.metronome = Metronome{"quarter", 1, "60", false, false};
    TempoDirection too_fast;
    // 600 halves are 1200 quarters a minute. This metronome mark is ignored and leaves the map
    // empty, unlike a numeric tempo mark of 500, which is clamped.
    too_fast.metronome = Metronome{"half", 0, "600", false, false};
    TempoDirection sound_first = dotted;
    sound_first.sound_tempo = 60.0f;
    TempoDirection sound_offset;
    sound_offset.sound_tempo = 60.0f;
    sound_offset.position = 2;
    // 2 - 1 = 1 quarter gives tick 480. Had the other offset been used, 2 + 1 = 3 would give 1440.
    sound_offset.sound_offset = -1;
    sound_offset.offset = 1; // the sound offset wins
    sound_offset.offset_sound = true;
    TempoDirection printed_offset;
    printed_offset.sound_tempo = 60.0f;
    printed_offset.position = 2;
    printed_offset.offset = 1; // not marked as affecting playback
    TempoDirection before_bar;
    before_bar.sound_tempo = 60.0f;
    // The most negative 32-bit value checks that adding the offset neither wraps round nor yields
    // a position before the bar.
    before_bar.sound_offset = std::numeric_limits<int32_t>::min();

    const Case cases[] = {
        {"dotted quarter at 60", dotted, {{0, 666667}}},
        {"half at 600 is out of range", too_fast, {}},
        {"sound tempo before metronome", sound_first, {{0, 1000000}}},
        {"sound offset", sound_offset, {{480, 1000000}}},
        {"printed offset ignored", printed_offset, {{960, 1000000}}},
        {"offset before the bar saturates at 0", before_bar, {{0, 1000000}}},
    };
    for (const Case& c : cases) {
        Score score = bars_score(1);
        score.parts[0].bars[0].tempo_directions.push_back(c.direction);
        EXPECT_EQ(compile(score, 480).tempo_changes, c.changes) << c.name;
    }
}

// Between parts the first one wins, so 60 holds against the second part's 80. Within a part the
// last entry wins, so 80 replaces both the mark of 100 and the direction of 60. The two rules run
// in opposite directions, so the order of visiting parts and directions matters.
TEST(TimelineCompile, TempoAtOneOffsetFavoursTheFirstPartAndTheLaterDirection) {
    TempoDirection sixty;
    sixty.sound_tempo = 60.0f;
    TempoDirection eighty;
    eighty.sound_tempo = 80.0f;

    Score score = score_of({part_of({whole("1", 1)}), part_of({whole("1", 2)}, "P2")});
    score.parts[0].bars[0].tempo_directions.push_back(sixty);
    score.parts[1].bars[0].tempo_directions.push_back(eighty);
    EXPECT_EQ(compile(score, 480).tempo_changes, (std::vector<TempoChange>{{0, 1000000}}));

    // Within one part a later direction wins over an earlier one and over the tempo mark.
    Score one = bars_score(1);
    one.parts[0].bars[0].tempo_mark = 100.0f;
    one.parts[0].bars[0].tempo_directions = {sixty, eighty};
    EXPECT_EQ(compile(one, 480).tempo_changes, (std::vector<TempoChange>{{0, 750000}}));
}

// Channels count from 0, and 9 is skipped because General MIDI reserves it for percussion. That
// leaves 15 for staves, so with 16 one-staff parts the last one shares channel 15.
TEST(TimelineCompile, ChannelsSkipPercussionAndShareTheLastOnOverflow) {
    std::vector<Part> parts;
    for (size_t i = 0; i < 16; ++i) {
        parts.push_back(
            part_of({whole("1", i + 1)}, std::string("P").append(std::to_string(i + 1))));
    }
    const Timeline timeline = compile(score_of(parts), 480);
    const std::vector<uint8_t> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 15};
    ASSERT_EQ(timeline.tracks.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        ASSERT_EQ(timeline.tracks[i].lanes.size(), 1u);
        EXPECT_EQ(timeline.tracks[i].lanes[0].channel, expected[i]) << i;
    }
    // The channel notice comes last, after the one about the missing tempo, which is why back()
    // finds it.
    const ScoreNotice& overflow = timeline.notices.back();
    EXPECT_EQ(overflow.message, "this score prints more staves than a MIDI file can keep "
                                "separate, so 1 of them play with the last one's sound");
    EXPECT_EQ(overflow.severity, 1);
    EXPECT_EQ(overflow.category, NoticeCategory::UnsupportedNotation);

    // Fifteen parts fit exactly. The list is still not empty, because the missing-tempo notice
    // remains, so back() is valid.
    parts.pop_back();
    EXPECT_FALSE(compile(score_of(parts), 480).notices.back().message.starts_with("this score"));
}

// Channels are handed out per staff before it is known which staves have notes. The grand staff
// takes 0 and 1 though its second staff is silent, so the next part starts at 2.
TEST(TimelineCompile, UnusedStaffConsumesAChannelButLeavesNoLane) {
    Measure grand = Measure::make("1", Attributes::grand_staff());
    grand.events.push_back(Event::make_note(1, 0, 4, 1, 1, C4));
    const Timeline timeline =
        compile(score_of({part_of({grand}), part_of({whole("1", 2)}, "P2")}), 480);
    ASSERT_EQ(timeline.tracks[0].lanes.size(), 1u);
    EXPECT_EQ(timeline.tracks[0].lanes[0].staff, 1);
    EXPECT_EQ(timeline.tracks[0].lanes[0].channel, 0);
    EXPECT_EQ(timeline.tracks[1].lanes[0].channel, 2);

    // Events on a staff beyond the clefs add staves: staff 3 of a one-clef part.
    Measure wide = whole("1", 1);
    // A note on staff 3 makes the part three staves wide, taking channels 0 to 2. Staff 2 has no
    // notes and gets no lane, so staff 3 is found at lane position 1.
    wide.events.push_back(Event::make_note(2, 0, 4, 1, 3, E4));
    const Timeline widened =
        compile(score_of({part_of({wide}), part_of({whole("1", 3)}, "P2")}), 480);
    ASSERT_EQ(widened.tracks[0].lanes.size(), 2u);
    EXPECT_EQ(widened.tracks[0].lanes[1].staff, 3);
    EXPECT_EQ(widened.tracks[0].lanes[1].channel, 2);
    EXPECT_EQ(widened.tracks[1].lanes[0].channel, 3);
}

// The range check applies to the written key, before transposition. Id 1 is written as 120 and is
// kept at 132, above the MIDI maximum of 127, while id 7 is written as -1 and dropped although an
// octave up would make it 11. Code reading these keys must not assume they stop at 127.
TEST(TimelineCompile, SoundingKeysAndDroppedNotes) {
    Measure measure = bar("1");
    measure.attributes.transpose_octave_change = 1;
    measure.events.push_back(Event::make_note(1, 0, 1, 1, 1, Pitch{2, 0, 9}));   // 120 -> 132
    measure.events.push_back(Event::make_note(2, 1, 1, 1, 1, Pitch{6, 1, 9}));   // 128: skipped
    measure.events.push_back(Event::make_note(3, 2, 1, 1, 0, C4));               // staff 0
    measure.events.push_back(Event::make_rest(4, 3, 1, 1, 1));                   // rest
    measure.events.push_back(Event::make_note(5, 3, 0, 1, 1, C4));               // no length
    measure.events.push_back(Event::make_note(6, 3, 1, 1, 1, Pitch{2, 0, -1}));  // 0 -> 12
    measure.events.push_back(Event::make_note(7, 3, 1, 2, 1, Pitch{2, -1, -1})); // -1: skipped
    measure.events.push_back(Event::make_note(8, 3, 1, 2, 1, Pitch{9, 0, 4}));   // no letter
    const Timeline timeline = compile(score_of({part_of({measure})}), 480);

    const auto& notes = lane_notes(timeline);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note_id, 1u);
    EXPECT_EQ(notes[0].key, 132);
    EXPECT_EQ(notes[1].note_id, 6u);
    EXPECT_EQ(notes[1].key, 12);
    EXPECT_EQ(timeline.tracks[0].lanes.size(), 1u);
}

// The whole note is compared at once, so fields not set on the expected value must come out at
// their defaults. Start 1 and duration 2 give ticks 480 and 1440.
TEST(TimelineCompile, TimedNotesCarryTheirEvent) {
    Measure measure = bar("1");
    Event note = Event::make_note(42, 1, 2, 3, 1, E4);
    note.source_region = SourceRegion{2, 0.1f, 0.2f, 0.05f, 0.04f};
    note.note->velocity = 99;
    measure.events.push_back(note);
    Part part = part_of({measure});
    // Programs end at 127, so 200 is clamped to that.
    part.program = 200;
    const Timeline timeline = compile(score_of({part}), 480);

    TimedNote expected;
    expected.source_region = note.source_region;
    expected.note_id = 42;
    expected.start_tick = 480;
    expected.end_tick = 1440;
    expected.voice = 3;
    expected.staff = 1;
    expected.key = 64;
    expected.velocity = 99;
    EXPECT_EQ(lane_notes(timeline), std::vector<TimedNote>{expected});
    EXPECT_EQ(timeline.tracks[0].program, 127);
    EXPECT_EQ(timeline.tracks[0].part_id, "P1");
    EXPECT_EQ(timeline.tracks[0].part_name, "Part");
}

// The keys apply in the order start, voice, key, end. Ids 6, 4, 5, 3 and 2 all start at 0: voice 1
// goes before voice 2, C4 before E4, and the shorter E4s before the longer one. Ids 4 and 5 are
// equal in all four, so the sort has to be stable.
TEST(TimelineCompile, LaneNotesAreSortedByStartVoiceKeyAndEnd) {
    Measure measure = bar("1");
    measure.events.push_back(Event::make_note(1, 2, 2, 1, 1, C4));
    measure.events.push_back(Event::make_note(2, 0, 2, 2, 1, C4));
    measure.events.push_back(Event::make_note(3, 0, 2, 1, 1, E4));
    measure.events.push_back(Event::make_note(4, 0, 1, 1, 1, E4));
    measure.events.push_back(Event::make_note(5, 0, 1, 1, 1, E4)); // equal: keeps its order
    measure.events.push_back(Event::make_note(6, 0, 2, 1, 1, C4));
    const Timeline timeline = compile(score_of({part_of({measure})}), 480);
    std::vector<uint64_t> ids;
    for (const TimedNote& note : lane_notes(timeline)) {
        ids.push_back(note.note_id);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{6, 4, 5, 3, 2, 1}));

    // The same with notes on a second staff between them: each lane is sorted on its own.
    measure.attributes = Attributes::grand_staff();
    measure.events.insert(measure.events.begin() + 2, Event::make_note(7, 3, 1, 1, 2, C4));
    // begin() is taken afresh because the first insert may have moved the vector's storage. Offset
    // 4 counts the note just inserted, which puts id 8 between ids 3 and 4.
    measure.events.insert(measure.events.begin() + 4, Event::make_note(8, 0, 3, 1, 2, C4));
    const Timeline two_staves = compile(score_of({part_of({measure})}), 480);
    ids.clear();
    for (const TimedNote& note : lane_notes(two_staves)) {
        ids.push_back(note.note_id);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{6, 4, 5, 3, 2, 1}));
    ASSERT_EQ(two_staves.tracks[0].lanes.size(), 2u);
    ASSERT_EQ(lane_notes(two_staves, 0, 1).size(), 2u);
    EXPECT_EQ(lane_notes(two_staves, 0, 1)[0].note_id, 8u);
    EXPECT_EQ(lane_notes(two_staves, 0, 1)[1].note_id, 7u);
}

TEST(TimelineCompile, RepeatedBarsGiveOneSpanAndOneNotePerPass) {
    Score score = bars_score(2);
    score.parts[0].bars[0].forward_repeat = true;
    // The number is the total of passes, not of extra ones: bar 1 plays twice, then bar 2 once,
    // giving three spans.
    score.parts[0].bars[0].backward_repeat = 2;
    const Timeline timeline = compile(score, 480);

    ASSERT_EQ(timeline.bar_spans.size(), 3u);
    EXPECT_EQ(timeline.bar_spans[0].measure_index, 0u);
    EXPECT_EQ(timeline.bar_spans[1].measure_index, 0u);
    // bar_position counts bars as played and measure_index as written, so the second pass has
    // position 1 and index 0. A note_id repeats across passes and is not unique within a lane;
    // together with bar_position it tells the passes apart.
    EXPECT_EQ(timeline.bar_spans[1].bar_position, 1u);
    EXPECT_EQ(timeline.bar_spans[2].measure_index, 1u);
    EXPECT_EQ(timeline.end_tick, 3u * 1920u);

    const auto& notes = lane_notes(timeline);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].note_id, 1u);
    EXPECT_EQ(notes[1].note_id, 1u);
    EXPECT_EQ(notes[1].measure_index, 0u);
    EXPECT_EQ(notes[0].bar_position, 0u);
    EXPECT_EQ(notes[1].bar_position, 1u);
    EXPECT_EQ(notes[1].start_tick, 1920u);
}

TEST(TimelineCompile, TiedNotesMergeAlongThePlayedBars) {
    // A half tied over the bar line to a quarter: one note of three quarters.
    Measure first = bar("1");
    first.events.push_back(Event::make_note(1, 0, 2, 1, 1, C4));
    first.events.push_back(Event::make_note(2, 2, 2, 1, 1, C4));
    first.events.back().note->tie_start = true;
    Measure second = bar("2");
    second.events.push_back(Event::make_note(3, 0, 1, 1, 1, C4));
    second.events.back().note->tie_stop = true;
    second.events.push_back(Event::make_note(4, 1, 3, 1, 1, C4));
    const Timeline timeline = compile(score_of({part_of({first, second})}), 480);

    const auto& notes = lane_notes(timeline);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].note_id, 2u);
    EXPECT_EQ(notes[1].start_tick, 960u);
    // The half runs from 960 to 1920 and the tied quarter adds 480, giving 2400. Note 3 disappears
    // into note 2, whose tie_start is cleared because the tie has been used up.
    EXPECT_EQ(notes[1].end_tick, 2400u);
    EXPECT_FALSE(notes[1].tie_start);
    EXPECT_EQ(notes[2].note_id, 4u);

    // In |: A :| B a tie from A into B pairs only on the second pass.
    Score repeated = bars_score(2);
    // With no opening mark the repeat goes back to the first bar, so the order is A, A, B. The
    // first A is followed by an A without a tie stop, so it ends at 1920 and keeps its tie_start.
    // The second is followed by B and runs from 1920 to 5760.
    repeated.parts[0].bars[0].backward_repeat = 2;
    repeated.parts[0].bars[0].events[0].note->tie_start = true;
    repeated.parts[0].bars[1].events[0].note->tie_stop = true;
    const Timeline looped = compile(repeated, 480);
    const auto& played = lane_notes(looped);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].end_tick, 1920u);
    EXPECT_TRUE(played[0].tie_start);
    EXPECT_EQ(played[1].start_tick, 1920u);
    EXPECT_EQ(played[1].end_tick, 5760u);
    EXPECT_EQ(played[1].bar_position, 1u);

    // A chain of three whole notes merges into one.
    Score chain = bars_score(3);
    for (size_t i = 0; i < 3; ++i) {
        // The middle bar both ends one tie and begins the next, so merging has to carry on from
        // the already lengthened note: 3 * 1920 = 5760.
        chain.parts[0].bars[i].events[0].note->tie_start = i < 2;
        chain.parts[0].bars[i].events[0].note->tie_stop = i > 0;
    }
    const Timeline chained = compile(chain, 480);
    const auto& merged = lane_notes(chained);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].note_id, 1u);
    EXPECT_EQ(merged[0].end_tick, 5760u);
}

TEST(TimelineCompile, TieToANoteLeftOutIsSkipped) {
    // The stop is written as G#9 (key 128, never played) but sounds an octave lower, as the
    // G#8 it is tied from: the tie pairs, the stop note is left out, the start plays alone.
    Score score =
        score_of({part_of({whole("1", 1, Pitch{6, 1, 8}), whole("2", 2, Pitch{6, 1, 9})})});
    score.parts[0].bars[0].events[0].note->tie_start = true;
    score.parts[0].bars[1].events[0].note->tie_stop = true;
    score.parts[0].bars[1].attributes.transpose_chromatic = -12;
    // Confirms that the tie does pair, comparing sounding keys: 128 - 12 = 116, the same as the
    // first note's. What follows therefore tests a pair with one note missing, not a failed match.
    ASSERT_EQ(ties::resolve_ties(score.parts[0], bar_spans(score, 480)).size(), 1u);

    const Timeline timeline = compile(score, 480);
    ASSERT_EQ(lane_notes(timeline).size(), 1u);
    EXPECT_EQ(lane_notes(timeline)[0].note_id, 1u);
    EXPECT_EQ(lane_notes(timeline)[0].end_tick, 1920u);
    EXPECT_TRUE(lane_notes(timeline)[0].tie_start);
}

TEST(TimelineCompile, NoticesComeInTheirOrder) {
    Score score;
    score.notices.push_back(ScoreNotice::free_text(0, 0, "own"));
    Measure loop = whole("1", 1);
    loop.forward_repeat = true;
    // Played in full this would be 255 passes and two more bars, far past the limit; the timeline
    // stops at 48 spans.
    loop.backward_repeat = 255;
    Measure opened = whole("2", 2);
    opened.forward_repeat = true;
    Measure ending = bar("3"); // empty
    ending.endings.push_back(Ending{{1}, {}, {}});
    // Staff 17 makes the part 17 staves wide. With 15 usable channels, 17 - 15 = 2 staves have to
    // share the last one, which is the count in the final message.
    ending.events.push_back(Event::make_note(3, 0, 4, 1, 17, C4)); // 17 staves
    score.parts.push_back(part_of({loop, opened, ending}));
    const Timeline timeline = compile(score, 480);

    EXPECT_EQ(messages(timeline),
              (std::vector<std::string>{
                  "own",
                  "repeat endings are printed; the score is played straight through them",
                  "a repeat is marked at bar 2 but never closed, so those bars are played once",
                  "repeats were stopped at the played-measure limit; the score may print a loop",
                  NO_TEMPO,
                  "this score prints more staves than a MIDI file can keep separate, so 2 of "
                  "them play with the last one's sound",
              }));
    // The notice stores the bar's index from 0, while its text uses the printed number, hence 1
    // here for "bar 2".
    EXPECT_EQ(timeline.notices[2].measure, 1u);
    EXPECT_EQ(timeline.notices[2].part, std::nullopt);
    EXPECT_EQ(timeline.bar_spans.size(), 48u);

    // A validation finding and an overlapping repeat take their places.
    Score overlapping = bars_score(3);
    overlapping.parts[0].bars[1].forward_repeat = true;
    overlapping.parts[0].bars[2].forward_repeat = true;
    overlapping.parts[0].bars[2].backward_repeat = 2;
    // Five quarters in a 4/4 bar trigger a validation finding. It comes ahead of the repeat
    // notices, though it is set up last.
    overlapping.parts[0].bars[0].events[0].duration = 5;
    EXPECT_EQ(messages(compile(overlapping, 480)),
              (std::vector<std::string>{
                  "measure 1 is written longer than its 4/4 meter",
                  "another repeat starts at bar 3 before the one before it closes, so the "
                  "earlier mark is not played",
                  NO_TEMPO,
              }));
}

// The meter changes at bars 3 and 5, giving 2, even though the second part limits playback to a
// single bar. The second part's 2/2 affects neither the opening meter nor the span.
TEST(TimelineCompile, OpeningMeterAndMeterChangesComeFromTheFirstPart) {
    Score score = score_of(
        {part_of({bar("1", 3, 4), bar("2", 3, 4), bar("3", 6, 8), bar("4", 6, 8), bar("5", 3, 4)}),
         part_of({bar("1", 2, 2)}, "P2")});
    const Timeline timeline = compile(score, 480);
    EXPECT_EQ(timeline.opening_meter, (TimeSignature{3, 4}));
    EXPECT_EQ(timeline.meter_changes, 2u); // all bars of the first part count
    ASSERT_EQ(timeline.bar_spans.size(), 1u);
    EXPECT_EQ(timeline.bar_spans[0].beats, 3);
    EXPECT_EQ(timeline.bar_spans[0].beat_type, 4);
}

// Unlike compile, bar_spans does not unfold repeats: the first bar asks for three passes and still
// gets one span, so position and index agree. The last bar holds a half note and ends at 3840 +
// 960 = 4800.
TEST(TimelineCompile, BarSpansLayOutWrittenOrder) {
    Score score = bars_score(3);
    score.parts[0].bars[0].backward_repeat = 3;
    score.parts[0].bars[1].source_page = 4;
    score.parts[0].bars[2].events[0].duration = 2;
    const std::vector<BarSpan> spans = bar_spans(score, 480);
    ASSERT_EQ(spans.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spans[i].bar_position, i);
        EXPECT_EQ(spans[i].measure_index, i);
        EXPECT_EQ(spans[i].number_text, std::to_string(i + 1));
    }
    EXPECT_EQ(spans[1].source_page, 4u);
    EXPECT_EQ(spans[2].start_tick, 3840u);
    EXPECT_EQ(spans[2].end_tick, 4800u);
    EXPECT_TRUE(bar_spans(Score{}, 480).empty());
}

// The number of channels passed in sets the number of staves, so with one channel the note on
// staff 2 has nowhere to go and is dropped. The channel value itself is used as given.
TEST(TimelineCompile, BuildTrackDropsNotesBeyondTheGivenStaves) {
    Measure measure = whole("1", 1);
    measure.events.push_back(Event::make_note(2, 0, 4, 1, 2, E4));
    const Part part = part_of({measure});
    const Score score = score_of({part});
    const std::vector<uint8_t> one_staff{5};
    const TimelineTrack track = build_track(part, one_staff, bar_spans(score, 480), 480);
    ASSERT_EQ(track.lanes.size(), 1u);
    EXPECT_EQ(track.lanes[0].channel, 5);
    ASSERT_EQ(track.lanes[0].notes.size(), 1u);
    EXPECT_EQ(track.lanes[0].notes[0].note_id, 1u);

    // Spans naming bars the part does not have add nothing.
    std::vector<BarSpan> spans = bar_spans(score, 480);
    // The part has one bar, so index 3 lies outside it. Such a span is skipped rather than read,
    // and with no notes left the track has no lanes.
    spans[0].measure_index = 3;
    EXPECT_TRUE(build_track(part, one_staff, spans, 480).lanes.empty());
}

} // namespace timeline_compile_test
