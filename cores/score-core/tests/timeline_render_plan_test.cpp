/*
 * Pins down how a timeline converts between ticks and seconds, and how build_render_plan turns its
 * notes into positions in sample frames. Small builders make timelines at 480 ticks per quarter,
 * so expected values can be worked out by hand: at the default tempo 960 ticks are one second. The
 * TempoMap cases cover conversion, tempo lookup and bar lookup; the RenderPlan cases cover clamped
 * arguments, note order, rounding, the start tick and the length limit.
 */
#include "score_core/timeline/render_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace timeline_render_plan_test {

using namespace score_core::timeline;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TimedNote note(uint64_t id, uint64_t start, uint64_t end, uint8_t key = 60,
               uint8_t velocity = 100) {
    TimedNote timed;
    timed.note_id = id;
    timed.start_tick = start;
    timed.end_tick = end;
    timed.key = key;
    timed.velocity = velocity;
    // Assumes bars of 1920 ticks, four quarters at 480, so a note at tick 1920 lands in bar 1.
    timed.bar_position = start / 1920;
    return timed;
}

// A timeline at 480 ticks per quarter with one track of one lane on `channel`.
Timeline with_notes(std::vector<TimedNote> notes, uint64_t end_tick, uint8_t channel = 0) {
    // No tempo change is added, so the default of 500000 microseconds per quarter applies and 480
    // ticks last half a second.
    Timeline timeline;
    timeline.ticks_per_quarter = 480;
    timeline.end_tick = end_tick;
    TimelineTrack track;
    track.lanes.push_back(TimelineVoice{std::move(notes), channel, 1});
    timeline.tracks.push_back(std::move(track));
    return timeline;
}

Timeline two_tempos(uint64_t end_tick) {
    Timeline timeline;
    timeline.ticks_per_quarter = 480;
    timeline.end_tick = end_tick;
    // The first 960 ticks are two quarters of 0.5 seconds, so the change falls at exactly 1.0
    // second; from there a quarter lasts a full second.
    timeline.tempo_changes = {{0, 500000}, {960, 1000000}};
    return timeline;
}

} // namespace

TEST(TempoMap, ConvertsTicksAndSecondsWithoutChanges) {
    Timeline timeline;
    timeline.end_tick = 1920;
    EXPECT_DOUBLE_EQ(timeline.seconds_at_tick(960), 1.0);
    EXPECT_EQ(timeline.tick_at_seconds(1.0), 960u);
    EXPECT_EQ(timeline.tick_at_seconds(0.00078125), 1u); // three quarters of a tick
    // This is 0.192 of a tick and goes down, while the 0.75 above goes up: the result is the
    // nearest tick, not a truncated one.
    EXPECT_EQ(timeline.tick_at_seconds(0.0002), 0u);
    EXPECT_DOUBLE_EQ(timeline.duration_seconds(), 2.0);
    EXPECT_EQ(timeline.tempo_at_tick(0), 500000u);
}

TEST(TempoMap, FollowsTempoChanges) {
    const Timeline timeline = two_tempos(1920);
    // One second up to tick 960, then two quarters of one second each.
    EXPECT_DOUBLE_EQ(timeline.seconds_at_tick(1920), 3.0);
    EXPECT_DOUBLE_EQ(timeline.seconds_at_tick(480), 0.5);
    EXPECT_EQ(timeline.tick_at_seconds(0.5), 480u);
    // Half a second past the change is half a quarter at the slower tempo: 960 + 240 = 1200.
    EXPECT_EQ(timeline.tick_at_seconds(1.5), 1200u);
    EXPECT_EQ(timeline.tick_at_seconds(3.0), 1920u);
    EXPECT_EQ(timeline.tempo_at_tick(959), 500000u);
    // A change already holds on its own tick.
    EXPECT_EQ(timeline.tempo_at_tick(960), 1000000u);
    EXPECT_EQ(timeline.tempo_at_tick(std::numeric_limits<uint64_t>::max()), 1000000u);

    Timeline later = timeline;
    // With no change at tick 0 the default tempo fills the gap: 0.5 seconds for the first 480
    // ticks, then 0.25 for the next 480.
    later.tempo_changes = {{480, 250000}};
    EXPECT_EQ(later.tempo_at_tick(479), 500000u); // before the first change
    EXPECT_DOUBLE_EQ(later.seconds_at_tick(960), 0.75);
    EXPECT_EQ(later.tick_at_seconds(0.75), 960u);
}

TEST(TempoMap, TickAtSecondsStaysWithinZeroAndTheEnd) {
    const Timeline timeline = two_tempos(1500);
    // Positive infinity gives 0 like the other non-finite values, not the end tick.
    for (const double seconds : {0.0, -1.0, INF, -INF, NaN}) {
        EXPECT_EQ(timeline.tick_at_seconds(seconds), 0u) << seconds;
    }
    EXPECT_EQ(timeline.tick_at_seconds(100.0), 1500u);
    // The limit has to apply before the value becomes an integer, because converting a double that
    // is out of range is undefined in C++.
    EXPECT_EQ(timeline.tick_at_seconds(1e300), 1500u);

    // Without a resolution no seconds pass; the last change is as far as time can go.
    Timeline unresolved = two_tempos(1500);
    unresolved.ticks_per_quarter = 0;
    EXPECT_EQ(unresolved.seconds_at_tick(960), 0.0);
    EXPECT_EQ(unresolved.tick_at_seconds(1.0), 960u);
}

