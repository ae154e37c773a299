/*
 * Puts what is due at the cursor's position into the block's output and moves the cursor's list
 * indexes past it, leaving the position itself alone. `walk` runs the boundary step first and, if
 * that says to continue, the due step. Both hand their events to one routine that checks the
 * limit, writes to the buffer if there is one, and counts. An index moves only after its event was
 * taken, so a refused event stays next in its list.
 */
#include "rhythm_core/timeline/frame/cursor/emitter.hpp"

#include <vector>

namespace rhythm_core::timeline::cursor {

namespace {

// One event into the output at the current offset.
EmitResult emit(CursorOutput& output, const EngineCommand& command) noexcept {
    // In exact mode a full count with another event due ends the walk only at the block's end,
    // where the event is left for the next block; earlier in the block it is a mismatch.
    if (output.exact) {
        if (output.written == output.event_limit) {
            return output.advanced == output.block_frames
                       ? EmitResult::stop()
                       : EmitResult::fail(CursorError::ExactMismatch);
        }
    } else if (output.written >= output.event_limit) {
        return EmitResult::fail(CursorError::TooManyEvents);
    }
    if (!output.buffer.empty()) {
        if (output.written >= output.buffer.size()) {
            return EmitResult::fail(CursorError::TooManyEvents);
        }
        output.buffer[output.written] =
            CursorEvent{command, static_cast<uint32_t>(output.advanced)};
    }
    ++output.written;
    return EmitResult::proceed();
}

// Emits timed events from `next` while `due` holds and `next` stays below `end`.
template <typename Due>
EmitResult emit_while(const std::vector<TimedEngineCommand>& events, uint64_t& next, uint64_t end,
                      CursorOutput& output, Due&& due) noexcept {
    while (next < end && next < events.size() && due(events[next])) {
        const EmitResult result = emit(output, events[next].command);
        if (result.step != EmitStep::Continue) {
            return result;
        }
        ++next;
    }
    return EmitResult::proceed();
}

bool in_pass(const FrameCursor& cursor) noexcept {
    return cursor.state == FrameCursor::FIRST_PASS || cursor.state == FrameCursor::REPEATING;
}

} // namespace

EmitResult emit_boundary(const FrameTimeline& timeline, FrameCursor& cursor, uint64_t drain_bound,
                         CursorOutput& output) noexcept {
    const bool pass_end = in_pass(cursor) && cursor.position == timeline.length;
    // The flush runs at the pass end and again in the stop-commands state. `flushed_index` lives
    // in the cursor, so nothing is emitted twice and a flush cut short by a full exact count
    // resumes in the next block.
    if (cursor.stopping != 0 && (cursor.state == FrameCursor::STOP_COMMANDS || pass_end)) {
        const EmitResult flushed =
            emit_while(timeline.drain, cursor.flushed_index, drain_bound, output,
                       [](const TimedEngineCommand&) { return true; });
        if (flushed.step != EmitStep::Continue) {
            return flushed;
        }
    }
    if (cursor.state == FrameCursor::STOP_COMMANDS || cursor.state == FrameCursor::FINAL_COMMANDS) {
        const std::vector<EngineCommand>& commands = cursor.state == FrameCursor::STOP_COMMANDS
                                                         ? timeline.stop_commands
                                                         : timeline.final_commands;
        while (cursor.index < commands.size()) {
            const EmitResult result = emit(output, commands[cursor.index]);
            if (result.step != EmitStep::Continue) {
                return result;
            }
            ++cursor.index;
        }
        // Reached only once all commands are out; an early stop keeps the state, and the next walk
        // goes on from `index`.
        cursor.state = FrameCursor::FINISHED;
    }
    return EmitResult::proceed();
}

EmitResult emit_due(const FrameTimeline& timeline, FrameCursor& cursor,
                    CursorOutput& output) noexcept {
    if (!in_pass(cursor)) {
        return EmitResult::proceed();
    }
    const auto at_position = [&](const TimedEngineCommand& event) {
        return event.frame == cursor.position;
    };
    // Drain events come before list events of the same frame. Their index starts at the drain
    // bound, so the earlier ones are left to the flush.
    if (cursor.stopping != 0) {
        const EmitResult drained = emit_while(timeline.drain, cursor.drain_index,
                                              timeline.drain.size(), output, at_position);
        if (drained.step != EmitStep::Continue) {
            return drained;
        }
    }
    const auto& list = current_events(timeline, cursor);
    return emit_while(list, cursor.index, list.size(), output, at_position);
}

} // namespace rhythm_core::timeline::cursor
