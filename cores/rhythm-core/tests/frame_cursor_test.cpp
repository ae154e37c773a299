/*
 * Walks small hand-made timelines and checks which events come out, at which offsets, and where
 * the cursor ends. The first four tests call `walk` itself, three through a helper that copies the
 * cursor and gathers name and offset pairs, one with exact counts and no buffer. The last test
 * follows a block through `prepare` and `commit`, with the refusals tried in between and the live
 * cursor checked to be unmoved by them.
 */
#include "rhythm_core/timeline/frame/cursor/walk.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace frame_cursor_test {

using namespace rhythm_core::timeline;
using rhythm_core::timeline::cursor::commit;
using rhythm_core::timeline::cursor::prepare;
using rhythm_core::timeline::cursor::walk;

namespace {

// A command that names itself by its tag.
EngineCommand named(uint32_t name) {
    EngineCommand command;
    command.tag = name;
    return command;
}

TimedEngineCommand event(uint32_t name, uint64_t frame) {
    return TimedEngineCommand{named(name), frame};
}

CursorLimits limits_for(const FrameTimeline& timeline, uint32_t wraps = 4) {
    CursorLimits limits;
    limits.maximum_events = 256;
    limits.maximum_block_frames = 4096;
    limits.maximum_wraps = wraps;
    limits.timeline_identity = timeline.identity;
    return limits;
}

struct Walked {
    std::expected<uint64_t, CursorError> result;
    FrameCursor cursor;
    std::vector<std::pair<uint32_t, uint32_t>> events; // (name, offset)
};

// The cursor is taken by value and walked in place, so a test can pass the returned one on to walk
// the next block.
Walked walk_block(const FrameTimeline& timeline, FrameCursor cursor, uint32_t frames,
                  const CursorLimits& limits, uint64_t limit = 256) {
    std::array<CursorEvent, 256> buffer{};
    CursorOutput output{false, limit, buffer, 0, 0, frames};
    Walked walked{walk(timeline, cursor, frames, limits, output), cursor, {}};
    walked.cursor = cursor;
    // After a failure the buffer may hold part of a block, so nothing is gathered from it.
    for (uint64_t i = 0; i < output.written && walked.result.has_value(); ++i) {
        walked.events.emplace_back(buffer[i].command.tag, buffer[i].offset);
    }
    return walked;
}

using Events = std::vector<std::pair<uint32_t, uint32_t>>;

} // namespace

TEST(FrameCursor, WrapsAreBoundedPerBlock) {
    FrameTimeline timeline;
    timeline.identity = 7;
    timeline.length = 100;
    timeline.looping = 1;
    timeline.first_pass = {event(1, 10)};
    timeline.repeat = {event(2, 20)};
    // From position 0, 250 frames give 250 / 100 = 2 wraps, one more than allowed.
    const Walked refused = walk_block(timeline, {}, 250, limits_for(timeline, 1));
    ASSERT_FALSE(refused.result.has_value());
    EXPECT_EQ(refused.result.error(), CursorError::TooManyWraps);

    const Walked twice = walk_block(timeline, {}, 250, limits_for(timeline, 2));
    ASSERT_TRUE(twice.result.has_value());
    EXPECT_EQ(twice.cursor.passes, 2u);
    EXPECT_EQ(twice.cursor.position, 50u);
    EXPECT_EQ(twice.cursor.frames, 250u);
    EXPECT_EQ(twice.cursor.state, FrameCursor::REPEATING);
    // The repeat event at frame 20 falls in the second and third pass: 100 + 20 = 120 and 200 + 20
    // = 220. The first-pass event does not come back.
    EXPECT_EQ(twice.events, (Events{{1, 10}, {2, 120}, {2, 220}}));
}