TEST(TempoMap, MeasureAtTickFindsTheSpanHoldingTheTick) {
    Timeline timeline;
    EXPECT_EQ(timeline.measure_at_tick(0), nullptr);
    for (uint64_t i = 0; i < 3; ++i) {
        BarSpan span;
        span.bar_position = i;
        // Starting at 100 leaves ticks that lie before every bar. Spans are half-open: the first
        // covers 100 to 2019, and 2020 already belongs to the second.
        span.start_tick = 100 + i * 1920;
        span.end_tick = span.start_tick + 1920;
        timeline.bar_spans.push_back(span);
    }
    timeline.end_tick = timeline.bar_spans.back().end_tick;
    EXPECT_EQ(timeline.measure_at_tick(99), nullptr);
    // The result points into bar_spans itself, so addresses are compared; growing that vector may
    // invalidate such a pointer.
    EXPECT_EQ(timeline.measure_at_tick(100), &timeline.bar_spans[0]);
    EXPECT_EQ(timeline.measure_at_tick(2019), &timeline.bar_spans[0]);
    EXPECT_EQ(timeline.measure_at_tick(2020), &timeline.bar_spans[1]);
    EXPECT_EQ(timeline.measure_at_tick(timeline.end_tick - 1), &timeline.bar_spans[2]);
    EXPECT_EQ(timeline.measure_at_tick(timeline.end_tick), nullptr);
}

TEST(TempoMap, SilentWithoutTimedNotes) {
    EXPECT_TRUE(Timeline{}.is_silent());
    Timeline empty_lane = with_notes({}, 1920);
    EXPECT_TRUE(empty_lane.is_silent());
    // The first track still has an empty lane, so a single note in a later track is enough to end
    // the silence.
    empty_lane.tracks.push_back(with_notes({note(1, 0, 10)}, 1920).tracks[0]);
    EXPECT_FALSE(empty_lane.is_silent());
}

