/*
 * Steps an installed timeline program through audio blocks in two phases. stage_block prepares the
 * block's events and keeps a walk record, staged_events exposes them, and commit_cursor uses the
 * record up and publishes the new position in the shared status block. A failed prepare or commit
 * stores a stop reason, after which stage_block returns nothing.
 */
#include "synth_core/synth/source_program/runtime.hpp"

#include "rhythm_core/timeline/frame/cursor/walk.hpp"

namespace synth_core::source_program {

namespace cursor = rhythm_core::timeline::cursor;

bool SourceProgramRuntime::running() const noexcept {
    return status->stop_reason.load(std::memory_order_relaxed) == stop_reason::RUNNING;
}

void SourceProgramRuntime::stop(uint8_t reason) noexcept {
    // Keeps the first reason: later calls leave it as it is.
    if (running()) {
        status->stop_reason.store(reason, std::memory_order_relaxed);
    }
}

std::optional<uint64_t> SourceProgramRuntime::stage_block(uint64_t block_frames,
                                                          uint64_t release_commands) noexcept {
    if (!running()) {
        return std::nullopt;
    }
    // Zero events and no record: a commit_cursor after this would stop the runtime.
    if (installed == nullptr) {
        return 0;
    }
    if (block_frames > UINT32_MAX) {
        return std::nullopt; // such a block skips the program without stopping it
    }
    TimelineProgram& program = *installed;
    // Drops a record left from an uncommitted block, so an early return below leaves nothing
    // staged.
    program.walk_record.reset();
    // Release commands use up the block's event capacity first; the inner min keeps the
    // subtraction from wrapping when they exceed it.
    const uint64_t room = rhythm_core::timeline::BLOCK_EVENT_CAPACITY -
                          std::min(release_commands, rhythm_core::timeline::BLOCK_EVENT_CAPACITY);
    const auto record = cursor::prepare(program.limits, program.timeline, block_frames,
                                        std::span<CursorEvent>(program.events).first(room));
    if (!record.has_value()) {
        stop(stop_reason::EVENT_CAPACITY);
        return std::nullopt;
    }
    program.walk_record = *record;
    return record->event_count;
}

std::span<const CursorEvent> SourceProgramRuntime::staged_events() const noexcept {
    if (installed == nullptr || !installed->walk_record.has_value()) {
        return {};
    }
    return std::span<const CursorEvent>(installed->events)
        .first(installed->walk_record->event_count);
}

bool SourceProgramRuntime::commit_cursor(uint64_t completed_frames,
                                         uint64_t committed_events) noexcept {
    if (installed == nullptr || !installed->walk_record.has_value()) {
        stop(stop_reason::CURSOR_COMMIT);
        return false;
    }
    TimelineProgram& program = *installed;
    const auto committed = cursor::commit(program.limits, program.timeline, *program.walk_record,
                                          completed_frames, committed_events);
    // Cleared before the result is tested, so one record is committed at most once, even when the
    // commit fails.
    program.walk_record.reset();
    if (!committed.has_value()) {
        stop(stop_reason::CURSOR_COMMIT);
        return false;
    }
    SourceStatusBlock& block = *status;
    // These relaxed stores give a reader no order between the four values.
    block.position.store(committed->position, std::memory_order_relaxed);
    block.passes.store(committed->passes, std::memory_order_relaxed);
    block.frames.store(committed->frames, std::memory_order_relaxed);
    block.active.store(committed->active ? 1 : 0, std::memory_order_relaxed);
    return true;
}

} // namespace synth_core::source_program
