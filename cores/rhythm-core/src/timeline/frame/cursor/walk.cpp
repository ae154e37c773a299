/*
 * Moves a cursor through a timeline in jumps, from one event frame, pass end or block end to the
 * next, and lets the emitter take what is due at each stop. `prepare` runs this walk twice on
 * copies, first counting and then filling the buffer, and returns a record of start and result.
 * `commit` repeats the walk on another copy with an exact event count and only then stores that
 * copy as the live cursor. Each commit raises the counter, so a record is good for one commit at
 * most.
 */
#include "rhythm_core/timeline/frame/cursor/walk.hpp"

#include "rhythm_core/timeline/frame/cursor/emitter.hpp"

#include <algorithm>
#include <limits>

namespace rhythm_core::timeline::cursor {

namespace {

constexpr uint64_t MAX_U64 = std::numeric_limits<uint64_t>::max();

// Drain events whose frame lies before the stop frame.
uint64_t drain_bound_of(const FrameTimeline& timeline, uint64_t stop_frame) noexcept {
    // Needs the drain list ascending by frame. With drain frames 20, 50 and 70 and stop frame 60
    // the bound is 2; an event exactly on the stop frame is not counted.
    const auto bound = std::lower_bound(
        timeline.drain.begin(), timeline.drain.end(), stop_frame,
        [](const TimedEngineCommand& event, uint64_t frame) { return event.frame < frame; });
    return static_cast<uint64_t>(bound - timeline.drain.begin());
}

} // namespace

std::expected<uint64_t, CursorError> walk(const FrameTimeline& timeline, FrameCursor& cursor,
                                          uint32_t block_frames, const CursorLimits& limits,
                                          CursorOutput& output) noexcept {
    const uint64_t frames = block_frames;
    uint64_t end = 0;
    if (__builtin_add_overflow(cursor.frames, frames, &end)) {
        return std::unexpected(CursorError::Overflow);
    }
    const bool in_pass =
        cursor.state == FrameCursor::FIRST_PASS || cursor.state == FrameCursor::REPEATING;
    uint64_t drain_bound = 0;
    if (timeline.loops() && timeline.length == 0) {
        return std::unexpected(CursorError::Overflow); // a pass of no frames never ends
    }
    if (timeline.loops() && cursor.stopping == 0 && in_pass) {
        uint64_t reach = 0;
        if (__builtin_add_overflow(cursor.position, frames, &reach)) {
            return std::unexpected(CursorError::Overflow);
        }
        // Refuses the block before an event is written: from position 0, 250 frames over passes of
        // 100 give 2 wraps. A pass end exactly at the block's end counts, as the loop wraps there
        // too.
        if (reach / timeline.length > limits.maximum_wraps) {
            return std::unexpected(CursorError::TooManyWraps);
        }
    } else if (cursor.stopping != 0) {
        drain_bound = drain_bound_of(timeline, cursor.stop_frame);
        // Set only the first time: the bound is worked out anew in each block, but putting the
        // index back to it would play drain events a second time.
        if (cursor.drain_index_set == 0) {
            cursor.drain_index = drain_bound;
            cursor.drain_index_set = 1;
        }
    }
    output.written = 0;
    output.advanced = 0;
    output.block_frames = block_frames;

    uint64_t wraps = 0;
    while (cursor.state != FrameCursor::FINISHED) {
        // The order matters: events at the position are taken before the pass end and the block
        // end are tested, so an event at the block's end belongs to this block, at offset
        // `block_frames`, unless an exact count is already full.
        EmitResult result = emit_boundary(timeline, cursor, drain_bound, output);
        if (!result.failed && result.step == EmitStep::Continue) {
            result = emit_due(timeline, cursor, output);
        }
        if (result.failed) {
            return std::unexpected(result.error);
        }
        if (result.step == EmitStep::Stop || cursor.state == FrameCursor::FINISHED) {
            break;
        }
        if (cursor.position == timeline.length) {
            // The event lists and the command lists share this index, so it restarts for whichever
            // comes next.
            cursor.index = 0;
            if (!timeline.loops()) {
                cursor.state = FrameCursor::FINISHED;
                break;
            }
            if (cursor.stopping != 0) {
                // No frame is advanced here: the next round emits the stop commands at this same
                // offset.
                cursor.state = FrameCursor::STOP_COMMANDS;
                continue;
            }
            if (wraps == limits.maximum_wraps) {
                return std::unexpected(CursorError::TooManyWraps);
            }
            if (cursor.passes == MAX_U64) {
                return std::unexpected(CursorError::Overflow);
            }
            ++wraps;
            ++cursor.passes;
            cursor.state = FrameCursor::REPEATING;
            cursor.position = 0;
            continue;
        }
        if (output.advanced == frames) {
            break;
        }
        // Starting from the length keeps a step from crossing the pass end.
        uint64_t next = timeline.length;
        const auto& events = current_events(timeline, cursor);
        if (cursor.index < events.size()) {
            next = std::min(next, events[cursor.index].frame);
        }
        if (cursor.stopping != 0 && cursor.drain_index < timeline.drain.size()) {
            next = std::min(next, timeline.drain[cursor.drain_index].frame);
        }
        // Everything due here has been emitted, so an event at or before the position is out of
        // order, as with frames 30 and then 10. The check also makes each step at least one frame,
        // so the loop must end.
        if (next <= cursor.position) {
            return std::unexpected(CursorError::NotAfterPosition);
        }
        const uint64_t step = std::min(frames - output.advanced, next - cursor.position);
        cursor.position += step;
        output.advanced += step;
    }
    if (output.exact && output.written != output.event_limit) {
        return std::unexpected(CursorError::ExactMismatch);
    }
    cursor.frames = end;
    return output.written;
}

std::expected<CursorWalkRecord, CursorError> prepare(const CursorLimits& limits,
                                                     const FrameTimeline& timeline,
                                                     uint64_t block_frames,
                                                     std::span<CursorEvent> buffer) noexcept {
    if (limits.timeline_identity != timeline.identity) {
        return std::unexpected(CursorError::ForeignLimits);
    }
    if (limits.maximum_block_frames < block_frames) {
        return std::unexpected(CursorError::BlockTooLong);
    }
    const auto frames = static_cast<uint32_t>(block_frames);
    const uint64_t limit = std::min<uint64_t>(limits.maximum_events, buffer.size());
    FrameCursor counted = limits.cursor;
    // The empty buffer makes this a dry run under the same limit, so a block that fails leaves the
    // caller's buffer untouched.
    CursorOutput counting{false, limit, {}, 0, 0, frames};
    if (auto walked = walk(timeline, counted, frames, limits, counting); !walked.has_value()) {
        return std::unexpected(walked.error());
    }
    FrameCursor emitted = limits.cursor;
    CursorOutput emitting{false, limit, buffer.first(limit), 0, 0, frames};
    if (auto walked = walk(timeline, emitted, frames, limits, emitting); !walked.has_value()) {
        return std::unexpected(walked.error());
    }
    return CursorWalkRecord{limits.timeline_identity,
                            limits.reserved,
                            limits.commit_counter,
                            emitting.written,
                            limits.cursor,
                            emitted,
                            frames};
}

std::expected<CursorCommit, CursorError> commit(CursorLimits& limits, const FrameTimeline& timeline,
                                                const CursorWalkRecord& record,
                                                uint64_t block_frames, uint64_t applied) noexcept {
    if (limits.timeline_identity != timeline.identity) {
        return std::unexpected(CursorError::ForeignLimits);
    }
    if (limits.maximum_block_frames < record.block_frames) {
        return std::unexpected(CursorError::BlockTooLong);
    }
    // The start must equal the live cursor and the counter must match, which rules out a record
    // already committed or one made before another commit.
    if (record.timeline_identity != limits.timeline_identity ||
        record.reserved != limits.reserved || record.commit_counter != limits.commit_counter ||
        record.start != limits.cursor) {
        return std::unexpected(CursorError::RecordMismatch);
    }
    // Less than was prepared may be applied, but not more: of 64 frames with 2 events, 30 frames
    // with 1 event passes here.
    if (record.block_frames < block_frames || record.event_count < applied) {
        return std::unexpected(CursorError::ExactMismatch);
    }
    if (limits.commit_counter == MAX_U64) {
        return std::unexpected(CursorError::Overflow);
    }
    const auto frames = static_cast<uint32_t>(block_frames);
    FrameCursor walked = limits.cursor;
    // No buffer: `prepare` has already delivered the events, and this walk only has to reach the
    // given count.
    CursorOutput exact{true, applied, {}, 0, 0, frames};
    if (auto result = walk(timeline, walked, frames, limits, exact); !result.has_value()) {
        return std::unexpected(result.error());
    }
    limits.cursor = walked;
    ++limits.commit_counter;
    return CursorCommit{applied,       walked.position, walked.passes,
                        walked.frames, frames,          walked.active()};
}

} // namespace rhythm_core::timeline::cursor