TEST(RenderPlan, ClampsTempoScaleAndSampleRate) {
    struct Case {
        float factor;
        float clamped;
    };
    // Finite factors are held between 0.25 and 4, negative ones included. Non-finite factors have
    // no nearest bound to use and fall back to normal speed, even negative infinity.
    const Case cases[] = {{1.0f, 1.0f},
                          {0.1f, 0.25f},
                          {10.0f, 4.0f},
                          {0.5f, 0.5f},
                          {-2.0f, 0.25f},
                          {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                          {std::numeric_limits<float>::infinity(), 1.0f},
                          {-std::numeric_limits<float>::infinity(), 1.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(clamp_tempo_scale(c.factor), c.clamped) << c.factor;
    }

    const Timeline timeline = with_notes({note(1, 480, 960)}, 1920);
    const RenderPlan low = build_render_plan(timeline, 0, 1000, 1.0f);
    EXPECT_EQ(low.sample_rate, 8000u);
    // The frame follows the clamped rate: tick 480 is 0.5 seconds, which is 4000 frames at 8000
    // and not 500 at the requested 1000.
    EXPECT_EQ(low.notes.at(0).start_frame, 4000u);
    EXPECT_EQ(build_render_plan(timeline, 0, 500000, 1.0f).sample_rate, 384000u);
}

TEST(RenderPlan, PlacesNotesInFramesFromTheStartTick) {
    struct Case {
        uint64_t start_tick;
        float speed;
        uint64_t start_frame;
        uint64_t length;
        uint64_t total;
    };
    // At speed 1, 480 ticks are 24000 frames and the whole timeline 96000. Speed divides all of
    // these, and starting at tick 480 makes that tick frame 0 and leaves 1.5 seconds, 72000
    // frames.
    const Case cases[] = {
        {0, 1.0f, 24000, 24000, 96000},
        {0, 2.0f, 12000, 12000, 48000},
        {0, 0.5f, 48000, 48000, 192000},
        {480, 1.0f, 0, 24000, 72000},
    };
    for (const Case& c : cases) {
        const Timeline timeline = with_notes({note(1, 0, 480), note(2, 480, 960)}, 1920);
        const RenderPlan plan = build_render_plan(timeline, c.start_tick, 48000, c.speed);
        EXPECT_EQ(plan.start_tick, c.start_tick);
        EXPECT_EQ(plan.total_frames, c.total);
        EXPECT_FALSE(plan.truncated);
        EXPECT_EQ(plan.speed, c.speed);
        const PlannedNote& last = plan.notes.back();
        EXPECT_EQ(last.note_id, 2u);
        EXPECT_EQ(last.start_frame, c.start_frame) << c.start_tick << " " << c.speed;
        EXPECT_EQ(last.length, c.length) << c.start_tick << " " << c.speed;
        EXPECT_EQ(plan.notes.size(), c.start_tick == 0 ? 2u : 1u); // earlier notes are left out
    }
}

TEST(RenderPlan, CarriesNoteFieldsAndOrdersByFrameKeyAndChannel) {
    // All four notes start at frame 0, so only key and then channel can order them: key 60 on
    // channels 1 and 3 (notes 4, 2), then key 64 on channels 1 and 3 (notes 3, 1).
    Timeline timeline = with_notes({note(1, 0, 480, 64, 127), note(2, 0, 480, 60, 0)}, 1920, 3);
    timeline.tracks.push_back(
        with_notes({note(3, 0, 480, 64, 255), note(4, 0, 480, 60, 64)}, 1920, 1).tracks[0]);
    // Differs from the bar its start tick would give, which shows that the plan carries the stored
    // position.
    timeline.tracks[1].lanes[0].notes[0].bar_position = 7;
    const RenderPlan plan = build_render_plan(timeline, 0, 48000, 1.0f);

    ASSERT_EQ(plan.notes.size(), 4u);
    std::vector<uint64_t> ids;
    for (const PlannedNote& planned : plan.notes) {
        ids.push_back(planned.note_id);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{4, 2, 3, 1}));
    EXPECT_EQ(plan.notes[0].channel, 1);
    EXPECT_EQ(plan.notes[0].track_index, 1u);
    EXPECT_EQ(plan.notes[0].velocity, 64.0f / 127.0f);
    EXPECT_EQ(plan.notes[1].velocity, 0.0f);
    // Velocity is divided by 127 and capped, so 255 gives 1.0, the same as 127.
    EXPECT_EQ(plan.notes[2].velocity, 1.0f);
    EXPECT_EQ(plan.notes[2].bar_position, 7u);
    EXPECT_EQ(plan.notes[3].velocity, 1.0f);
    EXPECT_EQ(plan.notes[3].key, 64);
}

TEST(RenderPlan, ShortNotesLastOneFrame) {
    Timeline timeline = with_notes({note(1, 0, 1)}, 4);
    timeline.ticks_per_quarter = 32767; // one tick is 0.12 frames at 8000 a second
    const RenderPlan plan = build_render_plan(timeline, 0, 8000, 1.0f);
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_EQ(plan.notes[0].start_frame, 0u);
    // The length would round to zero frames, so one frame is the minimum.
    EXPECT_EQ(plan.notes[0].length, 1u);
}

TEST(RenderPlan, StartPastTheEndPlansNothing) {
    const Timeline timeline = with_notes({note(1, 0, 1920)}, 1920);
    const RenderPlan plan = build_render_plan(timeline, 5000, 48000, 1.0f);
    EXPECT_TRUE(plan.notes.empty());
    // The start tick is pulled back to the end of the timeline, and start_seconds follows the
    // corrected tick, not 5000.
    EXPECT_EQ(plan.start_tick, 1920u);
    EXPECT_DOUBLE_EQ(plan.start_seconds, 2.0);
    EXPECT_EQ(plan.total_frames, 0u);
    EXPECT_FALSE(plan.truncated);
}

TEST(RenderPlan, StopsAtOneHour) {
    // At 120 quarters a minute an hour is 7200 quarters: 3456000 ticks.
    constexpr uint64_t HOUR = 3456000;
    const Timeline timeline =
        with_notes({note(1, 0, 960), note(2, HOUR - 480, HOUR + 480), note(3, HOUR, HOUR + 480),
                    note(4, HOUR + 1, HOUR + 480), note(5, HOUR + 480, HOUR + 960)},
                   HOUR + 960);
    const RenderPlan plan = build_render_plan(timeline, 0, 48000, 1.0f);

    EXPECT_TRUE(plan.truncated);
    EXPECT_EQ(plan.total_frames, MAX_PLAN_FRAMES);
    // Notes 1, 2 and 3 remain. Note 3 starts exactly on the limit and is kept; note 4 starts one
    // tick, 50 frames, later and is dropped, as is note 5.
    ASSERT_EQ(plan.notes.size(), 3u);
    // Only total_frames is cut at the limit. The note keeps its full 960 ticks, so start plus
    // length can exceed total_frames.
    EXPECT_EQ(plan.notes[1].length, 48000u); // runs past the hour
    EXPECT_EQ(plan.notes[2].note_id, 3u);
    EXPECT_EQ(plan.notes[2].start_frame, MAX_PLAN_FRAMES);

    // The same timeline at half speed from the middle fits.
    const RenderPlan half = build_render_plan(timeline, HOUR / 2, 48000, 2.0f);
    // From the middle 1728960 ticks remain, 1801 seconds, which a factor of 2.0 brings down to
    // 900.5.
    EXPECT_FALSE(half.truncated);
    // Only note 1, which starts before the middle, is left out.
    EXPECT_EQ(half.notes.size(), 4u);
}

} // namespace timeline_render_plan_test
