#pragma once

#include "rhythm_core/timeline/frame/cursor/events.hpp"

#include <cstdint>

// The walk's two emitting steps at the cursor's position.
namespace rhythm_core::timeline {

// Whether a walk goes on after an emitting step.
enum class EmitStep : uint8_t { Continue, Stop };

struct EmitResult {
    EmitStep step = EmitStep::Continue;
    CursorError error{}; // meaningful when failed
    bool failed = false;

    static EmitResult proceed() noexcept { return {}; }
    static EmitResult stop() noexcept { return {EmitStep::Stop, {}, false}; }
    static EmitResult fail(CursorError error) noexcept { return {EmitStep::Stop, error, true}; }
};

namespace cursor {

// At a pass boundary: a stopping cursor flushes its drain events before the stop frame (up to
// `drain_bound`); in the stop- or final-commands state the commands are emitted and the
// cursor finishes.
EmitResult emit_boundary(const FrameTimeline& timeline, FrameCursor& cursor, uint64_t drain_bound,
                         CursorOutput& output) noexcept;

// The drain events (while stopping) and the current list's events due at the position.
EmitResult emit_due(const FrameTimeline& timeline, FrameCursor& cursor,
                    CursorOutput& output) noexcept;

} // namespace cursor

} // namespace rhythm_core::timeline