TEST(FrameCursor, SameFrameEventsAndOrder) {
    FrameTimeline timeline;
    timeline.identity = 1;
    timeline.length = 1000;
    timeline.first_pass = {event(1, 5), event(2, 40), event(3, 40), event(4, 40), event(5, 900)};
    const CursorLimits limits = limits_for(timeline);
    const Walked first = walk_block(timeline, {}, 64, limits);
    ASSERT_TRUE(first.result.has_value());
    EXPECT_EQ(*first.result, 4u);
    EXPECT_EQ(first.events, (Events{{1, 5}, {2, 40}, {3, 40}, {4, 40}}));
    // The next block starts where this one ended.
    const Walked second = walk_block(timeline, first.cursor, 1000, limits);
    ASSERT_TRUE(second.result.has_value());
    // The second block starts at frame 64, so frame 900 is at offset 900 - 64 = 836.
    EXPECT_EQ(second.events, (Events{{5, 836}}));
    EXPECT_EQ(second.cursor.state, FrameCursor::FINISHED); // a pass that does not loop ends
    // A finished cursor only counts its frames.
    const Walked after = walk_block(timeline, second.cursor, 100, limits);
    // 64 + 1000 + 100: the middle block counts in full although the pass ended 936 frames into it.
    EXPECT_EQ(after.cursor.frames, 1164u);
    EXPECT_TRUE(after.events.empty());

    // An unsorted list: the next event is not after the position.
    FrameTimeline unsorted = timeline;
    unsorted.first_pass = {event(1, 30), event(2, 10)};
    EXPECT_EQ(walk_block(unsorted, {}, 64, limits).result.error(), CursorError::NotAfterPosition);
    // More events due than the limit.
    EXPECT_EQ(walk_block(timeline, {}, 64, limits, 3).result.error(), CursorError::TooManyEvents);
}

TEST(FrameCursor, AnExactWalkMustMeetItsCount) {
    FrameTimeline timeline;
    timeline.identity = 1;
    timeline.length = 1000;
    // The third event sits exactly on the end of a 64-frame block.
    timeline.first_pass = {event(1, 5), event(2, 40), event(3, 64)};
    const CursorLimits limits = limits_for(timeline);
    const auto exact = [&](uint64_t count, uint32_t frames) {
        FrameCursor cursor;
        CursorOutput output{true, count, {}, 0, 0, frames};
        return walk(timeline, cursor, frames, limits, output);
    };
    EXPECT_EQ(exact(2, 64), 2u); // the event at the block's end stays for later
    EXPECT_EQ(exact(3, 64), 3u); // or is taken, applied after the last frame
    // The second event comes due at frame 40 with the count of 1 already full, so the emitter
    // refuses it there.
    EXPECT_EQ(exact(1, 64).error(), CursorError::ExactMismatch); // short of the block
    // Here the walk reaches the block's end with 3 events, and the check after the loop fails it.
    EXPECT_EQ(exact(4, 64).error(), CursorError::ExactMismatch); // more than there are
}

TEST(FrameCursor, AStopDrainsFlushesAndFinishesWithItsCommands) {
    FrameTimeline timeline;
    timeline.identity = 3;
    timeline.length = 100;
    timeline.looping = 1;
    timeline.first_pass = {event(1, 10), event(2, 80)};
    timeline.drain = {event(10, 20), event(11, 50), event(12, 70)};
    timeline.stop_commands = {named(20), named(21)};
    const CursorLimits limits = limits_for(timeline);
    // Stopped at frame 60: drain events at or after it play when due, the earlier ones are
    // flushed at the pass end, then the stop commands, then the cursor has finished.
    FrameCursor cursor;
    cursor.position = 60;
    // The event at frame 10 counts as played, so the one at 80 is next.
    cursor.index = 1;
    cursor.stopping = 1;
    cursor.stop_frame = 60;
    const Walked walked = walk_block(timeline, cursor, 64, limits);
    ASSERT_TRUE(walked.result.has_value());
    // Offsets count from position 60: the drain event at 70 gives 10, the list event at 80 gives
    // 20, and the pass end at 100 gives 40. The flushed events and the stop commands share that
    // last offset, since no frame passes between them.
    EXPECT_EQ(walked.events, (Events{{12, 10}, {2, 20}, {10, 40}, {11, 40}, {20, 40}, {21, 40}}));
    EXPECT_EQ(walked.cursor.state, FrameCursor::FINISHED);
    EXPECT_EQ(walked.cursor.drain_index, 3u);
    // Two drain events lie before frame 60: the flush covers indexes 0 and 1, while playing when
    // due starts at 2.
    EXPECT_EQ(walked.cursor.flushed_index, 2u);
    // The whole block is counted, though the position moved only 40 frames.
    EXPECT_EQ(walked.cursor.frames, 64u);
    // Stopping leaves the position at the pass end instead of wrapping it to 0.
    EXPECT_EQ(walked.cursor.position, 100u);

    // A looping timeline of length 0 is refused before anything is divided by its length.
    FrameTimeline empty_loop;
    empty_loop.identity = 4;
    empty_loop.looping = 1;
    EXPECT_EQ(walk_block(empty_loop, {}, 64, limits_for(empty_loop)).result.error(),
              CursorError::Overflow);
    FrameCursor near_end;
    near_end.frames = ~uint64_t{0} - 10;
    EXPECT_EQ(walk_block(timeline, near_end, 64, limits).result.error(), CursorError::Overflow);
}

TEST(FrameCursor, PrepareAndCommit) {
    FrameTimeline timeline;
    timeline.identity = 9;
    timeline.length = 1000;
    timeline.first_pass = {event(1, 5), event(2, 40), event(3, 100)};
    CursorLimits limits = limits_for(timeline);
    limits.reserved = 77;
    std::array<CursorEvent, 256> buffer{};
    const auto record = prepare(limits, timeline, 64, buffer);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->event_count, 2u);
    EXPECT_EQ(record->start, FrameCursor{});
    EXPECT_EQ(record->advanced.position, 64u);
    EXPECT_EQ(record->reserved, 77u);
    EXPECT_EQ(buffer[1], (CursorEvent{named(2), 40}));
    EXPECT_EQ(limits.cursor, FrameCursor{}); // preparing leaves the live cursor alone

    // Refusals, in order; none moves the live cursor.
    CursorLimits foreign = limits;
    foreign.timeline_identity = 8;
    EXPECT_EQ(prepare(foreign, timeline, 64, buffer).error(), CursorError::ForeignLimits);
    EXPECT_EQ(commit(foreign, timeline, *record, 64, 2).error(), CursorError::ForeignLimits);
    CursorLimits narrow = limits;
    narrow.maximum_block_frames = 32;
    EXPECT_EQ(prepare(narrow, timeline, 64, buffer).error(), CursorError::BlockTooLong);
    EXPECT_EQ(commit(narrow, timeline, *record, 64, 2).error(), CursorError::BlockTooLong);
    CursorWalkRecord moved = *record;
    moved.start.position = 1;
    EXPECT_EQ(commit(limits, timeline, moved, 64, 2).error(), CursorError::RecordMismatch);
    EXPECT_EQ(commit(limits, timeline, *record, 65, 2).error(), CursorError::ExactMismatch);
    EXPECT_EQ(commit(limits, timeline, *record, 64, 3).error(), CursorError::ExactMismatch);
    // This passes the checks on the record, as 20 and 2 do not exceed 64 and 2, but the exact walk
    // meets only the event at frame 5.
    EXPECT_EQ(commit(limits, timeline, *record, 20, 2).error(), CursorError::ExactMismatch);
    CursorLimits exhausted = limits;
    exhausted.commit_counter = ~uint64_t{0};
    CursorWalkRecord at_max = *record;
    // The record's counter must match the limits, or the mismatch would be reported before the
    // overflow.
    at_max.commit_counter = ~uint64_t{0};
    EXPECT_EQ(commit(exhausted, timeline, at_max, 64, 2).error(), CursorError::Overflow);
    EXPECT_EQ(limits.cursor, FrameCursor{});
    EXPECT_EQ(limits.commit_counter, 0u);

    // A block that stopped after 30 frames applied one event.
    const auto committed = commit(limits, timeline, *record, 30, 1);
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(*committed, (CursorCommit{1, 30, 0, 30, 30, true}));
    EXPECT_EQ(limits.cursor.position, 30u);
    // The event at frame 40 was prepared but not applied, so it stays next for the following
    // block.
    EXPECT_EQ(limits.cursor.index, 1u);
    EXPECT_EQ(limits.commit_counter, 1u);
    // The record is spent: its counter no longer matches.
    EXPECT_EQ(commit(limits, timeline, *record, 30, 1).error(), CursorError::RecordMismatch);
}

} // namespace frame_cursor_test
